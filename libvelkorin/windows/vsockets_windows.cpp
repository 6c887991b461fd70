// Windows backend of the socket layer: Winsock 2.2 and the adapter-address list.
//
// Winsock needs its start-up before any socket exists; vs_init does it once
// for the process. Sockets are SOCKET handles carried in vs_socket_t
// (INVALID_SOCKET reads as -1 there).

// winsock2.h before windows.h (which would pull in the old winsock.h) and
// before iphlpapi.h, which builds on its types.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "idebug.h"
#include "utils.h"
#include "vsockets.h"
#include "vsockets_win_parse.h"

namespace {

// The system error of the last failed TCP send, per thread. It is a Winsock
// code, not a layer code, so it lives apart from the layer's last error.
thread_local int t_last_send_error = 0;

SOCKET sock_of(vs_socket_t s) { return static_cast<SOCKET>(s); }

sockaddr_in to_native(const vs_sockaddr_t &a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(a.addr);
    sin.sin_port = htons(a.port);
    return sin;
}

void from_native(const sockaddr_in &sin, vs_sockaddr_t *out) {
    out->addr = ntohl(sin.sin_addr.s_addr);
    out->port = ntohs(sin.sin_port);
}

// Send and receive take an int count; larger requests move in part, as the
// callers already expect of one call.
int clamp_len(size_t len) { return len > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len); }

// select() on one socket; 1 ready, 0 time-out, -1 error. A negative time
// waits without limit. For writes, the exception set reports a failed
// non-blocking connect.
int select_one(SOCKET s, bool want_write, int timeout_ms) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (want_write) {
        FD_SET(s, &wr);
        FD_SET(s, &ex);
    } else {
        FD_SET(s, &rd);
    }
    timeval tv{};
    timeval *ptv = nullptr;
    if (timeout_ms >= 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
        ptv = &tv;
    }
    const int rc = ::select(0, want_write ? nullptr : &rd, want_write ? &wr : nullptr,
                            want_write ? &ex : nullptr, ptv);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

int set_blocking_mode(SOCKET s, bool nonblocking) {
    u_long mode = nonblocking ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &mode) == 0 ? 0 : -1;
}

// Non-blocking connect bounded by timeout_ms (negative: no limit); the socket
// is back in blocking mode afterwards. 0 or the Winsock error.
int connect_bounded(SOCKET s, const sockaddr_in &sin, int timeout_ms) {
    if (set_blocking_mode(s, true) != 0) return ::WSAGetLastError();
    int err = 0;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&sin), sizeof(sin)) != 0) {
        err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
            const int ready = select_one(s, true, timeout_ms);
            if (ready < 0) {
                err = ::WSAGetLastError();
            } else if (ready == 0) {
                err = WSAETIMEDOUT;
            } else {
                int so_err = 0;
                int len = sizeof(so_err);
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so_err),
                                 &len) != 0)
                    err = ::WSAGetLastError();
                else
                    err = so_err;
            }
        }
    }
    set_blocking_mode(s, false);
    return err;
}

// UTF-8 text of a wide string ("Unknown" when it cannot be converted).
std::string to_utf8(const wchar_t *w) {
    if (w == nullptr) return "Unknown";
    const int need = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return "Unknown";
    std::string s(static_cast<size_t>(need), '\0');
    if (::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), need, nullptr, nullptr) <= 0)
        return "Unknown";
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Switches a boolean socket-level option; the log line carries the layer call
// that asked for it.
int set_bool_option(vs_socket_t sock, int opt, int on, const char *tag, const char *what) {
    if (sock < 0) return VS_ERR_PARAM;
    BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(sock_of(sock), SOL_SOCKET, opt, reinterpret_cast<const char *>(&v),
                     sizeof(v)) != 0) {
        idebug_log(VK_LOG_DEBUG, tag, "setsockopt(%s) failed with error: %d", what,
                   ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

}  // namespace

namespace {

// The backend's operations: reached through vs_backend() only. Their names
// are the tags of their log lines.

int last_send_os_error(void) { return t_last_send_error; }

int vs_platform_init(void) {
    WSADATA data{};
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        VK_LOG(VK_LOG_DEBUG, "WSAStartup failed with error: %d", rc);
        return VS_ERR_PLATFORM;
    }
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        VK_LOG(VK_LOG_DEBUG, "Could not find a usable version of Winsock.dll");
        ::WSACleanup();
        return VS_ERR_PLATFORM;
    }
    VK_LOG(VK_LOG_DEBUG, "Winsock 2.2 initialized successfully");
    return VS_OK;
}

void vs_platform_cleanup(void) { ::WSACleanup(); }

