// Portable IPv4 socket layer used by the network transport (discovery, TCP
// connection, heartbeat), and the interface every platform backend implements.
//
// The portable front (vsockets.cpp, vsockets_utils.cpp) checks arguments and
// the started flag, keeps the last error and calls the backend through
// vs_backend(). The exports, vs_socket_t and the public types vs_endpoint_t
// and vs_interface_t are in libvelkorin.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvelkorin.h"

// The invalid socket: -1 on both platforms (a file descriptor on POSIX; on
// Windows INVALID_SOCKET is ~0, which reads as -1 in a vs_socket_t).
#define VS_INVALID_SOCKET ((vs_socket_t)-1)

// Layer codes (texts through vs_get_error_string).
#define VS_OK 0
#define VS_ERR_INIT (-1)
#define VS_ERR_PARAM (-2)
#define VS_ERR_SOCKET (-3)
#define VS_ERR_BIND (-4)
#define VS_ERR_CONNECT (-5)
#define VS_ERR_LISTEN (-6)
#define VS_ERR_ACCEPT (-7)
#define VS_ERR_SEND (-8)
#define VS_ERR_RECV (-9)
#define VS_ERR_NO_INTERFACE (-10)
#define VS_ERR_NO_MEMORY (-11)
#define VS_ERR_PLATFORM (-12)

// Socket kinds of vs_socket_create.
#define VS_SOCK_TCP 0
#define VS_SOCK_UDP 1

// An IPv4 socket address without platform headers: both fields in HOST order
// (10.1.2.3 is 0x0A010203). Backends convert to sockaddr_in.
struct vs_sockaddr_t {
    uint32_t addr;
    uint16_t port;
};

/* ---------------------------------------------------------------------- */
/* Portable layer (vsockets.cpp). Every call except vs_init,              */
/* vs_set_last_error, vs_get_last_error, vs_resolve_hostname,             */
/* vs_create_sockaddr, vs_extract_endpoint and vs_free_interfaces returns */
/* -1 (or the invalid socket) with last error -1 before vs_init.          */
/* vs_tcp_send makes one send call (retried while interrupted) and never  */
/* raises SIGPIPE. vs_tcp_recv makes one receive call: bytes received, 0  */
/* when the peer closed, -9 on failure (a socket time-out included).      */
/* vs_udp_recvfrom gives 0 when nothing came within the socket time-out.  */
/* ---------------------------------------------------------------------- */

extern "C" {
// Socket address of a dotted address or host name (null: any) and a port.
int vs_create_sockaddr(vs_sockaddr_t *out, const char *ip, int port);
void vs_extract_endpoint(const vs_sockaddr_t *addr, vs_endpoint_t *out);
}

/* ---------------------------------------------------------------------- */
/* Internal helpers of the portable layer (vsockets.cpp / vsockets_utils) */
/* ---------------------------------------------------------------------- */

// Strict dotted-quad parser: exactly four decimal numbers 0..255 separated by
// dots, nothing else. Result in host order. Returns true on success.
bool vs_parse_ipv4(const char *text, uint32_t *addr_out);
// Writes "a.b.c.d" (host-order address) into out (16 bytes).
void vs_format_ipv4(uint32_t addr, char out[16]);

// Sets the socket's receive time-out alone (its send time-out stays). 0 or a
// socket-layer code.
extern "C" int vs_socket_set_recv_timeout(vs_socket_t sock, int timeout_ms);
// Asks for a receive buffer of `bytes` on a socket, so that a burst of
// datagrams waits for its reader instead of being dropped (the system may
// grant less). 0, or a layer code.
int vs_socket_set_recv_buffer(vs_socket_t sock, int bytes);

// Waits until the socket is readable (want_write 0) or writable (1), at most
// timeout_ms (0: just test; negative: no limit). 1 ready, 0 time-out, -12 error.
int vs_socket_wait(vs_socket_t sock, int want_write, int timeout_ms);
// Waits on several sockets for readability; ready[i] set to 1 for each
// readable one. Returns the number ready, 0 on time-out, -12 on error.
int vs_socket_wait_many(const vs_socket_t *socks, int n, uint8_t *ready, int timeout_ms);
// Reads and discards whatever is already queued on a socket without blocking.
// Returns the bytes discarded, or -1 when the peer has closed, the read
// failed or more than 64 KiB were queued (a peer that keeps sending): the
// connection is then to be replaced.
int vs_tcp_drain(vs_socket_t sock);
// Connect with an overall time limit (non-blocking connect, then a wait for
// completion). 0, or a layer code (-5 on failure/time-out).
int vs_tcp_connect_timeout(vs_socket_t sock, const char *ip, int port, int timeout_ms);

