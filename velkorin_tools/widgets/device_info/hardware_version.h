// The hardware version a technician types: "3.0", "v3.0" or "V12.255" - one
// optional leading v, then major and minor, each 0 to 255.
#pragma once

#include <QString>

#include <optional>

struct HardwareVersion {
    int major = 0;
    int minor = 0;

    QString text() const { return QStringLiteral("v%1.%2").arg(major).arg(minor); }
    friend bool operator==(const HardwareVersion &, const HardwareVersion &) = default;
};

// The version of a typed text (surrounding blanks ignored), or nothing when it
// is not exactly two dot-separated decimal numbers of at most 255.
std::optional<HardwareVersion> parseHardwareVersionText(const QString &text);
