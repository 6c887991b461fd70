// How the tool opens a board for one user: it opens it first and scans only
// when the library does not know the serial number yet (a scan rebuilds the
// network and serial-link records, so it is not done on every open).
//
// Workers do not call this themselves: they hold a ScopedBoardSession, which
// pairs the open with its close on every path.
#pragma once

#include <functional>

namespace ffi {

// Opens `sn` for one user (pair it with deviceClose). When the library knows
// no such board, runs `beforeScan` (when given), one full scan, and opens
// again. Raises the open's failure, or the scan's when it does not find `sn`.
void openOrScan(int sn, const std::function<void()> &beforeScan = {});

}  // namespace ffi
