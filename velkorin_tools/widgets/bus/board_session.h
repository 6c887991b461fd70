// A worker's use of one board: opened on construction, closed when the
// session ends, through the tool's per-board user count (ffi::deviceOpen /
// ffi::deviceClose), so closing never takes a board away from another panel
// that still has it open (a UART port in another tab stays open while an I2C
// scan of the same board runs and ends).
//
// The board is scanned for only when the open reports it unknown to the
// library. Worker threads only.
#pragma once

class BoardSession {
  public:
    // Opens the board; raises the open's (or the scan's) error.
    explicit BoardSession(int sn);
    // Closes it unless close() already did; never raises.
    ~BoardSession();
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;

    int sn() const { return sn_; }
    // Closes now and raises the close's error.
    void close();

    // Opens `sn` for one user, scanning first only when the library does not
    // know it. Pair with ffi::deviceClose.
    static void openBoard(int sn);

  private:
    int sn_;
    bool open_ = false;
};
