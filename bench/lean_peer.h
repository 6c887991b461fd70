// A lean board for the exchange benchmarks: one thread that answers every
// request frame at once with a fixed, valid reply (built once per class and
// sub-command), over TCP loopback or over pseudo-terminals. It does no board
// work, so the time of an exchange is the transport's and the caller's alone;
// the library's exchange and the raw baseline talk to the very same peer.
//
// Header-only: each benchmark program is one source file.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc.h"

namespace lean {

constexpr uint8_t kLinkNet = 0x00;
constexpr uint8_t kLinkSerial = 0x02;

// A reply frame as boards send it: network replies start 0xFA with the CRC
// high byte first, serial-link replies start 0xFB with the CRC low byte first.
inline std::vector<uint8_t> plain_frame(uint8_t link, uint8_t cls, uint8_t sub,
                                        const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 8);
    f.push_back(link == kLinkNet ? 0xFA : 0xFB);
    f.push_back(link);
    f.push_back(cls);
    f.push_back(sub);
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<uint8_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    const uint16_t crc = CRC16MODBUS_Calc(f.data(), static_cast<uint32_t>(f.size()));
    if (link == kLinkNet) {
        f.push_back(static_cast<uint8_t>(crc >> 8));
        f.push_back(static_cast<uint8_t>(crc));
    } else {
        f.push_back(static_cast<uint8_t>(crc));
        f.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return f;
}

// The fixed replies, by class and sub-command (the library takes only a reply
// of the request's own class and sub-command). Filled before the peer starts
// and read-only afterwards. The first request of each kind is kept, so that a
// raw baseline can send exactly the bytes the library sent.
class Replies {
  public:
    void set(uint8_t cls, uint8_t sub, std::vector<uint8_t> payload) {
        payloads_[key(cls, sub)] = std::move(payload);
    }
    // The reply to a request on `link`, built on first use; null when the
    // peer has no reply of that kind.
    const std::vector<uint8_t> *reply(uint8_t link, uint8_t cls, uint8_t sub) {
        const uint32_t k = key(cls, sub) | static_cast<uint32_t>(link) << 16;
        auto it = frames_.find(k);
        if (it != frames_.end()) return &it->second;
        auto p = payloads_.find(key(cls, sub));
        if (p == payloads_.end()) return nullptr;
        return &frames_.emplace(k, plain_frame(link, cls, sub, p->second)).first->second;
    }
    void note_request(const uint8_t *f, size_t n) {
        std::lock_guard<std::mutex> g(seen_mu_);
        seen_.emplace(key(f[2], f[3]), std::vector<uint8_t>(f, f + n));
    }
    std::vector<uint8_t> request(uint8_t cls, uint8_t sub) const {
        std::lock_guard<std::mutex> g(seen_mu_);
        auto it = seen_.find(key(cls, sub));
        return it == seen_.end() ? std::vector<uint8_t>{} : it->second;
    }

  private:
    static uint32_t key(uint8_t cls, uint8_t sub) { return static_cast<uint32_t>(cls) << 8 | sub; }
    std::map<uint32_t, std::vector<uint8_t>> payloads_;
    std::map<uint32_t, std::vector<uint8_t>> frames_;  // only the peer thread touches it
    mutable std::mutex seen_mu_;
    std::map<uint32_t, std::vector<uint8_t>> seen_;
};

// Cuts whole request frames (0xFA, link, class, sub, 16-bit length, payload,
// CRC) out of a byte stream. The CRC is not checked: the peer answers every
// request frame, and the library's requests are well formed.
class RequestSplitter {
  public:
    template <typename Fn>
    void feed(const uint8_t *p, size_t n, Fn &&on_frame) {
        buf_.insert(buf_.end(), p, p + n);
        size_t pos = 0;
        for (;;) {
            while (pos < buf_.size() && buf_[pos] != 0xFA) ++pos;
            if (buf_.size() - pos < 6) break;
            const size_t len = (static_cast<size_t>(buf_[pos + 4]) << 8 | buf_[pos + 5]) + 8;
            if (buf_.size() - pos < len) break;
            on_frame(buf_.data() + pos, len);
            pos += len;
        }
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos));
    }

  private:
    std::vector<uint8_t> buf_;
};

