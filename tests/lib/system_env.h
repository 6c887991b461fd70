// Shared by the whole-library tests (scenario, unload, stress): a private LAN
// of the test process's own, and one simulated board per transport.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SerialPortDev.h"
#include "own_lan.h"
#include "posix/vuart_linux.h"
#include "sim_board.h"
#include "sim_net.h"
#include "sim_serial.h"
#include "test_net_fixture.h"
#include "test_usb_fixture.h"

namespace systest {

// Network boards on the LAN's board side, answering broadcast discovery.
struct LanBoards {
    explicit LanBoards(const std::vector<int32_t> &sns, int hbt_s = 0) {
        ok = true;
        for (int32_t sn : sns) {
            boards.push_back(std::make_unique<vksim::Board>(sn));
            vksim::NetBoardOptions opt;
            opt.ip = "10.213.7.2";
            opt.tcp_port = 0;
            opt.hbt = hbt_s;
            ok = ok && front.add(*boards.back(), opt);
        }
        ok = ok && front.enable_broadcast();
        front.start();
    }
    ~LanBoards() { front.stop(); }
    std::vector<std::unique_ptr<vksim::Board>> boards;
    vksim::NetFront front;
    bool ok = false;
};

// A serial-link board on a pseudo-terminal, at the probe's first settings so
// that a scan finds it at once.
struct PtyBoard {
    explicit PtyBoard(int32_t sn) : board(sn), front(linked(board)) {}
    static vksim::Board &linked(vksim::Board &b) {
        std::lock_guard<std::mutex> g(b.mutex());
        b.state().link = vksim::LinkSettings{2000000, 2, 1, 1};
        return b;
    }
    vksim::Board board;
    vksim::SerialFront front;
};

// The serial port search pointed at a set of pseudo-terminals that look like
// CH343 adapters (through a stand-in sysfs folder); empty: no ports at all.
class SerialPorts {
  public:
    SerialPorts() {
        root_ = std::filesystem::temp_directory_path() /
                ("vk_system_sysfs_" + std::to_string(getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        vuart_linux_set_search({}, root_.string());
    }
    ~SerialPorts() {
        vuart_linux_reset_search();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void set(const std::vector<std::string> &paths) {
        for (const std::string &p : paths) {
            const auto uevent =
                root_ / "class/tty" / std::filesystem::path(p).filename() / "device/uevent";
            std::filesystem::create_directories(uevent.parent_path());
            std::ofstream(uevent) << "DRIVER=ch343\nPRODUCT=1a86/55d3/445\n";
        }
        vuart_linux_set_search(paths, root_.string());
    }

  private:
    std::filesystem::path root_;
};

// A test with boards on every transport: its own private LAN, the stand-in USB
// bus, and a serial port search it controls; every record dropped afterwards.
class AllTransports : public usbtest::UsbFixture {
  protected:
    void SetUp() override {
        NET_REQUIRE_NAMESPACE();
        std::string why;
        if (!own_lan(&why)) GTEST_SKIP() << why;
        UsbFixture::SetUp();
        ports_ = std::make_unique<SerialPorts>();
        ran_ = true;
    }
    void TearDown() override {
        if (!ran_) return;
        nettest::drop_net_records();
        {
            std::lock_guard<std::mutex> g(vk_registry_lock());
            vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
        }
        ports_.reset();
        UsbFixture::TearDown();
    }
    std::unique_ptr<SerialPorts> ports_;
    bool ran_ = false;
};

}  // namespace systest
