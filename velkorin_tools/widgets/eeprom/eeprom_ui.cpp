/*
 * Builds the settings column and the paged hex table of the EEPROM panel, and runs the device
 * operations and file actions behind them. The model's image is the shared centre: reads and
 * loaded files enter it through setImage(), while writes, verifies and saves take it from there.
 * capacity_ has to be right before an image is sized. An operation checks its inputs, sets
 * running_ and hands eeprom::Args to worker::runOneShot(); replies come back as maps, and the
 * final one sets running_ back to None. refresh() redraws the widgets from the members.
 */
#include "widgets/eeprom/eeprom_ui.h"

#include "l10n/l10n.h"
#include "utils/dialogs.h"
#include "utils/worker.h"
#include "widgets/common/bus_widgets.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"
#include "widgets/common/panel_parts.h"
#include "widgets/eeprom/eeprom_cell_delegate.h"
#include "widgets/eeprom/eeprom_data_model.h"
#include "widgets/eeprom/eeprom_header_view.h"
#include "widgets/eeprom/eeprom_image_file.h"
#include "widgets/eeprom/eeprom_logic.h"
#include "widgets/eeprom/eeprom_save_format_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

namespace {

// These four texts are keys as well as captions: they name the drop-downs for dropdown(), select
// the branch in the sourceChosen handler and, for channel and clock, fetch the items through
// optionList(). Changing one in a single place would break those lookups.
const QString kChannel = QStringLiteral("通道索引");
const QString kClock = QStringLiteral("时钟频率");
const QString kType = QStringLiteral("EEPROM类型");
const QString kModel = QStringLiteral("EEPROM型号");

// Describes this panel to the shared bus frame. An empty path leaves the default that Setup
// already holds, which is how the shorter constructor gets the usual feature list.
BusPanelFrame::Setup eepromSetup(const QString &featureListPath) {
    BusPanelFrame::Setup s;
    s.featureKey = QStringLiteral("eeprom");
    s.busName = QStringLiteral("EEPROM");
    s.labels = {kChannel, kClock};
    s.logStatus = true;
    if (!featureListPath.isEmpty()) s.featureListPath = featureListPath;
    return s;
}

// Only the digits are upper-cased, so the prefix stays a lower-case "0x". There is no padding: 80
// gives "0x50" and 10 gives "0xA".
QString hexName(int address) {
    return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

}  // namespace

EepromPanel::EepromPanel(int sn, const QString &model, QWidget *parent)
    : EepromPanel(sn, model, QString(), parent) {}

EepromPanel::EepromPanel(int sn, const QString &model, const QString &featureListPath,
                         QWidget *parent)
    : BusPanelFrame(sn, model, eepromSetup(featureListPath), parent) {
    // The widgets and the model must exist before anything below runs: resetImage() writes to
    // model_, and retranslate() and optionsLoaded() use the labels and drop-downs without null
    // checks. Loading therefore starts last.
    build();
    addressField_->setText(QStringLiteral("0x50"));
    resetImage();
    retranslate();
    startLoading();
}

EepromPanel::~EepromPanel() = default;

void EepromPanel::build() {
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSettings(), 1);
    row->addWidget(buildData(), 3);
    setWorkingView(content);
    // At this point the model has not yet been given an image; the constructor's resetImage()
    // supplies one of capacity_ zero bytes.
    refresh();
}

