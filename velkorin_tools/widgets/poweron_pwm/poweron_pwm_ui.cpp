/*
 * Shows the three PWM channels as editable rows and runs write, read and restore in a worker, one
 * at a time. Typing and switching change forms_, and refresh copies forms_, busy_ and fullApi_ to
 * the widgets, so code changes the state first and calls refresh afterwards. An operation sets
 * busy_ in run; onReply clears it, updates the forms where needed and reports the outcome. A
 * separate probe started by the constructor decides whether the note about the library appears.
 */
#include "widgets/poweron_pwm/poweron_pwm_ui.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/dialogs.h"
#include "utils/icons.h"
#include "utils/worker.h"
#include "widgets/poweron_pwm/poweron_pwm_switch.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// One entry per grid column, in column order. The constructor makes six labels and retranslate
// indexes this array by label, so the two counts must agree.
const char *const kHeaders[] = {"通道", "使能", "频率(Hz)", "占空比(‰)", "相位(‰)", "极性"};
// The constructor makes one label per entry, so a note added here appears without further changes.
const char *const kNotes[] = {
    "①写入/读取/恢复默认与「修改上电IO」操作方式相同",
    "②恢复默认：全部通道使能为否，写入后需重新上电生效",
    "③关闭使能可单独清除某通道上电 PWM",
    "④本功能与运行时「PWM 输出」无关，仅设置上电默认波形",
    "⑤频率：1~1MHz；占空比/相位：0~1000‰；极性：0或1",
};

