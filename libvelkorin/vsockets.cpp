// Portable front of the socket layer: argument checks, the started flag and
// the last error, then the platform backend (vs_backend()).
#include "vsockets.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "idebug.h"
#include "utils.h"

namespace {

// One flag and one last error serve the whole process, not one per thread, so a code must be read
// before another thread's failure replaces it. A call that succeeds leaves last_error alone,
// except a vs_init that really starts the layer and vs_cleanup, which reset it to 0.
struct VsContext {
    std::atomic<int> initialized{0};
    std::atomic<int> last_error{0};
};

VsContext g_vs_context;
// Serialises vs_init and vs_cleanup, so that two threads starting at once run the backend's init a
// single time. The other calls do not take it; they just read the flag.
std::mutex g_vs_init_mutex;

bool started() { return g_vs_context.initialized.load(std::memory_order_acquire) != 0; }

// Not started: last error -1 and the caller returns -1 (or the invalid socket).
bool check_started() {
    if (started()) return true;
    g_vs_context.last_error.store(VS_ERR_INIT);
    return false;
}

// Gives its argument back so that a caller can record and return a code in one statement. Calls
// that return a socket use it for the recording alone and then return the invalid socket.
int fail(int code) {
    g_vs_context.last_error.store(code);
    return code;
}

// Resolves `ip` (dotted or a host name) into a host-order address.
int resolve(const char *ip, uint32_t *addr) {
    if (vs_parse_ipv4(ip, addr)) return VS_OK;
    return vs_backend().resolve_ipv4(ip, addr);
}

}  // namespace

