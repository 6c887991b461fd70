// Many threads at once against boards on all three transports, for a few
// seconds: scans of every transport, opens and closes, user-data exchanges
// whose replies are checked against their requests, heartbeats running, and
// boards dropping (lost connections, late or missing replies, a USB board
// unplugged and plugged back, heartbeats that stop and resume).
//
// What must hold: no reply ever belongs to another request, no call returns
// an argument or memory error, no thread hangs (a watchdog ends the program
// with a report if one does), every board works again once the faults stop.
// Built and run under ThreadSanitizer by scripts/jobs/tsan.sh.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "SerialPortDev.h"
#include "system_env.h"
#include "test_net_fixture.h"
#include "test_usb_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t kUsbA = 6101, kUsbB = 6102, kNetA = 6201, kNetB = 6202, kSer = 6301;
constexpr int kRegion = 64;  // user-data bytes each exchanging thread owns

std::atomic<int> g_events{0};
void on_event(int32_t, int32_t, void *) { g_events.fetch_add(1); }

struct Tally {
    std::atomic<long> ok{0}, failed{0}, mismatched{0}, bad_code{0}, longest_ms{0};
    std::mutex mu;
    std::map<int, long> codes;  // failure codes seen
    void fail(int rc) {
        failed.fetch_add(1);
        if (rc == VK_ERR_PARAM || rc == VK_ERR_NO_MEMORY || rc > 0) bad_code.fetch_add(1);
        std::lock_guard<std::mutex> g(mu);
        ++codes[rc];
    }
};

// One user-data write and read back of the thread's own region: the read's
// reply must carry exactly what this thread wrote.
int exchange(int32_t sn, int region, std::mt19937 &rng, Tally &t) {
    uint8_t out[16], back[16] = {};
    for (uint8_t &b : out) b = static_cast<uint8_t>(rng());
    int rc = UserData_Write(sn, region * kRegion, sizeof out, out);
    if (rc == 0) rc = UserData_Read(sn, region * kRegion, sizeof back, back);
    if (rc != 0) {
        t.fail(rc);
        return rc;
    }
    if (std::memcmp(out, back, sizeof out) != 0) {
        t.mismatched.fetch_add(1);
        return -1;
    }
    t.ok.fetch_add(1);
    return 0;
}

class Stress : public systest::AllTransports {
  protected:
    void SetUp() override {
        AllTransports::SetUp();
        // Thousands of lines; the log path is not under test here.
        if (ran_) usbtest::LogCapture::stop();
    }
};

