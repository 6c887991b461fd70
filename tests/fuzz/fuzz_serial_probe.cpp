// Serial probe reply reader and checks: the fuzz input is what arrives on the
// port after an identification query (a pipe stands in for the port, so the
// reader's own availability and read calls run unchanged).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "SerialPortDev.h"
#include "fuzz_common.h"
#include "vuart.h"

namespace {
int g_rd = -1, g_wr = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    g_rd = fds[0];
    g_wr = fds[1];
    fcntl(g_rd, F_SETFL, O_NONBLOCK);
    fcntl(g_wr, F_SETFL, O_NONBLOCK);
    fcntl(g_wr, F_SETPIPE_SZ, 1 << 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    // Empty the pipe from the previous input, then queue this one.
    uint8_t junk[512];
    while (read(g_rd, junk, sizeof junk) > 0) {
    }
    size_t off = 0;
    while (off < size) {
        ssize_t w = write(g_wr, data + off, size - off);
        if (w <= 0) std::abort();
        off += static_cast<size_t>(w);
    }

    vuart_port_t port{};
    port.is_open = 1;
    port.fd = g_rd;
    // The exact size the probe uses, so a write past it is caught.
    std::vector<uint8_t> buf(CH343_REPLY_MAX);
    uint32_t count = 0xFFFFFFFFu;
    const int rc = ch343_read_reply(&port, buf.data(), &count, 2);
    FUZZ_CHECK(count <= CH343_REPLY_MAX);
    if (rc == 0) FUZZ_CHECK(count >= 8);
    for (uint8_t sub : {uint8_t{1}, uint8_t{5}}) {
        if (!ch343_check_reply(buf.data(), count, sub)) continue;
        // A reply that passes names a payload that lies inside what arrived.
        const uint32_t l = (uint32_t(buf[4]) << 8) | buf[5];
        FUZZ_CHECK(l <= CH343_PAYLOAD_MAX && l + 8 <= count);
    }
    // The field extraction that follows the checks, on the same bytes.
    char product[128];
    std::memset(product, 0x55, sizeof product);
    if (ch343_parse_product_reply(buf.data(), count, product))
        FUZZ_CHECK(std::memchr(product, '\0', sizeof product) != nullptr && product[0] == 'V');
    int32_t sn = 0;
    (void)ch343_parse_sn_reply(buf.data(), count, &sn);
    return 0;
}
