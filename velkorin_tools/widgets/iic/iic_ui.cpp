/*
 * Builds the I2C panel and runs its four operations as one-shot background jobs. The selections
 * live in string members that are read when a job starts; applySelection() is where a changed one
 * also updates the address and data fields. The target address comes from the typed field, or from
 * the scan results in found_ once there are any. An operation checks its input, copies everything
 * into Args, sets running_, refreshes the buttons and hands over the job; the reply handler clears
 * running_ and shows the result or the error.
 */
#include "widgets/iic/iic_ui.h"

#include "l10n/l10n.h"
#include "utils/worker.h"
#include "widgets/common/bus_widgets.h"
#include "widgets/common/iic_result_view.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"
#include "widgets/common/panel_parts.h"
#include "widgets/iic/iic_logic.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {

using bus::data_text::Format;

// These texts serve as more than captions: each is also the object name of its drop-down and the
// key for selectionFor() and optionList().
const QString kChannel = QStringLiteral("通道索引");
const QString kMode = QStringLiteral("主从模式");
const QString kPullUp = QStringLiteral("内部上拉");
const QString kAddressLength = QStringLiteral("地址长度");
const QString kClock = QStringLiteral("时钟频率");
const QString kDataFormat = QStringLiteral("数据格式");
// The order here is the order of the fields on screen and the order in which optionsLoaded()
// checks the selections.
const QStringList kLabels = {kChannel, kMode, kPullUp, kAddressLength, kClock, kDataFormat};

BusPanelFrame::Setup iicSetup(const QString &featureListPath) {
    BusPanelFrame::Setup s;
    s.featureKey = QStringLiteral("iic");
    s.busName = QStringLiteral("IIC");
    s.labels = kLabels;
    // An empty path leaves the default path of Setup in place.
    if (!featureListPath.isEmpty()) s.featureListPath = featureListPath;
    return s;
}

QLabel *heading(const char *tone, QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setProperty("vkRole", QStringLiteral("operationHeading"));
    l->setProperty("vkTone", QString::fromLatin1(tone));
    return l;
}

QFrame *card(QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("iicCard"));
    return f;
}

QLabel *suffixLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setProperty("vkRole", QStringLiteral("helper"));
    return l;
}

QPlainTextEdit *dataEdit(int lines, QWidget *parent) {
    auto *e = new QPlainTextEdit(parent);
    // Tab moves on to the next control instead of entering a tab character into the data.
    e->setTabChangesFocus(true);
    const int line = e->fontMetrics().lineSpacing();
    // The height follows the font: with a line spacing of 16, three lines give 16 * 3 + 14 = 62
    // pixels.
    e->setFixedHeight(line * lines + 14);
    return e;
}

QLineEdit *countEdit(QWidget *parent) {
    auto *e = new QLineEdit(parent);
    e->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    e->setPlaceholderText(QStringLiteral("1"));
    e->setText(QStringLiteral("1"));
    return e;
}

}  // namespace

IicPanel::IicPanel(int sn, const QString &model, QWidget *parent)
    : IicPanel(sn, model, QString(), parent) {}

IicPanel::IicPanel(int sn, const QString &model, const QString &featureListPath, QWidget *parent)
    : BusPanelFrame(sn, model, iicSetup(featureListPath), parent) {
    // The order matters: retranslate() writes to widgets that build() creates, and optionsLoaded()
    // needs the drop-downs in place.
    build();
    retranslate();
    startLoading();
}

IicPanel::~IicPanel() = default;

void IicPanel::build() {
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSettings());
    row->addWidget(buildOperations(), 1);
    setWorkingView(content);
    // The refreshes wait until both columns exist; refreshButtons(), for one, touches the scan
    // button of the left column and the three buttons of the right.
    refreshAddressArea();
    refreshDataHints();
    refreshButtons();
}