int get_interfaces(vs_interface_t **list, int *count);

int vs_platform_get_interfaces(vs_interface_t **list, int *count) {
    if (list == nullptr || count == nullptr) return VS_ERR_PARAM;
    *list = nullptr;
    *count = 0;
    // The names are converted through std::string; running out of memory
    // there must end as the layer's code, not as an exception through
    // vs_get_interfaces (an export).
    try {
        return get_interfaces(list, count);
    } catch (...) {
        *list = nullptr;
        *count = 0;
        return VS_ERR_NO_MEMORY;
    }
}

// The listing logs under the backend operation's own name.
constexpr const char *kIfTag = "vs_platform_get_interfaces";

int get_interfaces(vs_interface_t **list, int *count) {
    const ULONG flags = GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 0;
    ULONG rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr, nullptr, &size);
    if (rc != ERROR_BUFFER_OVERFLOW) {
        idebug_log(VK_LOG_DEBUG, kIfTag, "GetAdaptersAddresses failed to get buffer size: %lu", rc);
        return VS_ERR_PLATFORM;
    }
    std::vector<unsigned char> buf;
    // The list can grow between the two calls; ask again a few times.
    for (int attempt = 0;; ++attempt) {
        buf.resize(size);
        rc = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buf.data()), &size);
        if (rc == ERROR_BUFFER_OVERFLOW && attempt < 3) continue;
        break;
    }
    if (rc != NO_ERROR) {
        idebug_log(VK_LOG_DEBUG, kIfTag, "GetAdaptersAddresses failed: %lu", rc);
        return VS_ERR_PLATFORM;
    }
    const auto *first = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buf.data());
    int n = 0;
    for (const IP_ADAPTER_ADDRESSES *a = first; a != nullptr; a = a->Next)
        for (const IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u != nullptr;
             u = u->Next)
            if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET)
                ++n;
    if (n == 0) {
        idebug_log(VK_LOG_DEBUG, kIfTag, "Found %d network interfaces", 0);
        return VS_OK;
    }
    std::unique_ptr<vs_interface_t, void (*)(void *)> owned(
        static_cast<vs_interface_t *>(std::calloc(static_cast<size_t>(n), sizeof(vs_interface_t))),
        std::free);
    if (!owned) return VS_ERR_NO_MEMORY;
    vs_interface_t *out = owned.get();
    int i = 0;
    for (const IP_ADAPTER_ADDRESSES *a = first; a != nullptr && i < n; a = a->Next) {
        std::string name = to_utf8(a->FriendlyName);
        vs_win_cut_utf8(name.data(), sizeof(out->name) - 1);
        name.resize(std::strlen(name.c_str()));
        for (const IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u != nullptr && i < n;
             u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            vs_interface_t &r = out[i++];
            std::memcpy(r.name, name.c_str(), name.size() + 1);
            const uint32_t addr = ntohl(
                reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr)->sin_addr.s_addr);
            const uint32_t mask = vs_win_prefix_to_mask(u->OnLinkPrefixLength);
            vs_format_ipv4(addr, r.ip);
            vs_format_ipv4(mask, r.netmask);
            vs_format_ipv4(vs_win_broadcast(addr, mask), r.broadcast);
            r.is_up = a->OperStatus == IfOperStatusUp ? 1 : 0;
            r.is_loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK ? 1 : 0;
            idebug_log(VK_LOG_DEBUG, kIfTag, "IPv4 %s ip=%s mask=%s broadcast=%s", r.name, r.ip,
                       r.netmask, r.broadcast);
        }
    }
    *list = owned.release();
    *count = i;
    idebug_log(VK_LOG_DEBUG, kIfTag, "Found %d network interfaces", i);
    return VS_OK;
}

int vs_platform_resolve_ipv4(const char *name, uint32_t *addr_out) {
    if (name == nullptr || addr_out == nullptr) return VS_ERR_PARAM;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return VS_ERR_PLATFORM;
    int rc = VS_ERR_PLATFORM;
    for (addrinfo *p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
            *addr_out = ntohl(reinterpret_cast<const sockaddr_in *>(p->ai_addr)->sin_addr.s_addr);
            rc = VS_OK;
            break;
        }
    }
    ::freeaddrinfo(res);
    return rc;
}

