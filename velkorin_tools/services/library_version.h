// The loaded library's own version, for the tool log's first lines and the
// About box; read from the library each time.
#pragma once

#include <QString>

namespace app {

// The library version through the loaded library, "" when none or failing.
QString libraryVersion();

}  // namespace app