// Creates the left column from top to bottom in the order it is shown. The scroll area keeps every
// control reachable in a low window, and the width limits of 240 to 300 leave further width to the
// table.
QWidget *EepromPanel::buildSettings() {
    auto *scroll = new QScrollArea(this);
    scroll->setMaximumWidth(300);
    scroll->setMinimumWidth(240);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setProperty("vkRole", QStringLiteral("settingsColumn"));
    auto *inner = new QWidget(scroll);
    auto *col = new QVBoxLayout(inner);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    settingsHeading_ = new QLabel(inner);
    settingsHeading_->setProperty("vkRole", QStringLiteral("sectionHeading"));
    col->addWidget(settingsHeading_);

    // One handler serves all four lists, told apart by the label captured by value. Channel and
    // clock are just stored, as they matter only when the next operation starts; type and model go
    // through methods that also resize the image.
    for (const QString &label : {kChannel, kClock, kType, kModel}) {
        auto *dd = new OptionDropdown(inner);
        dd->setObjectName(label);
        auto *field = new OptionField(label + QStringLiteral(":"), dd, inner);
        fields_.append(field);
        col->addWidget(field);
        connect(dd, &OptionDropdown::sourceChosen, this, [this, label](const QString &source) {
            if (label == kChannel)
                channel_ = source;
            else if (label == kClock)
                clock_ = source;
            else if (label == kType)
                chooseType(source);
            else
                chooseModel(source);
        });
    }

    capacityLabel_ = new QLabel(inner);
    col->addWidget(capacityLabel_);
    capacityBox_ = new QLineEdit(inner);
    capacityBox_->setReadOnly(true);
    capacityLabel_->setBuddy(capacityBox_);
    col->addWidget(capacityBox_);

    addressLabel_ = new QLabel(inner);
    col->addWidget(addressLabel_);
    addressStack_ = new QStackedWidget(inner);
    addressField_ = new QLineEdit(addressStack_);
    addressField_->setPlaceholderText(QStringLiteral("0x50"));
    scannedList_ = new QComboBox(addressStack_);
    // A reader calls a drop-down by its current address unless a label
    // names it; the visible label names the field it takes turns with.
    scannedListLabel_ = panel_parts::readerLabel(scannedList_);
    addressStack_->addWidget(addressField_);
    addressStack_->addWidget(scannedList_);
    // Both stack pages get the height of the taller one, so swapping the text field for the
    // scanned list does not move the controls below.
    addressStack_->setFixedHeight(
        qMax(addressField_->sizeHint().height(), scannedList_->sizeHint().height()));
    addressLabel_->setBuddy(addressField_);
    col->addWidget(addressStack_);
    // activated comes from a person's pick and not from setCurrentIndex(), so the refills in
    // refresh() do not trigger this. The pick is copied to the hidden text field to keep the two
    // in step.
    connect(scannedList_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index >= 0 && index < scanned_.size())
            addressField_->setText(hexName(scanned_.at(index)));
    });

    scanButton_ = bus::colouredButton("blue", inner, true);
    scanButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    col->addWidget(scanButton_);
    connect(scanButton_, &QPushButton::clicked, this, &EepromPanel::scanSlaveAddresses);

    actionHeading_ = new QLabel(inner);
    actionHeading_->setProperty("vkRole", QStringLiteral("sectionHeading"));
    col->addSpacing(8);
    col->addWidget(actionHeading_);
    readButton_ = bus::colouredButton("orange", inner, true);
    writeButton_ = bus::colouredButton("blue", inner, true);
    verifyButton_ = bus::colouredButton("green", inner, true);
    openButton_ = bus::colouredButton("slate", inner, true);
    saveButton_ = bus::colouredButton("slate", inner, true);
    onesButton_ = bus::colouredButton("purple", inner, true);
    zerosButton_ = bus::colouredButton("purple", inner, true);
    // The order of this list is the order of the buttons on screen.
    for (QPushButton *b : {readButton_, writeButton_, verifyButton_, openButton_, saveButton_,
                           onesButton_, zerosButton_})
        col->addWidget(b);
    connect(readButton_, &QPushButton::clicked, this, &EepromPanel::readData);
    connect(writeButton_, &QPushButton::clicked, this, &EepromPanel::writeData);
    connect(verifyButton_, &QPushButton::clicked, this, &EepromPanel::verifyData);
    connect(openButton_, &QPushButton::clicked, this, &EepromPanel::openFile);
    connect(saveButton_, &QPushButton::clicked, this, &EepromPanel::saveData);
    connect(onesButton_, &QPushButton::clicked, this, &EepromPanel::writeAllOnes);
    connect(zerosButton_, &QPushButton::clicked, this, &EepromPanel::writeAllZeros);
    col->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

