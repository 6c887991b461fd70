#include "my_application.h"

#include "main.h"

#include <QMainWindow>

#include <string>
#include <vector>

namespace {

// The tool's arguments as given, before QApplication removes the options it knows.
QStringList entrypointArgumentsOf(int argc, char **argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The command line Qt is given: the program's own, with the program name set
// to the application identifier ("-name", the window class instance name the
// X11 window manager and the desktop match the desktop file by). The
// application name stays "velkorin_tools", so the private data folder, which
// Qt names after it, does not move. Wayland takes the identifier from the
// desktop file name.
int &qtArgc(int argc) {
    static int n = 0;
    n = argc + 2;
    return n;
}
char **qtArgv(int argc, char **argv) {
    static std::vector<char *> args;
    static char name[] = "-name";
    static std::string id = MyApplication::kApplicationId;
    args.assign(argv, argv + argc);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), {name, id.data()});
    args.push_back(nullptr);
    return args.data();
}

}  // namespace

MyApplication::MyApplication(int &argc, char **argv)
    : MyApplication(entrypointArgumentsOf(argc, argv), argc, argv) {}

MyApplication::MyApplication(QStringList arguments, int &argc, char **argv)
    : QApplication(qtArgc(argc), qtArgv(argc, argv)), arguments_(std::move(arguments)) {
    setApplicationName(QStringLiteral("velkorin_tools"));
    setOrganizationName(QStringLiteral("velkorin"));
    setDesktopFileName(QString::fromLatin1(kApplicationId));
    setApplicationDisplayName(QString());
}

MyApplication::~MyApplication() { window_.reset(); }

void MyApplication::activate() {
    window_ = std::make_unique<QMainWindow>();
    window_->setObjectName(QStringLiteral("mainWindow"));
    // The shell's title until the tool sets its own.
    window_->setWindowTitle(QStringLiteral("维岚科技工具套件"));
    window_->resize(1024, 600);
    QWidget *view = app::velkorin_tools_main(window_.get(), arguments_);
    window_->show();
    if (view != nullptr) view->setFocus();
}

int MyApplication::run() {
    activate();
    return exec();
}
