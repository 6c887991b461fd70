/*
 * Builds one board's register panel and turns the typed texts into one-shot worker jobs. The
 * constructor calls build() once, sets the start values and then calls retranslate(), which fills
 * in the texts and ends in refresh(); refresh() copies the state members into the widgets, so a
 * change to them must be followed by it. A button's slot checks its fields, parses them into an
 * Args and passes that to start(). start() adds the shared settings, holds busy_ until the reply
 * comes, and stores a read's result as text.
 */
#include "widgets/mipi_rffe/mipi_rffe_ui.h"

#include "l10n/l10n.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/common/message_bar.h"
#include "widgets/common/option_dropdown.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using bus::data_text::Format;
using rffe::FieldKind;

constexpr int kErrorMsecs = 3000;
constexpr int kSuccessMsecs = 2000;
constexpr int kChannels = 8;

using maintenance_ui::plainLabel;

QFrame *card(QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setObjectName(QStringLiteral("rffeCard"));
    return f;
}

}  // namespace

// The first entry has to match the start value of clock_, 100000: the box shows its first item at
// the start, and clock_ changes only when the user picks one.
QList<QPair<QString, int>> MipiRffePanel::clockChoices() {
    return {{QStringLiteral("100KHz"), 100000},
            {QStringLiteral("50KHz"), 50000},
            {QStringLiteral("10KHz"), 10000},
            {QStringLiteral("1KHz"), 1000}};
}

MipiRffePanel::MipiRffePanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    build();
    // Start values of the fields.
    usid_->setText(QStringLiteral("0x08"));
    for (RffeValueField *f :
         {reg0Value_, writeAddress_, writeValue_, readAddress_, extWriteAddress_, extReadAddress_})
        f->setText(QStringLiteral("0"));
    // "0" alone would be an odd number of hexadecimal digits.
    extWriteData_->setText(QStringLiteral("00"));
    extReadLength_->setText(QStringLiteral("1"));
    retranslate();
}

MipiRffePanel::~MipiRffePanel() = default;  // a running worker finishes; its reply is dropped

Format MipiRffePanel::format() const { return bus::data_text::formatFromSource(dataFormat_); }

// The fields a format change empties. usid_ is left out, so its text survives the change, and
// refresh() and retranslate() handle it by name. A field added to a card belongs in this list too,
// or it would miss the new format and the new language.
QList<RffeValueField *> MipiRffePanel::valueFields() const {
    return {reg0Value_,       writeAddress_, writeValue_,     readAddress_,
            extWriteAddress_, extWriteData_, extReadAddress_, extReadLength_};
}

