// What the digital I/O panel tests share: simulated boards (vksim on loopback
// addresses of this process's own, or behind the serial-link and USB
// wrappers in a fresh run of the test program), a look at a board's pins
// through the real library from the test's own thread, the scripted fake
// library, a recording tab work area and the dialogs a panel opens.
//
// Everything that scans broadcasts on every interface, so each test that can
// scan first checks that it runs inside the private test network.
#pragma once

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/poweron.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "support/board_setup.h"
#include "support/child_run.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/worker.h"
#include "widgets/common/tab_manager.h"

#include "../sim/sim_netns.h"

#include <libvelkorin.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace dio_test {

using vkt_test::ChildBoard;
using vkt_test::loadLibrary;
using vkt_test::ownSn;
using vkt_test::placeLibraryBesideProgram;
using vkt_test::Transport;

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards the library does not know yet, and scans broadcast on "
    "every interface: run inside the private test network (scripts/lib.sh run_in_netns), which "
    "shows exactly lo, vkhost and vklan";

// A subnet of this process's own, so test programs side by side do not meet.
using vkt_test::ownSubnet;

// The set-up before a panel test program's cases: the tool log and the
// settings in `dir`, the settings at their defaults, the library beside the
// program, and whether this runs inside the private test network.
inline void beginPanelTests(const QTemporaryDir &dir, bool *inTestNetwork) {
    QVERIFY(dir.isValid());
    AppLog::setDirectoryForTesting(dir.path() + QStringLiteral("/logs"));
    Settings::instance().setDocumentsDirForTesting(dir.path() + QStringLiteral("/docs"));
    Settings::instance().resetForTesting();
    QVERIFY(placeLibraryBesideProgram());
    *inTestNetwork = vksim::in_private_test_network();
}

// Waits on the interface thread until `done` holds (bounded).
inline bool waitFor(const std::function<bool()> &done, int msecs = 20000) {
    return vkt_test::waitUntil(done, msecs);
}

// Every worker thread of the registry has ended.
// Presses a pin-polling panel's run button ("开始") and waits for the
// worker's first reply (`firstReply`, a signal of the panel).
template <class Panel, class Signal>
bool startAndWait(Panel &panel, Signal firstReply) {
    QSignalSpy replies(&panel, firstReply);
    QTest::mouseClick(panel.runButton(), Qt::LeftButton);
    return waitFor([&] { return replies.count() > 0; });
}

// Presses it again ("停止") and waits until the panel is idle.
template <class Panel>
bool stopAndWait(Panel &panel) {
    QTest::mouseClick(panel.runButton(), Qt::LeftButton);
    return waitFor([&] { return !panel.isWorkerAlive(); });
}

inline bool workersGone(int msecs = 20000) {
    return waitFor([] { return worker::WorkerRegistry::instance().liveThreads() == 0; }, msecs);
}

// A simulated board process (vksim); stopped when this goes.
class Sim : public vkt_test::SimProcess {
  public:
    // Network boards of `model` (and `fw`) on this process's subnet.
    bool startNetwork(int sn, const QString &model, const QString &fw = QStringLiteral("4.7.1"),
                      int boards = 1) {
        return start({"--boards", QString::number(boards), "--sn", QString::number(sn), "--model",
                      model, "--fw", fw, "--net", ownSubnet() + QStringLiteral(".1")});
    }
};

// The real library on this thread, with this process's subnet, and one scan
// so the library knows the boards served on it. Only inside the private test
// network.
inline bool useRealLibraryAndScan() {
    if (!vksim::in_private_test_network()) qFatal("a real scan outside the private test network");
    if (!loadLibrary(VKT_REAL_LIBRARY)) return false;
    ffi::netDeviceSetScanSubnet(ownSubnet());
    ffi::deviceScan();
    return true;
}

// A board as the test sees it through the real library, beside the panel's
// worker (the tool counts both as users of the board). Opened while it lives.
class Board {
  public:
    explicit Board(int sn) : sn_(sn) {
        try {
            ffi::deviceOpen(sn_);
            open_ = true;
        } catch (const std::exception &e) {
            error_ = errorText(e);
        }
    }
    ~Board() {
        if (!open_) return;
        try {
            ffi::deviceClose(sn_);
        } catch (const std::exception &) {
        }
    }
    bool isOpen() const { return open_; }
    QString error() const { return error_; }

