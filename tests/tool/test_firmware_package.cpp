// The firmware package checks and the package-key settings, without a board:
// the primitives against published vectors (CRC-32 check value, FIPS-197,
// counter mode applied twice and block by block), the Cortex-M vector-table
// test, the version and model texts, the byte transform, the decision table
// on packages made with test-only keys, and keys that never reach a text.
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "utils/app_log.h"
#include "widgets/common/board_refusal.h"
#include "widgets/firmware/firmware_keys.h"
#include "widgets/firmware/firmware_keys_dialog.h"
#include "widgets/firmware/firmware_package.h"

#include "ffi/tool_error.h"
#include "support/log_capture.h"
#include "test_firmware_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace vkt_test;

namespace {

// The text may stand for at most 16 bytes, since std::copy has no limit of its own here. A shorter
// text leaves zeros at the end of the block.
std::array<std::uint8_t, 16> block(const char *hex) {
    const QByteArray b = QByteArray::fromHex(hex);
    std::array<std::uint8_t, 16> out{};
    std::copy(b.cbegin(), b.cend(), out.begin());
    return out;
}

// Turns a refusal into text that can be compared, with its "Exception: " prefix; empty text means
// that f came back normally. Exceptions of other types are not caught and fail the test.
QString failureOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const ToolError &e) {
        return e.textForm();
    }
    return QString();
}

}  // namespace

