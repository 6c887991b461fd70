/*
 * Lets the user replace or remove the stored package keys without ever reading them back into the
 * fields. The constructor builds three rows, each pairing an input with a state label, and save()
 * and clearAll() pass text to the setters of firmware_keys. A setter answers with an empty string
 * on success or with a problem text, which ends up in the shared error label. After each change
 * showStates() asks the settings again, so the labels follow what is stored, not what was typed.
 */
#include "widgets/firmware/firmware_keys_dialog.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "widgets/common/maintenance_widgets.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Missing leaves the switch and shares the final return, which also gives a value outside the
// enumeration a text.
QString stateText(firmware_keys::KeyState s) {
    switch (s) {
        case firmware_keys::KeyState::Set:
            return l10n::tr("已设置");
        case firmware_keys::KeyState::Malformed:
            return l10n::tr("格式不正确");
        case firmware_keys::KeyState::Missing:
            break;
    }
    return l10n::tr("未设置");
}

QLineEdit *secretField(QWidget *parent, const QString &name, const QString &hint) {
    auto *f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setEchoMode(QLineEdit::Password);
    f->setPlaceholderText(hint);
    f->setAccessibleName(hint);
    f->setMinimumWidth(320);
    return f;
}

}  // namespace

FirmwareKeysDialog::FirmwareKeysDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("firmwareKeysDialog"));
    setWindowTitle(l10n::tr("固件包密钥"));
    setModal(true);
    auto *v = new QVBoxLayout(this);
    QLabel *intro = maintenance_ui::plainLabel(this);
    intro->setWordWrap(true);
    intro->setText(
        l10n::tr("VK2490 和 VK2760 "
                 "的固件包用这些值检查。它们由制作固件包的一方提供，软件不显示已保存的值。留空的项"
                 "保持不变。"));
    v->addWidget(intro);

    auto *form = new QFormLayout;
    key_ = secretField(this, QStringLiteral("firmwareKeysAes"), l10n::tr("32 位十六进制数字"));
    nonce_ = secretField(this, QStringLiteral("firmwareKeysNonce"), l10n::tr("24 位十六进制数字"));
    transform_ = secretField(this, QStringLiteral("firmwareKeysXor"),
                             QStringLiteral("xor:5A swap:0-7 swap:2-5"));
    keyState_ = maintenance_ui::plainLabel(this, QStringLiteral("firmwareKeysAesState"));
    nonceState_ = maintenance_ui::plainLabel(this, QStringLiteral("firmwareKeysNonceState"));
    transformState_ = maintenance_ui::plainLabel(this, QStringLiteral("firmwareKeysXorState"));
    // Takes the untranslated label and translates it here. The buddy link lets a label's shortcut
    // key move the focus to its field. Capturing by reference is fine only because the lambda is
    // called within this constructor.
    auto addRow = [&](const char *label, QLineEdit *field, QLabel *state) {
        auto *row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(state);
        maintenance_ui::mute(state);
        auto *l = maintenance_ui::plainLabel(this);
        l->setText(l10n::tr(label));
        l->setBuddy(field);
        form->addRow(l, row);
    };
    addRow("AES 密钥", key_, keyState_);
    addRow("CTR 随机数", nonce_, nonceState_);
    addRow("XOR 变换", transform_, transformState_);
    v->addLayout(form);

    error_ = maintenance_ui::plainLabel(this, QStringLiteral("firmwareKeysError"));
    error_->setWordWrap(true);
    maintenance_ui::tintError(error_);
    error_->hide();
    v->addWidget(error_);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *saveButton = buttons->addButton(l10n::tr("保存"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("firmwareKeysSave"));
    QPushButton *clearButton = buttons->addButton(l10n::tr("清除"), QDialogButtonBox::ResetRole);
    clearButton->setObjectName(QStringLiteral("firmwareKeysClear"));
    buttons->addButton(l10n::tr("取消"), QDialogButtonBox::RejectRole);
    // Save is wired to the button's click, and the box's accepted signal stays unconnected. The
    // dialog therefore closes only when save() itself calls accept(), and a refused value leaves
    // it open.
    connect(saveButton, &QPushButton::clicked, this, &FirmwareKeysDialog::save);
    connect(clearButton, &QPushButton::clicked, this, &FirmwareKeysDialog::clearAll);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
    showStates();
}

// Tests isHidden() rather than isVisible(), because a label inside a dialog that is not on screen
// counts as not visible even when it holds an error.
QString FirmwareKeysDialog::errorText() const {
    return error_->isHidden() ? QString() : error_->text();
}

void FirmwareKeysDialog::showStates() {
    keyState_->setText(stateText(firmware_keys::getFirmwareAesKey().state));
    nonceState_->setText(stateText(firmware_keys::getFirmwareCtrNonce().state));
    transformState_->setText(stateText(firmware_keys::getFirmwareXorTransform().state));
}

void FirmwareKeysDialog::save() {
    QStringList problems;
    // Handles each field on its own. With a good key and a bad nonce, the key is stored and its
    // field emptied, while the nonce text stays for correction and the dialog remains open.
    // Trimming only decides whether a field is blank; the setter receives the text as typed.
    const auto take = [&](QLineEdit *field, QString (*setter)(const QString &)) {
        if (field->text().trimmed().isEmpty()) return;
        const QString problem = setter(field->text());
        if (problem.isEmpty())
            field->clear();
        else
            problems << problem;
    };
    take(key_, firmware_keys::setFirmwareAesKey);
    take(nonce_, firmware_keys::setFirmwareCtrNonce);
    take(transform_, firmware_keys::setFirmwareXorTransform);
    showStates();
    // Three blank fields also arrive here without problems, so saving nothing simply closes the
    // dialog.
    if (problems.isEmpty()) {
        accept();
        return;
    }
    error_->setText(problems.join(QLatin1Char('\n')));
    error_->show();
}

void FirmwareKeysDialog::clearAll() {
    QStringList problems;
    for (QString (*setter)(const QString &) :
         {firmware_keys::setFirmwareAesKey, firmware_keys::setFirmwareCtrNonce,
          firmware_keys::setFirmwareXorTransform}) {
        // An empty string asks the setter to remove the value. save() never sends one, since it
        // skips blank fields. A failure does not stop the loop, so the remaining values are still
        // tried.
        const QString problem = setter(QString());
        if (!problem.isEmpty()) problems << problem;
    }
    key_->clear();
    nonce_->clear();
    transform_->clear();
    showStates();
    error_->setText(problems.join(QLatin1Char('\n')));
    // Also hides an error left by an earlier save() once clearing succeeds. The dialog stays open
    // either way.
    error_->setVisible(!problems.isEmpty());
}