void MipiRffePanel::build() {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *settings = new QWidget(this);
    settings->setFixedWidth(300);
    auto *sl = new QVBoxLayout(settings);
    sl->setContentsMargins(16, 16, 16, 16);
    sl->setSpacing(8);
    heading_ = plainLabel(settings);
    QFont hf = heading_->font();
    hf.setPixelSize(18);
    hf.setWeight(QFont::DemiBold);
    heading_->setFont(hf);
    texts_.append({heading_, QStringLiteral("设置")});
    sl->addWidget(heading_);
    sl->addSpacing(8);

    channelLabel_ = plainLabel(settings);
    texts_.append({channelLabel_, QStringLiteral("通道索引:")});
    channelBox_ = new QComboBox(settings);
    for (int ch = 0; ch < kChannels; ++ch) channelBox_->addItem(QString::number(ch), ch);
    channelLabel_->setBuddy(channelBox_);
    // activated reports the user's choices, not changes made by code, so channel_ starts at 0 on
    // its own and agrees with the first item.
    connect(channelBox_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { channel_ = channelBox_->itemData(i).toInt(); });
    sl->addWidget(channelLabel_);
    sl->addWidget(channelBox_);
    sl->addSpacing(8);

    clockLabel_ = plainLabel(settings);
    texts_.append({clockLabel_, QStringLiteral("时钟频率:")});
    clockBox_ = new QComboBox(settings);
    for (const auto &[text, hz] : clockChoices()) clockBox_->addItem(text, hz);
    clockLabel_->setBuddy(clockBox_);
    connect(clockBox_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { clock_ = clockBox_->itemData(i).toInt(); });
    sl->addWidget(clockLabel_);
    sl->addWidget(clockBox_);
    sl->addSpacing(8);

    usid_ = new RffeValueField(QStringLiteral("从机地址:"), FieldKind::Usid, settings);
    sl->addWidget(usid_);
    sl->addSpacing(8);

    formatLabel_ = plainLabel(settings);
    texts_.append({formatLabel_, QStringLiteral("数据格式:")});
    formatBox_ = new OptionDropdown(settings);
    formatBox_->setOptions({bus::data_text::hexSource(), bus::data_text::decimalSource()},
                           dataFormat_);
    formatLabel_->setBuddy(formatBox_);
    connect(formatBox_, &OptionDropdown::sourceChosen, this, &MipiRffePanel::setDataFormat);
    sl->addWidget(formatLabel_);
    sl->addWidget(formatBox_);
    sl->addStretch();
    row->addWidget(settings);

    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::VLine);
    rule->setProperty("vkRole", QStringLiteral("divider"));
    row->addWidget(rule);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *cards = new QWidget(scroll);
    auto *cl = new QVBoxLayout(cards);
    cl->setContentsMargins(16, 16, 16, 16);
    cl->setSpacing(12);

    // One card: title, input row of fields and the button, an optional result row.
    auto addCard = [&](const char *title, const QList<RffeValueField *> &fields,
                       const char *buttonText, void (MipiRffePanel::*run)(),
                       QLineEdit **resultField, QPushButton **clear, QLabel **resultLabel,
                       QString MipiRffePanel::*result) {
        // The four result arguments belong together. With resultField null the others are not
        // touched and no result row is made; otherwise the new widgets are written through the
        // pointers into the panel's members, so none of them may be null.
        QFrame *c = card(cards);
        auto *v = new QVBoxLayout(c);
        v->setContentsMargins(16, 12, 16, 12);
        QLabel *t = plainLabel(c);
        QFont f = t->font();
        f.setWeight(QFont::DemiBold);
        t->setFont(f);
        texts_.append({t, QString::fromUtf8(title)});
        v->addWidget(t);
        auto *inputs = new QHBoxLayout;
        for (RffeValueField *field : fields) {
            // The fields were created without a parent; from here the card owns them.
            field->setParent(c);
            field->setProperty("cardTitle", QString::fromUtf8(title));
            inputs->addWidget(field, 1, Qt::AlignTop);
        }
        auto *button = new QPushButton(c);
        button->setFocusPolicy(Qt::StrongFocus);
        // Kept untranslated, so that a later language change starts from the source text again.
        button->setProperty("sourceText", QString::fromUtf8(buttonText));
        button->setProperty("cardTitle", QString::fromUtf8(title));
        button->setMinimumWidth(88);
        connect(button, &QPushButton::clicked, this, run);
        buttons_.append(button);
        auto *buttonColumn = new QVBoxLayout;
        // Moves the button down beside the line edit: one label's height plus the 4 pixels
        // RffeValueField leaves between its label and its edit. A change to that spacing has to be
        // made here too.
        buttonColumn->addSpacing(plainLabel(c)->sizeHint().height() + 4);
        buttonColumn->addWidget(button);
        buttonColumn->addStretch();
        inputs->addLayout(buttonColumn);
        v->addLayout(inputs);
        if (resultField != nullptr) {
            auto *r = new QHBoxLayout;
            *resultLabel = plainLabel(c);
            r->addWidget(*resultLabel);
            *resultField = new QLineEdit(c);
            (*resultField)->setReadOnly(true);
            (*resultField)->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            (*resultLabel)->setBuddy(*resultField);
            r->addWidget(*resultField, 1);
            *clear = new QPushButton(c);
            (*clear)->setFocusPolicy(Qt::StrongFocus);
            // result is captured by value because the lambda runs long after addCard() has
            // returned. It names the string member to empty; refresh() then blanks the field and
            // disables this button.
            connect(*clear, &QPushButton::clicked, this, [this, result] {
                (this->*result).clear();
                refresh();
            });
            r->addWidget(*clear);
            v->addLayout(r);
        }
        cl->addWidget(c);
    };

    // Created before the cards, since addCard() needs the finished pointers. The kind given here
    // must be the one the operation later uses to parse the text.
    reg0Value_ = new RffeValueField(QStringLiteral("数据"), FieldKind::Reg0Value);
    writeAddress_ = new RffeValueField(QStringLiteral("寄存器地址"), FieldKind::RegAddress);
    writeValue_ = new RffeValueField(QStringLiteral("数据"), FieldKind::Byte);
    readAddress_ = new RffeValueField(QStringLiteral("寄存器地址"), FieldKind::RegAddress);
    extWriteAddress_ = new RffeValueField(QStringLiteral("扩展寄存器地址"), FieldKind::Byte);
    extWriteData_ = new RffeValueField(QStringLiteral("数据 (空格分隔)"), FieldKind::ExtData);
    extReadAddress_ = new RffeValueField(QStringLiteral("扩展寄存器地址"), FieldKind::Byte);
    extReadLength_ = new RffeValueField(QStringLiteral("读取长度"), FieldKind::ReadLength);

    addCard("寄存器0", {reg0Value_}, "写入", &MipiRffePanel::writeReg0, nullptr, nullptr, nullptr,
            nullptr);
    addCard("写寄存器", {writeAddress_, writeValue_}, "写入", &MipiRffePanel::writeReg, nullptr,
            nullptr, nullptr, nullptr);
    addCard("读寄存器", {readAddress_}, "读取", &MipiRffePanel::readReg, &regResultField_,
            &regClear_, &regResultLabel_, &MipiRffePanel::regResult_);
    addCard("写扩展寄存器", {extWriteAddress_, extWriteData_}, "写入", &MipiRffePanel::writeExtReg,
            nullptr, nullptr, nullptr, nullptr);
    addCard("读扩展寄存器", {extReadAddress_, extReadLength_}, "读取", &MipiRffePanel::readExtReg,
            &extResultField_, &extClear_, &extResultLabel_, &MipiRffePanel::extResult_);
    cl->addStretch();
    scroll->setWidget(cards);
    row->addWidget(scroll, 1);
}

