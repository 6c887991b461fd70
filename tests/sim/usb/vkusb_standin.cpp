// The stand-in libusb: libusb-1.0's calling interface over emulated buses of
// simulated boards. See vkusb.h.
//
// Every entry point takes one process-wide lock; bulk handlers run and time-out
// waits happen without it, so boards can be driven from several threads.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sim_board.h"
#include "sim_boot_profile.h"
#include "vkusb.h"

// libusb leaves these opaque to its callers; the stand-in gives them a shape.
struct libusb_context {
    // Contexts carry no state: the buses, the log level and the log callback are process globals,
    // so programs with different contexts see the same devices.
    int unused = 0;
};

namespace {

struct Dev;

}  // namespace

// Embedded in Dev as `self`, so its address is the device's identity for the program; `owner`
// leads back from that address to the Dev.
struct libusb_device {
    Dev *owner = nullptr;
};

// Lives in g_handles from libusb_open to libusb_close. `dev` may be a plain pointer because a Dev
// is not freed before the process ends, even when the device is unplugged.
struct libusb_device_handle {
    Dev *dev = nullptr;
    // The emulated device has one interface, number 0, so a single flag holds the claim state.
    bool claimed0 = false;
    bool auto_detach = false;
    // Set when a claim detached the kernel driver by itself; release or close then puts the driver
    // back. An explicit libusb_detach_kernel_driver leaves it unset, so that driver stays away
    // until it is attached again.
    bool reattach_on_release = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// One reply of the board waiting for bulk IN. `pos` counts the bytes earlier packets have already
// delivered, so a reply larger than the caller's buffer carries on in the next transfer; `ready`
// is the earliest moment the device will send it.
struct Pending {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    Clock::time_point ready;
};

// The calls made on one device, newest last: only the last kKeep are kept, so
// a program making millions of transfers (a benchmark, a soak test) does not
// grow without bound.
class CallLog {
  public:
    static constexpr size_t kKeep = 256;
    // Fills the ring first, then overwrites the oldest slot. The 257th call replaces slot 0 and
    // moves next_ to 1, where the oldest remaining entry now stands.
    void add(std::string s) {
        if (ring_.size() < kKeep) {
            ring_.push_back(std::move(s));
            return;
        }
        ring_[next_] = std::move(s);
        next_ = (next_ + 1) % kKeep;
    }
    std::vector<std::string> list() const {
        std::vector<std::string> out;
        out.reserve(ring_.size());
        // Starts at the oldest entry. While the ring is still filling, next_ is 0 and this is
        // plain order; after 257 calls it reads slots 1 to 255 and then 0. An empty ring skips the
        // loop, so there is no division by zero.
        for (size_t i = 0; i < ring_.size(); ++i) out.push_back(ring_[(next_ + i) % ring_.size()]);
        return out;
    }
    void clear() {
        ring_.clear();
        // Must go back to 0 with the entries, because a ring that is filling again is read as
        // starting at slot 0.
        next_ = 0;
    }

