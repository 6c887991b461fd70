// The Windows socket backend under Wine, through the portable layer: start-up,
// last error, interface listing, loopback TCP and UDP exchanges, time-outs and
// a connect bounded by its time-out. Run inside the private network namespace.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "libvelkorin.h"
#include "vsockets.h"
#include "win_check.h"
#include "win_log.h"

namespace {

// Set by --in-netns (the job runs the program inside the private network
// namespace): checks that need its links then fail instead of skipping.
bool g_in_netns = false;

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

// A listening TCP socket on 127.0.0.1 with a free port.
vs_socket_t listener(uint16_t *port) {
    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, "127.0.0.1", 0);
    if (s == VS_INVALID_SOCKET) return s;
    vs_endpoint_t local{};
    if (vs_tcp_listen(s, 4) != 0 || vs_socket_get_local_endpoint(s, &local) != 0) {
        vs_socket_close(s);
        return VS_INVALID_SOCKET;
    }
    *port = local.port;
    return s;
}

bool has_interface(const char *ip) {
    vs_interface_t *list = nullptr;
    int count = 0;
    if (vs_get_interfaces(&list, &count) != 0) return false;
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || std::strcmp(list[i].ip, ip) == 0;
    vs_free_interfaces(list);
    return found;
}

// Must run first: nothing works before the layer is started.
WIN_TEST(BeforeStartEverythingRefuses) {
    CHECK_EQ(vs_is_initialized(), 0);
    CHECK(vs_socket_create(VS_SOCK_UDP, nullptr, 0) == VS_INVALID_SOCKET);
    CHECK_EQ(vs_get_last_error(), VS_ERR_INIT);
    vs_interface_t *list = nullptr;
    int count = 0;
    CHECK_EQ(vs_get_interfaces(&list, &count), VS_ERR_INIT);
    CHECK_EQ(vs_tcp_connect(5, "127.0.0.1", 80), VS_ERR_INIT);
    win_log_take();
    CHECK_EQ(vs_init(), 0);
    CHECK(win_log_contains(win_log_take(), 4, "vs_platform_init",
                           "Winsock 2.2 initialized successfully"));
    CHECK_EQ(vs_init(), 0);
    CHECK_EQ(vs_get_last_error(), 0);
}

WIN_TEST(LastErrorRoundTripsAndSendErrorIsApart) {
    vs_set_last_error(VS_ERR_NO_INTERFACE);
    CHECK_EQ(vs_get_last_error(), VS_ERR_NO_INTERFACE);
    vs_set_last_error(0);
    CHECK_EQ(vs_get_last_error(), 0);
    // A send on a socket that is not connected fails: the layer keeps its
    // code, the system's error stays with the thread that sent.
    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    CHECK(s != VS_INVALID_SOCKET);
    const char byte = 1;
    win_log_take();
    CHECK_EQ(vs_tcp_send(s, &byte, 1), VS_ERR_SEND);
    CHECK(win_log_contains(win_log_take(), 1, "vs_tcp_send", "send() failed with error: "));
    CHECK_EQ(vs_get_last_error(), VS_ERR_SEND);
    CHECK(vs_platform_send_os_error() != 0);
    int other_thread = -1;
    std::thread([&] { other_thread = vs_platform_send_os_error(); }).join();
    CHECK_EQ(other_thread, 0);
    vs_socket_close(s);
}

WIN_TEST(ArgumentRefusals) {
    CHECK(vs_socket_create(2, nullptr, 0) == VS_INVALID_SOCKET);
    CHECK_EQ(vs_get_last_error(), VS_ERR_PARAM);
    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    CHECK_EQ(vs_tcp_connect(s, "127.0.0.1", 0), VS_ERR_PARAM);
    CHECK_EQ(vs_tcp_connect(s, nullptr, 80), VS_ERR_PARAM);
    CHECK_EQ(vs_socket_set_timeout(s, -1), VS_ERR_PARAM);
    CHECK_EQ(vs_socket_set_timeout(VS_INVALID_SOCKET, 10), VS_ERR_PARAM);
    CHECK_EQ(vs_socket_close(VS_INVALID_SOCKET), VS_ERR_PARAM);
    CHECK_EQ(vs_socket_close(s), 0);
    char ip[16];
    CHECK_EQ(vs_resolve_hostname("10.0.0.7", ip), 0);
    CHECK_STREQ(ip, "10.0.0.7");
    CHECK_EQ(vs_resolve_hostname("no-such-host.invalid", ip), VS_ERR_PLATFORM);
}