void MipiRffePanel::retranslate() {
    // Several cards show the same texts (three "写入", two "读取", their
    // fields' labels): each control's name adds its card's title, so a
    // reader can tell them apart. A reader on Linux says the label related
    // to a field instead of the field's name, so each such label carries its
    // field's name too (the screen still shows the label's own text).
    const auto inCard = [](const QString &card, const QString &text) {
        // The title is a source text and is translated here, while text has to come translated
        // already. In Chinese, "读寄存器" and "读取" give "读寄存器：读取".
        return l10n::tr("{0}：{1}", {l10n::tr(card), text});
    };
    for (const auto &[label, source] : std::as_const(texts_)) label->setText(l10n::tr(source));
    channelBox_->setAccessibleName(l10n::tr("通道索引:"));
    clockBox_->setAccessibleName(l10n::tr("时钟频率:"));
    formatBox_->setAccessibleName(l10n::tr("数据格式:"));
    formatBox_->retranslate();
    usid_->retranslate();
    for (RffeValueField *f : valueFields()) {
        // Goes before setSpokenName(): the field's own retranslate() resets the spoken name to the
        // plain label, which would wipe the card's title. That reset also keeps titles from piling
        // up when the language changes again.
        f->retranslate();
        const QString card = f->property("cardTitle").toString();
        if (!card.isEmpty()) f->setSpokenName(inCard(card, f->edit()->accessibleName()));
    }
    for (QPushButton *b : std::as_const(buttons_)) {
        b->setText(l10n::tr(b->property("sourceText").toString()));
        b->setAccessibleName(inCard(b->property("cardTitle").toString(), b->text()));
    }
    for (QLabel *l : {regResultLabel_, extResultLabel_}) l->setText(l10n::tr("读取结果"));
    const QString regResult = inCard(QStringLiteral("读寄存器"), l10n::tr("读取结果"));
    const QString extResult = inCard(QStringLiteral("读扩展寄存器"), l10n::tr("读取结果"));
    regResultField_->setAccessibleName(regResult);
    regResultLabel_->setAccessibleName(regResult);
    extResultField_->setAccessibleName(extResult);
    extResultLabel_->setAccessibleName(extResult);
    for (QLineEdit *e : {regResultField_, extResultField_})
        e->setPlaceholderText(l10n::tr("读取结果将显示在这里"));
    for (QPushButton *b : {regClear_, extClear_}) b->setText(l10n::tr("清空"));
    regClear_->setAccessibleName(inCard(QStringLiteral("读寄存器"), regClear_->text()));
    extClear_->setAccessibleName(inCard(QStringLiteral("读扩展寄存器"), extClear_->text()));
    refresh();
}

