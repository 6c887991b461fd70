// The tool log: one plain text file that the interface thread, every worker
// and the library append to. Whether and how much to log is kept in two small
// files beside it (a marker and the size limit), so every context decides for
// itself without shared memory.
//
// Debug output of a context (qDebug and friends) reaches the file once that
// context is hooked; the hook is per thread, the message handler process-wide.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class AppLog {
  public:
    static constexpr int kMinMb = 1;
    static constexpr int kMaxMb = 10240;
    static constexpr int kDefaultMb = 128;

    static QString directoryPath();
    static QString filePath();
    static QString backupPath() { return filePath() + QStringLiteral(".1"); }
    static QString markerPath();
    static QString limitPath();

    // Whether the marker file is there (a link at its name does not count).
    static bool isEnabled();
    // Removes the marker (a link at its name is removed, never its target).
    static void removeMarker();
    static std::int64_t maxBytes();
    static void setMaxMegabytes(long long mb);

    // Appends one line "[time][tag] message"; never raises.
    static void append(const QString &tag, const QString &message);
    // Hooks this context's debug output when the marker file exists.
    static void attachIfEnabled();
    // Switches logging on: marker, hook, start banner. Raises when the log
    // folder or the marker cannot be written.
    static void start(const QString &libraryVersion);
    // Switches logging off: end line, marker removed, hook removed.
    static void stop();
    // Makes sure the log file exists (with a hint line on a fresh install) and,
    // on Windows, shows it selected in the file manager. Returns its path.
    static QString openInExplorer();

    // The library rotates the shared file itself (it took the size limit): no
    // context renames or deletes the file while this is on (process-wide).
    static void setLibraryRotates(bool on);
    static bool libraryRotates();
    // Run after a context rotated the file, while the library holds it open
    // without a limit of its own: hands the library the fresh file, so its
    // lines follow the tool's instead of going on into the backup (or into a
    // deleted file). Empty: nothing to do. Process-wide.
    static void setAfterRotation(std::function<void()> handOver);

    static bool isHooked();
    // Forgets this context's hook and cached limit (worker runs reuse threads).
    static void resetContext();

    // Moves the log folder (tests only; the tool uses the platform's private
    // application-data folder).
    static void setDirectoryForTesting(const QString &dir);

    // Creates the log folder, readable by its owner only. False when it
    // cannot be made, or when a link stands in its place: such a folder is
    // not used, and the link's target is left as it is.
    static bool ensureDir();

    // "[time][tag] message\n" with the given local time in microseconds since the epoch.
    static QString formatLine(const QString &tag, const QString &message,
                              std::int64_t usecSinceEpoch);
    static std::int64_t parseLimitFile(const QByteArray &content);

  private:
    static void rotateIfNeeded(const QString &file);
};
