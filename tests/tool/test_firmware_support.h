// What the maintenance panels' test programs share: the library beside the
// program (where workers look for it), simulated boards on loopback with a
// record of what reached them, runs of this program under the serial-link
// and USB wrappers, firmware packages made with test-only keys, and a one-shot
// worker run collected to its final reply.
//
// Header only: each test program includes it once.
#pragma once

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "providers/settings_provider.h"
#include "support/board_setup.h"
#include "support/child_run.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/worker.h"
#include "widgets/firmware/firmware_package.h"

#include "../sim/sim_netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <unistd.h>

#include <functional>
#include <optional>

namespace vkt_test {

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards, and scans broadcast on every interface: run inside the "
    "private test network (scripts/lib.sh run_in_netns), which shows exactly lo, vkhost and vklan";

// Package keys of the tests only; no board outside the simulator knows them.
inline const char kTestAesKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
inline const char kTestNonce[] = "f0f1f2f3f4f5f6f7f8f9fafb";
inline const char kTestTransform[] = "xor:5A swap:0-7 swap:2-5";

// A subnet of this process's own ("127.77.N").

// A simulated board process (vksim --trace); stopped when this goes.
class Sim : public vkt_test::SimProcess {
  public:
    bool start(const QStringList &args) {
        return SimProcess::start(QStringList(args) << QStringLiteral("--trace"));
    }
    // The requests board `sn` took since the last mark, as "CLS SUB HEX".
    QStringList requests(int sn) {
        QStringList out;
        const QString prefix = QStringLiteral("board %1: request ").arg(sn);
        const QStringList lines = QString::fromUtf8(said().mid(mark_)).split(QLatin1Char('\n'));
        for (const QString &l : lines)
            if (l.startsWith(prefix)) out << l.mid(prefix.size()).trimmed();
        return out;
    }
    // Forgets the requests seen so far.
    void mark() { mark_ = said().size(); }

