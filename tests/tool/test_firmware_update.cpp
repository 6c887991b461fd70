// Firmware updates against simulated boards: the worker end to end on every
// transport (jump to the boot loader, the board restarting and found again,
// the chunked write, the boot loader's verification, the jump to the
// application, the version read after), its refusals and checks, and the
// panel driven through its buttons.
//
// What reached a network board is read from vksim's request trace: a check
// that "sends nothing" is a trace without the boot loader's class (9).
//
// The worker scans for the board after each jump, and scans broadcast on
// every interface: everything here runs only inside the private test network.
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"
#include "utils/busy_operations.h"
#include "utils/dialogs.h"
#include "widgets/firmware/firmware_keys.h"
#include "widgets/firmware/firmware_opener.h"
#include "widgets/firmware/firmware_ui.h"
#include "widgets/firmware/firmware_update_logic.h"

#include "test_firmware_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vkt_test;

namespace {

// The progress of a whole update of a 1,000-byte package.
const QList<int> kProgress1000 = {1,  2,  3,  4,  5,  6,  7,  8,  9,  19, 30, 41,
                                  52, 62, 73, 84, 93, 94, 95, 96, 97, 98, 99, 100};

// The boot profiles made from this give the simulated boards a version 4 boot loader, the kind
// that takes AES packages. Some expected texts below spell the version out as V4.1.0 or v4, so
// they change together with it.
const QString kBoot4 = QStringLiteral("V4.1.0");

// Builds what the panel would hand its worker. Without keys, the problems come from the real key
// loader reading the settings directory set in initTestCase. No case here stores keys there, so
// the loader reports the AES key, the nonce and the transform as unset.
firmware_update::Args updateArgs(int sn, const QString &path, bool withKeys = true) {
    firmware_update::Args a;
    // The error texts compared below are the Chinese ones, so the language is fixed here and does
    // not depend on the panel's setting.
    a.language = QStringLiteral("zh");
    a.sn = sn;
    a.path = path;
    if (withKeys) {
        a.keys = testKeys();
    } else {
        a.keyProblems = firmware::loadPackageKeys().problems;
    }
    return a;
}

// Runs the worker and waits, with the event loop turning, until it has answered or runWorker's 200
// s are over. A run that timed out comes back with finished false, so its last reply need not be a
// result.
Run update(const firmware_update::Args &a) {
    return runWorker<firmware_update::Args>(a, firmware_update::run);
}

// What a full update of the AES package of `plain` must show.
void checkFullUpdate(const Run &r, const QByteArray &plain, const QList<int> &progress) {
    // A failed check in this helper returns from the helper alone: the test is marked failed, but
    // the calling case goes on with its own checks.
    QVERIFY2(r.finished, "the update gave no final reply");
    QVERIFY2(r.final().value(QStringLiteral("success")).toBool(),
             qPrintable(r.error() + "\n" + r.messages().join('\n')));
    // The first reply carries an empty version and nothing else, which makes a panel clear the
    // version it shows before the update starts.
    QCOMPARE(r.replies.first(), (QVariantMap{{QStringLiteral("version"), QString()}}));
    // In kProgress1000 the values from 19 to 93 fit 9 + 84 * written / 1000 rounded down, one for
    // each 128-byte chunk: 128 bytes give 19, 512 give 52 and the full 1000 give 93. Another
    // package size or chunk size needs another list.
    QCOMPARE(r.progress(), progress);
    const QStringList m = r.messages();
    // The CRC is that of the image before encryption, as eight hex digits padded with zeros.
    // Finding it in the log shows that the worker deciphered the package to exactly the bytes the
    // test started from.
    QVERIFY(m.contains(QStringLiteral("plain crc32=0x%1 size=%2")
                           .arg(firmware::crc32Ieee(plain), 8, 16, QLatin1Char('0'))
                           .arg(plain.size())));
    QVERIFY(m.contains(QStringLiteral("verify app crc ok")));
    QVERIFY(m.contains(QStringLiteral("new app version: 4.8.0")));
    QCOMPARE(m.last(), QStringLiteral("update success"));
}

}  // namespace