QWidget *IicPanel::buildSettings() {
    auto *scroll = new QScrollArea(this);
    scroll->setFixedWidth(300);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setProperty("vkRole", QStringLiteral("settingsColumn"));
    auto *inner = new QWidget(scroll);
    auto *col = new QVBoxLayout(inner);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(16);
    settingsHeading_ = new QLabel(inner);
    settingsHeading_->setProperty("vkRole", QStringLiteral("sectionHeading"));
    col->addWidget(settingsHeading_);

    for (const QString &label : kLabels) {
        auto *dd = new OptionDropdown(inner);
        // dropdown() finds the control again by this name.
        dd->setObjectName(label);
        auto *field = new OptionField(label + QStringLiteral(":"), dd, inner);
        fields_.append(field);
        col->addWidget(field);
        connect(dd, &OptionDropdown::sourceChosen, this,
                [this, label](const QString &source) { applySelection(label, source); });
    }

    addressLabel_ = new QLabel(inner);
    QFont f = addressLabel_->font();
    f.setWeight(QFont::Medium);
    addressLabel_->setFont(f);
    col->addWidget(addressLabel_);
    // Page 0 holds the typed address and page 1 the list of found ones; refreshAddressArea()
    // selects by these indexes, so the order of the addWidget() calls counts.
    addressStack_ = new QStackedWidget(inner);
    auto *fieldBox = new QWidget(addressStack_);
    auto *fl = new QHBoxLayout(fieldBox);
    fl->setContentsMargins(0, 0, 0, 0);
    addressField_ = new QLineEdit(fieldBox);
    addressSuffix_ = suffixLabel(fieldBox);
    fl->addWidget(addressField_, 1);
    fl->addWidget(addressSuffix_);
    addressStack_->addWidget(fieldBox);
    foundList_ = new QComboBox(addressStack_);
    // A reader calls a drop-down by its current address unless a label
    // names it; the visible label names the field it takes turns with.
    foundListLabel_ = panel_parts::readerLabel(foundList_);
    addressStack_->addWidget(foundList_);
    // The taller of the two controls sets the height, so the column does not shift when they
    // change places.
    addressStack_->setFixedHeight(
        qMax(addressField_->sizeHint().height(), foundList_->sizeHint().height()));
    addressLabel_->setBuddy(addressField_);
    col->addWidget(addressStack_);
    // activated is emitted for a user's choice and not when code sets the index. The choice is
    // copied into the typed field, which therefore holds the last picked address when the list is
    // emptied by a new scan.
    connect(foundList_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index < 0 || index >= found_.size()) return;
        addressField_->setText(formatAddress(found_.at(index)));
    });

    scanButton_ = bus::colouredButton("blue", inner);
    scanButton_->setMinimumHeight(40);
    scanButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    col->addWidget(scanButton_);
    connect(scanButton_, &QPushButton::clicked, this, &IicPanel::scanSlaveAddresses);
    col->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

