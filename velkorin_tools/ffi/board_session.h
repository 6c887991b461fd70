// How a worker gets a board: it opens it first and scans only when the
// library does not know the serial number yet (a scan rebuilds the network
// and serial-link records, so it is not done on every open). The open counts
// as one user of the board (pair it with deviceClose).
#pragma once

class ToolError;

namespace ffi {

// Opens `sn` for one user; on "no such board" runs one full scan and tries again.
void openBoard(int sn);

// Whether a failed deviceOpen said the library knows no such board.
bool isUnknownBoardError(const ToolError &e);

}  // namespace ffi
