// What every binding shares: looking an export up by name in the calling
// context's library, the result rules, reading outputs within their size, and
// wrapping failures with the binding's prefix.
//
// Bindings own their native buffers (std::vector, zero-filled) for the length
// of one call; nothing is cached between calls except what context.h holds.
#pragma once

#include "ffi/libvelkorin.h"
#include "ffi/tool_error.h"

#include <libvelkorin.h>

#include <QLibrary>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace ffi {

// One export of the public header: its name, and its type as libvelkorin.h
// declares it. A declaration that changes is then a compile error at every
// call, never a call with the wrong arguments. Written VKT_EXPORT(Name).
template <class Fn>
struct Export {
    const char *name;
};

// The export `symbol` of libvelkorin.h. Only its type is taken (unevaluated):
// the tool never links the library.
#define VKT_EXPORT(symbol) (::ffi::Export<decltype(&::symbol)>{#symbol})

// Looks `e` up in `lib`; a missing export raises an error naming it.
template <class Fn>
Fn resolveIn(QLibrary &lib, Export<Fn> e) {
    QFunctionPointer p = lib.resolve(e.name);
    if (p == nullptr)
        throw ToolError::argument(QStringLiteral("Failed to lookup symbol '%1': %2")
                                      .arg(QString::fromLatin1(e.name), lib.errorString()));
    return reinterpret_cast<Fn>(p);
}

// Looks an export up in this context's library (the state error without one).
template <class Fn>
Fn lookup(Export<Fn> e) {
    return resolveIn(requireLibvelkorin(), e);
}

// Whether this context's library exports `name` (a failed look-up is no error).
inline bool hasExport(const char *name) {
    QLibrary *lib = loadedLibrary();
    return lib != nullptr && lib->resolve(name) != nullptr;
}

// A negative result is an error carrying the code.
inline int checkResult(int rc) {
    if (rc < 0) throw ToolError::code(rc);
    return rc;
}

// For exports that return a board's refusal as a positive value: anything but
// 0 is a failure.
inline void checkZero(int rc) {
    if (rc != 0) throw ToolError::code(rc);
}

// Runs `body`; any failure becomes "Exception: " + prefix + the failure's text form.
template <class F>
auto withPrefix(const char *prefix, F &&body) -> decltype(body()) {
    try {
        return body();
    } catch (const ToolError &e) {
        throw e.wrapped(QString::fromUtf8(prefix));
    } catch (const std::exception &e) {
        throw ToolError::exception(QString::fromUtf8(prefix) + errorText(e));
    }
}

// A text output: up to its first NUL, never past the buffer.
inline QString textOut(const std::vector<char> &buf) {
    const void *nul = std::memchr(buf.data(), 0, buf.size());
    const std::size_t n = nul ? static_cast<const char *>(nul) - buf.data() : buf.size();
    return QString::fromUtf8(buf.data(), static_cast<qsizetype>(n));
}

// A text input as a NUL-terminated UTF-8 copy.
inline std::vector<char> textIn(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    std::vector<char> out(utf8.begin(), utf8.end());
    out.push_back('\0');
    return out;
}

// A pin or channel number crosses the boundary as one byte: values that do
// not fit are refused, never cut to their low byte.
inline std::uint8_t byteArg(int value) {
    if (value < 0 || value > 255)
        throw ToolError::range(QStringLiteral("%1 is not in the range 0..255").arg(value));
    return static_cast<std::uint8_t>(value);
}

// The largest count a bus read may ask for: the library takes it as an int.
constexpr int kMaxBusCount = std::numeric_limits<int>::max();

// A count the caller took from a list: it must be non-negative and at most
// the list's length.
inline int countArg(long long count, qsizetype available) {
    if (count < 0 || count > available)
        throw ToolError::range(
            QStringLiteral("count %1 is not in the range 0..%2").arg(count).arg(available));
    return static_cast<int>(count);
}

// Bytes of a list of 32-bit entries as the bus exports exchange them.
inline std::vector<int32_t> entriesIn(const QList<int> &data) {
    return std::vector<int32_t>(data.begin(), data.end());
}

inline QList<int> entriesOut(const std::vector<int32_t> &buf, std::size_t n) {
    if (n > buf.size()) n = buf.size();
    return QList<int>(buf.begin(), buf.begin() + static_cast<qsizetype>(n));
}

}  // namespace ffi
