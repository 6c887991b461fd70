// The Windows serial backend under Wine: discovery, refusals before the port
// is touched, and, when a port wired to an echo peer is named on the command
// line (--port COMn), open, settings, exchange and the read deadline.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "libvelkorin.h"
#include "vuart.h"
#include "vuart_win_parse.h"
#include "win_check.h"
#include "win_log.h"
#include "windows/vuart_windows.h"

namespace {

std::string g_port;  // empty: no echo port available

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

WIN_TEST(EnumerationListsConsistently) {
    vuart_init();
    vuart_port_info_t *list = reinterpret_cast<vuart_port_info_t *>(1);
    uint32_t count = 99;
    CHECK_EQ(vuart_enumerate_ports(&list, &count), 0);
    CHECK((list == nullptr) == (count == 0));
    for (uint32_t i = 0; i < count; ++i) {
        // Every listed port has a name found in its friendly name.
        CHECK(std::strncmp(list[i].path, "COM", 3) == 0 ||
              std::strncmp(list[i].path, "LPT", 3) == 0);
        CHECK(std::strstr(list[i].name, list[i].path) != nullptr);
        CHECK(list[i].description[0] != '\0');
    }
    std::printf("  %u port(s) listed\n", count);
    vuart_free_port_list(list);
    CHECK_EQ(vuart_platform_enumerate_ports_win(nullptr, &count), VK_ERR_PARAM);
}

WIN_TEST(OpenRefusalsLeaveNothingOpen) {
    vuart_init();
    vuart_port_t *port = nullptr;
    // A port that does not exist: the driver hint is logged, nothing is allocated.
    win_log_take();
    CHECK_EQ(vuart_open("COM250", nullptr, &port), VK_ERR_UART);
    CHECK(port == nullptr);
    const auto lines = win_log_take();
    CHECK(win_log_contains(lines, 1, "vuart_platform_open_win", "open COM250 failed (err="));
    CHECK(win_log_contains(
        lines, 1, "vuart_platform_open_win",
        "Please confirm the CH343 driver is installed and the port name is correct."));
    const vuart_config_t slow = {110, 8, 1, 0, 0, 100, 100};
    CHECK_EQ(vuart_open("COM250", &slow, &port), VK_ERR_PARAM);
    const vuart_config_t flow2 = {9600, 8, 1, 0, 2, 100, 100};
    CHECK_EQ(vuart_open("COM250", &flow2, &port), VK_ERR_PARAM);
    // Negative time-outs are refused before the port is touched.
    const vuart_config_t neg_read = {9600, 8, 1, 0, 0, -1, 100};
    const vuart_config_t neg_write = {9600, 8, 1, 0, 0, 100, -20};
    CHECK_EQ(vuart_platform_open_win("COM250", &neg_read, &port), VK_ERR_PARAM);
    CHECK_EQ(vuart_platform_open_win("COM250", &neg_write, &port), VK_ERR_PARAM);
    CHECK(port == nullptr);
    // A name too long for the device namespace is refused, never cut.
    const std::string long_name(70, 'C');
    CHECK_EQ(vuart_platform_open_win(long_name.c_str(), &VUART_DEFAULT_CONFIG, &port),
             VK_ERR_PARAM);
    CHECK_EQ(vuart_close(nullptr), VK_ERR_PARAM);
    CHECK_EQ(vuart_flush_all(nullptr), VK_ERR_PARAM);
}

WIN_TEST(EchoPortExchange) {
    if (g_port.empty()) {
        std::printf("  no echo port given; exchange not run\n");
        return;
    }
    vuart_init();
    vuart_port_t *port = nullptr;
    // (That a rate missing from the system's table, such as 14400, reaches the
    // port unchanged is checked by the native suite: a pseudo-terminal behind
    // Wine only takes the standard rates.)
    const vuart_config_t cfg = {57600, 8, 1, 0, 0, 300, 500};
    CHECK_EQ(vuart_open(g_port.c_str(), &cfg, &port), 0);
    if (port == nullptr) return;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    CHECK(::GetCommState(port->handle, &dcb));
    CHECK_EQ(dcb.BaudRate, 57600u);
    CHECK_EQ(dcb.ByteSize, 8);
    COMMTIMEOUTS ct{};
    CHECK(::GetCommTimeouts(port->handle, &ct));
    CHECK_EQ(ct.ReadTotalTimeoutMultiplier, 0u);
    CHECK_EQ(ct.ReadTotalTimeoutConstant, 300u);

    const uint8_t frame[] = {0xFA, 0x00, 0x07, 0x01, 0x00, 0x03, 'a', 'b', 'c', 0x12, 0x34};
    uint32_t written = 0;
    CHECK_EQ(vuart_write(port, frame, sizeof frame, &written), 0);
    CHECK_EQ(written, static_cast<uint32_t>(sizeof frame));
    uint8_t back[64] = {};
    uint32_t total = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (total < sizeof frame && ms_since(t0) < 3000) {
        uint32_t got = 0;
        CHECK_EQ(vuart_read(port, back + total, sizeof back - total, &got), 0);
        total += got;
    }
    CHECK_EQ(total, static_cast<uint32_t>(sizeof frame));
    CHECK(std::memcmp(back, frame, sizeof frame) == 0);

    // An idle read with a large buffer ends at the read time-out, not
    // seconds later for every byte it could have held.
    uint8_t big[4096];
    uint32_t got = 7;
    const auto t1 = std::chrono::steady_clock::now();
    CHECK_EQ(vuart_read(port, big, sizeof big, &got), 0);
    const long long idle_ms = ms_since(t1);
    CHECK_EQ(got, 0u);
    CHECK(idle_ms < 1500);
    std::printf("  idle read of 4096 bytes returned after %lld ms (time-out 300)\n", idle_ms);

    // Settings change on an open port; refused settings keep the old ones.
    vuart_config_t now{};
    const vuart_config_t next = {230400, 7, 3, 2, 0, 50, 50};
    CHECK_EQ(vuart_configure(port, &next), 0);
    CHECK_EQ(vuart_get_config(port, &now), 0);
    CHECK_EQ(now.baud_rate, 230400);
    CHECK(::GetCommState(port->handle, &dcb));
    CHECK_EQ(dcb.BaudRate, 230400u);
    // (A pseudo-terminal keeps 8 data bits and no parity whatever it is told;
    // the stop bits and the rate show that the new state reached the port.)
    CHECK_EQ(dcb.StopBits, TWOSTOPBITS);
    const vuart_config_t bad = {230400, 8, 1, 0, 0, -5, 50};
    CHECK_EQ(vuart_configure(port, &bad), VK_ERR_PARAM);
    CHECK_EQ(vuart_get_config(port, &now), 0);
    CHECK_EQ(now.read_timeout_ms, 50);
    CHECK_EQ(vuart_flush_all(port), 0);
    CHECK_EQ(vuart_close(port), 0);
}

}  // namespace

int main(int argc, char **argv) {
    const char *filter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            g_port = argv[++i];
        else
            filter = argv[i];
    }
    return wincheck::run(filter);
}