QWidget *IicPanel::buildOperations() {
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("iicOperations"));
    auto *col = new QVBoxLayout(inner);
    col->setContentsMargins(16, 16, 16, 72);
    col->setSpacing(16);

    // Write.
    {
        QFrame *c = card(inner);
        auto *l = new QVBoxLayout(c);
        writeHeading_ = heading("blue", c);
        l->addWidget(writeHeading_);
        writeDataLabel_ = new QLabel(c);
        l->addWidget(writeDataLabel_);
        auto *r = new QHBoxLayout;
        writeData_ = dataEdit(3, c);
        writeSuffix_ = suffixLabel(c);
        writeButton_ = bus::colouredButton("blue", c);
        r->addWidget(writeData_, 1);
        r->addWidget(writeSuffix_, 0, Qt::AlignTop);
        r->addWidget(writeButton_, 0, Qt::AlignTop);
        l->addLayout(r);
        col->addWidget(c);
        connect(writeButton_, &QPushButton::clicked, this, &IicPanel::writeDataNow);
    }
    // Read.
    {
        QFrame *c = card(inner);
        auto *l = new QVBoxLayout(c);
        readHeading_ = heading("orange", c);
        l->addWidget(readHeading_);
        readCountLabel_ = new QLabel(c);
        l->addWidget(readCountLabel_);
        auto *r = new QHBoxLayout;
        readCount_ = countEdit(c);
        readCount_->setMaximumWidth(160);
        readButton_ = bus::colouredButton("orange", c);
        r->addWidget(readCount_);
        r->addWidget(readButton_);
        r->addStretch();
        l->addLayout(r);
        readView_ = new IicResultView(QStringLiteral("执行读取操作后，数据将显示在这里"), 150, c);
        l->addWidget(readView_);
        col->addWidget(c);
        connect(readButton_, &QPushButton::clicked, this, &IicPanel::readDataNow);
        // Enter in the count field starts the same read as the button. It is not stopped by a
        // disabled button, which is one reason why readDataNow() checks isBusy() itself.
        connect(readCount_, &QLineEdit::returnPressed, this, &IicPanel::readDataNow);
    }
    // Write, then read.
    {
        QFrame *c = card(inner);
        auto *l = new QVBoxLayout(c);
        writeReadHeading_ = heading("green", c);
        l->addWidget(writeReadHeading_);
        auto *labels = new QHBoxLayout;
        writeReadDataLabel_ = new QLabel(c);
        writeReadCountLabel_ = new QLabel(c);
        labels->addWidget(writeReadDataLabel_, 4);
        labels->addWidget(writeReadCountLabel_, 1);
        l->addLayout(labels);
        auto *r = new QHBoxLayout;
        writeReadData_ = dataEdit(2, c);
        writeReadSuffix_ = suffixLabel(c);
        writeReadCount_ = countEdit(c);
        writeReadButton_ = bus::colouredButton("green", c);
        auto *dataBox = new QHBoxLayout;
        dataBox->addWidget(writeReadData_, 1);
        dataBox->addWidget(writeReadSuffix_, 0, Qt::AlignTop);
        r->addLayout(dataBox, 4);
        r->addWidget(writeReadCount_, 1, Qt::AlignTop);
        r->addWidget(writeReadButton_, 0, Qt::AlignTop);
        l->addLayout(r);
        writeReadView_ =
            new IicResultView(QStringLiteral("执行写读操作后，数据将显示在这里"), 120, c);
        l->addWidget(writeReadView_);
        col->addWidget(c);
        connect(writeReadButton_, &QPushButton::clicked, this, &IicPanel::writeReadDataNow);
    }
    col->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

// --- Selections -----------------------------------------------------------------------

QString *IicPanel::selectionFor(const QString &label) {
    // Maps a label to the member that stores its selection, so callers can read and change it in
    // place; an unknown label gives null.
    if (label == kChannel) return &channel_;
    if (label == kMode) return &mode_;
    if (label == kPullUp) return &pullUp_;
    if (label == kAddressLength) return &addressLength_;
    if (label == kClock) return &clock_;
    if (label == kDataFormat) return &dataFormat_;
    return nullptr;
}

OptionDropdown *IicPanel::dropdown(const QString &label) const {
    // Searches the child widgets by object name at any depth, and gives null when none matches.
    return findChild<OptionDropdown *>(label);
}

bool IicPanel::choose(const QString &label, const QString &source) {
    OptionDropdown *dd = dropdown(label);
    // A source the drop-down refuses changes nothing and returns false.
    if (!dd || !dd->setCurrentSource(source)) return false;
    // If the drop-down reports the new source through its signal as well, the second call finds
    // the value already stored and returns at once.
    applySelection(label, source);
    return true;
}

void IicPanel::applySelection(const QString &label, const QString &source) {
    QString *selection = selectionFor(label);
    // Stops for an unknown label, an empty source and an unchanged one; choosing the same address
    // length again thus keeps the found addresses.
    if (!selection || source.isEmpty() || *selection == source) return;
    // Taken before the assignment below, because format() reads the very member that a change of
    // data format overwrites.
    const Format before = format();
    *selection = source;
    if (label == kAddressLength) {
        // Another address width: earlier addresses mean nothing now.
        addressField_->clear();
        // Emptied before the refresh, which then switches back to the typed field and shows the
        // range of the new width as its hint.
        found_.clear();
        refreshAddressArea();
    } else if (label == kDataFormat) {
        // The same device stays addressed: a typed address is rewritten in
        // the new format, found addresses keep their numbers.
        const auto typed = bus::data_text::parseNumber(addressField_->text(), before, 1023);
        if (typed) addressField_->setText(formatAddress(int(*typed)));
        refreshAddressArea();
        refreshDataHints();
    }
}