// Creates the right side: a heading with the capacity, the page row and the table. The page row is
// its own widget so that refresh() can hide it as a whole when one page holds everything.
QWidget *EepromPanel::buildData() {
    auto *area = new QWidget(this);
    auto *col = new QVBoxLayout(area);
    col->setContentsMargins(16, 16, 16, 72);
    col->setSpacing(10);

    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(area);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(20, 20));
    displayTitle_ = new QLabel(area);
    displayTitle_->setProperty("vkRole", QStringLiteral("sectionHeading"));
    capacityTitle_ = new QLabel(area);
    capacityTitle_->setObjectName(QStringLiteral("eepromCapacityTitle"));
    head->addWidget(icon);
    head->addWidget(displayTitle_);
    head->addStretch();
    head->addWidget(capacityTitle_);
    col->addLayout(head);

    pageRow_ = new QWidget(area);
    auto *pr = new QHBoxLayout(pageRow_);
    pr->setContentsMargins(0, 0, 0, 0);
    pageLabel_ = new QLabel(pageRow_);
    jumpLabel_ = new QLabel(pageRow_);
    pageField_ = new QLineEdit(pageRow_);
    pageField_->setAlignment(Qt::AlignCenter);
    pageField_->setFixedWidth(64);
    pageField_->setInputMethodHints(Qt::ImhDigitsOnly);
    pageTotal_ = new QLabel(pageRow_);
    jumpButton_ = new QPushButton(pageRow_);
    previous_ = new QToolButton(pageRow_);
    previous_->setArrowType(Qt::LeftArrow);
    next_ = new QToolButton(pageRow_);
    next_->setArrowType(Qt::RightArrow);
    // Lets the arrows take the focus by click as well as by the Tab key.
    for (QToolButton *b : {previous_, next_}) b->setFocusPolicy(Qt::StrongFocus);
    pr->addWidget(pageLabel_);
    pr->addSpacing(16);
    pr->addWidget(jumpLabel_);
    pr->addWidget(pageField_);
    pr->addWidget(pageTotal_);
    pr->addWidget(jumpButton_);
    pr->addStretch();
    pr->addWidget(previous_);
    pr->addWidget(next_);
    col->addWidget(pageRow_);
    connect(pageField_, &QLineEdit::returnPressed, this, &EepromPanel::jumpToPage);
    connect(jumpButton_, &QPushButton::clicked, this, &EepromPanel::jumpToPage);
    // No range check is needed in these two handlers, because showPage() ignores a page outside
    // the image.
    connect(previous_, &QToolButton::clicked, this, [this] { showPage(page() - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { showPage(page() + 1); });

    model_ = new EepromDataModel(this);
    table_ = new QTableView(area);
    // The custom header is installed before the section settings below, since horizontalHeader()
    // then returns this one and the settings land on it.
    header_ = new EepromHeaderView(table_);
    table_->setHorizontalHeader(header_);
    table_->setModel(model_);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setItemDelegate(new EepromCellDelegate(table_));
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setMinimumSectionSize(8);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(24);
    // The header row: "地址" 80 wide over the row addresses, "十六进制数据"
    // 512 over the hex cells (30 wide each, 1 apart), a gap of 20, "ASCII数据"
    // 352 over the character cells (20 wide each, 1 apart).
    table_->verticalHeader()->setFixedWidth(80);
    // The widths add up to the header's figures: 512 / 32 gives 16 hex columns and 352 / 22 gives
    // 16 character columns, with the gap column of 20 between them.
    for (int c = 0; c < EepromDataModel::kColumns; ++c)
        table_->setColumnWidth(c, c < EepromDataModel::kGapColumn    ? 32
                                  : c == EepromDataModel::kGapColumn ? 20
                                                                     : 22);
    // (The corner's select-all does nothing in single selection; it stays
    // enabled so its caption is not greyed.)
    if (auto *corner =
            table_->findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        auto *cornerRow = new QHBoxLayout(corner);
        cornerRow->setContentsMargins(0, 0, 0, 0);
        addressCaption_ = new QLabel(corner);
        addressCaption_->setAlignment(Qt::AlignCenter);
        cornerRow->addWidget(addressCaption_);
    }
    table_->setShowGrid(false);
    table_->setObjectName(QStringLiteral("eepromTable"));
    col->addWidget(table_, 1);
    return area;
}

// --- Options -----------------------------------------------------------------------

QString EepromPanel::checkArgs(const vkt::features::Json &args) const {
    // Only the reason is wanted here, and an empty string means the arguments can be parsed. The
    // parsed options are dropped; optionsLoaded() parses again and keeps them.
    QString why;
    if (!EepromOptions::fromArgs(args, &why)) return why;
    return QString();
}

void EepromPanel::optionsLoaded() {
    QString why;
    // Arguments that cannot be parsed give default-constructed options instead of stopping the
    // panel.
    options_ = EepromOptions::fromArgs(args(), &why).value_or(EepromOptions());
    // Channel and clock keep their values even when the list lacks them.
    const QStringList types = options_.typeNames();
    // The first type and its first model become the choice. Where a list is empty the member keeps
    // its earlier value, such as the initial "24C02".
    if (!types.isEmpty()) {
        type_ = types.first();
        const QStringList models = options_.modelsOf(type_);
        if (!models.isEmpty()) eepromModel_ = models.first();
    }
    // The order matters: resetImage() sizes the image by capacity_, and refresh() shows both.
    updateCapacity();
    resetImage();
    refresh();
}

// Finds the list by the object name given in buildSettings(), and returns null for a label that is
// not one of the four.
OptionDropdown *EepromPanel::dropdown(const QString &label) const {
    return findChild<OptionDropdown *>(label);
}

bool EepromPanel::choose(const QString &label, const QString &source) {
    OptionDropdown *dd = dropdown(label);
    if (!dd || !dd->isEnabled() || !dd->options().contains(source)) return false;
    // Emitting the list's own signal sends the choice down the same path as a click, so both have
    // the same effects.
    emit dd->sourceChosen(source);
    return true;
}

// Picks the first model of the new type, because the old model belongs to another list. The image
// is then replaced by zeros of the new capacity, which discards edits. While an operation runs
// nothing changes, so the capacity it was started with stays valid.
void EepromPanel::chooseType(const QString &type) {
    if (isBusy()) return;
    type_ = type;
    const QStringList models = options_.modelsOf(type);
    eepromModel_ = models.isEmpty() ? QString() : models.first();
    updateCapacity();
    resetImage();
    refresh();
}

// Clears the image even if the new model has the same capacity, and ignores the call while an
// operation runs.
void EepromPanel::chooseModel(const QString &model) {
    if (isBusy()) return;
    eepromModel_ = model;
    updateCapacity();
    resetImage();
    refresh();
}

// A model that the options do not know leaves capacity_ as it was, so the image always has some
// size to follow, at first 256 bytes.
void EepromPanel::updateCapacity() {
    if (const EepromModel *m = options_.model(eepromModel_)) capacity_ = m->capacity;
}

// This is the page size passed to the device operations. It has nothing to do with the 1024-byte
// pages of the table, which pageCount() counts.
int EepromPanel::pageSize() const {
    const EepromModel *m = options_.model(eepromModel_);
    return m ? m->pageSize : EepromOptions::kDefaultPageSize;
}

// --- Image and pages ---------------------------------------------------------------

const QByteArray &EepromPanel::image() const { return model_->image(); }
int EepromPanel::page() const { return model_->page(); }
// Rounds up to whole pages: 1024 bytes give 2047 / 1024 = 1 page, and 1025 give 2048 / 1024 = 2.
// The lower bound of 1 covers a capacity of zero, so page 0 is always valid.
int EepromPanel::pageCount() const { return qMax(1, (capacity_ + 1023) / 1024); }

void EepromPanel::resetImage() { setImage(QByteArray(capacity_, '\0')); }

void EepromPanel::fill(char value) {
    // The page shown stays.
    model_->setImage(QByteArray(capacity_, value));
    refresh();
}

// Used when the content is new as a whole: after a reset, a read or a loaded file. It goes back to
// the first page, since the page shown before may lie beyond the end of a smaller image.
void EepromPanel::setImage(const QByteArray &image) {
    model_->setImage(image);
    model_->setPage(0);
    refresh();
}

// Takes a page counted from 0. Asking for the page already shown is ignored, which saves a redraw.
void EepromPanel::showPage(int page) {
    if (page < 0 || page >= pageCount() || page == model_->page()) return;
    model_->setPage(page);
    refresh();
}

// People count pages from 1 and the model from 0, so "2" goes to page index 1. Text that is no
// number or is out of range stays in the field to be corrected; it is cleared after a jump,
// including one to the page already shown, which is why showPage() is not used here.
void EepromPanel::jumpToPage() {
    const QString text = pageField_->text().trimmed();
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (text.isEmpty() || !ok) return;
    const int p = number - 1;
    if (p < 0 || p > pageCount() - 1) return;
    model_->setPage(p);
    pageField_->clear();
    refresh();
}

// --- Screen ------------------------------------------------------------------------

void EepromPanel::refresh() {
    using l10n::tr;
    qDebug().noquote() << QStringLiteral("构建数据显示: displayData.length=%1, eepromCapacity=%2")
                              .arg(image().size())
                              .arg(capacity_);
    // A value that is not among the items shows no selection and stays in force.
    const auto show = [](OptionDropdown *dd, const QStringList &items, const QString &value) {
        // Refilling a list must not look like a choice: a sourceChosen from here could call
        // chooseType() or chooseModel(), which would wipe the image and enter refresh() again.
        const QSignalBlocker block(dd);
        dd->setOptions(items, value);
        if (!items.contains(value)) dd->setCurrentIndex(-1);
    };
    show(dropdown(kChannel), optionList(kChannel), channel_);
    show(dropdown(kClock), optionList(kClock), clock_);
    show(dropdown(kType), options_.typeNames(), type_);
    show(dropdown(kModel), options_.modelsOf(type_), eepromModel_);
    capacityBox_->setText(formatCapacity(capacity_));
    capacityTitle_->setText(tr("容量: {0}", {formatCapacity(capacity_)}));

    {
        const QSignalBlocker block(scannedList_);
        // clear() loses the selection, so the index is saved first. With three addresses and index
        // 2 it is restored to 2; with -1, or an index past the end, the first address is selected.
        const int keep = scannedList_->currentIndex();
        scannedList_->clear();
        for (int a : scanned_) scannedList_->addItem(hexName(a), a);
        if (!scanned_.isEmpty())
            scannedList_->setCurrentIndex(keep >= 0 && keep < scanned_.size() ? keep : 0);
    }
    // Stack page 0 is the text field and page 1 the scanned list, in the order buildSettings()
    // added them. slaveAddress() makes the same test on scanned_, so the control on view is the
    // one that counts.
    addressStack_->setCurrentIndex(scanned_.isEmpty() ? 0 : 1);

    // Up to 1024 bytes fit on one page, so there is nothing to turn.
    pageRow_->setVisible(capacity_ > 1024);
    pageLabel_->setText(tr("页面: {0}/{1}", {page() + 1, pageCount()}));
    pageTotal_->setText(QStringLiteral("/") + QString::number(pageCount()));
    previous_->setEnabled(page() >= 1);
    next_->setEnabled(page() < pageCount() - 1);
    refreshButtons();
}

// Applies running_ to the controls. Saving stays possible because it only reads the image, and
// channel and clock stay open because a running operation took its values at the start. Only a
// read makes the table read-only, as its reply replaces the whole image and would discard edits.
void EepromPanel::refreshButtons() {
    using l10n::tr;
    const bool busy = isBusy();
    for (QPushButton *b : {scanButton_, readButton_, writeButton_, verifyButton_, openButton_,
                           onesButton_, zerosButton_})
        b->setEnabled(!busy);
    dropdown(kType)->setEnabled(!busy);
    dropdown(kModel)->setEnabled(!busy);
    model_->setReadOnly(running_ == Operation::Read);
    scanButton_->setText(running_ == Operation::Scan ? tr("扫描中...") : tr("扫描从机"));
    readButton_->setText(running_ == Operation::Read ? tr("读取中...") : tr("读数据"));
    writeButton_->setText(running_ == Operation::Write ? tr("写入中...") : tr("写数据"));
    verifyButton_->setText(running_ == Operation::Verify ? tr("校验中...") : tr("校验数据"));
    // The accessible name follows the caption, so a screen reader also hears that an operation is
    // in progress.
    for (QPushButton *b : {scanButton_, readButton_, writeButton_, verifyButton_})
        b->setAccessibleName(b->text());
}

// Sets the fixed captions again in the current language. Texts that hold numbers or depend on
// running_ are left to the refresh() at the end, so they are worded in one place.
void EepromPanel::retranslate() {
    using l10n::tr;
    settingsHeading_->setText(tr("设置"));
    for (OptionField *f : fields_) {
        f->retranslate();
        // The cast holds because fields_ is filled only in buildSettings(), where each field gets
        // an OptionDropdown as its control.
        static_cast<OptionDropdown *>(f->control())->retranslate();
    }
    capacityLabel_->setText(tr("EEPROM容量:"));
    capacityBox_->setAccessibleName(tr("EEPROM容量:"));
    addressLabel_->setText(tr("EEPROM地址:"));
    addressField_->setAccessibleName(tr("EEPROM地址:"));
    scannedList_->setAccessibleName(tr("EEPROM地址:"));
    scannedListLabel_->setText(tr("EEPROM地址:"));
    actionHeading_->setText(tr("操作"));
    openButton_->setText(tr("打开文件"));
    saveButton_->setText(tr("保存数据"));
    onesButton_->setText(tr("全部写1"));
    zerosButton_->setText(tr("全部写0"));
    displayTitle_->setText(tr("显示"));
    jumpLabel_->setText(tr("跳转到: "));
    pageField_->setPlaceholderText(tr("页码"));
    pageField_->setAccessibleName(tr("页码"));
    jumpButton_->setText(tr("跳转"));
    previous_->setToolTip(tr("上一页"));
    previous_->setAccessibleName(tr("上一页"));
    next_->setToolTip(tr("下一页"));
    next_->setAccessibleName(tr("下一页"));
    table_->setAccessibleName(tr("十六进制数据") + QStringLiteral(" / ") + tr("ASCII数据"));
    if (addressCaption_) addressCaption_->setText(tr("地址"));
    header_->viewport()->update();
    refresh();
}

// --- Operations --------------------------------------------------------------------

std::optional<int> EepromPanel::slaveAddress() const {
    // While scanned addresses are listed, the list's choice is the address.
    if (!scanned_.isEmpty()) {
        // A position in the list is also a position in scanned_, because refresh() adds the
        // addresses in that order.
        const int index = scannedList_->currentIndex();
        if (index < 0 || index >= scanned_.size()) return std::nullopt;
        return scanned_.at(index);
    }
    const QString text = addressField_->text().trimmed();
    bool ok = false;
    int value = 0;
    // The prefix decides the base: "0x50" is 80, while "50" is decimal 50. Signs are refused by
    // hand because toInt() would accept them, and "+5" or "-0" would then pass the range check.
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        const QString digits = text.mid(2);
        if (digits.isEmpty() || digits.startsWith(QLatin1Char('+')) ||
            digits.startsWith(QLatin1Char('-')))
            return std::nullopt;
        value = digits.toInt(&ok, 16);
    } else {
        if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
            return std::nullopt;
        value = text.toInt(&ok, 10);
    }
    // An I2C address here has seven bits, so "0x7F" (127) is the highest accepted and "0x80" (128)
    // is refused. Empty text fails through ok.
    if (!ok || value < 0 || value > 127) return std::nullopt;
    return value;
}

