// USB transport: the library's frame exchange against the work any exchange
// of the same frame cannot avoid, interleaved in one loop (see pair.h).
//
// UsbExchangeVsCipherCrc: the firmware-version query through the library
// (export, frame layer, USB transport) on an open board, against the
// library's own cipher and CRC work on the same frame (build, encipher and
// CRC of the request; CRC check, decipher and payload copy of the reply, with
// the library's encrypt / decrypt / CRC functions) plus one bulk OUT and one
// bulk IN transfer of the same bytes through the stand-in bus.
//
// Why the bus transfers are in the baseline: there is no wire here; the
// stand-in bus's two transfers (its lock, its bookkeeping, the copies) cost
// microseconds, the cipher and CRC of a 16-byte frame some tens of
// nanoseconds. The library's exchange cannot skip those transfers, so a
// baseline without them would measure the stand-in, not the library. With
// them, the ratio is the library's own cost per exchange over the cheapest
// exchange possible on this bus. Goal: library / baseline <= 1.3. The pair
// runs five times; the report takes the median.
//
// Both sides talk to devices that answer with a canned reply (made once by
// the simulated board model for that device's serial number, then replayed),
// so no board model runs inside the loop. They use two such devices, one
// each: the library keeps its board's interface claimed while it is open.
//
// UsbCipherAndCrc: the cipher and CRC work alone, for the record.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstring>
#include <vector>

#include "crc.h"
#include "crc8.h"
#include "encrypt.h"
#include "libvelkorin.h"
#include "pair.h"
#include "sim_board.h"
#include "vkusb.h"

namespace {

constexpr int32_t kLibSn = 0x00C0FFEE;
constexpr int32_t kRawSn = 0x0BADF00D;
constexpr uint8_t kSubFwVersion = 0;  // class VK_CMD_MISC

// A device whose bulk IN gives back a reply the board model made once, for
// the first request, and then the same bytes for every request.
struct CannedDevice {
    explicit CannedDevice(int32_t sn, uint8_t bus) : board(sn, "VK2410", "4.7.1") {
        vkusb::DeviceSpec spec;
        spec.sn_word = static_cast<uint32_t>(sn);
        spec.bus = bus;
        spec.handler = [this](const uint8_t *data, size_t len) {
            if (reply.empty()) reply = board.handle(vksim::Framing::Usb, data, len).bytes;
            vkusb::Reply r;
            r.bytes = reply;
            return r;
        };
        id = vkusb::add_device(spec);
    }
    vksim::Board board;
    std::vector<uint8_t> reply;
    int id = 0;
};

// The library's cipher and CRC work on one exchange of a frame without
// payload, as the frame layer does it, and the bus transfers between.
class IdealExchange {
  public:
    IdealExchange(int32_t sn, libusb_device_handle *h) : h_(h) {
        uint8_t b[4] = {uint8_t(sn), uint8_t(sn >> 8), uint8_t(sn >> 16), uint8_t(sn >> 24)};
        key_ = kx_CRC8_Calc(b, 4);
    }

    // Request: header, enciphered body (two random bytes, pad count, class,
    // sub-command, padding to 8), CRC-16 high byte first.
    void build_request(uint8_t cls, uint8_t sub) {
        std::memset(tx_, 0, sizeof tx_);
        tx_[0] = 0xFA;
        tx_[1] = 0xFB;
        tx_[2] = 0;
        tx_[3] = kBodyLen;
        uint8_t *body = tx_ + 4;
        body[3] = cls;
        body[4] = sub;
        encrypt(body, 0, kBodyLen, key_);
        const uint16_t crc = CRC16MODBUS_Calc(tx_, kBodyLen + 4);
        tx_[4 + kBodyLen] = static_cast<uint8_t>(crc >> 8);
        tx_[5 + kBodyLen] = static_cast<uint8_t>(crc);
    }

    // Reply: CRC, length, decipher, pad count, class and sub-command checked;
    // the payload copied out. Returns its length, or -1.
    int check_reply(uint8_t cls, uint8_t sub, int got, uint8_t *out, int cap) {
        if (got <= 6 || rx_[0] != 0xFA || rx_[1] != 0xFB) return -1;
        const uint16_t crc = CRC16MODBUS_Calc(rx_, static_cast<uint32_t>(got - 2));
        if (crc != (rx_[got - 2] << 8 | rx_[got - 1])) return -1;
        const uint32_t l = static_cast<uint32_t>(rx_[2] << 8 | rx_[3]);
        if (static_cast<uint32_t>(got) != l + 6 || l < 10 || (l - 2) % 8 != 0) return -1;
        uint8_t *body = rx_ + 4;
        int32_t n = -1;
        decrypt(body, &n, l, key_);
        const uint32_t pad = body[2];
        if (pad < 2 || pad > l - 3) return -1;
        n = static_cast<int32_t>(l - pad - 3);
        if (body[3] != cls || body[4] != sub || n > cap) return -1;
        if (n > 0) std::memcpy(out, body + 5, static_cast<size_t>(n));
        return n;
    }

