// The system calls of the whole-file writer, replaceable so that tests can
// make the disk misbehave in ways a real one rarely shows (a write that takes
// nothing) and see which descriptors are synced. The program never changes
// them.
#pragma once

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <sys/types.h>

#include <cstddef>

namespace whole_file::seams {
extern ssize_t (*writeCall)(int fd, const void *data, size_t size);  // ::write
extern int (*fsyncCall)(int fd);                                     // ::fsync
}  // namespace whole_file::seams
#endif
