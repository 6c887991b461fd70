// Finds libvelkorin beside the program and opens it by absolute path. Every
// context (the interface thread, each worker) opens it for itself; the system
// maps the file once per process, so the device registry, its locks and the
// library log are shared by all contexts.
#pragma once

#include <QString>
#include <QStringList>

class QLibrary;

namespace ffi {

// Opens the library for the calling context and routes this context's debug
// output into the tool log when logging is on. Never raises: failures become
// debug prints.
void libvelkorinInit();

// The calling context's library, or null when this context has none.
QLibrary *loadedLibrary();

// The calling context's library; raises the state error "library not
// initialized" when there is none.
QLibrary &requireLibvelkorin();

// Relative names searched under every base folder, in order (candidate-major).
QStringList libraryCandidates();

// Base folders, each once: the executable's folder, its parent (an installed
// bin/ beside lib/) and the install prefix. Never the working directory.
QStringList librarySearchBaseDirs(const QString &exeDir, const QString &installPrefix);

// The executable's own folder (resolved path of the running program).
QString executableDirectory();

// Tries candidate x base in order; the first existing file is opened and
// becomes this context's library (a broken first file ends the search).
// Writes the loader's diagnostics as debug prints.
bool openLibvelkorinFile(const QStringList &candidates, const QStringList &baseDirs);

// The processor folder of the Windows layout ("x86_64" or "x86") from the two
// processor environment values. Logic only; compiled and tested everywhere.
QString windowsLibArch(const QString &processorArchitecture, const QString &processorArchitew6432);

// The loader's last diagnostic in this context (which folders were searched,
// or why the file found could not be opened); "" after a successful load.
QString lastLoadError();

// Forgets this context's library (the process keeps it mapped) and every
// per-context cache of the bindings. Called at the start of every worker run
// (pool threads are reused) and by tests.
void resetContext();

}  // namespace ffi
