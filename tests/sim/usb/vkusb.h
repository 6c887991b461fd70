// Control interface of the stand-in libusb: a shared object named and shaped
// like libusb-1.0 (same soname, same calling interface for the calls the
// library makes) that emulates USB buses of simulated boards. Test programs
// link it, so their loader path finds it ahead of the system's libusb; the
// library's own calls then land here.
//
// A test adds devices (each with the board behind its bulk endpoints), scripts
// failures, and reads counters that show whether the library gives back every
// reference, handle and interface it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vkusb {

// What a device offers on its bulk IN endpoint after one bulk OUT transfer.
struct Reply {
    std::vector<uint8_t> bytes;  // empty: the device never answers this request
    int delay_ms = 0;            // the reply is ready this long after the request
};

// Handles one bulk OUT transfer (the whole transfer as one request).
using BulkHandler = std::function<Reply(const uint8_t *data, size_t len)>;

struct DeviceSpec {
    uint16_t vid = 0x0483;
    uint16_t pid = 0x7918;
    uint8_t bus = 1;
    uint8_t address = 0;       // 0: the next free address on the bus
    std::string serial_text;   // USB serial-number string; empty: the device names none
    uint32_t sn_word = 0;      // answer to the serial-number request (sent LSB first)
    uint8_t in_ep = 0x81;
    uint8_t out_ep = 0x01;
    uint16_t max_packet = 64;  // wMaxPacketSize as the descriptor carries it
    uint8_t configs = 1;       // configurations, each with the same single interface
    BulkHandler handler;       // null: bulk OUT is taken and nothing ever comes back
};

// Scripted behaviour of one device; the queues are consumed one entry per call.
struct Script {
    std::deque<int> open_results;   // libusb_open: 0 succeeds, a libusb error code fails
    bool open_denied = false;       // every open fails with LIBUSB_ERROR_ACCESS
    bool held_elsewhere = false;    // another process claimed interface 0: claims give LIBUSB_ERROR_BUSY
    std::deque<int> claim_results;  // libusb_claim_interface: 0 goes on normally, an error code fails
    std::deque<int> sn_results;     // serial-number request: < 0 a libusb error, 0..4 bytes delivered
    bool kernel_driver = false;     // a kernel driver holds interface 0 until detached
    bool zlp = true;                // a reply ending on a full packet is followed by a zero-length packet
    int timeout_after_short = 0;    // this many bulk IN transfers ending on a short packet report a time-out
    std::deque<int> out_results;    // bulk OUT: an error code fails that transfer
    std::deque<int> in_results;     // bulk IN: an error code fails that transfer
    bool descriptor_error = false;  // the device descriptor cannot be read
    bool string_error = false;      // the serial-number string cannot be read
};

// Counters of one device (or of all, see totals()).
struct Counters {
    int refs = 0;          // device references the program holds (device lists included)
    int open_handles = 0;  // handles open now
    int claimed = 0;       // interfaces claimed now
    int config_descs = 0;  // configuration descriptors not yet freed
    long opens = 0;        // libusb_open calls that gave a handle
    long closes = 0;
    long claims = 0;       // successful claims
    long releases = 0;     // explicit releases
    long implicit_releases = 0;  // interfaces still claimed when their handle was closed
    long sn_requests = 0;
    long bulk_out = 0;
    long bulk_in = 0;
    long misuse = 0;       // calls with unknown handles or devices, unref below zero, ...
};

// Drops every device (devices still referenced stay valid but are gone from the
// bus), clears scripts and counters, and puts the root hub of bus 1 back: a
// foreign device (1d6b:0002) that every scan must ignore.
void reset();

// Adds a device to its bus; returns its id.
int add_device(const DeviceSpec &spec);
// Unplugs a device: it is listed no more and its open handles answer
// LIBUSB_ERROR_NO_DEVICE.
void remove_device(int id);
// Changes a device's script under the stand-in's lock.
void script(int id, const std::function<void(Script &)> &edit);
// Bus number and address of a device.
uint8_t bus_of(int id);
uint8_t address_of(int id);

Counters counters(int id);
Counters totals();  // over every device added since the last reset()
int device_lists_outstanding();  // device lists handed out and not freed
int init_count();                // libusb_init calls not matched by libusb_exit
// Makes the next libusb_init calls fail with `code` (0 to stop).
void set_init_result(int code);

// Calls the program made on one device, in order, such as "open", "claim 0",
// "release 0", "close", "auto_detach 1", "kernel_driver_active 0",
// "detach_kernel_driver 0", "control c1 50", "string 3", "out 16", "in 80".
std::vector<std::string> calls(int id);
void clear_calls(int id);

// Sends a line through the log callback the program set, as libusb does, when
// the program's log level lets it through.
void emit_log(int level, const char *text);
// The log level the program last set (LIBUSB_OPTION_LOG_LEVEL or libusb_set_debug).
int log_level();

}  // namespace vkusb
