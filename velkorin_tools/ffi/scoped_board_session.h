// A worker's use of one board, the only way a worker opens one: opened on
// construction (scanning only when the library does not know the board yet,
// see board_open.h), closed when the session ends, on every path. Open and
// close go through the tool's per-board user count (ffi::deviceOpen /
// ffi::deviceClose), so closing never takes a board away from another panel
// that still has it open (a UART port in another tab stays open while an I2C
// scan of the same board runs and ends).
//
// Worker threads only: the board is closed in the context that opened it.
#pragma once

#include <QString>

#include <functional>

namespace ffi {

class ScopedBoardSession {
  public:
    // Opens the board; raises the open's (or the scan's) error. `beforeScan`
    // runs when the board has to be looked for first.
    explicit ScopedBoardSession(int sn, const std::function<void()> &beforeScan = {});
    // Closes it unless a close already did; never raises.
    ~ScopedBoardSession();
    ScopedBoardSession(const ScopedBoardSession &) = delete;
    ScopedBoardSession &operator=(const ScopedBoardSession &) = delete;

    int sn() const { return sn_; }
    // Whether the board is still open for this session.
    bool isOpen() const { return open_; }
    // Closes now and raises the close's failure.
    void close();
    // Closes now; the failure's text form, or "" when it closed.
    QString closeReportingFailure();

  private:
    int sn_;
    bool open_ = false;
};

}  // namespace ffi