// Prefers the ToolError message, and reads the text of other exceptions as UTF-8.
QString errorTextOf(const std::exception &e) {
    if (auto *t = dynamic_cast<const ToolError *>(&e)) return t->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

PoweronPwmPanel::PoweronPwmPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("poweronPwmPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    // Lets the content follow the width of the scroll area, so the wrapped notes use the room
    // there is.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *root = new QVBoxLayout(content);
    root->setContentsMargins(24, 20, 24, 20);
    root->setSpacing(14);

    title_ = new QLabel;
    QFont titleFont = title_->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    root->addWidget(title_);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    QFont headerFont = font();
    headerFont.setPixelSize(14);
    headerFont.setBold(true);
    for (int col = 0; col < 6; ++col) {
        auto *h = new QLabel;
        h->setFont(headerFont);
        headers_.append(h);
        grid->addWidget(h, 0, col);
    }
    grid->setColumnMinimumWidth(0, 44);
    grid->setColumnMinimumWidth(1, 56);
    // Spare width is shared 3:2:2:2, so the frequency column gets a third of it and the number and
    // switch columns get none.
    grid->setColumnStretch(2, 3);
    for (int col = 3; col < 6; ++col) grid->setColumnStretch(col, 2);

    QFont numberFont = font();
    numberFont.setPixelSize(16);
    for (int c = 0; c < kChannels; ++c) {
        Row &row = rows_[static_cast<std::size_t>(c)];
        row.number = new QLabel(QString::number(c));
        row.number->setFont(numberFont);
        row.enable = new PoweronPwmSwitch;
        row.enable->setObjectName(QStringLiteral("poweronPwmEnable%1").arg(c));
        // Each pair points at the row's own member, so the loop below can create the field and
        // store it there. The order fixes grid columns 2 to 5, and the hints equal the defaults of
        // the form.
        const std::pair<QLineEdit **, const char *> fields[] = {
            {&row.frequency, "1000"}, {&row.duty, "500"}, {&row.phase, "0"}, {&row.polarity, "0"}};
        int col = 2;
        grid->addWidget(row.number, c + 1, 0);
        grid->addWidget(row.enable, c + 1, 1);
        // The digits hint guides input methods but does not filter what is typed, so fields can
        // hold any text until buildConfigs checks them.
        for (const auto &[field, hint] : fields) {
            *field = new QLineEdit;
            (*field)->setPlaceholderText(QString::fromLatin1(hint));
            (*field)->setInputMethodHints(Qt::ImhDigitsOnly);
            grid->addWidget(*field, c + 1, col++);
        }
        row.frequency->setObjectName(QStringLiteral("poweronPwmFrequency%1").arg(c));
        row.duty->setObjectName(QStringLiteral("poweronPwmDuty%1").arg(c));
        row.phase->setObjectName(QStringLiteral("poweronPwmPhase%1").arg(c));
        row.polarity->setObjectName(QStringLiteral("poweronPwmPolarity%1").arg(c));
        // The handlers keep this pointer. It stays valid for the panel's life because forms_ is a
        // fixed array whose elements are overwritten in place by a read or a restore.
        PoweronPwmChannelForm *form = &forms_[static_cast<std::size_t>(c)];
        // The refresh is needed because the four fields of the row are editable only while its
        // channel is enabled.
        connect(row.enable, &QCheckBox::toggled, this, [this, form](bool on) {
            if (busy_) return;
            form->enabled = on;
            refresh();
        });
        // textEdited fires for user input but not for setText, so refresh can fill the fields
        // without its own text coming back as an edit.
        connect(row.frequency, &QLineEdit::textEdited, this,
                [form](const QString &t) { form->editFrequency(t); });
        connect(row.duty, &QLineEdit::textEdited, this,
                [form](const QString &t) { form->editDuty(t); });
        connect(row.phase, &QLineEdit::textEdited, this,
                [form](const QString &t) { form->phaseText = t; });
        connect(row.polarity, &QLineEdit::textEdited, this,
                [form](const QString &t) { form->polarityText = t; });
    }
    root->addLayout(grid);

    writeButton_ = new QPushButton(icons::standard(QStyle::SP_DialogSaveButton), QString());
    writeButton_->setObjectName(QStringLiteral("poweronPwmWrite"));
    writeButton_->setProperty("vkRole", QStringLiteral("lightButton"));
    writeButton_->setProperty("vkTone", QStringLiteral("blue"));
    readButton_ = new QPushButton(icons::standard(QStyle::SP_BrowserReload), QString());
    readButton_->setObjectName(QStringLiteral("poweronPwmRead"));
    readButton_->setProperty("vkRole", QStringLiteral("lightButton"));
    readButton_->setProperty("vkTone", QStringLiteral("green"));
    defaultButton_ = new QPushButton(icons::standard(QStyle::SP_DialogResetButton), QString());
    defaultButton_->setObjectName(QStringLiteral("poweronPwmDefault"));
    defaultButton_->setProperty("vkRole", QStringLiteral("lightButton"));
    defaultButton_->setProperty("vkTone", QStringLiteral("orange"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *b : {writeButton_, readButton_, defaultButton_}) {
        b->setMinimumHeight(32);
        b->setIconSize(QSize(16, 16));
        buttons->addWidget(b);
    }
    buttons->addStretch();
    root->addLayout(buttons);
    connect(writeButton_, &QPushButton::clicked, this, &PoweronPwmPanel::executeWrite);
    connect(readButton_, &QPushButton::clicked, this, &PoweronPwmPanel::executeRead);
    connect(defaultButton_, &QPushButton::clicked, this, &PoweronPwmPanel::executeDefault);

    notes_ = new QFrame;
    notes_->setObjectName(QStringLiteral("poweronPwmNotes"));
    auto *notesLayout = new QVBoxLayout(notes_);
    notesTitle_ = new QLabel;
    QFont bold = notesTitle_->font();
    bold.setBold(true);
    notesTitle_->setFont(bold);
    notesLayout->addWidget(notesTitle_);
    for (std::size_t i = 0; i < std::size(kNotes); ++i) {
        auto *line = new QLabel;
        line->setWordWrap(true);
        noteLines_.append(line);
        notesLayout->addWidget(line);
    }
    libraryNote_ = new QLabel;
    libraryNote_->setObjectName(QStringLiteral("poweronPwmLibraryNote"));
    libraryNote_->setWordWrap(true);
    // Stays hidden until the probe has answered that the full set of functions is absent.
    libraryNote_->hide();
    notesLayout->addWidget(libraryNote_);
    root->addWidget(notes_);
    root->addStretch();

    // These calls use the widgets built above, so they come last. The probe follows the first
    // refresh because its answer arrives later and refreshes again.
    retranslate();
    refresh();
    probeLibrary();
}

// Changes labels and accessible names but no field values, so it can run again while the user is
// editing.
void PoweronPwmPanel::retranslate() {
    using l10n::tr;
    title_->setText(tr("配置上电 PWM"));
    for (int i = 0; i < headers_.size(); ++i) headers_[i]->setText(tr(kHeaders[i]));
    for (int c = 0; c < kChannels; ++c) {
        const Row &row = rows_[static_cast<std::size_t>(c)];
        // A field has no label of its own, so its accessible name joins channel and column, such
        // as "通道 1, 频率(Hz)".
        const QString channel = tr("通道") + QLatin1Char(' ') + QString::number(c);
        row.enable->setAccessibleName(channel + QStringLiteral(", ") + tr("使能"));
        row.frequency->setAccessibleName(channel + QStringLiteral(", ") + tr("频率(Hz)"));
        row.duty->setAccessibleName(channel + QStringLiteral(", ") + tr("占空比(‰)"));
        row.phase->setAccessibleName(channel + QStringLiteral(", ") + tr("相位(‰)"));
        row.polarity->setAccessibleName(channel + QStringLiteral(", ") + tr("极性"));
    }
    writeButton_->setText(tr("写入"));
    readButton_->setText(tr("读取"));
    defaultButton_->setText(tr("恢复默认"));
    notesTitle_->setText(tr("注："));
    for (int i = 0; i < noteLines_.size(); ++i) noteLines_[i]->setText(tr(kNotes[i]));
    libraryNote_->setText(tr("⑥读取/恢复默认需新版 libvelkorin.dll，请重新打包或更新 DLL"));
}

// isVisible would also be false while the panel itself is not on screen; isHidden tells whether
// the note itself is hidden.
bool PoweronPwmPanel::isLibraryNoteShown() const { return !libraryNote_->isHidden(); }

void PoweronPwmPanel::refresh() {
    for (int c = 0; c < kChannels; ++c) {
        const Row &row = rows_[static_cast<std::size_t>(c)];
        const PoweronPwmChannelForm &f = forms_[static_cast<std::size_t>(c)];
        // setChecked would otherwise emit toggled, whose handler calls refresh again in the middle
        // of this loop.
        row.enable->blockSignals(true);
        row.enable->setChecked(f.enabled);
        row.enable->blockSignals(false);
        row.enable->setEnabled(!busy_);
        const std::pair<QLineEdit *, const QString *> fields[] = {{row.frequency, &f.frequencyText},
                                                                  {row.duty, &f.dutyText},
                                                                  {row.phase, &f.phaseText},
                                                                  {row.polarity, &f.polarityText}};
        for (const auto &[field, text] : fields) {
            // Setting an unchanged text would still move the cursor to the end of the field.
            if (field->text() != *text) field->setText(*text);
            // A disabled channel keeps its texts on show but locks them.
            field->setEnabled(!busy_ && f.enabled);
        }
    }
    for (QPushButton *b : {writeButton_, readButton_, defaultButton_}) b->setEnabled(!busy_);
    // Before the probe answers fullApi_ is empty, and an unknown result does not show the note.
    libraryNote_->setVisible(fullApi_.has_value() && !*fullApi_);
}

// Leaves busy_ alone, so the user can work with the panel while the probe runs.
void PoweronPwmPanel::probeLibrary() {
    poweron_pwm_logic::ProbeArgs args;
    args.language = l10n::AppLocalization::code();
    worker::runOneShot<poweron_pwm_logic::ProbeArgs>(
        this, args, poweron_pwm_logic::poweronPwmProbeLogic, [this](const QVariantMap &r) {
            // An error reply lacks this key and leaves fullApi_ as it was, so a failed probe is
            // not taken for an old library.
            if (r.contains(QStringLiteral("fullApi")))
                fullApi_ = r.value(QStringLiteral("fullApi")).toBool();
            refresh();
        });
}

// Common start of the three operations. The caller has checked busy_ and has set or cleared
// pendingSuccess_; this adds language and serial number and locks the panel. The restore flag
// travels with the callback, since a write and a restore answer with the same success reply.
template <class Args>
void PoweronPwmPanel::run(Args args, QVariantMap (*job)(const Args &, const worker::Post &),
                          bool restore, const char *cannotStartText) {
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    // Set before the worker starts, so that the controls are already locked when it runs.
    busy_ = true;
    refresh();
    try {
        worker::runOneShot<Args>(this, std::move(args), job,
                                 [this, restore](const QVariantMap &r) { onReply(r, restore); });
    } catch (const std::exception &e) {
        // A failed start counts as the end of the operation, so the state onReply would clear is
        // cleared here, and the controls are unlocked before the dialog.
        pendingSuccess_.reset();
        busy_ = false;
        refresh();
        showErrorDialog(l10n::tr(cannotStartText, {errorTextOf(e)}));
    }
}

void PoweronPwmPanel::executeWrite() {
    // The button is disabled while busy, but a direct call to this method is not stopped by that.
    if (busy_) return;
    poweron_pwm_logic::SetArgs args;
    try {
        // Runs before busy_ is set, so an invalid setting needs no state undone.
        args.configs = poweron_pwm_logic::buildConfigs(forms_);
    } catch (const std::exception &e) {
        // An invalid setting shows its own message; nothing is written.
        showErrorDialog(errorTextOf(e));
        return;
    }
    // Stored before the start because onReply shows it once the board has confirmed.
    pendingSuccess_ = l10n::tr("写入成功，请重新上电后生效");
    run(std::move(args), poweron_pwm_logic::poweronSetPwmLogic, false, "执行写入操作错误: {0}");
}

void PoweronPwmPanel::executeRead() {
    if (busy_) return;
    // A read announces its success with a text of its own in onReply.
    pendingSuccess_.reset();
    run(poweron_pwm_logic::GetArgs{}, poweron_pwm_logic::poweronGetPwmLogic, false,
        "执行读取操作错误: {0}");
}

void PoweronPwmPanel::executeDefault() {
    if (busy_) return;
    // Goes with the true passed below, which makes onReply reset the forms as well.
    pendingSuccess_ = l10n::tr("恢复默认成功（全部通道使能为否）");
    run(poweron_pwm_logic::DefaultArgs{}, poweron_pwm_logic::poweronDefaultPwmLogic, true,
        "执行恢复默认操作错误: {0}");
}

void PoweronPwmPanel::onReply(const QVariantMap &reply, bool restore) {
    // Cleared first, because the refresh in each branch unlocks the controls from it.
    busy_ = false;
    if (reply.contains(QStringLiteral("results"))) {
        // A channel outside 0 to 2 is skipped, as it would index past forms_. A channel missing
        // from the reply keeps what its form held.
        for (const ffi::PoweronPwmGetResult &r : poweron_pwm_logic::resultsOf(reply))
            if (r.channel >= 0 && r.channel < kChannels)
                forms_[static_cast<std::size_t>(r.channel)].applyResult(r);
        refresh();
        showSuccessDialog(l10n::tr("读取成功"));
    } else if (reply.contains(QStringLiteral("error"))) {
        pendingSuccess_.reset();
        refresh();
        showErrorDialog(reply.value(QStringLiteral("error")).toString());
    } else if (reply.contains(QStringLiteral("success"))) {
        // The reply to a restore carries no values, so the forms take their built-in defaults:
        // disabled, 1000 Hz and 500 per mille. After a write they keep what the user entered.
        if (restore)
            for (PoweronPwmChannelForm &f : forms_) f.resetToDefault();
        refresh();
        if (pendingSuccess_) showSuccessDialog(*pendingSuccess_);
        pendingSuccess_.reset();
    } else {
        refresh();
    }
    emit operationFinished();
}

// The signal goes out before the dialog is opened, so a listener has the text by then.
void PoweronPwmPanel::showErrorDialog(const QString &text) {
    emit dialogShown(true, text);
    dialogs::showMessage(this, dialogs::Kind::Error, text);
}

void PoweronPwmPanel::showSuccessDialog(const QString &text) {
    emit dialogShown(false, text);
    dialogs::showMessage(this, dialogs::Kind::Success, text);
}