  private:
    std::vector<std::string> ring_;
    size_t next_ = 0;  // oldest entry once the ring is full
};

// Everything known about one device: what it is (spec), how it is told to misbehave (script), what
// was done to it (c, calls) and the replies it still owes (pending). Read and written under g_mu.
struct Dev {
    int id = 0;
    vkusb::DeviceSpec spec;
    vkusb::Script script;
    vkusb::Counters c;
    // Goes one way, to true: by reset(), remove_device() or a scripted unplug. Handles stay
    // closable afterwards, but opening the device or transferring with it gives
    // LIBUSB_ERROR_NO_DEVICE.
    bool gone = false;
    bool foreign_root_hub = false;
    libusb_device self;
    // Replies in the order their requests finished. Bulk IN looks at the front one alone, so a
    // slow reply holds back those queued behind it.
    std::deque<Pending> pending;
    CallLog calls;
};

// Guards the globals below and the contents of each Dev. It is not recursive, so code that runs
// under it, such as a script() edit or a spec's `present`, must not call back into the functions
// here that lock it.
std::mutex g_mu;
// Every device ever made lives until the process ends: a program may keep a
// device reference past reset(), and that pointer must stay valid.
std::vector<std::unique_ptr<Dev>> g_all;
// Removed devices stay in the map until reset(), so their counters and call log can still be read.
// The order by id makes enumeration follow the order of adding.
std::map<int, Dev *> g_current;  // id -> device, since the last reset()
// Owns the open handles and doubles as the validity check: a handle that is not a key here was
// closed or did not come from libusb_open.
std::map<libusb_device_handle *, std::unique_ptr<libusb_device_handle>> g_handles;
// Device arrays handed out and not yet freed, with their length without the closing null.
std::map<libusb_device **, size_t> g_lists;
// Not restarted by reset(), so an id kept from before a reset cannot match a newer device.
int g_next_id = 1;
int g_init_count = 0;
int g_init_result = 0;
int g_log_level = 0;
libusb_log_cb g_log_cb = nullptr;
libusb_context g_default_ctx;
// Misuse that cannot be pinned on a device, such as an unknown pointer or handle. It carries on
// across reset() and is added in by totals().
long g_global_misuse = 0;

void call(Dev &d, std::string s) { d.calls.add(std::move(s)); }

// Gives the lowest address from 1 to 127 free on that bus; removed devices give theirs back. With
// the root hub at bus 1, address 1, the first board added to bus 1 without an address gets 2. On a
// full bus the answer is 127, which is then shared.
uint8_t next_address(uint8_t bus) {
    for (int a = 1; a < 128; ++a) {
        bool used = false;
        for (auto &kv : g_current) {
            const Dev &d = *kv.second;
            if (!d.gone && d.spec.bus == bus && d.spec.address == a) used = true;
        }
        if (!used) return static_cast<uint8_t>(a);
    }
    return 127;
}

// The caller holds g_mu. Both add_device and add_listed_boards come through here, the latter
// because it keeps the lock over several additions.
int add_locked(const vkusb::DeviceSpec &spec, bool root_hub) {
    auto d = std::make_unique<Dev>();
    d->id = g_next_id++;
    d->spec = spec;
    // Address 0 asks for a free one. The new device is not in g_current yet, so the search does
    // not meet it.
    if (d->spec.address == 0) d->spec.address = next_address(d->spec.bus);
    d->foreign_root_hub = root_hub;
    d->self.owner = d.get();
    // Taken before the move into g_all empties `d`.
    Dev *raw = d.get();
    g_all.push_back(std::move(d));
    g_current[raw->id] = raw;
    return raw->id;
}

// A device pointer the program hands in; null when it is not one of ours.
Dev *dev_of(libusb_device *p) {
    if (p == nullptr) return nullptr;
    // Compares addresses without following the pointer, so a stray value can be looked up and
    // counted. Devices from before a reset() are still found, with `gone` set.
    for (auto &d : g_all) {
        if (&d->self == p) return d.get();
    }
    ++g_global_misuse;
    return nullptr;
}

// Finds the handle by its address without touching what it points to, so a second close or use
// after close is counted as misuse. Unlike dev_of, null counts too; libusb_close filters it out
// beforehand.
libusb_device_handle *handle_of(libusb_device_handle *h) {
    auto it = g_handles.find(h);
    if (it == g_handles.end()) {
        ++g_global_misuse;
        return nullptr;
    }
    return it->second.get();
}

unsigned packet_size(const Dev &d) {
    // The low 11 bits of wMaxPacketSize hold the size: 0x0200 gives 512. Zero becomes 64, because
    // with empty packets the copy loop in libusb_bulk_transfer would make no progress.
    unsigned p = d.spec.max_packet & 0x7FFu;
    return p != 0 ? p : 64u;
}

// One allocation holding a configuration descriptor, its interface,
// alternate setting and two endpoints, freed by libusb_free_config_descriptor.
struct ConfigBlock {
    // Must stay the first member: the program gets its address, and libusb_free_config_descriptor
    // casts that address back to the whole block.
    libusb_config_descriptor cfg;
    libusb_interface itf;
    libusb_interface_descriptor alt;
    libusb_endpoint_descriptor ep[2];
};
// Descriptors handed out, each with the device whose config_descs count goes down when it is
// freed.
std::map<libusb_config_descriptor *, Dev *> g_configs;

}  // namespace

// ---------------------------------------------------------------------------
// Control interface
// ---------------------------------------------------------------------------

namespace vkusb {

// Starts a fresh bus holding just a root hub. Old devices are marked gone, not destroyed, so
// handles, lists and descriptors still held by the program can be given back in the usual way. A
// forced init result is cleared; the init count, log settings and global misuse count are kept.
void reset() {
    std::lock_guard<std::mutex> lk(g_mu);
    for (auto &kv : g_current) {
        kv.second->gone = true;
        kv.second->pending.clear();
    }
    g_current.clear();
    g_init_result = 0;
    DeviceSpec hub;
    hub.vid = 0x1d6b;
    hub.pid = 0x0002;
    hub.bus = 1;
    hub.address = 1;
    hub.serial_text = "0000:00:14.0";
    add_locked(hub, true);
}

int add_device(const DeviceSpec &spec) {
    std::lock_guard<std::mutex> lk(g_mu);
    return add_locked(spec, false);
}

// Unplugs the device: undelivered replies are lost, and a transfer waiting without the lock finds
// out when it takes the lock again. An unknown id is ignored.
void remove_device(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    if (it == g_current.end()) return;
    it->second->gone = true;
    it->second->pending.clear();
}

// Runs `edit` under g_mu, so several changes to the script take effect together as seen by other
// threads. Calling a locking vkusb or libusb function from inside `edit` would deadlock.
void script(int id, const std::function<void(Script &)> &edit) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    if (it != g_current.end()) edit(it->second->script);
}

uint8_t bus_of(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    return it == g_current.end() ? 0 : it->second->spec.bus;
}

// Tells which address was given to a device added with address 0. Like bus_of, returns 0 for an
// unknown id.
uint8_t address_of(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    return it == g_current.end() ? 0 : it->second->spec.address;
}

// A copy taken under the lock, so it does not change while the caller compares fields. An unknown
// id gives a default Counters.
Counters counters(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    return it == g_current.end() ? Counters{} : it->second->c;
}

