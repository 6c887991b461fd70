// Network front of the simulator (see sim_net.h).
#include "sim_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "crc8.h"
#include "sim_discovery.h"

namespace vksim {

namespace {

using Clock = std::chrono::steady_clock;

namespace disc = discovery;

// Fills a whole IPv4 address from dotted text and a port in host order. inet_pton takes no host
// names, so such text gives false, with family and port already set in *out.
bool make_addr(const std::string &ip, uint16_t port, sockaddr_in *out) {
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, ip.c_str(), &out->sin_addr) == 1;
}

// Returns a bound socket that the caller must close, or -1 with nothing left open. It is
// non-blocking because loop() serves every socket from one thread and must not hang in a receive
// or accept.
int bound_socket(int type, const sockaddr_in &addr) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Quotes and backslashes get a backslash in front; control bytes below 0x20 are dropped, not
// escaped. For example a"b becomes "a\"b", and a tab vanishes.
std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

bool is_loopback(const std::string &ip) { return ip.rfind("127.", 0) == 0; }

}  // namespace

// Derives the code byte of a discovery reply from the request's code and the serial number: a
// CRC-8 over the number, high byte first, is mixed with the code and one character of the
// identification text, then rotated left.
uint8_t sim_check_code(uint8_t code, int32_t sn) {
    const uint32_t u = static_cast<uint32_t>(sn);
    const uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                          static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    const uint8_t crc = kx_CRC8_Calc(b, 4);
    const uint8_t ch = static_cast<uint8_t>(disc::kText[code & disc::kSelectMask]);
    const uint8_t v = static_cast<uint8_t>((code ^ crc) + ch);
    const unsigned r = code & disc::kRotateMask;
    // Rotation within 8 bits: with v = 0x81 and r = 1, the left shift leaves 0x02, the right shift
    // by 7 brings back 0x01, and the result is 0x03.
    return r == 0 ? v : static_cast<uint8_t>((v << r) | (v >> (8 - r)));
}

// One simulated board on the network. The board is borrowed and must outlive the front, while the
// two descriptors belong to the entry and are closed in ~NetFront(). Connections and poll
// references keep raw pointers to entries, so entries live behind unique_ptr and do not move when
// the vector grows.
struct NetFront::Entry {
    Board *board = nullptr;
    NetBoardOptions opt;
    int udp_fd = -1;
    int listen_fd = -1;
    uint16_t port = 0;
    NetBoardStats stats;
};

// One accepted client. The splitter keeps a partly received frame until later bytes complete it,
// and pending holds the replies in the order they must go out.
struct NetFront::Conn {
    struct Pending {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        bool close_after = false;
    };
    int fd = -1;
    Entry *entry = nullptr;
    FrameSplitter splitter{Framing::Plain};
    std::deque<Pending> pending;
    // Only a mark: the descriptor is closed and the record erased at the end of the round, so the
    // pointers collected for that round stay valid until then.
    bool closing = false;
};

NetFront::NetFront() {
    int p[2];
    // Both ends are non-blocking: loop() can drain the pipe until a read fails, and wake() cannot
    // hang on a full one.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_r_ = p[0];
        wake_w_ = p[1];
    }
}

NetFront::~NetFront() {
    // The thread must have ended before the descriptors it polls are closed.
    stop();
    for (auto &e : entries_) {
        if (e->udp_fd >= 0) ::close(e->udp_fd);
        if (e->listen_fd >= 0) ::close(e->listen_fd);
    }
    if (bcast_fd_ >= 0) ::close(bcast_fd_);
    if (wake_r_ >= 0) ::close(wake_r_);
    if (wake_w_ >= 0) ::close(wake_w_);
}

