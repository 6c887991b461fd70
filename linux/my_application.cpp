#include "my_application.h"

#include "main.h"

#include <QApplication>
#include <QMainWindow>

MyApplication::MyApplication(int &argc, char **argv) {
    // The tool's arguments as given, before QApplication removes the options it knows.
    for (int i = 1; i < argc; ++i) arguments_ << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationName(QStringLiteral("velkorin_tools"));
    QCoreApplication::setOrganizationName(QStringLiteral("velkorin"));
    app_ = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    QGuiApplication::setApplicationDisplayName(QString());
}

MyApplication::~MyApplication() {
    window_.reset();
    app_.reset();
}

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
    return app_->exec();
}