// Sums the devices added since the last reset(), removed ones included. What happened on devices
// from before the reset is no longer counted, apart from the global misuse.
Counters totals() {
    std::lock_guard<std::mutex> lk(g_mu);
    Counters t;
    for (auto &kv : g_current) {
        const Counters &c = kv.second->c;
        t.refs += c.refs;
        t.open_handles += c.open_handles;
        t.claimed += c.claimed;
        t.config_descs += c.config_descs;
        t.opens += c.opens;
        t.closes += c.closes;
        t.claims += c.claims;
        t.releases += c.releases;
        t.implicit_releases += c.implicit_releases;
        t.sn_requests += c.sn_requests;
        t.bulk_out += c.bulk_out;
        t.bulk_in += c.bulk_in;
        t.misuse += c.misuse;
    }
    t.misuse += g_global_misuse;
    return t;
}

int device_lists_outstanding() {
    std::lock_guard<std::mutex> lk(g_mu);
    return static_cast<int>(g_lists.size());
}

int init_count() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_init_count;
}

// Makes libusb_init return `code` until it is set to 0 or reset() clears it, so call it after
// reset().
void set_init_result(int code) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_init_result = code;
}

std::vector<std::string> calls(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    return it == g_current.end() ? std::vector<std::string>{} : it->second->calls.list();
}

void clear_calls(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_current.find(id);
    if (it != g_current.end()) it->second->calls.clear();
}

// Passes a message to the program's callback if its level is within the set one: at level 2,
// messages of level 1 and 2 go through and 3 is dropped. The callback runs after the lock is
// released, so it may call libusb functions itself.
void emit_log(int level, const char *text) {
    libusb_log_cb cb;
    int lv;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        cb = g_log_cb;
        lv = g_log_level;
    }
    if (cb != nullptr && level <= lv) cb(nullptr, static_cast<libusb_log_level>(level), text);
}

int log_level() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_log_level;
}

}  // namespace vkusb

// ---------------------------------------------------------------------------
// Listed boards (VKUSB_SIM_BOARDS)
// ---------------------------------------------------------------------------

namespace {

constexpr size_t kMaxListedBoards = 64;
constexpr size_t kMaxModelLen = 15;
constexpr size_t kMaxFwLen = 15;  // what a version read hands back whole

struct ListedBoard {
    int32_t sn = 0;
    std::string model;
    std::string fw;
    bool busy = false;
};

// Compares plain ASCII ranges, so the result does not depend on the locale, and a negative char is
// simply refused.
bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_fw_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; }

// The text as it can be shown in a message: anything unprintable as '?'.
std::string printable(const std::string &s) {
    std::string out = s;
    for (char &c : out) {
        // Bytes from 0x80 up are caught either way: as negative values where char is signed, as
        // values above 0x7E where it is not.
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return out;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. A
// trailing comma in the board list therefore yields an empty entry, which parse_entry refuses.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// One entry "SN:MODEL:FW[:busy]"; false with the reason in *why.
bool parse_entry(const std::string &e, ListedBoard &b, std::string *why) {
    const std::vector<std::string> f = split(e, ':');
    if (f.size() != 3 && f.size() != 4) {
        *why = "takes SN:MODEL:FW or SN:MODEL:FW:busy";
        return false;
    }
    const std::string &sn = f[0];
    long long v = 0;
    // At most ten characters, all digits, means std::stoll can neither throw nor accept a sign or
    // spaces. "2147483648" passes this test and is refused by the range test below.
    bool digits = !sn.empty() && sn.size() <= 10;
    for (char c : sn) {
        if (c < '0' || c > '9') digits = false;
    }
    if (digits) v = std::stoll(sn);
    if (!digits || v < 1 || v > INT32_MAX) {
        *why = "the serial number is a decimal number from 1 to 2147483647";
        return false;
    }
    b.sn = static_cast<int32_t>(v);
    b.model = f[1];
    if (b.model.empty() || b.model.size() > kMaxModelLen ||
        !std::all_of(b.model.begin(), b.model.end(), is_alnum)) {
        *why = "the model is 1 to 15 letters and digits";
        return false;
    }
    b.fw = f[2];
    if (b.fw.empty() || b.fw.size() > kMaxFwLen ||
        !std::all_of(b.fw.begin(), b.fw.end(), is_fw_char)) {
        *why = "the firmware version is 1 to 15 of the characters A-Z a-z 0-9 . _ + -";
        return false;
    }
    // A fourth field must be exactly "busy", so a trailing colon, which makes it empty, is an
    // error too.
    if (f.size() == 4 && f[3] != "busy") {
        *why = "the only mark after the firmware version is 'busy'";
        return false;
    }
    b.busy = f.size() == 4;
    return true;
}

// Stops at the first wrong entry, with `out` holding those before it; the caller drops them. An
// empty list is valid and means no boards.
bool parse_list(const std::string &list, std::vector<ListedBoard> &out, std::string *why) {
    out.clear();
    if (list.empty()) return true;
    const std::vector<std::string> entries = split(list, ',');
    if (entries.size() > kMaxListedBoards) {
        *why = "at most " + std::to_string(kMaxListedBoards) + " boards, not " +
               std::to_string(entries.size());
        return false;
    }
    std::set<int32_t> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
        ListedBoard b;
        std::string reason;
        const std::string where =
            "board " + std::to_string(i + 1) + " \"" + printable(entries[i]) + "\": ";
        if (!parse_entry(entries[i], b, &reason)) {
            *why = where + reason;
            return false;
        }
        // Numbers are compared, not texts, so "7" and "007" count as the same board.
        if (!seen.insert(b.sn).second) {
            *why = where + "serial number " + std::to_string(b.sn) + " is listed twice";
            return false;
        }
        out.push_back(std::move(b));
    }
    return true;
}

// The boards behind listed devices. Devices may be referenced, and their
// handlers called, until the process ends, so the boards are never destroyed;
// the list itself is never destroyed either, so they stay reachable.
std::vector<std::unique_ptr<vksim::Board>> *g_listed_boards = nullptr;

}  // namespace