// Checks the address and then the channel, and reports the first that is wrong. The outputs are
// written only when both are good. Callers run it before they set running_, so a refusal leaves
// the panel idle. failureText is a translation key whose {0} receives the reason.
bool EepromPanel::takeTarget(int *channel, int *address, const char *failureText) {
    const auto a = slaveAddress();
    if (!a) {
        showErrorStatus(l10n::tr("请输入有效的EEPROM地址"));
        return false;
    }
    bool ok = false;
    const int c = channel_.trimmed().toInt(&ok, 10);
    if (!ok || c < 0 || c > 255) {
        showErrorStatus(l10n::tr(failureText, {l10n::tr("无效的通道索引: {0}", {channel_})}));
        return false;
    }
    *channel = c;
    *address = *a;
    return true;
}

// Called before a final reply is handled, so the code that follows sees an idle panel and the
// buttons are enabled again on failure too.
void EepromPanel::finishOperation() {
    running_ = Operation::None;
    refreshButtons();
}

void EepromPanel::onProgress(const QVariantMap &) {
    // Nothing of a progress reply is shown; the screen is rebuilt.
    refresh();
}

namespace {
// Separates the reports sent during an operation from its last reply. In read, write and verify, a
// reply without this mark ends the operation.
bool isProgress(const QVariantMap &reply) {
    return reply.value(QStringLiteral("type")).toString() == QLatin1String("progress");
}
}  // namespace

