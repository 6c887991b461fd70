// The panels' shared feedback: the queued message bar and the dialogs'
// test hooks.
#include "utils/dialogs.h"
#include "widgets/common/message_bar.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// Exercises the queued message bar and the dialog helpers against live widgets. The bar is driven
// through a child widget, yet it is looked up in the window, where it shows one notice at a time
// and moves on when that notice's time is up. The dialogs are tested twice: with hooks that answer
// at once and show nothing, then with a real message box whose button the test clicks. The hooks
// are global state, so the second test must clear them before the third can get a real box.
class TestCommonFeedback : public QObject {
    Q_OBJECT

  private slots:
    void messageBarShowsNoticesOneAfterAnother() {
        QWidget window;
        window.resize(800, 500);
        window.show();
        auto *child = new QWidget(&window);
        message_bar::failure(child, "first <b>not rich</b>", 80);
        message_bar::success(child, "second", 80);
        QCOMPARE(message_bar::currentText(child), QString("first <b>not rich</b>"));
        // The count covers only the notices still waiting, not the one on show: two posted and one
        // visible leaves 1.
        QCOMPARE(message_bar::pending(child), 1);
        auto *bar = window.findChild<QLabel *>("messageBar");
        QVERIFY(bar != nullptr);
        QCOMPARE(bar->textFormat(), Qt::PlainText);
        QVERIFY(bar->geometry().bottom() <= window.height());
        QTRY_COMPARE(message_bar::currentText(child), QString("second"));
        QCOMPARE(message_bar::pending(child), 0);
        QTRY_COMPARE(message_bar::currentText(child), QString());
        // One bar per window, however many panels use it.
        message_bar::success(&window, "third", 50);
        QCOMPARE(window.findChildren<QLabel *>("messageBar").size(), 1);
    }

    void dialogHooksAnswerInsteadOfShowing() {
        QStringList seen;
        dialogs::setTestHooks({
            [&](dialogs::Kind, const QString &title, const QString &text) {
                seen << title + "|" + text;
            },
            [&](const QString &, const QString &) { return true; },
            [&](const QString &, const QString &) { return QString("/tmp/in.bin"); },
            [&](const QString &, const QString &name, const QString &) { return "/tmp/" + name; },
        });
        bool closed = false, answered = false;
        QString opened, saved;
        dialogs::showMessage(nullptr, dialogs::Kind::Error, "boom", [&] { closed = true; });
        dialogs::ask(nullptr, "t", "q", "yes", "no", [&](bool yes) { answered = yes; });
        dialogs::chooseOpenFile(nullptr, "open", "*.bin", [&](const QString &p) { opened = p; });
        dialogs::chooseSaveFile(nullptr, "save", "image.hex", "*.hex", "hex",
                                [&](const QString &p) { saved = p; });
        // The hooks capture this function's locals by reference, and a failed QCOMPARE returns at
        // once, so they are cleared before the first check.
        dialogs::setTestHooks({});
        QCOMPARE(seen, QStringList{"错误|boom"});
        QVERIFY(closed);
        QVERIFY(answered);
        QCOMPARE(opened, QString("/tmp/in.bin"));
        QCOMPARE(saved, QString("/tmp/image.hex"));
    }

    void realDialogsAreWindowModalAndNonBlocking() {
        QWidget parent;
        parent.show();
        bool closed = false;
        dialogs::showMessage(&parent, dialogs::Kind::Success, "done", [&] { closed = true; });
        // Returned at once (no nested loop); the box is open and answers its button.
        QMessageBox *box = parent.findChild<QMessageBox *>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->windowTitle(), QString("成功"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->buttons().first()->click();
        // The callback is polled for, so it may arrive after click() has returned.
        QTRY_VERIFY(closed);
    }
};

QTEST_MAIN(TestCommonFeedback)
#include "test_common_feedback.moc"
