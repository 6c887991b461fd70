/*
 * Controls the library's log file, debug switch and size limit.
 */
#include "ffi/idebug.h"

#include "ffi/binding.h"

namespace ffi {

void idebugSetLogFile(const QString &path) {
    auto fn = lookup(VKT_EXPORT(idebug_set_log_file));
    // An empty path becomes a null pointer, not an empty string.
    if (path.isEmpty()) {
        fn(nullptr);
        return;
    }
    // Named so the buffer outlives the call.
    const std::vector<char> text = textIn(path);
    fn(text.data());
}

void idebugEnable(int flag) {
    withPrefix("idebug_enable error: ", [&] { lookup(VKT_EXPORT(idebug_enable))(flag); });
}

void idebugSetLogMaxBytes(std::int64_t bytes) {
    lookup(VKT_EXPORT(idebug_set_log_max_bytes))(bytes);
}

}  // namespace ffi