extern "C" {

VK_API int vs_init(void) {
    std::lock_guard<std::mutex> guard(g_vs_init_mutex);
    // Starts are not counted: a repeated call succeeds without touching the backend, and a single
    // vs_cleanup stops the layer for all its users.
    if (started()) return VS_OK;
    // On failure the flag stays 0, so a later vs_init tries again.
    if (vs_backend().init() != VS_OK) {
        g_vs_context.last_error.store(VS_ERR_PLATFORM);
        return VS_ERR_PLATFORM;
    }
    g_vs_context.last_error.store(VS_OK);
    // Set after the backend is up. The release store pairs with the acquire load in started(): a
    // thread that reads 1 also sees what the backend's init wrote.
    g_vs_context.initialized.store(1, std::memory_order_release);
    idebug_log(VK_LOG_DEBUG, "vs_init", "vsockets library initialized successfully");
    return VS_OK;
}

VK_API int vs_cleanup(void) {
    std::lock_guard<std::mutex> guard(g_vs_init_mutex);
    // A second cleanup ends here with -1, so the backend is not stopped twice. The mutex does not
    // hold back the other calls, so callers finish theirs first.
    if (!check_started()) return VS_ERR_INIT;
    vs_backend().cleanup();
    g_vs_context.initialized.store(0, std::memory_order_release);
    g_vs_context.last_error.store(VS_OK);
    idebug_log(VK_LOG_DEBUG, "vs_cleanup", "vsockets library cleaned up");
    return VS_OK;
}

VK_API int vs_is_initialized(void) { return started() ? 1 : 0; }

VK_API void vs_set_last_error(int code) { g_vs_context.last_error.store(code); }

VK_API int vs_get_last_error(void) { return g_vs_context.last_error.load(); }

VK_API int vs_resolve_hostname(const char *name, char ip_out[16]) {
    if (name == nullptr || ip_out == nullptr) return VS_ERR_PARAM;
    uint32_t addr = 0;
    if (vs_parse_ipv4(name, &addr)) {
        vs_format_ipv4(addr, ip_out);
        return VS_OK;
    }
    if (vs_backend().resolve_ipv4(name, &addr) != VS_OK) return VS_ERR_PLATFORM;
    vs_format_ipv4(addr, ip_out);
    return VS_OK;
}

// Returns its code without recording it, which is left to the caller's fail(). A null ip gives
// address 0 (any), port 0 is accepted for binding, and *out is written only on success.
int vs_create_sockaddr(vs_sockaddr_t *out, const char *ip, int port) {
    if (out == nullptr || port < 0 || port > 65535) return VS_ERR_PARAM;
    uint32_t addr = 0;
    if (ip != nullptr) {
        int rc = resolve(ip, &addr);
        if (rc != VS_OK) return rc;
    }
    out->addr = addr;
    out->port = static_cast<uint16_t>(port);
    return VS_OK;
}

void vs_extract_endpoint(const vs_sockaddr_t *addr, vs_endpoint_t *out) {
    if (out == nullptr) return;
    // A null address still fills the output, so the caller never reads an unset endpoint.
    if (addr == nullptr) {
        std::strcpy(out->ip, "0.0.0.0");
        out->port = 0;
        return;
    }
    vs_format_ipv4(addr->addr, out->ip);
    out->port = addr->port;
}

// On success the list belongs to the caller, who releases it with vs_free_interfaces.
VK_API int vs_get_interfaces(vs_interface_t **list, int *count) {
    if (!check_started()) return VS_ERR_INIT;
    if (list == nullptr || count == nullptr) return fail(VS_ERR_PARAM);
    int rc = vs_backend().get_interfaces(list, count);
    if (rc != VS_OK) return fail(rc);
    return VS_OK;
}

// A caller linked to another C runtime must come through here, since its own free() may not match
// the backend's calloc. A null list is fine.
VK_API void vs_free_interfaces(vs_interface_t *list) { std::free(list); }

VK_API vs_socket_t vs_socket_create(int kind, const char *bind_ip, int bind_port) {
    if (!check_started()) return VS_INVALID_SOCKET;
    if (kind != VS_SOCK_TCP && kind != VS_SOCK_UDP) {
        fail(VS_ERR_PARAM);
        return VS_INVALID_SOCKET;
    }
    vs_sockaddr_t addr{};
    const bool do_bind = bind_ip != nullptr || bind_port != 0;
    // A bind address that cannot be resolved is recorded as -2 as well, whatever the resolver
    // returned.
    if (do_bind && vs_create_sockaddr(&addr, bind_ip, bind_port) != VS_OK) {
        fail(VS_ERR_PARAM);
        return VS_INVALID_SOCKET;
    }
    // Port sharing is never asked for here: only a second socket that must
    // share a port (none in the library) would need it, and a listener that
    // shares its port can have its connections taken by another process.
    vs_socket_t s = vs_backend().socket_create(kind, do_bind ? &addr : nullptr, 0);
    if (s == VS_INVALID_SOCKET) fail(VS_ERR_SOCKET);
    return s;
}

VK_API int vs_socket_close(vs_socket_t sock) {
    if (!check_started()) return VS_ERR_INIT;
    // Only negative handles are refused, because 0 is a valid descriptor on POSIX.
    if (sock < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_close(sock);
    return rc == VS_OK ? VS_OK : fail(rc);
}

VK_API int vs_tcp_connect(vs_socket_t sock, const char *ip, int port) {
    if (!check_started()) return VS_ERR_INIT;
    // Port 0 is refused here because vs_create_sockaddr would let it through.
    if (ip == nullptr || port < 1 || port > 65535 || sock < 0) return fail(VS_ERR_PARAM);
    vs_sockaddr_t addr{};
    int rc = vs_create_sockaddr(&addr, ip, port);
    if (rc != VS_OK) return fail(rc);
    rc = vs_backend().tcp_connect(sock, &addr, ip);
    // Every connect failure is folded into -5, while a failed name look-up above keeps the
    // resolver's own code, so the two can be told apart.
    return rc == VS_OK ? VS_OK : fail(VS_ERR_CONNECT);
}

}  // extern "C"

int vs_socket_set_recv_buffer(vs_socket_t sock, int bytes) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0 || bytes <= 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_set_recv_buffer(sock, bytes);
    return rc == VS_OK ? VS_OK : fail(rc);
}

