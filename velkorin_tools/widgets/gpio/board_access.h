// Opening and closing a board from a worker of the digital I/O panels. The
// library knows a board once a scan has found it; a worker whose board the
// library does not know yet (a fresh process, a board found by another
// program) scans once and opens it again.
#pragma once

#include <QString>

namespace digital_io {

// Raises the open's failure (or the scan's, when the board is not found).
void openBoard(int sn);
// Closes the board; the failure's text form, or "" when it closed.
QString closeBoard(int sn);

}  // namespace digital_io