// Copies the state members into the widgets and changes none of them, so it may be repeated freely
// once build() has run.
void MipiRffePanel::refresh() {
    // Only the operation buttons wait for the running job; the fields and the dropdowns stay
    // usable.
    for (QPushButton *b : std::as_const(buttons_)) b->setEnabled(!busy_);
    usid_->setFormat(format());
    for (RffeValueField *f : valueFields()) f->setFormat(format());
    regResultField_->setText(regResult_);
    extResultField_->setText(extResult_);
    regClear_->setEnabled(!regResult_.isEmpty());
    extClear_->setEnabled(!extResult_.isEmpty());
}

// Runs on a choice in the dropdown and on a direct call. An unchanged source is not filtered out:
// it empties the fields and results just the same.
void MipiRffePanel::setDataFormat(const QString &source) {
    dataFormat_ = source;
    formatBox_->setCurrentSource(source);
    // Values typed for one format mean something else in the other.
    for (RffeValueField *f : valueFields()) f->setText(QString());
    regResult_.clear();
    extResult_.clear();
    // Hands the new format to the value fields only now that they are empty, so a text typed for
    // the old format is not judged by the new one.
    refresh();
}

void MipiRffePanel::showError(const QString &text) {
    lastNotice_ = text;
    lastNoticeError_ = true;
    message_bar::failure(this, text, kErrorMsecs);
}

void MipiRffePanel::showSuccess(const QString &text) {
    lastNotice_ = text;
    lastNoticeError_ = false;
    message_bar::success(this, text, kSuccessMsecs);
}

bool MipiRffePanel::check(const QList<RffeValueField *> &fields) {
    // The slave id first: every operation addresses it.
    for (RffeValueField *f : QList<RffeValueField *>{usid_} + fields) {
        if (!f->isValid()) {
            showError(l10n::tr(rffe::errorSource(f->kind())));
            return false;
        }
    }
    // The callers count on this: after true they dereference numberOf() and extDataOf() without
    // testing the result.
    return true;
}

void MipiRffePanel::writeReg0() {
    // busy_ is tested first, so a call during a running job returns quietly, without an error
    // about the fields. The disabled buttons do not cover direct calls.
    if (busy_ || !check({reg0Value_})) return;
    rffe::Args a;
    a.value = *rffe::numberOf(FieldKind::Reg0Value, reg0Value_->text(), format());
    start(rffe::Operation::Reg0Write, a);
}

void MipiRffePanel::writeReg() {
    if (busy_ || !check({writeAddress_, writeValue_})) return;
    rffe::Args a;
    // The kind must equal the field's own kind from build(). check() vouched for the text under
    // that kind alone; under another the optional could be empty, and dereferencing it would be
    // undefined.
    a.address = *rffe::numberOf(FieldKind::RegAddress, writeAddress_->text(), format());
    a.value = *rffe::numberOf(FieldKind::Byte, writeValue_->text(), format());
    start(rffe::Operation::RegWrite, a);
}

