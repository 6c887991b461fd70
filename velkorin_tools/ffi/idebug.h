// Bindings of the library log.
#pragma once

#include <QString>

#include <cstdint>

namespace ffi {

// A non-empty path sends the library's log into that file; an empty one closes it.
void idebugSetLogFile(const QString &path);
// 1: the library logs at its debug level; 0: off.
void idebugEnable(int flag);
void idebugSetLogMaxBytes(std::int64_t bytes);

}  // namespace ffi
