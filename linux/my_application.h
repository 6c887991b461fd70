// The Linux launcher's application: opens the main window and starts the
// tool's code in it. Every start runs on its own (no single-instance hand-over).
#pragma once

#include <QApplication>
#include <QStringList>

#include <memory>

class QMainWindow;

class MyApplication : public QApplication {
    Q_OBJECT
    // The command-line arguments after the program name, in their order, as
    // the tool's entry point receives them.
    Q_PROPERTY(QStringList entrypointArguments READ entrypointArguments CONSTANT)
  public:
    // The reverse-domain id, used as program name and desktop file name.
    static constexpr const char *kApplicationId = "io.velkorin.tools";

    // `argv` is copied (after the program name) before Qt takes its own options.
    MyApplication(int &argc, char **argv);
    ~MyApplication() override;

    // Opens the window and runs the event loop; returns the exit status.
    int run();

    const QStringList &entrypointArguments() const { return arguments_; }
    QMainWindow *window() const { return window_.get(); }

  private:
    MyApplication(QStringList arguments, int &argc, char **argv);
    void activate();

    QStringList arguments_;
    std::unique_ptr<QMainWindow> window_;
};