// The system error of this thread's last failed TCP send (errno / Winsock
// code), kept apart from errno, which logging may change; 0 after a send that
// succeeded.
int vs_platform_send_os_error(void);

/* ---------------------------------------------------------------------- */
/* Backend: one per platform, one constant vs_backend_ops table each.     */
/* CMake compiles exactly one backend into a build (posix/vsockets_unix   */
/* or windows/vsockets_windows); the front reaches it through             */
/* vs_backend(), the same way the serial-port layer reaches its backend.  */
/* Backends do not check the started flag. Unless stated otherwise they   */
/* return layer codes (0 / VS_ERR_*) or byte counts and log their own     */
/* failures at level 4 with the system error.                             */
/* ---------------------------------------------------------------------- */

// A peer that keeps sending would keep a drain (and the record lock of its
// caller) busy for ever; past this much the stream is given up.
constexpr int VS_DRAIN_MAX_BYTES = 64 * 1024;

struct vs_backend_ops {
    // Start / stop the platform's socket service. 0 or -12.
    int (*init)(void);
    void (*cleanup)(void);
    // The IPv4 interfaces: *list allocated with calloc (freed by
    // vs_free_interfaces with free), *count entries. 0 with an empty list
    // when there are none; -2 for null outputs; -11; -12.
    int (*get_interfaces)(vs_interface_t **list, int *count);
    // Resolves a host name to its first IPv4 address (host order). 0 or -12.
    int (*resolve_ipv4)(const char *name, uint32_t *addr_out);
    // IPv4 socket of the kind; address reuse on. When bind_addr is not null,
    // binds to it (and sets port reuse first only when share_port is
    // non-zero). The invalid socket on failure.
    vs_socket_t (*socket_create)(int kind, const vs_sockaddr_t *bind_addr, int share_port);
    int (*socket_close)(vs_socket_t sock);
    int (*socket_set_timeout)(vs_socket_t sock, int timeout_ms);
    int (*socket_set_broadcast)(vs_socket_t sock, int on);
    int (*socket_set_nonblocking)(vs_socket_t sock, int on);
    int (*socket_set_reuseaddr)(vs_socket_t sock, int on);
    // Blocking connect (an interrupted connect is followed by a wait for its
    // completion, never reported as a failure while it still succeeds). 0 or -5.
    int (*tcp_connect)(vs_socket_t sock, const vs_sockaddr_t *addr, const char *ip_text);
    // Non-blocking connect started and waited for at most timeout_ms. 0 or -5.
    int (*tcp_connect_timeout)(vs_socket_t sock, const vs_sockaddr_t *addr, const char *ip_text,
                               int timeout_ms);
    // One send (never raising SIGPIPE): bytes sent or -8.
    int (*tcp_send)(vs_socket_t sock, const void *data, size_t len);
    // See vs_platform_send_os_error.
    int (*send_os_error)(void);
    // One receive: bytes, 0 peer closed, -9 failure or time-out.
    int (*tcp_recv)(vs_socket_t sock, void *buf, size_t cap);
    // Non-blocking read of everything queued: bytes discarded, -1 peer
    // closed/failed or more than VS_DRAIN_MAX_BYTES queued.
    int (*tcp_drain)(vs_socket_t sock);
    int (*udp_sendto)(vs_socket_t sock, const void *data, size_t len, const vs_sockaddr_t *to);
    // Bytes, 0 nothing within the time-out, -9 failure. from may be null.
    int (*udp_recvfrom)(vs_socket_t sock, void *buf, size_t cap, vs_sockaddr_t *from);
    // See vs_socket_wait / vs_socket_wait_many.
    int (*wait)(vs_socket_t sock, int want_write, int timeout_ms);
    int (*wait_many)(const vs_socket_t *socks, int n, uint8_t *ready, int timeout_ms);
    int (*tcp_listen)(vs_socket_t sock, int backlog);
    vs_socket_t (*tcp_accept)(vs_socket_t sock, vs_sockaddr_t *peer);
    int (*get_local)(vs_socket_t sock, vs_sockaddr_t *out);
    // The receive time-out alone (the send time-out stays).
    int (*socket_set_recv_timeout)(vs_socket_t sock, int timeout_ms);
    // Asks for a receive buffer of at least `bytes` (the system may grant
    // less). 0 or -12.
    int (*socket_set_recv_buffer)(vs_socket_t sock, int bytes);
};

// The backend compiled into this build.
const vs_backend_ops &vs_backend();
