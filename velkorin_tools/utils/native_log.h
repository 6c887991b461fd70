// Makes the library write its own log lines into the tool log file. No
// callback crosses the boundary: the library is told the file's path (and the
// size limit when it can take it) and appends there itself. Interface thread only.
#pragma once

namespace NativeLog {

void attachNativeLogging();
void detachNativeLogging();
// Passes the current size limit on to the library when it can take it.
void applyNativeLogLimit();

bool logFileSet();
bool libraryManagesLimit();

}  // namespace NativeLog
