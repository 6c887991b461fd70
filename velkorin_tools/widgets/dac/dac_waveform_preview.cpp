/*
 * Draws DAC codes as a curve over a labelled grid and sums them up in words for screen readers.
 * setWaveform stores the codes and supply and asks for a repaint; paintEvent then rebuilds the
 * curve and labels from those two values and the current widget size, so nothing has to be
 * recalculated on a resize. The supply only affects the voltage labels, since the curve's height
 * comes from the codes alone.
 */
#include "widgets/dac/dac_waveform_preview.h"

#include "l10n/l10n.h"
#include "widgets/dac/dac_waveform_preview_accessible.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

DacWaveformPreview::DacWaveformPreview(QWidget *parent) : QWidget(parent) {
    // Registers the accessibility factory along with the first preview, so no separate start-up
    // call is needed.
    DacWaveformPreviewAccessible::install();
    setObjectName(QStringLiteral("dacPreview"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 160);
}

void DacWaveformPreview::setWaveform(const QList<int> &codes, int supply) {
    codes_ = codes;
    supply_ = supply;
    update();
}

QVector<QPointF> DacWaveformPreview::curvePoints(const QSizeF &size) const {
    QVector<QPointF> points;
    if (codes_.isEmpty()) return points;
    points.reserve(kPositions);
    const double w = size.width();
    const double h = size.height();
    for (int i = 0; i < kPositions; ++i) {
        // Wraps around to repeat a short waveform; of one longer than kPositions only the first
        // 512 codes are shown.
        const int code = codes_[i % codes_.size()];
        // Screen y grows downwards, hence the subtraction: code 0 lies at the bottom edge (y = h)
        // and 4095 at the top (y = 0). The last x is 511/512 of the width.
        points.append(QPointF(i / double(kPositions) * w, h - code / 4095.0 * h));
    }
    return points;
}

QStringList DacWaveformPreview::voltageLabels() const {
    QStringList out;
    for (int k = 0; k <= 5; ++k)
        out << QString::number(std::llround((5 - k) / 5.0 * supply_)) + QStringLiteral("mV");
    return out;
}

QString DacWaveformPreview::summary() const {
    if (codes_.isEmpty()) return {};
    // The empty check above must come first: without codes both iterators would be the end and
    // could not be dereferenced.
    const auto [lo, hi] = std::minmax_element(codes_.begin(), codes_.end());
    return QStringLiteral("%1: %2, %3..%4")
        .arg(l10n::tr("波形点数"))
        .arg(codes_.size())
        .arg(*lo)
        .arg(*hi);
}

void DacWaveformPreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const double w = width();
    const double h = height();

    // Grey at 30 % over the white ground, as one opaque colour.
    const QColor grey =
        QColor::fromRgbF(0.3 * 160 / 255.0 + 0.7, 0.3 * 160 / 255.0 + 0.7, 0.3 * 164 / 255.0 + 0.7);
    p.setPen(QPen(grey, 1.0));
    for (int k = 0; k <= 5; ++k) {
        p.drawLine(QPointF(k / 5.0 * w, 0), QPointF(k / 5.0 * w, h));
        p.drawLine(QPointF(0, k / 5.0 * h), QPointF(w, k / 5.0 * h));
    }

    // Labels kept inside the preview at its edges.
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(Qt::black);
    const QFontMetricsF fm(small);
    const auto label = [&](const QString &text, double left, double top) {
        // The inner max keeps the upper bound from going negative when the text is wider than the
        // widget, as std::clamp needs low <= high.
        left = std::clamp(left, 0.0, std::max(0.0, w - fm.horizontalAdvance(text)));
        top = std::clamp(top, 0.0, std::max(0.0, h - fm.height()));
        p.drawText(QPointF(left, top + fm.ascent()), text);
    };
    const QStringList volts = voltageLabels();
    for (int k = 0; k <= 5; ++k) {
        const QString x = QString::number(std::min(100 * k, kPositions));
        label(x, k / 5.0 * w - fm.horizontalAdvance(x) / 2.0, h - 20);
        // The lowest voltage label is lifted so that it ends above the row of position labels,
        // which starts 20 pixels from the bottom.
        label(volts[k], 5, std::min(k / 5.0 * h - fm.height() / 2.0, h - 20 - fm.height()));
    }

    const QVector<QPointF> points = curvePoints(QSizeF(w, h));
    // Without codes the grid and labels remain as an empty chart.
    if (points.isEmpty()) return;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x21, 0x96, 0xF3), 2.0));
    p.drawPolyline(points.constData(), int(points.size()));
}
