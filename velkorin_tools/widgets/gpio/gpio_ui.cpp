/*
 * Keeps the wanted state of every pin in pins_ and treats the tables and the worker as two
 * receivers of it. A change from a table updates pins_, redraws through refresh() and goes out
 * through sendInit() or sendWrite(), which do nothing while no worker is alive. In the other
 * direction, applyLevels() takes the worker's readings into pins_ for input pins. Starting a run
 * sends the whole state, init first and then write, so edits made while stopped reach the board.
 */
#include "widgets/gpio/gpio_ui.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "utils/dialogs.h"
#include "widgets/common/page_row.h"
#include "widgets/common/pin_block_table.h"
#include "widgets/common/polling_link.h"
#include "widgets/common/run_button.h"
#include "widgets/gpio/gpio_logic.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtDebug>

using namespace digital_io;

namespace {

QFrame *framed(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("pinFrame"));
    return frame;
}

}  // namespace

GpioPanel::GpioPanel(int sn, int pinCount, QWidget *parent) : PanelBase(parent), sn_(sn) {
    // The list holds at least one block, even for a smaller or negative count, and pinCount()
    // reports this size from here on.
    pins_.resize(std::max(kPinsPerBlock, pinCount));
    // The link has to exist before refresh() runs, which asks it whether a stop is under way.
    link_ = new PollingLink(this);
    connect(link_, &PollingLink::failed, this,
            [this](const QString &text) { run_.failed(text, link_); });
    connect(link_, &PollingLink::ended, this, [this](const QString &unexpected) {
        run_.ended(unexpected);
        emit runEnded();
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    // With a single page pageRow_ stays null, and both the layout below and setPage() test for
    // that.
    if (pageCount(this->pinCount()) > 1) {
        pageRow_ = new PageRow(this->pinCount(), this);
        connect(pageRow_, &PageRow::pageChosen, this, &GpioPanel::setPage);
        column->addWidget(pageRow_);
    }
    for (int i = 0; i < 2; ++i) {
        // The upper block starts at pin 0 and the lower at kPinsPerBlock; setPage() moves both
        // later.
        blocks_[i] = new PinBlockTable(i * kPinsPerBlock, this);
        PinBlockTable *b = blocks_[i];
        connect(b, &PinBlockTable::modeChosen, this, &GpioPanel::changePinMode);
        connect(b, &PinBlockTable::pullChosen, this, &GpioPanel::changePinPullMode);
        connect(b, &PinBlockTable::levelFlipped, this, &GpioPanel::changePinState);
        connect(b, &PinBlockTable::allModeChosen, this, &GpioPanel::changeBlockMode);
        connect(b, &PinBlockTable::allPullChosen, this, &GpioPanel::changeBlockPullMode);
        connect(b, &PinBlockTable::allLevelChosen, this, &GpioPanel::changeBlockState);
    }
    if (pageRow_ == nullptr) {
        // One page: each block in a frame of its own.
        for (PinBlockTable *b : blocks_) {
            QFrame *frame = framed(this);
            auto *inner = new QVBoxLayout(frame);
            inner->setContentsMargins(8, 8, 8, 8);
            b->setParent(frame);
            inner->addWidget(b);
            column->addWidget(frame, 1);
        }
    } else {
        QFrame *frame = framed(this);
        auto *inner = new QVBoxLayout(frame);
        inner->setContentsMargins(8, 8, 8, 8);
        inner->setSpacing(8);
        for (PinBlockTable *b : blocks_) {
            b->setParent(frame);
            inner->addWidget(b, 1);
        }
        column->addWidget(frame, 1);
    }
    runButton_ = new RunButton(this);
    connect(runButton_, &QPushButton::clicked, this, &GpioPanel::pressRunButton);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(runButton_);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);

    watchSettings();
    // Comes after the blocks, the link and the button are built, as refresh() uses them without
    // null checks.
    refresh();
    retranslate();
}

GpioPanel::~GpioPanel() {
    // The link asks a live worker to stop and drops its late replies.
}

bool GpioPanel::isWorkerAlive() const { return link_->isWorkerAlive(); }
bool GpioPanel::isStopping() const { return link_->isStopping(); }

void GpioPanel::setPage(int page) {
    if (page < 0 || page >= pageCount(pinCount()) || page == page_) return;
    page_ = page;
    if (pageRow_) pageRow_->setPage(page);
    // The first pins follow from the page: with 16 pins to a page and 8 to a block, page 2 shows
    // pins from 32 and from 40.
    blocks_[0]->setFirstPin(page * kPinsPerPage);
    blocks_[1]->setFirstPin(page * kPinsPerPage + kPinsPerBlock);
    refresh();
}

void GpioPanel::changePinMode(int pin, PinMode mode) {
    // Choosing the present mode again ends here, so it causes no redraw and no message.
    if (pin < 0 || pin >= pinCount() || pins_[pin].mode == mode) return;
    pins_[pin].mode = mode;
    refresh();
    // Must precede the write below: the worker skips a pin it still has recorded as an input.
    sendInit();
    // A pin that became driven is written at once, so its switch shows what
    // the board drives rather than the level last read.
    if (isDriven(mode)) sendWrite();
}

void GpioPanel::changePinPullMode(int pin, PullMode pull) {
    if (pin < 0 || pin >= pinCount() || pins_[pin].pull == pull) return;
    pins_[pin].pull = pull;
    refresh();
    sendInit();
}

void GpioPanel::changePinState(int pin, bool on) {
    // An input's level belongs to the board, so a flip on such a pin is dropped.
    if (pin < 0 || pin >= pinCount() || !isDriven(pins_[pin].mode)) return;
    pins_[pin].level = on ? PinState::high : PinState::low;
    refresh();
    sendWrite();
}

void GpioPanel::changeBlockMode(int firstPin, PinMode mode) {
    // Pins past the end are rejected by changePinMode(). Each pin that changes sends the full
    // configuration, from which the worker picks out what differs from its record.
    for (int pin = firstPin; pin < firstPin + kPinsPerBlock; ++pin) changePinMode(pin, mode);
    refresh();  // also when no pin changed: the "all" list shows the common mode again
}

void GpioPanel::changeBlockPullMode(int firstPin, PullMode pull) {
    for (int pin = firstPin; pin < firstPin + kPinsPerBlock; ++pin) changePinPullMode(pin, pull);
    refresh();
}

void GpioPanel::changeBlockState(int firstPin, bool high) {
    // Unlike the mode and resistor loops, this one indexes pins_ directly and so needs its own
    // upper bound. It sends one write for the whole block.
    for (int pin = firstPin; pin < firstPin + kPinsPerBlock && pin < pinCount(); ++pin)
        if (isDriven(pins_[pin].mode)) pins_[pin].level = high ? PinState::high : PinState::low;
    refresh();
    sendWrite();
}

void GpioPanel::pressRunButton() {
    // A press during a stop is ignored, so a new run cannot begin while the old worker is ending.
    if (link_->isStopping()) return;
    // toggle() changes the run state first, so that refresh() already draws the new button.
    const bool start = run_.toggle();
    refresh();
    if (start)
        startWorker();
    else
        stopWorker();
}

void GpioPanel::startWorker() {
    if (link_->isWorkerAlive()) return;
    run_.beginRun();
    try {
        auto *worker = new GpioWorker(sn_, pinCount(), l10n::AppLocalization::code());
        link_->start(worker, [this](PollingWorker *w, QObject *context) {
            // The cast holds because the worker handed to start() is the GpioWorker created just
            // above.
            connect(static_cast<GpioWorker *>(w), &GpioWorker::levels, context,
                    [this](const QList<int> &levels) { applyLevels(levels); });
        });
    } catch (const std::exception &e) {
        run_.startFailed(l10n::tr("启动GPIO错误: {0}", {::errorText(e)}));
        return;
    }
    // The worker takes commands from the start; they wait until its board is open.
    sendInit();
    // Follows the init because a new worker's record has every pin as an input, and a write
    // handled first would be skipped entirely.
    sendWrite();
}

void GpioPanel::stopWorker() {
    link_->stop();
    // Redraws at once, so the button is disabled for as long as the link reports that it is
    // stopping.
    refresh();
}

void GpioPanel::sendInit() {
    if (link_->isWorkerAlive()) link_->send(int(GpioCommand::init), GpioWorker::initData(pins_));
}

void GpioPanel::sendWrite() {
    if (link_->isWorkerAlive()) link_->send(int(GpioCommand::write), GpioWorker::writeData(pins_));
}

void GpioPanel::applyLevels(const QList<int> &levels) {
    // Inputs take what the board reads; driven pins keep the level the panel
    // wrote, so a reading taken just before a write cannot flip a switch back.
    bool changed = false;
    for (int pin = 0; pin < pinCount() && pin < levels.size(); ++pin) {
        if (pins_[pin].mode != PinMode::input) continue;
        const PinState level = levels[pin] ? PinState::high : PinState::low;
        if (pins_[pin].level != level) {
            pins_[pin].level = level;
            changed = true;
        }
    }
    // Readings arrive every cycle, so the tables are redrawn just when an input really changed.
    if (changed) refresh();
    emit levelsArrived();
}

void GpioPanel::settingsChanged() {
    refresh();
    PinBlockTable::logOpenDrainSetting();
}

void GpioPanel::refresh() {
    PinBlockTable::showOnBlocks(blocks_, pins_);
    runButton_->setShowsRunning(run_.buttonShowsRunning());
    runButton_->setEnabled(!link_->isStopping());
}

void GpioPanel::retranslate() {
    for (PinBlockTable *b : blocks_) b->retranslate();
    runButton_->retranslate();
}