void EepromPanel::readData() {
    if (isBusy()) return;
    eeprom::Args args;
    if (!takeTarget(&args.channel, &args.address, "读取数据失败: {0}")) return;
    args.sn = sn();
    args.clock = eeprom::clockOf(clock_);
    args.pageSize = pageSize();
    args.count = capacity_;
    args.language = language();
    running_ = Operation::Read;
    refreshButtons();
    // The size asked for is kept with the callback, so the reply is checked against the request
    // and not just against the capacity at the time it arrives.
    const int expected = capacity_;
    worker::runOneShot<eeprom::Args>(this, args, &eeprom::readImage,
                                     [this, expected](const QVariantMap &reply) {
                                         if (isProgress(reply)) return onProgress(reply);
                                         finishOperation();
                                         acceptReadReply(reply, expected);
                                     });
}

bool EepromPanel::acceptReadReply(const QVariantMap &reply, int requested) {
    // The presence of the key marks a successful run; a reply without it is passed to
    // reportReply() with the failure text.
    if (!reply.contains(QStringLiteral("success"))) {
        reportReply(reply, QString(), QStringLiteral("读取数据失败: {0}"));
        return false;
    }
    // A missing "data" entry becomes an empty array and fails the size check below. With 256 bytes
    // requested, a reply of 200 is refused and the image stays as it was.
    const QByteArray data = reply.value(QStringLiteral("data")).toByteArray();
    // Only a whole chip of the size shown replaces the image.
    if (data.size() != requested || requested != capacity_) {
        showErrorStatus(
            l10n::tr("读取数据失败: {0}",
                     {l10n::tr("读取到 {0} 字节，与容量 {1} 字节不符", {data.size(), capacity_})}));
        return false;
    }
    setImage(data);
    qDebug().noquote() << QStringLiteral("读取到数据: %1 字节").arg(data.size());
    showSuccessStatus(l10n::tr("读取成功，读取 {0} 字节", {data.size()}));
    return true;
}

