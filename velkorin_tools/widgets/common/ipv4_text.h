// Dotted IPv4 texts as the library takes them: four decimal numbers of one
// to three digits, each 0..255, separated by points, nothing else.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace ipv4_text {

std::optional<std::uint32_t> parse(const QString &text);
bool isDotted(const QString &text);
// A netmask: a run of one bits followed by zero bits (0.0.0.0 included).
bool isNetmask(const QString &text);

}  // namespace ipv4_text