vs_socket_t vs_platform_socket_create(int kind, const vs_sockaddr_t *bind_addr, int share_port) {
    (void)share_port;  // SO_REUSEADDR already lets several sockets share a port on Windows
    const bool tcp = kind == VS_SOCK_TCP;
    // Not inherited by child processes, as a POSIX descriptor with close-on-exec.
    const int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
    const int proto = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    SOCKET s = ::WSASocketW(AF_INET, type, proto, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Windows 7 before its first service pack does not know the flag:
        // create the socket without it and clear inheritance afterwards.
        s = ::WSASocketW(AF_INET, type, proto, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET)
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) {
        VK_LOG(VK_LOG_DEBUG, "socket() failed with error: %d", ::WSAGetLastError());
        return VS_INVALID_SOCKET;
    }
    BOOL one = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one),
                     sizeof(one)) != 0)
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_REUSEADDR) failed: %d", ::WSAGetLastError());
    if (!tcp) {
        // By default a datagram sent to a host without the service makes the
        // next receive on the socket fail (the port-unreachable answer is
        // reported as a reset), which would end a discovery that unicasts to
        // a whole subnet at its first silent address. Such answers are ignored.
        BOOL report = FALSE;
        DWORD unused = 0;
        if (::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &unused, nullptr,
                       nullptr) != 0)
            VK_LOG(VK_LOG_DEBUG, "WSAIoctl(SIO_UDP_CONNRESET) failed: %d", ::WSAGetLastError());
    }
    if (bind_addr != nullptr) {
        sockaddr_in sin = to_native(*bind_addr);
        if (::bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
            VK_LOG(VK_LOG_DEBUG, "bind() failed with error: %d", ::WSAGetLastError());
            ::closesocket(s);
            return VS_INVALID_SOCKET;
        }
    }
    return static_cast<vs_socket_t>(s);
}

