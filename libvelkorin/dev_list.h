// Device registry: one record per known board, kept in a ring anchored at a
// static sentinel. Records are appended at the tail and searched from the tail,
// so the newest record with a serial number wins.
//
// Locks, always taken in this order: vk_lock (registry), list_lock (inside the
// list operations only), a record's own recursive lock. A record pointer from a
// look-up is used only while vk_lock or the record's lock is held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "libvelkorin.h"

struct vk_device_t;

// How a transport frames its requests: the enciphered USB framing or the plain
// framing of the network and the serial link.
enum class vk_framing : uint8_t { plain, usb };

// A transport: one constant table of operations and properties, shared by all
// of its records. The I/O operations return 0 (or a non-negative count) or a
// negative library code and receive the record first; the frame layer calls
// them with the record lock held. Null optional operations are skipped.
struct vk_dev_ops_t {
    int (*open)(vk_device_t *dev);
    int (*close)(vk_device_t *dev);
    int (*wr_prepare)(vk_device_t *dev);  // optional: run before every plain frame write
    int (*write)(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
                 int timeout_ms);
    int (*read)(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms);
    // Optional connect-on-demand: `connected` (record lock held) says whether
    // the record can exchange now; when it says no, `connect` runs by serial
    // number with no lock held, before the exchange.
    bool (*connected)(const vk_device_t *dev);
    int (*connect)(int32_t sn);
    // Optional: run after every exchange with its result (record lock held).
    void (*exchanged)(vk_device_t *dev, int rc);
    vk_framing framing = vk_framing::plain;
    uint8_t link = 0;            // plain framing: the link byte
    bool crc_low_first = false;  // plain framing: the request's CRC, low byte first
    // Plain framing: replies still owed are awaited (or the link left quiet)
    // before the next request. A transport that starts on a fresh connection
    // when a reply may still be under way does not need it.
    bool settles = false;
};

// The table of a record that belongs to no transport: every operation absent.
extern const vk_dev_ops_t vk_no_ops;

using vk_socket_t = intptr_t;  // platform socket; -1 when not connected
constexpr vk_socket_t VK_INVALID_SOCKET = -1;

struct vk_usb_part {
    void *dev = nullptr;     // libusb_device*, referenced by the record
    void *handle = nullptr;  // libusb_device_handle*, null while closed
    uint8_t in_ep = 0x81;
    uint8_t out_ep = 0x01;
    uint16_t max_packet = 64;
    char sn_text[128] = {};
    char model[16] = {};
    int32_t open_count = 0;
    uint8_t busy = 0;
    uint8_t bus = 0;
    uint8_t addr = 0;
    void *busy_marker = nullptr;  // Windows build only
};

struct vk_net_part {
    uint8_t ip[4] = {};
    int32_t port = 0;
    int32_t sock_timeout_ms = 0;  // 0 means 5000
    char model[16] = {};
    char sw_version[16] = {};
    char hw_version[16] = {};
    uint8_t busy = 0;
    char busy_peer[32] = {};
    vk_socket_t sock = VK_INVALID_SOCKET;
    // heartbeat
    uint8_t hb_running = 0;
    int32_t hb_threads = 0;
    int32_t idle_ms = 0;
    int32_t hb_timeout_ms = 0;  // 0: not watched by the heartbeat
    uint8_t timed_out = 0;
    vk_event_callback_t event_cb = nullptr;
    void *event_user = nullptr;
    void *ext = nullptr;  // transport-private state owned by the network module
};

struct vk_serial_part {
    char port_name[64] = {};
    vuart_config_t config = {};
    vuart_port_t *port = nullptr;
    void *ext = nullptr;  // transport-private state owned by the serial module
};

// Received bytes the UART commands keep for the record's board (uart.cpp).
struct vk_uart_store;

