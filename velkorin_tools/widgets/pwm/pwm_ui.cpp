/*
 * Builds the form, copies edited text into numeric members, and moves a four-value state along on
 * button presses, worker replies and the pulse timer. Start checks the ranges, captures the values
 * and launches a job whose reply leads to Running or back to Stopped. An update is a chain of two
 * jobs, frequency and then duty, with updating_ set until the chain ends. Comparing the edited
 * values with the applied ones decides whether Update is offered. The buttons follow the state and
 * flags only through refresh, so a change to those needs a call to it.
 */
#include "widgets/pwm/pwm_ui.h"

#include "l10n/l10n.h"
#include "utils/worker.h"
#include "widgets/common/message_bar.h"
#include "widgets/pwm/pwm_logic.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The field's text as a decimal integer (surrounding blanks allowed).
bool readInteger(const QString &text, std::int64_t *out) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    // Written only on success: empty text, stray characters or a number beyond 64 bits leave the
    // previous value in place.
    if (ok) *out = v;
    return ok;
}

QLineEdit *makeField(const QString &objectName, const QString &text, const QString &hint) {
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setText(text);
    field->setPlaceholderText(hint);
    // Only a hint to on-screen keyboards, not a validator; other text can still be typed, and the
    // ranges are checked when a button is pressed.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setMinimumWidth(140);
    return field;
}

}  // namespace

