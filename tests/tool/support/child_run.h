// Fresh runs of a test program: a board on the USB stand-in's bus or on a
// serial link belongs to a wrapper that starts before the program (the
// stand-in must be found ahead of the real libusb, the serial-link board
// lives in a private /dev), so a test serves such a board by running its own
// program again under the wrapper and picking a child test object with a
// command-line flag.
//
// The parent side: runChild, the wrappers, VKT_VERIFY_CHILD_ON.
// The child side: BoardChild (one case against the board the wrapper serves)
// and runTestProgram (the main that picks the parent or a child).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace vkt_test {

// --- The parent side -------------------------------------------------------------------

enum class Transport { Usb, SerialLink };

// One simulated board for a fresh run. On the USB stand-in's bus, serial
// number 0 leaves the bus empty: the child adds its boards itself.
struct ChildBoard {
    int sn = 0;
    QString model = QStringLiteral("VK2410");
    QString fw = QStringLiteral("4.7.1");
    QStringList serialExtra{};  // more vksim arguments for a serial-link board
    QStringList env{};          // NAME=VALUE added to the child's environment
};

// Why `transport` cannot serve a board to a fresh run here (outside the
// private test network, where the child's workers must not scan; the stand-in
// libusb is not built; the serial link's mount namespace needs root), or
// nullptr when it can.
const char *cannotServe(Transport transport);

// The stand-in libusb's folder and whether it is built.
QString usbStandIn();
bool usbStandInBuilt();

// The wrapper that puts USB boards ("SN:MODEL:FW,...") on the stand-in's bus.
QStringList usbBoardsWrapper(const QString &boards);
// The wrapper that serves `board` on `transport`.
QStringList boardWrapper(Transport transport, const ChildBoard &board);

// Runs this program again as `wrapper` + program + `args`, with `env`
// (NAME=VALUE) added; an empty text when the run passed, else its output (or
// why it did not start or end).
QByteArray runChild(const QStringList &wrapper, const QStringList &args,
                    const QStringList &env = {});

// The same with `board` served on `transport`, and `flag` and the board's
// serial number as the arguments.
QByteArray runChildOn(Transport transport, const ChildBoard &board, const QString &flag);

}  // namespace vkt_test

// In a test slot: runs this program again with a board (a ChildBoard made of
// the arguments after `flag`) on `transport`, and `flag` and the board's
// serial number on its command line; skips where the transport cannot be
// served here, and fails with the child's output unless it passes.
#define VKT_VERIFY_CHILD_ON(transport, flag, ...)                                       \
    do {                                                                                \
        if (const char *vktWhyNot = vkt_test::cannotServe(transport)) QSKIP(vktWhyNot); \
        const QByteArray vktFailure =                                                   \
            vkt_test::runChildOn(transport, vkt_test::ChildBoard{__VA_ARGS__}, flag);   \
        QVERIFY2(vktFailure.isEmpty(), vktFailure.constData());                         \
    } while (0)

namespace vkt_test {

// --- The child side --------------------------------------------------------------------

// How a fresh run prepares before its case: it always checks the private
// test network, gives the tool log a folder of its own and places the library
// beside the program.
struct ChildPrep {
    bool settings = false;          // a private settings folder, reset
    bool startLog = false;          // start the tool log, as the tool does
    std::function<bool()> then{};   // more preparation (for example a scan); must hold
    std::function<bool()> after{};  // checked after the case (for example: no worker left)
};

// One case against the board the wrapper serves (serial number `sn`), with a
// temporary folder `dir` of the run's own.
class BoardChild : public QObject {
    Q_OBJECT
  public:
    using Case = std::function<void(int sn, const QString &dir)>;
    BoardChild(int sn, Case run, ChildPrep prep = {});

  private slots:
    void initTestCase();
    void onThisTransport();
    void cleanup();

  private:
    int sn_;
    Case run_;
    ChildPrep prep_;
    QTemporaryDir dir_;
};

// A child test object the flag `flag` (followed by `argCount` arguments) picks.
struct Child {
    QString flag;
    int argCount = 0;
    std::function<std::unique_ptr<QObject>(const QStringList &args)> make;
};

// The child that runs `run` against board `sn` given after `flag`.
Child boardChild(const QString &flag, BoardChild::Case run, ChildPrep prep = {});

// A child of type T built from nothing.
template <class T>
Child plainChild(const QString &flag) {
    return {flag, 0, [](const QStringList &) { return std::make_unique<T>(); }};
}

// The main of a test program: the child whose flag and arguments the command
// line gives (with no Qt Test options), else the parent test `parent` makes.
int runTestProgram(int argc, char **argv, const std::function<std::unique_ptr<QObject>()> &parent,
                   const std::vector<Child> &children);

template <class Parent>
int runTestProgram(int argc, char **argv, const std::vector<Child> &children = {}) {
    return runTestProgram(
        argc, argv, [] { return std::make_unique<Parent>(); }, children);
}

}  // namespace vkt_test
