// Serial front of the simulator: a board on a pseudo-terminal. The library
// opens the terminal side (path()); the front reads requests on the master
// side and answers them only while the terminal is set to the board's own link
// settings, as a real board behind a USB-serial adapter would.
//
// What the front sees of the host's settings, through the terminal settings it
// shares with the host: the rate, the stop bits, RTS/CTS flow control, and of
// the parity only the odd flag (the pseudo-terminal driver clears the
// parity-enable bit). So a board whose parity is odd answers only to a host set
// to odd parity; a board with no or even parity answers to a host set to none
// or even alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_board.h"

namespace vksim {

// The host's line settings as the board side sees them.
struct SerialLineView {
    uint32_t baud = 0;
    bool two_stop = false;
    bool rtscts = false;
    bool odd = false;
};

class SerialFront {
  public:
    // Opens a pseudo-terminal for `board` and starts serving it.
    explicit SerialFront(Board &board);
    ~SerialFront();
    SerialFront(const SerialFront &) = delete;
    SerialFront &operator=(const SerialFront &) = delete;

    bool ok() const { return master_ >= 0; }
    // The terminal path the library opens (e.g. /dev/pts/3).
    const std::string &path() const { return path_; }

    uint64_t answered() const { return answered_.load(); }
    // Frames dropped because the host's settings were not the board's.
    uint64_t ignored() const { return ignored_.load(); }

    // The host's current settings, read from the terminal.
    bool line_view(SerialLineView *out) const;
    // True when `v` matches the board's link settings.
    static bool matches(const LinkSettings &link, const SerialLineView &v);

    // The host settings seen with each chunk of request bytes, oldest first.
    std::vector<SerialLineView> seen() const;
    void clear_seen();

    void stop();

  private:
    void run();

    Board &board_;
    int master_ = -1;
    int slave_keep_ = -1;  // keeps the terminal alive between the host's opens
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint64_t> ignored_{0};
    mutable std::mutex seen_mu_;
    std::vector<SerialLineView> seen_;
    std::thread thread_;
};

}  // namespace vksim