inline bool write_all(int fd, const uint8_t *p, size_t n, bool socket) {
    while (n > 0) {
        const ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            ::poll(&pf, 1, 100);
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The peer: one thread polls every descriptor it serves.
class Peer {
  public:
    Replies replies;

    ~Peer() { stop(); }

    // TCP on ip:port, and the discovery / busy query on ip:udp_port answered
    // with `query_reply(request)` (empty: no answer). Call before start().
    bool listen_tcp(const std::string &ip, uint16_t port) {
        const int s = bound_socket(SOCK_STREAM, ip, port);
        if (s < 0) return false;
        if (::listen(s, 8) != 0) {
            ::close(s);
            return false;
        }
        add(s, Kind::Listen);
        return true;
    }
    using QueryFn = std::string (*)(const uint8_t *req, size_t n);
    bool listen_udp(const std::string &ip, uint16_t port, QueryFn fn) {
        const int s = bound_socket(SOCK_DGRAM, ip, port);
        if (s < 0) return false;
        query_ = fn;
        add(s, Kind::Udp);
        return true;
    }
    // A pseudo-terminal; returns the path of its terminal side (empty on
    // failure). The terminal side is held open here too, so the master sees
    // no hang-up between the host's opens.
    std::string add_pty() {
        const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) return {};
        char name[128] = {};
        if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
            ::close(m);
            return {};
        }
        const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s < 0) {
            ::close(m);
            return {};
        }
        termios raw{};
        if (::tcgetattr(s, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(s, TCSANOW, &raw);
        }
        keep_.push_back(s);
        add(m, Kind::Pty);
        return name;
    }
    void start() {
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        for (auto &e : fds_) ::close(e.fd);
        for (int s : keep_) ::close(s);
        fds_.clear();
        keep_.clear();
    }

  private:
    // A socket of `type` bound to ip:port (address reuse on), else -1.
    static int bound_socket(int type, const std::string &ip, uint16_t port) {
        const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    enum class Kind { Listen, Conn, Udp, Pty };
    struct Entry {
        int fd;
        Kind kind;
        RequestSplitter split;
    };
    void add(int fd, Kind kind) { fds_.push_back(Entry{fd, kind, {}}); }

    void answer(Entry &e, const uint8_t *f, size_t n) {
        replies.note_request(f, n);
        const std::vector<uint8_t> *r = replies.reply(f[1], f[2], f[3]);
        if (r != nullptr) write_all(e.fd, r->data(), r->size(), e.kind == Kind::Conn);
    }

    void run() {
        std::vector<pollfd> pfds;
        std::vector<uint8_t> buf(64 * 1024);
        while (!stop_.load()) {
            pfds.clear();
            for (auto &e : fds_) pfds.push_back(pollfd{e.fd, POLLIN, 0});
            if (::poll(pfds.data(), pfds.size(), 100) <= 0) continue;
            const size_t count = pfds.size();  // fds_ may grow below
            for (size_t i = 0; i < count; ++i) {
                if ((pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                Entry &e = fds_[i];
                if (e.kind == Kind::Listen) {
                    const int c = ::accept4(e.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) continue;
                    const int on = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    add(c, Kind::Conn);
                    continue;
                }
                if (e.kind == Kind::Udp) {
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    const ssize_t n = ::recvfrom(e.fd, buf.data(), buf.size(), 0,
                                                 reinterpret_cast<sockaddr *>(&from), &fl);
                    if (n <= 0 || query_ == nullptr) continue;
                    const std::string r = query_(buf.data(), static_cast<size_t>(n));
                    if (!r.empty())
                        ::sendto(e.fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr *>(&from),
                                 fl);
                    continue;
                }
                const ssize_t n = ::read(e.fd, buf.data(), buf.size());
                if (n <= 0) {
                    if (e.kind == Kind::Conn && (n == 0 || errno != EAGAIN)) {
                        ::close(e.fd);
                        e.fd = -1;  // pruned below
                    }
                    continue;
                }
                e.split.feed(buf.data(), static_cast<size_t>(n),
                             [&](const uint8_t *f, size_t len) { answer(e, f, len); });
            }
            for (size_t i = 0; i < fds_.size();) {
                if (fds_[i].fd < 0) {
                    fds_.erase(fds_.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }
    }

    std::vector<Entry> fds_;
    std::vector<int> keep_;
    QueryFn query_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback address of its own for each run (127.64.0.0 - 127.127.255.255),
// so that runs side by side never share a port.
inline std::string random_loopback() {
    std::srand(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::time(nullptr)));
    return "127." + std::to_string(64 + std::rand() % 64) + "." +
           std::to_string(std::rand() % 256) + "." + std::to_string(2 + std::rand() % 250);
}

}  // namespace lean
