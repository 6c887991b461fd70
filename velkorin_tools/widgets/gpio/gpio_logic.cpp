/*
 * Runs on the worker side of the GPIO panel: the static builders pack a pin list into maps keyed
 * by pin number, and handle() unpacks them into batched library calls. record_ is the state shared
 * by the three steps: init stores mode and resistor, write stores levels and poll stores what the
 * inputs read. A write acts on the recorded modes, so the init that makes a pin an output has to
 * be handled before the write that drives it.
 */
#include "widgets/gpio/gpio_logic.h"

#include "ffi/io.h"
#include "ffi/tool_error.h"

#include <QtDebug>

namespace digital_io {

// A negative pin count gives an empty record, so the loops below do nothing.
GpioWorker::GpioWorker(int sn, int pinCount, const QString &language)
    : PollingWorker(sn, language), record_(std::max(0, pinCount)) {}

QVariantMap GpioWorker::initData(const QList<PinConfig> &pins) {
    QVariantMap configs;
    for (int pin = 0; pin < pins.size(); ++pin)
        configs.insert(QString::number(pin),
                       QVariantMap{{QStringLiteral("mode"), modeWord(pins[pin].mode)},
                                   {QStringLiteral("pullMode"), pullWord(pins[pin].pull)}});
    return {{QStringLiteral("configs"), configs}};
}

QVariantMap GpioWorker::writeData(const QList<PinConfig> &pins) {
    QVariantMap states;
    // Input pins are left out of the map; with modes input, output, input the map holds just key
    // "1".
    for (int pin = 0; pin < pins.size(); ++pin)
        if (isDriven(pins[pin].mode))
            states.insert(QString::number(pin), pins[pin].level == PinState::high);
    return {{QStringLiteral("states"), states}};
}

void GpioWorker::handle(int command, const QVariantMap &data) {
    if (command == int(GpioCommand::init))
        init(data.value(QStringLiteral("configs")).toMap());
    else if (command == int(GpioCommand::write))
        write(data.value(QStringLiteral("states")).toMap());
}

void GpioWorker::init(const QVariantMap &configs) {
    QList<ffi::IoInitStruct> changed;
    for (int pin = 0; pin < pinCount(); ++pin) {
        const auto it = configs.constFind(QString::number(pin));
        // A pin missing from the map keeps its recorded settings.
        if (it == configs.constEnd()) continue;
        const QVariantMap entry = it->toMap();
        const QString modeText =
            entry.value(QStringLiteral("mode"), QStringLiteral("input")).toString();
        const QString pullText =
            entry.value(QStringLiteral("pullMode"), QStringLiteral("up")).toString();
        const ffi::IoMode mode = toIoMode(modeFromWord(modeText));
        const ffi::IoPull pull = toIoPull(pullFromWord(pullText));
        Pin &p = record_[pin];
        // Until one init has succeeded, a pin that matches the record is sent too, because the
        // record's defaults (input, pull-up) have not been applied to the board.
        if (initialised_ && p.mode == mode && p.pull == pull) continue;
        p.mode = mode;
        p.pull = pull;
        qDebug().noquote() << QStringLiteral("pin: %1 mode: %2").arg(pin).arg(modeText);
        changed.append(ffi::IoInitStruct{pin, mode, pull});
    }
    if (changed.isEmpty()) return;
    try {
        ffi::initMultiPin(sn(), changed);
        initialised_ = true;
    } catch (const std::exception &e) {
        emit failed(errorText(e));
    }
}

void GpioWorker::write(const QVariantMap &states) {
    QList<ffi::IoWriteStruct> writes;
    for (int pin = 0; pin < pinCount(); ++pin) {
        const auto it = states.constFind(QString::number(pin));
        if (it == states.constEnd()) continue;
        Pin &p = record_[pin];
        // The recorded mode decides here, whatever the sender believed the mode to be.
        if (p.mode == ffi::IoMode::input) continue;
        p.level = it->toBool() ? ffi::IoState::high : ffi::IoState::low;
        writes.append(ffi::IoWriteStruct{pin, p.level});
    }
    if (writes.isEmpty()) return;
    try {
        ffi::writeMultiPin(sn(), writes);
    } catch (const std::exception &e) {
        emit failed(errorText(e));
    }
}

void GpioWorker::poll() {
    QList<ffi::IoReadStruct> inputs;
    for (int pin = 0; pin < pinCount(); ++pin)
        if (record_[pin].mode == ffi::IoMode::input) inputs.append(ffi::IoReadStruct{pin});
    if (!inputs.isEmpty()) {
        const QList<ffi::IoReadResult> read = ffi::readMultiPin(sn(), inputs);
        // Results are matched by position, not by pin: with inputs 0, 3 and 7, read[1] is the
        // level of pin 3. A shorter reply leaves the remaining inputs at their last level.
        for (qsizetype k = 0; k < inputs.size() && k < read.size(); ++k)
            record_[inputs[k].pin].level = read[k].state;
    }
    QList<int> out;
    out.reserve(pinCount());
    // Driven pins report the level last written, since they are not read back.
    for (const Pin &p : std::as_const(record_)) out.append(p.level == ffi::IoState::high ? 1 : 0);
    emit levels(out);
}

}  // namespace digital_io