  private:
    qsizetype mark_ = 0;
};

// The requests of class `cls` (and sub-command `sub` when >= 0) among `requests`.
inline QStringList ofClass(const QStringList &requests, int cls, int sub = -1) {
    QStringList out;
    for (const QString &r : requests) {
        const QStringList parts = r.split(QLatin1Char(' '));
        if (parts.size() >= 2 && parts[0].toInt() == cls && (sub < 0 || parts[1].toInt() == sub))
            out << r;
    }
    return out;
}

// The set-up before a maintenance panel test program's cases: the tool log in
// `dir` (started, as the tool starts it, with `startLog`), the library beside
// the program, and whether this runs inside the private test network.
inline void beginPanelTests(const QTemporaryDir &dir, bool *inTestNetwork, bool startLog = false) {
    QVERIFY(dir.isValid());
    AppLog::setDirectoryForTesting(dir.path());
    // Logging on: the library's own lines go to the same file.
    if (startLog) AppLog::start(QStringLiteral("test"));
    QVERIFY(placeLibraryBesideProgram());
    *inTestNetwork = vksim::in_private_test_network();
}

// Inside the private test network, the real library on this thread with its
// scan pointed at this process's subnet.
inline void useRealLibraryInTestNetwork(bool inTestNetwork) {
    if (!inTestNetwork) return;
    QVERIFY(loadRealLibrary());
    ffi::netDeviceSetScanSubnet(ownSubnet());
}

// The message boxes a panel opens, answered at once: kind and text, and the
// texts alone.
struct Dialogs {
    QList<std::pair<dialogs::Kind, QString>> shown;
    QStringList texts;
    Dialogs() {
        dialogs::TestHooks hooks;
        hooks.message = [this](dialogs::Kind k, const QString &, const QString &text) {
            shown.append({k, text});
            texts << text;
        };
        dialogs::setTestHooks(hooks);
    }
    ~Dialogs() { dialogs::setTestHooks({}); }
    QString last() const { return shown.isEmpty() ? QString() : shown.last().second; }
};

// The tool log as written so far.
inline QString toolLogText() {
    QFile f(AppLog::filePath());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Stores the test keys as the tool's settings (in `dir`).
inline void storeTestKeys(const QString &dir) {
    firmware_keys::setFirmwareKeysDirForTesting(dir);
    QCOMPARE(firmware_keys::setFirmwareAesKey(QString::fromLatin1(kTestAesKey)), QString());
    QCOMPARE(firmware_keys::setFirmwareCtrNonce(QString::fromLatin1(kTestNonce)), QString());
    QCOMPARE(firmware_keys::setFirmwareXorTransform(QString::fromLatin1(kTestTransform)),
             QString());
}

inline firmware::PackageKeys testKeys() {
    firmware::PackageKeys k;
    const QByteArray key = QByteArray::fromHex(kTestAesKey);
    const QByteArray nonce = QByteArray::fromHex(kTestNonce);
    std::copy(key.cbegin(), key.cend(), k.aesKey.begin());
    std::copy(nonce.cbegin(), nonce.cend(), k.ctrNonce.begin());
    k.xorTransform = *firmware::XorTransform::parse(QString::fromLatin1(kTestTransform));
    return k;
}

// The boot profile text for vksim --boot / VKUSB_SIM_BOOT with the test keys.
inline QString bootProfile(const QString &boot, const QString &extra = QString()) {
    QString p =
        QStringLiteral("boot=%1,app=4.8.0,key=%2,nonce=%3").arg(boot, kTestAesKey, kTestNonce);
    if (!extra.isEmpty()) p += QLatin1Char(',') + extra;
    return p;
}

inline void putLe32(QByteArray &b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An application image whose vector table fits the model's memory layout.
inline QByteArray plainImage(qsizetype size, bool vk2490, quint32 seed = 7) {
    QByteArray b(size, '\0');
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < size; ++i) b[i] = static_cast<char>(gen.bounded(256));
    if (size >= 8) {
        putLe32(b, 0, vk2490 ? 0x20001000u : 0x20010000u);
        putLe32(b, 4, vk2490 ? 0x00008101u : 0x08008101u);
    }
    return b;
}

inline QByteArray aesPackage(const QByteArray &plain) {
    return firmware::aes128Ctr(plain, testKeys());
}

// The XOR package of an image: every byte through the inverse transform, and
// 16 bytes of its own after the image.
inline QByteArray xorPackage(const QByteArray &plain) {
    const firmware::PackageKeys k = testKeys();
    QByteArray out(plain.size(), '\0');
    for (qsizetype i = 0; i < plain.size(); ++i)
        out[i] = static_cast<char>(k.xorTransform.invert(static_cast<std::uint8_t>(plain[i])));
    return out + QByteArray(16, '\x5A');
}

inline QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Every reply of one one-shot run, up to and including the final one.
struct Run {
    QList<QVariantMap> replies;
    bool finished = false;

    QVariantMap final() const { return replies.isEmpty() ? QVariantMap() : replies.last(); }
    QList<int> progress() const {
        QList<int> out;
        for (const QVariantMap &r : replies)
            if (r.contains(QStringLiteral("progress")))
                out << r.value(QStringLiteral("progress")).toInt();
        return out;
    }
    QStringList messages() const {
        QStringList out;
        for (const QVariantMap &r : replies)
            if (r.contains(QStringLiteral("message")))
                out << r.value(QStringLiteral("message")).toString();
        return out;
    }
    QString error() const { return final().value(QStringLiteral("error")).toString(); }
};

// Runs `job` as a one-shot worker and collects its replies until the final one.
template <class Args>
Run runWorker(Args args, std::function<QVariantMap(const Args &, const worker::Post &)> job,
              int timeoutMs = 200000) {
    auto run = std::make_shared<Run>();
    QObject receiver;
    worker::runOneShot<Args>(
        &receiver, args,
        [job](const Args &a, const worker::Post &post) {
            QVariantMap m = job(a, post);
            m.insert(QStringLiteral("__final"), true);
            return m;
        },
        [run](const QVariantMap &m) {
            run->replies << m;
            if (m.contains(QStringLiteral("__final")) || m.contains(QStringLiteral("error")))
                run->finished = true;
        });
    QDeadlineTimer deadline(timeoutMs);
    while (!run->finished && !deadline.hasExpired()) QTest::qWait(10);
    if (!run->replies.isEmpty()) run->replies.last().remove(QStringLiteral("__final"));
    return *run;
}

}  // namespace vkt_test
