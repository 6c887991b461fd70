// The Linux launcher, started as a user starts it: velkorin_tools_linux
// itself (offscreen), with a small library preloaded that reports what the
// launcher set up once its event loop runs.
#include "../sim/sim_netns.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

const char kNotInTestNetwork[] =
    "the tool's first screen scans for boards: run inside the private test network";

}  // namespace

class TestLinuxLauncher : public QObject {
    Q_OBJECT

    // Starts the program with `arguments`; its report, or an empty object.
    // With `display`, on that X display, and `whileShown` runs before it ends.
    QJsonObject start(const QStringList &arguments, const QString &home,
                      const QString &display = QString(),
                      const std::function<void(const QJsonObject &)> &whileShown = {}) {
        const QString reportPath = home + QStringLiteral("/report.json");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/docs"));
        // A Chinese system: the tool keeps the launcher's Chinese title.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
            env.insert(QStringLiteral("VKT_LAUNCHER_HOLD"), QStringLiteral("1"));
        }
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VKT_LAUNCHER_PROBE));
        // Under AddressSanitizer the preloaded probe comes before its runtime;
        // leaks are looked for by the programs that run the tool in-process.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                       QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
        env.insert(QStringLiteral("VKT_LAUNCHER_REPORT"), reportPath);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(VKT_TOOL_PROGRAM), arguments);
        if (whileShown) {
            QDeadlineTimer deadline(60000);
            while (!QFile::exists(reportPath) && p.state() != QProcess::NotRunning &&
                   !deadline.hasExpired())
                QTest::qWait(20);
            QTest::qWait(200);  // the report is written whole
            QFile f(reportPath);
            if (f.open(QIODevice::ReadOnly))
                whileShown(QJsonDocument::fromJson(f.readAll()).object());
            QFile done(reportPath + QStringLiteral(".done"));
            done.open(QIODevice::WriteOnly);
        }
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            qWarning("the launcher did not end");
            return {};
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("the launcher ended with %d", p.exitCode());
            return {};
        }
        QFile f(reportPath);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

  private slots:
    void initTestCase() {
        if (!vksim::in_private_test_network()) QSKIP(kNotInTestNetwork);
    }

    // The arguments after the program name reach the tool's entry point as
    // given, in order, also when there are none; the window opens at 1024 x
    // 600 under the tool's title; the program name is the application id
    // while the private data folder stays where it was.
    void startsTheTool_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("a b c") << QStringList{"a", "b", "c"};
        QTest::newRow("none") << QStringList{};
        QTest::newRow("blanks, an option, a Qt option")
            << QStringList{"two words", "--verbose", "-style", "c"};
    }
    void startsTheTool() {
        QFETCH(QStringList, arguments);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QJsonObject r = start(arguments, home.path());
        QVERIFY(!r.isEmpty());
        QCOMPARE(r["class"].toString(), QStringLiteral("MyApplication"));
        QStringList received;
        for (const QJsonValue &v : r["entrypointArguments"].toArray()) received << v.toString();
        QCOMPARE(received, arguments);
        QCOMPARE(r["width"].toInt(), 1024);
        QCOMPARE(r["height"].toInt(), 600);
        QVERIFY(r["visible"].toBool());
        QVERIFY2(r["title"].toString().startsWith(QStringLiteral("维岚科技工具套件")),
                 qPrintable(r["title"].toString()));
        QCOMPARE(r["desktopFileName"].toString(), QStringLiteral("io.velkorin.tools"));
        QCOMPARE(r["applicationName"].toString(), QStringLiteral("velkorin_tools"));
        const QString data = home.path() + QStringLiteral("/data/velkorin/velkorin_tools");
        QCOMPARE(r["dataFolder"].toString(), data);
        // The tool log starts there (logging is on by default).
        QVERIFY(QFile::exists(data + QStringLiteral("/logs/velkorin_tools.log")));
    }

    // On an X display the window's class names the application id, and the
    // window opens at 1024 x 600 under the tool's title. scripts/test installs
    // Xvfb (xvfb) and xprop (x11-utils), so a missing one fails the test
    // rather than leave the check unrun.
    void programNameOnX11() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        QVERIFY2(!xvfb.isEmpty(),
                 "no Xvfb on the PATH (Debian package xvfb, which scripts/test "
                 "installs): the window's class was not checked");
        QVERIFY2(!xprop.isEmpty(),
                 "no xprop on the PATH (Debian package x11-utils, which "
                 "scripts/test installs): the window's class was not checked");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A display of its own, numbered by the server.
        QProcess server;
        server.start(
            xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine() || server.state() != QProcess::Running,
                                 10000);
        bool ok = false;
        const int number = QString::fromLatin1(server.readLine()).trimmed().toInt(&ok);
        QVERIFY2(ok, "the X server named no display");
        const QString display = QStringLiteral(":%1").arg(number);
        QString wmClass;
        const QJsonObject r = start({}, home.path(), display, [&](const QJsonObject &shown) {
            QProcess q;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            q.setProcessEnvironment(env);
            q.start(xprop, {QStringLiteral("-id"), shown["window"].toString(),
                            QStringLiteral("WM_CLASS")});
            q.waitForFinished(10000);
            wmClass = QString::fromUtf8(q.readAllStandardOutput()).trimmed();
        });
        server.terminate();
        server.waitForFinished(5000);
        QVERIFY(!r.isEmpty());
        QVERIFY2(wmClass.startsWith(QStringLiteral("WM_CLASS(STRING) = \"io.velkorin.tools\"")),
                 qPrintable(wmClass));
        QCOMPARE(r["width"].toInt(), 1024);
        QCOMPARE(r["height"].toInt(), 600);
        QVERIFY(r["title"].toString().startsWith(QStringLiteral("维岚科技工具套件")));
    }
};

QTEST_GUILESS_MAIN(TestLinuxLauncher)
#include "test_linux_launcher.moc"