namespace vkusb {

// All or nothing: the whole list is parsed before the first board is made, so an error leaves the
// bus as it was. `ids` and `error` may be null; on success `ids` is replaced by the new ids in
// list order.
bool add_listed_boards(const std::string &list, std::vector<int> *ids, std::string *error) {
    std::vector<ListedBoard> parsed;
    std::string why;
    if (!parse_list(list, parsed, &why)) {
        if (error != nullptr) *error = why;
        return false;
    }
    std::vector<int> added;
    // Held over the whole loop, so another thread sees none of the listed boards or all of them.
    // That is why add_locked is used below, as add_device would lock again.
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_listed_boards == nullptr)
        g_listed_boards = new std::vector<std::unique_ptr<vksim::Board>>();
    for (const ListedBoard &lb : parsed) {
        g_listed_boards->push_back(std::make_unique<vksim::Board>(lb.sn, lb.model, lb.fw));
        // The board sits in its own allocation, so this pointer, captured by the lambdas below,
        // stays good when the vector grows.
        vksim::Board *board = g_listed_boards->back().get();
        DeviceSpec spec;
        spec.sn_word = static_cast<uint32_t>(lb.sn);
        // The text the boards carry: 8 hexadecimal digits, model, serial number.
        spec.serial_text = "0123ABCD_" + lb.model + "_" + std::to_string(lb.sn);
        // Asked by libusb_get_device_list under g_mu, so the locks are taken in the order g_mu,
        // then board mutex. Code that holds a board's mutex must not call into the bus, or the two
        // could deadlock.
        spec.present = [board] {
            std::lock_guard<std::mutex> g(board->mutex());
            return !vksim::board_away(board->state());
        };
        spec.handler = [board](const uint8_t *data, size_t len) {
            vksim::Response r = board->handle(vksim::Framing::Usb, data, len);
            Reply out;
            out.bytes = std::move(r.bytes);
            out.delay_ms = r.delay_ms;
            return out;
        };
        const int id = add_locked(spec, false);
        // Set directly because script() would take g_mu again. A busy board is listed and can be
        // opened, but claiming it gives LIBUSB_ERROR_BUSY.
        g_current[id]->script.held_elsewhere = lb.busy;
        added.push_back(id);
    }
    if (ids != nullptr) *ids = std::move(added);
    return true;
}

}  // namespace vkusb

namespace {
// The boot-loader profile of VKUSB_SIM_BOOT on every listed board; a faulty
// profile empties the bus.
void apply_listed_boot_profile(const char *text) {
    vksim::BootProfile profile;
    std::string why;
    if (!vksim::parse_boot_profile(text, &profile, &why)) {
        std::fprintf(stderr, "vkusb: VKUSB_SIM_BOOT: %s\n", why.c_str());
        // Has to come before set_init_result, as reset() clears the init result. Both take g_mu
        // themselves, so it is not held yet here.
        vkusb::reset();
        vkusb::set_init_result(LIBUSB_ERROR_INVALID_PARAM);
        return;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_listed_boards == nullptr) return;
    for (auto &board : *g_listed_boards) vksim::apply_boot_profile(*board, profile);
}

// The bus starts with its root hub, as a real one does, then carries the
// boards VKUSB_SIM_BOARDS lists for a program that adds none itself.
struct InitBus {
    // Runs during static initialisation. g_init_bus is defined after the globals it uses in this
    // same source file, so they are constructed by then.
    InitBus() {
        vkusb::reset();
        const char *list = secure_getenv("VKUSB_SIM_BOARDS");
        // Without a board list the boot profile is not read either. A list that is set but empty
        // goes on: it adds no boards and the profile is still checked.
        if (list == nullptr) return;
        std::string why;
        if (!vkusb::add_listed_boards(list, nullptr, &why)) {
            std::fprintf(stderr, "vkusb: VKUSB_SIM_BOARDS: %s\n", why.c_str());
            // No scan on a bus other than the one asked for.
            vkusb::set_init_result(LIBUSB_ERROR_INVALID_PARAM);
            return;
        }
        if (const char *boot = secure_getenv("VKUSB_SIM_BOOT")) apply_listed_boot_profile(boot);
    }
} g_init_bus;
}  // namespace

// ---------------------------------------------------------------------------
// libusb calling interface
// ---------------------------------------------------------------------------

