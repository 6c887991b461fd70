#include "ffi/idebug.h"

#include "ffi/binding.h"

namespace ffi {

void idebugSetLogFile(const QString &path) {
    auto fn = lookup<void (*)(const char *)>("idebug_set_log_file");
    if (path.isEmpty()) {
        fn(nullptr);
        return;
    }
    const std::vector<char> text = textIn(path);
    fn(text.data());
}

void idebugEnable(int flag) {
    withPrefix("idebug_enable error: ", [&] { lookup<void (*)(int)>("idebug_enable")(flag); });
}

void idebugSetLogMaxBytes(std::int64_t bytes) {
    lookup<void (*)(std::int64_t)>("idebug_set_log_max_bytes")(bytes);
}

}  // namespace ffi
