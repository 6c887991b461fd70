/*
 * Runs the test program a second time under a wrapper script and, in that second run, picks and
 * prepares the test object to execute. On the parent side, cannotServe is asked first,
 * boardWrapper builds the command prefix, and runChild appends this program and turns the result
 * into a text that is empty on success. On the child side, runTestProgram matches the flag, and
 * BoardChild prepares its surroundings before calling the case. The flag and serial number on the
 * command line link the two sides.
 */
#include "child_run.h"

#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "../../sim/sim_netns.h"
#include "board_setup.h"
#include "providers/settings_provider.h"
#include "utils/app_log.h"

namespace vkt_test {

namespace {

const char kNotInTestNetwork[] =
    "a fresh run serves its board to workers that scan, and scans broadcast on every interface: "
    "run inside the private test network (scripts/lib.sh run_in_netns), which shows exactly lo, "
    "vkhost and vklan";

}  // namespace

QString usbStandIn() { return QStringLiteral(VKT_BINARY_DIR "/tests/sim/usb/standin"); }

bool usbStandInBuilt() {
    return QFileInfo::exists(usbStandIn() + QStringLiteral("/libusb-1.0.so.0"));
}

const char *cannotServe(Transport transport) {
    static const bool inTestNetwork = vksim::in_private_test_network();
    // Checked first because it applies to both transports; the answer is kept for the life of the
    // process.
    if (!inTestNetwork) return kNotInTestNetwork;
    if (transport == Transport::Usb && !usbStandInBuilt())
        return "the stand-in libusb is not built (target vkusb_standin)";
    if (transport == Transport::SerialLink && geteuid() != 0)
        return "the serial-link board's private mount namespace needs root";
    return nullptr;
}

QStringList usbBoardsWrapper(const QString &boards) {
    return {QStringLiteral("bash"),
            QStringLiteral(VKT_SOURCE_DIR "/tests/sim/usb/with_usb_boards.sh"),
            QStringLiteral("--standin"), usbStandIn(), boards};
}

QStringList boardWrapper(Transport transport, const ChildBoard &board) {
    if (transport == Transport::Usb && board.sn == 0) return usbBoardsWrapper(QString());
    // A board with sn 1123450 and the default model and firmware becomes "1123450:VK2410:4.7.1".
    // The two-argument arg() fills both places in one pass, so a percent sign in the model is not
    // expanded.
    if (transport == Transport::Usb)
        return usbBoardsWrapper(
            QStringLiteral("%1:%2:%3").arg(board.sn).arg(board.model, board.fw));
    return QStringList{QStringLiteral("bash"),
                       QStringLiteral(VKT_SOURCE_DIR "/tests/sim/with_serial_boards.sh"),
                       QStringLiteral("--vksim"),
                       QStringLiteral(VKT_VKSIM),
                       QStringLiteral("--sn"),
                       QString::number(board.sn),
                       QStringLiteral("--model"),
                       board.model,
                       QStringLiteral("--fw"),
                       board.fw}
           << board.serialExtra << QStringLiteral("--");
}

QByteArray runChild(const QStringList &wrapper, const QStringList &args, const QStringList &env) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Split at the first equals sign only: "A=b=c" sets A to "b=c". An inherited variable of
        // the same name is replaced.
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        child.setProcessEnvironment(e);
    }
    QStringList all = wrapper;
    all << QCoreApplication::applicationFilePath() << args;
    // Joined before takeFirst() below removes the program from the list.
    const QString command = all.join(QLatin1Char(' '));
    child.start(all.takeFirst(), all);
    if (!child.waitForStarted()) return "could not start: " + child.errorString().toUtf8();
    const bool done = child.waitForFinished(280000);
    if (!done) child.kill();
    // Collects a killed child so that its remaining output can be read; returns at once when the
    // child has already ended.
    child.waitForFinished(5000);
    const QByteArray out = child.readAll();
    const bool failed =
        !done || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0;
    // The caller's failure message is cut short by Qt Test; the whole output
    // (a sanitizer's report, say) goes to the log here.
    if (failed)
        std::fprintf(stderr, "---- output of the failed run %s ----\n%s\n---- end ----\n",
                     qPrintable(command), out.constData());
    if (!done) return "timed out:\n" + out;
    // An empty result means success to the caller, so a child that failed silently needs some
    // text.
    if (failed) return out.isEmpty() ? "failed" : out;
    return {};
}

// The serial number follows the flag because boardChild declares one argument and reads it as sn.
QByteArray runChildOn(Transport transport, const ChildBoard &board, const QString &flag) {
    return runChild(boardWrapper(transport, board), {flag, QString::number(board.sn)}, board.env);
}

BoardChild::BoardChild(int sn, Case run, ChildPrep prep)
    : sn_(sn), run_(std::move(run)), prep_(std::move(prep)) {}

// Order matters: the log folder is set before the log starts, the settings folder before the
// reset, and the extra preparation comes last, when the library is in place. A failed QVERIFY
// leaves the function at once, and Qt Test then does not run the case.
void BoardChild::initTestCase() {
    QVERIFY2(vksim::in_private_test_network(), kNotInTestNetwork);
    QVERIFY(dir_.isValid());
    AppLog::setDirectoryForTesting(dir_.path());
    if (prep_.startLog) AppLog::start(QStringLiteral("test"));
    if (prep_.settings) {
        Settings::instance().setDocumentsDirForTesting(dir_.path());
        Settings::instance().resetForTesting();
    }
    QVERIFY(placeLibraryBesideProgram(QStringLiteral(VKT_REAL_LIBRARY)));
    if (prep_.then) QVERIFY(prep_.then());
}

void BoardChild::onThisTransport() { run_(sn_, dir_.path()); }

// Qt Test calls this after the case even when the case failed, so the after check still runs.
void BoardChild::cleanup() {
    if (prep_.after) QVERIFY(prep_.after());
}

Child boardChild(const QString &flag, BoardChild::Case run, ChildPrep prep) {
    // The lambda keeps its own run and prep and copies them into each BoardChild, so it can be
    // called more than once.
    return {flag, 1, [run = std::move(run), prep = std::move(prep)](const QStringList &args) {
                return std::make_unique<BoardChild>(args.value(0).toInt(), run, prep);
            }};
}

int runTestProgram(int argc, char **argv, const std::function<std::unique_ptr<QObject>()> &parent,
                   const std::vector<Child> &children) {
    for (const Child &c : children) {
        // A flag with one argument needs argc of at least 3. With too few arguments the child is
        // passed over, and the first match wins.
        if (argc < 2 + c.argCount || QString::fromLocal8Bit(argv[1]) != c.flag) continue;
        QStringList args;
        for (int i = 0; i < c.argCount; ++i) args << QString::fromLocal8Bit(argv[2 + i]);
        // QApplication keeps a reference to this count, so it must outlive app. The count of 1,
        // here and in qExec, hides the flag and its arguments from Qt and Qt Test.
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        // Made after the application, so it may create widgets, and destroyed before it.
        const std::unique_ptr<QObject> test = c.make(args);
        return QTest::qExec(test.get(), 1, argv);
    }
    QApplication app(argc, argv);
    const std::unique_ptr<QObject> test = parent();
    // The parent gets the whole command line, so Qt Test options work here.
    return QTest::qExec(test.get(), argc, argv);
}

}  // namespace vkt_test
