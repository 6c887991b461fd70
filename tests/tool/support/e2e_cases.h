// How the end-to-end programs run their case tables: a row's type and title,
// the program's set-up, a fresh served board per case, the message boxes
// answered (and kept) while a case runs, and the checks every case ends with.
// Each program keeps its own table and the code of its operations.
#pragma once

#include <QApplication>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <string>
#include <utility>

#include "e2e_boards.h"
#include "ffi/device.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"

namespace e2e {

// One row of a program's table: which of its operations, under which case.
template <class Op>
struct CaseRow {
    Op op;
    Case c;
};

// Adds a row titled "<panel>, <transport>, <fault>" to the data of a test
// function whose one column is "row".
template <class Op>
void addRow(const char *panel, Op op, Transport t, Fault f, Outcome o) {
    const QString title =
        QStringLiteral("%1, %2, %3")
            .arg(QLatin1String(panel), QLatin1String(name(t)), QLatin1String(name(f)));
    QTest::newRow(qPrintable(title)) << CaseRow<Op>{op, Case{t, f, o}};
}

// A program's set-up once it knows it runs inside the private test network:
// the log in `logDir`, the library beside the program, and loaded on this
// thread as a worker loads it.
inline void prepareProgram(const QTemporaryDir &dir, const QString &logDir) {
    QVERIFY(dir.isValid());
    AppLog::setDirectoryForTesting(logDir);
    QVERIFY(placeLibraryBesideProgram());
    beginContext();
}

// Message boxes are answered at once, for the rest of the program.
inline void answerMessagesAtOnce() {
    dialogs::TestHooks hooks;
    hooks.message = [](dialogs::Kind, const QString &, const QString &) {};
    dialogs::setTestHooks(hooks);
}

// The message boxes the panels open while it lives, answered at once and
// kept; a file dialog answers `file`.
struct Dialogs {
    QList<std::pair<dialogs::Kind, QString>> shown;
    QString file;
    Dialogs() {
        dialogs::TestHooks hooks;
        hooks.message = [this](dialogs::Kind k, const QString &, const QString &text) {
            shown.append({k, text});
        };
        hooks.openFile = [this](const QString &, const QString &) { return file; };
        dialogs::setTestHooks(hooks);
    }
    ~Dialogs() { dialogs::setTestHooks({}); }
    Dialogs(const Dialogs &) = delete;
    Dialogs &operator=(const Dialogs &) = delete;
    int count(dialogs::Kind kind) const {
        int n = 0;
        for (const auto &s : shown) n += s.first == kind;
        return n;
    }
    int errors() const { return count(dialogs::Kind::Error); }
    bool anyContaining(const QString &part) const {
        for (const auto &s : shown)
            if (s.second.contains(part)) return true;
        return false;
    }
    QString describe() const {
        QStringList out;
        for (const auto &s : shown) out << s.second;
        return out.join(QStringLiteral(" | "));
    }
};

// Serves a board of its own for one case (serial numbers from `snBase` on,
// one per case of the program) on `t` and runs the case on it.
inline void runOnServedBoard(Transport t, int snBase, const std::string &model,
                             const std::function<void(ServedBoard &)> &run) {
    static int boards = 0;
    ServedBoard board(t, ownSn(snBase) + boards++, model);
    QString why;
    QVERIFY2(board.serve(&why), qPrintable(why));
    run(board);
}

}  // namespace e2e

// The interface thread's event loop never stalled for a library time-out.
#define E2E_VERIFY_LOOP_TURNED(loop)                       \
    QVERIFY2((loop).longestStallMs() < e2e::kStallLimitMs, \
             qPrintable(QString::number((loop).longestStallMs())))

// No worker is left and nothing holds the board open.
#define E2E_VERIFY_NOTHING_LEFT(board)               \
    do {                                             \
        QVERIFY(e2e::workersGone());                 \
        QCOMPARE(ffi::deviceUsers((board).sn()), 0); \
    } while (0)

// The checks every operation ends with: the loop kept turning, no worker is
// left, the board is not open.
#define E2E_VERIFY_SETTLED(loop, board) \
    do {                                \
        E2E_VERIFY_LOOP_TURNED(loop);   \
        E2E_VERIFY_NOTHING_LEFT(board); \
    } while (0)

// After an error case: the board's faults cleared and, if it was pulled, the
// board plugged back and found again.
#define E2E_BRING_BACK(board, fault)                                   \
    do {                                                               \
        QString why_;                                                  \
        QVERIFY2((board).bringBack((fault), &why_), qPrintable(why_)); \
    } while (0)

// A program's main: its test class run in a widgets application.
#define E2E_MAIN(TestClass)                     \
    int main(int argc, char **argv) {           \
        QApplication app(argc, argv);           \
        TestClass test;                         \
        QTEST_SET_MAIN_SOURCE_PATH              \
        return QTest::qExec(&test, argc, argv); \
    }
