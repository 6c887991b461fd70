// The socket layer on loopback: the not-started state, argument checks and
// codes, interface look-ups, time-outs, connect failures and interruptions,
// and a TCP round trip through listen / accept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_net_fixture.h"

using namespace std::chrono_literals;

namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log;
int capture(int, const char *line) {
    std::lock_guard<std::mutex> g(g_log_mutex);
    g_log.emplace_back(line);
    return 0;
}
bool logged(const std::string &text) {
    std::lock_guard<std::mutex> g(g_log_mutex);
    for (const auto &l : g_log)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// A free TCP port on a loopback address: bound, then closed.
uint16_t closed_port(const std::string &ip) {
    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, ip.c_str(), 0);
    vs_endpoint_t ep{};
    EXPECT_EQ(vs_socket_get_local_endpoint(s, &ep), 0);
    vs_socket_close(s);
    return ep.port;
}

}  // namespace

// Runs in a fresh process: nothing has started the layer there.
TEST(SocketLayerDeathTest, EveryCallBeforeInitFailsWithMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = vs_is_initialized() == 0;
            ok = ok && vs_socket_create(VS_SOCK_UDP, nullptr, 0) == VS_INVALID_SOCKET;
            ok = ok && vs_get_last_error() == -1;
            vs_set_last_error(0);
            ok = ok && vs_tcp_connect(3, "127.0.0.1", 80) == -1 && vs_get_last_error() == -1;
            vs_interface_t *l = nullptr;
            int c = 0;
            ok = ok && vs_get_interfaces(&l, &c) == -1;
            ok = ok && vs_cleanup() == -1;
            char out[16];
            ok = ok && vs_resolve_hostname("10.0.0.7", out) == 0;  // needs no start
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SocketLayer, CodesAndArgumentChecks) {
    ASSERT_EQ(vs_init(), 0);
    EXPECT_EQ(vs_init(), 0);
    EXPECT_EQ(vs_is_initialized(), 1);
    EXPECT_STREQ(vs_get_error_string(0), "Success");
    EXPECT_STREQ(vs_get_error_string(-5), "Socket connect failed");
    EXPECT_STREQ(vs_get_error_string(-12), "Platform specific error");
    EXPECT_STREQ(vs_get_error_string(-13), "Unknown error");
    EXPECT_STREQ(vs_get_error_string(1), "Unknown error");

    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    ASSERT_NE(s, VS_INVALID_SOCKET);
    EXPECT_EQ(vs_tcp_connect(s, "127.0.0.1", 0), -2);
    EXPECT_EQ(vs_get_last_error(), -2);
    EXPECT_EQ(vs_tcp_connect(s, nullptr, 80), -2);
    EXPECT_EQ(vs_tcp_connect(VS_INVALID_SOCKET, "127.0.0.1", 80), -2);
    EXPECT_EQ(vs_tcp_send(s, nullptr, 4), -2);
    EXPECT_EQ(vs_tcp_send(s, "x", 0), -2);
    EXPECT_EQ(vs_socket_set_timeout(s, -1), -2);
    EXPECT_EQ(vs_socket_create(2, nullptr, 0), VS_INVALID_SOCKET);
    EXPECT_EQ(vs_get_last_error(), -2);
    EXPECT_EQ(vs_socket_close(s), 0);
    EXPECT_EQ(vs_socket_close(VS_INVALID_SOCKET), -2);

    char ip[16];
    EXPECT_EQ(vs_resolve_hostname("10.0.0.7", ip), 0);
    EXPECT_STREQ(ip, "10.0.0.7");
    EXPECT_EQ(vs_resolve_hostname(nullptr, ip), -2);

    vs_socket_t u = vs_socket_create(VS_SOCK_UDP, nullptr, 0);
    ASSERT_NE(u, VS_INVALID_SOCKET);
    EXPECT_EQ(vs_udp_broadcast(u, "x", 1, 0, nullptr), -2);
    EXPECT_EQ(vs_udp_broadcast(u, "x", 1, 5588, "203.0.113.9"), -10);
    // Address reuse on; port reuse only where a second socket must share a
    // port, so no other process can take this socket's traffic.
    int v = -1;
    socklen_t len = sizeof(v);
    ASSERT_EQ(getsockopt(static_cast<int>(u), SOL_SOCKET, SO_REUSEADDR, &v, &len), 0);
    EXPECT_NE(v, 0);
    ASSERT_EQ(getsockopt(static_cast<int>(u), SOL_SOCKET, SO_REUSEPORT, &v, &len), 0);
    EXPECT_EQ(v, 0);
    vs_socket_close(u);
}