TEST_F(Stress, EveryTransportAtOnceWithBoardsDroppingAndComingBack) {
    add_board(kUsbA);
    vksim::Board &usb_a = *boards_.back();
    add_board(kUsbB);
    systest::LanBoards lan({kNetA, kNetB}, 1);
    ASSERT_TRUE(lan.ok);
    systest::PtyBoard pty(kSer);
    ASSERT_TRUE(pty.front.ok());
    ports_->set({pty.front.path()});
    vksim::Board &net_a = *lan.boards[0];
    vksim::Board &net_b = *lan.boards[1];

    const std::vector<int32_t> all = {kUsbA, kUsbB, kNetA, kNetB, kSer};
    std::vector<int32_t> sns(VK_MAX_DEVICES, 0);
    ASSERT_EQ(Device_Scan(sns.data()), 5);
    for (int32_t sn : all) ASSERT_EQ(Device_Open(sn), 0) << sn;
    for (int32_t sn : {kNetA, kNetB}) ASSERT_EQ(Device_SetEventCallback(sn, on_event, nullptr), 0);

    std::atomic<bool> stop{false};
    // Phase 2: exchanges only. No scans (a scan holds the registry lock for its
    // whole run, and heartbeats wait for it), no opens and closes, no faults,
    // and the idle network board left alone, so that its heartbeat gets to run.
    std::atomic<int> phase{1};
    std::atomic<bool> scanner_quiet{false};
    std::atomic<int> running{0};
    std::mutex done_mu;
    std::condition_variable done_cv;
    std::atomic<long> scans{0}, scan_bad{0};
    std::mutex scan_mu;
    long scan_ms[4] = {0, 0, 0, 0};  // longest Device / USB / network / serial-link scan
    std::map<int, long> scan_codes;
    std::map<int32_t, Tally> tally;
    for (int32_t sn : all) tally[sn];
    // USB opens are counted: the test keeps its own count so that every open
    // it made is closed again at the end.
    std::map<int32_t, std::atomic<int>> usb_opens;
    usb_opens[kUsbA] = 1;
    usb_opens[kUsbB] = 1;
    auto usb_open = [&](int32_t sn) {
        const int rc = Device_Open(sn);
        if (rc == 0) usb_opens.at(sn).fetch_add(1);
        return rc;
    };
    auto usb_close = [&](int32_t sn) {
        if (usb_opens.at(sn).load() <= 0) return;
        if (Device_Close(sn) == 0) usb_opens.at(sn).fetch_sub(1);
    };
    std::vector<std::thread> threads;
    auto spawn = [&](auto fn) {
        running.fetch_add(1);
        threads.emplace_back([&, fn] {
            fn();
            std::lock_guard<std::mutex> g(done_mu);
            running.fetch_sub(1);
            done_cv.notify_all();
        });
    };

    // Two exchanging threads per board, each with a region of its own. One
    // network board is left idle between exchanges so that its heartbeat runs.
    int region = 0;
    for (int32_t sn : all) {
        for (int k = 0; k < 2; ++k) {
            const int r = region++;
            spawn([&, sn, r, k] {
                std::mt19937 rng(static_cast<uint32_t>(sn * 31 + r));
                if (sn == kNetB && k == 1) std::this_thread::sleep_for(milliseconds(650));
                while (!stop.load()) {
                    const auto t0 = Clock::now();
                    const int rc = exchange(sn, r, rng, tally.at(sn));
                    const long ms = static_cast<long>(
                        std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count());
                    long prev = tally.at(sn).longest_ms.load();
                    while (ms > prev && !tally.at(sn).longest_ms.compare_exchange_weak(prev, ms)) {
                    }
                    // A scan renews the serial-link record closed.
                    if (rc == VK_ERR_SERIAL_NOT_OPEN) Device_Open(sn);
                    if (sn == kNetB) {
                        for (int i = 0; (i < 13 || phase.load() == 2) && !stop.load(); ++i)
                            std::this_thread::sleep_for(milliseconds(100));
                    } else if (rc != 0) {
                        std::this_thread::sleep_for(milliseconds(5));
                    }
                }
            });
        }
    }
    // Scans of every transport, together and one by one. A scan renews the
    // network and serial-link records: the idle network board is opened again
    // for its heartbeat.
    spawn([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::vector<int32_t> found(VK_MAX_DEVICES, 0);
            int rc = 0;
            if (phase.load() == 2) {
                scanner_quiet.store(true);
                std::this_thread::sleep_for(milliseconds(20));
                continue;
            }
            const int kind = i % 4;
            const auto t0 = Clock::now();
            switch (kind) {
                case 0:
                    rc = Device_Scan(found.data());
                    break;
                case 1:
                    rc = UsbDevice_Scan(found.data());
                    break;
                case 2:
                    rc = NetDevice_Scan(found.data());
                    break;
                default:
                    rc = CH343Dev_Scan(found.data());
                    break;
            }
            scans.fetch_add(1);
            {
                const long ms = static_cast<long>(
                    std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count());
                std::lock_guard<std::mutex> g(scan_mu);
                scan_ms[kind] = std::max(scan_ms[kind], ms);
                if (rc < 0) ++scan_codes[rc];
            }
            if (rc > 5 || rc == VK_ERR_PARAM || rc == VK_ERR_NO_MEMORY) scan_bad.fetch_add(1);
            if (kind == 0 || kind == 2) Device_Open(kNetB);
            Device_Open(kSer);
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    // Opens and closes under the exchanges (heartbeat watches start and stop).
    spawn([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (phase.load() == 2) {
                std::this_thread::sleep_for(milliseconds(20));
                continue;
            }
            if (i % 2) {
                Device_Close(kNetA);
                std::this_thread::sleep_for(milliseconds(10));
                Device_Open(kNetA);
            } else {
                usb_close(kUsbB);
                std::this_thread::sleep_for(milliseconds(10));
                usb_open(kUsbB);
            }
            std::this_thread::sleep_for(milliseconds(40));
        }
    });
    // Boards dropping and coming back.
    int usb_a_id = ids_.front();
    bool usb_a_plugged = true;
    spawn([&] {
        for (int i = 0; !stop.load(); ++i) {
            const int what = i % 6;
            if (phase.load() == 2) {
                std::this_thread::sleep_for(milliseconds(20));
                continue;
            }
            switch (what) {
                case 0:
                    lan.front.drop_connections(kNetA);
                    break;
                case 1: {  // a late reply on one connection
                    std::lock_guard<std::mutex> g(net_b.mutex());
                    net_b.faults().once(vksim::FaultKind::Delay, 8, -1, 1200);
                    break;
                }
                case 2: {  // heartbeats stop for a while, then resume
                    std::lock_guard<std::mutex> g(net_b.mutex());
                    net_b.faults().no_heartbeat = !net_b.faults().no_heartbeat;
                    break;
                }
                case 3: {  // a serial reply that never comes
                    std::lock_guard<std::mutex> g(pty.board.mutex());
                    pty.board.faults().once(vksim::FaultKind::NoReply, 8);
                    break;
                }
                case 4:  // unplugged: the application lets go of it ...
                    vkusb::remove_device(usb_a_id);
                    usb_a_plugged = false;
                    while (usb_opens.at(kUsbA).load() > 0) usb_close(kUsbA);
                    break;
                default: {  // ... it is back, at a new address, and found again
                    usb_a_id = vkusb::add_board(usb_a);
                    usb_a_plugged = true;
                    ids_.push_back(usb_a_id);
                    {
                        std::lock_guard<std::mutex> g(usb_a.mutex());
                        usb_a.faults().once(vksim::FaultKind::BadCrc, 8);
                    }
                    std::vector<int32_t> found(VK_MAX_DEVICES, 0);
                    UsbDevice_Scan(found.data());
                    usb_open(kUsbA);
                    break;
                }
            }
            std::this_thread::sleep_for(milliseconds(120));
        }
    });

    std::this_thread::sleep_for(milliseconds(1500));
    phase.store(2);
    {
        std::lock_guard<std::mutex> g(net_b.mutex());
        net_b.faults().no_heartbeat = false;
    }
    // Once the last scan is over, the idle board is opened for good and left
    // alone until its heartbeat has been answered (bounded wait).
    auto heartbeats = [&] {
        std::lock_guard<std::mutex> g(net_b.mutex());
        return net_b.state().heartbeats;
    };
    const auto quiet_by = Clock::now() + milliseconds(20000);
    while (!scanner_quiet.load() && Clock::now() < quiet_by)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(scanner_quiet.load()) << "a scan did not end within 20 s";
    EXPECT_EQ(Device_Open(kNetB), 0);
    const uint32_t beats_before = heartbeats();
    const auto beat_by = Clock::now() + milliseconds(6000);
    while (heartbeats() == beats_before && Clock::now() < beat_by)
        std::this_thread::sleep_for(milliseconds(50));
    stop.store(true);
    {
        std::unique_lock<std::mutex> g(done_mu);
        if (!done_cv.wait_for(g, std::chrono::seconds(30), [&] { return running.load() == 0; })) {
            std::fprintf(stderr, "stress: %d threads still running 30 s after the stop: deadlock\n",
                         running.load());
            std::abort();
        }
    }
    for (std::thread &t : threads) t.join();
    if (!usb_a_plugged) ids_.push_back(vkusb::add_board(usb_a));

    for (int32_t sn : all) {
        Tally &t = tally.at(sn);
        SCOPED_TRACE(sn);
        EXPECT_EQ(t.mismatched.load(), 0) << "a reply carried another request's data";
        EXPECT_EQ(t.bad_code.load(), 0) << "argument, memory or positive codes under load";
        EXPECT_GT(t.ok.load(), 0) << "no exchange got through";
        std::string codes;
        for (auto &[rc, n] : t.codes) codes += " " + std::to_string(rc) + "x" + std::to_string(n);
        std::printf("board %d: %ld ok, %ld failed (%s ), longest write+read %ld ms\n", sn,
                    t.ok.load(), t.failed.load(), codes.c_str(), t.longest_ms.load());
    }
    std::printf(
        "scans %ld (longest: all %ld ms, USB %ld ms, network %ld ms, serial link %ld ms),"
        " heartbeat events %d\n",
        scans.load(), scan_ms[0], scan_ms[1], scan_ms[2], scan_ms[3], g_events.load());
    for (auto &[rc, n] : scan_codes) std::printf("scan failure %d x%ld\n", rc, n);
    EXPECT_GT(scans.load(), 0);
    EXPECT_EQ(scan_bad.load(), 0);
    EXPECT_GT(heartbeats(), beats_before) << "no heartbeat ran on the idle board";

    // Faults off: every board is found and answers again.
    for (vksim::Board *b : {&usb_a, &net_a, &net_b, &pty.board}) {
        std::lock_guard<std::mutex> g(b->mutex());
        b->faults().clear();
    }
    ASSERT_EQ(Device_Scan(sns.data()), 5);
    std::mt19937 rng(7);
    for (int32_t sn : all) {
        SCOPED_TRACE(sn);
        Tally t;
        ASSERT_EQ(Device_Open(sn), 0);
        EXPECT_EQ(exchange(sn, 60, rng, t), 0);
        EXPECT_EQ(Device_Close(sn), 0);
    }
    for (int32_t sn : {kUsbA, kUsbB})
        while (usb_opens.at(sn).load() > 0) usb_close(sn);
}

}  // namespace