int vs_tcp_connect_timeout(vs_socket_t sock, const char *ip, int port, int timeout_ms) {
    if (!check_started()) return VS_ERR_INIT;
    if (ip == nullptr || port < 1 || port > 65535 || sock < 0) return fail(VS_ERR_PARAM);
    vs_sockaddr_t addr{};
    // A host name is looked up here, before the timed connect, so that time is not part of
    // timeout_ms. A dotted address needs no look-up.
    int rc = vs_create_sockaddr(&addr, ip, port);
    if (rc != VS_OK) return fail(rc);
    rc = vs_backend().tcp_connect_timeout(sock, &addr, ip, timeout_ms);
    return rc == VS_OK ? VS_OK : fail(VS_ERR_CONNECT);
}

VK_HOT VK_API int vs_tcp_send(vs_socket_t sock, const void *data, size_t len) {
    if (!check_started()) return VS_ERR_INIT;
    if (data == nullptr || len == 0 || sock < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().tcp_send(sock, data, len);
    // The count can be less than len, as a single send is made; the caller goes on from data + rc.
    return rc >= 0 ? rc : fail(VS_ERR_SEND);
}

VK_HOT VK_API int vs_tcp_recv(vs_socket_t sock, void *buf, size_t cap) {
    if (!check_started()) return VS_ERR_INIT;
    // A zero cap is refused because a result of 0 has to mean that the peer closed.
    if (buf == nullptr || cap == 0 || sock < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().tcp_recv(sock, buf, cap);
    return rc >= 0 ? rc : fail(VS_ERR_RECV);
}

// The backend's -1 is not recorded as the last error; only a call before vs_init sets it. In both
// cases the caller gets -1 and cannot go on using the connection.
int vs_tcp_drain(vs_socket_t sock) {
    if (!check_started() || sock < 0) return -1;
    return vs_backend().tcp_drain(sock);
}

extern "C" {

VK_API int vs_udp_sendto(vs_socket_t sock, const void *data, size_t len, const char *ip, int port) {
    if (!check_started()) return VS_ERR_INIT;
    if (data == nullptr || len == 0 || ip == nullptr || sock < 0 || port < 0 || port > 65535)
        return fail(VS_ERR_PARAM);
    vs_sockaddr_t to{};
    // A host name is looked up again on each call, so frequent senders do better with dotted text.
    int rc = vs_create_sockaddr(&to, ip, port);
    if (rc != VS_OK) return fail(rc);
    rc = vs_backend().udp_sendto(sock, data, len, &to);
    return rc >= 0 ? rc : fail(VS_ERR_SEND);
}

VK_API int vs_udp_recvfrom(vs_socket_t sock, void *buf, size_t cap, vs_endpoint_t *from) {
    if (!check_started()) return VS_ERR_INIT;
    if (buf == nullptr || cap == 0) return fail(VS_ERR_PARAM);
    idebug_log(VK_LOG_DEBUG, "vs_udp_recvfrom",
               "vs_udp_recvfrom: entering, sockfd=%d, buffer=%p, size=%zu", static_cast<int>(sock),
               buf, cap);
    // Tested after the entry log line, so that a bad handle shows up in the log with its value.
    if (sock < 0) {
        idebug_log(VK_LOG_DEBUG, "vs_udp_recvfrom", "vs_udp_recvfrom: invalid socket");
        return fail(VS_ERR_PARAM);
    }
    vs_sockaddr_t sender{};
    int rc = vs_backend().udp_recvfrom(sock, buf, cap, &sender);
    if (rc < 0) return fail(VS_ERR_RECV);
    // On a time-out (0) no sender exists, and from keeps its earlier contents.
    if (rc > 0 && from != nullptr) {
        vs_extract_endpoint(&sender, from);
        idebug_log(VK_LOG_DEBUG, "vs_udp_recvfrom", "vs_udp_recvfrom: sender endpoint extracted");
    }
    idebug_log(VK_LOG_DEBUG, "vs_udp_recvfrom", "vs_udp_recvfrom: returning %d", rc);
    return rc;
}

VK_API int vs_socket_set_timeout(vs_socket_t sock, int timeout_ms) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0 || timeout_ms < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_set_timeout(sock, timeout_ms);
    return rc == VS_OK ? VS_OK : fail(rc);
}

int vs_socket_set_recv_timeout(vs_socket_t sock, int timeout_ms) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0 || timeout_ms < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_set_recv_timeout(sock, timeout_ms);
    return rc == VS_OK ? VS_OK : fail(rc);
}

VK_API int vs_socket_set_broadcast(vs_socket_t sock, int on) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_set_broadcast(sock, on);
    return rc == VS_OK ? VS_OK : fail(rc);
}