    // The output latches of `pins` (0 or 1 each); empty on failure.
    QList<int> latches(const QList<int> &pins) const {
        std::vector<uint8_t> req(pins.begin(), pins.end());
        std::vector<vk_pin_result_t> res(req.size());
        auto fn =
            fn_<int (*)(int32_t, const uint8_t *, vk_pin_result_t *, int)>("IO_ReadMultiOutputPin");
        if (fn(sn_, req.data(), res.data(), int(req.size())) != 0) return {};
        QList<int> out;
        for (const auto &r : res) out << r.level;
        return out;
    }
    int latch(int pin) const {
        const QList<int> l = latches({pin});
        return l.isEmpty() ? -1 : l[0];
    }
    // The levels the board reads on `pins`.
    QList<int> levels(const QList<int> &pins) const {
        std::vector<uint8_t> req(pins.begin(), pins.end());
        std::vector<vk_pin_result_t> res(req.size());
        auto fn = fn_<int (*)(int32_t, const uint8_t *, vk_pin_result_t *, int)>("IO_ReadMultiPin");
        if (fn(sn_, req.data(), res.data(), int(req.size())) != 0) return {};
        QList<int> out;
        for (const auto &r : res) out << r.level;
        return out;
    }
    // Reconfigures a pin behind the panel's back, as a signal from outside
    // would change what an input reads: pull-up reads high, pull-down low.
    bool configure(int pin, int mode, int pull) const {
        return fn_<int (*)(int32_t, int, int, int)>("IO_InitPin")(sn_, pin, mode, pull) == 0;
    }
    // The power-on settings of pins 0 .. count - 1.
    QList<ffi::GetIoResult> powerOn(int count) const {
        QList<ffi::GetIoStruct> req;
        for (int i = 0; i < count; ++i) req << ffi::GetIoStruct{i};
        try {
            return ffi::poweronGetIO(sn_, req);
        } catch (const std::exception &) {
            return {};
        }
    }
    bool setPowerOn(const QList<ffi::SetIoStruct> &pins) const {
        try {
            ffi::poweronSetIO(sn_, pins);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }
    int portLevel() const {
        try {
            return ffi::getPortLevel(sn_);
        } catch (const std::exception &) {
            return -1;
        }
    }
    bool setPortLevel(int mv) const {
        return fn_<int (*)(int32_t, int32_t)>("MISC_SetPortLevel")(sn_, mv) == 0;
    }

  private:
    template <class F>
    F fn_(const char *name) const {
        QLibrary *lib = ffi::loadedLibrary();
        QFunctionPointer p = lib ? lib->resolve(name) : nullptr;
        if (p == nullptr) qFatal("no library with %s on the test thread", name);
        return reinterpret_cast<F>(p);
    }
    int sn_;
    bool open_ = false;
    QString error_;
};

// The scripting exports of the fake library loaded in this context.
class Fake {
  public:
    void reset() { fn<void (*)()>("fake_reset")(); }
    void result(const char *name, int r) {
        fn<void (*)(const char *, int)>("fake_set_result")(name, r);
    }
    void results(const char *name, const std::vector<int> &rs) {
        fn<void (*)(const char *, const int *, int)>("fake_set_results")(name, rs.data(),
                                                                         int(rs.size()));
    }
    void output(const char *name, int index, const QByteArray &bytes) {
        fn<void (*)(const char *, int, const void *, int)>("fake_set_output")(
            name, index, bytes.constData(), int(bytes.size()));
    }
    void int32(const char *name, int index, int32_t v) {
        output(name, index, QByteArray(reinterpret_cast<const char *>(&v), sizeof v));
    }
    int calls(const char *name) { return fn<int (*)(const char *)>("fake_calls")(name); }
    long long arg(const char *name, int call, int index) {
        return fn<long long (*)(const char *, int, int)>("fake_call_arg")(name, call, index);
    }
    QByteArray bytes(const char *name, int call) {
        auto get = fn<int (*)(const char *, int, void *, int)>("fake_call_bytes");
        const int n = get(name, call, nullptr, 0);
        if (n <= 0) return {};
        QByteArray out(n, '\0');
        get(name, call, out.data(), n);
        return out;
    }

  private:
    template <class F>
    F fn(const char *name) {
        QLibrary *lib = ffi::loadedLibrary();
        QFunctionPointer p = lib ? lib->resolve(name) : nullptr;
        if (p == nullptr) qFatal("the fake library is not loaded (%s)", name);
        return reinterpret_cast<F>(p);
    }
};

// The message boxes the panels open, answered at once.
class Dialogs {
  public:
    struct Shown {
        dialogs::Kind kind;
        QString title;
        QString text;
    };
    Dialogs() {
        dialogs::TestHooks hooks;
        hooks.message = [this](dialogs::Kind k, const QString &title, const QString &text) {
            shown.push_back({k, title, text});
        };
        dialogs::setTestHooks(hooks);
    }
    ~Dialogs() { dialogs::setTestHooks({}); }
    int count(dialogs::Kind k) const {
        int n = 0;
        for (const Shown &s : shown) n += s.kind == k;
        return n;
    }
    QString last() const { return shown.empty() ? QString() : shown.back().text; }
    std::vector<Shown> shown;
};

// The tab work area as an opener sees it; a closed tab's panel goes at once.
struct RecordingTabs : vkt_test::RecordingTabs {
    RecordingTabs() { deleteOnClose = true; }
};

// The child of a fresh run that drives the board the wrapper serves once with
// `drive`, with the real library scanned, and shows no message box.
inline vkt_test::Child quietBoardChild(void (*drive)(int sn)) {
    return vkt_test::boardChild(QStringLiteral("--child"),
                                [drive](int sn, const QString &) {
                                    Dialogs dialogs;
                                    drive(sn);
                                    QCOMPARE(dialogs.shown.size(), size_t(0));
                                },
                                {.settings = true, .then = useRealLibraryAndScan});
}

}  // namespace dio_test
