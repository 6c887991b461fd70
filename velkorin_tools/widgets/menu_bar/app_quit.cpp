/*
 * Decides whether quitting needs a confirmation and then carries it out. request() either goes
 * straight to quitNow() or opens a question whose quit button leads there. The open question is
 * shared through g_question, a guarded pointer that becomes null once the box deletes itself.
 */
#include "widgets/menu_bar/app_quit.h"

#include "l10n/l10n.h"
#include "utils/busy_operations.h"
#include "utils/worker.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
QPointer<QMessageBox> g_question;
std::function<void()> g_quitAction;
}  // namespace

void AppQuit::request(QWidget *parent) {
    // Tested before the open question is looked at, so once the update has ended a new request
    // quits at once.
    if (!busy::firmwareUpdateRunning()) {
        quitNow();
        return;
    }
    if (g_question) {
        g_question->raise();
        g_question->activateWindow();
        return;
    }
    auto *box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("quitQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(l10n::tr("退出"));
    box->setText(l10n::tr("固件更新正在进行。现在退出可能使设备无法启动。\n仍要退出吗？"));
    QPushButton *quit = box->addButton(l10n::tr("退出"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quit"));
    QPushButton *stay = box->addButton(l10n::tr("取消"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("cancel"));
    // Both Enter and Escape lead to staying, so quitting takes a deliberate choice.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [quit](QAbstractButton *clicked) {
        if (clicked == quit) quitNow();
    });
    g_question = box;
    // open() returns at once; the answer arrives through buttonClicked.
    box->open();
}

void AppQuit::quitNow() {
    // Workers finish their library call, close their boards and end; none is killed.
    worker::WorkerRegistry::instance().shutdown(kWorkerWaitMs);
    // A replacement action runs after the workers were shut down, just as the real exit does.
    if (g_quitAction) {
        g_quitAction();
        return;
    }
    QCoreApplication::exit(0);
}

QMessageBox *AppQuit::pendingQuestion() { return g_question.data(); }

void AppQuit::setQuitActionForTesting(std::function<void()> action) {
    g_quitAction = std::move(action);
}