extern "C" {

// A forced failure is returned before anything is counted or allocated. A null `ctx` asks for the
// default context and gets no object.
int LIBUSB_CALL libusb_init(libusb_context **ctx) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_init_result != 0) return g_init_result;
    ++g_init_count;
    if (ctx != nullptr) *ctx = new libusb_context();
    return 0;
}

// Undoes one libusb_init; the count stops at 0 on surplus calls. Devices, handles and lists are
// left alone, so what the program did not give back still shows in the counters.
void LIBUSB_CALL libusb_exit(libusb_context *ctx) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_init_count > 0) --g_init_count;
    if (ctx != nullptr && ctx != &g_default_ctx) delete ctx;
}

int LIBUSB_CALL libusb_set_option(libusb_context *, enum libusb_option option, ...) {
    std::lock_guard<std::mutex> lk(g_mu);
    // The extra argument is read for the log level alone; other options are accepted without
    // looking at what follows.
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        va_list ap;
        va_start(ap, option);
        g_log_level = va_arg(ap, int);
        va_end(ap);
        return LIBUSB_SUCCESS;
    }
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_set_debug(libusb_context *, int level) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_log_level = level;
}

// Context and mode are ignored: there is one callback for the process, and null turns it off.
void LIBUSB_CALL libusb_set_log_cb(libusb_context *, libusb_log_cb cb, int) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_log_cb = cb;
}

const char *LIBUSB_CALL libusb_error_name(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED";
        default:
            return "LIBUSB_ERROR_OTHER";
    }
}

// Gives the constant's name, not a sentence, so messages built from either call read the same.
const char *LIBUSB_CALL libusb_strerror(int code) { return libusb_error_name(code); }

const struct libusb_version *LIBUSB_CALL libusb_get_version(void) {
    static const libusb_version v = {1, 0, 26, 0, "", "stand-in"};
    return &v;
}

// Lists devices that are plugged in and present, root hub included. Each entry holds a reference,
// which the program gives back through libusb_free_device_list or libusb_unref_device.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list) {
    if (list == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(g_mu);
    std::vector<Dev *> live;
    for (auto &kv : g_current) {
        // `present` is asked here and not in libusb_open, so a device reference taken earlier can
        // still be opened while the board is away.
        if (!kv.second->gone && (!kv.second->spec.present || kv.second->spec.present()))
            live.push_back(kv.second);
    }
    // One slot more for the closing null, which libusb_free_device_list uses to find the end.
    auto *arr = new libusb_device *[live.size() + 1];
    for (size_t i = 0; i < live.size(); ++i) {
        arr[i] = &live[i]->self;
        ++live[i]->c.refs;
    }
    arr[live.size()] = nullptr;
    g_lists[arr] = live.size();
    *list = arr;
    return static_cast<ssize_t>(live.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices) {
    if (list == nullptr) return;
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_lists.find(list);
    if (it == g_lists.end()) {
        ++g_global_misuse;
        return;
    }
    // With 0 the program keeps one reference per entry and must drop each itself. A count already
    // at 0 is recorded as misuse instead of going negative.
    if (unref_devices) {
        for (size_t i = 0; list[i] != nullptr; ++i) {
            Dev *d = list[i]->owner;
            if (d->c.refs <= 0)
                ++d->c.misuse;
            else
                --d->c.refs;
        }
    }
    g_lists.erase(it);
    delete[] list;
}

// Returns the pointer as given, even when it is null or unknown and no reference was counted.
libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (Dev *d = dev_of(dev)) ++d->c.refs;
    return dev;
}

// Dropping the last reference frees nothing; the count serves to show leaks and surplus unrefs.
void LIBUSB_CALL libusb_unref_device(libusb_device *dev) {
    if (dev == nullptr) return;
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    if (d == nullptr) return;
    if (d->c.refs <= 0)
        ++d->c.misuse;
    else
        --d->c.refs;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    return d != nullptr ? d->spec.bus : 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    return d != nullptr ? d->spec.address : 0;
}

// The address doubles as the port number, and as the one-entry port path of
// libusb_get_port_numbers, as if each device hung directly on its bus.
uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device *dev) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    return d != nullptr ? d->spec.address : 0;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *ports, int len) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    if (d == nullptr || ports == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (len < 1) return LIBUSB_ERROR_OVERFLOW;
    ports[0] = d->spec.address;
    return 1;
}

// Does not look at `gone`, so an unplugged device that is still referenced keeps describing
// itself.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev,
                                             struct libusb_device_descriptor *desc) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    if (d == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (d->script.descriptor_error) return LIBUSB_ERROR_IO;
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bDeviceClass = d->foreign_root_hub ? LIBUSB_CLASS_HUB : 0;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = d->spec.vid;
    desc->idProduct = d->spec.pid;
    desc->bcdDevice = 0x0100;
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    // Index 3 is the one string libusb_get_string_descriptor_ascii answers; 0 tells the program
    // that there is no serial-number text.
    desc->iSerialNumber = d->spec.serial_text.empty() ? 0 : 3;
    desc->bNumConfigurations = d->spec.configs;
    return 0;
}

