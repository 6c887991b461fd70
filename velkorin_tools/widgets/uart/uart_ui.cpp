/*
 * Shows the settings, send and receive areas of one board's UART and drives a UartPortClient from
 * them. Two flags, portOpen_ and inProgress_, decide what the user may do; refresh() derives the
 * state of the controls from them and from the selections, so code that changes either calls it
 * afterwards. Opening builds the init parameters, starts the client and sends init once it is
 * ready; writing and clearing each send one command and unlock the panel in the reply. Received
 * chunks collect in held_ and are drawn at a limited rate.
 */
#include "widgets/uart/uart_ui.h"

#include "l10n/l10n.h"
#include "utils/app_theme.h"
#include "utils/icons.h"
#include "widgets/common/data_text.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"
#include "widgets/uart/uart_port_client.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// These untranslated labels double as keys: field() and selectionFor() look settings up by them,
// and the fields' object names contain them. Translation happens only when they are shown.
const QString kChannel = QStringLiteral("通道索引");
const QString kBaud = QStringLiteral("波特率");
const QString kDataBits = QStringLiteral("数据位");
const QString kStopBits = QStringLiteral("停止位");
const QString kParity = QStringLiteral("校验");
const QString kFlow = QStringLiteral("硬件流控");
const QString kFormat = QStringLiteral("数据格式");

// kEnabled has to stay the same text that uart::buildInitParams() compares the flow-control
// selection with.
const QString kEnabled = QStringLiteral("使能");
const QString kDisabled = QStringLiteral("禁止");
// The channel without hardware flow control.
const QString kChannelWithoutFlow = QStringLiteral("2");
const char *const kFlowNote = "通道2不支持硬件流控";

// The shown label of a setting: its source text with a colon.
QString fieldLabel(const QString &label) { return label + QStringLiteral(":"); }

QFrame *card(QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("uartCard"));
    return f;
}

QLabel *heading(QWidget *parent, int size) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

}  // namespace

// The order matters: buildView() appends one field for each label in this order, and field() uses
// a label's position here as the index into fields_.
QStringList UartPanel::labels() {
    return {kChannel, kBaud, kDataBits, kStopBits, kParity, kFlow, kFormat};
}

UartPanel::UartPanel(int sn, const QString &model, QWidget *parent)
    : UartPanel(sn, model, bus::shippedFeatureListPath(), parent) {}

UartPanel::UartPanel(int sn, const QString &model, const QString &featureListPath, QWidget *parent)
    : BusPanelFrame(
          sn, model,
          Setup{QStringLiteral("uart"), QStringLiteral("UART"), labels(), featureListPath},
          parent) {
    // As a child of the panel the client is destroyed with it. Its destructor runs no reply
    // callbacks, so the lambdas that captured this panel are not called then.
    client_ = new UartPortClient(this);
    connect(client_, &UartPortClient::received, this, &UartPanel::onReceived);
    connect(client_, &UartPortClient::portLost, this, [this](const QString &why) {
        // Read before onPortClosed() clears it. If the loss comes during the init of an opening
        // port, the flag is still false and the init reply handler in openPort() does the
        // reporting.
        const bool wasOpen = portOpen_;
        onPortClosed();
        if (!wasOpen) return;
        // A loss found by a poll has no operation to report it.
        if (!inProgress_) showErrorStatus(why);
        emit portStateChanged(false);
    });
    renderTimer_ = new QTimer(this);
    renderTimer_->setSingleShot(true);
    // Sets the drawing rate. With chunks at 0, 10 and 30 ms, the first is drawn at once, the other
    // two together at 50 ms. If nothing more has come by 100 ms the timer is left stopped, and the
    // next chunk is again drawn at once.
    renderTimer_->setInterval(50);
    connect(renderTimer_, &QTimer::timeout, this, [this] {
        if (!renderPending_) return;
        renderPending_ = false;
        renderReceived();
        renderTimer_->start();
    });
    // The widgets must exist before loading starts, because optionsLoaded() fills the dropdowns
    // made here.
    buildView();
    startLoading();
}

UartPanel::~UartPanel() = default;  // the client asks the worker to end

