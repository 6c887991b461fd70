// The package keys an update needs, read from the tool's settings when the
// update starts (interface thread) and handed to the worker as a copy.
#pragma once

#include "widgets/firmware/firmware_package.h"

#include <QStringList>

#include <optional>

namespace firmware {

struct KeysForUpdate {
    std::optional<PackageKeys> keys;  // all three values set and well formed
    // Otherwise one translated line per value that is missing or malformed,
    // naming the setting (never its value).
    QStringList problems;
};

KeysForUpdate loadPackageKeys();

}  // namespace firmware