void IicPanel::optionsLoaded() {
    // A selection the model does not offer would reach the board unseen:
    // take the model's first option instead.
    for (const QString &label : kLabels) {
        QString *selection = selectionFor(label);
        const QStringList options = optionList(label);
        const QString corrected = bus::offeredSelection(options, *selection);
        // A corrected data format or address length goes through applySelection(), so that the
        // address field and the hints follow it. The other selections have no dependent widgets
        // and are simply stored.
        if (label == kDataFormat && corrected != *selection) {
            applySelection(label, corrected);
        } else if (label == kAddressLength && corrected != *selection) {
            applySelection(label, corrected);
        } else {
            *selection = corrected;
        }
        // Comes after the correction, so the drop-down shows the same value that the next job will
        // use.
        dropdown(label)->setOptions(options, *selection);
    }
    refreshAddressArea();
    refreshDataHints();
}

Format IicPanel::format() const {
    // Any selection other than the hex source counts as decimal.
    return dataFormat_ == bus::data_text::hexSource() ? Format::Hex : Format::Decimal;
}

QString IicPanel::formatAddress(int address) const {
    // The prefix is added apart from the digits, so upper-casing leaves its x alone: 63 becomes
    // "0x3F".
    if (format() == Format::Hex)
        return QStringLiteral("0x") + QString::number(address, 16).toUpper();
    return QString::number(address);
}

QString IicPanel::addressRangeText() const {
    // The range has to match the maximum in chosenAddress(), since this text is what the user sees
    // when an address is refused.
    const bool seven = addressLength_ == QLatin1String("7bit");
    if (format() == Format::Hex)
        return seven ? QStringLiteral("0x0-0x7F") : QStringLiteral("0x0-0x3FF");
    return seven ? QStringLiteral("0-127") : QStringLiteral("0-1023");
}

// Found addresses take precedence: while there are any, the typed text is ignored. The result is
// empty when the list has no valid selection or when the text is no number within the range.
std::optional<int> IicPanel::chosenAddress() const {
    const int maximum = addressLength_ == QLatin1String("7bit") ? 127 : 1023;
    if (!found_.isEmpty()) {
        // The list is filled from found_ in order, so its index is also the index into found_.
        const int index = foundList_->currentIndex();
        if (index < 0 || index >= found_.size()) return std::nullopt;
        return found_.at(index);
    }
    const auto value = bus::data_text::parseNumber(addressField_->text(), format(), maximum);
    if (!value) return std::nullopt;
    return int(*value);
}

void IicPanel::refreshAddressArea() {
    // Saved first, because clear() below drops the current index.
    const int keep = foundList_->currentIndex();
    {
        // Rebuilding the list would otherwise send index changes to anything connected to it.
        const QSignalBlocker block(foundList_);
        foundList_->clear();
        for (int a : found_) foundList_->addItem(formatAddress(a), a);
        // The selection survives a rebuild by position: with index 2 of five addresses, a change
        // of format shows the same address in new notation. An index that no longer fits falls
        // back to the first entry.
        if (!found_.isEmpty())
            foundList_->setCurrentIndex(keep >= 0 && keep < found_.size() ? keep : 0);
    }
    addressStack_->setCurrentIndex(found_.isEmpty() ? 0 : 1);
    addressField_->setPlaceholderText(addressRangeText());
    addressSuffix_->setText(format() == Format::Hex ? QStringLiteral("HEX")
                                                    : QStringLiteral("DEC"));
}

void IicPanel::refreshDataHints() {
    const bool hex = format() == Format::Hex;
    const QString hint = hex ? QStringLiteral("01 02 03") : QStringLiteral("1, 2, 3");
    const QString suffix = hex ? QStringLiteral("HEX") : QStringLiteral("DEC");
    writeData_->setPlaceholderText(hint);
    writeReadData_->setPlaceholderText(hint);
    writeSuffix_->setText(suffix);
    writeReadSuffix_->setText(suffix);
}

