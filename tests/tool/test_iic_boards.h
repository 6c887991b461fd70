// Simulated boards for the I2C and EEPROM panel tests: the library beside the
// program (where workers look for it), vksim on a loopback subnet of this
// process, and fresh runs of the test program under the USB stand-in or with
// a serial-link board on its own /dev.
#pragma once

#include "support/board_setup.h"
#include "ffi/libvelkorin.h"
#include "widgets/bus/bus_panel_frame.h"

#include "../sim/sim_netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace iic_test {

using vkt_test::placeLibraryBesideProgram;
using vkt_test::loadRealLibrary;

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards they do not know, and scans broadcast on every "
    "interface: run inside the private test network (scripts/lib.sh run_in_netns), which "
    "shows exactly lo, vkhost and vklan";

// A loopback subnet of this process.
inline QString ownSubnet(int base = 77) {
    return QStringLiteral("127.%1.%2").arg(base).arg(getpid() % 254 + 1);
}

// A vksim process, stopped when this goes.
class Sim {
public:
    ~Sim() { stop(); }
    bool start(const QStringList &args) {
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start(QStringLiteral(VKT_VKSIM), args);
        if (!proc_.waitForStarted()) return false;
        while (!said_.contains("serving") && proc_.state() == QProcess::Running) {
            if (!proc_.waitForReadyRead(20000)) break;
            said_ += proc_.readAll();
        }
        return said_.contains("serving");
    }
    void stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    const QByteArray &said() const { return said_; }

private:
    QProcess proc_;
    QByteArray said_;
};

// Runs this program again as `wrapper` + program + `args`; the output of a
// failing run is the failure message.
inline bool runChild(const QStringList &wrapper, const QStringList &args, QByteArray *output) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList all = wrapper;
    all << QCoreApplication::applicationFilePath() << args;
    child.start(all.takeFirst(), all);
    if (!child.waitForStarted()) {
        *output = child.errorString().toUtf8();
        return false;
    }
    const bool done = child.waitForFinished(280000);
    if (!done) child.kill();
    child.waitForFinished(5000);
    *output = child.readAll();
    return done && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

inline QStringList usbWrapper(const QString &boards) {
    return {QStringLiteral("bash"), QStringLiteral(VKT_SOURCE_DIR "/tests/sim/usb/with_usb_boards.sh"),
            QStringLiteral("--standin"), QStringLiteral(VKT_BINARY_DIR "/tests/sim/usb/standin"), boards};
}
inline bool usbStandInBuilt() {
    return QFileInfo::exists(QStringLiteral(VKT_BINARY_DIR "/tests/sim/usb/standin/libusb-1.0.so.0"));
}
inline QStringList serialWrapper(int sn, const QString &model) {
    return {QStringLiteral("bash"), QStringLiteral(VKT_SOURCE_DIR "/tests/sim/with_serial_boards.sh"),
            QStringLiteral("--vksim"), QStringLiteral(VKT_VKSIM), QStringLiteral("--sn"), QString::number(sn),
            QStringLiteral("--model"), model, QStringLiteral("--")};
}

// Waits for a panel's option load to end.
inline bool waitLoaded(const BusPanelFrame &panel) {
    QDeadlineTimer deadline(30000);
    while (panel.isLoading() && !deadline.hasExpired()) QTest::qWait(10);
    return !panel.isLoading();
}

}  // namespace iic_test
