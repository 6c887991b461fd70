/*
 * Lets the user shape a DAC waveform, see it as a plot and as numbers, and run it on one board. A
 * change to a waveform setting is stored in a member and goes through generateWaveformData(), and
 * refresh() then brings the widgets in line with the members. Typed or loaded codes replace the
 * generated ones and switch the type to custom. Starting and stopping go through workers whose
 * replies move state_ on; a stop pressed during a start is remembered and launched from the
 * start's reply, so the two do not overlap.
 */
#include "widgets/dac/dac_ui.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/icons.h"
#include "utils/worker.h"
#include "widgets/common/message_bar.h"
#include "widgets/common/panel_parts.h"
#include "widgets/dac/dac_logic.h"
#include "widgets/dac/dac_number_field.h"
#include "widgets/dac/dac_waveform_file.h"
#include "widgets/dac/dac_waveform_generator.h"
#include "widgets/dac/dac_waveform_preview.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The rows of the settings card, in order.
const char *const kRowLabels[] = {"通道索引", "电源电压", "波形选择", "波形点数", "直流分量",
                                  "波形幅值", "间隔时间", "波形周期", "波形频率"};

// Fills a dropdown whose items store their source text and show it through tr.
void fillDropdown(QComboBox *box, const QStringList &sources) {
    // The selection is remembered by its source text, not by its index or shown text, so it
    // survives a change of language or a new list.
    const QString current = box->currentData().toString();
    box->blockSignals(true);
    box->clear();
    for (const QString &s : sources) box->addItem(l10n::tr(s), s);
    const int i = box->findData(current);
    // When the old text is gone the box stays on the first item, which Qt selects when it is added
    // to an empty box.
    if (i >= 0) box->setCurrentIndex(i);
    box->blockSignals(false);
}

// A value that is not in the list gives index -1, which leaves the box with nothing selected.
void selectData(QComboBox *box, const QString &value) {
    box->blockSignals(true);
    box->setCurrentIndex(box->findData(value));
    box->blockSignals(false);
}

}  // namespace

// The order matters: retranslate() and loadConfigOptions() write into widgets that buildScreen()
// creates. The closing refresh() is needed when loading fails, because that path returns before
// anything has set the buttons, the period and the preview.
DacPanel::DacPanel(int sn, const QString &model, QWidget *parent)
    : PanelBase(parent), sn_(sn), model_(model), type_(dac_waveform::sineType()) {
    setObjectName(QStringLiteral("dacPanel"));
    buildScreen();
    retranslate();
    loadConfigOptions();
    refresh();
}

// The flag is held by shared pointer, here and in the worker's arguments, so the worker can still
// read it after the panel is gone.
DacPanel::~DacPanel() {
    // A start still on its way gives up before the output starts, if it can;
    // either way its reply is dropped. An output already running keeps running.
    if (cancelStart_) cancelStart_->store(true);
}