void IicPanel::refreshButtons() {
    const bool busy = isBusy();
    for (QPushButton *b : {writeButton_, readButton_, writeReadButton_, scanButton_})
        b->setEnabled(!busy);
    // The three data buttons switch to their progress texts together, whichever data operation is
    // running; during a scan they keep their normal texts and just the scan button changes.
    const bool data = busy && running_ != Operation::Scan;
    writeButton_->setText(data ? l10n::tr("写入中...") : l10n::tr("写入"));
    readButton_->setText(data ? l10n::tr("读取中...") : l10n::tr("读取"));
    writeReadButton_->setText(data ? l10n::tr("写读中...") : l10n::tr("写读"));
    // Reads running_ directly, so callers have to set or clear it before they call
    // refreshButtons().
    scanButton_->setText(running_ == Operation::Scan ? l10n::tr("扫描中...")
                                                     : l10n::tr("扫描从机"));
    // Done after the texts are set, so a screen reader hears the progress text too.
    for (QPushButton *b : {writeButton_, readButton_, writeReadButton_, scanButton_})
        b->setAccessibleName(b->text());
}

QString IicPanel::readResult() const { return readView_->text(); }
QString IicPanel::writeReadResult() const { return writeReadView_->text(); }

// --- Operations -----------------------------------------------------------------------

bool IicPanel::takeTarget(int *address, int *channel, const char *failureText) {
    // The address is checked before the channel, and the first failure shows its message and
    // returns. The two outputs are written once both checks have passed, so on false they keep
    // their old values.
    const auto a = chosenAddress();
    if (!a) {
        showErrorStatus(l10n::tr("请输入有效的从机地址，范围 {0}", {addressRangeText()}));
        return false;
    }
    bool ok = false;
    const int c = channel_.trimmed().toInt(&ok, 10);
    // toInt() gives 0 for text it cannot read, which is also a valid channel, so ok has to be
    // tested as well as the range.
    if (!ok || c < 0 || c > 255) {
        showErrorStatus(l10n::tr(failureText, {l10n::tr("无效的通道索引: {0}", {channel_})}));
        return false;
    }
    *address = *a;
    *channel = c;
    return true;
}

namespace {
iic::BusConfig configOf(const QString &mode, const QString &addressLength, const QString &clock,
                        const QString &pullUp) {
    // ownAddress is not set from the panel and keeps its default of 0, in slave mode as well.
    iic::BusConfig c;
    c.mode = iic::modeOf(mode);
    c.addressLength = iic::addressLengthOf(addressLength);
    c.frequency = iic::frequencyOf(clock);
    c.pullUp = iic::pullUpOf(pullUp);
    return c;
}

QByteArray bytesOf(const QVariant &list) {
    QByteArray out;
    // Turns the reply's numbers back into raw bytes: 255 becomes the byte 0xFF.
    for (const QVariant &v : list.toList()) out.append(static_cast<char>(v.toInt()));
    return out;
}
}  // namespace

void IicPanel::writeDataNow() {
    // The disabled button covers clicks; this check also covers a direct call.
    if (isBusy()) return;
    iic::Args args;
    // Both this and the data check return before any state has changed, so a refused input leaves
    // the panel ready for another try.
    if (!takeTarget(&args.address, &args.channel, "写入数据失败: {0}")) return;
    const auto data = takeData(writeData_, format(), iic::kMaxWriteBytes);
    if (!data) return;
    args.sn = sn();
    args.data = *data;
    // The selections are converted now, so changing a drop-down while the job runs does not affect
    // it.
    args.config = configOf(mode_, addressLength_, clock_, pullUp_);
    args.language = language();
    // Set before the refresh, which chooses the button texts by it.
    running_ = Operation::Write;
    refreshButtons();
    // The job lambda captures nothing and works on its Args alone, so it stays clear of the
    // widgets; those are touched in the reply lambda.
    worker::runOneShot<iic::Args>(
        this, args, [](const iic::Args &a, const worker::Post &) { return iic::writeBytes(a); },
        [this](const QVariantMap &reply) {
            // Cleared on success and failure alike, and before the refresh, so the buttons come
            // back either way.
            running_ = Operation::None;
            refreshButtons();
            // A reply has either "success" or "error", so the missing key is enough to take the
            // failure path.
            if (reply.contains(QStringLiteral("success")))
                showSuccessStatus(l10n::tr("写入成功，写入 {0} 字节",
                                           {reply.value(QStringLiteral("writtenBytes"))}));
            else
                reportReply(reply, QString(), QStringLiteral("写入数据失败: {0}"));
        });
}