TEST(SocketLayer, InterfaceLookUps) {
    ASSERT_EQ(vs_init(), 0);
    vs_interface_t itf{};
    ASSERT_EQ(vs_find_interface_by_name("lo", &itf), 0);
    EXPECT_STREQ(itf.ip, "127.0.0.1");
    EXPECT_STREQ(itf.netmask, "255.0.0.0");
    EXPECT_EQ(itf.is_loopback, 1);
    EXPECT_EQ(vs_find_interface_by_ip("127.0.0.1", &itf), 0);
    EXPECT_STREQ(itf.name, "lo");
    EXPECT_EQ(vs_find_interface_by_ip("203.0.113.9", &itf), -10);
    EXPECT_EQ(vs_get_last_error(), -10);
    EXPECT_EQ(vs_find_interface_by_name("no-such-if0", &itf), -10);
    EXPECT_EQ(vs_find_interface_by_name(nullptr, &itf), -2);
    EXPECT_EQ(vs_get_interfaces(nullptr, nullptr), -2);
}

TEST(SocketLayer, UdpReceiveTimeOutIsAnEmptyResult) {
    ASSERT_EQ(vs_init(), 0);
    vs_socket_t u = vs_socket_create(VS_SOCK_UDP, "127.0.0.1", 0);
    ASSERT_NE(u, VS_INVALID_SOCKET);
    ASSERT_EQ(vs_socket_set_timeout(u, 200), 0);
    char buf[16];
    vs_endpoint_t from{};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vs_udp_recvfrom(u, buf, sizeof(buf), &from), 0);
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, 150ms);
    EXPECT_LT(spent, 2000ms);
    EXPECT_EQ(vs_udp_recvfrom(u, nullptr, 4, nullptr), -2);

    // A datagram to itself comes back with its sender.
    vs_endpoint_t me{};
    ASSERT_EQ(vs_socket_get_local_endpoint(u, &me), 0);
    ASSERT_EQ(vs_udp_sendto(u, "ping", 4, "127.0.0.1", me.port), 4);
    ASSERT_EQ(vs_udp_recvfrom(u, buf, sizeof(buf), &from), 4);
    EXPECT_STREQ(from.ip, "127.0.0.1");
    EXPECT_EQ(from.port, me.port);
    vs_socket_close(u);
}

TEST(SocketLayer, ConnectToAClosedPortIsRefusedWithItsHint) {
    ASSERT_EQ(vs_init(), 0);
    idebug_set_log_cb(capture);
    idebug_set_log_level(4);
    const std::string ip = nettest::random_loopback();
    const uint16_t port = closed_port(ip);
    vs_socket_t s = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    EXPECT_EQ(vs_tcp_connect(s, ip.c_str(), port), -5);
    EXPECT_EQ(vs_get_last_error(), -5);
    EXPECT_TRUE(logged("Connection refused - target device may not be listening on port " +
                       std::to_string(port)));
    vs_socket_close(s);
    idebug_set_log_level(0);
    idebug_set_log_cb(nullptr);
}

