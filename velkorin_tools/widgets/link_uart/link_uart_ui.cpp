/*
 * Shows a board's link settings and drives their reading and writing. Reading, applying and
 * restoring the factory values share run(), which starts the worker, and handleReply(), which
 * takes its result. running_ holds the action under way: it blocks a second run and decides what
 * refresh() disables and displays. current_ is what the last good reply reported, while the combo
 * boxes hold what the next write would send, so the two may differ until a write succeeds.
 */
#include "widgets/link_uart/link_uart_ui.h"

#include "l10n/l10n.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/link_uart/link_uart_format.h"

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using link_uart::Action;

namespace {

// The parity entries in their order: value, Chinese source text.
const std::pair<int, const char *> kParities[] = {{0, "无校验"}, {2, "偶校验"}, {1, "奇校验"}};

}  // namespace

// Builds the widgets first, then selects the factory values, fills in the texts and starts the
// first read. That order matters, because select(), retranslate() and refresh() use the widgets
// without checking for null.
LinkUartPanel::LinkUartPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("linkUartPanel"));
    using namespace maintenance_ui;
    QVBoxLayout *column = centredColumn(this, kMaxWidth);

    heading_ = plainLabel(this);
    QFont h = heading_->font();
    h.setPointSizeF(h.pointSizeF() * 1.3);
    h.setBold(true);
    heading_->setFont(h);
    intro_ = plainLabel(this);
    applyNote_ = plainLabel(this);
    for (QLabel *l : {intro_, applyNote_}) {
        l->setWordWrap(true);
        mute(l);
    }
    column->addWidget(heading_);
    column->addWidget(intro_);
    column->addWidget(applyNote_);

    currentLabel_ = plainLabel(this);
    mute(currentLabel_);
    summary_ = selectableLabel(this, QStringLiteral("linkUartSummary"));
    QFont big = summary_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    summary_->setFont(big);
    column->addWidget(currentLabel_);
    column->addWidget(summary_);

    auto *form = new QFormLayout;
    auto combo = [this](const char *name) {
        auto *c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    baud_ = combo("linkUartBaud");
    // The rate itself travels as item data, so lookups and writes do not depend on the displayed
    // text.
    for (std::uint32_t b : link_uart::offeredBauds())
        baud_->addItem(link_uart::formatLinkBaud(b), static_cast<qulonglong>(b));
    parity_ = combo("linkUartParity");
    // Entries are added without text in the order of kParities; retranslate() fills them in by the
    // same index.
    for (const auto &[value, text] : kParities) parity_->addItem(QString(), value);
    stop_ = combo("linkUartStopBits");
    stop_->addItem(QString(), 1);
    stop_->addItem(QString(), 2);
    flow_ = combo("linkUartFlow");
    // "RTS/CTS" is the same in every language, so it is set once here. The entry for no flow
    // control must stay at index 1, where retranslate() writes its text.
    flow_->addItem(QStringLiteral("RTS/CTS"), 1);
    flow_->addItem(QString(), 0);
    baudLabel_ = plainLabel(this);
    parityLabel_ = plainLabel(this);
    stopLabel_ = plainLabel(this);
    flowLabel_ = plainLabel(this);
    for (auto [label, field] : {std::pair{baudLabel_, baud_}, std::pair{parityLabel_, parity_},
                                std::pair{stopLabel_, stop_}, std::pair{flowLabel_, flow_}}) {
        label->setBuddy(field);
        form->addRow(label, field);
    }
    column->addLayout(form);

    switching_ = plainLabel(this, QStringLiteral("linkUartSwitching"));
    switching_->setWordWrap(true);
    mute(switching_);
    errorLabel_ = selectableLabel(this, QStringLiteral("linkUartError"));
    tintError(errorLabel_);
    successLabel_ = selectableLabel(this, QStringLiteral("linkUartSuccess"));
    tintSuccess(successLabel_);
    column->addWidget(switching_);
    column->addWidget(errorLabel_);
    column->addWidget(successLabel_);

    auto *buttons = new QHBoxLayout;
    readButton_ = new QPushButton(this);
    readButton_->setObjectName(QStringLiteral("linkUartRead"));
    applyButton_ = new QPushButton(this);
    applyButton_->setObjectName(QStringLiteral("linkUartApply"));
    factoryButton_ = new QPushButton(this);
    factoryButton_->setObjectName(QStringLiteral("linkUartFactory"));
    buttons->addWidget(readButton_);
    buttons->addWidget(applyButton_);
    buttons->addWidget(factoryButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(readButton_, &QPushButton::clicked, this, &LinkUartPanel::read);
    connect(applyButton_, &QPushButton::clicked, this, &LinkUartPanel::apply);
    connect(factoryButton_, &QPushButton::clicked, this, &LinkUartPanel::restoreFactory);
    // Gives the boxes a defined selection until the first reply arrives, or if that read fails.
    select(link_uart::factorySettings());
    retranslate();
    read();
}

QString LinkUartPanel::summaryText() const { return summary_->text(); }
std::uint32_t LinkUartPanel::selectedBaud() const {
    return static_cast<std::uint32_t>(baud_->currentData().toULongLong());
}
// An index below zero means that nothing is selected. Without this test the empty item data would
// convert to 0, which is the value for no parity.
std::optional<int> LinkUartPanel::selectedParity() const {
    if (parity_->currentIndex() < 0) return std::nullopt;
    return parity_->currentData().toInt();
}
int LinkUartPanel::selectedStopBits() const { return stop_->currentData().toInt(); }
int LinkUartPanel::selectedFlow() const { return flow_->currentData().toInt(); }

void LinkUartPanel::retranslate() {
    using l10n::tr;
    heading_->setText(tr("和电脑的连接"));
    intro_->setText(
        tr("这块板通过 USB 串口和电脑通信。出厂是 2 Mbps、偶校验、1 位停止位、RTS/CTS。"));
    applyNote_->setText(
        tr("点「应用」后，软件会按新参数重新连接。如果忘了以前改过什么，回到设备列表再扫描一次，软"
           "件会自动试常用配置。"));
    currentLabel_->setText(tr("当前"));
    baudLabel_->setText(tr("波特率"));
    parityLabel_->setText(tr("校验"));
    stopLabel_->setText(tr("停止位"));
    flowLabel_->setText(tr("流控"));
    // The index ties each box entry to kParities, so both must keep the same order and length.
    for (int i = 0; i < parity_->count(); ++i) parity_->setItemText(i, tr(kParities[i].second));
    stop_->setItemText(0, tr("1 位"));
    stop_->setItemText(1, tr("2 位"));
    flow_->setItemText(1, tr("无"));
    for (auto [label, field] : {std::pair{baudLabel_, baud_}, std::pair{parityLabel_, parity_},
                                std::pair{stopLabel_, stop_}, std::pair{flowLabel_, flow_}})
        field->setAccessibleName(label->text());
    switching_->setText(tr("正在切换参数。如果设备一时对不上，软件会自动再找一次，可能要几秒。"));
    // The button captions and the summary depend on the state of the run, so refresh() writes
    // them.
    refresh();
}

// Derives the visible state from current_, running_, error_ and success_. Call it after changing
// one of them.
void LinkUartPanel::refresh() {
    using l10n::tr;
    summary_->setText(current_ ? link_uart::formatLinkSummary(*current_) : tr("还没读到"));
    const bool busy = running_.has_value();
    for (QWidget *w : std::initializer_list<QWidget *>{baud_, parity_, stop_, flow_, readButton_,
                                                       applyButton_, factoryButton_})
        w->setEnabled(!busy);
    // Comparing the optional with an action is false while nothing runs, so the idle caption
    // returns as soon as running_ is reset.
    readButton_->setText(running_ == Action::Get ? tr("读取中...") : tr("读取"));
    applyButton_->setText(running_ == Action::Set ? tr("应用中...") : tr("应用"));
    factoryButton_->setText(tr("恢复出厂"));
    switching_->setVisible(running_ == Action::Set);
    // The texts of a run stay as they were made (they carry the worker's
    // language and the settings of that moment).
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
    successLabel_->setText(success_);
    successLabel_->setVisible(!success_.isEmpty());
}

// Moves the combo boxes to the given settings without touching current_ or starting a run.
void LinkUartPanel::select(const ffi::LinkUartConfig &s) {
    const int baud = baud_->findData(static_cast<qulonglong>(s.baud));
    // A rate that is not offered falls back to the 2000000 entry. A board at 921600, for example,
    // has 921600 in the summary but "2 Mbps" in the box.
    baud_->setCurrentIndex(baud >= 0 ? baud : baud_->findData(static_cast<qulonglong>(2000000)));
    // A parity outside the offered values selects nothing, and nothing is
    // written back until the user chooses one.
    parity_->setCurrentIndex(parity_->findData(s.parity));
    // Stop bits other than 2 select 1, and on the next line a flow value other than 1 selects no
    // flow control.
    stop_->setCurrentIndex(stop_->findData(s.stopBits == 2 ? 2 : 1));
    flow_->setCurrentIndex(flow_->findData(s.flow == 1 ? 1 : 0));
}

void LinkUartPanel::read() { run(Action::Get); }

void LinkUartPanel::apply() { run(Action::Set); }

void LinkUartPanel::restoreFactory() {
    // Checked before select(), so that a call during a run leaves the selections alone.
    if (running_) return;
    // The boxes must be set first, because run() takes the values to write from them.
    select(link_uart::factorySettings());
    run(Action::Set);
}

// Starts a worker run unless one is under way. Messages of the previous run are cleared first, so
// an old success is not left beside a new error.
void LinkUartPanel::run(Action action) {
    if (running_) return;
    error_.clear();
    success_.clear();
    link_uart::Args args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.action = action;
    if (action == Action::Set) {
        const std::optional<int> parity = selectedParity();
        // Ends before running_ is set: no worker starts, runFinished is not emitted and the
        // controls stay enabled for the user to choose.
        if (!parity) {
            error_ = l10n::tr("修改连接参数失败: {0}", {l10n::tr("请先选择校验方式")});
            refresh();
            return;
        }
        args.settings =
            ffi::LinkUartConfig{selectedBaud(), *parity, selectedStopBits(), selectedFlow()};
    }
    // Set before the worker starts, so the controls are disabled and further calls are turned away
    // until handleReply() resets it.
    running_ = action;
    refresh();
    // The action is captured with the callback because the reply map does not say which kind of
    // run produced it.
    worker::runOneShot<link_uart::Args>(
        this, args, link_uart::runLink,
        [this, action](const QVariantMap &reply) { handleReply(action, reply); });
}

// An error leaves current_ and the selections as they were, so the user can try the same values
// again.
void LinkUartPanel::handleReply(Action action, const QVariantMap &reply) {
    using l10n::tr;
    if (reply.contains(QStringLiteral("error"))) {
        const QString text = reply.value(QStringLiteral("error")).toString();
        error_ = action == Action::Get ? tr("读取连接参数失败: {0}", {text})
                                       : tr("修改连接参数失败: {0}", {text});
    } else if (reply.contains(QStringLiteral("baud"))) {
        ffi::LinkUartConfig s;
        s.baud = static_cast<std::uint32_t>(reply.value(QStringLiteral("baud")).toULongLong());
        // A missing field takes the factory value: even parity here, then one stop bit and
        // RTS/CTS.
        s.parity = reply.value(QStringLiteral("parity"), 2).toInt();
        s.stopBits = reply.value(QStringLiteral("stopBits"), 1).toInt();
        s.flow = reply.value(QStringLiteral("flow"), 1).toInt();
        current_ = s;
        select(s);
        // Only a write carries "applied", so a plain read updates the panel without a success
        // message.
        if (reply.value(QStringLiteral("applied")).toBool())
            success_ = tr("已改成 {0}，并重新连上", {link_uart::formatLinkSummary(s)});
    }
    // Reset before the signal, so that a slot connected to runFinished finds the panel idle and
    // may start another run.
    running_.reset();
    refresh();
    emit runFinished();
}
