#include "widgets/adc/adc_waveform_chart.h"

#include "widgets/adc/adc_waveform_chart_accessible.h"

#include <QAccessible>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

AdcWaveformChart::AdcWaveformChart(const Rings *rings, QWidget *parent)
    : QWidget(parent), rings_(rings) {
    AdcWaveformChartAccessible::install();
    setObjectName(QStringLiteral("adcChart"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 200);
    setAutoFillBackground(false);
    path_.reserve(AdcSampleRing::kCapacity);
    segments_.reserve(AdcSampleRing::kCapacity);
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &AdcWaveformChart::frameDue);
}

QColor AdcWaveformChart::channelColour(int channel) {
    static const QColor colours[kChannels] = {
        QColor(0xF4, 0x43, 0x36),  // red
        QColor(0x21, 0x96, 0xF3),  // blue
        QColor(0x4C, 0xAF, 0x50),  // green
        QColor(0xFF, 0x98, 0x00),  // orange
        QColor(0x9C, 0x27, 0xB0),  // purple
        QColor(0x79, 0x55, 0x48),  // brown
        QColor(0xE9, 0x1E, 0x63),  // pink
        QColor(0x00, 0x96, 0x88),  // teal
    };
    return channel >= 0 && channel < kChannels ? colours[channel] : QColor(Qt::black);
}

void AdcWaveformChart::setSelection(const QList<int> &channels) {
    selection_ = channels;
    scheduleRepaint();
}

void AdcWaveformChart::setTimePointCount(int n) {
    timePoints_ = std::max(0, n);
    scheduleRepaint();
}

QList<double> AdcWaveformChart::timePoints() const {
    QList<double> out;
    out.reserve(timePoints_);
    for (int i = 0; i < timePoints_; ++i) out.append(i / 1000.0);
    return out;
}

int AdcWaveformChart::frameIntervalMsecs() const {
    const QScreen *s = screen();
    const double rate = s != nullptr && s->refreshRate() >= 1.0 ? s->refreshRate() : 60.0;
    return std::max(1, static_cast<int>(std::ceil(1000.0 / rate)));
}

void AdcWaveformChart::scheduleRepaint() {
    stale_ = true;
    if (frameTimer_.isActive()) return;  // the next frame takes it
    const qint64 since = sinceLastPaint_.isValid() ? sinceLastPaint_.elapsed() : qint64(1) << 40;
    const int frame = frameIntervalMsecs();
    if (since >= frame)
        update();
    else
        frameTimer_.start(static_cast<int>(frame - since));
}

void AdcWaveformChart::frameDue() {
    if (stale_) update();
}

int AdcWaveformChart::fillPath(int channel, double width, double height) const {
    path_.clear();
    if (channel < 0 || channel >= kChannels || timePoints_ < 2) return 0;
    const AdcSampleRing &ring = (*rings_)[static_cast<std::size_t>(channel)];
    const int n = std::min(ring.size(), timePoints_);
    if (n < 2) return 0;  // a single point draws nothing
    // x = (i / 1000) / T * W with T = (N - 1) / 1000.
    const double dx = width / (timePoints_ - 1);
    const double dy = height / kFullScale;
    for (int i = 0; i < n; ++i) path_.append(QPointF(i * dx, height - ring.at(i) * dy));
    return n;
}

QVector<QPointF> AdcWaveformChart::linePoints(int channel, const QSizeF &size) const {
    fillPath(channel, size.width(), size.height());
    return path_;
}

QString AdcWaveformChart::summary() const {
    QStringList parts;
    for (int c : selection_) {
        if (c < 0 || c >= kChannels) continue;
        const AdcSampleRing &ring = (*rings_)[static_cast<std::size_t>(c)];
        parts << (ring.isEmpty()
                      ? QStringLiteral("ADC%1: 0").arg(c)
                      : QStringLiteral("ADC%1: %2 (%3)").arg(c).arg(ring.size()).arg(ring.last()));
    }
    return parts.join(QStringLiteral("; "));
}

