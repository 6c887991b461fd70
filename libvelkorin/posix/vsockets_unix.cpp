// POSIX backend of the socket layer (BSD sockets on file descriptors).
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "idebug.h"
#include "utils.h"
#include "vsockets.h"

namespace {

// Linux suppresses SIGPIPE per send; BSD and macOS per socket.
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Where the platform lacks the flag, sends pass none, and vs_platform_socket_create sets
// SO_NOSIGPIPE on the socket when that option exists.
constexpr int kSendFlags = 0;
#endif

// Sockets made here are plain descriptors stored as vs_socket_t, so casting back gives the same
// descriptor.
int fd_of(vs_socket_t s) { return static_cast<int>(s); }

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

// The family is not looked at here, so the caller must already know that sa holds an IPv4 address.
uint32_t addr_of(const sockaddr *sa) {
    return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
}

// poll() restarted after a signal with the time still left.
int poll_until(pollfd *fds, nfds_t n, int timeout_ms) {
    const uint32_t start = utils_get_systime_ms();
    for (;;) {
        // Zero and negative time-outs go to poll unchanged in each round: 0 looks once without
        // waiting, a negative value waits without limit.
        int left = timeout_ms;
        if (timeout_ms > 0) {
            // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00
            // to 0x64 gives 0x164, that is 356 ms.
            uint32_t spent = utils_get_systime_ms() - start;
            // With a limit of 500, a signal after 200 ms leaves 300. After 620 ms the result is
            // held at 0, because a negative rest would make poll wait forever.
            left = spent >= static_cast<uint32_t>(timeout_ms)
                       ? 0
                       : timeout_ms - static_cast<int>(spent);
        }
        int rc = ::poll(fds, n, left);
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

// Waits for a connect in progress to finish; 0 connected, else the error.
int finish_connect(int fd, int timeout_ms) {
    // A socket turns writable when its connect ends, whether it succeeded or failed.
    pollfd p{fd, POLLOUT, 0};
    int rc = poll_until(&p, 1, timeout_ms);
    // A poll that runs out sets no errno, so the time-out gets its own code here, which
    // log_connect_failure also knows.
    if (rc == 0) return ETIMEDOUT;
    if (rc < 0) return errno;
    // Readiness alone does not tell success from failure. SO_ERROR holds the outcome of the
    // connect, 0 when it is established.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// The error comes as an argument because logging may change errno; both connect functions put it
// back into errno after this call.
void log_connect_failure(const char *ip, int port, int err) {
    idebug_log(VK_LOG_DEBUG, "vs_tcp_connect", "connect() failed to %s:%d, errno=%d: %s", ip, port,
               err, std::strerror(err));
    switch (err) {
        case EPERM:
        case EACCES:
            idebug_log(VK_LOG_DEBUG, "vs_tcp_connect",
                       "Permission denied - check app network permissions");
            break;
        case ENETUNREACH:
            idebug_log(VK_LOG_DEBUG, "vs_tcp_connect", "Network unreachable - check routing");
            break;
        case ETIMEDOUT:
            idebug_log(VK_LOG_DEBUG, "vs_tcp_connect",
                       "Connection timed out - device may be unreachable");
            break;
        case ECONNREFUSED:
            idebug_log(VK_LOG_DEBUG, "vs_tcp_connect",
                       "Connection refused - target device may not be listening on port %d", port);
            break;
        case EHOSTUNREACH:
            idebug_log(VK_LOG_DEBUG, "vs_tcp_connect",
                       "Host unreachable - check network connectivity");
            break;
        default:
            idebug_log(VK_LOG_DEBUG, "vs_tcp_connect", "Other connect error: %s",
                       std::strerror(err));
            break;
    }
}

// The backend's operations: reached through vs_backend() only. Their names
// are the tags of their log lines.

int vs_platform_init(void) {
    VK_LOG(VK_LOG_DEBUG, "Unix platform initialized");
    return VS_OK;
}

void vs_platform_cleanup(void) { VK_LOG(VK_LOG_DEBUG, "Unix platform cleaned up"); }

// On success the caller owns a calloc'd array in *list. Without any IPv4 address the result is
// still VS_OK, with a null list and a count of 0; the outputs are also null and 0 after a failed
// query or allocation.
int vs_platform_get_interfaces(vs_interface_t **list, int *count) {
    if (list == nullptr || count == nullptr) return VS_ERR_PARAM;
    *list = nullptr;
    *count = 0;
    ifaddrs *ifa = nullptr;
    if (::getifaddrs(&ifa) != 0) {
        VK_LOG(VK_LOG_DEBUG, "getifaddrs() failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    // The first pass counts so that one block is enough. Entries are per address, so an interface
    // with two IPv4 addresses appears twice.
    int n = 0;
    for (ifaddrs *p = ifa; p != nullptr; p = p->ifa_next)
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET) ++n;
    if (n == 0) {
        ::freeifaddrs(ifa);
        VK_LOG(VK_LOG_DEBUG, "Found %d network interfaces", 0);
        return VS_OK;
    }
    // The zero fill matters: strncpy below copies at most one byte less than the field, and the
    // last byte stays 0 as the terminator.
    auto *out =
        static_cast<vs_interface_t *>(std::calloc(static_cast<size_t>(n), sizeof(vs_interface_t)));
    if (out == nullptr) {
        ::freeifaddrs(ifa);
        return VS_ERR_NO_MEMORY;
    }
    int i = 0;
    // This pass must skip the same entries as the counting pass; the test of i keeps it inside the
    // block.
    for (ifaddrs *p = ifa; p != nullptr && i < n; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
        vs_interface_t &r = out[i++];
        std::strncpy(r.name, p->ifa_name != nullptr ? p->ifa_name : "", sizeof(r.name) - 1);
        const uint32_t addr = addr_of(p->ifa_addr);
        vs_format_ipv4(addr, r.ip);
        if (p->ifa_netmask != nullptr) {
            const uint32_t mask = addr_of(p->ifa_netmask);
            vs_format_ipv4(mask, r.netmask);
            if ((p->ifa_flags & IFF_BROADCAST) && p->ifa_broadaddr != nullptr &&
                p->ifa_broadaddr->sa_family == AF_INET)
                vs_format_ipv4(addr_of(p->ifa_broadaddr), r.broadcast);
            else
                vs_format_ipv4(addr | ~mask, r.broadcast);
        } else {
            // Without a mask the address counts as a single host, so its broadcast address is the
            // address itself.
            std::strcpy(r.netmask, "255.255.255.255");
            vs_format_ipv4(addr, r.broadcast);
        }
        r.is_up = (p->ifa_flags & IFF_UP) ? 1 : 0;
        r.is_loopback = (p->ifa_flags & IFF_LOOPBACK) ? 1 : 0;
    }
    ::freeifaddrs(ifa);
    *list = out;
    *count = i;
    VK_LOG(VK_LOG_DEBUG, "Found %d network interfaces", i);
    return VS_OK;
}

// Takes the first IPv4 result of a blocking lookup. *addr_out is written, in host order, only when
// VS_OK is returned.
int vs_platform_resolve_ipv4(const char *name, uint32_t *addr_out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    // getaddrinfo reports through its own codes rather than errno, and they are all folded into
    // one platform error.
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return VS_ERR_PLATFORM;
    int rc = VS_ERR_PLATFORM;
    for (addrinfo *p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
            *addr_out = addr_of(p->ai_addr);
            rc = VS_OK;
            break;
        }
    }
    ::freeaddrinfo(res);
    return rc;
}

// Any kind other than VS_SOCK_TCP gives a datagram socket, and a null bind_addr leaves it unbound.
// Options that cannot be set are at most logged, but a failed bind closes the descriptor and fails
// the call.
vs_socket_t vs_platform_socket_create(int kind, const vs_sockaddr_t *bind_addr, int share_port) {
    int fd = ::socket(AF_INET, kind == VS_SOCK_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        VK_LOG(VK_LOG_DEBUG, "socket() failed: %s", std::strerror(errno));
        return VS_INVALID_SOCKET;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    int one_nosig = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one_nosig, sizeof(one_nosig));
#endif
    // The reuse options have to be set before bind, which is when the kernel checks them. This one
    // lets a server port be bound again while old connections on it are still in TIME_WAIT.
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_REUSEADDR) failed: %s", std::strerror(errno));
#if defined(SO_REUSEPORT)
    // Sharing a port needs this option on every socket that binds it, so it is set only on
    // request.
    if (share_port != 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0)
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_REUSEPORT) failed: %s", std::strerror(errno));
#else
    (void)share_port;
#endif
    if (bind_addr != nullptr) {
        sockaddr_in sin = to_native(*bind_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
            VK_LOG(VK_LOG_DEBUG, "bind() failed: %s", std::strerror(errno));
            ::close(fd);
            return VS_INVALID_SOCKET;
        }
    }
    return fd;
}

int vs_platform_socket_close(vs_socket_t sock) {
    if (sock < 0) return VS_ERR_PARAM;
    // An interrupted close counts as done: Linux has already released the descriptor, and a second
    // close could hit one that another thread has just been given.
    if (::close(fd_of(sock)) != 0 && errno != EINTR) {
        VK_LOG(VK_LOG_DEBUG, "close() failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

// Sets one of the socket's time-outs (SO_RCVTIMEO or SO_SNDTIMEO).
int set_timeout_option(vs_socket_t sock, int option, const char *name, int timeout_ms) {
    // 1500 ms becomes 1 s and 500000 us. A value of 0 gives an all-zero timeval, which means no
    // time-out at all, so calls then block without limit.
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    if (::setsockopt(fd_of(sock), SOL_SOCKET, option, &tv, sizeof(tv)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "setsockopt(%s) failed: %s", name, std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

// The receive limit is set first, so it stays changed if setting the send limit fails. The send
// limit also bounds a blocking connect on Linux, which vs_platform_tcp_connect relies on.
int vs_platform_socket_set_timeout(vs_socket_t sock, int timeout_ms) {
    if (sock < 0 || timeout_ms < 0) return VS_ERR_PARAM;
    const int rc = set_timeout_option(sock, SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
    if (rc != VS_OK) return rc;
    return set_timeout_option(sock, SO_SNDTIMEO, "SO_SNDTIMEO", timeout_ms);
}

// Leaves the send time-out alone, and with it the limit that vs_platform_tcp_connect takes from
// it.
int vs_platform_socket_set_recv_timeout(vs_socket_t sock, int timeout_ms) {
    if (sock < 0 || timeout_ms < 0) return VS_ERR_PARAM;
    return set_timeout_option(sock, SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
}

// The kernel refuses a datagram to a broadcast address, with EACCES, until this option is on.
int vs_platform_socket_set_broadcast(vs_socket_t sock, int on) {
    if (sock < 0) return VS_ERR_PARAM;
    int v = on ? 1 : 0;
    if (::setsockopt(fd_of(sock), SOL_SOCKET, SO_BROADCAST, &v, sizeof(v)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_BROADCAST) failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

// The buffer decides how much arriving data can wait unread; datagrams beyond it are dropped.
int vs_platform_socket_set_recv_buffer(vs_socket_t sock, int bytes) {
    if (sock < 0) return VS_ERR_PARAM;
    // The system caps the size at its limit for unprivileged sockets.
    if (::setsockopt(fd_of(sock), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_RCVBUF) failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

// The option counts when a port is bound, and vs_platform_socket_create has already switched it on
// before its own bind.
int vs_platform_socket_set_reuseaddr(vs_socket_t sock, int on) {
    if (sock < 0) return VS_ERR_PARAM;
    int v = on ? 1 : 0;
    if (::setsockopt(fd_of(sock), SOL_SOCKET, SO_REUSEADDR, &v, sizeof(v)) != 0) {
        VK_LOG(VK_LOG_DEBUG, "setsockopt(SO_REUSEADDR) failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

int vs_platform_socket_set_nonblocking(vs_socket_t sock, int on) {
    if (sock < 0) return VS_ERR_PARAM;
    int flags = ::fcntl(fd_of(sock), F_GETFL, 0);
    if (flags < 0) {
        VK_LOG(VK_LOG_DEBUG, "fcntl(F_GETFL) failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    // Only the one bit changes; the other status flags read above are written back as they were.
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd_of(sock), F_SETFL, flags) != 0) {
        VK_LOG(VK_LOG_DEBUG, "fcntl(F_SETFL) failed: %s", std::strerror(errno));
        return VS_ERR_PLATFORM;
    }
    return VS_OK;
}

// Connects with the socket's send time-out as the limit. ip_text serves only the log and may be
// null. On failure errno holds the cause when the function returns.
int vs_platform_tcp_connect(vs_socket_t sock, const vs_sockaddr_t *addr, const char *ip_text) {
    const int fd = fd_of(sock);
    sockaddr_in sin = to_native(*addr);
    int err = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) == 0) return VS_OK;
    err = errno;
    if (err == EINTR) {
        // The connection goes on in the background after an interrupted
        // connect; calling connect again would report EALREADY or EISCONN. Wait
        // for the outcome instead, with the socket's own send time-out as the
        // limit (the kernel's connect time-out when none is set).
        idebug_log(VK_LOG_DEBUG, "vs_tcp_connect",
                   "connect() interrupted (EINTR), waiting for completion");
        timeval tv{};
        socklen_t len = sizeof(tv);
        // -1 makes the wait unlimited and stays when no send time-out is set. A time-out of 2 s
        // and 500000 us gives 2500 ms.
        int limit = -1;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) == 0 &&
            (tv.tv_sec > 0 || tv.tv_usec > 0))
            limit = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        err = finish_connect(fd, limit);
        if (err == 0) return VS_OK;
    } else if (err == EINPROGRESS) {
        // EINPROGRESS has two meanings here, told apart by whether the descriptor is non-blocking
        // now.
        const int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
            // A socket the caller made non-blocking: the connect has only
            // started; wait for its outcome as before.
            err = finish_connect(fd, -1);
            if (err == 0) return VS_OK;
        } else {
            // A blocking connect reports "in progress" only when the socket's
            // send time-out ran out first: the caller's limit has passed, so
            // this is a time-out, not a reason to wait on for the kernel's
            // own handshake time-out (minutes).
            err = ETIMEDOUT;
        }
    }
    log_connect_failure(ip_text != nullptr ? ip_text : "?", addr->port, err);
    // Set after the logging, which may have overwritten errno.
    errno = err;
    return VS_ERR_CONNECT;
}

// Bounds the connect by timeout_ms instead of the socket's send time-out: the socket is made
// non-blocking, the outcome awaited with poll, and the saved flags put back on success and failure
// alike.
int vs_platform_tcp_connect_timeout(vs_socket_t sock, const vs_sockaddr_t *addr,
                                    const char *ip_text, int timeout_ms) {
    const int fd = fd_of(sock);
    // If the mode cannot be changed, the plain connect takes over, and then the send time-out is
    // the limit, not timeout_ms.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return vs_platform_tcp_connect(sock, addr, ip_text);
    sockaddr_in sin = to_native(*addr);
    int err = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
        err = errno;
        // In both cases the connect goes on in the background, so its outcome is awaited. Any
        // other error, such as an immediate refusal, is final.
        if (err == EINPROGRESS || err == EINTR) err = finish_connect(fd, timeout_ms);
    }
    ::fcntl(fd, F_SETFL, flags);
    if (err == 0) return VS_OK;
    log_connect_failure(ip_text != nullptr ? ip_text : "?", addr->port, err);
    errno = err;
    return VS_ERR_CONNECT;
}

// One value per thread, so a failed send on one thread cannot replace the error another is about
// to read. It must be read on the sending thread before that thread's next send.
thread_local int t_send_os_error = 0;

// Makes one successful send at most and returns its count, which can be less than len; sending the
// rest is up to the caller.
VK_HOT int vs_platform_tcp_send(vs_socket_t sock, const void *data, size_t len) {
    t_send_os_error = 0;
    for (;;) {
        ssize_t n = ::send(fd_of(sock), data, len, kSendFlags);
        if (n >= 0) return static_cast<int>(n);
        // A send that fails with EINTR has queued nothing, so repeating it cannot duplicate data.
        if (errno == EINTR) continue;
        // Saved before the log call, which may change errno.
        t_send_os_error = errno;
        idebug_log(VK_LOG_DEBUG, "vs_tcp_send", "send() failed: %s",
                   std::strerror(t_send_os_error));
        return VS_ERR_SEND;
    }
}

int last_send_os_error(void) { return t_send_os_error; }

// Returns what one receive delivers, which may be part of a message; 0 means the peer has closed
// its side. An expired receive time-out comes back as VS_ERR_RECV, unlike in the UDP receive,
// where it gives 0.
VK_HOT int vs_platform_tcp_recv(vs_socket_t sock, void *buf, size_t cap) {
    for (;;) {
        ssize_t n = ::recv(fd_of(sock), buf, cap, 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        idebug_log(VK_LOG_DEBUG, "vs_tcp_recv", "recv() failed: %s", std::strerror(errno));
        return VS_ERR_RECV;
    }
}

// Throws away what has already arrived and returns the number of bytes dropped. -1 means the
// connection is closed or broken, or that too much was waiting.
int vs_platform_tcp_drain(vs_socket_t sock) {
    uint8_t scratch[2048];
    int total = 0;
    for (;;) {
        // MSG_DONTWAIT makes just this call non-blocking, so the socket's mode and time-outs stay
        // as they are.
        ssize_t n = ::recv(fd_of(sock), scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<int>(n);
            // The bound keeps a peer that sends without pause from holding the caller in this
            // loop.
            if (total > VS_DRAIN_MAX_BYTES) return -1;
            continue;
        }
        if (n == 0) return -1;  // orderly close by the peer
        if (errno == EINTR) continue;
        // An empty receive buffer on a live connection is the normal end, and the only way to a
        // result of 0 or more.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return total;
        return -1;
    }
}

int vs_platform_udp_sendto(vs_socket_t sock, const void *data, size_t len,
                           const vs_sockaddr_t *to) {
    sockaddr_in sin = to_native(*to);
    // Only an interrupted call is repeated; a datagram is sent whole or not at all, so no
    // remainder has to be handled.
    for (;;) {
        ssize_t n = ::sendto(fd_of(sock), data, len, kSendFlags, reinterpret_cast<sockaddr *>(&sin),
                             sizeof(sin));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        idebug_log(VK_LOG_DEBUG, "vs_udp_sendto", "sendto() failed: %s", std::strerror(errno));
        return VS_ERR_SEND;
    }
}

// Returns 0 for a time-out, for repeated interruptions and for an empty datagram alike. from may
// be null, and it is filled only when a datagram was received.
int vs_platform_udp_recvfrom(vs_socket_t sock, void *buf, size_t cap, vs_sockaddr_t *from) {
    const char *tag = "vs_udp_recvfrom";
    idebug_log(VK_LOG_DEBUG, tag, "vs_udp_recvfrom: about to call recvfrom");
    constexpr int kMaxRetries = 5;
    // Attempts 0 to 4 go round again after EINTR and attempt 5 gives up, so there are at most six
    // calls, the number logged as kMaxRetries + 1.
    for (int attempt = 0;; ++attempt) {
        sockaddr_in sin{};
        // recvfrom overwrites the length, so it is set anew for each attempt.
        socklen_t slen = sizeof(sin);
        idebug_log(VK_LOG_DEBUG, tag, "vs_udp_recvfrom: calling recvfrom...");
        ssize_t n = ::recvfrom(fd_of(sock), buf, cap, 0, reinterpret_cast<sockaddr *>(&sin), &slen);
        // Kept at once because the log calls that follow may change errno.
        const int err = n < 0 ? errno : 0;
        idebug_log(VK_LOG_DEBUG, tag, "vs_udp_recvfrom: recvfrom returned %zd, errno=%d", n, err);
        if (n >= 0) {
            idebug_log(VK_LOG_DEBUG, tag, "vs_udp_recvfrom: receive successful, %zd bytes", n);
            if (from != nullptr) from_native(sin, from);
            return static_cast<int>(n);
        }
        if (err == EINTR) {
            if (attempt < kMaxRetries) {
                idebug_log(VK_LOG_DEBUG, tag, "vs_udp_recvfrom: EINTR, retrying %d/%d", attempt + 1,
                           kMaxRetries);
                continue;
            }
            idebug_log(VK_LOG_DEBUG, tag,
                       "vs_udp_recvfrom: too many EINTR retries (%d), treating as timeout",
                       kMaxRetries + 1);
            return 0;
        }
        // Either the receive time-out ran out or a non-blocking socket had nothing waiting;
        // neither counts as an error.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            idebug_log(VK_LOG_DEBUG, tag,
                       "vs_udp_recvfrom: timeout/no data (errno=%d), returning 0", err);
            return 0;
        }
        idebug_log(VK_LOG_DEBUG, tag, "recvfrom() failed: %s", std::strerror(err));
        return VS_ERR_RECV;
    }
}

// Returns 1 when ready, 0 on time-out. poll also reports errors and hang-ups unasked, so 1 can
// mean that the next read or write will fail rather than deliver.
int vs_platform_wait(vs_socket_t sock, int want_write, int timeout_ms) {
    pollfd p{fd_of(sock), static_cast<short>(want_write ? POLLOUT : POLLIN), 0};
    int rc = poll_until(&p, 1, timeout_ms);
    if (rc < 0) return VS_ERR_PLATFORM;
    return rc > 0 ? 1 : 0;
}

// ready needs room for n entries and is matched to socks by index. The result is the number of
// entries set to 1, or 0 when the time runs out.
int vs_platform_wait_many(const vs_socket_t *socks, int n, uint8_t *ready, int timeout_ms) {
    std::vector<pollfd> fds(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        fds[i] = pollfd{fd_of(socks[i]), POLLIN, 0};
        ready[i] = 0;
    }
    int rc = poll_until(fds.data(), static_cast<nfds_t>(n), timeout_ms);
    if (rc < 0) return VS_ERR_PLATFORM;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        // Broken and hung-up sockets are marked too, so that the caller's next receive finds the
        // failure instead of waiting again. poll passes over negative descriptors, whose entries
        // stay 0.
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
            ready[i] = 1;
            ++count;
        }
    }
    return count;
}

int vs_platform_tcp_listen(vs_socket_t sock, int backlog) {
    if (::listen(fd_of(sock), backlog) != 0) {
        idebug_log(VK_LOG_DEBUG, "vs_tcp_listen", "listen() failed: %s", std::strerror(errno));
        return VS_ERR_LISTEN;
    }
    return VS_OK;
}

// Blocks until a connection arrives, unless the listener is non-blocking or has a receive
// time-out. The caller owns the returned socket; peer may be null.
vs_socket_t vs_platform_tcp_accept(vs_socket_t sock, vs_sockaddr_t *peer) {
    for (;;) {
        sockaddr_in sin{};
        // accept overwrites the length, so every round starts with a fresh one.
        socklen_t len = sizeof(sin);
        int fd = ::accept(fd_of(sock), reinterpret_cast<sockaddr *>(&sin), &len);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            if (peer != nullptr) from_native(sin, peer);
            return fd;
        }
        if (errno == EINTR) continue;
        idebug_log(VK_LOG_DEBUG, "vs_tcp_accept", "accept() failed: %s", std::strerror(errno));
        return VS_INVALID_SOCKET;
    }
}

// Tells which port the system chose after a bind to port 0. *out is untouched on failure.
int vs_platform_get_local(vs_socket_t sock, vs_sockaddr_t *out) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    if (::getsockname(fd_of(sock), reinterpret_cast<sockaddr *>(&sin), &len) != 0 ||
        sin.sin_family != AF_INET)
        return VS_ERR_PLATFORM;
    from_native(sin, out);
    return VS_OK;
}

// Designated initialisers must follow the order in which vs_backend_ops declares its members, so a
// new operation goes in at its declared place.
constexpr vs_backend_ops kUnixBackend = {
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

// The table is constant and lives as long as the program, so the reference can be kept and used
// from any thread without a lock.
const vs_backend_ops &vs_backend() { return kUnixBackend; }