// Creates the widgets mostly without text. retranslate() at the end supplies the translated words,
// so a new widget with a caption needs a line there too.
void UartPanel::buildView() {
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Settings column.
    auto *settingsScroll = new QScrollArea(content);
    settingsScroll->setWidgetResizable(true);
    settingsScroll->setFrameShape(QFrame::NoFrame);
    settingsScroll->setFixedWidth(280);
    auto *settings = new QWidget(settingsScroll);
    auto *sl = new QVBoxLayout(settings);
    sl->setContentsMargins(16, 16, 16, 16);
    sl->setSpacing(16);
    settingsTitle_ = heading(settings, 18);
    sl->addWidget(settingsTitle_);
    for (const QString &label : labels()) {
        auto *dd = new OptionDropdown;
        auto *f = new OptionField(fieldLabel(label), dd, settings);
        f->setObjectName(QStringLiteral("uartField_") + label);
        // The label is captured by copy, since the loop variable is gone by the time the user
        // picks something.
        connect(dd, &OptionDropdown::sourceChosen, this,
                [this, label](const QString &s) { choose(label, s); });
        fields_.append(f);
        sl->addWidget(f);
    }
    portButton_ = new QPushButton(settings);
    portButton_->setObjectName(QStringLiteral("uartPortButton"));
    portButton_->setMinimumHeight(40);
    portButton_->setFocusPolicy(Qt::StrongFocus);
    connect(portButton_, &QPushButton::clicked, this, &UartPanel::togglePort);
    sl->addWidget(portButton_);
    portSpinner_ = new QProgressBar(settings);
    // Equal minimum and maximum make Qt show a busy bar without a percentage; the panel has no
    // progress figure to give.
    portSpinner_->setRange(0, 0);
    portSpinner_->setTextVisible(false);
    portSpinner_->setMaximumHeight(6);
    portSpinner_->hide();
    sl->addWidget(portSpinner_);
    portHint_ = new QLabel(settings);
    portHint_->setTextFormat(Qt::PlainText);
    portHint_->setWordWrap(true);
    portHint_->setProperty("vkRole", QStringLiteral("helper"));
    sl->addWidget(portHint_);
    sl->addStretch();
    settingsScroll->setWidget(settings);
    row->addWidget(settingsScroll);
    auto *rule = new QFrame(content);
    rule->setFrameShape(QFrame::VLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setProperty("vkRole", QStringLiteral("divider"));
    row->addWidget(rule);

    // Send and receive cards.
    auto *right = new QWidget(content);
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(16, 16, 16, 16);
    rl->setSpacing(16);

    auto *send = card(right);
    auto *sendLayout = new QVBoxLayout(send);
    sendLayout->setContentsMargins(16, 12, 16, 16);
    sendTitle_ = heading(send, 16);
    sendLayout->addWidget(sendTitle_);
    auto *sendRow = new QHBoxLayout;
    auto *fieldColumn = new QVBoxLayout;
    dataLabel_ = new QLabel(send);
    dataLabel_->setTextFormat(Qt::PlainText);
    fieldColumn->addWidget(dataLabel_);
    auto *fieldRow = new QHBoxLayout;
    dataField_ = new QPlainTextEdit(send);
    dataField_->setObjectName(QStringLiteral("uartDataField"));
    // Tab moves on to the next control instead of typing a tab character into the data.
    dataField_->setTabChangesFocus(true);
    const int line = dataField_->fontMetrics().lineSpacing();
    // Room for three lines of text plus 16 pixels for frame and margins: a line spacing of 15
    // gives a height of 61.
    dataField_->setFixedHeight(line * 3 + 16);
    dataLabel_->setBuddy(dataField_);
    fieldRow->addWidget(dataField_, 1);
    suffix_ = new QLabel(send);
    suffix_->setTextFormat(Qt::PlainText);
    suffix_->setProperty("vkRole", QStringLiteral("muted"));
    fieldRow->addWidget(suffix_, 0, Qt::AlignBottom);
    fieldColumn->addLayout(fieldRow);
    sendRow->addLayout(fieldColumn, 1);
    sendButton_ = new QPushButton(send);
    sendButton_->setObjectName(QStringLiteral("uartSendButton"));
    sendButton_->setFocusPolicy(Qt::StrongFocus);
    sendButton_->setMinimumWidth(96);
    connect(sendButton_, &QPushButton::clicked, this, &UartPanel::writeData);
    sendRow->addWidget(sendButton_, 0, Qt::AlignBottom);
    sendLayout->addLayout(sendRow);
    // The field's submit action: Ctrl+Enter (Enter itself starts a new line).
    for (const QKeySequence &keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // Return and the keypad's Enter are different keys to Qt, so each gets its own shortcut.
        auto *submit = new QShortcut(keys, dataField_);
        // Works only while the data field itself has the focus, so the keys do nothing elsewhere
        // in the panel.
        submit->setContext(Qt::WidgetShortcut);
        connect(submit, &QShortcut::activated, this, [this] {
            // The same condition that enables the send button. Without it the shortcut would bring
            // up an error message while the port is closed.
            if (portOpen_ && !inProgress_) writeData();
        });
    }
    rl->addWidget(send);

    auto *receive = card(right);
    auto *recLayout = new QVBoxLayout(receive);
    recLayout->setContentsMargins(16, 12, 16, 16);
    receiveTitle_ = heading(receive, 16);
    recLayout->addWidget(receiveTitle_);
    auto *countRow = new QHBoxLayout;
    countLabel_ = new QLabel(receive);
    countLabel_->setTextFormat(Qt::PlainText);
    countLabel_->setObjectName(QStringLiteral("uartReceivedCount"));
    countRow->addWidget(countLabel_);
    countRow->addStretch();
    clearViewButton_ = new QPushButton(receive);
    clearViewButton_->setObjectName(QStringLiteral("uartClearView"));
    clearViewButton_->setFocusPolicy(Qt::StrongFocus);
    connect(clearViewButton_, &QPushButton::clicked, this, &UartPanel::clearView);
    countRow->addWidget(clearViewButton_);
    clearDeviceButton_ = new QPushButton(receive);
    clearDeviceButton_->setObjectName(QStringLiteral("uartClearDevice"));
    clearDeviceButton_->setFocusPolicy(Qt::StrongFocus);
    connect(clearDeviceButton_, &QPushButton::clicked, this, &UartPanel::clearDeviceBuffer);
    countRow->addWidget(clearDeviceButton_);
    recLayout->addLayout(countRow);
    // Two pages, the placeholder and the text view; renderReceived() picks one by whether held_ is
    // empty.
    receiveStack_ = new QStackedWidget(receive);
    placeholder_ = new QWidget(receiveStack_);
    {
        auto *pl = new QVBoxLayout(placeholder_);
        pl->addStretch();
        placeholderTitle_ = new QLabel(placeholder_);
        placeholderTitle_->setTextFormat(Qt::PlainText);
        placeholderTitle_->setObjectName(QStringLiteral("uartPlaceholderTitle"));
        placeholderLine_ = new QLabel(placeholder_);
        placeholderLine_->setTextFormat(Qt::PlainText);
        placeholderLine_->setProperty("vkRole", QStringLiteral("placeholder"));
        pl->addWidget(placeholderTitle_, 0, Qt::AlignHCenter);
        pl->addWidget(placeholderLine_, 0, Qt::AlignHCenter);
        pl->addStretch();
    }
    receiveStack_->addWidget(placeholder_);
    receiveView_ = new QPlainTextEdit(receiveStack_);
    receiveView_->setObjectName(QStringLiteral("uartReceiveView"));
    receiveView_->setReadOnly(true);
    receiveView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Equal character widths keep the columns of hex bytes lined up.
    receiveView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    receiveView_->setFocusPolicy(Qt::StrongFocus);
    receiveStack_->addWidget(receiveView_);
    recLayout->addWidget(receiveStack_, 1);
    rl->addWidget(receive, 1);
    row->addWidget(right, 1);

    setWorkingView(content);
    // Comes after all widgets are made, because it sets text on each of them without checking for
    // null.
    retranslate();
    refresh();
}

OptionField *UartPanel::field(const QString &label) const {
    const int at = labels().indexOf(label);
    // An unknown label gives nullptr, and so does a known one whose field has not been added yet,
    // since value() returns a default past the end.
    return at >= 0 ? fields_.value(at) : nullptr;
}

OptionDropdown *UartPanel::dropdown(const QString &label) const {
    OptionField *f = field(label);
    // The cast holds because buildView() puts an OptionDropdown into each field it makes.
    return f ? static_cast<OptionDropdown *>(f->control()) : nullptr;
}

// Gives a pointer to the member itself, so callers both read and change the selection through it.
// All seven labels have one, which is why loops over labels() use the result without a null check;
// choose() does check.
QString *UartPanel::selectionFor(const QString &label) {
    if (label == kChannel) return &selections_.channel;
    if (label == kBaud) return &selections_.baudRate;
    if (label == kDataBits) return &selections_.dataBits;
    if (label == kStopBits) return &selections_.stopBits;
    if (label == kParity) return &selections_.parity;
    if (label == kFlow) return &selections_.flowControl;
    if (label == kFormat) return &dataFormat_;
    return nullptr;
}

void UartPanel::optionsLoaded() {
    for (const QString &label : labels()) {
        const QStringList unique = bus::withoutRepeats(optionList(label));
        // The reduced list is stored back so that the dropdowns filled further down offer the same
        // entries the selection was matched against.
        setOptionList(label, unique);
        QString *sel = selectionFor(label);
        *sel = bus::offeredSelection(unique, *sel);
    }
    // Runs between the two loops: it needs channel and flow control both settled, and it must act
    // before the dropdowns are given their selections.
    applyChannelRule();
    for (const QString &label : labels())
        dropdown(label)->setOptions(optionList(label), *selectionFor(label));
    refresh();
    // The loaded list may have changed the data format, so bytes already held are drawn again.
    renderReceived();
}

void UartPanel::choose(const QString &label, const QString &source) {
    if (source.isEmpty()) return;
    QString *sel = selectionFor(label);
    if (sel == nullptr) return;
    // Settings that the open port uses stay as they are until it is closed.
    if (label != kFormat && (portOpen_ || inProgress_)) {
        // The dropdown already shows the new pick, so it is put back to the selection in force.
        // Keeping the selections fixed matters because writeData() and clearDeviceBuffer() read
        // the channel from them again while the port is open.
        dropdown(label)->setCurrentSource(*sel);
        return;
    }
    *sel = source;
    // Either of the two can bring about the forbidden pair, so the rule is applied after a change
    // of channel as well as of flow control.
    if (label == kChannel || label == kFlow) applyChannelRule();
    if (label == kFormat) renderReceived();
    refresh();
}

// With channel "2" and flow control "使能", flow control becomes "禁止". Going back to another channel
// does not switch it on again, as the earlier choice is not kept.
void UartPanel::applyChannelRule() {
    if (selections_.channel == kChannelWithoutFlow && selections_.flowControl == kEnabled)
        selections_.flowControl = kDisabled;
}

// Marks the start and end of an operation. Each path that passes true must reach a call with
// false, or the port and send buttons stay disabled.
void UartPanel::setInProgress(bool on) {
    inProgress_ = on;
    refresh();
}

// Brings the controls in line with the flags, selections and held bytes. It changes none of those
// itself, so it can be called at any time after buildView() has made the widgets, and as often as
// needed.
void UartPanel::refresh() {
    const bool lockSettings = portOpen_ || inProgress_;
    for (const QString &label : labels()) {
        OptionDropdown *dd = dropdown(label);
        // The data format affects only how bytes are typed and shown, not the open port, so it
        // stays selectable while the port is open and is locked only during an operation.
        dd->setEnabled(label == kFormat ? !inProgress_ : !lockSettings);
        QString *sel = selectionFor(label);
        // The shown item is the selection when offered (the flow-control rule
        // may have changed it), else the first option.
        if (!dd->setCurrentSource(*sel) && dd->count() > 0) dd->setCurrentIndex(0);
    }
    // The note explains why flow control went back to "禁止". fromUtf8() is needed because kFlowNote
    // is a plain char array.
    field(kFlow)->setHelperSource(
        selections_.channel == kChannelWithoutFlow ? QString::fromUtf8(kFlowNote) : QString());

    // Unlike the settings, this button stays usable while the port is open, since it is also the
    // way to close it.
    portButton_->setEnabled(!inProgress_);
    portSpinner_->setVisible(inProgress_);
    portButton_->setText(portOpen_ ? l10n::tr("关闭") : l10n::tr("打开"));
    // The process-wide icon, never one built here: refresh runs for every
    // received chunk, and each newly built icon leaves its pictures in the
    // shared pixmap cache under a key of its own.
    portButton_->setIcon(icons::standard(portOpen_ ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    app_theme::setRole(portButton_, "vkOpen", portOpen_);
    portButton_->setAccessibleName(portButton_->text());
    portHint_->setText(portOpen_
                           ? l10n::tr("串口已打开，通道参数锁定。关闭后可修改参数或释放设备。")
                           : l10n::tr("先选择通道和波特率，再打开串口。打开后会占用设备，关闭后才能"
                                      "扫描或使用其它功能。"));

    const bus::data_text::Format format = bus::data_text::formatFromSource(dataFormat_);
    // The placeholder is a sample of the input the chosen format expects. These samples and the
    // suffixes are the same in all languages and do not go through l10n::tr().
    switch (format) {
        case bus::data_text::Format::Ascii:
            dataField_->setPlaceholderText(QStringLiteral("Hello"));
            suffix_->setText(QStringLiteral("ASCII"));
            break;
        case bus::data_text::Format::Decimal:
            dataField_->setPlaceholderText(QStringLiteral("1, 2, 3"));
            suffix_->setText(QStringLiteral("DEC"));
            break;
        case bus::data_text::Format::Hex:
            dataField_->setPlaceholderText(QStringLiteral("01 02 03"));
            suffix_->setText(QStringLiteral("HEX"));
            break;
    }
    sendButton_->setEnabled(portOpen_ && !inProgress_);
    sendButton_->setText(inProgress_ ? l10n::tr("发送中...") : l10n::tr("发送"));
    sendButton_->setAccessibleName(sendButton_->text());

    // Counts the bytes held for display, not receivedTotal_: it returns to 0 after clearView() and
    // grows no further once held_ is at its limit.
    countLabel_->setText(l10n::tr("已接收 {0} 字节", {held_.size()}));
    clearViewButton_->setVisible(!held_.isEmpty());
    clearDeviceButton_->setEnabled(portOpen_ && !inProgress_);
}

// Reads each text again through l10n::tr(), so calling it after a change of language is enough.
// Accessible names are copied from the captions and must be set after them.
void UartPanel::retranslate() {
    for (OptionField *f : std::as_const(fields_)) {
        f->retranslate();
        static_cast<OptionDropdown *>(f->control())->retranslate();
    }
    settingsTitle_->setText(l10n::tr("设置"));
    sendTitle_->setText(l10n::tr("发送数据"));
    dataLabel_->setText(l10n::tr("数据"));
    dataField_->setAccessibleName(dataLabel_->text());
    receiveTitle_->setText(l10n::tr("接收数据"));
    receiveView_->setAccessibleName(receiveTitle_->text());
    clearViewButton_->setText(l10n::tr("清空显示"));
    clearViewButton_->setAccessibleName(clearViewButton_->text());
    clearDeviceButton_->setText(l10n::tr("清空设备缓冲"));
    clearDeviceButton_->setAccessibleName(clearDeviceButton_->text());
    placeholderTitle_->setText(l10n::tr("暂无数据"));
    placeholderLine_->setText(l10n::tr("打开串口后将自动显示接收数据"));
    portSpinner_->setAccessibleName(l10n::tr("加载中..."));
    // Captions that depend on the state, such as open or close, are set there and not above.
    refresh();
}

// --- The port ---------------------------------------------------------------

void UartPanel::togglePort() {
    if (inProgress_) return;
    if (portOpen_)
        closePort();
    else
        openPort();
}

// Runs in three stages: build the parameters, start the worker, then send init once started()
// arrives. The port counts as open only when the init reply carries the success key; a failure at
// any stage leaves it closed.
void UartPanel::openPort() {
    if (portOpen_ || inProgress_) return;
    QString why;
    const std::optional<uart::UartInitParams> params = uart::buildInitParams(selections_, &why);
    if (!params) {
        // inProgress_ is not set yet, so there is nothing to undo on this way out.
        showErrorStatus(l10n::tr("打开失败: {0}", {why}));
        return;
    }
    setInProgress(true);
    const QVariantMap init = params->toMap();
    // Copied now so that the success message names the channel this attempt was made with.
    const QString channelText = selections_.channel;

    // One connection per attempt: the start's outcome, then the init's reply.
    auto conns = std::make_shared<QList<QMetaObject::Connection>>();
    // Drops both handlers as soon as either fires, so a later attempt does not run those of an
    // earlier one. The list is shared because the connections are added only after this lambda has
    // been copied into them.
    auto finish = [this, conns] {
        for (const auto &c : std::as_const(*conns)) disconnect(c);
        conns->clear();
    };
    conns->append(
        connect(client_, &UartPortClient::startFailed, this, [this, finish](const QString &text) {
            finish();
            onPortClosed();
            setInProgress(false);
            showErrorStatus(l10n::tr("打开失败: {0}", {text}));
            emit portStateChanged(false);
        }));
    conns->append(
        connect(client_, &UartPortClient::started, this, [this, finish, init, channelText] {
            finish();
            client_->send(
                uart::UartCommand::init, init, [this, channelText](const QVariantMap &reply) {
                    const bool ok = reply.contains(uart::kSuccess());
                    if (!ok) {
                        // The worker is still running after an ordinary init failure and has to be
                        // stopped to let go of the board. If the reply said the board is lost, the
                        // client is Idle already and this only leads to a later stopped().
                        client_->stop();
                        onPortClosed();
                    }
                    // Set before setInProgress(), whose refresh() reads both flags; the other way
                    // round the controls would be drawn for a closed port.
                    portOpen_ = ok;
                    setInProgress(false);
                    if (ok) {
                        showSuccessStatus(l10n::tr("串口已打开（通道{0}）", {channelText}));
                    } else {
                        const QString error = reply.value(uart::kError()).toString();
                        showErrorStatus(error.isEmpty() ? l10n::tr("打开失败") : error);
                    }
                    emit portStateChanged(ok);
                });
        }));
    // Called last, when both handlers are in place and the panel is locked.
    client_->start(sn(), language());
}

// Keeps the panel locked until stopped() arrives, which with the default wait takes about 800 ms
// at most when the worker does not confirm.
void UartPanel::closePort() {
    if (!portOpen_ || inProgress_) return;
    setInProgress(true);
    // Shared so that the handler can find its own connection and remove it. Left in place, it
    // would run again at the next close and report it twice.
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = connect(client_, &UartPortClient::stopped, this, [this, conn] {
        disconnect(*conn);
        onPortClosed();
        setInProgress(false);
        showSuccessStatus(l10n::tr("串口已关闭"));
        emit portStateChanged(false);
    });
    // stopped() also follows when the client is already Idle, so the handler above still runs and
    // unlocks the panel.
    client_->stop();
}

// Changes the panel's own state only. Stopping the client is left to the caller, as in the failed
// init above.
void UartPanel::onPortClosed() {
    portOpen_ = false;
    refresh();
}

// --- Commands ---------------------------------------------------------------

void UartPanel::writeData() {
    if (!portOpen_) {
        showErrorStatus(l10n::tr("请先打开串口"));
        return;
    }
    // The buttons are disabled during an operation, but this method can be called in other ways,
    // so it checks for itself.
    if (inProgress_) return;  // one operation at a time
    const bus::data_text::ParseResult parsed =
        bus::data_text::parse(dataField_->toPlainText(), dataFormat_);
    if (!parsed.ok) {
        showErrorStatus(l10n::tr("发送数据格式错误: {0}", {parsed.errorText()}));
        return;
    }
    // Text that parses without error can still hold no bytes, for example an empty field; nothing
    // is sent then.
    if (parsed.bytes.isEmpty()) {
        showErrorStatus(l10n::tr("请输入要发送的数据"));
        return;
    }
    QVariantList buffer;
    // Going through unsigned char keeps bytes above 127 positive: 0xFF is passed as 255, where a
    // signed char would give -1.
    for (char c : parsed.bytes) buffer.append(static_cast<int>(static_cast<unsigned char>(c)));
    // The settings are locked while the port is open, so this gives the same parameters openPort()
    // built. The fallbacks below cover the case where parsing fails.
    const std::optional<uart::UartInitParams> params = uart::buildInitParams(selections_);
    const QVariantMap args{
        {QStringLiteral("channel"), params ? params->channel : 0},
        {QStringLiteral("buffer"), buffer},
        {QStringLiteral("needInit"), false},
        {QStringLiteral("initParams"), params ? params->toMap() : QVariantMap()}};
    // Must come before send(), which can answer at once when the client is not ready. The other
    // order would leave the panel locked after the reply.
    setInProgress(true);
    client_->send(uart::UartCommand::write, args, [this](const QVariantMap &reply) {
        if (reply.contains(uart::kSuccess())) {
            // The number comes from the reply, not from the length of the typed data.
            showSuccessStatus(l10n::tr("发送成功，写入 {0} 字节",
                                       {reply.value(QStringLiteral("writtenBytes")).toInt()}));
        } else {
            const QString error = reply.value(uart::kError()).toString();
            showErrorStatus(error.isEmpty() ? l10n::tr("发送失败") : error);
        }
        setInProgress(false);
        // Sent after failures as well as successes, once the panel is unlocked, so a listener can
        // begin the next operation from here.
        emit operationFinished();
    });
}

// Sends the clear command to the board and leaves held_ alone, so the text on screen stays.
// clearView() is the counterpart that empties the screen.
void UartPanel::clearDeviceBuffer() {
    if (!portOpen_) {
        showErrorStatus(l10n::tr("请先打开串口"));
        return;
    }
    if (inProgress_) return;
    const std::optional<uart::UartInitParams> params = uart::buildInitParams(selections_);
    const QVariantMap args{
        {QStringLiteral("channel"), params ? params->channel : 0},
        {QStringLiteral("needInit"), false},
        {QStringLiteral("initParams"), params ? params->toMap() : QVariantMap()}};
    // As in writeData(), the lock is set before send() because the reply may come from inside that
    // call.
    setInProgress(true);
    client_->send(uart::UartCommand::clear, args, [this](const QVariantMap &reply) {
        if (reply.contains(uart::kSuccess())) {
            showSuccessStatus(l10n::tr("已清空设备接收缓冲"));
        } else {
            const QString error = reply.value(uart::kError()).toString();
            showErrorStatus(error.isEmpty() ? l10n::tr("清空失败") : error);
        }
        setInProgress(false);
        emit operationFinished();
    });
}

// Sends nothing to the board and works with the port closed too. receivedTotal_ keeps its value.
void UartPanel::clearView() {
    held_.clear();
    renderReceived();
    refresh();
}

// --- Receiving --------------------------------------------------------------

void UartPanel::onReceived(const QByteArray &bytes) {
    // Chunks that arrive before the init reply has opened the port, or after it was closed, are
    // dropped here.
    if (!portOpen_ || bytes.isEmpty()) return;
    receivedTotal_ += bytes.size();
    held_.append(bytes);
    // The oldest bytes go first: when held_ is 30 bytes over the limit, its first 30 are removed.
    // receivedTotal_ still includes them.
    if (held_.size() > kMaxHeldBytes) held_.remove(0, held_.size() - kMaxHeldBytes);
    countLabel_->setText(l10n::tr("已接收 {0} 字节", {held_.size()}));
    clearViewButton_->setVisible(true);
    // Passes on the chunk as it came, whatever was cut from held_ above.
    emit bytesReceived(bytes);
    // The text view shows the first bytes at once, then follows at most
    // every few frames, however fast bytes come.
    if (renderTimer_->isActive()) {
        // Only a note that something is new; the timer's next tick draws all that has gathered by
        // then in one go.
        renderPending_ = true;
    } else {
        renderReceived();
        renderTimer_->start();
    }
}

// Formats all held bytes on each call, not just the new ones, so its cost grows with held_. This
// is why onReceived() limits how often it runs.
QString UartPanel::receiveViewText() const { return bus::data_text::format(held_, dataFormat_); }

// Redraws from held_ alone and so serves new bytes, a changed format and clearing alike.
void UartPanel::renderReceived() {
    if (held_.isEmpty()) {
        receiveView_->clear();
        receiveStack_->setCurrentWidget(placeholder_);
    } else {
        // Replaces the entire text, which also drops the user's selection and scroll position.
        receiveView_->setPlainText(receiveViewText());
        receiveStack_->setCurrentWidget(receiveView_);
        // The newest bytes in sight.
        receiveView_->verticalScrollBar()->setValue(receiveView_->verticalScrollBar()->maximum());
    }
    // Brings the byte count and the clear button in line with what is now shown.
    refresh();
}
