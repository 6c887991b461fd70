// Serial front of the simulator on a pseudo-terminal; see sim_serial.h.
#include "sim_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "sim_serial_tio.h"

namespace vksim {

SerialFront::SerialFront(Board &board) : board_(board) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return;
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        ::close(m);
        return;
    }
    char name[128] = {};
    if (ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return;
    }
    // Hold the terminal side open ourselves: the master then never sees a
    // hang-up between the host's opens, and the settings persist.
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return;
    }
    struct termios raw {};
    if (tcgetattr(s, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(s, TCSANOW, &raw);
    }
    // Non-blocking writes: a full queue must not block the serving thread
    // where stop() cannot reach it.
    const int fl = ::fcntl(m, F_GETFL);
    if (fl >= 0) ::fcntl(m, F_SETFL, fl | O_NONBLOCK);
    master_ = m;
    slave_keep_ = s;
    path_ = name;
    thread_ = std::thread([this] { run(); });
}

SerialFront::~SerialFront() {
    stop();
    if (slave_keep_ >= 0) ::close(slave_keep_);
    if (master_ >= 0) ::close(master_);
}

void SerialFront::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

bool SerialFront::line_view(SerialLineView *out) const {
    TermLine t;
    if (master_ < 0 || read_term_line(master_, &t) != 0) return false;
    out->baud = t.ospeed;
    out->two_stop = (t.cflag & kTermCSTOPB) != 0;
    out->rtscts = (t.cflag & kTermCRTSCTS) != 0;
    out->odd = (t.cflag & kTermPARODD) != 0;
    return true;
}

bool SerialFront::matches(const LinkSettings &link, const SerialLineView &v) {
    return v.baud == link.baud && v.two_stop == (link.stop == 2) && v.rtscts == (link.flow == 1) &&
           v.odd == (link.parity == 1);
}

std::vector<SerialLineView> SerialFront::seen() const {
    std::lock_guard<std::mutex> g(seen_mu_);
    return seen_;
}

void SerialFront::clear_seen() {
    std::lock_guard<std::mutex> g(seen_mu_);
    seen_.clear();
}

void SerialFront::run() {
    FrameSplitter splitter(Framing::Plain);
    std::vector<uint8_t> frame;
    uint8_t buf[512];
    while (!stop_.load()) {
        pollfd pfd{master_, POLLIN, 0};
        const int pr = ::poll(&pfd, 1, 20);
        if (pr <= 0) continue;
        if ((pfd.revents & POLLIN) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // The settings the bytes were sent with: read at once, the host moves
        // on to other settings only after its reply wait.
        SerialLineView view;
        bool match = line_view(&view);
        if (match) {
            std::lock_guard<std::mutex> g(seen_mu_);
            if (seen_.size() < 4096) seen_.push_back(view);
        }
        if (match) {
            std::lock_guard<std::mutex> g(board_.mutex());
            match = matches(board_.state().link, view);
        }
        if (!match) {
            // At the wrong settings a board sees only garbage and says nothing.
            splitter.clear();
            ignored_.fetch_add(1);
            continue;
        }
        splitter.feed(buf, static_cast<size_t>(n));
        while (splitter.next(frame)) {
            // A serial-link board reads only frames of link 0x02.
            if (frame.size() < 2 || frame[1] != 0x02) continue;
            Response r = board_.handle(Framing::Plain, frame.data(), frame.size());
            if (r.delay_ms > 0) {
                // Delayed, but never past stop(): a test's teardown must not wait.
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delay_ms);
                while (!stop_.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Counted before the reply goes out: a host that has read the
            // reply must already see it counted.
            answered_.fetch_add(1);
            size_t off = 0;
            while (off < r.bytes.size() && !stop_.load()) {
                const ssize_t w = ::write(master_, r.bytes.data() + off, r.bytes.size() - off);
                if (w < 0) {
                    if (errno != EINTR && errno != EAGAIN) break;
                    // The terminal's queue is full (the host is not reading):
                    // wait for room, still heeding stop().
                    pollfd out{master_, POLLOUT, 0};
                    ::poll(&out, 1, 20);
                    continue;
                }
                off += static_cast<size_t>(w);
            }
        }
    }
}

}  // namespace vksim