WIN_TEST(InterfaceListing) {
    vs_interface_t *list = nullptr;
    int count = 0;
    CHECK_EQ(vs_get_interfaces(&list, &count), 0);
    CHECK(count > 0);
    bool loopback = false;
    for (int i = 0; i < count; ++i) {
        const vs_interface_t &r = list[i];
        std::printf("  %s ip=%s mask=%s broadcast=%s up=%d loopback=%d\n", r.name, r.ip, r.netmask,
                    r.broadcast, r.is_up, r.is_loopback);
        CHECK(r.name[0] != '\0');
        if (std::strcmp(r.ip, "127.0.0.1") == 0) {
            loopback = true;
            CHECK_EQ(r.is_loopback, 1);
            CHECK_STREQ(r.netmask, "255.0.0.0");
            CHECK_STREQ(r.broadcast, "127.255.255.255");
        }
        if (std::strcmp(r.ip, "10.213.7.1") == 0) {  // the private namespace's link
            CHECK_STREQ(r.netmask, "255.255.255.0");
            CHECK_STREQ(r.broadcast, "10.213.7.255");
            CHECK_EQ(r.is_up, 1);
            CHECK_EQ(r.is_loopback, 0);
        }
    }
    CHECK(loopback);
    vs_free_interfaces(list);
    vs_interface_t one{};
    CHECK_EQ(vs_find_interface_by_ip("127.0.0.1", &one), 0);
    CHECK_EQ(vs_find_interface_by_ip("203.0.113.77", &one), VS_ERR_NO_INTERFACE);
    CHECK_EQ(vs_get_interfaces(nullptr, &count), VS_ERR_PARAM);
}

WIN_TEST(TcpLoopbackExchange) {
    uint16_t port = 0;
    vs_socket_t srv = listener(&port);
    CHECK(srv != VS_INVALID_SOCKET);
    if (srv == VS_INVALID_SOCKET) return;
    vs_socket_t cli = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    CHECK_EQ(vs_socket_set_timeout(cli, 2000), 0);
    CHECK_EQ(vs_tcp_connect(cli, "127.0.0.1", port), 0);
    vs_endpoint_t peer{};
    vs_socket_t acc = vs_tcp_accept(srv, &peer);
    CHECK(acc != VS_INVALID_SOCKET);
    CHECK_STREQ(peer.ip, "127.0.0.1");
    CHECK_EQ(vs_socket_set_timeout(acc, 2000), 0);

    const char req[] = "\xFA\x00\x0A\x00\x00\x00\x12\x34";
    CHECK_EQ(vs_tcp_send(cli, req, 8), 8);
    // Every send starts by clearing the thread's send error (an earlier case
    // left one on this thread).
    CHECK_EQ(vs_platform_send_os_error(), 0);
    char buf[64] = {};
    int got = 0;
    while (got < 8) {
        const int n = vs_tcp_recv(acc, buf + got, sizeof buf - got);
        CHECK(n > 0);
        if (n <= 0) break;
        got += n;
    }
    CHECK(std::memcmp(buf, req, 8) == 0);
    CHECK_EQ(vs_tcp_send(acc, "pong", 4), 4);
    std::memset(buf, 0, sizeof buf);
    CHECK_EQ(vs_tcp_recv(cli, buf, sizeof buf), 4);
    CHECK_STREQ(buf, "pong");

    // Nothing queued: drain reads nothing and leaves the connection usable.
    CHECK_EQ(vs_tcp_drain(cli), 0);
    // Stale bytes (a late reply) are discarded, and only those.
    CHECK_EQ(vs_tcp_send(acc, "stale-reply", 11), 11);
    CHECK_EQ(vs_socket_wait(cli, 0, 1000), 1);
    ::Sleep(20);
    CHECK_EQ(vs_tcp_drain(cli), 11);
    CHECK_EQ(vs_socket_wait(cli, 0, 0), 0);
    CHECK_EQ(vs_socket_wait(cli, 1, 0), 1);  // writable
    // A receive with nothing coming ends at the socket time-out, as a failure.
    CHECK_EQ(vs_socket_set_timeout(cli, 200), 0);
    const auto t0 = std::chrono::steady_clock::now();
    CHECK_EQ(vs_tcp_recv(cli, buf, sizeof buf), VS_ERR_RECV);
    const long long waited = ms_since(t0);
    CHECK(waited >= 150 && waited < 1500);

    // The peer closes: drain reports the connection unusable, a receive gives 0.
    CHECK_EQ(vs_socket_close(acc), 0);
    CHECK_EQ(vs_socket_wait(cli, 0, 1000), 1);
    CHECK_EQ(vs_tcp_drain(cli), -1);
    CHECK_EQ(vs_socket_set_timeout(cli, 2000), 0);
    CHECK_EQ(vs_tcp_recv(cli, buf, sizeof buf), 0);
    vs_socket_close(cli);
    vs_socket_close(srv);
}

