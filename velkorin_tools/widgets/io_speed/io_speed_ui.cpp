/*
 * Lets the user type a repeat count, start a write, read or combined test of pin 0, and see a
 * result line for each. A click or Return leads to runTest, which checks the count, marks the
 * panel busy and starts the worker; handleReply then takes the replies, stores the figures and
 * ends the busy state. Results are kept as numbers in write_ and read_. The result lines and
 * enabled controls are derived from them and running_ in refresh, which must follow a change to
 * these fields.
 */
#include "widgets/io_speed/io_speed_ui.h"

#include "l10n/l10n.h"
#include "utils/dialogs.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/io_speed/io_speed_format.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using io_speed::Mode;

IoSpeedPanel::IoSpeedPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("ioSpeedPanel"));
    using namespace maintenance_ui;
    QVBoxLayout *column = centredColumn(this, kMaxWidth);

    heading_ = plainLabel(this);
    QFont big = heading_->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    heading_->setFont(big);
    intro_ = plainLabel(this);
    intro_->setWordWrap(true);
    mute(intro_);
    column->addWidget(heading_);
    column->addWidget(intro_);

    auto *countRow = new QHBoxLayout;
    countLabel_ = plainLabel(this);
    count_ = new QLineEdit(QStringLiteral("1000"), this);
    count_->setObjectName(QStringLiteral("ioSpeedCount"));
    // The pattern also accepts an empty field and numbers of any length, so the range check is
    // left to parseCount when a test starts.
    count_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), count_));
    count_->setInputMethodHints(Qt::ImhDigitsOnly);
    count_->setMaximumWidth(200);
    countLabel_->setBuddy(count_);
    busy_ = busyIndicator(this, QStringLiteral("ioSpeedBusy"), 32);
    countRow->addWidget(countLabel_);
    countRow->addWidget(count_);
    countRow->addWidget(busy_);
    countRow->addStretch(1);
    column->addLayout(countRow);

    auto *buttons = new QHBoxLayout;
    writeButton_ = new QPushButton(this);
    writeButton_->setObjectName(QStringLiteral("ioSpeedWrite"));
    readButton_ = new QPushButton(this);
    readButton_->setObjectName(QStringLiteral("ioSpeedRead"));
    bothButton_ = new QPushButton(this);
    bothButton_->setObjectName(QStringLiteral("ioSpeedBoth"));
    buttons->addWidget(writeButton_);
    buttons->addWidget(readButton_);
    buttons->addWidget(bothButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    writeResult_ = selectableLabel(this, QStringLiteral("ioSpeedWriteResult"));
    readResult_ = selectableLabel(this, QStringLiteral("ioSpeedReadResult"));
    column->addWidget(writeResult_);
    column->addWidget(readResult_);

    QVBoxLayout *box = framedBox(this, column, QStringLiteral("ioSpeedNotes"));
    notes_ = plainLabel(this);
    notes_->setWordWrap(true);
    mute(notes_);
    box->addWidget(notes_);

    connect(writeButton_, &QPushButton::clicked, this, [this] { runTest(Mode::Write); });
    connect(readButton_, &QPushButton::clicked, this, [this] { runTest(Mode::Read); });
    connect(bothButton_, &QPushButton::clicked, this, [this] { runTest(Mode::Both); });
    // Return is signalled only for text the validator accepts; an empty field matches too, so it
    // reaches runTest and gets the error message.
    connect(count_, &QLineEdit::returnPressed, this, [this] { runTest(Mode::Both); });
    // The labels and buttons were made without texts; this fills them in and, through refresh,
    // hides the busy indicator and both result lines.
    retranslate();
}

// isHidden reports the label's own flag, so the text is returned even while the panel is not on
// screen, when isVisible would be false.
QString IoSpeedPanel::writeLine() const {
    return writeResult_->isHidden() ? QString() : writeResult_->text();
}
QString IoSpeedPanel::readLine() const {
    return readResult_->isHidden() ? QString() : readResult_->text();
}

void IoSpeedPanel::retranslate() {
    using l10n::tr;
    heading_->setText(tr("IO 读写速度测试（引脚 0）"));
    intro_->setText(tr("通过 libvelkorin 连续读写 IO 引脚 0，测量通信耗时。"));
    countLabel_->setText(tr("测试次数"));
    count_->setAccessibleName(tr("测试次数"));
    busy_->setAccessibleName(tr("测试中"));
    writeButton_->setText(tr("写入测试"));
    readButton_->setText(tr("读取测试"));
    bothButton_->setText(tr("全部测试"));
    notes_->setText(
        QStringList{tr("注："), tr("①统计 USB 往返的真实经过时间（wall-clock），非 CPU 时间"),
                    tr("②写入测试会交替写引脚 0 的高低电平"), tr("③读取测试连续读引脚 0 状态"),
                    tr("④测试前请确保引脚 0 已配置为可用 IO")}
            .join(QLatin1Char('\n')));
    // Rebuilds the result lines from the stored numbers, so finished results change language as
    // well.
    refresh();
}

void IoSpeedPanel::refresh() {
    using l10n::tr;
    count_->setEnabled(!running_);
    busy_->setVisible(running_);
    for (QPushButton *b : {writeButton_, readButton_, bothButton_}) b->setEnabled(!running_);
    writeResult_->setVisible(write_.has_value());
    if (write_)
        writeResult_->setText(io_speed::resultLine(tr("写入"), write_->elapsed, write_->times));
    readResult_->setVisible(read_.has_value());
    if (read_) readResult_->setText(io_speed::resultLine(tr("读取"), read_->elapsed, read_->times));
}

void IoSpeedPanel::runTest(Mode mode) {
    using l10n::tr;
    // One run at a time: replies do not name their run, so those of two overlapping runs could not
    // be told apart.
    if (running_) return;
    bool tooLarge = false;
    const std::optional<int> count = io_speed::parseCount(count_->text(), &tooLarge);
    if (!count) {
        dialogs::showMessage(
            this, dialogs::Kind::Error,
            tooLarge ? tr("测试次数不能超过 2147483647") : tr("测试次数须为正整数"));
        return;
    }
    running_ = true;
    // Clears just the results this run will replace: a write test leaves an earlier read line in
    // place, a combined test clears both.
    if (mode != Mode::Read) write_.reset();
    if (mode != Mode::Write) read_.reset();
    refresh();
    io_speed::Args args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.count = *count;
    args.mode = mode;
    worker::runOneShot<io_speed::Args>(this, args, io_speed::runTest,
                                       [this](const QVariantMap &reply) { handleReply(reply); });
}

// Takes progress and final replies alike. A combined run sends write, read, then done; the first
// two each fill one line while running_ stays true.
void IoSpeedPanel::handleReply(const QVariantMap &reply) {
    const QString type = reply.value(QStringLiteral("type")).toString();
    if (type == QStringLiteral("write") || type == QStringLiteral("read")) {
        const Result r{reply.value(QStringLiteral("elapsed")).toLongLong(),
                       reply.value(QStringLiteral("times")).toLongLong()};
        (type == QStringLiteral("write") ? write_ : read_) = r;
    }
    if (reply.contains(QStringLiteral("error")))
        dialogs::showMessage(this, dialogs::Kind::Error,
                             reply.value(QStringLiteral("error")).toString());
    // The final reply ends the test; an error is always the last word.
    const bool end =
        reply.contains(QStringLiteral("done")) || reply.contains(QStringLiteral("error"));
    // Cleared before refresh so that the controls are enabled again, and before the signal so that
    // a listener can start another run.
    if (end) running_ = false;
    refresh();
    if (end) emit testFinished();
}
