/*
 * Lets the user edit the log size limit and stores it once it parses and lies within range. save()
 * is the one path to acceptance: it parses the field, shows an error or stores the value,
 * announces it and closes the dialog. hasError_ records whether an error is showing, which lets a
 * language change rebuild that text. Both setError() and retranslate() resize the dialog, since
 * its width is fixed and wrapped text changes the height.
 */
#include "widgets/menu_bar/log_limit_dialog.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "utils/app_log.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

LogLimitDialog::LogLimitDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("logLimitDialog"));
    setFixedWidth(kWidth);
    auto *v = new QVBoxLayout(this);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    v->addWidget(note_);

    auto *row = new QHBoxLayout;
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("megabytes"));
    field_->setText(QString::number(Settings::instance().getLogMaxMb()));
    // This is a hint for on-screen keyboards and does not restrict what can be typed; save() does
    // the checking.
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    // Only the unit: no buddy of the field, or a reader would call the field
    // "MB" instead of by its name.
    unit_ = new QLabel(QStringLiteral("MB"), this);
    row->addWidget(field_, 1);
    row->addWidget(unit_);
    v->addLayout(row);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xcf, 0x22, 0x2e));
    error_->setPalette(red);
    error_->hide();
    v->addWidget(error_);

    auto *buttons = new QDialogButtonBox(this);
    // The buttons get their captions from retranslate().
    cancel_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("cancel"));
    ok_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("ok"));
    // Enter in the field runs OK.
    cancel_->setAutoDefault(false);
    ok_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, &LogLimitDialog::save);
    v->addWidget(buttons);

    // Focus given to the dialog goes to the field, and the selected number is replaced by the
    // first digit typed.
    setFocusProxy(field_);
    field_->setFocus();
    field_->selectAll();
    retranslate();
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &LogLimitDialog::retranslate);
}

QString LogLimitDialog::errorText() const { return hasError_ ? error_->text() : QString(); }

// Blanks are trimmed and the whole text must match one of two patterns. "+20" gives 20 and "0x400"
// gives 1024, while "12 MB", "1.5" and an empty field give nothing.
std::optional<long long> LogLimitDialog::parseWholeNumber(const QString &text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^([+-]?)0[xX]([0-9a-fA-F]+)$"));
    const QString t = text.trimmed();
    bool ok = false;
    long long v = 0;
    if (decimal.match(t).hasMatch()) {
        v = t.toLongLong(&ok, 10);
    } else if (const auto m = hex.match(t); m.hasMatch()) {
        // The sign is captured apart from the digits, so "-0x10" is read as 16 and then negated to
        // -16.
        v = m.captured(2).toLongLong(&ok, 16);
        if (m.captured(1) == QLatin1String("-")) v = -v;
    }
    if (!ok) return std::nullopt;  // no number, or too long for one
    return v;
}

void LogLimitDialog::save() {
    const auto mb = parseWholeNumber(field_->text());
    // The missing value is tested first, because the comparisons after it dereference the
    // optional.
    if (!mb || *mb < AppLog::kMinMb || *mb > AppLog::kMaxMb) {
        setError(l10n::tr("请输入 {0} 到 {1} 之间的整数", {AppLog::kMinMb, AppLog::kMaxMb}));
        field_->setFocus();
        return;
    }
    // Removes an error left by an earlier attempt before the value is stored.
    setError(QString());
    // Stored before the signal, because the menu bar answers saved by reading the limit back for
    // its label. The range check above keeps the value within int.
    Settings::instance().setLogMaxMb(*mb);
    emit saved(int(*mb));
    accept();
}

// An empty text clears the error. The text also becomes the field's accessible description, so a
// screen reader can give the reason along with the field.
void LogLimitDialog::setError(const QString &text) {
    hasError_ = !text.isEmpty();
    error_->setText(text);
    error_->setVisible(hasError_);
    field_->setAccessibleDescription(text);
    adjustSize();
}

void LogLimitDialog::retranslate() {
    setWindowTitle(l10n::tr("日志上限"));
    note_->setText(l10n::tr("单位 MB。超过后当前文件改名为备份，只留一份。范围 {0}–{1}，默认 {2}。",
                            {AppLog::kMinMb, AppLog::kMaxMb, AppLog::kDefaultMb}));
    field_->setAccessibleName(l10n::tr("日志上限"));
    cancel_->setText(l10n::tr("取消"));
    ok_->setText(l10n::tr("确定"));
    if (hasError_)
        setError(l10n::tr("请输入 {0} 到 {1} 之间的整数", {AppLog::kMinMb, AppLog::kMaxMb}));
    // The fixed width keeps the dialog from sizing itself when shown: the
    // wrapped note needs the height that goes with that width.
    adjustSize();
}