void MipiRffePanel::readReg() {
    if (busy_ || !check({readAddress_})) return;
    rffe::Args a;
    a.address = *rffe::numberOf(FieldKind::RegAddress, readAddress_->text(), format());
    start(rffe::Operation::RegRead, a);
}

void MipiRffePanel::writeExtReg() {
    if (busy_ || !check({extWriteAddress_, extWriteData_})) return;
    const QByteArray bytes = *rffe::extDataOf(extWriteData_->text(), format());
    // Asked apart from check(): without bytes there is nothing to write, so no job starts.
    if (bytes.isEmpty()) {
        showError(l10n::tr("请输入有效的数据"));
        return;
    }
    rffe::Args a;
    a.address = *rffe::numberOf(FieldKind::Byte, extWriteAddress_->text(), format());
    // char may be signed: without the cast a byte 0xFF would arrive as -1 instead of 255.
    for (char b : bytes) a.data.append(static_cast<unsigned char>(b));
    start(rffe::Operation::ExtRegWrite, a);
}

void MipiRffePanel::readExtReg() {
    if (busy_ || !check({extReadAddress_, extReadLength_})) return;
    rffe::Args a;
    a.address = *rffe::numberOf(FieldKind::Byte, extReadAddress_->text(), format());
    a.length = *rffe::numberOf(FieldKind::ReadLength, extReadLength_->text(), format());
    start(rffe::Operation::ExtRegRead, a);
}

// Expects check() to have passed, because the USID is dereferenced here untested. Adds what the
// operations share to their own values; a is taken by value so it can be moved into the worker.
void MipiRffePanel::start(rffe::Operation op, rffe::Args a) {
    a.sn = sn_;
    a.channel = channel_;
    a.clock = clock_;
    a.usid = *rffe::numberOf(FieldKind::Usid, usid_->text(), format());
    a.language = l10n::AppLocalization::code();
    // Set before the job is launched, so the buttons are already disabled when it starts; the
    // catch below takes it back.
    busy_ = true;
    refresh();
    try {
        // The job's lambda holds op alone and gets the rest through args, so it does not reach
        // into the panel's widgets.
        worker::runOneShot<rffe::Args>(
            this, std::move(a),
            [op](const rffe::Args &args, const worker::Post &) { return rffe::run(op, args); },
            [this, op](const QVariantMap &reply) {
                busy_ = false;
                if (reply.contains(QStringLiteral("success"))) {
                    // Read now, not at the start: the format may have been switched while the job
                    // ran, and the result must suit the one on screen.
                    const Format f = format();
                    if (op == rffe::Operation::RegRead) {
                        regResult_ = bus::data_text::formatNumber(
                            reply.value(QStringLiteral("data")).toInt(), f);
                    } else if (op == rffe::Operation::ExtRegRead) {
                        QStringList parts;
                        for (const QVariant &v : reply.value(QStringLiteral("data")).toList())
                            parts.append(bus::data_text::formatNumber(v.toInt(), f));
                        // An empty list gives an empty text, which refresh() treats as no result.
                        extResult_ = parts.join(QLatin1Char(' '));
                    }
                    showSuccess(reply.value(QStringLiteral("success")).toString());
                } else if (reply.contains(QStringLiteral("error"))) {
                    showError(reply.value(QStringLiteral("error")).toString());
                }
                refresh();
                // Last of all, so a listener finds the result in place and busy_ false, and can
                // start the next operation right away.
                emit operationFinished();
            });
    } catch (const std::exception &e) {
        // The job could not be started, so the reply handler's cleanup is done here, and the cause
        // is wrapped in the same failure text a failed job uses.
        busy_ = false;
        refresh();
        showError(l10n::tr(rffe::failureSource(op), {QString::fromUtf8(e.what())}));
        emit operationFinished();
    }
}