// Opens both sockets before the entry becomes visible to the thread, so a failure returns false
// and leaves neither a socket nor an entry behind. It may be called while the thread runs.
bool NetFront::add(Board &b, const NetBoardOptions &opt) {
    sockaddr_in ua{}, ta{};
    if (!make_addr(opt.ip, disc::kPort, &ua) || !make_addr(opt.ip, opt.tcp_port, &ta)) return false;
    auto e = std::make_unique<Entry>();
    e->board = &b;
    e->opt = opt;
    e->udp_fd = bound_socket(SOCK_DGRAM, ua);
    if (e->udp_fd < 0) return false;
    e->listen_fd = bound_socket(SOCK_STREAM, ta);
    if (e->listen_fd < 0 || ::listen(e->listen_fd, 16) != 0) {
        ::close(e->udp_fd);
        if (e->listen_fd >= 0) ::close(e->listen_fd);
        return false;
    }
    // With tcp_port 0 the system picks a free port, so the real number is read back; tcp_port()
    // and the discovery reply report this one.
    sockaddr_in got{};
    socklen_t len = sizeof(got);
    ::getsockname(e->listen_fd, reinterpret_cast<sockaddr *>(&got), &len);
    e->port = ntohs(got.sin_port);
    {
        std::lock_guard<std::mutex> g(mu_);
        entries_.push_back(std::move(e));
    }
    // Makes the thread rebuild its poll set now; otherwise the new sockets could wait up to 200
    // ms.
    wake();
    return true;
}

bool NetFront::enable_broadcast() {
    if (bcast_fd_ >= 0) return true;
    sockaddr_in any{};
    make_addr("0.0.0.0", disc::kPort, &any);
    int fd = bound_socket(SOCK_DGRAM, any);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> g(mu_);
    bcast_fd_ = fd;
    wake();
    return true;
}

void NetFront::start() {
    // A second call while running does nothing. After stop() the thread is no longer joinable, so
    // the front can be started again with the same entries.
    if (th_.joinable()) return;
    stop_ = false;
    th_ = std::thread([this] { loop(); });
}

// The join comes before taking mu_: the thread needs that lock to finish its round, so waiting
// with it held would deadlock. Listening and discovery sockets stay open for a later start();
// replies still pending are lost.
void NetFront::stop() {
    stop_ = true;
    wake();
    if (th_.joinable()) th_.join();
    std::lock_guard<std::mutex> g(mu_);
    for (auto &c : conns_) ::close(c->fd);
    conns_.clear();
    for (auto &e : entries_) e->stats.open_connections = 0;
}

void NetFront::wake() {
    if (wake_w_ >= 0) {
        const char c = 1;
        // A failed write on a full pipe does no harm, as the unread bytes already wake the poll.
        ssize_t r = ::write(wake_w_, &c, 1);
        (void)r;
    }
}

// The caller holds mu_. Each board is asked for its number at the time of the call, and the first
// match wins.
NetFront::Entry *NetFront::find(int32_t sn) const {
    for (auto &e : entries_)
        if (e->board->sn() == sn) return e.get();
    return nullptr;
}

uint16_t NetFront::tcp_port(int32_t sn) const {
    std::lock_guard<std::mutex> g(mu_);
    Entry *e = find(sn);
    return e != nullptr ? e->port : 0;
}

// Only shuts the sockets down. The thread then reads an end of stream and does the closing itself,
// so no descriptor is closed, and its number reused, while it is being polled.
void NetFront::drop_connections(int32_t sn) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto &c : conns_)
        if (c->entry->board->sn() == sn) ::shutdown(c->fd, SHUT_RDWR);
}

NetBoardStats NetFront::stats(int32_t sn) const {
    std::lock_guard<std::mutex> g(mu_);
    Entry *e = find(sn);
    return e != nullptr ? e->stats : NetBoardStats{};
}