int vs_platform_socket_close(vs_socket_t sock) {
    if (sock < 0) return VS_ERR_PARAM;
    if (::closesocket(sock_of(sock)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "closesocket() failed with error: %d", ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

// Sets one of the socket's time-outs (SO_RCVTIMEO or SO_SNDTIMEO).
int set_timeout_option(vs_socket_t sock, int option, const char *name, int timeout_ms) {
    const DWORD ms = static_cast<DWORD>(timeout_ms);
    if (::setsockopt(sock_of(sock), SOL_SOCKET, option, reinterpret_cast<const char *>(&ms),
                     sizeof(ms)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "setsockopt(%s) failed with error: %d", name, ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

int vs_platform_socket_set_timeout(vs_socket_t sock, int timeout_ms) {
    if (sock < 0 || timeout_ms < 0) return VS_ERR_PARAM;
    const int rc = set_timeout_option(sock, SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
    if (rc != VS_OK) return rc;
    return set_timeout_option(sock, SO_SNDTIMEO, "SO_SNDTIMEO", timeout_ms);
}

int vs_platform_socket_set_recv_timeout(vs_socket_t sock, int timeout_ms) {
    if (sock < 0 || timeout_ms < 0) return VS_ERR_PARAM;
    return set_timeout_option(sock, SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
}

int vs_platform_socket_set_broadcast(vs_socket_t sock, int on) {
    return set_bool_option(sock, SO_BROADCAST, on, __func__, "SO_BROADCAST");
}

int vs_platform_socket_set_recv_buffer(vs_socket_t sock, int bytes) {
    if (sock < 0) return VS_ERR_PARAM;
    if (::setsockopt(sock_of(sock), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&bytes),
                     sizeof(bytes)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_RCVBUF) failed with error: %d", ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

int vs_platform_socket_set_nonblocking(vs_socket_t sock, int on) {
    if (sock < 0) return VS_ERR_PARAM;
    if (set_blocking_mode(sock_of(sock), on != 0) != 0) {
        VK_LOG(VK_LOG_DEBUG, "ioctlsocket(FIONBIO) failed with error: %d", ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

int vs_platform_socket_set_reuseaddr(vs_socket_t sock, int on) {
    return set_bool_option(sock, SO_REUSEADDR, on, __func__, "SO_REUSEADDR");
}

int vs_platform_tcp_connect(vs_socket_t sock, const vs_sockaddr_t *addr, const char *ip_text) {
    (void)ip_text;
    if (sock < 0 || addr == nullptr) return VS_ERR_PARAM;
    const SOCKET s = sock_of(sock);
    const sockaddr_in sin = to_native(*addr);
    // Windows ignores the send time-out during connect and gives up on a
    // silent peer only after about 21 seconds. When the caller set a send
    // time-out, the connect is bounded by it instead.
    DWORD limit = 0;
    int len = sizeof(limit);
    if (::getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char *>(&limit), &len) != 0)
        limit = 0;
    int err = 0;
    if (limit > 0 && limit <= 0x7FFFFFFFu) {
        err = connect_bounded(s, sin, static_cast<int>(limit));
    } else if (::connect(s, reinterpret_cast<const sockaddr *>(&sin), sizeof(sin)) != 0) {
        err = ::WSAGetLastError();
    }
    if (err == 0) return VS_OK;
    idebug_log(VK_LOG_DEBUG, "vs_tcp_connect", "connect() failed with error: %d", err);
    ::WSASetLastError(err);
    return VS_ERR_CONNECT;
}

int vs_platform_tcp_connect_timeout(vs_socket_t sock, const vs_sockaddr_t *addr,
                                    const char *ip_text, int timeout_ms) {
    (void)ip_text;
    if (sock < 0 || addr == nullptr) return VS_ERR_PARAM;
    const int err = connect_bounded(sock_of(sock), to_native(*addr), timeout_ms);
    if (err == 0) return VS_OK;
    idebug_log(VK_LOG_DEBUG, "vs_tcp_connect", "connect() failed with error: %d", err);
    ::WSASetLastError(err);
    return VS_ERR_CONNECT;
}

int vs_platform_tcp_send(vs_socket_t sock, const void *data, size_t len) {
    t_last_send_error = 0;
    const int n = ::send(sock_of(sock), static_cast<const char *>(data), clamp_len(len), 0);
    if (n == SOCKET_ERROR) {
        t_last_send_error = ::WSAGetLastError();
        idebug_log(VK_LOG_ERROR, "vs_tcp_send", "send() failed with error: %d", t_last_send_error);
        return VS_ERR_SEND;
    }
    return n;
}

int vs_platform_tcp_recv(vs_socket_t sock, void *buf, size_t cap) {
    const int n = ::recv(sock_of(sock), static_cast<char *>(buf), clamp_len(cap), 0);
    if (n == SOCKET_ERROR) {
        idebug_log(VK_LOG_DEBUG, "vs_tcp_recv", "recv() failed with error: %d",
                   ::WSAGetLastError());
        return VS_ERR_RECV;
    }
    return n;
}

int vs_platform_tcp_drain(vs_socket_t sock) {
    // Only what is already queued: read while the socket reports data, so the
    // socket's blocking mode is never touched.
    const SOCKET s = sock_of(sock);
    char scratch[512];
    int total = 0;
    for (;;) {
        const int ready = select_one(s, false, 0);
        if (ready < 0) return -1;
        if (ready == 0) return total;
        const int n = ::recv(s, scratch, sizeof(scratch), 0);
        if (n <= 0) return -1;  // closed by the peer, or failed
        total += n;
        if (total > VS_DRAIN_MAX_BYTES) return -1;
    }
}

int vs_platform_udp_sendto(vs_socket_t sock, const void *data, size_t len,
                           const vs_sockaddr_t *to) {
    if (to == nullptr) return VS_ERR_PARAM;
    const sockaddr_in sin = to_native(*to);
    const int n = ::sendto(sock_of(sock), static_cast<const char *>(data), clamp_len(len), 0,
                           reinterpret_cast<const sockaddr *>(&sin), sizeof(sin));
    if (n == SOCKET_ERROR) {
        idebug_log(VK_LOG_DEBUG, "vs_udp_sendto", "sendto() failed with error: %d",
                   ::WSAGetLastError());
        return VS_ERR_SEND;
    }
    return n;
}

int vs_platform_udp_recvfrom(vs_socket_t sock, void *buf, size_t cap, vs_sockaddr_t *from) {
    sockaddr_in sin{};
    int slen = sizeof(sin);
    const int n = ::recvfrom(sock_of(sock), static_cast<char *>(buf), clamp_len(cap), 0,
                             reinterpret_cast<sockaddr *>(&sin), &slen);
    if (n == SOCKET_ERROR) {
        const int err = ::WSAGetLastError();
        // A datagram larger than the buffer arrives cut; its first bytes are
        // kept as on POSIX, and the caller's length checks see the cut size.
        if (err == WSAEMSGSIZE) {
            if (from != nullptr) from_native(sin, from);
            return clamp_len(cap);
        }
        // A time-out is a failure here (-9), as Winsock reports it.
        idebug_log(VK_LOG_DEBUG, "vs_udp_recvfrom", "recvfrom() failed with error: %d", err);
        return VS_ERR_RECV;
    }
    if (from != nullptr) from_native(sin, from);
    return n;
}

int vs_platform_wait(vs_socket_t sock, int want_write, int timeout_ms) {
    if (sock < 0) return VS_ERR_PARAM;
    const int rc = select_one(sock_of(sock), want_write != 0, timeout_ms);
    if (rc < 0) {
        VK_LOG(VK_LOG_DEBUG, "select() failed with error: %d", ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    return rc;
}

int vs_platform_wait_many(const vs_socket_t *socks, int n, uint8_t *ready, int timeout_ms) {
    if (socks == nullptr || ready == nullptr || n < 0) return VS_ERR_PARAM;
    if (n > FD_SETSIZE) return VS_ERR_PARAM;
    fd_set rd;
    FD_ZERO(&rd);
    int valid = 0;
    for (int i = 0; i < n; ++i) {
        ready[i] = 0;
        if (socks[i] >= 0) {
            FD_SET(sock_of(socks[i]), &rd);
            ++valid;
        }
    }
    timeval tv{};
    timeval *ptv = nullptr;
    if (timeout_ms >= 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
        ptv = &tv;
    }
    if (valid == 0) {
        // select() refuses empty sets on Windows; wait the time out instead.
        if (timeout_ms > 0) ::Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    const int rc = ::select(0, &rd, nullptr, nullptr, ptv);
    if (rc == SOCKET_ERROR) {
        VK_LOG(VK_LOG_DEBUG, "select() failed with error: %d", ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (socks[i] >= 0 && FD_ISSET(sock_of(socks[i]), &rd)) {
            ready[i] = 1;
            ++count;
        }
    }
    return count;
}

int vs_platform_tcp_listen(vs_socket_t sock, int backlog) {
    if (sock < 0 || backlog < 0) return VS_ERR_PARAM;
    if (::listen(sock_of(sock), backlog) != 0) {
        VK_LOG(VK_LOG_DEBUG, "listen() failed with error: %d", ::WSAGetLastError());
        return VS_ERR_LISTEN;
    }
    return VS_OK;
}

vs_socket_t vs_platform_tcp_accept(vs_socket_t sock, vs_sockaddr_t *peer) {
    if (sock < 0) return VS_INVALID_SOCKET;
    sockaddr_in sin{};
    int slen = sizeof(sin);
    const SOCKET s = ::accept(sock_of(sock), reinterpret_cast<sockaddr *>(&sin), &slen);
    if (s == INVALID_SOCKET) {
        VK_LOG(VK_LOG_DEBUG, "accept() failed with error: %d", ::WSAGetLastError());
        return VS_INVALID_SOCKET;
    }
    if (peer != nullptr) from_native(sin, peer);
    return static_cast<vs_socket_t>(s);
}

int vs_platform_get_local(vs_socket_t sock, vs_sockaddr_t *out) {
    if (sock < 0 || out == nullptr) return VS_ERR_PARAM;
    sockaddr_in sin{};
    int slen = sizeof(sin);
    if (::getsockname(sock_of(sock), reinterpret_cast<sockaddr *>(&sin), &slen) != 0) {
        VK_LOG(VK_LOG_DEBUG, "getsockname() failed with error: %d", ::WSAGetLastError());
        return VS_ERR_PLATFORM;
    }
    from_native(sin, out);
    return VS_OK;
}

constexpr vs_backend_ops kWindowsBackend = {
    .init = vs_platform_init,
    .cleanup = vs_platform_cleanup,
    .get_interfaces = vs_platform_get_interfaces,
    .resolve_ipv4 = vs_platform_resolve_ipv4,
    .socket_create = vs_platform_socket_create,
    .socket_close = vs_platform_socket_close,
    .socket_set_timeout = vs_platform_socket_set_timeout,
    .socket_set_broadcast = vs_platform_socket_set_broadcast,
    .socket_set_nonblocking = vs_platform_socket_set_nonblocking,
    .socket_set_reuseaddr = vs_platform_socket_set_reuseaddr,
    .tcp_connect = vs_platform_tcp_connect,
    .tcp_connect_timeout = vs_platform_tcp_connect_timeout,
    .tcp_send = vs_platform_tcp_send,
    .send_os_error = last_send_os_error,
    .tcp_recv = vs_platform_tcp_recv,
    .tcp_drain = vs_platform_tcp_drain,
    .udp_sendto = vs_platform_udp_sendto,
    .udp_recvfrom = vs_platform_udp_recvfrom,
    .wait = vs_platform_wait,
    .wait_many = vs_platform_wait_many,
    .tcp_listen = vs_platform_tcp_listen,
    .tcp_accept = vs_platform_tcp_accept,
    .get_local = vs_platform_get_local,
    .socket_set_recv_timeout = vs_platform_socket_set_recv_timeout,
    .socket_set_recv_buffer = vs_platform_socket_set_recv_buffer,
};

}  // namespace

// The layer's last error (vs_get_last_error) is a layer code; the system's
// per-thread send error is a different number, never mixed into it.
const vs_backend_ops &vs_backend() { return kWindowsBackend; }