TEST(SocketLayer, TcpRoundTripThroughListenAndAccept) {
    ASSERT_EQ(vs_init(), 0);
    const std::string ip = nettest::random_loopback();
    vs_socket_t l = vs_socket_create(VS_SOCK_TCP, ip.c_str(), 0);
    ASSERT_NE(l, VS_INVALID_SOCKET);
    ASSERT_EQ(vs_tcp_listen(l, 4), 0);
    EXPECT_EQ(vs_tcp_listen(l, -1), -2);
    vs_endpoint_t ep{};
    ASSERT_EQ(vs_socket_get_local_endpoint(l, &ep), 0);
    EXPECT_EQ(std::string(ep.ip), ip);

    vs_socket_t c = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    ASSERT_EQ(vs_tcp_connect(c, ip.c_str(), ep.port), 0);
    vs_endpoint_t peer{};
    vs_socket_t a = vs_tcp_accept(l, &peer);
    ASSERT_NE(a, VS_INVALID_SOCKET);
    EXPECT_STREQ(peer.ip, "127.0.0.1");
    ASSERT_EQ(vs_tcp_send(c, "hello", 5), 5);
    char buf[8] = {};
    ASSERT_EQ(vs_tcp_recv(a, buf, sizeof(buf)), 5);
    EXPECT_STREQ(buf, "hello");
    vs_socket_close(c);
    EXPECT_EQ(vs_tcp_recv(a, buf, sizeof(buf)), 0);  // the peer closed
    EXPECT_EQ(vs_tcp_accept(VS_INVALID_SOCKET, nullptr), VS_INVALID_SOCKET);
    vs_socket_close(a);
    vs_socket_close(l);
}

namespace {
void on_alarm(int) {}
}  // namespace