WIN_TEST(DrainGivesUpOnAPeerThatKeepsSending) {
    uint16_t port = 0;
    vs_socket_t srv = listener(&port);
    CHECK(srv != VS_INVALID_SOCKET);
    if (srv == VS_INVALID_SOCKET) return;
    vs_socket_t cli = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    CHECK_EQ(vs_socket_set_timeout(cli, 2000), 0);
    CHECK_EQ(vs_tcp_connect(cli, "127.0.0.1", port), 0);
    vs_socket_t acc = vs_tcp_accept(srv, nullptr);
    CHECK(acc != VS_INVALID_SOCKET);
    CHECK_EQ(vs_socket_set_timeout(acc, 500), 0);
    // The peer sends without pause (for at most 5 s): a drain that read
    // while bytes keep coming would hold its caller's lock as long.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        static const char chunk[64 * 1024] = {};
        const auto t0 = std::chrono::steady_clock::now();
        while (!stop.load() && ms_since(t0) < 5000)
            if (vs_tcp_send(acc, chunk, sizeof chunk) < 0) break;
    });
    CHECK_EQ(vs_socket_wait(cli, 0, 1000), 1);
    // Let more than a drain's limit queue up first: a drain that finds the
    // queue momentarily empty between two sends rightly stops with a count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    CHECK_EQ(vs_tcp_drain(cli), -1);
    const long long took = ms_since(t0);
    stop.store(true);
    std::printf("  drain gave the stream up after %lld ms\n", took);
    CHECK(took < 3000);
    vs_socket_close(cli);
    flood.join();
    vs_socket_close(acc);
    vs_socket_close(srv);
}

WIN_TEST(TcpConnectRefused) {
    uint16_t port = 0;
    vs_socket_t srv = listener(&port);  // find a free port, then free it again
    vs_socket_close(srv);
    vs_socket_t cli = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    const auto t0 = std::chrono::steady_clock::now();
    win_log_take();
    CHECK_EQ(vs_tcp_connect_timeout(cli, "127.0.0.1", port, 2000), VS_ERR_CONNECT);
    CHECK(ms_since(t0) < 2500);
    CHECK(win_log_contains(win_log_take(), 4, "vs_tcp_connect", "connect() failed with error: "));
    CHECK_EQ(vs_get_last_error(), VS_ERR_CONNECT);
    vs_socket_close(cli);
}

WIN_TEST(ConnectToSilentAddressIsBounded) {
    // Only inside the private namespace, whose link has no other host.
    if (!has_interface("10.213.7.1")) {
        CHECK(!g_in_netns);
        std::printf("  private namespace link not present; skipped\n");
        return;
    }
    vs_socket_t a = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    auto t0 = std::chrono::steady_clock::now();
    CHECK_EQ(vs_tcp_connect_timeout(a, "10.213.7.99", 5500, 300), VS_ERR_CONNECT);
    long long waited = ms_since(t0);
    std::printf("  bounded connect gave up after %lld ms (limit 300)\n", waited);
    CHECK(waited < 2000);
    vs_socket_close(a);
    // The plain connect is bounded by the socket's send time-out.
    vs_socket_t b = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    CHECK_EQ(vs_socket_set_timeout(b, 300), 0);
    t0 = std::chrono::steady_clock::now();
    CHECK_EQ(vs_tcp_connect(b, "10.213.7.99", 5500), VS_ERR_CONNECT);
    waited = ms_since(t0);
    std::printf("  plain connect with 300 ms time-out gave up after %lld ms\n", waited);
    CHECK(waited < 2000);
    vs_socket_close(b);
}

WIN_TEST(UnboundUdpSocketHasAddressReuse) {
    vs_socket_t s = vs_socket_create(VS_SOCK_UDP, nullptr, 0);
    CHECK(s != VS_INVALID_SOCKET);
    if (s == VS_INVALID_SOCKET) return;
    BOOL reuse = FALSE;
    int len = sizeof(reuse);
    CHECK_EQ(::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_REUSEADDR,
                          reinterpret_cast<char *>(&reuse), &len),
             0);
    CHECK(reuse != FALSE);
    vs_socket_close(s);
}

WIN_TEST(AdapterWithTwoAddressesGivesTwoRecords) {
    // The job gives the namespace's vkhost link a second address
    // (10.213.7.3/24) before the programs run.
    vs_interface_t *list = nullptr;
    int count = 0;
    win_log_take();
    CHECK_EQ(vs_get_interfaces(&list, &count), 0);
    const auto lines = win_log_take();
    CHECK(win_log_contains(lines, 4, "vs_platform_get_interfaces", "Found "));
    CHECK(win_log_contains(lines, 4, "vs_platform_get_interfaces", "IPv4 "));
    const vs_interface_t *first = nullptr, *second = nullptr;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(list[i].ip, "10.213.7.1") == 0) first = &list[i];
        if (std::strcmp(list[i].ip, "10.213.7.3") == 0) second = &list[i];
    }
    if (!g_in_netns && (first == nullptr || second == nullptr)) {
        std::printf("  second address not present; skipped\n");
    } else {
        CHECK(first != nullptr && second != nullptr);
        if (first != nullptr && second != nullptr) {
            CHECK_STREQ(first->name, second->name);
            CHECK_STREQ(second->netmask, "255.255.255.0");
            CHECK_STREQ(second->broadcast, "10.213.7.255");
        }
    }
    vs_free_interfaces(list);
}