void EepromPanel::writeData() {
    if (isBusy()) return;
    startWrite(model_->image());
}

// The fill replaces the image in the table first, edits included, and the same image is then sent,
// so the table shows what is being written.
void EepromPanel::writeAllOnes() {
    if (isBusy()) return;
    fill(char(0xFF));
    startWrite(model_->image());
}

void EepromPanel::writeAllZeros() {
    if (isBusy()) return;
    fill('\0');
    startWrite(model_->image());
}

// The shared end of the three write actions. It does not test isBusy() itself; each caller does so
// before touching the image.
void EepromPanel::startWrite(const QByteArray &image) {
    eeprom::Args args;
    if (!takeTarget(&args.channel, &args.address, "写入数据失败: {0}")) return;
    args.sn = sn();
    args.clock = eeprom::clockOf(clock_);
    args.pageSize = pageSize();
    args.image = image;
    args.language = language();
    running_ = Operation::Write;
    refreshButtons();
    worker::runOneShot<eeprom::Args>(
        this, args, &eeprom::writeImage, [this](const QVariantMap &reply) {
            if (isProgress(reply)) return onProgress(reply);
            finishOperation();
            // The count shown is the one the reply gives, not the size of the image.
            if (reply.contains(QStringLiteral("success")))
                showSuccessStatus(l10n::tr("写入成功，写入 {0} 字节",
                                           {reply.value(QStringLiteral("writtenBytes"))}));
            else
                reportReply(reply, QString(), QStringLiteral("写入数据失败: {0}"));
        });
}

