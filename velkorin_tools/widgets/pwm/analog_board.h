// How the PWM, ADC, DAC and power-on PWM workers reach a board.
//
// A worker opens the board first and scans only when the open says the
// library knows no such board: a scan would close boards that other panels
// are using. Every open is paired with one close (ffi::deviceOpen counts the
// users of a board).
#pragma once

#include <QString>

namespace analog_board {

// Opens `sn`; when the library does not know it, scans once (raising the
// "not found" message when the scan does not list it) and opens it then.
void open(int sn);

// Closes `sn`, ignoring a failure (after another failure has been reported).
void closeQuietly(int sn);

// Closes `sn`; returns the failure's text, or an empty text when it closed.
QString closeReportingFailure(int sn);

}  // namespace analog_board