VK_API int vs_socket_set_nonblocking(vs_socket_t sock, int on) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_set_nonblocking(sock, on);
    return rc == VS_OK ? VS_OK : fail(rc);
}

VK_API int vs_socket_set_reuseaddr(vs_socket_t sock, int on) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().socket_set_reuseaddr(sock, on);
    return rc == VS_OK ? VS_OK : fail(rc);
}

// After a bind to port 0 this tells which port the system chose. out is not written on failure.
VK_API int vs_socket_get_local_endpoint(vs_socket_t sock, vs_endpoint_t *out) {
    if (!check_started()) return VS_ERR_INIT;
    if (out == nullptr || sock < 0) return fail(VS_ERR_PARAM);
    vs_sockaddr_t local{};
    if (vs_backend().get_local(sock, &local) != VS_OK) return fail(VS_ERR_PLATFORM);
    vs_extract_endpoint(&local, out);
    return VS_OK;
}

VK_API int vs_tcp_listen(vs_socket_t sock, int backlog) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0 || backlog < 0) return fail(VS_ERR_PARAM);
    int rc = vs_backend().tcp_listen(sock, backlog);
    return rc == VS_OK ? VS_OK : fail(VS_ERR_LISTEN);
}

VK_API vs_socket_t vs_tcp_accept(vs_socket_t sock, vs_endpoint_t *peer) {
    if (!check_started()) return VS_INVALID_SOCKET;
    if (sock < 0) {
        fail(VS_ERR_PARAM);
        return VS_INVALID_SOCKET;
    }
    vs_sockaddr_t from{};
    // The result is a new socket that the caller closes with vs_socket_close; the listening socket
    // stays open for further connections.
    vs_socket_t s = vs_backend().tcp_accept(sock, &from);
    if (s == VS_INVALID_SOCKET) {
        fail(VS_ERR_ACCEPT);
        return VS_INVALID_SOCKET;
    }
    if (peer != nullptr) vs_extract_endpoint(&from, peer);
    return s;
}

}  // extern "C"

// Results of a wait are returned but not recorded, so polling in a loop does not overwrite the
// code of an earlier failure.
int vs_socket_wait(vs_socket_t sock, int want_write, int timeout_ms) {
    if (!check_started()) return VS_ERR_INIT;
    if (sock < 0) return VS_ERR_PARAM;
    return vs_backend().wait(sock, want_write, timeout_ms);
}

int vs_socket_wait_many(const vs_socket_t *socks, int n, uint8_t *ready, int timeout_ms) {
    if (!check_started()) return VS_ERR_INIT;
    // n may be 0. The entries of socks are not checked here, and ready must hold n bytes.
    if (socks == nullptr || ready == nullptr || n < 0) return VS_ERR_PARAM;
    return vs_backend().wait_many(socks, n, ready, timeout_ms);
}

// Needs no vs_init. Read it on the thread that sent, before that thread's next send replaces the
// value.
int vs_platform_send_os_error(void) { return vs_backend().send_os_error(); }