// Runs with mu_ held. Requests of the wrong form get no answer at all.
void NetFront::answer_discovery(Entry &e, const uint8_t *req, size_t n, const void *to,
                                unsigned to_len) {
    // A request is exactly the identification text, a zero byte and a code byte.
    if (n != disc::kRequestLen || std::memcmp(req, disc::kText, disc::kTextLen) != 0 ||
        req[disc::kZeroOffset] != 0)
        return;
    const uint8_t code = req[disc::kCodeOffset];
    std::string json;
    {
        Board &b = *e.board;
        // The board's lock keeps all values of one reply consistent and is released before
        // sending. The order is mu_ first, then the board's lock.
        std::lock_guard<std::mutex> g(b.mutex());
        const BoardState &s = b.state();
        if (board_away(s)) return;  // restarting after a jump
        uint8_t cc = sim_check_code(code, s.sn);
        // Adding one modulo 256 gives a different code in every case; 255 becomes 0.
        if (e.opt.wrong_check_code) cc = static_cast<uint8_t>(cc + 1);
        const bool busy = b.faults().busy;
        // One member per key, in the order the boards send them.
        auto member = [&json](const char *key, const std::string &value) {
            // The first member opens the object and later ones add a comma. The value goes in as
            // it is, so text must pass through json_text() first.
            json += json.empty() ? "{" : ",";
            json += json_text(key) + ":" + value;
        };
        member(disc::kKeySn, std::to_string(s.sn));
        member(disc::kKeyPort, std::to_string(e.port));
        member(disc::kKeyHeartbeat, std::to_string(e.opt.hbt));
        member(disc::kKeyBusy, busy ? "1" : "0");
        member(disc::kKeyCheckCode, std::to_string(cc));
        member(disc::kKeyModel, json_text(s.model));
        member(disc::kKeySoftware, json_text(s.fw_version));
        member(disc::kKeyHardware, json_text(hw_version_text(s)));
        member(disc::kKeyPeer, json_text(busy ? b.faults().busy_peer : std::string()));
        json += "}";
    }
    // Sent from the board's own socket even when the request came in by broadcast, so the client
    // sees the board's address as the sender.
    ssize_t r = ::sendto(e.udp_fd, json.data(), json.size(), MSG_NOSIGNAL,
                         static_cast<const sockaddr *>(to), static_cast<socklen_t>(to_len));
    if (r > 0) e.stats.discovery_replies++;
}

