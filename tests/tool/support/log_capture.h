// Collects the debug output of the test process while it lives (the tool's
// diagnostics are debug prints).
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    bool contains(const QString &text) const;
    QStringList lines() const;

  private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &);
    QtMessageHandler previous_;
};