struct vk_device_t {
    int32_t sn = 0;
    const vk_dev_ops_t *ops = &vk_no_ops;  // never null
    int32_t type = 0;
    std::recursive_mutex lock;  // the record lock
    // Requests sent to the board whose reply has not come (yet): the frame
    // layer lets the link settle before the next request, so a late reply is
    // never taken for another request's. Guarded by the record lock.
    uint8_t replies_owed = 0;
    // Until when the owed replies are waited for (millisecond clock).
    uint32_t owed_until_ms = 0;
    // The frame layer's buffers for this record, used under the record lock.
    // They keep their capacity, so once a record has seen its largest frame
    // an exchange allocates nothing.
    std::vector<uint8_t> tx_buf;
    std::vector<uint8_t> rx_buf;
    vk_usb_part usb;
    vk_net_part net;
    vk_serial_part ser;
    // Lives with the record: freed when the registry drops it (a read still
    // running holds its own reference until it ends). Used under vk_lock.
    std::shared_ptr<vk_uart_store> uart_store;
    vk_device_t *next = nullptr;
    vk_device_t *prev = nullptr;
};

using vk_del_callback_t = void (*)(vk_device_t *dev);

// Registry lock, taken by every export around its look-up (and by scans for the
// whole scan). Not recursive.
std::mutex &vk_registry_lock();

// Look-up-and-lock: takes the registry lock, looks the serial number up and,
// when a record has it, takes the record's lock. release_registry() then lets
// other exports run while the record stays locked (the record cannot be freed
// while its lock is held); unlock() lets both go early. Both locks are let go
// at the end of the scope, in the documented order.
class vk_locked_record {
  public:
    explicit vk_locked_record(int32_t sn);
    vk_locked_record(const vk_locked_record &) = delete;
    vk_locked_record &operator=(const vk_locked_record &) = delete;

    explicit operator bool() const { return dev_ != nullptr; }
    vk_device_t *get() const { return dev_; }
    vk_device_t *operator->() const { return dev_; }
    void release_registry() {
        if (vk_.owns_lock()) vk_.unlock();
    }
    void unlock() {
        if (rec_.owns_lock()) rec_.unlock();
        release_registry();
    }

  private:
    std::unique_lock<std::mutex> vk_;
    vk_device_t *dev_ = nullptr;
    std::unique_lock<std::recursive_mutex> rec_;
};

// List operations. Each takes list_lock for its whole run.
void vk_list_add(vk_device_t *dev);
vk_device_t *vk_list_get_handle(int32_t sn);
// Several look-ups in one walk of the ring: `sns` sorted ascending; out[i] is
// what vk_list_get_handle(sns[i]) would give.
void vk_list_get_handles(const int32_t *sns, int n, vk_device_t **out);
void vk_list_clear(int type, vk_del_callback_t del_cb);
vk_device_t *vk_list_find_usb_by_bus_addr(uint8_t bus, uint8_t addr);
// Counts the records of a type and writes at most `cap` serial numbers, newest
// first. With a null array it only counts.
int vk_list_get_sn(int32_t *sns, int cap, int type);
// The newest network record with that IPv4 address (first number first), else null.
vk_device_t *vk_list_find_net_by_ip(const uint8_t ip[4]);
// Moves a linked record to the tail (it becomes the newest).
void vk_list_move_to_tail(vk_device_t *dev);
// Unlinks and frees one record (after running del_cb on it, when given).
// Returns false when the record was not in the ring.
bool vk_list_remove(vk_device_t *dev, vk_del_callback_t del_cb);

// Records are built with `new vk_device_t` by their transport and freed with
// `delete` by the registry once their delete callback has run.

// Drops every USB record whose open count is not above 0, running del_cb on
// each (usbdev.h has the form that runs the USB transport's own callback).
void vk_list_purge_closed_usb(vk_del_callback_t del_cb);

// Drops every record of a type for which `keep` (called with the record's
// lock held) says false, running del_cb on each.
void vk_list_clear_unless(int type, bool (*keep)(vk_device_t *dev), vk_del_callback_t del_cb);
// Drops the records older than `dev` that carry its serial number and type:
// look-ups find `dev` first, so nothing reaches them any more. Returns how
// many were dropped.
int vk_list_drop_shadowed(const vk_device_t *dev, vk_del_callback_t del_cb);
