// Serial link on a pseudo-terminal: a frame exchange through the library
// beside a raw write-and-read of the very same bytes over the same terminal
// (the floor the transport can reach), and the time the probe needs to find a
// board at the first and at the last combination of its table.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "SerialPortDev.h"
#include "crc.h"
#include "dev_list.h"
#include "libvelkorin.h"
#include "sim_board.h"
#include "sim_serial.h"
#include "vuart.h"

namespace {

constexpr int32_t kSn = 0x00C0FFEE;

struct Rig {
    Rig() : board(kSn, "VK2410"), front(board) { set(2000000, 2, 1, 1); }
    void set(uint32_t baud, uint8_t parity, uint8_t stop, uint8_t flow) {
        std::lock_guard<std::mutex> g(board.mutex());
        board.state().link = vksim::LinkSettings{baud, parity, stop, flow};
    }
    vksim::Board board;
    vksim::SerialFront front;
};

Rig &rig() {
    static Rig r;
    return r;
}

void drop_records() {
    std::lock_guard<std::mutex> reg(vk_registry_lock());
    vk_list_clear(VK_DEV_SERIAL, uart_del_callback);
}

// The link-settings read (class 0, sub 11) as the library frames it.
std::vector<uint8_t> link_read_frame() {
    std::vector<uint8_t> f = {0xFA, 0x02, 0x00, 0x0B, 0x00, 0x00};
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(f.size()));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
}

void BM_FrameExchange(benchmark::State &state) {
    Rig &r = rig();
    r.set(2000000, 2, 1, 1);
    drop_records();
    int32_t sn = 0;
    if (CH343Dev_Add(r.front.path().c_str(), &sn) != 0 || SerialPortDev_Open(sn) != 0) {
        state.SkipWithError("board not reachable");
        return;
    }
    for (auto _ : state) {
        uint32_t baud = 0;
        int32_t parity = 0, stop = 0, flow = 0;
        if (MISC_GetLinkUart(sn, &baud, &parity, &stop, &flow) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (8 + 16));
    // What the same 24 bytes would take on a real wire at this rate (11 bits a
    // byte with parity): the pseudo-terminal itself has no line rate.
    state.counters["wire_us"] = 24.0 * 11.0 / 2000000.0 * 1e6;
    SerialPortDev_Close(sn);
    drop_records();
}
BENCHMARK(BM_FrameExchange)->Unit(benchmark::kMicrosecond);

// Same request bytes, same reply bytes, same terminal and board; no frame layer.
void BM_RawWriteRead(benchmark::State &state) {
    Rig &r = rig();
    r.set(2000000, 2, 1, 1);
    drop_records();
    vuart_init();
    const vuart_config_t cfg = ch343_link_to_config(2000000, 2, 1, 1);
    vuart_port_t *port = nullptr;
    if (vuart_open(r.front.path().c_str(), &cfg, &port) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const std::vector<uint8_t> req = link_read_frame();
    uint8_t reply[64];
    for (auto _ : state) {
        uint32_t written = 0;
        if (vuart_write(port, req.data(), static_cast<uint32_t>(req.size()), &written) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        uint32_t have = 0;
        while (have < 16) {
            uint32_t got = 0;
            if (vuart_read(port, reply + have, 16 - have, &got) != 0) break;
            if (got == 0) break;  // the port's read time-out passed
            have += got;
        }
        if (have < 16) {
            state.SkipWithError("short reply");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (8 + 16));
    vuart_close(port);
}
BENCHMARK(BM_RawWriteRead)->Unit(benchmark::kMicrosecond);

// The probe, from opening the port to the answer at combination `index`.
void probe_at(benchmark::State &state, int index) {
    Rig &r = rig();
    uint32_t baud = 0;
    int32_t parity = 0, stop = 0, flow = 0;
    ch343_probe_combination(index, &baud, &parity, &stop, &flow);
    r.set(baud, static_cast<uint8_t>(parity), static_cast<uint8_t>(stop),
          static_cast<uint8_t>(flow));
    drop_records();
    vuart_init();
    for (auto _ : state) {
        vuart_config_t found{};
        int32_t sn = 0;
        if (ch343_match(r.front.path().c_str(), &found, nullptr, &sn) != 0 || sn != kSn) {
            state.SkipWithError("probe did not find the board");
            break;
        }
    }
    state.counters["combinations"] = index + 1;
}

void BM_ProbeFirstCombination(benchmark::State &state) { probe_at(state, 0); }
BENCHMARK(BM_ProbeFirstCombination)->Unit(benchmark::kMillisecond);

// The board at 1500000 baud, odd parity, two stop bits, no flow control: the
// last of the 132 combinations.
void BM_ProbeLastCombination(benchmark::State &state) {
    probe_at(state, CH343_PROBE_COMBINATIONS - 1);
}
BENCHMARK(BM_ProbeLastCombination)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
