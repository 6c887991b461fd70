/*
 * Asks for a file format and hands the answer on as a signal. Each list entry pairs a translated
 * label with a fixed key, "bin" or "hex", so the emitted value does not depend on the interface
 * language. Cancelling emits no format.
 */
#include "widgets/eeprom/eeprom_save_format_dialog.h"

#include "l10n/l10n.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EepromSaveFormatDialog::EepromSaveFormatDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle(l10n::tr("选择保存格式"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(l10n::tr("请选择要保存的文件格式："), this);
    layout->addWidget(text);
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(l10n::tr("格式: "), this);
    formats_ = new QComboBox(this);
    formats_->addItem(l10n::tr("二进制 (.bin)"), QStringLiteral("bin"));
    formats_->addItem(l10n::tr("十六进制 (.hex)"), QStringLiteral("hex"));
    formats_->setAccessibleName(l10n::tr("格式: ").trimmed());
    label->setBuddy(formats_);
    row->addWidget(label);
    row->addWidget(formats_, 1);
    layout->addLayout(row);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(l10n::tr("取消"), this);
    save_ = new QPushButton(l10n::tr("保存"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        // The key is read first and emitted last. accept() sends finished(), so a listener there
        // has already run when formatChosen arrives; deletion on close is deferred, so the dialog
        // still exists for the emit.
        const QString format = formats_->currentData().toString();
        accept();
        emit formatChosen(format);
    });
}
