// What the end-to-end programs share: one simulated board per transport served
// inside the test program itself (a network front on a loopback address of the
// program's own subnet, a board behind the stand-in libusb's bus, a board on
// a pseudo-terminal registered as a serial-link port), so a case can switch
// the board's faults on in the middle of a panel's operation; the case table's
// words; and the checks every case ends with: the interface kept turning, no
// worker thread and no open board is left.
//
// Programs that include this link the simulator's core and the stand-in
// libusb (tests/tool/CMakeLists.txt does it for test_e2e_*), and scan only
// inside the private test network.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QObject>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "board_setup.h"
#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "sim_board.h"
#include "sim_net.h"
#include "sim_netns.h"
#include "sim_serial.h"
#include "utils/worker.h"
#include "vkusb.h"
#include "vkusb_board.h"

namespace e2e {

inline const char kNotInTestNetwork[] =
    "the panels' workers scan for boards they do not know, and scans broadcast on every "
    "interface: run inside the private test network (scripts/lib.sh run_in_netns), which "
    "shows exactly lo, vkhost and vklan";

enum class Transport { Network, Usb, Serial };

// The faults a case switches on mid-operation.
enum class Fault {
    NoReply,        // the board takes the request and stays silent
    LateReply,      // the reply comes after the library stopped waiting
    BadCrc,         // the reply's checksum is wrong
    Dropped,        // the link fails under the exchange (network: the board takes the
                    // request and closes the connection; USB: the request's bulk OUT
                    // transfer fails)
    Unplugged,      // the board goes away mid-operation (and comes back afterwards)
    HeartbeatLost,  // a network board stops answering heartbeats
};

// What the panel must end in.
enum class Outcome {
    Error,     // the operation is reported failed; nothing says it succeeded
    Recovers,  // the operation completes correctly despite the fault
};

inline const char *name(Transport t) {
    switch (t) {
        case Transport::Network:
            return "network";
        case Transport::Usb:
            return "usb";
        case Transport::Serial:
            return "serial";
    }
    return "?";
}

inline const char *name(Fault f) {
    switch (f) {
        case Fault::NoReply:
            return "no reply";
        case Fault::LateReply:
            return "late reply";
        case Fault::BadCrc:
            return "bad crc";
        case Fault::Dropped:
            return "connection dropped";
        case Fault::Unplugged:
            return "unplugged and back";
        case Fault::HeartbeatLost:
            return "heartbeat lost";
    }
    return "?";
}

// The frames a fault acts on: those of one command (-1: any), after `skip` of
// them went through untouched, `count` of them (negative: until cleared).
struct Target {
    int cls = -1;
    int sub = -1;
    int skip = 0;
    int count = -1;
};

// Longer than one attempt of a request waits for its reply, shorter than all
// of them: a network board's late reply then answers the request it
// belongs to, while a serial link starts each attempt afresh.
constexpr int kLateReplyMs = 1600;
// The heartbeat time-out a network board announces, seconds.
constexpr int kHeartbeatSeconds = 1;

// The library beside this program, where a worker's loader looks for it.
using vkt_test::placeLibraryBesideProgram;

// The library on this thread, as a worker loads it.
using vkt_test::beginContext;

template <class F>
F libraryFunction(const char *name) {
    QLibrary *lib = ffi::loadedLibrary();
    QFunctionPointer p = lib ? lib->resolve(name) : nullptr;
    if (p == nullptr) qFatal("no library with %s on the test thread", name);
    return reinterpret_cast<F>(p);
}

// A loopback subnet and serial numbers of this process, so programs running
// side by side do not meet.
inline QString ownSubnet() { return vkt_test::ownSubnet(79); }
using vkt_test::ownSn;

// Waits on the interface thread until `done` holds (bounded).
inline bool waitFor(const std::function<bool()> &done, int msecs = 30000) {
    return vkt_test::waitUntil(done, msecs);
}

// Watches the interface thread while it lives: the longest stretch in which
// its event loop did not turn. A panel that calls the library on the
// interface thread shows here as a stretch of a whole library time-out.
class LoopWatch {
  public:
    LoopWatch() {
        clock_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    qint64 longestStallMs() {
        tick();
        return longest_;
    }

  private:
    void tick() {
        const qint64 now = clock_.elapsed();
        longest_ = qMax(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// A library call on the interface thread waits two attempts of one second
// on a silent board; the loop never stalls that long.
constexpr qint64 kStallLimitMs = 1900;

// No worker is left: every long-lived thread ended and the pool is idle.
inline bool workersGone(int msecs = 30000) {
    return waitFor(
        [] {
            return worker::WorkerRegistry::instance().liveThreads() == 0 &&
                   QThreadPool::globalInstance()->activeThreadCount() == 0;
        },
        msecs);
}

// One board on one transport, served inside this program.
class ServedBoard {
  public:
    ServedBoard(Transport t, int sn, const std::string &model = "VK2410")
        : transport_(t), board_(sn, model, "4.7.1") {
        board_.set_request_observer([this](uint8_t cls, uint8_t sub, const std::vector<uint8_t> &) {
            ++taken_[cls << 8 | sub];
            if (beforeRequest_) beforeRequest_(cls, sub, board_.state());
        });
        if (t == Transport::Serial) {
            // The serial-link scan's first settings: found at the first probe.
            std::lock_guard<std::mutex> g(board_.mutex());
            board_.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
        }
    }
    ~ServedBoard() { takeAway(); }
    ServedBoard(const ServedBoard &) = delete;
    ServedBoard &operator=(const ServedBoard &) = delete;

    Transport transport() const { return transport_; }
    int sn() const { return board_.sn(); }
    vksim::Board &board() { return board_; }

    // Puts the board on its transport and makes it known to the library
    // loaded in this thread's context. False with the reason in *why.
    bool serve(QString *why) {
        if (!putOn(why)) return false;
        return registerWithLibrary(why);
    }

    // Switches a fault on (Unplugged takes the board away: plugBack() brings it).
    void inject(Fault f, const Target &t) {
        switch (f) {
            case Fault::NoReply:
                addRule(vksim::FaultKind::NoReply, t);
                break;
            case Fault::LateReply:
                addRule(vksim::FaultKind::Delay, t, kLateReplyMs);
                break;
            case Fault::BadCrc:
                addRule(vksim::FaultKind::BadCrc, t);
                break;
            case Fault::Dropped:
                if (transport_ == Transport::Network) {
                    addRule(vksim::FaultKind::CloseAfter, t);
                    addRule(vksim::FaultKind::NoReply, t);
                } else if (transport_ == Transport::Usb) {
                    const int times = t.count < 0 ? 1000000 : t.count;
                    vkusb::script(usbId_, [times](vkusb::Script &s) {
                        for (int i = 0; i < times && i < 64; ++i)
                            s.out_results.push_back(kLibusbErrorIo);
                    });
                }
                break;
            case Fault::Unplugged:
                takeAway();
                break;
            case Fault::HeartbeatLost: {
                std::lock_guard<std::mutex> g(board_.mutex());
                board_.faults().no_heartbeat = true;
                break;
            }
        }
    }

    void clearFaults() {
        {
            std::lock_guard<std::mutex> g(board_.mutex());
            board_.faults().clear();
        }
        if (transport_ == Transport::Usb && usbId_ >= 0)
            vkusb::script(usbId_, [](vkusb::Script &s) { s.out_results.clear(); });
    }

    // The board comes back and is found again, as the sidebar's scan finds it.
    bool plugBack(QString *why) { return serve(why); }

    // After a case that ended in an error: the faults cleared and, when the
    // board was pulled, the board back and found again.
    bool bringBack(Fault f, QString *why) {
        clearFaults();
        return f != Fault::Unplugged || plugBack(why);
    }

    // Runs as the board takes each request, before it handles it, under the
    // board's mutex: a case changes the board's state there as a board would
    // that does not keep what it was sent.
    using BeforeRequest = std::function<void(uint8_t cls, uint8_t sub, vksim::BoardState &)>;
    void setBeforeRequest(BeforeRequest f) {
        std::lock_guard<std::mutex> g(board_.mutex());
        beforeRequest_ = std::move(f);
    }

    // Answers the next request of `cls`/`sub` with the status byte `status`.
    void answerStatus(int cls, int sub, int status) {
        addRule(vksim::FaultKind::Status, Target{cls, sub, 0, 1}, status);
    }

    // Heartbeats the library sent the board (answered or not).
    int heartbeatRequests() { return taken(10, 0); }

    // Requests of one command the board has taken (after its fault switches).
    int taken(int cls, int sub) {
        std::lock_guard<std::mutex> g(board_.mutex());
        auto it = taken_.find(cls << 8 | sub);
        return it == taken_.end() ? 0 : it->second;
    }

  private:
    static constexpr int kLibusbErrorIo = -1;  // LIBUSB_ERROR_IO

    QString address() const {
        return ownSubnet() + QStringLiteral(".%1").arg(10 + board_.sn() % 200);
    }

    void addRule(vksim::FaultKind kind, const Target &t, int value = -1) {
        std::lock_guard<std::mutex> g(board_.mutex());
        vksim::FaultRule &r = board_.faults().add(kind, t.count, t.cls, t.sub, value);
        r.skip = t.skip;
    }

    bool putOn(QString *why) {
        switch (transport_) {
            case Transport::Network: {
                net_ = std::make_unique<vksim::NetFront>();
                vksim::NetBoardOptions o;
                o.ip = address().toStdString();
                o.tcp_port = 5500;
                o.hbt = kHeartbeatSeconds;
                if (!net_->add(board_, o)) {
                    *why = QStringLiteral("cannot serve a network board on %1").arg(address());
                    net_.reset();
                    return false;
                }
                net_->start();
                return true;
            }
            case Transport::Usb:
                usbId_ = vkusb::add_board(board_);
                return true;
            case Transport::Serial:
                serial_ = std::make_unique<vksim::SerialFront>(board_);
                if (!serial_->ok()) {
                    *why = QStringLiteral("no pseudo-terminal");
                    serial_.reset();
                    return false;
                }
                return true;
        }
        return false;
    }

    bool registerWithLibrary(QString *why) {
        int rc = 0;
        switch (transport_) {
            case Transport::Network: {
                if (!vksim::in_private_test_network())
                    qFatal("a network scan outside the private test network");
                libraryFunction<void (*)(const char *)>("NetDevice_SetScanSubnet")(
                    ownSubnet().toUtf8().constData());
                std::vector<int32_t> sns(256);
                const int n = libraryFunction<int (*)(int32_t *)>("NetDevice_Scan")(sns.data());
                rc = std::find(sns.begin(), sns.begin() + std::max(n, 0), sn()) !=
                             sns.begin() + std::max(n, 0)
                         ? 0
                         : -3;
                break;
            }
            case Transport::Usb: {
                std::vector<int32_t> sns(256);
                const int n = libraryFunction<int (*)(int32_t *)>("UsbDevice_Scan")(sns.data());
                rc = std::find(sns.begin(), sns.begin() + std::max(n, 0), sn()) !=
                             sns.begin() + std::max(n, 0)
                         ? 0
                         : -3;
                break;
            }
            case Transport::Serial: {
                // The probe's reads are bounded; a loaded machine may miss one.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    int32_t found = 0;
                    rc = libraryFunction<int (*)(const char *, int32_t *)>("CH343Dev_Add")(
                        serial_->path().c_str(), &found);
                    if (rc == 0 && found != sn()) rc = -3;
                    if (rc == 0) break;
                }
                break;
            }
        }
        if (rc != 0)
            *why = QStringLiteral("the library did not find board %1 on the %2 transport (%3)")
                       .arg(sn())
                       .arg(QString::fromLatin1(name(transport_)))
                       .arg(rc);
        return rc == 0;
    }

    void takeAway() {
        net_.reset();
        if (usbId_ >= 0) vkusb::remove_device(usbId_);
        usbId_ = -1;
        serial_.reset();
    }

    Transport transport_;
    vksim::Board board_;
    std::unique_ptr<vksim::NetFront> net_;
    std::unique_ptr<vksim::SerialFront> serial_;
    int usbId_ = -1;
    std::map<int, int> taken_;     // by class << 8 | sub-command, under the board's mutex
    BeforeRequest beforeRequest_;  // under the board's mutex
};

// One case of a program's table.
struct Case {
    Transport transport;
    Fault fault;
    Outcome outcome;
};

}  // namespace e2e
