/*
 * Builds the SPI panel and carries a click through to a device job and back. Dropdown choices are
 * kept as untranslated source texts in members that `selectionFor` finds by label, and `busConfig`
 * turns them into numbers when an operation starts. The three click handlers check their own
 * fields and then share `run`, which marks the panel busy, starts a one-shot worker and, on the
 * reply, clears the mark and shows the result. Widgets must exist before options load or texts are
 * translated, because both steps write into them.
 */
#include "widgets/spi/spi_ui.h"

#include "l10n/l10n.h"
#include "widgets/common/iic_result_view.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/common/option_field.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using bus::data_text::Format;

// These texts are lookup keys as well as captions: `selectionFor`, `field` and the option lists
// all find a setting by them.
const QString kChannel = QStringLiteral("通道索引");
const QString kMode = QStringLiteral("主从模式");
const QString kCpol = QStringLiteral("时钟极性");
const QString kCpha = QStringLiteral("时钟相位");
const QString kChipSelect = QStringLiteral("片选极性");
const QString kClock = QStringLiteral("时钟频率");
const QString kFormat = QStringLiteral("数据格式");

QFrame *card(QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("spiCard"));
    return f;
}

using maintenance_ui::plainLabel;

QPlainTextEdit *dataField(QWidget *parent, int lines) {
    auto *e = new QPlainTextEdit(parent);
    // Tab leaves the field instead of inserting a tab character, so the keyboard can reach the
    // controls after it.
    e->setTabChangesFocus(true);
    // The height follows the font: with a line spacing of 18, three lines give 18 * 3 + 16 = 70
    // pixels.
    e->setFixedHeight(e->fontMetrics().lineSpacing() * lines + 16);
    return e;
}

// Reverses the list of ints in a job's reply, so 255 becomes byte 0xFF again. A reply without data
// gives an empty array.
QByteArray bytesOf(const QVariant &data) {
    QByteArray out;
    for (const QVariant &v : data.toList()) out.append(static_cast<char>(v.toInt() & 0xFF));
    return out;
}

}  // namespace

QStringList SpiPanel::labels() {
    // The order matters: `buildSettings` appends one field per label in this order, and `field`
    // uses a label's index here as the index into `fields_`.
    return {kChannel, kMode, kCpol, kCpha, kChipSelect, kClock, kFormat};
}

SpiPanel::SpiPanel(int sn, const QString &model, QWidget *parent)
    : SpiPanel(sn, model, bus::shippedFeatureListPath(), parent) {}

SpiPanel::SpiPanel(int sn, const QString &model, const QString &featureListPath, QWidget *parent)
    : BusPanelFrame(sn, model,
                    Setup{QStringLiteral("spi"), QStringLiteral("SPI"), labels(), featureListPath},
                    parent) {
    // `build` creates the count fields filled in below, and the dropdowns that `optionsLoaded`
    // writes to, so loading starts last.
    build();
    readCount_->setText(QStringLiteral("1"));
    writeReadCount_->setText(QStringLiteral("1"));
    startLoading();
}

SpiPanel::~SpiPanel() = default;  // a running worker finishes; its reply is dropped

Format SpiPanel::format() const { return bus::data_text::formatFromSource(dataFormat_); }

// Returns the address of the member so that callers can both read and replace the choice; an
// unknown label gives null, which they have to check unless the label comes from `labels()`.
QString *SpiPanel::selectionFor(const QString &label) {
    if (label == kChannel) return &channel_;
    if (label == kMode) return &mode_;
    if (label == kCpol) return &cpol_;
    if (label == kCpha) return &cpha_;
    if (label == kChipSelect) return &chipSelect_;
    if (label == kClock) return &clock_;
    if (label == kFormat) return &dataFormat_;
    return nullptr;
}

QString SpiPanel::selection(const QString &label) const {
    // The cast only lets the lookup be shared; nothing is written through the pointer here.
    QString *s = const_cast<SpiPanel *>(this)->selectionFor(label);
    return s ? *s : QString();
}