// Builds a fresh block per call: one vendor-specific interface with a bulk OUT and a bulk IN
// endpoint of equal packet size. The inner pointers lead into the same block, so nothing in it may
// be used after it is freed.
int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *dev, uint8_t index,
                                             struct libusb_config_descriptor **config) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    if (d == nullptr || config == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (index >= d->spec.configs) return LIBUSB_ERROR_NOT_FOUND;
    auto *b = new ConfigBlock();
    std::memset(b, 0, sizeof *b);
    b->ep[0].bLength = LIBUSB_DT_ENDPOINT_SIZE;
    b->ep[0].bDescriptorType = LIBUSB_DT_ENDPOINT;
    b->ep[0].bEndpointAddress = d->spec.out_ep;
    b->ep[0].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    b->ep[0].wMaxPacketSize = d->spec.max_packet;
    b->ep[1] = b->ep[0];
    b->ep[1].bEndpointAddress = d->spec.in_ep;
    b->alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    b->alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    b->alt.bNumEndpoints = 2;
    b->alt.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    b->alt.endpoint = b->ep;
    b->itf.altsetting = &b->alt;
    b->itf.num_altsetting = 1;
    b->cfg.bLength = LIBUSB_DT_CONFIG_SIZE;
    b->cfg.bDescriptorType = LIBUSB_DT_CONFIG;
    b->cfg.bNumInterfaces = 1;
    // Configuration values start at 1, since 0 stands for an unconfigured device in USB.
    b->cfg.bConfigurationValue = static_cast<uint8_t>(index + 1);
    b->cfg.interface = &b->itf;
    ++d->c.config_descs;
    g_configs[&b->cfg] = d;
    *config = &b->cfg;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config) {
    if (config == nullptr) return;
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_configs.find(config);
    if (it == g_configs.end()) {
        ++g_global_misuse;
        return;
    }
    --it->second->c.config_descs;
    g_configs.erase(it);
    // Valid because `cfg` is the block's first member; the lookup above has shown that the pointer
    // came from libusb_get_config_descriptor.
    auto *b = reinterpret_cast<ConfigBlock *>(config);
    delete b;
}