void IicPanel::readDataNow() {
    if (isBusy()) return;
    iic::Args args;
    if (!takeTarget(&args.address, &args.channel, "读取数据失败: {0}")) return;
    // Keeps the requested count within what one reply frame can carry; an unusable count ends the
    // operation here.
    const auto count = takeCount(readCount_, iic::kMaxReadBytes);
    if (!count) return;
    args.sn = sn();
    args.count = *count;
    args.config = configOf(mode_, addressLength_, clock_, pullUp_);
    args.language = language();
    running_ = Operation::Read;
    refreshButtons();
    worker::runOneShot<iic::Args>(
        this, args, [](const iic::Args &a, const worker::Post &) { return iic::readBytes(a); },
        [this](const QVariantMap &reply) {
            running_ = Operation::None;
            refreshButtons();
            if (reply.contains(QStringLiteral("success"))) {
                const QByteArray data = bytesOf(reply.value(QStringLiteral("data")));
                // Uses the format chosen when the reply arrives, which may differ from the one at
                // the start. The text is not rewritten when the format changes later, and a failed
                // read leaves the previous result on screen.
                readView_->setText(bus::data_text::format(data, format()));
                // Reports the bytes actually received, not the count that was asked for.
                showSuccessStatus(l10n::tr("读取成功，读取 {0} 字节", {int(data.size())}));
            } else {
                reportReply(reply, QString(), QStringLiteral("读取数据失败: {0}"));
            }
        });
}

void IicPanel::writeReadDataNow() {
    if (isBusy()) return;
    iic::Args args;
    if (!takeTarget(&args.address, &args.channel, "写读数据失败: {0}")) return;
    // The limit is 65524 bytes here, two fewer than the 65526 of a plain write.
    const auto data = takeData(writeReadData_, format(), iic::kMaxWriteReadBytes);
    if (!data) return;
    // The write and read parts have separate limits, and both must pass before the job is started.
    const auto count = takeCount(writeReadCount_, iic::kMaxReadBytes);
    if (!count) return;
    args.sn = sn();
    args.data = *data;
    args.count = *count;
    args.config = configOf(mode_, addressLength_, clock_, pullUp_);
    args.language = language();
    running_ = Operation::WriteRead;
    refreshButtons();
    worker::runOneShot<iic::Args>(
        this, args, [](const iic::Args &a, const worker::Post &) { return iic::writeReadBytes(a); },
        [this](const QVariantMap &reply) {
            running_ = Operation::None;
            refreshButtons();
            if (reply.contains(QStringLiteral("success"))) {
                const QByteArray data = bytesOf(reply.value(QStringLiteral("data")));
                // The result goes to this card's own view, so the last plain read stays visible
                // beside it.
                writeReadView_->setText(bus::data_text::format(data, format()));
                showSuccessStatus(l10n::tr("写读成功，读取 {0} 字节", {int(data.size())}));
            } else {
                reportReply(reply, QString(), QStringLiteral("写读数据失败: {0}"));
            }
        });
}