spi::BusConfig SpiPanel::busConfig() const {
    // Built afresh from the current choices on each call, so a changed setting takes effect with
    // the next operation. For example, "从机" with "3MHz" gives mode 1 and 3000000 Hz.
    spi::BusConfig c;
    c.mode = spi::modeOf(mode_);
    c.baudRate = spi::clockFrequencyOf(clock_);
    c.cpha = spi::cphaOf(cpha_);
    c.cpol = spi::cpolOf(cpol_);
    c.selPolarity = spi::selPolarityOf(chipSelect_);
    return c;
}

OptionField *SpiPanel::field(const QString &label) const {
    const int at = labels().indexOf(label);
    // `value` gives null for an index beyond the list, so asking before the fields are built does
    // not read out of range.
    return at >= 0 ? fields_.value(at) : nullptr;
}

OptionDropdown *SpiPanel::dropdown(const QString &label) const {
    OptionField *f = field(label);
    // The unchecked cast holds because `buildSettings` puts an OptionDropdown into each field it
    // makes. Another kind of control there would need a change here and in `retranslate`.
    return f ? static_cast<OptionDropdown *>(f->control()) : nullptr;
}

QString SpiPanel::readResult() const { return readView_->text(); }
QString SpiPanel::writeReadResult() const { return writeReadView_->text(); }

void SpiPanel::build() {
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSettings());
    // The stretch of 1 gives the operations the width left over by the fixed settings column.
    row->addWidget(buildOperations(), 1);
    setWorkingView(content);
    // Needs both halves: it sets the texts of the headings, fields, buttons and result views made
    // by the two calls above.
    retranslate();
}

