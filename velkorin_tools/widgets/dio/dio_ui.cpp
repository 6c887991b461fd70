/*
 * Lays out the channel tables and keeps all levels in inputs_ and outputs_, from which refresh
 * redraws the panel. A switch change goes from its table into outputs_ and then through sendWrite
 * to the worker; input levels come back through applyInputs. run_ decides what the button shows,
 * while link_ tells whether a worker is alive or stopping. On the 4-channel board a power-on read
 * has to answer before a run can start.
 */
#include "widgets/dio/dio_ui.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "utils/dialogs.h"
#include "widgets/common/channel_table.h"
#include "widgets/common/polling_link.h"
#include "widgets/common/run_button.h"
#include "widgets/dio/dio_logic.h"
#include "widgets/dio/dio_preset_logic.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QtDebug>

using namespace digital_io;

namespace {

constexpr int kPresetBoard = 4;  // the board whose outputs start at their power-on levels

// A card with a title bar (symbol and bold title) over its tables.
QFrame *card(QWidget *parent, QStyle::StandardPixmap symbol, QLabel **title, QVBoxLayout **body) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("dioCard"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(8);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(frame);
    icon->setPixmap(parent->style()->standardIcon(symbol).pixmap(18, 18));
    head->addWidget(icon);
    *title = new QLabel(frame);
    (*title)->setTextFormat(Qt::PlainText);
    QFont f = (*title)->font();
    f.setBold(true);
    (*title)->setFont(f);
    (*title)->setProperty("vkRole", QStringLiteral("cardTitle"));
    head->addWidget(*title);
    head->addStretch(1);
    column->addLayout(head);
    *body = column;
    return frame;
}

}  // namespace

