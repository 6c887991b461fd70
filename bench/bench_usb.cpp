// One USB frame exchange through the library (frame build, cipher, CRC, bulk
// OUT, bulk IN, reply check) side by side with the stand-in bus's own bulk
// round trip of the same bytes to the same simulated board, and with a bare
// round trip to a device that answers a canned reply. The differences are the
// library's own cost per exchange and the board model's.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "dev_list.h"
#include "frame.h"
#include "libvelkorin.h"
#include "sim_board.h"
#include "usbdev.h"
#include "vkusb.h"
#include "vkusb_board.h"

namespace {

constexpr int32_t kSn = 0x00C0FFEE;

struct Bench {
    Bench() : board(kSn) {
        vkusb::reset();
        board_id = vkusb::add_board(board);
        vkusb::DeviceSpec canned_spec;
        canned_spec.sn_word = 0x0BADF00D;
        canned_spec.bus = 2;
        canned_spec.handler = [this](const uint8_t *, size_t) {
            vkusb::Reply r;
            r.bytes = canned_reply;
            return r;
        };
        canned_id = vkusb::add_device(canned_spec);
        std::vector<int32_t> sns(VK_MAX_DEVICES);
        ok = UsbDevice_Scan(sns.data()) == 2 && UsbDevice_Open(kSn) == 0;
        // One exchange through the library gives the request bytes to replay
        // and the reply bytes the canned device sends back.
        uint8_t reply[64];
        uint32_t n = 0;
        ok = ok && frame_transfer(kSn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 1000) == 0;
        {
            std::lock_guard<std::mutex> g(board.mutex());
            request = board.state().last_frame;
        }
        canned_reply = board.handle(vksim::Framing::Usb, request.data(), request.size()).bytes;
    }
    ~Bench() {
        UsbDevice_Close(kSn);
        vkusb::reset();
        std::vector<int32_t> sns(VK_MAX_DEVICES);
        UsbDevice_Scan(sns.data());
    }

    vksim::Board board;
    int board_id = 0;
    int canned_id = 0;
    bool ok = false;
    std::vector<uint8_t> request;
    std::vector<uint8_t> canned_reply;
};

Bench &bench() {
    static Bench b;
    return b;
}

// Opens a handle of its own on a stand-in device by bus and address.
libusb_device_handle *open_raw(int id) {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    libusb_device_handle *h = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) == vkusb::bus_of(id) &&
            libusb_get_device_address(list[i]) == vkusb::address_of(id)) {
            if (libusb_open(list[i], &h) != 0 || libusb_claim_interface(h, 0) != 0) h = nullptr;
        }
    }
    libusb_free_device_list(list, 1);
    return h;
}

void close_raw(libusb_device_handle *h) {
    if (h == nullptr) return;
    libusb_release_interface(h, 0);
    libusb_close(h);
}

void round_trips(benchmark::State &state, libusb_device_handle *h, const std::vector<uint8_t> &req) {
    std::vector<uint8_t> rx(128);
    for (auto _ : state) {
        int done = 0;
        int rc = libusb_bulk_transfer(h, 0x01, const_cast<uint8_t *>(req.data()),
                                      static_cast<int>(req.size()), &done, 1000);
        rc |= libusb_bulk_transfer(h, 0x81, rx.data(), static_cast<int>(rx.size()), &done, 1000);
        if (rc != 0) {
            state.SkipWithError("bulk round trip failed");
            break;
        }
        benchmark::DoNotOptimize(rx.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(req.size() + bench().canned_reply.size()));
}

void BM_LibraryFrameExchange(benchmark::State &state) {
    Bench &b = bench();
    if (!b.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint8_t reply[64];
    for (auto _ : state) {
        uint32_t n = 0;
        if (frame_transfer(kSn, VK_CMD_MISC, 0, nullptr, 0, reply, sizeof reply, &n, 1000) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(b.request.size() + b.canned_reply.size()));
}
BENCHMARK(BM_LibraryFrameExchange);

// The same request bytes to the same board, straight through the bus.
void BM_BusRoundTripToBoard(benchmark::State &state) {
    Bench &b = bench();
    // The library's counted open keeps the board's interface claimed; the raw
    // handle needs it, so the counted open is closed meanwhile.
    UsbDevice_Close(kSn);
    libusb_device_handle *h = b.ok ? open_raw(b.board_id) : nullptr;
    if (h == nullptr) {
        state.SkipWithError("set-up failed");
    } else {
        round_trips(state, h, b.request);
    }
    close_raw(h);
    UsbDevice_Open(kSn);
}
BENCHMARK(BM_BusRoundTripToBoard);

// The bus alone: a device that answers a canned reply of the same size.
void BM_BusRoundTripCanned(benchmark::State &state) {
    Bench &b = bench();
    libusb_device_handle *h = b.ok ? open_raw(b.canned_id) : nullptr;
    if (h == nullptr) {
        state.SkipWithError("set-up failed");
    } else {
        round_trips(state, h, b.request);
    }
    close_raw(h);
}
BENCHMARK(BM_BusRoundTripCanned);

}  // namespace

BENCHMARK_MAIN();
