/*
 * Keeps the last input levels in record_ and compares each poll with them to decide whether to
 * signal. Output levels travel as a map from channel number to bool, packed by writeData and
 * unpacked by handle into one library call. A failed read leaves poll as an exception, while
 * handle catches a failed write and reports it.
 */
#include "widgets/dio/dio_logic.h"

#include "ffi/io.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"

namespace digital_io {

DioWorker::DioWorker(int sn, int inputCount, int outputCount, const QString &language)
    : PollingWorker(sn, language),
      outputCount_(std::max(0, outputCount)),
      record_(std::max(0, inputCount), 0) {}

QVariantMap DioWorker::writeData(const QList<bool> &outputsHigh) {
    QVariantMap states;
    for (int ch = 0; ch < outputsHigh.size(); ++ch)
        states.insert(QString::number(ch), outputsHigh[ch]);
    return {{QStringLiteral("states"), states}};
}

QString DioWorker::runFailureText(const QString &failure) const {
    return l10n::tr("运行时错误: {0}", {failure});
}

void DioWorker::poll() {
    if (record_.isEmpty()) return;
    QList<ffi::IoReadStruct> request;
    for (int ch = 0; ch < record_.size(); ++ch) request.append(ffi::IoReadStruct{ch});
    const QList<ffi::IoReadResult> read = ffi::readMultiPin(sn(), request);
    bool changed = false;
    // A reply shorter than the request leaves the remaining channels at their earlier levels.
    for (qsizetype ch = 0; ch < record_.size() && ch < read.size(); ++ch) {
        const int level = read[ch].state == ffi::IoState::high ? 1 : 0;
        if (record_[ch] != level) {
            record_[ch] = level;
            changed = true;
        }
    }
    // record_ starts with zeros, so a board with all inputs low shows no change on the first poll;
    // reported_ makes that poll signal anyway.
    if (changed || !reported_) {
        reported_ = true;
        emit inputs(record_);
    }
}

void DioWorker::handle(int command, const QVariantMap &data) {
    if (command != int(DioCommand::write)) return;
    // After exit the panel has let go of the outputs: nothing more goes out.
    if (!isRunning()) return;
    const QVariantMap states = data.value(QStringLiteral("states")).toMap();
    QList<ffi::IoWriteStruct> writes;
    // Walking the known outputs, not the map, ignores channels out of range; an output missing
    // from the map is not written.
    for (int ch = 0; ch < outputCount_; ++ch) {
        const auto it = states.constFind(QString::number(ch));
        if (it == states.constEnd()) continue;
        writes.append(
            ffi::IoWriteStruct{ch, it->toBool() ? ffi::IoState::high : ffi::IoState::low});
    }
    if (writes.isEmpty()) return;
    try {
        ffi::writeMultiPin(sn(), writes);
    } catch (const std::exception &e) {
        emit failed(l10n::tr("写入操作失败: {0}", {errorText(e)}));
    }
}

}  // namespace digital_io
