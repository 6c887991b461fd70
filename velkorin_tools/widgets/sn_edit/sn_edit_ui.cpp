/*
 * Lets the user type a new serial number and writes it to the board through a one-shot worker.
 * `writeNewSn` checks the text, sets `writing_` and starts the job; the reply clears the flag,
 * shows the outcome and emits `writeFinished`. `refresh` derives the button and the busy indicator
 * from `writing_`, so it has to follow each change of that flag. After a success, the old number's
 * tabs close, this panel among them.
 */
#include "widgets/sn_edit/sn_edit_ui.h"

#include "l10n/l10n.h"
#include "services/notice.h"
#include "utils/dialogs.h"
#include "utils/icons.h"
#include "utils/worker.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/common/tab_manager.h"
#include "widgets/sn_edit/sn_digits_validator.h"
#include "widgets/sn_edit/sn_edit_logic.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

SnEditPanel::SnEditPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("snEditPanel"));
    QVBoxLayout *column = maintenance_ui::centredColumn(this, kMaxWidth);
    auto *row = new QHBoxLayout;
    label_ = maintenance_ui::plainLabel(this);
    field_ = new QLineEdit(QString::number(sn), this);
    field_->setObjectName(QStringLiteral("snEditField"));
    field_->setFixedWidth(200);
    field_->setValidator(new SnDigitsValidator(field_));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    label_->setBuddy(field_);
    example_ = maintenance_ui::plainLabel(this);
    maintenance_ui::mute(example_);
    row->addWidget(label_);
    row->addWidget(field_);
    row->addWidget(example_);
    row->addStretch(1);
    column->addLayout(row);

    auto *buttons = new QHBoxLayout;
    busy_ = maintenance_ui::busyIndicator(this, QStringLiteral("snEditBusy"), 32);
    writeButton_ = new QPushButton(
        icons::themed("document-edit", QStyle::SP_FileDialogContentsView), QString(), this);
    writeButton_->setObjectName(QStringLiteral("snEditWrite"));
    buttons->addWidget(busy_);
    buttons->addWidget(writeButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(writeButton_, &QPushButton::clicked, this, &SnEditPanel::writeNewSn);
    connect(field_, &QLineEdit::returnPressed, this, &SnEditPanel::writeNewSn);
    // Comes last: it fills in the texts of the widgets made above and calls `refresh`, which uses
    // the button and the busy indicator.
    retranslate();
}

void SnEditPanel::retranslate() {
    using l10n::tr;
    label_->setText(tr("新SN："));
    field_->setAccessibleName(tr("新SN"));
    example_->setText(tr("示例：250809123"));
    busy_->setAccessibleName(tr("写入中..."));
    refresh();
}

void SnEditPanel::refresh() {
    writeButton_->setText(writing_ ? l10n::tr("写入中...") : l10n::tr("写入"));
    writeButton_->setEnabled(!writing_);
    busy_->setVisible(writing_);
}

void SnEditPanel::writeNewSn() {
    using l10n::tr;
    // Disabling the button does not stop Return in the field, which also leads here, so the flag
    // keeps a second write from starting.
    if (writing_) return;
    const QString text = field_->text().trimmed();
    if (text.isEmpty()) {
        Notice::show(this, tr("请输入新的序列号"));
        return;
    }
    bool ok = false;
    // Nine digits reach at most 999999999, which fits an int. Leading zeros vanish here, so
    // "000123" counts as 123 in the comparison below.
    const int newSn = text.toInt(&ok);
    if (!ok) {
        Notice::show(this, tr("序列号格式不正确"));
        return;
    }
    if (newSn == sn_) {
        Notice::show(this, tr("新序列号与当前序列号相同"));
        return;
    }
    writing_ = true;
    refresh();
    sn_edit::Args args;
    args.language = l10n::AppLocalization::code();
    args.currentSn = sn_;
    args.newSn = newSn;
    // Copied so that the closing step needs nothing from the panel, which may be gone by then.
    const int oldSn = sn_;
    worker::runOneShot<sn_edit::Args>(
        this, args, sn_edit::writeSn, [this, oldSn](const QVariantMap &reply) {
            writing_ = false;
            refresh();
            if (reply.contains(QStringLiteral("error"))) {
                dialogs::showMessage(this, dialogs::Kind::Error,
                                     reply.value(QStringLiteral("error")).toString());
                emit writeFinished(false);
                return;
            }
            emit writeFinished(true);
            // The tabs close once the user has read the message. This panel is one
            // of them, and the message box its child: they close after the box
            // has finished.
            dialogs::showMessage(this, dialogs::Kind::Success,
                                 l10n::tr("写入成功！\n请刷新设备列表~"), [oldSn] {
                                     // The application object is the timer's context, since a
                                     // timer tied to this panel would be dropped if the panel were
                                     // deleted first.
                                     QTimer::singleShot(0, QCoreApplication::instance(),
                                                        [oldSn] { closeTabsOf(oldSn); });
                                 });
        });
}

void SnEditPanel::closeTabsOf(int sn) {
    TabManager *tabs = TabManager::current();
    if (tabs == nullptr) return;
    // The underscore keeps board 12 apart from board 112: "spi_panel_112" does not end in "_12".
    const QString tail = QLatin1Char('_') + QString::number(sn);
    for (const QString &id : tabs->getAllTabIds())
        if (id.endsWith(tail)) tabs->closeTab(id);
}
