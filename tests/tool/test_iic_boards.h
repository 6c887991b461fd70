// Simulated boards for the I2C and EEPROM panel tests: the library beside the
// program (where workers look for it), vksim on a loopback subnet of this
// process, and fresh runs of the test program under the USB stand-in or with
// a serial-link board on its own /dev.
#pragma once

#include "ffi/libvelkorin.h"
#include "support/board_setup.h"
#include "support/child_run.h"
#include "utils/app_log.h"
#include "widgets/common/bus_panel_frame.h"

#include "../sim/sim_netns.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace iic_test {

using vkt_test::ChildBoard;
using vkt_test::loadRealLibrary;
using vkt_test::placeLibraryBesideProgram;
using vkt_test::Transport;

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards they do not know, and scans broadcast on every "
    "interface: run inside the private test network (scripts/lib.sh run_in_netns), which "
    "shows exactly lo, vkhost and vklan";

using vkt_test::ownSubnet;

// A bus panel test's set-up: the tool log in `dir`, the real library beside
// the program; `inTestNetwork` tells whether this runs in the private test
// network. False when either step failed.
inline bool setUpPanelTest(const QTemporaryDir &dir, bool *inTestNetwork) {
    if (!dir.isValid()) return false;
    AppLog::setDirectoryForTesting(dir.path() + QStringLiteral("/logs"));
    if (!placeLibraryBesideProgram()) return false;
    *inTestNetwork = vksim::in_private_test_network();
    return true;
}

// A vksim process, stopped when this goes.
using Sim = vkt_test::SimProcess;

// Waits for a panel's option load to end.
inline bool waitLoaded(const BusPanelFrame &panel) {
    QDeadlineTimer deadline(30000);
    while (panel.isLoading() && !deadline.hasExpired()) QTest::qWait(10);
    return !panel.isLoading();
}

}  // namespace iic_test
