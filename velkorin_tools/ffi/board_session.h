// How a worker gets a board: it opens it first and scans only when the
// library does not know the serial number yet (a scan rebuilds the network
// and serial-link records, so it is not done on every open). The open counts
// as one user of the board; BoardSession closes it again on every path.
#pragma once

namespace ffi {

// Opens `sn` for one user; on "no such board" runs one full scan and tries again.
void openBoard(int sn);

class BoardSession {
public:
    explicit BoardSession(int sn);  // opens (raises what openBoard raises)
    ~BoardSession();                // closes unless closed; never raises
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;

    // Closes now, raising the close's failure.
    void close();
    int sn() const { return sn_; }

private:
    int sn_;
    bool open_ = false;
};

}  // namespace ffi