PwmPanel::PwmPanel(int sn, QWidget *parent)
    : PanelBase(parent), sn_(sn), pulseTimer_(new PwmPulseTimer(this)) {
    setObjectName(QStringLiteral("pwmPanel"));
    connect(pulseTimer_, &PwmPulseTimer::elapsed, this, &PwmPanel::onPulseTrainElapsed);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 20);
    root->setSpacing(16);

    title_ = new QLabel;
    title_->setObjectName(QStringLiteral("pwmTitle"));
    QFont big = title_->font();
    big.setPointSize(16);
    big.setBold(true);
    title_->setFont(big);
    root->addWidget(title_);

    auto *channelRow = new QHBoxLayout;
    channelLabel_ = new QLabel;
    channelRow->addWidget(channelLabel_);
    channelGroup_ = new QButtonGroup(this);
    for (int c = 0; c < 3; ++c) {
        auto *b = new QRadioButton(QString::number(c));
        b->setObjectName(QStringLiteral("pwmChannel%1").arg(c));
        channelGroup_->addButton(b, c);
        channelButtons_[c] = b;
        channelRow->addWidget(b);
    }
    // Matches the initial channel_ of 0. The toggle handler is connected only afterwards, so it
    // does not see this change.
    channelButtons_[0]->setChecked(true);
    channelRow->addStretch();
    connect(channelGroup_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // A switch of channel toggles two buttons, the old one off and the new one on; only the
        // second carries the new channel.
        if (on) channel_ = id;
    });
    root->addLayout(channelRow);

    // The three starting texts must equal the initial frequency_, duty_ and pulseCount_. The
    // handlers below listen to textEdited, which setText does not emit, so a different text here
    // would be shown but not sent.
    frequencyField_ = makeField(QStringLiteral("pwmFrequency"), QStringLiteral("1000"),
                                QStringLiteral("1~1000000"));
    dutyField_ =
        makeField(QStringLiteral("pwmDuty"), QStringLiteral("500"), QStringLiteral("0~1000"));
    pulseField_ =
        makeField(QStringLiteral("pwmPulses"), QStringLiteral("0"), QStringLiteral("0~4294967295"));
    frequencyLabel_ = new QLabel;
    dutyLabel_ = new QLabel;
    pulseLabel_ = new QLabel;
    auto *fields = new QHBoxLayout;
    fields->setSpacing(16);
    const std::pair<QLabel *, QLineEdit *> columns[] = {
        {frequencyLabel_, frequencyField_}, {dutyLabel_, dutyField_}, {pulseLabel_, pulseField_}};
    for (const auto &[label, field] : columns) {
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        label->setBuddy(field);
        column->addWidget(label);
        column->addWidget(field);
        fields->addLayout(column, 1);
    }
    root->addLayout(fields);
    for (QLabel *label : {frequencyLabel_, dutyLabel_, pulseLabel_})
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(frequencyField_, &QLineEdit::textEdited, this, [this](const QString &t) {
        if (readInteger(t, &frequency_)) checkParameterChanges();
    });
    connect(dutyField_, &QLineEdit::textEdited, this, [this](const QString &t) {
        if (readInteger(t, &duty_)) checkParameterChanges();
    });
    // No change check here: the pulse count is sent only with Start, and its field is disabled
    // until the output is stopped again.
    connect(pulseField_, &QLineEdit::textEdited, this,
            [this](const QString &t) { readInteger(t, &pulseCount_); });

    notes_ = new QFrame;
    notes_->setObjectName(QStringLiteral("pwmNotes"));
    auto *notesLayout = new QVBoxLayout(notes_);
    notesTitle_ = new QLabel;
    QFont bold = notesTitle_->font();
    bold.setBold(true);
    notesTitle_->setFont(bold);
    notesLayout->addWidget(notesTitle_);
    // The loop variable is a reference to the pointer, so each new label lands in noteLines_,
    // where retranslate finds it.
    for (QLabel *&line : noteLines_) {
        line = new QLabel;
        line->setWordWrap(true);
        notesLayout->addWidget(line);
    }
    root->addWidget(notes_);

    startButton_ = new QPushButton;
    startButton_->setObjectName(QStringLiteral("pwmStart"));
    stopButton_ = new QPushButton;
    stopButton_->setObjectName(QStringLiteral("pwmStop"));
    updateButton_ = new QPushButton;
    updateButton_->setObjectName(QStringLiteral("pwmUpdate"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(startButton_);
    buttons->addWidget(stopButton_);
    buttons->addWidget(updateButton_);
    buttons->addStretch();
    root->addLayout(buttons);
    root->addStretch();
    connect(startButton_, &QPushButton::clicked, this, &PwmPanel::startPwm);
    connect(stopButton_, &QPushButton::clicked, this, &PwmPanel::stopPwm);
    connect(updateButton_, &QPushButton::clicked, this, &PwmPanel::updateParams);

    // Must come after all widgets exist, since both calls use the member pointers without checking
    // them. The labels and buttons made above have no text until retranslate runs.
    retranslate();
    refresh();
}

// Sets the texts again from their source strings and touches no input or state, so it can run
// while an output is active without losing what was typed.
void PwmPanel::retranslate() {
    using l10n::tr;
    title_->setText(tr("PWM控制"));
    channelLabel_->setText(tr("通道选择："));
    for (int c = 0; c < 3; ++c)
        channelButtons_[c]->setAccessibleName(tr("通道") + QLatin1Char(' ') + QString::number(c));
    frequencyLabel_->setText(tr("频率（Hz）："));
    dutyLabel_->setText(tr("占空比（千分比）："));
    pulseLabel_->setText(tr("脉冲个数："));
    frequencyField_->setAccessibleName(tr("频率（Hz）："));
    dutyField_->setAccessibleName(tr("占空比（千分比）："));
    pulseField_->setAccessibleName(tr("脉冲个数："));
    notesTitle_->setText(tr("注："));
    noteLines_[0]->setText(tr("①频率：1~1MHz"));
    noteLines_[1]->setText(tr("②占空比：0~1000‰"));
    noteLines_[2]->setText(
        tr("③脉冲个数：等于0，不限脉冲个数。大于0，则输出指定脉冲个数后自动停止"));
    startButton_->setText(tr("开始运行"));
    stopButton_->setText(tr("停止运行"));
    updateButton_->setText(tr("更新参数"));
}

void PwmPanel::refresh() {
    const bool stopped = state_ == State::Stopped;
    // The channel stays fixed while the panel is not Stopped because stopPwm sends the current
    // channel_, not a captured one; a switch in between would stop a different channel from the
    // one started.
    for (QRadioButton *b : channelButtons_) b->setEnabled(stopped);
    pulseField_->setEnabled(stopped);
    startButton_->setVisible(stopped);
    startButton_->setEnabled(stopped);
    // Stop and Update take Start's place as soon as Start is pressed, though they may still be
    // disabled.
    stopButton_->setVisible(!stopped);
    updateButton_->setVisible(!stopped);
    // Stop only once the start has answered: before that, the board may not
    // run yet, and a stop could overtake the start.
    stopButton_->setEnabled(state_ == State::Running);
    // All three conditions are needed: a board that runs, a value that differs from the applied
    // one, and no update already on its way.
    updateButton_->setEnabled(state_ == State::Running && parametersChanged_ && !updating_);
}

void PwmPanel::checkParameterChanges() {
    // Compares values instead of noting that something was typed. With 1000 Hz applied, typing
    // 2000 offers Update, and typing 1000 again withdraws it. Outside Running the result is false.
    parametersChanged_ =
        state_ == State::Running && (frequency_ != appliedFrequency_ || duty_ != appliedDuty_);
    refresh();
}

bool PwmPanel::checkFrequencyAndDuty() {
    // The limits here and below also keep the later casts of both values to int lossless, and the
    // lower one keeps the duration formula from dividing by zero.
    if (frequency_ < 1 || frequency_ > kMaxFrequency) {
        showError(l10n::tr("频率必须在1~1000000Hz之间"));
        return false;
    }
    if (duty_ < 0 || duty_ > kMaxDuty) {
        showError(l10n::tr("占空比必须在0~1000千分比之间"));
        return false;
    }
    return true;
}

void PwmPanel::startPwm() {
    if (state_ != State::Stopped) return;
    if (!checkFrequencyAndDuty()) return;
    if (pulseCount_ < 0 || pulseCount_ > kMaxPulses) {
        showError(l10n::tr("脉冲个数必须在0~2^32之间"));
        return;
    }
    const Capture c{channel_, frequency_, duty_, pulseCount_};
    // Set before the job is launched, so a second press is turned away by the check at the top.
    state_ = State::Starting;
    // Taken over before the reply, so that edits made while the start is pending are later
    // compared with what this start sent. If the start fails, the next one overwrites them.
    appliedFrequency_ = c.frequency;
    appliedDuty_ = c.duty;
    parametersChanged_ = false;
    refresh();

    pwm_logic::StartArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.init = ffi::PwmInitStruct{c.channel, static_cast<int>(c.frequency),
                                   static_cast<int>(c.duty), 0, 0};
    args.pulseCount = c.pulses;
    try {
        worker::runOneShot<pwm_logic::StartArgs>(
            this, args, pwm_logic::pwmStartLogic,
            [this, c](const QVariantMap &r) { onStartReply(c, r); });
    } catch (const std::exception &e) {
        showError(l10n::tr("启动PWM时发生错误: {0}", {QString::fromUtf8(e.what())}));
        // Without this the panel would stay in Starting, where both Start and Stop are disabled.
        state_ = State::Stopped;
        refresh();
    }
}

void PwmPanel::onStartReply(const Capture &c, const QVariantMap &reply) {
    // Only a pending start may be completed by this reply.
    if (state_ != State::Starting) return;
    if (reply.contains(QStringLiteral("success"))) {
        // Must precede checkParameterChanges, which reports no changes unless the state is
        // Running.
        state_ = State::Running;
        showSuccess(l10n::tr("PWM启动成功"));
        reportCloseError(reply);
        // Fields edited while the start was on its way count as changes.
        checkParameterChanges();
        // The countdown begins when the reply arrives, not at the press. 5000 pulses at 1000 Hz
        // give 5000 ms; a count of 0 arms nothing, and the output runs until Stop.
        if (c.pulses > 0) pulseTimer_->start(PwmPulseTimer::durationMsecs(c.pulses, c.frequency));
        return;
    }
    showError(l10n::tr("PWM启动失败: {0}", {reply.value(QStringLiteral("error")).toString()}));
    state_ = State::Stopped;
    parametersChanged_ = false;
    refresh();
}

void PwmPanel::stopPwm() {
    if (state_ != State::Running) return;
    // An old deadline left armed could fire during a later run and show that run as finished, even
    // one without a pulse limit.
    pulseTimer_->cancel();
    state_ = State::Stopping;
    refresh();
    pwm_logic::StopArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.stop = ffi::PwmStopStruct{channel_};
    try {
        worker::runOneShot<pwm_logic::StopArgs>(this, args, pwm_logic::pwmStopLogic,
                                                [this](const QVariantMap &r) { onStopReply(r); });
    } catch (const std::exception &e) {
        showError(l10n::tr("停止PWM时发生错误: {0}", {QString::fromUtf8(e.what())}));
        state_ = State::Stopped;
        parametersChanged_ = false;
        refresh();
    }
}

void PwmPanel::onStopReply(const QVariantMap &reply) {
    if (reply.contains(QStringLiteral("success"))) {
        showSuccess(l10n::tr("PWM停止成功"));
        reportCloseError(reply);
    } else {
        showError(l10n::tr("PWM停止失败: {0}", {reply.value(QStringLiteral("error")).toString()}));
    }
    state_ = State::Stopped;
    parametersChanged_ = false;
    refresh();
}

void PwmPanel::updateParams() {
    if (state_ != State::Running || updating_) return;
    if (!checkFrequencyAndDuty()) return;
    // The captured values pass through both replies, so the duty step sends the duty of this press
    // even if the field has been edited since. The pulse count plays no part in an update.
    const Capture c{channel_, frequency_, duty_, 0};
    // Stays set across both steps, which keeps Update disabled until the duty reply or an early
    // end of the chain.
    updating_ = true;
    refresh();
    pwm_logic::FrequencyArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.frequency = ffi::PwmSetFrequencyStruct{c.channel, static_cast<int>(c.frequency)};
    try {
        worker::runOneShot<pwm_logic::FrequencyArgs>(
            this, args, pwm_logic::pwmSetFrequencyLogic,
            [this, c](const QVariantMap &r) { onFrequencyReply(c, r); });
    } catch (const std::exception &e) {
        showError(l10n::tr("更新参数时发生错误: {0}", {QString::fromUtf8(e.what())}));
        updating_ = false;
        refresh();
    }
}

void PwmPanel::onFrequencyReply(const Capture &c, const QVariantMap &reply) {
    if (!reply.contains(QStringLiteral("success"))) {
        showError(l10n::tr("频率更新失败: {0}", {reply.value(QStringLiteral("error")).toString()}));
        // appliedFrequency_ is left as it was, so the edited frequency still counts as a change
        // and Update is offered again while the output runs.
        updating_ = false;
        refresh();
        return;
    }
    // The board runs at the new frequency from here on, whatever the duty
    // step brings: what is left of a pulse train now takes longer or shorter.
    pulseTimer_->rescale(appliedFrequency_, c.frequency);
    appliedFrequency_ = c.frequency;
    if (state_ != State::Running) {
        // Stopped meanwhile (Stop, or the train ended): no duty for a stopped output.
        updating_ = false;
        refresh();
        return;
    }
    pwm_logic::DutyArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.duty = ffi::PwmSetDutyStruct{c.channel, static_cast<int>(c.duty)};
    worker::runOneShot<pwm_logic::DutyArgs>(this, args, pwm_logic::pwmSetDutyLogic,
                                            [this, c](const QVariantMap &r) { onDutyReply(c, r); });
}

void PwmPanel::onDutyReply(const Capture &c, const QVariantMap &reply) {
    // Cleared first, because the refresh at the end of checkParameterChanges reads it to decide
    // whether Update is enabled.
    updating_ = false;
    if (reply.contains(QStringLiteral("success"))) {
        showSuccess(l10n::tr("参数更新成功"));
        // Taken over only on success. After a failure the old duty stays applied, so a duty that
        // still differs keeps Update available for another try.
        appliedDuty_ = c.duty;
    } else {
        showError(
            l10n::tr("占空比更新失败: {0}", {reply.value(QStringLiteral("error")).toString()}));
    }
    // Also picks up edits made during the update: if 2000 Hz was sent and the field now says 3000,
    // Update is enabled again.
    checkParameterChanges();
}

// Ends the run in the panel only and sends no stop to the board. An update still in progress is
// wound up by its own reply, which clears updating_.
void PwmPanel::onPulseTrainElapsed() {
    // Outside Running there is no train to finish; during Stopping the stop's reply settles the
    // state.
    if (state_ != State::Running) return;
    state_ = State::Stopped;
    parametersChanged_ = false;
    refresh();
    showSuccess(l10n::tr("PWM脉冲输出完成"));
}

void PwmPanel::reportCloseError(const QVariantMap &reply) {
    // A missing key yields an empty string, so replies without a close failure show nothing.
    const QString closeError = reply.value(QStringLiteral("closeError")).toString();
    if (!closeError.isEmpty()) showError(l10n::tr("关闭设备时发生错误: {0}", {closeError}));
}

void PwmPanel::showError(const QString &text) {
    message_bar::failure(this, text);
    emit notified(true, text);
}

void PwmPanel::showSuccess(const QString &text) {
    message_bar::success(this, text);
    emit notified(false, text);
}