class TestFirmwarePackage : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    // Runs once before the other slots. Log and keys are moved into the temporary folder at this
    // point, before a test can write either, so the settings of the person running the tests are
    // not touched.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path() + QStringLiteral("/logs"));
        firmware_keys::setFirmwareKeysDirForTesting(dir_.path() + QStringLiteral("/keys"));
    }
    // Runs after each test and after each data row. The language goes back to Chinese, in which
    // most expected texts are written, and the removed key file lets the next test start without
    // keys.
    void cleanup() {
        l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh);
        QFile::remove(firmware_keys::firmwareKeysFilePath());
    }

    void crc32CheckValues() {
        // With no input, the starting value of all ones and the final inversion cancel out, which
        // leaves 0.
        QCOMPARE(firmware::crc32Ieee(QByteArray()), 0u);
        QCOMPARE(firmware::crc32Ieee(QByteArray("123456789")), 0xCBF43926u);
        QCOMPARE(firmware::crc32Ieee(QByteArray("The quick brown fox jumps over the lazy dog")),
                 0x414FA339u);
    }

    // FIPS-197 appendix C.1 and the first block of SP 800-38A F.1.1.
    void aesBlockVectors() {
        QCOMPARE(firmware::aes128EncryptBlock(block("000102030405060708090a0b0c0d0e0f"),
                                              block("00112233445566778899aabbccddeeff")),
                 block("69c4e0d86a7b0430d8cdb78070b4c55a"));
        QCOMPARE(firmware::aes128EncryptBlock(block("2b7e151628aed2a6abf7158809cf4f3c"),
                                              block("6bc1bee22e409f96e93d7e117393172a")),
                 block("3ad77bb40d7a3660a89ecaf32466ef97"));
    }

    // Counter block k is the nonce followed by k, high byte first; a package of
    // 17 bytes takes two blocks; twice gives the input back.
    void counterMode() {
        const firmware::PackageKeys keys = testKeys();
        // Sixteen bytes and one more: the second block is used for a single byte, which tests the
        // partial end.
        const QByteArray input = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f10");
        const QByteArray once = firmware::aes128Ctr(input, keys);
        QCOMPARE(once.size(), 17);
        for (int k = 0; k < 2; ++k) {
            // The nonce fills the first 12 bytes and the block number the last four. For blocks 0
            // and 1 only the final byte differs, so setting counter[15] is enough.
            std::array<std::uint8_t, 16> counter{};
            std::copy(keys.ctrNonce.begin(), keys.ctrNonce.end(), counter.begin());
            counter[15] = static_cast<std::uint8_t>(k);
            const auto stream = firmware::aes128EncryptBlock(keys.aesKey, counter);
            // For k = 1 the second condition stops the loop after i = 0, because the input ends at
            // byte 16.
            for (int i = 0; i < 16 && k * 16 + i < input.size(); ++i)
                QCOMPARE(static_cast<std::uint8_t>(once[k * 16 + i]),
                         static_cast<std::uint8_t>(input[k * 16 + i] ^
                                                   stream[static_cast<std::size_t>(i)]));
        }
        // The key stream does not depend on the data, so the same call both encrypts and decrypts.
        QCOMPARE(firmware::aes128Ctr(once, keys), input);
        QCOMPARE(firmware::aes128Ctr(QByteArray(), keys), QByteArray());
        // 70000 bytes are 4375 blocks, so the block number runs past what a single counter byte
        // can hold.
        const QByteArray big = plainImage(70000, false);
        QCOMPARE(firmware::aes128Ctr(firmware::aes128Ctr(big, keys), keys), big);
    }

    void vectorTable_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("vk2490");
        QTest::addColumn<bool>("looks");
        // The first two words of a Cortex-M image: the initial stack pointer at offset 0 and the
        // reset address at offset 4, both with the low byte first.
        auto table = [](quint32 sp, quint32 reset) {
            QByteArray b(8, '\0');
            putLe32(b, 0, sp);
            putLe32(b, 4, reset);
            return b;
        };
        QTest::newRow("7 bytes") << QByteArray(7, '\0') << false << false;
        // The values are those of the good row below, cut by one byte, so the length alone is the
        // reason for the refusal.
        QTest::newRow("7 bytes 2490") << table(0x20001000, 0x8101).left(7) << true << false;
        QTest::newRow("2490 good") << table(0x20001000, 0x8101) << true << true;
        // 0x20008000 is refused as a stack pointer for this layout, while 0x20001000 passes in the
        // row above with the same reset address.
        QTest::newRow("2490 stack at the top") << table(0x20008000, 0x8101) << true << false;
        QTest::newRow("2490 reset without bit 15") << table(0x20001000, 0x0101) << true << false;
        // 0x48101 does have bit 15 set, so this row fails for its height and not for the reason of
        // the row before.
        QTest::newRow("2490 reset too high") << table(0x20001000, 0x48101) << true << false;
        QTest::newRow("other good") << table(0x20010000, 0x08008101) << false << true;
        // One below 0x08008000, while the good row uses 0x08008101: the start of the application
        // area is tested at its edge.
        QTest::newRow("other reset at 0x08007FFF")
            << table(0x20010000, 0x08007FFF) << false << false;
        QTest::newRow("other stack outside RAM") << table(0x10010000, 0x08008101) << false << false;
        QTest::newRow("other reset outside flash")
            << table(0x20010000, 0x09008101) << false << false;
    }
    void vectorTable() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, vk2490);
        QFETCH(bool, looks);
        QCOMPARE(firmware::looksLikeCortexApp(bytes, vk2490), looks);
    }

    void versionsAndModels() {
        QCOMPARE(firmware::firmwareMajor(QStringLiteral("V4.1.0")), std::optional<int>(4));
        // The v may be small and need not open the text.
        QCOMPARE(firmware::firmwareMajor(QStringLiteral("boot v3.2")), std::optional<int>(3));
        QCOMPARE(firmware::firmwareMajor(QStringLiteral("4.1.0")), std::nullopt);
        // A number counts as major version only when a dot follows it; "v4" alone gives nothing,
        // and the cipher test is then not made.
        QCOMPARE(firmware::firmwareMajor(QStringLiteral("v4")), std::nullopt);
        // The number does not fit into an int. It yields no version instead of a wrapped one,
        // which could pass for an old or a new boot loader.
        QCOMPARE(firmware::firmwareMajor(QStringLiteral("v99999999999.1")), std::nullopt);
        // The number is taken out of the middle of a file name. The two lines below show that
        // small letters do not count and that three digits are too few.
        QCOMPARE(firmware::modelNumber(QStringLiteral("app_VK2490_v4_enc.bin")),
                 std::optional<QString>("VK2490"));
        QCOMPARE(firmware::modelNumber(QStringLiteral("vk2490.bin")), std::nullopt);
        QCOMPARE(firmware::modelNumber(QStringLiteral("VK249")), std::nullopt);
        QVERIFY(firmware::isAesTarget(QStringLiteral("VK2760 Boot")));
        QVERIFY(firmware::is2490(QStringLiteral("xVK2490")));
        QVERIFY(!firmware::isAesTarget(QStringLiteral("VK2410")));
    }

    void fileRefusals() {
        QCOMPARE(failureOf([] { firmware::rejectIfHex(QStringLiteral("/x/app.HEX")); }),
                 QStringLiteral(
                     "Exception: 请选择加密后的 .bin（*_enc.bin / *_enc_xor.bin），不要发 HEX"));
        // Only the ending decides; "hex" elsewhere in the name is no reason to refuse a .bin file.
        QCOMPARE(failureOf([] { firmware::rejectIfHex(QStringLiteral("/x/app_hex.bin")); }),
                 QString());
        // The refusal text follows the locale bound here. It is set back a few lines down, because
        // the rows and tests after it expect Chinese again.
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("en"));
        QCOMPARE(failureOf([] {
                     // The folder is named like the device, but the file is not. The expected
                     // refusal shows that only the file name is searched; using the whole path
                     // would find VK2490 first and let the file through.
                     firmware::rejectIfModelMismatch(QStringLiteral("/VK2490/VK2760_enc.bin"),
                                                     QStringLiteral("VK2490 App"));
                 }),
                 QStringLiteral("Exception: File is VK2760, device is VK2490. Model mismatch"));
        l10n::AppLocalization::bindWorkerLocale(QStringLiteral("zh"));
        // Without a number on either side there is nothing to compare.
        QCOMPARE(failureOf([] {
                     firmware::rejectIfModelMismatch(QStringLiteral("app.bin"),
                                                     QStringLiteral("VK2490"));
                 }),
                 QString());
        QCOMPARE(failureOf([] {
                     firmware::rejectIfModelMismatch(QStringLiteral("VK2490.bin"),
                                                     QStringLiteral("board"));
                 }),
                 QString());
    }

    void byteTransform() {
        const auto t = firmware::XorTransform::parse(QStringLiteral("xor:5A swap:0-7 swap:2-5"));
        QVERIFY(t.has_value());
        // Worked by hand: 0x01 with 0x5A gives 0x5B; bits 0 and 7 differ, so swapping them gives
        // 0xDA; bits 2 and 5 are both 0 there, so the second swap changes nothing.
        std::uint8_t manual = 0x01 ^ 0x5A;
        auto swap = [](std::uint8_t b, int i, int j) {
            const int a = (b >> i) & 1, c = (b >> j) & 1;
            // Two equal bits need no exchange; two different ones are exchanged by flipping both.
            return a == c ? b : static_cast<std::uint8_t>(b ^ ((1 << i) | (1 << j)));
        };
        manual = swap(swap(manual, 0, 7), 2, 5);
        QCOMPARE(t->apply(std::uint8_t(0x01)), manual);
        // Covers all 256 byte values, which also proves that no two bytes are mapped to the same
        // one.
        for (int v = 0; v < 256; ++v)
            QCOMPARE(t->apply(t->invert(std::uint8_t(v))), std::uint8_t(v));
        // The steps apply in the order written.
        const auto xorFirst =
            firmware::XorTransform::parse(QStringLiteral("xor:01 swap:0-7 swap:2-5"));
        const auto swapFirst =
            firmware::XorTransform::parse(QStringLiteral("swap:0-7 xor:01 swap:2-5"));
        QVERIFY(xorFirst && swapFirst);
        // The first transform makes 0x01 out of 0 and then moves that bit to position 7. The
        // second swaps a 0 without effect and sets bit 0 afterwards, so the same steps in another
        // order give another byte.
        QCOMPARE(xorFirst->apply(std::uint8_t(0x00)), std::uint8_t(0x80));
        QCOMPARE(swapFirst->apply(std::uint8_t(0x00)), std::uint8_t(0x01));
        // A transform needs exactly one xor and two swaps. Also refused are a swap of a bit with
        // itself, a bit number above 7, a digit that is not hexadecimal and a third swap.
        for (const char *bad :
             {"", "xor:5A", "xor:5A swap:0-7", "xor:5A xor:11 swap:0-7",
              "swap:0-7 swap:1-2 swap:3-4", "xor:5A swap:0-0 swap:2-5", "xor:5A swap:0-8 swap:2-5",
              "xor:5G swap:0-7 swap:2-5", "xor:5A swap:0-7 swap:2-5 swap:1-3"})
            QVERIFY2(!firmware::XorTransform::parse(QString::fromLatin1(bad)), bad);
    }

    // The decision table on packages made with the test keys.
    void packageType_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("boot");
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("failure");
        // The second argument of plainImage() chooses the memory layout of the image. The two
        // differ in their vector tables, and the cipher test recognises a correct decryption by
        // that table.
        const QByteArray plain2490 = plainImage(1000, true);
        const QByteArray plain2760 = plainImage(1000, false);
        QTest::newRow("2490 boot 4, AES") << "VK2490"
                                          << "V4.0.1" << aesPackage(plain2490) << "";
        QTest::newRow("2490 boot 3, XOR") << "VK2490"
                                          << "v3.9.0" << xorPackage(plain2490) << "";
        // The package is sound but made for the other cipher. The message then names both kinds,
        // which helps more than the plain "does not look like" text of the rows further down.
        QTest::newRow("2760 boot 4, XOR")
            << "VK2760 Boot"
            << "V4.2.0" << xorPackage(plain2760)
            << "Exception: 当前 Boot 是 v4，需要 AES 包（*_enc.bin），这是 XOR 包";
        QTest::newRow("2760 boot 3, AES")
            << "VK2760 Boot"
            << "V3.2.0" << aesPackage(plain2760)
            << "Exception: 当前 Boot 是 v3，需要 XOR 包（*_enc_xor.bin），这是 AES 包";
        // A thousand equal bytes give no believable vector table under either reading, so the text
        // names only the kind that this boot loader needs.
        QTest::newRow("2760 boot 3, neither")
            << "VK2760 Boot"
            << "V3.2.0" << QByteArray(1000, '\x11')
            << "Exception: 文件不像 VK2760 Boot 的 XOR App 包，请确认选了 *_enc_xor.bin";
        QTest::newRow("2760 boot 4, neither")
            << "VK2760 Boot"
            << "V4.2.0" << QByteArray(1000, '\x11')
            << "Exception: 文件不像 VK2760 Boot 的 AES App 包，请确认选了对应型号的 *_enc.bin";
        // Decrypting works here, but the result has the vector table of another layout. A package
        // with the right key and the wrong board family is therefore still refused.
        QTest::newRow("2490 layout is not the 2760's")
            << "VK2760"
            << "V4.0.0" << aesPackage(plain2490)
            << "Exception: 文件不像 VK2760 的 AES App 包，请确认选了对应型号的 *_enc.bin";
        // firmwareMajor() finds no version without the v, so there is no rule for choosing a
        // cipher. Five zero bytes could not pass the test; the empty failure shows that it was
        // skipped.
        QTest::newRow("boot version without v: untested") << "VK2760"
                                                          << "4.2.0" << QByteArray(5, '\0') << "";
        QTest::newRow("other model: untested") << "VK2410"
                                               << "V4.2.0" << QByteArray(5, '\0') << "";
        // Once model and boot version are known, an empty package is tested like any other and
        // fails, having no vector table.
        QTest::newRow("empty package fails the test")
            << "VK2490"
            << "V4.0.0" << QByteArray()
            << "Exception: 文件不像 VK2490 的 AES App 包，请确认选了对应型号的 *_enc.bin";
        // The XOR reading drops the 16 bytes after the image: 17..23 bytes
        // leave fewer than 8, while up to 16 bytes are tested whole.
        QByteArray short2490 = xorPackage(plain2490.left(8)).left(8);
        QTest::newRow("XOR of 8 bytes tested whole") << "VK2490"
                                                     << "V3.0.0" << short2490 << "";
        // 20 less the 16 dropped bytes leaves 4, too few for the two words of the table. In the
        // row after it, 24 leaves exactly 8.
        QTest::newRow("XOR of 20 bytes too short")
            << "VK2490"
            << "V3.0.0" << (short2490 + QByteArray(12, '\0'))
            << "Exception: 文件不像 VK2490 的 XOR App 包，请确认选了 *_enc_xor.bin";
        QTest::newRow("XOR of 24 bytes long enough")
            << "VK2490"
            << "V3.0.0" << (short2490 + QByteArray(16, '\0')) << "";
    }
    void packageType() {
        QFETCH(QString, model);
        QFETCH(QString, boot);
        QFETCH(QByteArray, package);
        QFETCH(QString, failure);
        // Joins the two steps that belong together: the boot text becomes a major version, and
        // that selects the cipher which the package must have been made with.
        QCOMPARE(failureOf([&] {
                     firmware::rejectIfWrongCipher(firmware::firmwareMajor(boot), package, model,
                                                   testKeys());
                 }),
                 failure);
    }

    void refusalCodes() {
        // The status is read back out of the error text, so the wording with "error: Exception: "
        // and the number at the end is part of what is tested.
        const ToolError positive =
            ToolError::exception(QStringLiteral("iap_jump_boot error: Exception: 1"));
        const ToolError band =
            ToolError::exception(QStringLiteral("iap_write_app error: Exception: -13000"));
        const ToolError lost =
            ToolError::exception(QStringLiteral("iap_write_app error: Exception: -1007"));
        const ToolError words = ToolError::exception(QStringLiteral("设备 SN 5 未找到"));
        QCOMPARE(board_refusal::refusedStatus(positive), std::optional<long long>(1));
        QVERIFY(!board_refusal::refusedStatus(band));
        // A negative code counts as a refusal only if the caller names it. With the same list,
        // -1007 stays an ordinary failure, which matters because a lost connection leaves open
        // what the board did.
        QVERIFY(board_refusal::isRefusal(band, {-13000}));
        QVERIFY(!board_refusal::isRefusal(lost, {-13000}));
        // The text contains the number 5, but as a serial number inside a sentence and not as a
        // status.
        QVERIFY(!board_refusal::isRefusal(words));
    }

    // --- The keys as settings --------------------------------------------------

    void keysAreStoredPrivatelyAndNeverInATextOrTheLog() {
        // The log has to be running before the keys are handled; otherwise the search for them in
        // the log file further down would have nothing to look at.
        AppLog::start(QStringLiteral("test"));
        LogCapture capture;
        // With no store there is one problem for each value, in the fixed order key, nonce,
        // transform.
        QCOMPARE(firmware::loadPackageKeys().problems,
                 (QStringList{"AES 密钥未设置", "CTR 随机数未设置", "XOR 变换未设置"}));

        // A malformed key: refused by name, nothing stored, the text nowhere.
        const QString wrong = QStringLiteral("00112233445566778899aabbccddeeff00");
        // The text has 34 digits where 32 are wanted. The answer states the required form and does
        // not repeat what was typed.
        const QString problem = firmware_keys::setFirmwareAesKey(wrong);
        QCOMPARE(problem, QStringLiteral("AES 密钥须为 32 位十六进制数字"));
        QCOMPARE(firmware_keys::getFirmwareAesKey().state, firmware_keys::KeyState::Missing);

        storeTestKeys(dir_.path() + QStringLiteral("/keys"));
        const firmware::KeysForUpdate loaded = firmware::loadPackageKeys();
        QVERIFY(loaded.problems.isEmpty());
        QVERIFY(loaded.keys.has_value());
        QCOMPARE(loaded.keys->aesKey, testKeys().aesKey);
        QCOMPARE(loaded.keys->ctrNonce, testKeys().ctrNonce);
        // The transforms are compared by their effect on one sample byte, not by their stored
        // text.
        QCOMPARE(loaded.keys->xorTransform.apply(std::uint8_t(0x33)),
                 testKeys().xorTransform.apply(std::uint8_t(0x33)));

        const QFileInfo file(firmware_keys::firmwareKeysFilePath());
        // Masks out the owner's rights and demands that none of the four for group and others
        // remains. The folder is checked below for read and enter by others.
        QCOMPARE(file.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(
            QFileInfo(file.absolutePath()).permissions() & (QFile::ReadOther | QFile::ExeOther),
            QFile::Permissions());
        // Not in settings.json, not in the log.
        QVERIFY(!QString::fromStdString(Settings::instance().map().dump())
                     .contains(QString::fromLatin1(kTestAesKey)));
        QFile log(AppLog::filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // The refused text is searched for as well: a mistyped key is usually close to the real
        // one and must not be logged either.
        for (const char *secret : {kTestAesKey, kTestNonce, "00112233445566778899aabbccddeeff00"})
            QVERIFY2(!logged.contains(secret), secret);
        for (const QString &line : capture.lines())
            QVERIFY(!line.contains(QString::fromLatin1(kTestAesKey)) &&
                    !line.contains(QString::fromLatin1(kTestNonce)));

        // A value broken by hand is reported as malformed, by name.
        QFile f(firmware_keys::firmwareKeysFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // "zz" is not hexadecimal and the swap 1-1 names one bit twice, while the nonce is valid.
        // The expected list therefore has two problems and leaves the nonce out.
        f.write(
            "aes_key=zz\nctr_nonce=f0f1f2f3f4f5f6f7f8f9fafb\nxor_transform=xor:5A swap:1-1 "
            "swap:2-3\n");
        f.close();
        QCOMPARE(firmware::loadPackageKeys().problems,
                 (QStringList{"AES 密钥格式不正确", "XOR 变换格式不正确"}));
        // Ends the logging started at the top, so the tests that follow do not write to this file.
        AppLog::stop();
    }

    // The store is read whole or not at all. A hand-edited value longer than
    // the store's limit once hid the keys after it (only the start of the
    // file was read), and a save then reported success and wrote them away.
    void anOversizedStoreIsNeitherReadInPartNorWrittenOver_data() {
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("readable");
        // "aes_key=" + padding + "\n", then the nonce and the transform.
        const int rest =
            int(qstrlen("aes_key=\nctr_nonce=f0f1f2f3f4f5f6f7f8f9fafb\n"
                        "xor_transform=xor:5A swap:0-7 swap:2-5\n"));
        // rest is the size of everything but the padding, so the file is exactly kMaxStoreBytes
        // long. The next row adds one byte and must already be refused, which pins the limit as
        // inclusive.
        QTest::newRow("at the limit") << int(firmware_keys::kMaxStoreBytes) - rest << true;
        QTest::newRow("one byte over") << int(firmware_keys::kMaxStoreBytes) - rest + 1 << false;
        QTest::newRow("far over") << 200 * 1024 << false;
    }
    void anOversizedStoreIsNeitherReadInPartNorWrittenOver() {
        QFETCH(int, padding);
        QFETCH(bool, readable);
        // The file is written directly and not through the setters, so the folder has to be
        // created here in case no earlier test did so.
        QDir().mkpath(QFileInfo(firmware_keys::firmwareKeysFilePath()).absolutePath());
        const QByteArray stored = "aes_key=" + QByteArray(padding, 'a') +
                                  "\nctr_nonce=f0f1f2f3f4f5f6f7f8f9fafb\n"
                                  "xor_transform=xor:5A swap:0-7 swap:2-5\n";
        {
            // The inner block closes the file before the store is read; without that, bytes still
            // in the buffer might be missing.
            QFile f(firmware_keys::firmwareKeysFilePath());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(stored), stored.size());
        }
        // The nonce stands behind the long line. It is found when the file fits, and reported as
        // malformed, not as missing, when it does not: a value may be there that could not be
        // read.
        const auto nonce = firmware_keys::getFirmwareCtrNonce();
        QCOMPARE(nonce.state,
                 readable ? firmware_keys::KeyState::Set : firmware_keys::KeyState::Malformed);
        // Malformed in both cases, but for different reasons: in a readable store the padding is
        // far too long for a key, and in an oversized one nothing is taken from the file.
        QCOMPARE(firmware_keys::getFirmwareAesKey().state, firmware_keys::KeyState::Malformed);

        const QString error = firmware_keys::setFirmwareCtrNonce("0102030405060708090a0b0c");
        if (readable) {
            QCOMPARE(error, QString());
            QCOMPARE(firmware_keys::getFirmwareCtrNonce().bytes,
                     QByteArray::fromHex("0102030405060708090a0b0c"));
            // Saving rewrites the whole store, so the transform, which was not part of this call,
            // must have been carried over.
            QCOMPARE(firmware_keys::getFirmwareXorTransform().state, firmware_keys::KeyState::Set);
            return;
        }
        QVERIFY2(error.startsWith("无法保存固件包密钥："), qPrintable(error));
        QFile f(firmware_keys::firmwareKeysFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The refused save left each byte as it was. QVERIFY keeps a difference from printing the
        // contents, as QCOMPARE would.
        QVERIFY(f.readAll() == stored);
    }

    // A key folder that is a link is refused: the folder it points at keeps
    // its mode (it was once made 0700 through the link) and gets no key
    // file; the user is told why, in either language.
    void aKeyFolderThatIsALinkIsRefusedAndLeftAsItIs() {
        const QString target = dir_.path() + QStringLiteral("/shared");
        const QString link = dir_.path() + QStringLiteral("/linked-keys");
        QVERIFY(QDir().mkpath(target));
        // Mode 0755, wider than a key folder would be given, so a change made through the link
        // would show in the comparison below.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
        QVERIFY(QFile::setPermissions(target, open));
        QVERIFY(QFile::link(target, link));
        firmware_keys::setFirmwareKeysDirForTesting(link);
        // A failed check leaves the function early; the guard still puts the key folder back, so
        // the tests that follow do not work through the link.
        const auto restore = qScopeGuard([this] {
            firmware_keys::setFirmwareKeysDirForTesting(dir_.path() + QStringLiteral("/keys"));
        });
        for (auto language : {l10n::LocalePreference::zh, l10n::LocalePreference::en}) {
            l10n::AppLocalization::applyPreference(language);
            const QString error = firmware_keys::setFirmwareCtrNonce("0102030405060708090a0b0c");
            const QString expected =
                language == l10n::LocalePreference::zh
                    ? "无法保存固件包密钥：文件夹 " + link + " 是一个链接，不会被使用"
                    : "Cannot save the package keys: The folder " + link +
                          " is a link and is not used";
            QCOMPARE(error, expected);
            // QFileInfo also reports the rights of the current user as separate User flags. They
            // were not part of what was set, so they are masked out before comparing.
            QCOMPARE(QFileInfo(target).permissions() &
                         ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                     open);
            // Hidden entries are listed too, so a temporary file with a leading dot would be
            // noticed as well as a key file.
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
            QVERIFY(QFileInfo(link).isSymLink());
        }
    }

    // The dialog shows whether each value is set, never the value, and takes
    // what is typed with the characters hidden.
    void keysDialog() {
        storeTestKeys(dir_.path() + QStringLiteral("/keys"));
        // Saving an empty text removes the value. The dialog thus opens with one value unset
        // beside others that are set, and both state texts can be checked.
        QVERIFY(firmware_keys::setFirmwareXorTransform(QString()).isEmpty());
        FirmwareKeysDialog dialog;
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("firmwareKeysAesState"))->text(),
                 QStringLiteral("已设置"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("firmwareKeysXorState"))->text(),
                 QStringLiteral("未设置"));
        for (QLineEdit *field : {dialog.keyField(), dialog.nonceField(), dialog.transformField()}) {
            // Password mode hides what is typed, and the empty field below shows that a stored
            // value is not put back into it.
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            QVERIFY(field->text().isEmpty());
            QVERIFY(!field->accessibleName().isEmpty());
        }
        for (QLabel *label : dialog.findChildren<QLabel *>())
            QVERIFY(!label->text().contains(QString::fromLatin1(kTestAesKey)));

        // Four digits instead of 24: one bad field together with a good transform, to see what a
        // single save does with each of them.
        QTest::keyClicks(dialog.nonceField(), QStringLiteral("1234"));
        QTest::keyClicks(dialog.transformField(), QStringLiteral("xor:01 swap:0-1 swap:2-3"));
        dialog.save();
        QCOMPARE(dialog.errorText(), QStringLiteral("CTR 随机数须为 24 位十六进制数字"));
        QVERIFY(!dialog.errorText().contains(QStringLiteral("1234")));
        // The refused nonce leaves the stored one in place, while the transform, unset until now,
        // is stored by the same save. The fields are taken one by one, not all or nothing.
        QCOMPARE(firmware_keys::getFirmwareCtrNonce().bytes, QByteArray::fromHex(kTestNonce));
        QCOMPARE(firmware_keys::getFirmwareXorTransform().state, firmware_keys::KeyState::Set);
        dialog.clearAll();
        QCOMPARE(firmware_keys::getFirmwareAesKey().state, firmware_keys::KeyState::Missing);
    }
};

int main(int argc, char **argv) {
    // The key dialog is a widget, so a full QApplication is needed, and it must exist before the
    // test creates one. This is why the file has a main() of its own.
    QApplication app(argc, argv);
    TestFirmwarePackage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_firmware_package.moc"