// Refusals are tried in a fixed order: unplugged, unplugged by this very call, the next scripted
// result, then a standing denial. The output handle is null on each of these.
int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle) {
    std::lock_guard<std::mutex> lk(g_mu);
    Dev *d = dev_of(dev);
    if (d == nullptr || dev_handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    *dev_handle = nullptr;
    if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (d->script.unplug_on_open) {
        call(*d, "open failed");
        d->gone = true;
        d->pending.clear();
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // One entry is used up per attempt, and 0 lets that attempt go on. With LIBUSB_ERROR_ACCESS
    // followed by 0, the first open fails and the second gets as far as the open_denied test.
    if (!d->script.open_results.empty()) {
        int r = d->script.open_results.front();
        d->script.open_results.pop_front();
        if (r != 0) {
            call(*d, "open failed");
            return r;
        }
    }
    if (d->script.open_denied) {
        call(*d, "open failed");
        return LIBUSB_ERROR_ACCESS;
    }
    auto h = std::make_unique<libusb_device_handle>();
    h->dev = d;
    libusb_device_handle *raw = h.get();
    g_handles[raw] = std::move(h);
    ++d->c.opens;
    ++d->c.open_handles;
    call(*d, "open");
    *dev_handle = raw;
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle) {
    if (dev_handle == nullptr) return;
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return;
    Dev *d = h->dev;
    // A claim still held is dropped as by a release, but counted under implicit_releases, so a
    // test can tell the two apart.
    if (h->claimed0) {
        --d->c.claimed;
        ++d->c.implicit_releases;
        if (h->reattach_on_release) d->script.kernel_driver = true;
    }
    --d->c.open_handles;
    ++d->c.closes;
    call(*d, "close");
    // Destroys the handle, so `h` must not be used after this.
    g_handles.erase(dev_handle);
}

// Takes no extra reference on the device.
libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *dev_handle) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    return h != nullptr ? &h->dev->self : nullptr;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int enable) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // Looked at by later claims; a claim already held is not affected.
    h->auto_detach = enable != 0;
    call(*h->dev, "auto_detach " + std::to_string(enable != 0 ? 1 : 0));
    return 0;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *dev_handle,
                                            int interface_number) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // Logged before the checks, so the call log also shows attempts that fail.
    call(*h->dev, "kernel_driver_active " + std::to_string(interface_number));
    if (h->dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    return h->dev->script.kernel_driver ? 1 : 0;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *dev_handle,
                                            int interface_number) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    call(*h->dev, "detach_kernel_driver " + std::to_string(interface_number));
    if (h->dev->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0 || !h->dev->script.kernel_driver) return LIBUSB_ERROR_NOT_FOUND;
    h->dev->script.kernel_driver = false;
    return 0;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *dev_handle,
                                            int interface_number) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    call(*h->dev, "attach_kernel_driver " + std::to_string(interface_number));
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    if (h->dev->script.kernel_driver) return LIBUSB_ERROR_BUSY;
    h->dev->script.kernel_driver = true;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    Dev *d = h->dev;
    call(*d, "claim " + std::to_string(interface_number));
    if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
    // A repeated claim by the same handle succeeds without using up a scripted result or raising
    // the counters, so one release is enough.
    if (h->claimed0) return 0;
    if (!d->script.claim_results.empty()) {
        int r = d->script.claim_results.front();
        d->script.claim_results.pop_front();
        if (r != 0) return r;
    }
    if (d->script.held_elsewhere) return LIBUSB_ERROR_BUSY;
    // Another handle of this process holding the interface makes it busy too.
    for (auto &kv : g_handles) {
        if (kv.second->dev == d && kv.second->claimed0) return LIBUSB_ERROR_BUSY;
    }
    // Comes after the other refusals, so a claim that fails does not take the kernel driver away.
    if (d->script.kernel_driver) {
        if (!h->auto_detach) return LIBUSB_ERROR_BUSY;
        d->script.kernel_driver = false;  // libusb detaches it on the program's behalf
        h->reattach_on_release = true;
        call(*d, "auto-detached");
    }
    h->claimed0 = true;
    ++d->c.claimed;
    ++d->c.claims;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    Dev *d = h->dev;
    call(*d, "release " + std::to_string(interface_number));
    if (interface_number != 0 || !h->claimed0) return LIBUSB_ERROR_NOT_FOUND;
    // The claim is given up even when the device is gone, which keeps the counters balanced; the
    // return value below still reports the missing device.
    h->claimed0 = false;
    --d->c.claimed;
    ++d->c.releases;
    if (h->reattach_on_release) {
        d->script.kernel_driver = true;
        h->reattach_on_release = false;
    }
    return d->gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength, unsigned int) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    Dev *d = h->dev;
    char name[32];
    std::snprintf(name, sizeof name, "control %02x %02x", request_type, bRequest);
    call(*d, name);
    if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
    // The serial-number request: up to four bytes, lowest first. It works without a claim unless
    // the board is held elsewhere.
    if (request_type == 0xC1 && bRequest == 0x50 && wValue == 0 && wIndex == 0) {
        ++d->c.sn_requests;
        if (d->script.held_elsewhere && !h->claimed0) return LIBUSB_ERROR_BUSY;
        int n = 4;
        // A scripted entry is an error code when negative and otherwise the number of bytes to
        // give: 2 makes a short answer of the two low bytes, and anything above 4 is cut to 4.
        if (!d->script.sn_results.empty()) {
            n = d->script.sn_results.front();
            d->script.sn_results.pop_front();
            if (n < 0) return n;
        }
        n = std::min<int>({n, 4, static_cast<int>(wLength)});
        // The byte order is spelled out, so it does not depend on the host: 0x12345678 goes out as
        // 78 56 34 12.
        uint8_t word[4] = {static_cast<uint8_t>(d->spec.sn_word),
                           static_cast<uint8_t>(d->spec.sn_word >> 8),
                           static_cast<uint8_t>(d->spec.sn_word >> 16),
                           static_cast<uint8_t>(d->spec.sn_word >> 24)};
        if (data != nullptr && n > 0) std::memcpy(data, word, static_cast<size_t>(n));
        return n;
    }
    return LIBUSB_ERROR_PIPE;  // the device stalls requests it does not know
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *dev_handle,
                                                   uint8_t desc_index, unsigned char *data,
                                                   int length) {
    std::lock_guard<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr || data == nullptr || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    Dev *d = h->dev;
    call(*d, "string " + std::to_string(desc_index));
    if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (d->script.string_error || desc_index != 3 || d->spec.serial_text.empty())
        return LIBUSB_ERROR_PIPE;
    // A string descriptor carries at most 126 UTF-16 units.
    const std::string &s = d->spec.serial_text;
    size_t n = std::min<size_t>(s.size(), 126);
    // Leaves room for the closing zero. A length of 1 gives an empty text and returns 0.
    n = std::min<size_t>(n, static_cast<size_t>(length - 1));
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        data[i] = (ch & 0x80) ? '?' : ch;
    }
    data[n] = 0;
    return static_cast<int>(n);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint,
                                     unsigned char *data, int length, int *transferred,
                                     unsigned int timeout) {
    if (transferred != nullptr) *transferred = 0;
    // In libusb a timeout of 0 means waiting without limit; here such a transfer gives up after 60
    // seconds.
    const unsigned wait_ms = timeout == 0 ? 60000u : timeout;
    std::unique_lock<std::mutex> lk(g_mu);
    libusb_device_handle *h = handle_of(dev_handle);
    if (h == nullptr || (data == nullptr && length > 0) || length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    Dev *d = h->dev;
    // Bit 7 of the endpoint address gives the direction: set for IN, clear for OUT.
    call(*d, std::string((endpoint & 0x80) ? "in " : "out ") + std::to_string(length));
    if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (!h->claimed0) {
        ++d->c.misuse;  // transfers need the interface claimed
        return LIBUSB_ERROR_NOT_FOUND;
    }

    if ((endpoint & 0x80) == 0) {
        if (endpoint != d->spec.out_ep) return LIBUSB_ERROR_NOT_FOUND;
        ++d->c.bulk_out;
        // A scripted failure returns before the handler runs, so the board does not see the
        // request, though bulk_out has counted it.
        if (!d->script.out_results.empty()) {
            int r = d->script.out_results.front();
            d->script.out_results.pop_front();
            if (r != 0) return r;
        }
        // Handler and request are copied because the lock is dropped for the call. From then on
        // only `d` may be used: another thread can close the handle and free `h`, while the Dev
        // stays.
        vkusb::BulkHandler handler = d->spec.handler;
        std::vector<uint8_t> req(data, data + length);
        lk.unlock();
        vkusb::Reply reply;
        if (handler) reply = handler(req.data(), req.size());
        lk.lock();
        // The device may have been removed while the handler ran; its reply is then dropped.
        if (d->gone) return LIBUSB_ERROR_NO_DEVICE;
        // An empty reply queues nothing, so a following bulk IN times out unless another reply is
        // waiting.
        if (!reply.bytes.empty()) {
            Pending p;
            p.bytes = std::move(reply.bytes);
            // The delay runs from the end of the handler, not from the start of the transfer; a
            // negative one counts as 0.
            p.ready = Clock::now() + std::chrono::milliseconds(std::max(0, reply.delay_ms));
            d->pending.push_back(std::move(p));
        }
        if (transferred != nullptr) *transferred = length;
        return 0;
    }

    if (endpoint != d->spec.in_ep) return LIBUSB_ERROR_NOT_FOUND;
    ++d->c.bulk_in;
    if (!d->script.in_results.empty()) {
        int r = d->script.in_results.front();
        d->script.in_results.pop_front();
        if (r != 0) return r;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    // Nothing to send before the deadline: the device keeps answering NAK.
    if (d->pending.empty() || d->pending.front().ready > deadline) {
        // A reply that is not ready in time stays queued. With a delay of 300 ms, an IN of 100 ms
        // started right away times out, and a following one of 500 ms gets the reply after about
        // 200 ms.
        lk.unlock();
        std::this_thread::sleep_until(deadline);
        return LIBUSB_ERROR_TIMEOUT;
    }
    const auto ready = d->pending.front().ready;
    if (ready > Clock::now()) {
        lk.unlock();
        std::this_thread::sleep_until(ready);
        lk.lock();
        // While the lock was free, the device may have been unplugged or another thread may have
        // taken the reply.
        if (d->gone || d->pending.empty()) return LIBUSB_ERROR_NO_DEVICE;
    }

    // The reference is taken after the last wait that can still lead to data, and `p` must not be
    // used once pop_front has run.
    Pending &p = d->pending.front();
    const size_t pkt_max = packet_size(*d);
    const size_t cap = static_cast<size_t>(length);
    size_t done = 0;
    // Copies packet by packet until a short packet, a full buffer, a packet that does not fit or
    // the end of the reply. With 64-byte packets, a reply of 100 bytes and a buffer of 512, it
    // copies 64 and then 36, and the short packet ends the transfer.
    for (;;) {
        const size_t left = p.bytes.size() - p.pos;
        if (left == 0) {
            // The reply ended on a full packet (a short one returns below).
            d->pending.pop_front();
            // A reply of 128 bytes into a buffer of 512 ends here with 128 bytes. If an earlier
            // transfer already took all the data, this one succeeds with 0 bytes.
            if (d->script.zlp) break;  // the zero-length packet ends the transfer
            if (transferred != nullptr) *transferred = static_cast<int>(done);
            lk.unlock();
            // Without a zero-length packet the host cannot tell that the reply is over, so it
            // waits out its time. The bytes received are reported along with the timeout.
            std::this_thread::sleep_until(deadline);
            return LIBUSB_ERROR_TIMEOUT;
        }
        const size_t pkt = std::min(pkt_max, left);
        // With 64-byte packets, a reply of 128 and a buffer of 100, the first packet fits and the
        // second does not fit the 36 bytes left: the result is an overflow with 64 bytes
        // transferred, and the rest of the reply is lost.
        if (pkt > cap - done) {
            // The packet does not fit what is left of the buffer.
            d->pending.pop_front();
            if (transferred != nullptr) *transferred = static_cast<int>(done);
            return LIBUSB_ERROR_OVERFLOW;
        }
        std::memcpy(data + done, p.bytes.data() + p.pos, pkt);
        done += pkt;
        p.pos += pkt;
        if (pkt < pkt_max) {
            d->pending.pop_front();
            if (transferred != nullptr) *transferred = static_cast<int>(done);
            // Reports a timeout although the whole reply has arrived, for as many transfers as the
            // script says. A caller has to look at the transferred count even on
            // LIBUSB_ERROR_TIMEOUT.
            if (d->script.timeout_after_short > 0) {
                --d->script.timeout_after_short;
                return LIBUSB_ERROR_TIMEOUT;
            }
            return 0;
        }
        // A reply of 128 read 64 bytes at a time stays at the front after the first call with pos
        // at 64. The second call takes the rest; with zlp set the entry then stays for a third
        // call that returns 0 bytes, otherwise it is removed.
        if (done == cap) {
            // The buffer is full on a packet boundary: the transfer completes.
            // What the device still has to send, the zero-length packet that
            // closes a reply of full packets included, waits for the next one.
            if (p.pos == p.bytes.size() && !d->script.zlp) d->pending.pop_front();
            break;
        }
    }
    if (transferred != nullptr) *transferred = static_cast<int>(done);
    return 0;
}

}  // extern "C"
