/*
 * Swaps Qt's message handler for one that appends messages to a process-wide list, emptied as a
 * capture starts, and restores the previous handler at the end.
 */
#include "support/log_capture.h"

namespace {
QMutex g_mutex;
QStringList g_lines;
}  // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
    // Qt may call the handler from several threads at once.
    QMutexLocker lock(&g_mutex);
    g_lines << msg;
}

bool LogCapture::contains(const QString &text) const {
    QMutexLocker lock(&g_mutex);
    for (const QString &l : g_lines)
        if (l.contains(text)) return true;
    return false;
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&g_mutex);
    return g_lines;
}