// Cases that need a network board start their own Sim and skip themselves outside the private test
// network. The USB and serial cases instead start this program again, and main sends that run to
// fullUpdateOn. Packages, logs and keys share one temporary directory, so a case may overwrite a
// package file that an earlier one left.
class TestFirmwareUpdate : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Stays false until initTestCase has looked, and decides there whether the real library is
    // loaded at all.
    bool inTestNetwork_ = false;
    // Counts the boards started over the whole program and is never reset, so no two cases share a
    // serial number or an address.
    int nextSn_ = 0;

    // A network board of this process on an address of its own.
    bool startBoard(Sim &sim, int *sn, const QString &model, const QString &boot) {
        *sn = ownSn(41000000) + nextSn_;
        // The first board gets .10, the second .11 and so on. The last part must stay below 255,
        // which leaves room for 245 boards.
        const QString ip = ownSubnet() + QStringLiteral(".%1").arg(10 + nextSn_);
        // Counted before the start is tried, so a board that failed to start does not leave its
        // number to the next one.
        ++nextSn_;
        // 4.7.1 is the version before an update. The profiles name 4.8.0 as the application after
        // it, so reading the version tells whether the new image runs.
        QStringList args{"--sn", QString::number(*sn), "--model", model, "--fw", "4.7.1", "--net",
                         ip};
        if (!boot.isEmpty()) args << "--boot" << boot;
        return sim.start(args);
    }

  private slots:
    // A failure here keeps Qt Test from running any of the cases. The log and key directories are
    // redirected first, so that nothing later touches the user's own files.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path() + QStringLiteral("/logs"));
        firmware_keys::setFirmwareKeysDirForTesting(dir_.path() + QStringLiteral("/keys"));
        QVERIFY(placeLibraryBesideProgram());
        inTestNetwork_ = vksim::in_private_test_network();
        if (inTestNetwork_) {
            // Loaded only inside the test network. panelFileChoice runs without it, because it
            // never gets as far as starting a worker.
            QVERIFY(loadRealLibrary());
            // The library keeps the subnet for every later scan, the workers' too.
            ffi::netDeviceSetScanSubnet(ownSubnet());
        }
    }
    // Runs after each case, also a failed or skipped one. The hooks hold references to local
    // variables of the case that set them, so they must be gone before the next case opens a
    // dialog. The language goes back to Chinese because panelUpdate switches it to English.
    void cleanup() {
        dialogs::setTestHooks({});
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
    }

    // A network board restarting for 9 s after each jump: found only after
    // more passes than other boards get.
    void fullUpdateNetwork() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn, "VK2490", bootProfile(kBoot4, "reboot_ms=9000")),
                 sim.said().constData());
        const QByteArray plain = plainImage(1000, true);
        const QString path = writeFile(dir_.path(), "app_VK2490_enc.bin", aesPackage(plain));
        // The flag is checked before and after the run, so that a worker left over from another
        // case cannot pass for this one.
        QVERIFY(!busy::firmwareUpdateRunning());
        const Run r = update(updateArgs(sn, path));
        checkFullUpdate(r, plain, kProgress1000);
        // The fourth of 35 passes must have been reached. Boards on the other transports get
        // three, as fullUpdateOn expects, and three would not outlast a 9 s restart.
        QVERIFY2(r.messages().contains(QStringLiteral("scan 4/35s")),
                 qPrintable(r.messages().filter("scan").join('\n')));
        // The type tells the transport: 2 for this network board, while the USB run expects 1 and
        // the serial run 4.
        QVERIFY(r.messages().contains(QStringLiteral("device type: 2")));
        QVERIFY(r.messages().contains(QStringLiteral("bootloader version: V4.1.0")));
        const QStringList req = sim.requests(sn);
        // Within class 9, sub-command 0 is the jump to the boot loader, 1 a chunk, 3 the
        // verification and 2 the jump to the application. The 1000 bytes make seven chunks of 128
        // and a last one of 104, eight in all.
        QCOMPARE(ofClass(req, 9, 0).size(), 1);
        QCOMPARE(ofClass(req, 9, 1).size(), 8);
        QCOMPARE(ofClass(req, 9, 3).size(), 1);
        QCOMPARE(ofClass(req, 9, 2).size(), 1);
        // The verification carries the length and the CRC of the plain image.
        const quint32 crc = firmware::crc32Ieee(plain);
        QByteArray verify(8, '\0');
        // Length and CRC follow each other as little-endian 32-bit values, so 1000 (0x3E8) goes
        // out as e8 03 00 00. The hex text must be lower case, as toHex gives it, to match the
        // trace.
        putLe32(verify, 0, 1000);
        putLe32(verify, 4, crc);
        QCOMPARE(ofClass(req, 9, 3).first(),
                 QStringLiteral("9 3 ") + QString::fromLatin1(verify.toHex()));
        // The worker must have given back its use of the board by the time its final reply is in.
        // The other cases check the same after failures, where an early exit could easily keep it.
        QCOMPARE(ffi::deviceUsers(sn), 0);
        QVERIFY(!busy::firmwareUpdateRunning());
    }

    // The largest package, verified by the boot loader over all of it.
    void largestPackage() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn, "VK2760", bootProfile(kBoot4)), sim.said().constData());
        // Exactly the limit, 1,048,576 bytes, must be accepted; one byte more is refused in the
        // table below. The second argument picks the vector table for models other than the
        // VK2490.
        const QByteArray plain = plainImage(firmware::kMaxPackageBytes, false);
        const QString path = writeFile(dir_.path(), "VK2760_enc.bin", aesPackage(plain));
        const Run r = update(updateArgs(sn, path));
        // checkFullUpdate is not used here because its progress list holds for 1,000 bytes only.
        QVERIFY2(r.final().value(QStringLiteral("success")).toBool(), qPrintable(r.error()));
        QVERIFY(r.messages().contains(QStringLiteral("write app: 1048576 / 1048576bytes")));
        QVERIFY(r.messages().contains(QStringLiteral("verify app crc ok")));
        // 1,048,576 / 128 = 8192 chunks, with none repeated and no short one at the end.
        QCOMPARE(ofClass(sim.requests(sn), 9, 1).size(), 8192);
    }

    // Refusals and checks that end an update before anything is written.
    void refusedBeforeWriting_data() {
        // Column names and types must match the QFETCH lines of refusedBeforeWriting, which look
        // them up by name at run time.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("boot");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("withKeys");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("boot_requests");  // class-9 sub-commands the board saw
        const QByteArray aes2490 = aesPackage(plainImage(1000, true));
        // The board saw the jump request and answered with status 1. It never left its
        // application, so no sub-command 2 follows to bring it back.
        QTest::newRow("refused jump")
            << "VK2410"
            << "refuse=jump"
            << "app.bin" << QByteArray(300, 'x') << true
            << "Exception: 设备拒绝进入 bootloader（状态 1）" << QStringList{"0"};
        // The package is a proper VK2490 one and only its file name says VK2760, so it is the name
        // that gets it refused.
        QTest::newRow("model mismatch")
            << "VK2490" << bootProfile(kBoot4) << "app_VK2760_enc.bin" << aes2490 << true
            << "Exception: 文件是 VK2760，设备是 VK2490，型号不一致" << QStringList{};
        QTest::newRow("hex file")
            << "VK2410"
            << ""
            << "app.hex" << QByteArray(":00000001FF\n") << true
            << "Exception: 请选择加密后的 .bin（*_enc.bin / *_enc_xor.bin），不要发 HEX"
            << QStringList{};
        QTest::newRow("empty package")
            << "VK2410"
            << ""
            << "app.bin" << QByteArray() << true << "Exception: 固件文件为空，请选择正确的固件文件"
            << QStringList{};
        QTest::newRow("1,048,577 bytes")
            << "VK2410"
            << ""
            << "app.bin" << QByteArray(firmware::kMaxPackageBytes + 1, 'x') << true
            << "Exception: 固件文件太大，请选择正确的固件文件" << QStringList{};
        // The file name carries no model, so the check of names has nothing to object to and the
        // missing keys are what ends the update. The text lists the three key problems in the
        // order the loader gives them.
        QTest::newRow("AES model without keys")
            << "VK2490" << bootProfile(kBoot4) << "app_enc.bin" << aes2490 << false
            << "Exception: VK2490 的固件包检查需要固件包密钥，请先在「固件包密钥」中设置：AES "
               "密钥未设置；CTR 随机数未设置；XOR 变换未设置"
            << QStringList{};
        // The package does not suit the boot loader: the board, in its boot
        // loader with nothing written, goes back to its application.
        QTest::newRow("XOR package for boot 4")
            << "VK2490" << bootProfile(kBoot4) << "VK2490_enc_xor.bin"
            << xorPackage(plainImage(1000, true)) << true
            << "Exception: 当前 Boot 是 v4，需要 AES 包（*_enc.bin），这是 XOR "
               "包\n尚未写入任何数据，设备已切回原来的应用程序。"
            << QStringList{"0", "2"};
    }
    void refusedBeforeWriting() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QFETCH(QString, model);
        QFETCH(QString, boot);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, package);
        QFETCH(bool, withKeys);
        QFETCH(QString, error);
        QFETCH(QStringList, boot_requests);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn, model, boot), sim.said().constData());
        const QString path = writeFile(dir_.path(), fileName, package);
        // writeFile returns an empty path when it could not write everything. An empty package
        // still gets its path, since zero bytes written is what was asked for.
        QVERIFY(!path.isEmpty());
        const Run r = update(updateArgs(sn, path, withKeys));
        QVERIFY(r.finished);
        QCOMPARE(r.error(), error);
        // Keeps the second word of each request, so "9 0 ..." becomes "0". The order is kept as
        // well: the XOR row passes only if the jump to the boot loader came before the jump back.
        QStringList subs;
        for (const QString &req : ofClass(sim.requests(sn), 9))
            subs << req.section(QLatin1Char(' '), 1, 1);
        QCOMPARE(subs, boot_requests);
        QCOMPARE(ffi::deviceUsers(sn), 0);
        // These words pick out the HEX, empty and oversized rows, which the worker can refuse from
        // the file alone. For them the trace must hold no request of any class, not just none of
        // class 9; the other rows may read from the board first.
        if (error.contains(QStringLiteral("HEX")) || error.contains(QStringLiteral("固件文件")))
            QVERIFY2(sim.requests(sn).isEmpty(),
                     "the board was touched");  // refused before opening it
    }

    // A boot loader that deciphers with another key: the verification fails,
    // the error says so and the image is never started.
    void refusedVerify() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        // Written out because bootProfile always puts in the test key. The nonce stays the same,
        // so the key is the one difference between package and boot loader.
        const QString otherKey =
            QStringLiteral("boot=V4.1.0,app=4.8.0,key=000102030405060708090a0b0c0d0e0f,nonce=%1")
                .arg(kTestNonce);
        QVERIFY2(startBoard(sim, &sn, "VK2490", otherKey), sim.said().constData());
        const QString path =
            writeFile(dir_.path(), "VK2490_enc.bin", aesPackage(plainImage(1000, true)));
        const Run r = update(updateArgs(sn, path));
        // Only the start is compared, since the CRC values that follow depend on the image.
        QVERIFY(r.error().startsWith(
            QStringLiteral("Exception: bootloader 校验失败：写入的镜像与固件包不符（CRC 0x")));
        QVERIFY(!r.messages().contains(QStringLiteral("verify app crc ok")));
        const QStringList req = sim.requests(sn);
        QCOMPARE(ofClass(req, 9, 3).size(), 1);
        // No jump to the application: the board stays in its boot loader rather than start an
        // image that failed its check.
        QCOMPARE(ofClass(req, 9, 2).size(), 0);
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // A chunk refused twice is written on its third try; refused three times,
    // the update ends naming the chunk.
    void chunkRetries() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        // 1000 bytes again make eight chunks, at offsets 0, 128, 256 and so on. The file name
        // holds no model, and the boards below are of a model whose package needs no keys.
        const QString path = writeFile(dir_.path(), "app.bin", QByteArray(1000, '\x42'));
        {
            // Each half has its own scope, so the first board process is stopped before the second
            // one starts.
            Sim sim;
            int sn = 0;
            // The profile reads as offset*times: the chunk at 128 is refused twice and accepted on
            // the third try, the last one the worker makes.
            QVERIFY2(startBoard(sim, &sn, "VK2410", "refuse_write=128*2"), sim.said().constData());
            const Run r = update(updateArgs(sn, path));
            QVERIFY2(r.final().value(QStringLiteral("success")).toBool(), qPrintable(r.error()));
            const QStringList retries = r.messages().filter(QStringLiteral("write retry"));
            QCOMPARE(retries.size(), 2);
            QVERIFY(retries[0].startsWith(
                QStringLiteral("write retry 1/3 @ 128: bootloader 拒绝了这个数据块")));
            QVERIFY(retries[1].startsWith(QStringLiteral("write retry 2/3 @ 128: ")));
            // No package-type test and no verification for this model.
            QVERIFY(r.messages().filter(QStringLiteral("crc")).isEmpty());
            // Eight chunks and the two repeats of the one at 128 make ten requests.
            QCOMPARE(ofClass(sim.requests(sn), 9, 1).size(), 10);
        }
        {
            Sim sim;
            int sn = 0;
            QVERIFY2(startBoard(sim, &sn, "VK2410", "refuse_write=256*3"), sim.said().constData());
            const Run r = update(updateArgs(sn, path));
            // With all three tries at 256 refused, the update ends with that offset and the last
            // try's error inside the text.
            QCOMPARE(
                r.error(),
                QStringLiteral("Exception: write app failed at 256: bootloader 拒绝了这个数据块"
                               "（Exception: iap_write_app error: Exception: -13000）"));
            // Written chunks mean the board stays in its boot loader.
            QCOMPARE(ofClass(sim.requests(sn), 9, 2).size(), 0);
            QCOMPARE(ffi::deviceUsers(sn), 0);
        }
    }

    // A second update of a board refused while the first runs, whatever
    // starts it; quitting asks while one runs.
    void oneUpdatePerBoard() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn, "VK2410", "reboot_ms=1500"), sim.said().constData());
        const QString path = writeFile(dir_.path(), "one.bin", QByteArray(400, '\x42'));
        // Shared with the callback, so the list stays alive for as long as the worker may still
        // post into it.
        auto first = std::make_shared<QList<QVariantMap>>();
        QObject receiver;
        // Started directly because update() would wait for the end, and the second update has to
        // be tried while this one runs. The 1.5 s restarts keep it busy long enough for that.
        worker::runOneShot<firmware_update::Args>(&receiver, updateArgs(sn, path),
                                                  firmware_update::run,
                                                  [first](const QVariantMap &m) { *first << m; });
        // The second update may start only once the first has registered itself for this board;
        // otherwise either of them could be the one refused.
        QTRY_VERIFY(firmware_update::updateRunning(sn));
        QVERIFY(busy::firmwareUpdateRunning());
        const Run second = update(updateArgs(sn, path));
        QCOMPARE(second.error(),
                 QStringLiteral("Exception: 设备 SN %1 的固件更新正在进行，请等它结束").arg(sn));
        // Its single reply is the error. Not even the empty version came before it, so a refused
        // update does not clear what a panel shows.
        QCOMPARE(second.replies.size(), 1);
        // This run did not go through runWorker and has no final mark, so its end is recognised by
        // a success or error entry in the last reply.
        QTRY_VERIFY_WITH_TIMEOUT(
            !first->isEmpty() && (first->last().contains(QStringLiteral("success")) ||
                                  first->last().contains(QStringLiteral("error"))),
            60000);
        QVERIFY(first->last().value(QStringLiteral("success")).toBool());
        // One jump to the boot loader in the whole trace shows that the refused update did not
        // reach the board.
        QCOMPARE(ofClass(sim.requests(sn), 9, 0).size(), 1);
        QVERIFY(!firmware_update::updateRunning(sn));
        QVERIFY(!busy::firmwareUpdateRunning());
    }

    // --- The panel ------------------------------------------------------------

    void panelFileChoice() {
        FirmwarePanel panel(12345);
        QStringList messages;
        QString nextFile;
        dialogs::TestHooks hooks;
        hooks.message = [&messages](dialogs::Kind, const QString &, const QString &text) {
            messages << text;
        };
        // A filter that does not offer *.bin gets a path that does not exist, so the comparisons
        // of the chosen path below fail instead of passing unnoticed.
        hooks.openFile = [&nextFile](const QString &, const QString &filter) {
            return filter.contains(QStringLiteral("*.bin")) ? nextFile
                                                            : QStringLiteral("wrong filter");
        };
        dialogs::setTestHooks(hooks);
        auto *write = panel.findChild<QPushButton *>(QStringLiteral("firmwareWrite"));
        auto *choose = panel.findChild<QPushButton *>(QStringLiteral("firmwareChooseFile"));
        QVERIFY(write && choose);

        QTest::mouseClick(write, Qt::LeftButton);
        QCOMPARE(messages, QStringList{"请先选择固件文件"});
        QVERIFY(!panel.isUpdating());

        // A file of exactly the limit is accepted, and its contents are all zeros: the panel does
        // not judge what is in the package when it is chosen.
        nextFile =
            writeFile(dir_.path(), "exact.bin", QByteArray(firmware::kMaxPackageBytes, '\0'));
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(panel.selectedFilePath(), std::optional<QString>(nextFile));
        QCOMPARE(panel.filePathText(), nextFile);
        const QString exact = nextFile;
        // One byte too many and no bytes at all are both refused with a message, and the earlier
        // choice stays in the path and in the field. exact keeps that path because nextFile is
        // overwritten on each round.
        for (const auto &[name, size, text] :
             {std::tuple{"big.bin", firmware::kMaxPackageBytes + 1,
                         QStringLiteral("固件文件太大，请选择正确的固件文件")},
              std::tuple{"empty.bin", qint64(0),
                         QStringLiteral("固件文件为空，请选择正确的固件文件")}}) {
            nextFile = writeFile(dir_.path(), name, QByteArray(size, '\0'));
            QTest::mouseClick(choose, Qt::LeftButton);
            QCOMPARE(messages.last(), text);
            QCOMPARE(panel.selectedFilePath(), std::optional<QString>(exact));
            QCOMPARE(panel.filePathText(), exact);
        }
        nextFile.clear();  // cancelled
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(panel.selectedFilePath(), std::optional<QString>(exact));
        // A file that cannot be read is told apart from a cancelled dialog: it brings a message,
        // but leaves the earlier choice alone too.
        nextFile = dir_.path() + QStringLiteral("/missing.bin");
        QTest::mouseClick(choose, Qt::LeftButton);
        QVERIFY(messages.last().startsWith(QStringLiteral("选择文件失败: ")));
        QCOMPARE(panel.selectedFilePath(), std::optional<QString>(exact));
    }

    // A whole update through the buttons, then a failing one, in English.
    void panelUpdate() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn, "VK2410", "app=4.8.0"), sim.said().constData());
        const QString good = writeFile(dir_.path(), "VK2410.bin", QByteArray(1000, '\x42'));
        const QString hex = writeFile(dir_.path(), "VK2410.hex", QByteArray(10, 'x'));
        // Set before the panel is built, so that its button texts and the worker's errors are in
        // English from the start.
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::en);
        QList<std::pair<dialogs::Kind, QString>> messages;
        QString nextFile = good;
        dialogs::TestHooks hooks;
        hooks.message = [&messages](dialogs::Kind k, const QString &, const QString &text) {
            messages.append({k, text});
        };
        hooks.openFile = [&nextFile](const QString &, const QString &) { return nextFile; };
        dialogs::setTestHooks(hooks);

        FirmwarePanel panel(sn);
        panel.show();
        QSignalSpy version(&panel, &FirmwarePanel::versionReadFinished);
        QSignalSpy finished(&panel, &FirmwarePanel::updateFinished);
        auto *read = panel.findChild<QPushButton *>(QStringLiteral("firmwareReadVersion"));
        auto *write = panel.findChild<QPushButton *>(QStringLiteral("firmwareWrite"));
        QCOMPARE(write->text(), QStringLiteral("Write firmware"));
        QTest::mouseClick(read, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(version.count(), 1, 30000);
        QCOMPARE(panel.versionText(), QStringLiteral("4.7.1"));

        panel.selectFirmwareFile();
        QTest::mouseClick(write, Qt::LeftButton);
        // Checked right after the click and without waiting: the panel has to lock its buttons
        // itself and not leave that to the worker's first reply, or a second click could get in
        // between.
        QVERIFY(panel.isUpdating());
        QVERIFY(panel.progressShown());
        QVERIFY(!read->isEnabled());
        QCOMPARE(write->text(), QStringLiteral("Updating..."));
        QVERIFY(!write->isEnabled());
        QTRY_COMPARE(panel.versionText(), QString());  // the worker's first reply
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished[0][0].toBool(), true);
        QCOMPARE(messages.last(),
                 (std::pair{dialogs::Kind::Success, QStringLiteral("Firmware update succeeded")}));
        QCOMPARE(panel.progressPercent(), 100);
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("firmwarePercent"))->text(),
                 QStringLiteral("100%"));
        QCOMPARE(panel.findChild<QProgressBar *>(QStringLiteral("firmwareProgress"))->value(), 100);
        // Log lines of the worker are not translated: this one reads the same in the runs with
        // Chinese set.
        QCOMPARE(panel.lastMessage(), QStringLiteral("update success"));
        QVERIFY(write->isEnabled() && read->isEnabled());
        // The version is read from the board again, so 4.8.0 shows the new application running and
        // not merely a text set by the update.
        QTest::mouseClick(read, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(version.count(), 2, 30000);
        QCOMPARE(panel.versionText(), QStringLiteral("4.8.0"));

        // A failing update: the dialog with the worker's text, the bar and the
        // last line as they were, the buttons back.
        nextFile = hex;
        panel.selectFirmwareFile();
        // The panel takes the .hex file, as it is neither empty nor too large. It is the worker
        // that refuses it, which gives the failing run its error.
        QCOMPARE(panel.selectedFilePath(), std::optional<QString>(hex));
        QTest::mouseClick(write, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
        QCOMPARE(finished[1][0].toBool(), false);
        QCOMPARE(messages.last(),
                 (std::pair{dialogs::Kind::Error,
                            QStringLiteral("Exception: Choose an encrypted .bin (*_enc.bin / "
                                           "*_enc_xor.bin), not a HEX file")}));
        // The 100 of the first run is gone, while the last line is still the one that run left.
        QCOMPARE(panel.progressPercent(), 0);
        QCOMPARE(panel.lastMessage(), QStringLiteral("update success"));
        QVERIFY(write->isEnabled());
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // A worker that ends without saying how never leaves the panel updating;
    // the tab closed during an update leaves the worker running to its end.
    void panelNeverStuck() {
        if (!inTestNetwork_) QSKIP(kNotInTestNetwork);
        QStringList messages;
        dialogs::TestHooks hooks;
        hooks.message = [&messages](dialogs::Kind, const QString &, const QString &text) {
            messages << text;
        };
        hooks.openFile = [this](const QString &, const QString &) {
            return dir_.path() + QStringLiteral("/app.bin");
        };
        dialogs::setTestHooks(hooks);
        writeFile(dir_.path(), "app.bin", QByteArray(600, '\x42'));
        {
            FirmwarePanel panel(ownSn(48000000));  // no such board
            panel.selectFirmwareFile();
            panel.writeFirmware();
            QVERIFY(panel.isUpdating());
            // A reply with the end mark but neither success nor error, as when the worker stops
            // without a result. It is fed in by hand because no real run can be relied on to end
            // that way.
            panel.handleUpdateReply({{QStringLiteral("final"), true}});
            QVERIFY(!panel.isUpdating());
            QCOMPARE(messages.last(), QStringLiteral("固件更新失败: 更新过程意外结束，没有结果"));
            // The worker's own replies come after and change nothing.
            QTest::qWait(200);
            QVERIFY(!panel.isUpdating());
        }

        Sim sim;
        int sn = 0;
        QVERIFY2(startBoard(sim, &sn, "VK2410", "app=4.8.0,reboot_ms=1500"),
                 sim.said().constData());
        // Made with new so that it can be deleted in the middle of the update, as closing the tab
        // does; the QPointer turns null by itself then.
        QPointer<FirmwarePanel> panel = new FirmwarePanel(sn);
        panel->selectFirmwareFile();
        panel->writeFirmware();
        // The panel may go only once the worker is running; deleted earlier, there would be no
        // update left to outlive it.
        QTRY_VERIFY(busy::firmwareUpdateRunning());
        delete panel;
        const int before = messages.size();
        QTRY_VERIFY_WITH_TIMEOUT(!busy::firmwareUpdateRunning(), 60000);
        QCOMPARE(messages.size(), before);  // nobody is told
        const QStringList req = sim.requests(sn);
        // 600 bytes make four chunks of 128 and one of 88. All five and the jump to the
        // application must be in the trace, so the board is not left in its boot loader when the
        // panel goes.
        QCOMPARE(ofClass(req, 9, 1).size(), 5);
        QCOMPARE(ofClass(req, 9, 2).size(), 1);
        QCOMPARE(ffi::deviceUsers(sn), 0);
    }

    // --- The other transports, each in a fresh run of this program --------------

    void fullUpdateUsb() {
        // Each transport takes its serial numbers from a base of its own, so these boards cannot
        // be mistaken for network boards started above.
        const int sn = ownSn(42000000);
        ChildBoard board{sn, QStringLiteral("VK2490")};
        // The simulated USB board gets its profile through the environment, where the serial one
        // below takes it as an option.
        board.env << QStringLiteral("VKUSB_SIM_BOOT=") + bootProfile(kBoot4, "reboot_ms=2500");
        // The option must be spelled as in main, which looks it up in the child run and calls
        // fullUpdateOn with the device type of that transport.
        VKT_VERIFY_CHILD_ON(Transport::Usb, "--usb-child", board);
    }

    void fullUpdateSerialLink() {
        const int sn = ownSn(43000000);
        ChildBoard board{sn, QStringLiteral("VK2490")};
        board.serialExtra << QStringLiteral("--boot") << bootProfile(kBoot4, "reboot_ms=2500");
        VKT_VERIFY_CHILD_ON(Transport::SerialLink, "--serial-child", board);
    }
};

// A full update of a board on another transport (device type `type`).
void fullUpdateOn(int sn, const QString &dir, int type) {
    // Runs in the child process, outside the test class, so it gets the serial number and a
    // directory from the caller. Image size and keys match the network case, which lets both share
    // the progress list.
    const QByteArray plain = plainImage(1000, true);
    const QString path = writeFile(dir, "VK2490_app_enc.bin", aesPackage(plain));
    const Run r = update(updateArgs(sn, path));
    checkFullUpdate(r, plain, kProgress1000);
    QVERIFY(r.messages().contains(QStringLiteral("device type: %1").arg(type)));
    // Away for 2.5 s after each jump: not found by the first of three passes.
    QVERIFY2(r.messages().contains(QStringLiteral("scan 2/3s")),
             qPrintable(r.messages().filter("scan").join('\n')));
    QCOMPARE(ffi::deviceUsers(sn), 0);
}

// Written out instead of QTEST_MAIN because the program has two roles: without a child option it
// runs the test class, with one it runs the matching update on the board it was started with.
int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    return runTestProgram<TestFirmwareUpdate>(
        argc, argv,
        {boardChild(QStringLiteral("--usb-child"),
                    [](int sn, const QString &dir) { fullUpdateOn(sn, dir, 1); }),
         boardChild(QStringLiteral("--serial-child"),
                    [](int sn, const QString &dir) { fullUpdateOn(sn, dir, 4); })});
}

#include "test_firmware_update.moc"