void IicPanel::scanSlaveAddresses() {
    if (isBusy()) return;
    bool ok = false;
    // The channel is checked here and not through takeTarget(), which would also demand a valid
    // address, and a scan is what finds one.
    const int channel = channel_.trimmed().toInt(&ok, 10);
    if (!ok || channel < 0 || channel > 255) {
        showErrorStatus(
            l10n::tr("扫描从机地址失败: {0}", {l10n::tr("无效的通道索引: {0}", {channel_})}));
        return;
    }
    // Old results go before the job starts, so the typed field is back during the scan and remains
    // if the scan fails or finds nothing.
    found_.clear();
    refreshAddressArea();
    iic::Args args;
    args.sn = sn();
    args.channel = channel;
    args.config = configOf(mode_, addressLength_, clock_, pullUp_);
    args.language = language();
    running_ = Operation::Scan;
    refreshButtons();
    worker::runOneShot<iic::Args>(
        this, args,
        [](const iic::Args &a, const worker::Post &) { return iic::scanSlaveAddresses(a); },
        [this](const QVariantMap &reply) {
            running_ = Operation::None;
            refreshButtons();
            if (reply.contains(QStringLiteral("success"))) {
                found_.clear();
                for (const QVariant &v : reply.value(QStringLiteral("slaveAddresses")).toList())
                    found_.append(v.toInt());
                {
                    const QSignalBlocker block(foundList_);
                    // With no current index there is nothing for refreshAddressArea() to keep, so
                    // it selects the first address found.
                    foundList_->setCurrentIndex(-1);
                }
                refreshAddressArea();
                // Puts the first address into the typed field as well, in step with the list. An
                // empty scan leaves the typed text as it was.
                if (!found_.isEmpty()) addressField_->setText(formatAddress(found_.first()));
            } else {
                reportReply(reply, QString(), QStringLiteral("扫描从机地址失败: {0}"));
            }
        });
}

void IicPanel::retranslate() {
    settingsHeading_->setText(l10n::tr("设置"));
    for (OptionField *f : fields_) {
        f->retranslate();
        // The cast relies on buildSettings(), which puts an OptionDropdown into every field it
        // adds to fields_.
        static_cast<OptionDropdown *>(f->control())->retranslate();
    }
    addressLabel_->setText(l10n::tr("从机地址:"));
    // The typed field and the list take turns under one visible label, so both get the same spoken
    // name.
    addressField_->setAccessibleName(l10n::tr("从机地址:"));
    foundList_->setAccessibleName(l10n::tr("从机地址:"));
    foundListLabel_->setText(l10n::tr("从机地址:"));
    writeHeading_->setText(l10n::tr("写数据"));
    writeDataLabel_->setText(l10n::tr("数据"));
    // The cards share short labels, so the spoken name puts the card's heading in front of the
    // label to tell their fields apart.
    writeData_->setAccessibleName(l10n::tr("写数据") + QStringLiteral(" - ") + l10n::tr("数据"));
    readHeading_->setText(l10n::tr("读数据"));
    readCountLabel_->setText(l10n::tr("读取字节数"));
    readCount_->setAccessibleName(l10n::tr("读数据") + QStringLiteral(" - ") +
                                  l10n::tr("读取字节数"));
    writeReadHeading_->setText(l10n::tr("写读数据"));
    writeReadDataLabel_->setText(l10n::tr("写入数据"));
    writeReadCountLabel_->setText(l10n::tr("读取字节数"));
    writeReadData_->setAccessibleName(l10n::tr("写读数据") + QStringLiteral(" - ") +
                                      l10n::tr("写入数据"));
    writeReadCount_->setAccessibleName(l10n::tr("写读数据") + QStringLiteral(" - ") +
                                       l10n::tr("读取字节数"));
    readView_->retranslate();
    writeReadView_->retranslate();
    // The two result areas show the same texts; their names add the card.
    const std::pair<IicResultView *, const char *> views[] = {{readView_, "读数据"},
                                                              {writeReadView_, "写读数据"}};
    for (const auto &[view, card] : views)
        view->setSpokenNames(l10n::tr(card) + QStringLiteral(" - ") + l10n::tr("读取结果"),
                             l10n::tr(card) + QStringLiteral(" - ") + l10n::tr("清空"));
    // The button texts depend on the running operation, so they are set there; a language change
    // during a job keeps the progress text.
    refreshButtons();
}
