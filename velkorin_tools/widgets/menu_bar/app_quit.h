// Leaving the tool, from the Exit item and from the window's close button.
//
// While a firmware update runs the user is asked first: a board whose image
// is half written may no longer start. Quitting then asks every worker to stop
// and waits for them, bounded, so none is cut off in the middle of a library
// call, and ends the event loop with status 0. Settings are written whole when
// they change, so no save is left pending.
#pragma once

#include <QPointer>

#include <functional>

class QMessageBox;
class QWidget;

class AppQuit {
  public:
    // How long quitting waits for the workers in all.
    static constexpr int kWorkerWaitMs = 3000;

    // Quits, after asking when a firmware update runs. While the question is
    // open a second request only raises it.
    static void request(QWidget *parent);
    // Stops the workers (bounded wait) and ends the event loop.
    static void quitNow();
    // The open question, if any.
    static QMessageBox *pendingQuestion();

    // Tests: what ending the event loop does instead (empty: the real thing).
    static void setQuitActionForTesting(std::function<void()> action);
};