// Creates the widgets and their connections but leaves nearly all visible texts empty, since
// retranslate() fills them in.
void DacPanel::buildScreen() {
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    // Settings card.
    QFrame *settingsCard = panel_parts::card(QStringLiteral("dacSettingsCard"));
    settingsCard->setFixedWidth(320);
    auto *settingsOuter = new QVBoxLayout(settingsCard);
    settingsOuter->setContentsMargins(12, 12, 12, 12);
    settingsTitle_ = panel_parts::heading();
    settingsOuter->addWidget(settingsTitle_);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("dacSettingsRows"));
    scroll->viewport()->setObjectName(QStringLiteral("dacSettingsViewport"));
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);

    channelBox_ = new QComboBox;
    channelBox_->setObjectName(QStringLiteral("dacChannel"));
    supplyField_ = new DacNumberField(DacNumberField::Kind::Integer, QStringLiteral("mV"));
    supplyField_->setObjectName(QStringLiteral("dacSupply"));
    typeBox_ = new QComboBox;
    typeBox_->setObjectName(QStringLiteral("dacType"));
    pointsField_ = new DacNumberField(DacNumberField::Kind::Integer, QString());
    pointsField_->setObjectName(QStringLiteral("dacPoints"));
    offsetField_ = new DacNumberField(DacNumberField::Kind::Integer, QStringLiteral("mV"));
    offsetField_->setObjectName(QStringLiteral("dacOffset"));
    amplitudeField_ = new DacNumberField(DacNumberField::Kind::Integer, QStringLiteral("mV"));
    amplitudeField_->setObjectName(QStringLiteral("dacAmplitude"));
    intervalField_ = new DacNumberField(DacNumberField::Kind::Decimal, QStringLiteral("us"));
    intervalField_->setObjectName(QStringLiteral("dacInterval"));
    periodBox_ = new QLineEdit;
    periodBox_->setObjectName(QStringLiteral("dacPeriod"));
    periodBox_->setReadOnly(true);
    frequencyBox_ = new QLineEdit;
    frequencyBox_->setObjectName(QStringLiteral("dacFrequency"));
    frequencyBox_->setReadOnly(true);

    // Must keep the order of kRowLabels: retranslate() gives the label at index i the text at
    // index i, so a control moved or added here alone would get the wrong name.
    QWidget *controls[] = {channelBox_,     supplyField_,   typeBox_,   pointsField_, offsetField_,
                           amplitudeField_, intervalField_, periodBox_, frequencyBox_};
    for (QWidget *control : controls) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel;
        // Wide enough for the Chinese texts; longer English ones wrap.
        label->setFixedWidth(96);
        label->setWordWrap(true);
        label->setBuddy(control);
        rowLabels_.append(label);
        row->addWidget(label);
        row->addWidget(control, 1);
        rowsLayout->addLayout(row);
    }
    fillDropdown(typeBox_, dac_waveform::types());
    selectData(typeBox_, type_);

    startButton_ = new QPushButton(icons::standard(QStyle::SP_MediaPlay), QString());
    startButton_->setObjectName(QStringLiteral("dacStart"));
    stopButton_ = new QPushButton(icons::standard(QStyle::SP_MediaStop), QString());
    stopButton_->setObjectName(QStringLiteral("dacStop"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(startButton_);
    buttons->addWidget(stopButton_);
    rowsLayout->addSpacing(6);
    rowsLayout->addLayout(buttons);
    rowsLayout->addStretch();
    scroll->setWidget(rows);
    settingsOuter->addWidget(scroll, 1);
    root->addWidget(settingsCard);

    // Preview and data.
    auto *column = new QVBoxLayout;
    column->setSpacing(12);
    QFrame *previewCard = panel_parts::card(QStringLiteral("dacPreviewCard"));
    auto *previewLayout = new QVBoxLayout(previewCard);
    previewLayout->setContentsMargins(12, 12, 12, 12);
    previewTitle_ = panel_parts::heading();
    previewLayout->addWidget(previewTitle_);
    previewArea_ = new QStackedWidget;
    previewHint_ = new QLabel;
    previewHint_->setObjectName(QStringLiteral("dacPreviewHint"));
    previewHint_->setAlignment(Qt::AlignCenter);
    QFont hintFont = previewHint_->font();
    hintFont.setPixelSize(16);
    previewHint_->setFont(hintFont);
    previewHint_->setProperty("vkRole", QStringLiteral("placeholder"));
    preview_ = new DacWaveformPreview;
    previewArea_->addWidget(previewHint_);
    previewArea_->addWidget(preview_);
    previewLayout->addWidget(previewArea_, 1);
    // The preview card gets two shares of the column's height to the data card's one.
    column->addWidget(previewCard, 2);

    QFrame *dataCard = panel_parts::card(QStringLiteral("dacDataCard"));
    auto *dataLayout = new QVBoxLayout(dataCard);
    dataLayout->setContentsMargins(12, 12, 12, 12);
    dataTitle_ = panel_parts::heading();
    dataLayout->addWidget(dataTitle_);
    dataText_ = new QPlainTextEdit;
    dataText_->setObjectName(QStringLiteral("dacData"));
    // Tab moves on to the next control instead of typing a tab character into the codes.
    dataText_->setTabChangesFocus(true);
    dataLayout->addWidget(dataText_, 1);
    auto *fileButtons = new QHBoxLayout;
    openButton_ = new QPushButton(icons::standard(QStyle::SP_DirOpenIcon), QString());
    openButton_->setObjectName(QStringLiteral("dacOpenFile"));
    saveButton_ = new QPushButton(icons::standard(QStyle::SP_DialogSaveButton), QString());
    saveButton_->setObjectName(QStringLiteral("dacSaveFile"));
    fileButtons->addWidget(openButton_);
    fileButtons->addWidget(saveButton_);
    fileButtons->addStretch();
    dataLayout->addLayout(fileButtons);
    column->addWidget(dataCard, 1);
    root->addLayout(column, 1);

    // activated fires only when the user picks an item, so filling or selecting from code does not
    // come back here. The channel is just stored, because the waveform does not depend on it.
    connect(channelBox_, &QComboBox::activated, this,
            [this](int i) { channel_ = channelBox_->itemData(i).toString(); });
    connect(typeBox_, &QComboBox::activated, this,
            [this](int i) { onType(typeBox_->itemData(i).toString()); });
    // Integer fields emit whole numbers clamped to limits that were ints to begin with, so the
    // casts from double lose nothing here or below.
    connect(supplyField_, &DacNumberField::applied, this, [this](double v) { onSupply(int(v)); });
    connect(pointsField_, &DacNumberField::applied, this, [this](double v) { onPoints(int(v)); });
    connect(offsetField_, &DacNumberField::applied, this, [this](double v) { onOffset(int(v)); });
    connect(amplitudeField_, &DacNumberField::applied, this,
            [this](double v) { onAmplitude(int(v)); });
    connect(intervalField_, &DacNumberField::applied, this, &DacPanel::onInterval);
    // textChanged also fires when the panel itself writes the text. Without the settingText_ test
    // every generated waveform would be parsed as typed input and would turn the type to custom.
    connect(dataText_, &QPlainTextEdit::textChanged, this, [this] {
        if (!settingText_) parseWaveformData();
    });
    connect(openButton_, &QPushButton::clicked, this, &DacPanel::openWaveformFile);
    connect(saveButton_, &QPushButton::clicked, this, &DacPanel::saveWaveformFile);
    connect(startButton_, &QPushButton::clicked, this, &DacPanel::startDac);
    connect(stopButton_, &QPushButton::clicked, this, &DacPanel::stopDac);
}

void DacPanel::retranslate() {
    using l10n::tr;
    settingsTitle_->setText(tr("设置"));
    for (int i = 0; i < rowLabels_.size(); ++i) rowLabels_[i]->setText(tr(kRowLabels[i]));
    supplyField_->setLabel(tr("电源电压"));
    pointsField_->setLabel(tr("波形点数"));
    offsetField_->setLabel(tr("直流分量"));
    amplitudeField_->setLabel(tr("波形幅值"));
    intervalField_->setLabel(tr("间隔时间"));
    channelBox_->setAccessibleName(tr("通道索引"));
    typeBox_->setAccessibleName(tr("波形选择"));
    periodBox_->setAccessibleName(tr("波形周期"));
    frequencyBox_->setAccessibleName(tr("波形频率"));
    // Refilling shows the items in the current language and keeps both selections, because
    // fillDropdown() finds them again by source text.
    fillDropdown(channelBox_, settings_.channels);
    fillDropdown(typeBox_, dac_waveform::types());
    startButton_->setText(tr("开始输出"));
    stopButton_->setText(tr("停止输出"));
    previewTitle_->setText(tr("波形预览"));
    previewHint_->setText(tr("请设置参数并生成波形数据"));
    preview_->setAccessibleName(tr("波形预览"));
    dataTitle_->setText(tr("波形数据"));
    dataText_->setPlaceholderText(tr("波形数据将以逗号分隔显示，可直接编辑..."));
    dataText_->setAccessibleName(tr("波形数据"));
    openButton_->setText(tr("打开文件"));
    saveButton_->setText(tr("保存到.txt"));
}

void DacPanel::loadConfigOptions() {
    try {
        settings_ = dac_options::readSettings(dac_options::getDacConfigOptions(model_));
    } catch (const std::exception &e) {
        // The values at creation stay, with empty fields, until a change.
        settings_ = dac_options::DacSettings{};
        // A ToolError keeps its text in message(), so that is used in its place when the exception
        // is one; other exceptions only offer what().
        const QString why = dynamic_cast<const ToolError *>(&e)
                                ? static_cast<const ToolError &>(e).message()
                                : QString::fromUtf8(e.what());
        applySettings();
        // Shown once the panel sits in its window.
        QTimer::singleShot(0, this,
                           [this, why] { showError(l10n::tr("加载配置失败: {0}", {why})); });
        return;
    }
    loaded_ = true;
    // The members are set before applySettings(), which selects channel_ in the dropdown and takes
    // the offset's upper limit from supply_.
    channel_ = settings_.channel;
    supply_ = settings_.supply.value;
    points_ = settings_.points.value;
    amplitude_ = settings_.amplitude.value;
    interval_ = settings_.interval;
    applySettings();
    // applySettings() has already stored these values without touching the texts; this second pass
    // writes them into the fields.
    supplyField_->setValue(supply_, true);
    pointsField_->setValue(points_, true);
    offsetField_->setValue(offset_, true);
    amplitudeField_->setValue(amplitude_, true);
    intervalField_->setValue(interval_, true);
    // setValue() emits nothing, so the period, the frequency and the first waveform have to be
    // computed explicitly.
    calculateWaveformParameters();
    generateWaveformData();
}

// Sets limits and values but leaves the number texts alone, which is what keeps the fields empty
// after a failed load. In each field the limits come first and the value is then stored as given,
// not clamped.
void DacPanel::applySettings() {
    fillDropdown(channelBox_, settings_.channels);
    selectData(channelBox_, channel_);
    const auto &s = settings_;
    supplyField_->setLimits(s.supply.minimum, s.supply.maximum, s.supply.step);
    supplyField_->setValue(supply_, false);
    pointsField_->setLimits(s.points.minimum, s.points.maximum, s.points.step);
    pointsField_->setValue(points_, false);
    offsetField_->setLimits(0, supply_, 1);
    offsetField_->setValue(offset_, false);
    amplitudeField_->setLimits(s.amplitude.minimum, s.amplitude.maximum, s.amplitude.step);
    amplitudeField_->setValue(amplitude_, false);
    intervalField_->setLimits(s.intervalMinimum, s.intervalMaximum, s.intervalStep);
    intervalField_->setValue(interval_, false);
}

bool DacPanel::isPreviewShown() const { return previewArea_->currentWidget() == preview_; }

// Brings the buttons, the results, the preview and the type dropdown in line with the members. It
// starts no computation and triggers no handler, so it can be called after any change.
void DacPanel::refresh() {
    startButton_->setEnabled(state_ == State::Stopped);
    // Stop is also available while a start is under way, so that the start can be called off. In
    // the Stopping state both buttons are disabled until the reply arrives.
    stopButton_->setEnabled(state_ == State::Starting || state_ == State::Running);
    // The offset may not exceed the supply voltage of the last refresh.
    offsetField_->setLimits(0, supply_, 1);
    periodBox_->setText(QString::number(period_, 'f', 2) + QStringLiteral(" us"));
    frequencyBox_->setText(QString::number(frequency_, 'f', 2) + QStringLiteral(" Hz"));
    preview_->setWaveform(shownCodes_, supply_);
    // With no codes the hint takes the place of the plot, for instance after the generator has
    // refused the settings.
    previewArea_->setCurrentWidget(shownCodes_.isEmpty() ? static_cast<QWidget *>(previewHint_)
                                                         : preview_);
    // The type can change without the dropdown, when codes are typed or loaded from a file, so the
    // selection is set again from type_.
    selectData(typeBox_, type_);
}

// Besides giving new codes, this ends in refresh(), which moves the offset's upper limit to the
// new supply voltage.
void DacPanel::onSupply(int v) {
    supply_ = v;
    calculateWaveformParameters();
    generateWaveformData();
}

// The type affects only the codes, not the period or the frequency, so those are not computed
// again.
void DacPanel::onType(const QString &type) {
    type_ = type;
    generateWaveformData();
}

void DacPanel::onPoints(int v) {
    points_ = v;
    calculateWaveformParameters();
    generateWaveformData();
}

void DacPanel::onOffset(int v) {
    offset_ = v;
    generateWaveformData();
}

void DacPanel::onAmplitude(int v) {
    amplitude_ = v;
    calculateWaveformParameters();
    generateWaveformData();
}

// Generating again also ends in refresh(), and that is what puts the new period and frequency into
// their boxes; calculateWaveformParameters() only stores them.
void DacPanel::onInterval(double v) {
    interval_ = v;
    calculateWaveformParameters();
    generateWaveformData();
}

// One period is all points played once. With 128 points 1 us apart it is 128 us, and 1000000 / 128
// gives 7812.5 Hz. A period of zero gives a frequency of 0 instead of a division by zero.
void DacPanel::calculateWaveformParameters() {
    period_ = points_ * interval_;
    frequency_ = period_ > 0 ? 1000000.0 / period_ : 0.0;
}

void DacPanel::generateWaveformData() {
    if (type_ == dac_waveform::customType()) {
        // Custom codes are not computed. Whatever is shown stays, and the stored custom codes are
        // brought back only when nothing is shown.
        if (shownCodes_.isEmpty() && !customCodes_.isEmpty()) shownCodes_ = customCodes_;
    } else {
        try {
            shownCodes_ =
                dac_waveform::generateWaveform(type_, points_, offset_, amplitude_, supply_);
        } catch (const std::exception &e) {
            // A refusal goes to the log and not to the message bar. Clearing the codes empties the
            // data text and makes refresh() show the hint, so no outdated waveform stays on
            // screen.
            AppLog::append(QStringLiteral("tools"),
                           QStringLiteral("生成波形数据失败: ") + errorText(e));
            shownCodes_.clear();
        }
    }
    setDataText(dac_file::joinCodes(shownCodes_));
    refresh();
}

// setPlainText() emits textChanged before it returns, so a plain flag around the call is enough to
// keep the panel's own text away from parseWaveformData().
void DacPanel::setDataText(const QString &text) {
    settingText_ = true;
    dataText_->setPlainText(text);
    settingText_ = false;
}

void DacPanel::parseWaveformData() {
    // Runs at every keystroke: a text longer than the board's codes can take
    // ("4095, " each, with room for blanks and line breaks) is refused by its
    // length, which the document keeps, without reading it.
    const int limit = settings_.points.maximum;
    // For a limit of 128 codes this allows (128 + 1) * 16 = 2064 characters.
    constexpr qsizetype kCharsPerCode = 16;
    if (dataText_->document()->characterCount() > (qsizetype(limit) + 1) * kCharsPerCode) {
        showError(l10n::tr("波形数据超过设备上限 {0} 个数据点", {limit}));
        return;
    }
    const QString text = dataText_->toPlainText();
    // An empty text, or one that yields no codes, is ignored without a message. The last accepted
    // waveform stays in use while the user is still typing.
    if (text.trimmed().isEmpty()) return;
    const QList<int> codes = dac_file::parseTypedCodes(text);
    if (codes.isEmpty()) return;
    // The length test alone is not enough: 1000 codes written as "1," take about 2000 characters,
    // which passes the 2064 allowed for a limit of 128, but they are far too many.
    if (codes.size() > limit) {
        showError(l10n::tr("波形数据超过设备上限 {0} 个数据点", {limit}));
        return;
    }
    // The codes are stored twice: shownCodes_ feeds the preview and the save, customCodes_ goes to
    // the start worker. The text is not rewritten, so the user's caret and spacing stay as they
    // are.
    shownCodes_ = codes;
    customCodes_ = codes;
    // The number of points follows the number of codes. Three typed codes at 1 us give 3 points
    // and a period of 3 us. setValue() emits nothing, so onPoints() does not run and no waveform
    // is generated over the typed one.
    if (points_ != codes.size()) {
        points_ = static_cast<int>(codes.size());
        pointsField_->setValue(points_, true);
        calculateWaveformParameters();
    }
    type_ = dac_waveform::customType();
    refresh();
}

void DacPanel::openWaveformFile() {
    const QString filter = l10n::tr("文本文件") + QStringLiteral(" (*.txt)");
    // The callback may run after the panel has been closed. The QPointer is null by then, and the
    // first test in the callback returns.
    QPointer<DacPanel> self(this);
    dialogs::chooseOpenFile(this, l10n::tr("打开文件"), filter, [self](const QString &path) {
        if (!self || path.isEmpty()) return;
        const dac_file::LoadResult r = dac_file::loadWaveformFile(path);
        // All checks come before the first member is changed, so a file that is refused leaves the
        // current waveform, type and number of points as they were.
        if (r.status == dac_file::LoadResult::Status::Failed) {
            self->showError(l10n::tr("打开文件失败: {0}", {r.error}));
            return;
        }
        if (r.status == dac_file::LoadResult::Status::Invalid) {
            self->showError(l10n::tr("文件格式错误或数据无效"));
            return;
        }
        // The board takes no more codes than its feature list says: a longer
        // waveform would only fail at the start.
        const int limit = self->settings_.points.maximum;
        if (r.codes.size() > limit) {
            self->showError(
                l10n::tr("波形文件有 {0} 个数据点，超过设备上限 {1} 个", {r.codes.size(), limit}));
            return;
        }
        self->customCodes_ = r.codes;
        self->shownCodes_ = r.codes;
        self->type_ = dac_waveform::customType();
        self->points_ = static_cast<int>(r.codes.size());
        self->pointsField_->setValue(self->points_, true);
        self->calculateWaveformParameters();
        // Goes through the guarded setter, so the loaded codes are not parsed a second time as if
        // they had been typed.
        self->setDataText(dac_file::joinCodes(r.codes));
        self->refresh();
        self->showSuccess(l10n::tr("成功加载波形文件，共{0}个数据点", {r.codes.size()}));
    });
}

void DacPanel::saveWaveformFile() {
    if (shownCodes_.isEmpty()) {
        showError(l10n::tr("没有波形数据可保存"));
        return;
    }
    // A copy taken now, so the file gets the waveform that was shown when Save was pressed, even
    // if the settings change while the dialog is open.
    const QList<int> codes = shownCodes_;
    // The current time in milliseconds makes the suggested name differ from one save to the next.
    const QString suggested =
        QStringLiteral("waveform_%1.txt").arg(QDateTime::currentMSecsSinceEpoch());
    const QString filter = l10n::tr("文本文件") + QStringLiteral(" (*.txt)");
    QPointer<DacPanel> self(this);
    dialogs::chooseSaveFile(this, l10n::tr("保存到.txt"), suggested, filter, QStringLiteral("txt"),
                            [self, codes](const QString &path) {
                                if (!self || path.isEmpty()) return;
                                const QString error = dac_file::saveWaveformFile(path, codes);
                                // An empty string from the save function means success; otherwise
                                // it holds the reason for the failure.
                                if (error.isEmpty())
                                    self->showSuccess(l10n::tr("波形数据已保存到: {0}", {path}));
                                else
                                    self->showError(l10n::tr("保存文件失败: {0}", {error}));
                            });
}

// Runs only from Stopped. The channel is checked before state_ changes, so a channel text that is
// not a number shows an error and leaves the panel ready for another try.
void DacPanel::startDac() {
    if (state_ != State::Stopped) return;
    generateWaveformData();
    bool ok = false;
    const int channel = channel_.trimmed().toInt(&ok, 10);
    if (!ok) {
        showError(l10n::tr(
            "启动DAC时发生错误: {0}",
            {QStringLiteral("FormatException: Invalid radix-10 number: \"%1\"").arg(channel_)}));
        return;
    }
    // The worker gets a copy of the settings as they are now; later changes in the panel do not
    // reach a start that is already under way.
    dac_logic::StartArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.channel = channel;
    args.supply = supply_;
    args.type = type_;
    args.points = points_;
    args.offset = offset_;
    args.amplitude = amplitude_;
    args.interval = interval_;
    args.customCodes = customCodes_;
    // Copying the arguments copies the pointer and not the flag, so setting it through
    // cancelStart_ is seen by the worker.
    cancelStart_ = args.cancel;
    stopPending_ = false;
    // The state changes before the worker is launched, so a second press of Start finds the button
    // disabled and the first test of this method failing.
    state_ = State::Starting;
    refresh();
    try {
        worker::runOneShot<dac_logic::StartArgs>(this, args, dac_logic::dacStartLogic,
                                                 [this](const QVariantMap &r) { onStartReply(r); });
    } catch (const std::exception &e) {
        showError(l10n::tr("启动DAC时发生错误: {0}", {QString::fromUtf8(e.what())}));
        // When the launch itself throws, no reply will come to end the Starting state, so it is
        // ended here.
        state_ = State::Stopped;
        refresh();
    }
}

// Called twice in a normal start: first with the codes the worker generated, then with the final
// reply. Only the final one may change state_, since the board is still being set up at the first.
void DacPanel::onStartReply(const QVariantMap &reply) {
    if (reply.contains(QStringLiteral("waveform"))) {
        QList<int> codes;
        for (const QVariant &v : reply.value(QStringLiteral("waveform")).toList())
            codes.append(v.toInt());
        // The worker's codes replace the shown ones, so the preview and the text match what is
        // being sent to the board.
        shownCodes_ = codes;
        setDataText(dac_file::joinCodes(codes));
        refresh();
        return;  // the final reply follows
    }
    // The start is over, so there is nothing left to cancel; stopDac() and the destructor both
    // test for the null pointer.
    cancelStart_.reset();
    // A cancelled reply has neither key and passes both branches without a message.
    if (reply.contains(QStringLiteral("error"))) {
        showError(l10n::tr("DAC输出失败: {0}", {reply.value(QStringLiteral("error")).toString()}));
    } else if (reply.contains(QStringLiteral("success"))) {
        showSuccess(reply.value(QStringLiteral("success")).toString());
        const QString closeError = reply.value(QStringLiteral("closeError")).toString();
        if (!closeError.isEmpty()) showError(l10n::tr("关闭设备时发生错误: {0}", {closeError}));
    }
    // This applies to error and cancelled replies as well as to success. state_ is already
    // Stopping here, set by stopDac().
    if (stopPending_) {
        // Stop was pressed while this start ran: now that it is done, stop
        // whatever it may have started.
        stopPending_ = false;
        runStopWorker();
        return;
    }
    // Without a pending stop only success leads to Running. A failed close still counts as
    // success, because the output is running, so Stop must be available.
    state_ = reply.contains(QStringLiteral("success")) ? State::Running : State::Stopped;
    refresh();
}

// What a press does depends on the state: during a start it leaves a request for onStartReply(),
// while running it launches the stop at once, and in the other two states it does nothing.
void DacPanel::stopDac() {
    if (state_ == State::Starting) {
        // The start finishes first (giving up before the output starts if it
        // still can); its reply runs the stop.
        stopPending_ = true;
        if (cancelStart_) cancelStart_->store(true);
        state_ = State::Stopping;
        refresh();
        return;
    }
    if (state_ != State::Running) return;
    runStopWorker();
}

// Reached from stopDac() when the output is running and from onStartReply() when a stop was
// waiting. It sets Stopping itself because the first of these callers has not done so.
void DacPanel::runStopWorker() {
    bool ok = false;
    const int channel = channel_.trimmed().toInt(&ok, 10);
    state_ = State::Stopping;
    refresh();
    dac_logic::StopArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    // The 0 is never sent: when the text is not a number the throw below comes before the worker
    // is launched.
    args.channel = ok ? channel : 0;
    try {
        // Thrown inside the try so that a bad channel and a failed launch share one handler, which
        // reports the error and ends the Stopping state.
        if (!ok)
            throw ToolError::argument(
                QStringLiteral("channel \"%1\" is not a number").arg(channel_));
        worker::runOneShot<dac_logic::StopArgs>(this, args, dac_logic::dacStopLogic,
                                                [this](const QVariantMap &r) { onStopReply(r); });
    } catch (const std::exception &e) {
        showError(l10n::tr("停止DAC时发生错误: {0}", {errorText(e)}));
        state_ = State::Stopped;
        refresh();
    }
}

// Success and failure both end in Stopped, which enables Start again and disables Stop.
void DacPanel::onStopReply(const QVariantMap &reply) {
    if (reply.contains(QStringLiteral("error")))
        showError(l10n::tr("停止DAC失败: {0}", {reply.value(QStringLiteral("error")).toString()}));
    else if (reply.contains(QStringLiteral("success")))
        showSuccess(reply.value(QStringLiteral("success")).toString());
    state_ = State::Stopped;
    refresh();
}

// Together with showSuccess() this puts a text in the message bar and emits it as a signal, whose
// first argument is true for a failure and false for a success.
void DacPanel::showError(const QString &text) {
    message_bar::failure(this, text);
    emit notified(true, text);
}

void DacPanel::showSuccess(const QString &text) {
    message_bar::success(this, text);
    emit notified(false, text);
}
