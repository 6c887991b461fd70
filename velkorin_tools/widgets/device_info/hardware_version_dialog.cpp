/*
 * Builds a form of one filtered text field over OK and Cancel and hands back the field's raw text.
 * The filter limits characters, not their order, so "v..3" can be confirmed too and text() has to
 * be parsed before use.
 */
#include "widgets/device_info/hardware_version_dialog.h"

#include "l10n/l10n.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

HardwareVersionDialog::HardwareVersionDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("hardwareVersionDialog"));
    setWindowTitle(l10n::tr("修改硬件版本"));
    auto *v = new QVBoxLayout(this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("hardwareVersionField"));
    field_->setPlaceholderText(l10n::tr("例如 3.0"));
    field_->setAccessibleName(l10n::tr("修改硬件版本"));
    // The longest form without extra zeros, "v255.255", takes 8 characters.
    field_->setMaxLength(16);
    // Other characters are not entered at all.
    field_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9vV.]*")), field_));
    v->addWidget(field_);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton *ok = buttons_->button(QDialogButtonBox::Ok);
    QPushButton *cancel = buttons_->button(QDialogButtonBox::Cancel);
    ok->setText(l10n::tr("确定"));
    cancel->setText(l10n::tr("取消"));
    // Enter in the field presses the default button, which leads to accept() through the button
    // box.
    ok->setDefault(true);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons_);
    field_->setFocus();
}

QString HardwareVersionDialog::text() const { return field_->text(); }