void EepromPanel::verifyData() {
    if (isBusy()) return;
    eeprom::Args args;
    if (!takeTarget(&args.channel, &args.address, "校验数据失败: {0}")) return;
    args.sn = sn();
    args.clock = eeprom::clockOf(clock_);
    args.pageSize = pageSize();
    args.image = model_->image();
    args.language = language();
    running_ = Operation::Verify;
    refreshButtons();
    worker::runOneShot<eeprom::Args>(
        this, args, &eeprom::verifyImage, [this](const QVariantMap &reply) {
            if (isProgress(reply)) return onProgress(reply);
            finishOperation();
            if (!reply.contains(QStringLiteral("success"))) {
                reportReply(reply, QString(), QStringLiteral("校验数据失败: {0}"));
                return;
            }
            // Two results are kept apart here: the check above handles a comparison that could not
            // be carried out, while this one handles a comparison that ran and may have found
            // differing bytes.
            if (reply.value(QStringLiteral("verified")).toBool())
                showSuccessStatus(l10n::tr("校验成功，数据完全一致"));
            else
                showErrorStatus(l10n::tr("校验失败，有 {0} 个字节数据和写入数据不同！",
                                         {reply.value(QStringLiteral("diffCount"))}));
        });
}

void EepromPanel::scanSlaveAddresses() {
    if (isBusy()) return;
    // The channel is checked here and not through takeTarget(), which would also demand a valid
    // address, the very thing a scan is meant to find.
    bool ok = false;
    const int channel = channel_.trimmed().toInt(&ok, 10);
    if (!ok || channel < 0 || channel > 255) {
        showErrorStatus(
            l10n::tr("扫描从机地址失败: {0}", {l10n::tr("无效的通道索引: {0}", {channel_})}));
        return;
    }
    // Old results go before the scan starts. An empty scanned_ brings the text field back, which
    // needs the full refresh() below and not just refreshButtons().
    scanned_.clear();
    addressField_->clear();
    eeprom::Args args;
    args.sn = sn();
    args.channel = channel;
    args.clock = eeprom::clockOf(clock_);
    args.language = language();
    running_ = Operation::Scan;
    refresh();
    worker::runOneShot<eeprom::Args>(
        this, args,
        [](const eeprom::Args &a, const worker::Post &) { return eeprom::scanSlaveAddresses(a); },
        [this](const QVariantMap &reply) {
            finishOperation();
            if (reply.contains(QStringLiteral("success"))) {
                for (const QVariant &v : reply.value(QStringLiteral("slaveAddresses")).toList())
                    scanned_.append(v.toInt());
                {
                    const QSignalBlocker block(scannedList_);
                    // With no selection, refresh() picks the first entry, which is the same
                    // address that is put into the text field next.
                    scannedList_->setCurrentIndex(-1);
                }
                if (!scanned_.isEmpty()) addressField_->setText(hexName(scanned_.first()));
                refresh();
            } else {
                // The display is brought up to date before the failure is reported. With scanned_
                // empty, the address comes from the text field again.
                refresh();
                reportReply(reply, QString(), QStringLiteral("扫描从机地址失败: {0}"));
            }
        });
}