QWidget *SpiPanel::buildSettings() {
    auto *scroll = new QScrollArea(this);
    scroll->setFixedWidth(300);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setProperty("vkRole", QStringLiteral("settingsColumn"));
    auto *inner = new QWidget(scroll);
    auto *l = new QVBoxLayout(inner);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(16);
    settingsHeading_ = plainLabel(inner);
    QFont f = settingsHeading_->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    settingsHeading_->setFont(f);
    l->addWidget(settingsHeading_);
    for (const QString &label : labels()) {
        auto *dd = new OptionDropdown;
        auto *field = new OptionField(label + QStringLiteral(":"), dd, inner);
        // The label is captured by value, because the lambda outlives the loop that names it.
        connect(dd, &OptionDropdown::sourceChosen, this, [this, label](const QString &source) {
            QString *sel = selectionFor(label);
            // An empty source leaves the earlier choice in place.
            if (sel == nullptr || source.isEmpty()) return;
            *sel = source;
            // Only the data format changes what the data fields suggest; the other settings are
            // simply read at the next operation.
            if (label == kFormat) refreshDataHints();
        });
        fields_.append(field);
        l->addWidget(field);
    }
    l->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

QWidget *SpiPanel::buildOperations() {
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    auto *l = new QVBoxLayout(inner);
    l->setContentsMargins(16, 16, 16, 16);
    l->setSpacing(16);

    // Titles and labels are created without text and noted in `texts_` with their source;
    // `retranslate` fills them in, and does so again when it is called later. A title has no
    // buddy, which is how that method tells it from a field's label.
    auto title = [this](QWidget *parent, const char *source) {
        QLabel *t = plainLabel(parent);
        QFont f = t->font();
        f.setPixelSize(16);
        f.setWeight(QFont::DemiBold);
        t->setFont(f);
        texts_.append({t, QString::fromUtf8(source)});
        return t;
    };
    auto label = [this](QWidget *parent, const char *source, QWidget *buddy) {
        QLabel *t = plainLabel(parent);
        // The buddy link does double duty: `retranslate` follows it to give the field its
        // accessible name.
        t->setBuddy(buddy);
        texts_.append({t, QString::fromUtf8(source)});
        return t;
    };
    auto button = [](QWidget *parent) {
        auto *b = new QPushButton(parent);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setMinimumWidth(96);
        return b;
    };
    auto countField = [](QWidget *parent) {
        auto *e = new QLineEdit(parent);
        e->setPlaceholderText(QStringLiteral("1"));
        e->setMaximumWidth(160);
        return e;
    };

    {  // Write
        QFrame *c = card(inner);
        auto *v = new QVBoxLayout(c);
        v->addWidget(title(c, "写数据"));
        auto *r = new QHBoxLayout;
        // The field is created before its label, since the label takes it as its buddy; the
        // layouts decide the order on screen.
        writeData_ = dataField(c, 3);
        auto *column = new QVBoxLayout;
        column->addWidget(label(c, "数据", writeData_));
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(writeData_, 1);
        writeSuffix_ = plainLabel(c);
        writeSuffix_->setProperty("vkRole", QStringLiteral("muted"));
        fieldRow->addWidget(writeSuffix_, 0, Qt::AlignBottom);
        column->addLayout(fieldRow);
        r->addLayout(column, 1);
        writeButton_ = button(c);
        connect(writeButton_, &QPushButton::clicked, this, &SpiPanel::writeDataNow);
        r->addWidget(writeButton_, 0, Qt::AlignBottom);
        v->addLayout(r);
        l->addWidget(c);
    }
    {  // Read
        QFrame *c = card(inner);
        auto *v = new QVBoxLayout(c);
        v->addWidget(title(c, "读数据"));
        auto *r = new QHBoxLayout;
        readCount_ = countField(c);
        // The write-read card uses the same caption, so `retranslate` gives the two count fields
        // different accessible names.
        r->addWidget(label(c, "读取字节数", readCount_));
        r->addWidget(readCount_);
        r->addStretch();
        readButton_ = button(c);
        connect(readButton_, &QPushButton::clicked, this, &SpiPanel::readDataNow);
        r->addWidget(readButton_);
        v->addLayout(r);
        // The view receives the source text of its hint, and `retranslate` is passed on to it
        // together with the other widgets.
        readView_ = new IicResultView(QStringLiteral("执行读取操作后，数据将显示在这里"), 96, c);
        v->addWidget(readView_);
        l->addWidget(c);
    }
    {  // Write-read
        QFrame *c = card(inner);
        auto *v = new QVBoxLayout(c);
        v->addWidget(title(c, "写读数据"));
        writeReadData_ = dataField(c, 2);
        // The data field goes into the row below its label, beside the suffix that shows the
        // number format.
        v->addWidget(label(c, "写入数据", writeReadData_));
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(writeReadData_, 1);
        writeReadSuffix_ = plainLabel(c);
        writeReadSuffix_->setProperty("vkRole", QStringLiteral("muted"));
        fieldRow->addWidget(writeReadSuffix_, 0, Qt::AlignBottom);
        v->addLayout(fieldRow);
        auto *r = new QHBoxLayout;
        writeReadCount_ = countField(c);
        r->addWidget(label(c, "读取字节数", writeReadCount_));
        r->addWidget(writeReadCount_);
        r->addStretch();
        writeReadButton_ = button(c);
        connect(writeReadButton_, &QPushButton::clicked, this, &SpiPanel::writeReadDataNow);
        r->addWidget(writeReadButton_);
        v->addLayout(r);
        writeReadView_ =
            new IicResultView(QStringLiteral("执行写读操作后，数据将显示在这里"), 96, c);
        v->addWidget(writeReadView_);
        l->addWidget(c);
    }
    l->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

void SpiPanel::optionsLoaded() {
    for (const QString &label : labels()) {
        // Repeats are removed and the shortened list stored back, so the stored options and the
        // dropdown agree.
        const QStringList unique = bus::withoutRepeats(optionList(label));
        setOptionList(label, unique);
        QString *sel = selectionFor(label);
        *sel = bus::offeredSelection(unique, *sel);
        // The member has been updated just before, so the dropdown shows the same choice that
        // `busConfig` will read.
        dropdown(label)->setOptions(unique, *sel);
    }
    // The format choice may have changed above without passing through the `sourceChosen` handler.
    refreshDataHints();
}

void SpiPanel::retranslate() {
    settingsHeading_->setText(l10n::tr("设置"));
    for (OptionField *f : std::as_const(fields_)) {
        f->retranslate();
        static_cast<OptionDropdown *>(f->control())->retranslate();
    }
    for (const auto &[label, source] : std::as_const(texts_)) {
        label->setText(l10n::tr(source));
        // Gives each buddy its label's plain text as a first name; the two count fields are
        // renamed below, so this loop has to run before that.
        if (label->buddy()) label->buddy()->setAccessibleName(label->text());
    }
    // Both count fields show "读取字节数"; their names say which operation
    // each one counts for, as the card titles above them do.
    const QString count = l10n::tr("读取字节数");
    // The name joins card and caption, as in "读数据：读取字节数", and replaces the one the loop above set.
    readCount_->setAccessibleName(l10n::tr("{0}：{1}", {l10n::tr("读数据"), count}));
    writeReadCount_->setAccessibleName(l10n::tr("{0}：{1}", {l10n::tr("写读数据"), count}));
    // A screen reader names a field by the label related to it rather than by
    // the field's own name: each label is named as its field, so the two
    // "读取字节数" labels are heard with their operation too.
    for (const auto &[label, source] : std::as_const(texts_))
        if (label->buddy()) label->setAccessibleName(label->buddy()->accessibleName());
    readView_->retranslate();
    writeReadView_->retranslate();
    // The two result areas show the same texts; their names add the card.
    const std::pair<IicResultView *, const char *> views[] = {{readView_, "读数据"},
                                                              {writeReadView_, "写读数据"}};
    for (const auto &[view, card] : views)
        view->setSpokenNames(l10n::tr("{0}：{1}", {l10n::tr(card), l10n::tr("读取结果")}),
                             l10n::tr("{0}：{1}", {l10n::tr(card), l10n::tr("清空")}));
    refreshButtons();
    refreshDataHints();
}

void SpiPanel::refreshDataHints() {
    // The placeholders and suffixes both follow the chosen format: Hex shows "01 02 03" and "HEX",
    // anything else "1, 2, 3" and "DEC".
    const bool hex = format() == Format::Hex;
    for (QPlainTextEdit *e : {writeData_, writeReadData_})
        e->setPlaceholderText(hex ? QStringLiteral("01 02 03") : QStringLiteral("1, 2, 3"));
    for (QLabel *s : {writeSuffix_, writeReadSuffix_})
        s->setText(hex ? QStringLiteral("HEX") : QStringLiteral("DEC"));
}

void SpiPanel::refreshButtons() {
    // Read once for all three rows: while one operation runs, the others are disabled too and also
    // show their busy text. Callers change `running_` before they call this.
    const bool busy = isBusy();
    const struct {
        QPushButton *button;
        const char *idle;
        const char *busy;
    } rows[] = {{writeButton_, "写入", "写入中..."},
                {readButton_, "读取", "读取中..."},
                {writeReadButton_, "写读", "写读中..."}};
    for (const auto &r : rows) {
        r.button->setEnabled(!busy);
        r.button->setText(l10n::tr(busy ? r.busy : r.idle));
        r.button->setAccessibleName(r.button->text());
    }
}

std::optional<int> SpiPanel::takeChannel(const char *failureSource) {
    const auto ch = bus::data_text::parseNumber(channel_, Format::Decimal, 255);
    // The prefix is tested separately so that "0x1" is refused whatever the parser makes of it:
    // the channel has to be decimal. The error is shown here, and the empty result tells the
    // caller to stop.
    if (!ch || channel_.trimmed().startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        showErrorStatus(l10n::tr(failureSource, {l10n::tr("无效的十进制数值: {0}", {channel_})}));
        return std::nullopt;
    }
    return static_cast<int>(*ch);
}

void SpiPanel::writeDataNow() {
    // Covers calls that do not come from the button, which is disabled while an operation runs.
    if (isBusy()) return;
    const auto data = takeData(writeData_, format(), spi::kMaxWriteBytes);
    if (!data) return;
    const auto channel = takeChannel("写入数据失败: {0}");
    if (!channel) return;
    // Only the operation's own values are set here; `run` adds the serial number, the bus settings
    // and the language.
    spi::Args args;
    args.channel = *channel;
    args.data = *data;
    run(Operation::Write, args, "写入成功，写入 {0} 字节", "写入数据失败: {0}");
}

void SpiPanel::readDataNow() {
    if (isBusy()) return;
    // An absent count or channel ends the handler before `run`, so the panel is not marked busy
    // for input that was turned down.
    const auto count = takeCount(readCount_, spi::kMaxReadBytes);
    if (!count) return;
    const auto channel = takeChannel("读取数据失败: {0}");
    if (!channel) return;
    spi::Args args;
    args.channel = *channel;
    args.count = *count;
    run(Operation::Read, args, "读取成功，读取 {0} 字节", "读取数据失败: {0}");
}

void SpiPanel::writeReadDataNow() {
    if (isBusy()) return;
    // The data is checked before the count.
    const auto data = takeData(writeReadData_, format(), spi::kMaxWriteReadBytes);
    if (!data) return;
    // The number of bytes to read has its own limit and need not match the number of bytes
    // written.
    const auto count = takeCount(writeReadCount_, spi::kMaxReadBytes);
    if (!count) return;
    const auto channel = takeChannel("写读数据失败: {0}");
    if (!channel) return;
    spi::Args args;
    args.channel = *channel;
    args.data = *data;
    args.count = *count;
    run(Operation::WriteRead, args, "写读成功，读取 {0} 字节", "写读数据失败: {0}");
}

void SpiPanel::run(Operation op, spi::Args args, const char *successSource,
                   const char *failureSource) {
    args.sn = sn();
    // The settings are taken as they stand now and travel with the arguments, so changing a
    // dropdown during the transfer does not affect it.
    args.config = busConfig();
    args.language = language();
    // Set before the worker starts, so that the refresh below already shows the busy state; the
    // reply or the catch block resets it.
    running_ = op;
    refreshButtons();
    const QString success = QString::fromUtf8(successSource);
    const QString failure = QString::fromUtf8(failureSource);
    try {
        worker::runOneShot<spi::Args>(
            this, std::move(args),
            [op](const spi::Args &a, const worker::Post &) {
                // The job works from its arguments and the captured `op` alone and does not touch
                // the panel.
                switch (op) {
                    case Operation::Write:
                        return spi::writeBytes(a);
                    case Operation::Read:
                        return spi::readBytes(a);
                    case Operation::WriteRead:
                        return spi::writeReadBytes(a);
                    case Operation::None:
                        break;
                }
                // An empty map has no "success" key, so the reply handler would treat it as a
                // failure.
                return QVariantMap();
            },
            [this, op, success, failure](const QVariantMap &reply) {
                // Cleared before the result is shown, so the buttons work again on success and
                // failure alike.
                running_ = Operation::None;
                refreshButtons();
                if (reply.contains(QStringLiteral("success"))) {
                    // A write reply carries only a count, while the other two carry the bytes
                    // themselves.
                    if (op == Operation::Write) {
                        showSuccessStatus(l10n::tr(
                            success, {reply.value(QStringLiteral("writtenBytes")).toInt()}));
                    } else {
                        const QByteArray data = bytesOf(reply.value(QStringLiteral("data")));
                        // The format in force now decides the form; shown results stay as they are.
                        (op == Operation::Read ? readView_ : writeReadView_)
                            ->setText(bus::data_text::format(data, format()));
                        // The count comes from the bytes shown, so the message and the view agree.
                        showSuccessStatus(l10n::tr(success, {int(data.size())}));
                    }
                } else {
                    reportReply(reply, QString(), failure);
                }
                // Follows both outcomes, once the views and the status are up to date.
                emit operationFinished();
            });
    } catch (const std::exception &e) {
        // If starting the worker throws, the panel would otherwise stay busy, so the mark is taken
        // back here. This path does not emit `operationFinished`.
        running_ = Operation::None;
        refreshButtons();
        showErrorStatus(l10n::tr(failure, {QString::fromUtf8(e.what())}));
    }
}
