#include "utils/dialogs.h"

#include "l10n/l10n.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace dialogs {

namespace {
TestHooks g_hooks;  // interface thread only
}  // namespace

void setTestHooks(TestHooks hooks) { g_hooks = std::move(hooks); }

void showMessage(QWidget *parent, Kind kind, const QString &text, std::function<void()> closed,
                 const QString &title) {
    const QString caption = !title.isEmpty()        ? title
                            : kind == Kind::Error   ? l10n::tr("错误")
                            : kind == Kind::Success ? l10n::tr("成功")
                                                    : QString();
    if (g_hooks.message) {
        g_hooks.message(kind, caption, text);
        if (closed) closed();
        return;
    }
    auto *box =
        new QMessageBox(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::Information,
                        caption, text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(l10n::tr("确定"), QMessageBox::AcceptRole);
    QObject::connect(box, &QMessageBox::finished, box, [closed](int) {
        if (closed) closed();
    });
    box->open();
}

void ask(QWidget *parent, const QString &title, const QString &text, const QString &yes,
         const QString &no, std::function<void(bool)> answer) {
    if (g_hooks.ask) {
        answer(g_hooks.ask(title, text));
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    box->addButton(no, QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yesButton, answer](int) { answer(box->clickedButton() == yesButton); });
    box->open();
}

void chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                    std::function<void(const QString &)> done) {
    if (g_hooks.openFile) {
        done(g_hooks.openFile(title, filter));
        return;
    }
    auto *d = new QFileDialog(parent, title, QString(), filter);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(QFileDialog::ExistingFile);
    d->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(d, &QFileDialog::finished, d, [d, done](int result) {
        const QStringList files = d->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    d->open();
}

void chooseSaveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                    const QString &filter, const QString &defaultSuffix,
                    std::function<void(const QString &)> done) {
    if (g_hooks.saveFile) {
        done(g_hooks.saveFile(title, suggestedName, filter));
        return;
    }
    auto *d = new QFileDialog(parent, title, QString(), filter);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setAcceptMode(QFileDialog::AcceptSave);
    // The ending goes on before the dialog asks whether to replace a file,
    // so that the question names the file that will be written.
    d->setDefaultSuffix(defaultSuffix);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // The desktop dialogs reached from here (GTK, portal) ask about the name
    // as typed, and Qt adds the ending only after their question: a typed
    // "image" would replace an "image.bin" nobody was asked about. Qt's own
    // dialog adds it first. The Windows and macOS dialogs add it themselves
    // before they ask.
    d->setOption(QFileDialog::DontUseNativeDialog);
#endif
    d->selectFile(suggestedName);
    QObject::connect(d, &QFileDialog::finished, d, [d, done](int result) {
        const QStringList files = d->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    d->open();
}

}  // namespace dialogs