// A connect interrupted by a signal goes on in the background; it must be
// waited for, not retried (which reports "already in progress") or failed.
TEST(SocketLayer, ConnectInterruptedBySignalStillConnects) {
    ASSERT_EQ(vs_init(), 0);
    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: the connect returns EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    // A listener whose accept queue is full drops new handshakes, so the next
    // connect blocks until the queue drains and the handshake is retried.
    const std::string ip = nettest::random_loopback();
    vs_socket_t l = vs_socket_create(VS_SOCK_TCP, ip.c_str(), 0);
    ASSERT_EQ(vs_tcp_listen(l, 0), 0);
    vs_endpoint_t ep{};
    ASSERT_EQ(vs_socket_get_local_endpoint(l, &ep), 0);
    vs_socket_t filler = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    ASSERT_EQ(vs_tcp_connect(filler, ip.c_str(), ep.port), 0);
    std::this_thread::sleep_for(20ms);

    std::atomic<int> rc{1};
    std::atomic<bool> done{false};
    pthread_t connector_handle{};
    std::atomic<bool> ready{false};
    vs_socket_t c = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    std::thread connector([&] {
        connector_handle = pthread_self();
        ready = true;
        rc = vs_tcp_connect(c, ip.c_str(), ep.port);
        done = true;
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    const bool still_connecting = !done;
    for (int i = 0; i < 3 && !done; ++i) {
        pthread_kill(connector_handle, SIGUSR1);
        std::this_thread::sleep_for(20ms);
    }
    // Make room in the queue: the retried handshake then completes.
    vs_socket_t a = vs_tcp_accept(l, nullptr);
    connector.join();
    if (!still_connecting) GTEST_SKIP() << "the connect did not block; nothing to interrupt";
    EXPECT_EQ(rc.load(), 0);
    vs_socket_t b = vs_tcp_accept(l, nullptr);
    EXPECT_NE(b, VS_INVALID_SOCKET);
    for (vs_socket_t s : {a, b, c, filler, l}) vs_socket_close(s);
    sigaction(SIGUSR1, &old, nullptr);
}

// A listener whose one-entry accept queue is taken: a further connect to it
// blocks (its handshake is dropped and retried) until the queue drains.
struct FullListener {
    std::string ip = nettest::random_loopback();
    vs_socket_t l = VS_INVALID_SOCKET;
    vs_socket_t filler = VS_INVALID_SOCKET;
    uint16_t port = 0;
    FullListener() {
        l = vs_socket_create(VS_SOCK_TCP, ip.c_str(), 0);
        EXPECT_EQ(vs_tcp_listen(l, 0), 0);
        vs_endpoint_t ep{};
        EXPECT_EQ(vs_socket_get_local_endpoint(l, &ep), 0);
        port = ep.port;
        filler = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
        EXPECT_EQ(vs_tcp_connect(filler, ip.c_str(), port), 0);
        std::this_thread::sleep_for(20ms);
    }
    ~FullListener() {
        vs_socket_close(filler);
        vs_socket_close(l);
    }
};

// A blocking connect ends when the socket's own time-out runs out: it then
// fails with -5 instead of waiting for the kernel's handshake time-out.
TEST(SocketLayer, BlockingConnectEndsAtTheSocketTimeOut) {
    ASSERT_EQ(vs_init(), 0);
    FullListener full;
    vs_socket_t c = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    ASSERT_NE(c, VS_INVALID_SOCKET);
    ASSERT_EQ(vs_socket_set_timeout(c, 200), 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto result = std::async(std::launch::async,
                             [&] { return vs_tcp_connect(c, full.ip.c_str(), full.port); });
    const bool ended = result.wait_for(3s) == std::future_status::ready;
    const auto spent = std::chrono::steady_clock::now() - t0;
    if (!ended) {
        // Let the stuck connect finish so the test can end.
        vs_socket_t a = vs_tcp_accept(full.l, nullptr);
        result.wait();
        vs_socket_close(a);
    }
    ASSERT_TRUE(ended) << "the connect outlived its 200 ms socket time-out by seconds";
    const int rc = result.get();
    if (rc == 0) GTEST_SKIP() << "the connect did not block; nothing to time out";
    EXPECT_EQ(rc, -5);
    EXPECT_EQ(vs_get_last_error(), -5);
    EXPECT_GE(spent, 150ms);
    vs_socket_close(c);
}

// Discarding stale bytes before a request never spins on a peer that keeps
// sending: the stream is given up (-1) so that the caller reconnects.
TEST(SocketLayer, DrainGivesUpOnAPeerThatKeepsSending) {
    ASSERT_EQ(vs_init(), 0);
    const std::string ip = nettest::random_loopback();
    vs_socket_t l = vs_socket_create(VS_SOCK_TCP, ip.c_str(), 0);
    ASSERT_EQ(vs_tcp_listen(l, 4), 0);
    vs_endpoint_t ep{};
    ASSERT_EQ(vs_socket_get_local_endpoint(l, &ep), 0);
    vs_socket_t c = vs_socket_create(VS_SOCK_TCP, nullptr, 0);
    ASSERT_EQ(vs_tcp_connect(c, ip.c_str(), ep.port), 0);
    vs_socket_t a = vs_tcp_accept(l, nullptr);
    ASSERT_NE(a, VS_INVALID_SOCKET);

    // A few queued bytes are discarded and counted.
    ASSERT_EQ(vs_tcp_send(a, "stale", 5), 5);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(vs_tcp_drain(c), 5);
    EXPECT_EQ(vs_tcp_drain(c), 0);

    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        std::vector<uint8_t> chunk(64 * 1024, 0x55);
        while (!stop) {
            if (vs_tcp_send(a, chunk.data(), chunk.size()) < 0) break;
        }
    });
    std::this_thread::sleep_for(20ms);
    auto result = std::async(std::launch::async, [&] { return vs_tcp_drain(c); });
    const bool ended = result.wait_for(2s) == std::future_status::ready;
    stop = true;
    result.wait();
    vs_socket_close(c);  // ends a flooder blocked in send
    flooder.join();
    EXPECT_TRUE(ended) << "draining a flooding peer never ended";
    EXPECT_EQ(result.get(), -1);
    vs_socket_close(a);
    vs_socket_close(l);
}
