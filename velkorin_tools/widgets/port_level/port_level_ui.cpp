/*
 * Shows a board's IO voltage and lets the user choose 5 V or 3.3 V and write it. Reads, writes and
 * choices change chosen_, current_, running_ and errorText_, and refresh() derives the radio
 * buttons, labels and push buttons from these. Reading and writing share run(), which starts a
 * worker job and takes its reply in a callback. running_ doubles as the lock: while it holds an
 * operation name, further reads, writes and choices are ignored.
 */
#include "widgets/port_level/port_level_ui.h"

#include "l10n/l10n.h"
#include "widgets/common/message_bar.h"
#include "widgets/port_level/port_level_logic.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace digital_io;

namespace {
// Both levels are in millivolts, the unit of the job's level, and are compared exactly: a reading
// of 4990 matches neither option.
constexpr int k5V = 5000;
constexpr int k3V3 = 3300;
}  // namespace

PortLevelPanel::PortLevelPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 24, 16, 16);
    auto *column = new QWidget(this);
    column->setMaximumWidth(kMaxWidth);
    outer->addStretch(1);
    // With stretch 100 against 1 on either side the column takes nearly all the width until it
    // reaches kMaxWidth; beyond that the side stretches share the rest and keep it centred.
    outer->addWidget(column, 100);
    outer->addStretch(1);
    auto *v = new QVBoxLayout(column);
    v->setSpacing(14);

    hint_ = new QLabel(column);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    hint_->setProperty("vkRole", QStringLiteral("unit"));
    v->addWidget(hint_);
    current_label_ = new QLabel(column);
    current_label_->setTextFormat(Qt::PlainText);
    QFont f = current_label_->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    f.setBold(true);
    current_label_->setFont(f);
    v->addWidget(current_label_);

    auto *options = new QHBoxLayout;
    option5V_ = new QRadioButton(QStringLiteral("5V"), column);
    option3V3_ = new QRadioButton(QStringLiteral("3.3V"), column);
    auto *group = new QButtonGroup(this);
    group->setExclusive(false);  // "none chosen" is a state of its own; exclusivity is kept by hand
    group->addButton(option5V_);
    group->addButton(option3V3_);
    options->addWidget(option5V_);
    options->addSpacing(24);
    options->addWidget(option3V3_);
    options->addStretch(1);
    v->addLayout(options);
    // clicked is used because setChecked() does not emit it, so refresh() can set the radio
    // buttons without coming back into chooseLevel().
    connect(option5V_, &QRadioButton::clicked, this, [this] { chooseLevel(k5V); });
    connect(option3V3_, &QRadioButton::clicked, this, [this] { chooseLevel(k3V3); });

    errorLabel_ = new QLabel(column);
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setProperty("vkRole", QStringLiteral("error"));
    v->addWidget(errorLabel_);

    auto *buttons = new QHBoxLayout;
    readButton_ = new QPushButton(column);
    writeButton_ = new QPushButton(column);
    readButton_->setObjectName(QStringLiteral("portLevelRead"));
    writeButton_->setObjectName(QStringLiteral("portLevelWrite"));
    for (QPushButton *b : {readButton_, writeButton_}) {
        b->setMinimumHeight(32);
        buttons->addWidget(b, 1);
    }
    v->addLayout(buttons);
    v->addStretch(1);
    connect(readButton_, &QPushButton::clicked, this, &PortLevelPanel::readLevel);
    connect(writeButton_, &QPushButton::clicked, this, &PortLevelPanel::writeLevel);
    // Fills in the texts, through refresh() as well, before the first read starts and switches
    // them to their busy state.
    retranslate();
    readLevel();
}

QString PortLevelPanel::levelText(std::optional<int> level) {
    if (!level) return QStringLiteral("--");
    if (*level == k5V) return QStringLiteral("5V");
    if (*level == k3V3) return QStringLiteral("3.3V");
    return QString::number(*level) + QStringLiteral(" mV");
}

// The 0 is only a filler: a "get" job does not look at the level.
void PortLevelPanel::readLevel() {
    if (running_.isEmpty()) run(QStringLiteral("get"), 0);
}

void PortLevelPanel::writeLevel() {
    if (running_.isEmpty() && chosen_) run(QStringLiteral("set"), *chosen_);
}

// The group is not exclusive, so a click on the checked option unchecks it. chosen_ stays the same
// then, and refresh() checks it again and keeps the other one clear.
void PortLevelPanel::chooseLevel(int millivolts) {
    if (!running_.isEmpty() || (millivolts != k5V && millivolts != k3V3)) return;
    chosen_ = millivolts;
    refresh();
}

void PortLevelPanel::run(const QString &operation, int level) {
    // Set before the worker starts, so that refresh() disables the controls and a second call
    // finds the panel busy.
    running_ = operation;
    errorText_.clear();
    refresh();
    PortLevelArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.operation = operation;
    args.level = level;
    runPortLevel(this, args, [this, operation](const QVariantMap &reply) {
        // An error leaves current_ and chosen_ as they were, so the same choice can be written
        // again.
        if (reply.contains(QStringLiteral("error"))) {
            const QString text = reply.value(QStringLiteral("error")).toString();
            errorText_ = operation == QLatin1String("get") ? l10n::tr("读取电压失败: {0}", {text})
                                                           : l10n::tr("写入电压失败: {0}", {text});
        } else if (reply.value(QStringLiteral("level")).canConvert<int>()) {
            // A level that is neither option is shown but not chosen: 1800 gives "1800 mV" and
            // leaves chosen_ alone. If nothing was chosen before, both options stay clear and
            // writing stays disabled.
            const int read = reply.value(QStringLiteral("level")).toInt();
            current_ = read;
            if (read == k5V || read == k3V3) chosen_ = read;
        }
        // Must precede refresh(), which would otherwise leave the controls disabled, and the
        // signal, so that a slot on operationDone can start the next operation.
        running_.clear();
        refresh();
        if (operation == QLatin1String("set") && errorText_.isEmpty())
            message_bar::success(this, l10n::tr("写入成功"));
        emit operationDone();
    });
}

void PortLevelPanel::refresh() {
    using l10n::tr;
    current_label_->setText(tr("当前电压：{0}", {levelText(current_)}));
    const bool idle = running_.isEmpty();
    // An empty chosen_ compares unequal to both levels, which leaves both options unchecked.
    option5V_->setChecked(chosen_ == k5V);
    option3V3_->setChecked(chosen_ == k3V3);
    option5V_->setEnabled(idle);
    option3V3_->setEnabled(idle);
    errorLabel_->setText(errorText_);
    errorLabel_->setVisible(!errorText_.isEmpty());
    readButton_->setText(running_ == QLatin1String("get") ? tr("读取中...") : tr("读取"));
    writeButton_->setText(running_ == QLatin1String("set") ? tr("写入中...") : tr("写入"));
    readButton_->setEnabled(idle);
    writeButton_->setEnabled(idle && chosen_.has_value());
}

void PortLevelPanel::retranslate() {
    hint_->setText(l10n::tr("选择 5V 或 3.3V。写入后立即切换，并保存为下次上电电压。"));
    refresh();
}