void AdcWaveformChart::paintEvent(QPaintEvent *) {
    ++paints_;
    stale_ = false;
    sinceLastPaint_.restart();
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (timePoints_ <= 0) return;
    const double w = width();
    const double h = height();

    // Grid.
    // Grey at 30 % over the white ground, as one opaque colour: a
    // translucent pen makes the raster engine blend every pixel of the line
    // (and hand long lines to its thread pool), frame after frame.
    const QColor grey =
        QColor::fromRgbF(0.3 * 160 / 255.0 + 0.7, 0.3 * 160 / 255.0 + 0.7, 0.3 * 164 / 255.0 + 0.7);
    p.setPen(QPen(grey, 1.0));
    for (int i = 0; i <= 10; ++i) p.drawLine(QPointF(i / 10.0 * w, 0), QPointF(i / 10.0 * w, h));
    for (int i = 0; i <= 5; ++i) p.drawLine(QPointF(0, i / 5.0 * h), QPointF(w, i / 5.0 * h));

    // One line per selected channel, in selection order. Straight segments
    // without antialiasing: a stroked 2-pixel polyline of 1000 steep points
    // costs the raster engine a hundred times more, which eight live
    // channels at the display's rate cannot afford.
    for (int c : std::as_const(selection_)) {
        const int n = fillPath(c, w, h);
        if (n < 2) continue;
        segments_.clear();
        for (int i = 1; i < n; ++i) segments_.append(QLineF(path_[i - 1], path_[i]));
        p.setPen(QPen(channelColour(c), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        p.drawLines(segments_.constData(), static_cast<int>(segments_.size()));
    }

    // Axis labels, over the lines on a light backing so they stay readable,
    // and kept inside the chart at its edges.
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    const QFontMetricsF fm(small);
    const QColor backing(255, 255, 255, 200);
    const auto label = [&](const QString &text, double left, double top) {
        const double tw = fm.horizontalAdvance(text);
        left = std::clamp(left, 0.0, std::max(0.0, w - tw));
        top = std::clamp(top, 0.0, std::max(0.0, h - fm.height()));
        p.fillRect(QRectF(left - 1, top, tw + 2, fm.height()), backing);
        p.setPen(Qt::black);
        p.drawText(QPointF(left, top + fm.ascent()), text);
    };
    const double last = (timePoints_ - 1) / 1000.0;
    for (int i = 0; i <= 10; ++i) {
        const QString text = QString::number(last * i / 10.0, 'f', 2) + QLatin1Char('s');
        label(text, i / 10.0 * w - fm.horizontalAdvance(text) / 2.0, h - 20);
    }
    // The lowest code label sits above the time labels rather than on them.
    for (int i = 0; i <= 5; ++i)
        label(QString::number(std::lround((5 - i) / 5.0 * kFullScale)), 5,
              std::min(i / 5.0 * h - fm.height() / 2.0, h - 20 - fm.height()));

    // Legend, right of the code labels so that they stay readable.
    QFont legend = font();
    legend.setPixelSize(12);
    p.setFont(legend);
    const QFontMetricsF lm(legend);
    if (!selection_.isEmpty()) {
        double textWidth = 0;
        for (int c : std::as_const(selection_))
            textWidth = std::max(textWidth, lm.horizontalAdvance(QStringLiteral("ADC%1").arg(c)));
        p.fillRect(QRectF(kLegendLeft + 5, 5, 30 + textWidth + 5, 20.0 * selection_.size() + 5),
                   backing);
    }
    double y = 10;
    for (int c : std::as_const(selection_)) {
        p.fillRect(QRectF(kLegendLeft + 10, y, 15, 15), channelColour(c));
        p.setPen(Qt::black);
        p.drawText(QPointF(kLegendLeft + 30, y + lm.ascent()), QStringLiteral("ADC%1").arg(c));
        y += 20;
    }
}
