// Simulated boards for the PWM, ADC, DAC and power-on PWM panel tests: the
// library beside the program (where workers look for it), vksim on a
// loopback subnet of this process with every request it takes on its output
// (--trace), and fresh runs of the test program under the USB stand-in or
// with a serial-link board on its own /dev.
#pragma once

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "support/board_setup.h"
#include "support/child_run.h"
#include "utils/app_log.h"
#include "utils/worker.h"

#include "../sim/sim_netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace analog_test {

using vkt_test::beginContext;
using vkt_test::ChildBoard;
using vkt_test::placeLibraryBesideProgram;
using vkt_test::Transport;

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards they do not know, and scans broadcast on every "
    "interface: run inside the private test network (scripts/lib.sh run_in_netns), which "
    "shows exactly lo, vkhost and vklan";

using vkt_test::ownSubnet;

// A request a traced board took.
struct Request {
    int cls = 0;
    int sub = 0;
    QByteArray payload;

    // Little-endian fields of the payload.
    int u8(int at) const { return static_cast<unsigned char>(payload.at(at)); }
    int u16(int at) const { return u8(at) | u8(at + 1) << 8; }
    quint32 u32(int at) const { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; }
};

// A vksim process with --trace; stopped when this goes.
class Sim : public vkt_test::SimProcess {
  public:
    Sim() : SimProcess(false) {}
    bool start(const QStringList &args) {
        return SimProcess::start(QStringList{QStringLiteral("--trace")} + args);
    }
    // Forgets what was traced so far.
    void clearTrace() { mark_ = said().size(); }
    // The requests of class `cls` board `sn` took since the last clearTrace.
    QList<Request> requests(int sn, int cls) {
        const QByteArray all = said().mid(mark_);
        QList<Request> out;
        const QRegularExpression re(
            QStringLiteral("^board (-?\\d+): request (\\d+) (\\d+) (\\S+)$"),
            QRegularExpression::MultilineOption);
        auto it = re.globalMatch(QString::fromLatin1(all));
        while (it.hasNext()) {
            const auto m = it.next();
            if (m.captured(1).toInt() != sn || m.captured(2).toInt() != cls) continue;
            const QString hex = m.captured(4);
            out.append(Request{
                cls, m.captured(3).toInt(),
                hex == QLatin1String("-") ? QByteArray() : QByteArray::fromHex(hex.toLatin1())});
        }
        return out;
    }

  private:
    qsizetype mark_ = 0;
};

// The set-up before a panel test program's cases: the tool log in `dir`, the
// library beside the program, and inside the private test network
// (`*inTestNetwork`) this thread's library context with a traced VK2410 board
// `*sn` (`snBase` and this process's own) served on subnet `subnetBase` of
// this process, and the library's scan pointed at it.
inline void setUpPanelTests(const QTemporaryDir &dir, int snBase, int subnetBase,
                            bool *inTestNetwork, int *sn, std::unique_ptr<Sim> *sim) {
    QVERIFY(dir.isValid());
    AppLog::setDirectoryForTesting(dir.path() + QStringLiteral("/logs"));
    QVERIFY(placeLibraryBesideProgram());
    *inTestNetwork = vksim::in_private_test_network();
    *sn = snBase + getpid() % 100000 * 10;
    if (!*inTestNetwork) return;
    beginContext();
    *sim = std::make_unique<Sim>();
    QVERIFY2((*sim)->start({"--sn", QString::number(*sn), "--model", "VK2410", "--net",
                            ownSubnet(subnetBase) + ".1"}),
             (*sim)->said().constData());
    ffi::netDeviceSetScanSubnet(ownSubnet(subnetBase));
}

// Runs a copy of this program with `library` (a scripted fake) beside it in
// lib/, where its workers look for the library, and `childArg` to pick the
// child's cases. The output of a failing run is the failure message.
inline bool runWithLibrary(const QString &library, const QString &childArg, QByteArray *output) {
    QTemporaryDir copy;
    const QString program = copy.path() + QLatin1Char('/') +
                            QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!copy.isValid() || !QFile::copy(QCoreApplication::applicationFilePath(), program) ||
        !QDir().mkpath(copy.path() + QStringLiteral("/lib")) ||
        !QFile::link(library, copy.path() + QStringLiteral("/lib/libvelkorin.so.3"))) {
        *output = "cannot prepare the program's copy";
        return false;
    }
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, {childArg});
    const bool done = child.waitForFinished(120000);
    *output = child.readAll();
    return done && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// The test object of a copy of the program whose workers load the scripted
// library beside it (runWithLibrary): that library's scripting exports, loaded
// on this thread too.
class ScriptedChild : public QObject {
  protected:
    template <class F>
    F fake(const char *name) {
        QLibrary *lib = ffi::loadedLibrary();
        QFunctionPointer p = lib ? lib->resolve(name) : nullptr;
        if (p == nullptr) qFatal("the scripted library is not loaded (%s)", name);
        return reinterpret_cast<F>(p);
    }
    // The tool log in a folder of this run's own, the scripted library loaded
    // and its script reset; whether it loaded.
    bool begin() {
        AppLog::setDirectoryForTesting(dir_.path());
        ffi::resetContext();
        ffi::libvelkorinInit();
        if (!ffi::loadedLibrary()) return false;
        fake<void (*)()>("fake_reset")();
        return true;
    }

  private:
    QTemporaryDir dir_;
};

// Waits until `done` holds (bounded; the bound only guards a hang).
template <class F>
bool waitFor(F done, int msecs = 30000) {
    QDeadlineTimer deadline(msecs);
    while (!done() && !deadline.hasExpired()) QTest::qWait(5);
    return done();
}

// Waits until every worker thread of the registry has ended.
inline bool noWorkerThreads() {
    return waitFor([] { return worker::WorkerRegistry::instance().liveThreads() == 0; });
}

}  // namespace analog_test
