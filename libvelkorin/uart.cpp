// Commands for the board's own UART channels (class 7).
//
// Replies of init, write and clear must be exactly one byte long, a read reply
// at least five (five leading bytes, then the received data); anything else is
// -11000. The status byte is not examined.
//
// Received data kept across reads. A read reply carries everything the board
// had received on the channel, which may be more than the caller's buffer
// holds; the board has already let go of those bytes, so dropping the surplus
// would lose data. The library therefore asks for replies of any size the
// frame allows and keeps the surplus in a per-(serial number, channel) store:
//   - UART_Read first serves kept bytes, oldest first, and makes no exchange
//     while any are kept; only an empty store leads to a new exchange, whose
//     data beyond the capacity goes into the store.
//   - UART_Clear empties the store of that channel once the board has
//     confirmed the clear.
//   - Each (serial number, channel) store has its own lock, held for the whole
//     read so that two concurrent reads of one channel cannot reorder data;
//     reads of different channels or boards do not wait on each other. The map
//     of stores has a lock of its own, held only to find or create a store.
//   - A store holds at most the surplus of one reply (less than 64 KiB). The
//     stores belong to the board's registry record: only a registered board
//     gets one, and they are freed when the registry drops the record (a
//     rescan of its transport), so reads of unknown serial numbers keep
//     nothing.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "cmd_util.h"
#include "dev_list.h"

using namespace vkcmd;

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubWrite = 1;
constexpr uint8_t kSubRead = 4;
constexpr uint8_t kSubClear = 5;
constexpr size_t kReadHeader = 5;

struct Kept {
    std::mutex mu;
    std::deque<uint8_t> bytes;
};

}  // namespace

// The kept bytes of one record, per channel.
struct vk_uart_store {
    std::mutex mu;  // guards the map, held only to find or create an entry
    std::map<uint8_t, std::shared_ptr<Kept>> channels;
};

namespace {

// The store of (sn, channel). Null with *rc = -3 when the serial number is not
// registered; with create false, null and *rc = 0 when nothing is kept.
std::shared_ptr<Kept> kept_for(int32_t sn, uint8_t channel, bool create, int *rc) {
    *rc = 0;
    std::lock_guard<std::mutex> vk(vk_registry_lock());
    vk_device_t *dev = vk_list_get_handle(sn);
    if (dev == nullptr) {
        *rc = VK_ERR_NOT_FOUND;
        return nullptr;
    }
    if (!dev->uart_store) {
        if (!create) return nullptr;
        dev->uart_store = std::make_shared<vk_uart_store>();
    }
    std::shared_ptr<vk_uart_store> store = dev->uart_store;
    std::lock_guard<std::mutex> g(store->mu);
    auto it = store->channels.find(channel);
    if (it != store->channels.end()) return it->second;
    if (!create) return nullptr;
    auto kept = std::make_shared<Kept>();
    store->channels.emplace(channel, kept);
    return kept;
}

// Moves up to `cap` kept bytes into `out`; returns how many.
size_t take(Kept &k, uint8_t *out, size_t cap) {
    const size_t n = std::min(cap, k.bytes.size());
    std::copy_n(k.bytes.begin(), n, out);
    k.bytes.erase(k.bytes.begin(), k.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

int one_byte_reply(int32_t sn, uint8_t sub, const Payload &p) {
    Reply r(kAnyReplyCap);
    return rule_len_only(transfer(sn, VK_CMD_UART, sub, p, r), r, 1, VK_ERR_UART);
}

}  // namespace

extern "C" {

VK_API int UART_Init(int32_t sn, int channel, int32_t baud_rate, int word_length, int stop_bits,
                     int parity, int flow_control) {
    return guarded([&] {
        Payload p(9);
        p.u8(channel).u32(static_cast<uint32_t>(baud_rate)).u8(word_length).u8(stop_bits);
        p.u8(parity).u8(flow_control);
        return one_byte_reply(sn, kSubInit, p);
    });
}

VK_API int UART_Write(int32_t sn, int channel, const uint8_t *data, int length) {
    return guarded([&] {
        if (length < 0 || (length > 0 && !data) || static_cast<size_t>(length) + 5 > kMaxPayload)
            return VK_ERR_PARAM;
        Payload p(5 + static_cast<size_t>(length));
        p.u8(channel).u32(static_cast<uint32_t>(length)).bytes(data, length);
        return one_byte_reply(sn, kSubWrite, p);
    });
}

VK_API int UART_Read(int32_t sn, int channel, uint8_t *buffer, int32_t *count, int capacity) {
    return guarded([&] {
        if (!count || capacity < 0 || (capacity > 0 && !buffer)) return VK_ERR_PARAM;
        *count = 0;
        const uint8_t ch = static_cast<uint8_t>(channel);
        int rc = 0;
        std::shared_ptr<Kept> kept = kept_for(sn, ch, true, &rc);
        if (!kept) return rc;
        std::lock_guard<std::mutex> g(kept->mu);
        const size_t cap = static_cast<size_t>(capacity);
        if (!kept->bytes.empty()) {
            *count = static_cast<int32_t>(take(*kept, buffer, cap));
            return 0;
        }
        Payload p(1);
        p.u8(ch);
        Reply r(kMaxPayload);
        rc = transfer(sn, VK_CMD_UART, kSubRead, p, r);
        if (rc < 0) return rc;
        if (r.len() < kReadHeader) return VK_ERR_UART;
        const uint8_t *data = r.data() + kReadHeader;
        const size_t n = r.len() - kReadHeader;
        const size_t now = std::min(cap, n);
        if (now) std::memcpy(buffer, data, now);
        kept->bytes.insert(kept->bytes.end(), data + now, data + n);
        *count = static_cast<int32_t>(now);
        return 0;
    });
}

VK_API int UART_Clear(int32_t sn, int channel) {
    return guarded([&] {
        const uint8_t ch = static_cast<uint8_t>(channel);
        int rc = 0;
        std::shared_ptr<Kept> kept = kept_for(sn, ch, false, &rc);
        std::unique_lock<std::mutex> g;
        if (kept) g = std::unique_lock<std::mutex>(kept->mu);
        Payload p(1);
        p.u8(ch);
        rc = one_byte_reply(sn, kSubClear, p);
        if (rc == 0 && kept) kept->bytes.clear();
        return rc;
    });
}

}  // extern "C"