    bool exchange(uint8_t cls, uint8_t sub) {
        build_request(cls, sub);
        int done = 0;
        if (libusb_bulk_transfer(h_, 0x01, tx_, sizeof tx_, &done, 1000) != 0) return false;
        int got = 0;
        if (libusb_bulk_transfer(h_, 0x81, rx_, sizeof rx_, &got, 1000) != 0) return false;
        uint8_t out[VK_TEXT_SIZE];
        return check_reply(cls, sub, got, out, sizeof out) >= 0;
    }

    // The cipher and CRC work alone, on the reply last received.
    bool cipher_and_crc(uint8_t cls, uint8_t sub, int got) {
        build_request(cls, sub);
        std::memcpy(rx_, kept_, static_cast<size_t>(got));
        uint8_t out[VK_TEXT_SIZE];
        return check_reply(cls, sub, got, out, sizeof out) >= 0;
    }
    int keep_reply(const std::vector<uint8_t> &r) {
        if (r.size() > sizeof kept_) return -1;
        std::memcpy(kept_, r.data(), r.size());
        return static_cast<int>(r.size());
    }

  private:
    static constexpr uint32_t kBodyLen = 10;  // roundup8(0 + 3) + 2
    libusb_device_handle *h_;
    uint8_t key_ = 0;
    uint8_t tx_[kBodyLen + 6] = {};
    uint8_t rx_[128] = {};
    uint8_t kept_[128] = {};
};

// Opens a handle of its own on a stand-in device by bus and address.
libusb_device_handle *open_raw(int id) {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device_handle *h = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) == vkusb::bus_of(id) &&
            libusb_get_device_address(list[i]) == vkusb::address_of(id)) {
            if (libusb_open(list[i], &h) != 0) {
                h = nullptr;
            } else if (libusb_claim_interface(h, 0) != 0) {
                libusb_close(h);
                h = nullptr;
            }
        }
    }
    libusb_free_device_list(list, 1);
    return h;
}

struct Rig {
    Rig() : lib_dev(kLibSn, 1), raw_dev(kRawSn, 2) {
        std::vector<int32_t> sns(VK_MAX_DEVICES);
        if (UsbDevice_Scan(sns.data()) < 1 || UsbDevice_Open(kLibSn) != 0) return;
        raw = open_raw(raw_dev.id);
        ok = raw != nullptr;
    }
    ~Rig() {
        if (raw != nullptr) {
            libusb_release_interface(raw, 0);
            libusb_close(raw);
        }
        UsbDevice_Close(kLibSn);
    }
    CannedDevice lib_dev, raw_dev;
    libusb_device_handle *raw = nullptr;
    bool ok = false;
};

Rig *g_rig = nullptr;
Rig *rig() {
    if (g_rig == nullptr) g_rig = new Rig();
    return g_rig->ok ? g_rig : nullptr;
}

void BM_UsbExchangeVsCipherCrc(benchmark::State &state) {
    Rig *r = rig();
    if (r == nullptr) {
        state.SkipWithError("the stand-in bus did not give the two devices");
        return;
    }
    char version[VK_TEXT_SIZE];
    auto library = [&] { return MISC_GetFwVersion(kLibSn, version) == 0; };
    IdealExchange ideal(kRawSn, r->raw);
    auto baseline = [&] { return ideal.exchange(VK_CMD_MISC, kSubFwVersion); };
    if (!library() || !baseline()) {
        state.SkipWithError("no reply from the canned devices");
        return;
    }
    pair::interleave(state, library, baseline);
    state.counters["reply_bytes"] = static_cast<double>(r->lib_dev.reply.size());
}
BENCHMARK(BM_UsbExchangeVsCipherCrc)->UseRealTime()->Repetitions(5);

void BM_UsbCipherAndCrc(benchmark::State &state) {
    Rig *r = rig();
    if (r == nullptr || r->raw_dev.reply.empty()) {
        state.SkipWithError("no canned reply (run with UsbExchangeVsCipherCrc first)");
        return;
    }
    IdealExchange ideal(kRawSn, r->raw);
    const int got = ideal.keep_reply(r->raw_dev.reply);
    for (auto _ : state) {
        if (!ideal.cipher_and_crc(VK_CMD_MISC, kSubFwVersion, got)) {
            state.SkipWithError("the canned reply did not check");
            break;
        }
    }
}
BENCHMARK(BM_UsbCipherAndCrc);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_rig;
    g_rig = nullptr;
    return 0;
}