// Each round collects the sockets under mu_, polls without it so that other threads can get in,
// then takes it again to handle events, send due replies and remove closed connections.
void NetFront::loop() {
    std::vector<pollfd> fds;
    std::vector<uint8_t> buf(4096);
    while (!stop_) {
        // Build the poll set.
        enum Kind { Wake, Bcast, Udp, Listen, Tcp };
        struct Ref {
            Kind kind;
            void *p;
        };
        // Runs parallel to fds: refs[i] tells what fds[i] belongs to, so both must be extended
        // together.
        std::vector<Ref> refs;
        fds.clear();
        int timeout_ms = 200;
        {
            std::lock_guard<std::mutex> g(mu_);
            fds.push_back({wake_r_, POLLIN, 0});
            refs.push_back({Wake, nullptr});
            if (bcast_fd_ >= 0) {
                fds.push_back({bcast_fd_, POLLIN, 0});
                refs.push_back({Bcast, nullptr});
            }
            for (auto &e : entries_) {
                fds.push_back({e->udp_fd, POLLIN, 0});
                refs.push_back({Udp, e.get()});
                fds.push_back({e->listen_fd, POLLIN, 0});
                refs.push_back({Listen, e.get()});
            }
            const auto now = Clock::now();
            for (auto &c : conns_) {
                fds.push_back({c->fd, POLLIN, 0});
                refs.push_back({Tcp, c.get()});
                if (!c->pending.empty()) {
                    // The front reply is the earliest, so it alone sets the wait: due in 35 ms
                    // gives 35, overdue gives 0. Fractions are cut off, so the poll may return
                    // just early and the next round waits 0 ms.
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    c->pending.front().due - now)
                                    .count();
                    timeout_ms =
                        std::min<int>(timeout_ms, static_cast<int>(std::max<long long>(0, left)));
                }
            }
        }
        int rc = ::poll(fds.data(), fds.size(), timeout_ms);
        // After an interrupted poll the events are skipped because rc is negative, but due replies
        // are still sent.
        if (rc < 0 && errno != EINTR) break;
        std::lock_guard<std::mutex> g(mu_);
        for (size_t i = 0; i < fds.size() && rc > 0; ++i) {
            if (fds[i].revents == 0) continue;
            switch (refs[i].kind) {
                case Wake: {
                    char tmp[64];
                    // Empties the pipe, so several wake-ups collapse into one round; a byte left
                    // behind would end the next poll at once.
                    while (::read(wake_r_, tmp, sizeof(tmp)) > 0) {
                    }
                    break;
                }
                case Bcast: {
                    sockaddr_in from{};
                    socklen_t fl = sizeof(from);
                    ssize_t n = ::recvfrom(bcast_fd_, buf.data(), buf.size(), 0,
                                           reinterpret_cast<sockaddr *>(&from), &fl);
                    if (n <= 0) break;
                    for (auto &e : entries_)
                        if (e->opt.answer_broadcast && !is_loopback(e->opt.ip))
                            answer_discovery(*e, buf.data(), static_cast<size_t>(n), &from, fl);
                    break;
                }
                case Udp: {
                    auto *e = static_cast<Entry *>(refs[i].p);
                    sockaddr_in from{};
                    socklen_t fl = sizeof(from);
                    ssize_t n = ::recvfrom(e->udp_fd, buf.data(), buf.size(), 0,
                                           reinterpret_cast<sockaddr *>(&from), &fl);
                    if (n > 0) answer_discovery(*e, buf.data(), static_cast<size_t>(n), &from, fl);
                    break;
                }
                case Listen: {
                    auto *e = static_cast<Entry *>(refs[i].p);
                    int fd =
                        ::accept4(e->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0) break;
                    auto c = std::make_unique<Conn>();
                    c->fd = fd;
                    c->entry = e;
                    e->stats.accepted++;
                    e->stats.open_connections++;
                    // The new connection is polled from the next round on.
                    conns_.push_back(std::move(c));
                    break;
                }
                case Tcp: {
                    auto *c = static_cast<Conn *>(refs[i].p);
                    ssize_t n = ::recv(c->fd, buf.data(), buf.size(), 0);
                    // A hang-up or socket error also sets revents and shows up here. Once closing
                    // is set, replies still pending are not sent.
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        c->closing = true;
                        break;
                    }
                    if (n < 0) break;
                    c->splitter.feed(buf.data(), static_cast<size_t>(n));
                    std::vector<uint8_t> frame;
                    // One receive may hold several frames or only part of one; the rest stays in
                    // the splitter.
                    while (c->splitter.next(frame)) {
                        // A network board reads only frames of link 0x00.
                        if (frame.size() < 2 || frame[1] != 0x00) continue;
                        Response r =
                            c->entry->board->handle(Framing::Plain, frame.data(), frame.size());
                        if (r.bytes.empty() && !r.close_after) continue;
                        auto due =
                            Clock::now() + std::chrono::milliseconds(std::max(0, r.delay_ms));
                        // Keeps replies in request order: if the first is due in 100 ms and the
                        // next has no delay, the second also waits until the first is due.
                        if (!c->pending.empty()) due = std::max(due, c->pending.back().due);
                        c->pending.push_back({due, std::move(r.bytes), r.close_after});
                    }
                    break;
                }
            }
        }
        // Send what is due; drop closed connections.
        const auto now = Clock::now();
        for (auto &c : conns_) {
            while (!c->closing && !c->pending.empty() && c->pending.front().due <= now) {
                auto &p = c->pending.front();
                size_t off = 0;
                // A client that stops reading must not hold this thread (and
                // stop()) for ever: after a second without progress, or when
                // the front stops, the board drops the connection.
                auto stalled_since = Clock::now();
                while (off < p.bytes.size()) {
                    // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a
                    // signal that would end the process.
                    ssize_t w =
                        ::send(c->fd, p.bytes.data() + off, p.bytes.size() - off, MSG_NOSIGNAL);
                    if (w > 0) {
                        off += static_cast<size_t>(w);
                        stalled_since = Clock::now();
                    } else if (w < 0 && (errno == EAGAIN || errno == EINTR) && !stop_ &&
                               Clock::now() - stalled_since < std::chrono::seconds(1)) {
                        // Waits in steps of at most 50 ms, so that stop_ and the one-second limit
                        // are checked again in between.
                        pollfd pf{c->fd, POLLOUT, 0};
                        ::poll(&pf, 1, 50);
                    } else {
                        c->closing = true;
                        break;
                    }
                }
                // A reply without bytes skips the send loop and just closes. Later replies in the
                // queue are dropped, as the outer loop ends once closing is set.
                if (p.close_after) c->closing = true;
                c->pending.pop_front();
            }
        }
        for (auto it = conns_.begin(); it != conns_.end();) {
            if ((*it)->closing) {
                ::close((*it)->fd);
                (*it)->entry->stats.open_connections--;
                // The record is destroyed here, so its descriptor and its entry's counter are
                // dealt with first; erase() returns the next connection, hence no increment.
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace vksim