WIN_TEST(UdpLoopbackExchangeAndTimeout) {
    vs_socket_t rx = vs_socket_create(VS_SOCK_UDP, "127.0.0.1", 0);
    vs_socket_t tx = vs_socket_create(VS_SOCK_UDP, "127.0.0.1", 0);
    CHECK(rx != VS_INVALID_SOCKET && tx != VS_INVALID_SOCKET);
    vs_endpoint_t rx_local{}, tx_local{};
    CHECK_EQ(vs_socket_get_local_endpoint(rx, &rx_local), 0);
    CHECK_EQ(vs_socket_get_local_endpoint(tx, &tx_local), 0);
    CHECK_EQ(vs_socket_set_timeout(rx, 1000), 0);
    CHECK_EQ(vs_socket_set_broadcast(tx, 1), 0);
    const char msg[] = "{\"sn\":1}";
    CHECK_EQ(vs_udp_sendto(tx, msg, sizeof msg - 1, "127.0.0.1", rx_local.port),
             static_cast<int>(sizeof msg - 1));
    char buf[64] = {};
    vs_endpoint_t from{};
    CHECK_EQ(vs_udp_recvfrom(rx, buf, sizeof buf, &from), static_cast<int>(sizeof msg - 1));
    CHECK_STREQ(buf, msg);
    CHECK_STREQ(from.ip, "127.0.0.1");
    CHECK_EQ(from.port, tx_local.port);

    // A datagram larger than the buffer: its first bytes, never more.
    const char longer[] = "0123456789abcdef";
    CHECK_EQ(vs_udp_sendto(tx, longer, 16, "127.0.0.1", rx_local.port), 16);
    char small[8] = {};
    CHECK_EQ(vs_udp_recvfrom(rx, small, sizeof small, nullptr), 8);
    CHECK(std::memcmp(small, longer, 8) == 0);

    // Nothing arrives: the time-out is a failure on Windows.
    CHECK_EQ(vs_socket_set_timeout(rx, 200), 0);
    const auto t0 = std::chrono::steady_clock::now();
    CHECK_EQ(vs_udp_recvfrom(rx, buf, sizeof buf, &from), VS_ERR_RECV);
    const long long waited = ms_since(t0);
    CHECK(waited >= 150 && waited < 1500);
    CHECK_EQ(vs_get_last_error(), VS_ERR_RECV);

    // A datagram to a port nobody listens on draws a port-unreachable answer;
    // it must not make the next receive fail (a discovery unicasting to a
    // subnet would otherwise stop at the first silent address). Windows reports
    // such answers as a reset unless the socket is told not to; Wine never
    // reports them, so here this only shows the receive path stays sound.
    uint16_t closed_port = 0;
    {
        vs_socket_t tmp = vs_socket_create(VS_SOCK_UDP, "127.0.0.1", 0);
        vs_endpoint_t e{};
        vs_socket_get_local_endpoint(tmp, &e);
        closed_port = e.port;
        vs_socket_close(tmp);
    }
    CHECK_EQ(vs_socket_set_timeout(tx, 1000), 0);
    CHECK_EQ(vs_udp_sendto(tx, "?", 1, "127.0.0.1", closed_port), 1);
    ::Sleep(50);
    CHECK_EQ(vs_udp_sendto(rx, "late", 4, "127.0.0.1", tx_local.port), 4);
    std::memset(buf, 0, sizeof buf);
    CHECK_EQ(vs_udp_recvfrom(tx, buf, sizeof buf, &from), 4);
    CHECK_STREQ(buf, "late");

    // Waiting on several sockets reports the ready one.
    CHECK_EQ(vs_udp_sendto(tx, "x", 1, "127.0.0.1", rx_local.port), 1);
    const vs_socket_t both[2] = {tx, rx};
    uint8_t ready[2] = {9, 9};
    CHECK_EQ(vs_socket_wait_many(both, 2, ready, 1000), 1);
    CHECK_EQ(ready[0], 0);
    CHECK_EQ(ready[1], 1);
    vs_socket_close(rx);
    vs_socket_close(tx);
}

}  // namespace

int main(int argc, char **argv) {
    const char *filter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-netns") == 0)
            g_in_netns = true;
        else
            filter = argv[i];
    }
    return wincheck::run(filter);
}
