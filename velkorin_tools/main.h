// The tool's single entry, called by the launcher with its main window and the
// command-line arguments after the program name.
#pragma once

#include "services/library_version.h"

#include <QStringList>

class QMainWindow;
class QWidget;

namespace app {

// Runs the start-up in order (version, settings, log limit, language, window
// title, library, tool log) and puts the first screen into `window`: the home
// screen when the library loaded, else the library-missing screen. Returns
// that screen.
QWidget *velkorin_tools_main(QMainWindow *window, const QStringList &arguments);

// Where the start-up looks for the library. The program uses the loader's own
// list; tests give folders of their own.
struct StartupOptions {
    QStringList libraryCandidates;  // empty: the loader's
    QStringList libraryBaseDirs;    // empty: the loader's
};
QWidget *runStartup(QMainWindow *window, const StartupOptions &options);

// The detail text of the library-missing screen.
QString libraryMissingDetail();

}  // namespace app
