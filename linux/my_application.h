// The Linux launcher's application: opens the main window and starts the
// tool's code in it. Every start runs on its own (no single-instance hand-over).
#pragma once

#include <QStringList>

#include <memory>

class QApplication;
class QMainWindow;

class MyApplication {
  public:
    // The reverse-domain id, used as program name and desktop file name.
    static constexpr const char *kApplicationId = "io.velkorin.tools";

    // `argv` is copied (after the program name) before Qt takes its own options.
    MyApplication(int &argc, char **argv);
    ~MyApplication();

    // Opens the window and runs the event loop; returns the exit status.
    int run();

    const QStringList &entrypointArguments() const { return arguments_; }
    QMainWindow *window() const { return window_.get(); }

  private:
    void activate();

    QStringList arguments_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QMainWindow> window_;
};
