// Control interface of the stand-in libusb: a shared object named and shaped
// like libusb-1.0 (same soname, same calling interface for the calls the
// library makes) that emulates USB buses of simulated boards. Test programs
// link it, so their loader path finds it ahead of the system's libusb; the
// library's own calls then land here.
//
// A test adds devices (each with the board behind its bulk endpoints), scripts
// failures, and reads counters that show whether the library gives back every
// reference, handle and interface it takes.
//
// Boards for a program that adds none itself
// ------------------------------------------
// A program that only loads the library (the desktop tool, a program that
// opens libvelkorin.so with dlopen) knows nothing of this interface. It gets
// simulated boards from one environment variable that the stand-in alone
// reads, when it is loaded:
//
//     VKUSB_SIM_BOARDS="SN:MODEL:FW[:busy],SN:MODEL:FW[:busy],..."
//
//   SN     the board's serial number, decimal, 1 to 2147483647
//   MODEL  its model, 1 to 15 letters and digits (such as VK2410)
//   FW     its firmware version text, 1 to 15 of the characters
//          A-Z a-z 0-9 . _ + -
//   busy   the board is held by another process: it is listed, as busy, and
//          cannot be opened
//
// VKUSB_SIM_BOOT, when set, is a boot-loader profile (tests/sim/sim_boot_profile.h)
// applied to every listed board; a profile that breaks its rules puts no
// board on the bus, as a faulty list does.
//
// for example
//
//     "20240501:VK2410:4.7.1,20240502:VK2420:5.0.3,20240503:VK2410:4.7.1:busy"
//
// At most 64 boards, each serial number once; an empty text is an empty bus.
// The boards go on bus 1 after its root hub, in list order, each served by
// the simulator's board model behind its bulk endpoints, with the USB
// serial-number text "0123ABCD_<MODEL>_<SN>". A list that breaks these rules
// puts no board on the bus: the stand-in names the fault on standard error
// ("vkusb: VKUSB_SIM_BOARDS: ...") and libusb_init fails with
// LIBUSB_ERROR_INVALID_PARAM, so no scan goes ahead on a bus other than the
// one asked for. reset() drops these boards like any other device. The
// stand-in stays loaded until the process ends (a program that unloads the
// library and loads it again finds the same boards, as it would real ones).
//
// A busy board's serial number is not known to a program that cannot open it:
// Linux keeps it in the kernel's USB attribute folders, which know nothing of
// simulated boards, so the library lists such a board as -2000000000 - n.
//
// The program finds the stand-in ahead of the system's libusb through
// LD_LIBRARY_PATH (libvelkorin.so names libusb-1.0.so.0 and carries no run
// path of its own): tests/sim/usb/with_usb_boards.sh "BOARDS" program args...
// sets both and starts the program.
//
// The shared object exports the libusb calls and the functions below, nothing
// else (vkusb_standin.map): the board model inside it is built from the
// library's own sources, which must not stand in for the library's exports.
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
    uint8_t address = 0;      // 0: the next free address on the bus
    std::string serial_text;  // USB serial-number string; empty: the device names none
    uint32_t sn_word = 0;     // answer to the serial-number request (sent LSB first)
    uint8_t in_ep = 0x81;
    uint8_t out_ep = 0x01;
    uint16_t max_packet = 64;  // wMaxPacketSize as the descriptor carries it
    uint8_t configs = 1;       // configurations, each with the same single interface
    BulkHandler handler;       // null: bulk OUT is taken and nothing ever comes back
    // Whether the device is on the bus now (a board restarting after a jump is
    // not, for a while); null: always. Called with the stand-in's lock held.
    std::function<bool()> present;
};

// Scripted behaviour of one device; the queues are consumed one entry per call.
struct Script {
    std::deque<int> open_results;  // libusb_open: 0 succeeds, a libusb error code fails
    bool open_denied = false;      // every open fails with LIBUSB_ERROR_ACCESS
    bool unplug_on_open = false;   // unplugged just as the program opens it (after it was
                                   // listed): the open fails with LIBUSB_ERROR_NO_DEVICE
    bool held_elsewhere =
        false;  // another process claimed interface 0: claims give LIBUSB_ERROR_BUSY
    std::deque<int>
        claim_results;           // libusb_claim_interface: 0 goes on normally, an error code fails
    std::deque<int> sn_results;  // serial-number request: < 0 a libusb error, 0..4 bytes delivered
    bool kernel_driver = false;  // a kernel driver holds interface 0 until detached
    bool zlp = true;  // a reply ending on a full packet is followed by a zero-length packet
    int timeout_after_short =
        0;  // this many bulk IN transfers ending on a short packet report a time-out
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
    long claims = 0;             // successful claims
    long releases = 0;           // explicit releases
    long implicit_releases = 0;  // interfaces still claimed when their handle was closed
    long sn_requests = 0;
    long bulk_out = 0;
    long bulk_in = 0;
    long misuse = 0;  // calls with unknown handles or devices, unref below zero, ...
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
Counters totals();               // over every device added since the last reset()
int device_lists_outstanding();  // device lists handed out and not freed
int init_count();                // libusb_init calls not matched by libusb_exit
// Makes the next libusb_init calls fail with `code` (0 to stop).
void set_init_result(int code);

// Puts the boards a list in the form of VKUSB_SIM_BOARDS (see the top of this
// file) describes on the bus, each with a board of its own that the stand-in
// keeps until the process ends. On success writes the device ids, in list
// order, into *ids (may be null) and returns true. A list that breaks the
// rules adds nothing: returns false and says what is wrong in *error (may be
// null).
bool add_listed_boards(const std::string &list, std::vector<int> *ids, std::string *error);

// Calls the program made on one device, in order, such as "open", "claim 0",
// "release 0", "close", "auto_detach 1", "kernel_driver_active 0",
// "detach_kernel_driver 0", "control c1 50", "string 3", "out 16", "in 80".
// Only the last 256 calls of each device are kept.
std::vector<std::string> calls(int id);
void clear_calls(int id);

// Sends a line through the log callback the program set, as libusb does, when
// the program's log level lets it through.
void emit_log(int level, const char *text);
// The log level the program last set (LIBUSB_OPTION_LOG_LEVEL or libusb_set_debug).
int log_level();

}  // namespace vkusb
