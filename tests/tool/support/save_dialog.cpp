/*
 * Drives an open save dialog from inside the test and records what happened. It waits for the
 * dialog, sets folder and name, then accepts; a timer answers the replace question while that
 * accept is still running. An early return leaves the later fields of the answer at their
 * defaults.
 */
#include "support/save_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace vkt_test {

SaveDialogAnswer answerSaveDialog(QWidget *owner, const QString &folder, const QString &typed,
                                  bool replace) {
    SaveDialogAnswer answer;
    QFileDialog *dialog = nullptr;
    const auto find = [&] {
        for (QFileDialog *d : owner->findChildren<QFileDialog *>())
            if (d->isVisible() && d->acceptMode() == QFileDialog::AcceptSave) dialog = d;
        return dialog != nullptr;
    };
    if (!QTest::qWaitFor(find, 5000)) return answer;
    answer.shown = true;
    // Accepting runs a nested event loop that may delete the dialog, so it is checked through this
    // pointer afterwards.
    QPointer<QFileDialog> alive(dialog);
    bool closedWithPath = false;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [&closedWithPath](const QString &) { closedWithPath = true; });
    dialog->setDirectory(folder);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return answer;
    name->setText(typed);

    // The question is a modal box of its own event loop, opened inside
    // accept(): answered from a timer that finds it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Other modal widgets, the save dialog included, are left alone until the question
        // appears.
        if (box == nullptr) return;
        answer.question = box->text();
        box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    poll.start();
    static_cast<QDialog *>(dialog)->accept();  // public in QDialog, dispatched to the dialog
    poll.stop();
    // Declining the question emits no fileSelected, so this stays false.
    answer.accepted = closedWithPath;
    if (alive && alive->isVisible()) alive->reject();
    return answer;
}

}  // namespace vkt_test