DioPanel::DioPanel(int sn, int channels, QWidget *parent) : PanelBase(parent), sn_(sn) {
    // A count of 0 or less becomes 1, so the lists and the tables are never empty.
    const int n = std::max(1, channels);
    inputs_ = QList<PinState>(n, PinState::low);
    // The 4-channel board shows its outputs low until the power-on read answers.
    presetPending_ = n == kPresetBoard;
    // Boards without a preset start with their outputs high, and the first start sends that to the
    // board.
    outputs_ = QList<PinState>(n, presetPending_ ? PinState::low : PinState::high);
    touched_ = QList<bool>(n, false);

    link_ = new PollingLink(this);
    connect(link_, &PollingLink::failed, this,
            [this](const QString &text) { run_.failed(text, link_); });
    connect(link_, &PollingLink::ended, this, [this](const QString &unexpected) {
        run_.ended(unexpected);
        emit runEnded();
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(12);
    // 16 channels give two tables per card, starting at channels 0 and 8; 2, 4 or 8 channels fit
    // in one.
    const int perTable = n > 8 ? 8 : n;
    const int channelStretch = n == 2 ? 6 : 12;
    QVBoxLayout *inBody = nullptr;
    QVBoxLayout *outBody = nullptr;
    QFrame *inCard = card(this, QStyle::SP_ArrowRight, &inputTitle_, &inBody);
    QFrame *outCard = card(this, QStyle::SP_ArrowLeft, &outputTitle_, &outBody);
    for (int first = 0; first < n; first += perTable) {
        auto *in = new ChannelTable(ChannelTable::Side::Inputs, first,
                                    std::min(perTable, n - first), inCard, 1.0, channelStretch);
        inBody->addWidget(in, 1);
        inputTables_ << in;
        auto *out = new ChannelTable(ChannelTable::Side::Outputs, first,
                                     std::min(perTable, n - first), outCard, 1.0, channelStretch);
        outBody->addWidget(out, 1);
        outputTables_ << out;
        // Both slots index outputs_ directly, so they take channel numbers of the whole board, not
        // positions within one table.
        connect(out, &ChannelTable::levelFlipped, this, &DioPanel::changeOutput);
        connect(out, &ChannelTable::allLevelChosen, this, &DioPanel::changeOutputs);
    }
    column->addWidget(inCard, 1);
    column->addWidget(outCard, 1);
    runButton_ = new RunButton(this);
    connect(runButton_, &QPushButton::clicked, this, &DioPanel::pressRunButton);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(runButton_);
    row->addStretch(1);
    column->addLayout(row);

    if (presetPending_)
        readPowerOnPreset(this, sn_, n, [this](std::optional<QList<bool>> levels) {
            // Cleared whether or not the read worked, because the run button stays disabled while
            // it is set. After a failed read the outputs keep their present levels.
            presetPending_ = false;
            if (levels) applyPreset(*levels);
            refresh();
            emit presetDone();
        });
    refresh();
    retranslate();
}

bool DioPanel::isWorkerAlive() const { return link_->isWorkerAlive(); }

// Channels the user switched while the read was under way keep the user's choice. With levels
// high, high, low, low and channel 0 already set low by hand, only channel 1 turns high.
void DioPanel::applyPreset(const QList<bool> &levels) {
    for (int ch = 0; ch < channels() && ch < levels.size(); ++ch)
        if (!touched_[ch]) outputs_[ch] = levels[ch] ? PinState::high : PinState::low;
}

void DioPanel::changeOutput(int channel, bool on) {
    if (channel < 0 || channel >= channels()) return;
    outputs_[channel] = on ? PinState::high : PinState::low;
    touched_[channel] = true;
    // The switches are redrawn from outputs_ even when no worker runs; sendWrite then does nothing
    // and the level waits for the next start.
    refresh();
    sendWrite();
}

void DioPanel::changeOutputs(int first, int count, bool high) {
    // A range that reaches past the last channel is cut there; first itself is not checked and
    // must not be negative.
    for (int ch = first; ch < first + count && ch < channels(); ++ch) {
        outputs_[ch] = high ? PinState::high : PinState::low;
        touched_[ch] = true;
    }
    refresh();
    sendWrite();
}

void DioPanel::pressRunButton() {
    // The press is dropped before toggle, so run_ does not change state while an old worker is
    // still stopping or the preset is awaited.
    if (link_->isStopping() || presetPending_) return;
    const bool start = run_.toggle();
    refresh();
    if (start)
        startWorker();
    else
        link_->stop();
    // The second refresh picks up what the start or stop changed, such as a link that is now
    // stopping, which disables the button.
    refresh();
}

void DioPanel::startWorker() {
    if (link_->isWorkerAlive()) return;
    run_.beginRun();
    try {
        // The board has as many inputs as outputs, so channels() serves for both counts.
        auto *worker = new DioWorker(sn_, channels(), channels(), l10n::AppLocalization::code());
        // The callback receives the base type; the cast relies on the worker being the DioWorker
        // created just above.
        link_->start(worker, [this](PollingWorker *w, QObject *context) {
            connect(static_cast<DioWorker *>(w), &DioWorker::inputs, context,
                    [this](const QList<int> &levels) { applyInputs(levels); });
        });
    } catch (const std::exception &e) {
        // Returning here skips the first write, since no run was started.
        run_.startFailed(l10n::tr("启动GPIO错误: {0}", {::errorText(e)}));
        return;
    }
    // The outputs take the panel's levels as soon as the test starts.
    sendWrite();
}

void DioPanel::sendWrite() {
    if (!link_->isWorkerAlive()) return;
    // The whole list goes out each time, so the message does not depend on which switch changed or
    // on earlier writes. A level other than high is sent as low.
    QList<bool> high;
    for (PinState s : std::as_const(outputs_)) high << (s == PinState::high);
    link_->send(int(DioCommand::write), DioWorker::writeData(high));
}

void DioPanel::applyInputs(const QList<int> &levels) {
    // Channels missing from a short list keep the level shown before.
    for (int ch = 0; ch < channels() && ch < levels.size(); ++ch)
        inputs_[ch] = levels[ch] ? PinState::high : PinState::low;
    refresh();
    emit inputsArrived();
}

// Each table gets its own slice of the board-wide lists: on 16 channels the second table shows
// channels 8 to 15.
void DioPanel::refresh() {
    for (ChannelTable *t : std::as_const(inputTables_))
        t->showLevels(inputs_.mid(t->first(), t->count()));
    for (ChannelTable *t : std::as_const(outputTables_))
        t->showLevels(outputs_.mid(t->first(), t->count()));
    runButton_->setShowsRunning(run_.buttonShowsRunning());
    runButton_->setEnabled(!link_->isStopping() && !presetPending_);
}

void DioPanel::retranslate() {
    inputTitle_->setText(l10n::tr("输入端"));
    outputTitle_->setText(l10n::tr("输出端"));
    for (ChannelTable *t : std::as_const(inputTables_)) t->retranslate();
    for (ChannelTable *t : std::as_const(outputTables_)) t->retranslate();
    runButton_->retranslate();
}
