// What the tests against boards set up alike: the library in lib/ beside the
// test program, where a worker's loader looks for it (as it sits beside the
// tool), loaded into the calling thread's context as a worker loads it,
// serial numbers of the test process's own, and a bounded wait on the
// interface thread.
#pragma once

#include <QString>

#include <functional>

namespace vkt_test {

// Links `library` as lib/libvelkorin.so.3 beside this program. True when the
// link is there and points at it (another test program may have made it
// meanwhile).
bool placeLibraryBesideProgram(const QString &library);

// Loads the library file at `path` into this thread's context, after
// dropping whatever the context held.
bool loadLibrary(const QString &path);

// Loads the library on this thread as a worker does (found beside the program,
// in the worker's language), so the thread can talk to boards directly.
void beginContext();

// Serial numbers of this process's own, so test programs side by side do not
// meet: `base` plus a step of ten per process.
int ownSn(int base);

// Waits on the interface thread, its events handled, until `done` holds or
// `msecs` passed; whether it holds.
bool waitUntil(const std::function<bool()> &done, int msecs);

#ifdef VKT_REAL_LIBRARY
// The same, for the library this build made.
inline bool placeLibraryBesideProgram() {
    return placeLibraryBesideProgram(QStringLiteral(VKT_REAL_LIBRARY));
}
inline bool loadRealLibrary() { return loadLibrary(QStringLiteral(VKT_REAL_LIBRARY)); }
#endif

}  // namespace vkt_test