// --- Files -------------------------------------------------------------------------

namespace {
// Builds one entry of a file dialog's filter: a translated name and the pattern in brackets.
// openFile() joins the two with ";;", which Qt takes as the separator between filters.
QString binFilter() { return l10n::tr("二进制文件") + QStringLiteral(" (*.bin)"); }
QString hexFilter() { return l10n::tr("十六进制文件") + QStringLiteral(" (*.hex)"); }
}  // namespace

void EepromPanel::openFile() {
    if (isBusy()) return;
    dialogs::chooseOpenFile(
        this, l10n::tr("打开文件"), binFilter() + QStringLiteral(";;") + hexFilter(),
        [this](const QString &path) {
            // An operation started meanwhile owns the image.
            if (path.isEmpty() || isBusy()) return;
            // The capacity is read when the path arrives, so a model chosen while the dialog was
            // open is taken into account.
            const eeprom_file::Loaded loaded = eeprom_file::load(path, capacity_);
            if (!loaded.ok) {
                showErrorStatus(loaded.errorText());
                return;
            }
            QByteArray image = loaded.bytes;
            // A shorter file is filled up with zeros, as the image has to cover the whole chip:
            // 100 bytes loaded for a capacity of 256 get 156 zeros. The message below still gives
            // the file's own 100 bytes.
            image.append(QByteArray(capacity_ - image.size(), '\0'));
            setImage(image);
            showSuccessStatus(l10n::tr("文件加载成功: {0} ({1} 字节)",
                                       {QFileInfo(path).fileName(), loaded.bytes.size()}));
        });
}

void EepromPanel::saveData() {
    if (model_->image().isEmpty()) {
        showErrorStatus(l10n::tr("没有数据可保存"));
        return;
    }
    // One format question at a time; a further click while it is open does nothing.
    if (saveDialog_) return;
    saveDialog_ = new EepromSaveFormatDialog(this);
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
    // finished clears the pointer for both answers, and on saving it does so before formatChosen
    // reaches saveAs().
    saveDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(saveDialog_, &QDialog::finished, this, [this] { saveDialog_ = nullptr; });
    connect(saveDialog_, &EepromSaveFormatDialog::formatChosen, this, &EepromPanel::saveAs);
    saveDialog_->open();
}

// Any format other than "hex" is saved as binary. The kind is fixed here and captured, so the
// suffix, the filter and the written content agree.
void EepromPanel::saveAs(const QString &format) {
    const eeprom_file::Kind kind =
        format == QLatin1String("hex") ? eeprom_file::Kind::Hex : eeprom_file::Kind::Binary;
    const QString suffix = eeprom_file::suffixOf(kind);
    dialogs::chooseSaveFile(
        this, l10n::tr("保存数据"), QStringLiteral("eeprom_data.") + suffix,
        kind == eeprom_file::Kind::Hex ? hexFilter() : binFilter(), suffix,
        [this, kind](const QString &path) {
            // Exactly the name the dialog confirmed: an ending added here
            // would replace a file the user was never asked about.
            if (path.isEmpty()) return;
            // The image is taken once the path is known, so edits made up to then are included,
            // and the size reported is that of the bytes saved.
            const QByteArray image = model_->image();
            // An empty string from save() means success; otherwise it is the reason shown to the
            // user.
            const QString why = eeprom_file::save(path, kind, image);
            if (!why.isEmpty()) {
                showErrorStatus(l10n::tr("保存文件失败: {0}", {why}));
                return;
            }
            showSuccessStatus(l10n::tr("数据保存成功: {0} ({1} 字节)", {path, image.size()}));
        });
}

// Null when no question is open.
EepromSaveFormatDialog *EepromPanel::saveFormatDialog() const { return saveDialog_.data(); }
