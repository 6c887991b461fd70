// Loaded into velkorin_tools_linux (LD_PRELOAD) by the launcher's test: once
// the event loop runs, it writes what the launcher set up to the JSON file
// named by VKT_LAUNCHER_REPORT and ends the program, as soon as a file of
// that name followed by ".done" exists when VKT_LAUNCHER_HOLD is set (so the
// test can look at the window from outside first), else at once.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTimer>

namespace {

QMainWindow *mainWindow() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<QMainWindow *>(w); m && m->objectName() == "mainWindow")
            return m;
    return nullptr;
}

void report() {
    QJsonObject r;
    r["class"] = QString::fromLatin1(qApp->metaObject()->className());
    r["entrypointArguments"] =
        QJsonArray::fromStringList(qApp->property("entrypointArguments").toStringList());
    r["applicationName"] = QCoreApplication::applicationName();
    r["desktopFileName"] = QGuiApplication::desktopFileName();
    r["dataFolder"] = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (QMainWindow *w = mainWindow()) {
        r["title"] = w->windowTitle();
        r["width"] = w->width();
        r["height"] = w->height();
        r["visible"] = w->isVisible();
        r["window"] = QString::number(w->winId());
    }
    const QString path = qEnvironmentVariable("VKT_LAUNCHER_REPORT");
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) out.write(QJsonDocument(r).toJson());
    out.close();
    if (qEnvironmentVariableIsEmpty("VKT_LAUNCHER_HOLD")) {
        QCoreApplication::exit(0);
        return;
    }
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [path] {
        if (QFile::exists(path + QStringLiteral(".done"))) QCoreApplication::exit(0);
    });
    poll->start(20);
}

void scheduleReport() {
    if (qEnvironmentVariableIsEmpty("VKT_LAUNCHER_REPORT")) return;
    // Runs once the launcher has opened its window and entered the event loop.
    QTimer::singleShot(0, qApp, report);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleReport)
