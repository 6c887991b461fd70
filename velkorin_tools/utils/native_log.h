// Makes the library write its own log lines into the tool log file. No
// callback crosses the boundary: the library is told the file's path (and the
// size limit when it can take it) and appends there itself. Interface thread only.
//
// A library that took the limit rotates the shared file and the tool does not;
// one that can only be given the file leaves the rotation to the tool, which
// hands it the fresh file after each rotation.
#pragma once

namespace NativeLog {

void attachNativeLogging();
void detachNativeLogging();
// Passes the current size limit on to the library when it can take it.
void applyNativeLogLimit();

bool logFileSet();
bool libraryManagesLimit();

}  // namespace NativeLog
