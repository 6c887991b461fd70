// Shared by the USB transport tests: boards on the stand-in USB bus, the
// library log captured, and a check at the end of every test that the library
// gave back every device reference, handle, interface and descriptor it took.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dev_list.h"
#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"
#include "usbdev.h"
#include "vkusb.h"
#include "vkusb_board.h"

namespace usbtest {

// Library log lines, captured through the log callback.
class LogCapture {
  public:
    static void start() {
        clear();
        idebug_set_log_cb(&LogCapture::cb);
        idebug_set_log_level(4);
    }
    static void stop() {
        idebug_set_log_level(0);
        idebug_set_log_cb(nullptr);
    }
    static void clear() {
        std::lock_guard<std::mutex> g(mu());
        lines().clear();
    }
    // Lines at `level` (0: any) that contain `text`.
    static int count(const std::string &text, int level = 0) {
        std::lock_guard<std::mutex> g(mu());
        int n = 0;
        for (auto &l : lines()) {
            if ((level == 0 || l.first == level) && l.second.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    // Index of the first line containing `text` after line `from`; -1 if none.
    static int find(const std::string &text, int from = 0) {
        std::lock_guard<std::mutex> g(mu());
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines().size(); ++i) {
            if (lines()[i].second.find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }

  private:
    static int cb(int level, const char *line) {
        std::lock_guard<std::mutex> g(mu());
        lines().emplace_back(level, line != nullptr ? line : "");
        return 0;
    }
    static std::mutex &mu() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int, std::string>> &lines() {
        static std::vector<std::pair<int, std::string>> v;
        return v;
    }
};

// A stand-in for the kernel's USB device attribute folders, so that a busy
// board's serial-number text can be found by bus number and address.
class FakeSysfs {
  public:
    FakeSysfs() {
        char tmpl[] = "/tmp/vkusb-sysfs-XXXXXX";
        const char *d = mkdtemp(tmpl);
        root_ = d != nullptr ? d : "";
        usbdev_set_sysfs_root(root_.c_str());
    }
    ~FakeSysfs() {
        usbdev_set_sysfs_root(nullptr);
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    void add(const std::string &name, unsigned bus, unsigned addr, const std::string &serial) {
        const std::string dir = root_ + "/" + name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/busnum") << bus << "\n";
        std::ofstream(dir + "/devnum") << addr << "\n";
        if (!serial.empty()) std::ofstream(dir + "/serial") << serial << "\n";
    }

  private:
    std::string root_;
};

class UsbFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        vkusb::reset();
        rescan();  // drops the closed records earlier tests left
        LogCapture::start();
    }

    void TearDown() override {
        LogCapture::stop();
        for (int id : ids_) vkusb::remove_device(id);
        rescan();
        // Everything the library took from libusb is given back once the
        // boards are gone and a scan dropped their records.
        const vkusb::Counters t = vkusb::totals();
        EXPECT_EQ(t.refs, 0) << "device references still held";
        EXPECT_EQ(t.open_handles, 0) << "handles still open";
        EXPECT_EQ(t.claimed, 0) << "interfaces still claimed";
        EXPECT_EQ(t.config_descs, 0) << "configuration descriptors not freed";
        EXPECT_EQ(t.implicit_releases, 0) << "a handle was closed with its interface claimed";
        EXPECT_EQ(t.misuse, 0) << "calls with unknown handles or devices";
        EXPECT_EQ(vkusb::device_lists_outstanding(), 0);
    }

    static int rescan() {
        std::vector<int32_t> sns(VK_MAX_DEVICES);
        return UsbDevice_Scan(sns.data());
    }

    // Runs a scan; on success returns the serial numbers it wrote.
    std::vector<int32_t> scan(int *rc_out = nullptr) {
        std::vector<int32_t> sns(VK_MAX_DEVICES + 1, 0x5A5A5A5A);
        const int rc = UsbDevice_Scan(sns.data());
        if (rc_out != nullptr) *rc_out = rc;
        if (rc < 0) return {};
        EXPECT_EQ(sns[VK_MAX_DEVICES], 0x5A5A5A5A) << "scan wrote past VK_MAX_DEVICES";
        sns.resize(static_cast<size_t>(rc));
        return sns;
    }

    vksim::Board &make_board(int32_t sn, const std::string &model = "VK2410") {
        boards_.push_back(std::make_unique<vksim::Board>(sn, model));
        return *boards_.back();
    }

    // A simulated board on the bus; returns its stand-in device id.
    int add_board(int32_t sn, vkusb::DeviceSpec spec = {}) {
        const int id = vkusb::add_board(make_board(sn), spec);
        ids_.push_back(id);
        return id;
    }

    // A device with no board behind it (foreign devices, scripted replies).
    int add_raw(const vkusb::DeviceSpec &spec) {
        const int id = vkusb::add_device(spec);
        ids_.push_back(id);
        return id;
    }

    static vk_device_t *record(int32_t sn) {
        std::lock_guard<std::mutex> g(vk_registry_lock());
        return vk_list_get_handle(sn);
    }

    std::vector<std::unique_ptr<vksim::Board>> boards_;
    std::vector<int> ids_;
};

}  // namespace usbtest
