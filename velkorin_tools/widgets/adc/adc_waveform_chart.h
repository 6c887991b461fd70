// The ADC panel's chart: a grid, time labels along the bottom, code labels
// (0..4095) along the left, one line per selected channel in its colour, and
// a legend. It draws straight from the panel's sample rings (it copies
// nothing and keeps nothing between paints but a point buffer allocated
// once), and repaints at most once per frame of the display, however fast
// samples arrive: scheduleRepaint() marks it stale and paints at the next
// frame.
//
// The x axis counts sample positions at 1000 per second: with N time points
// position i is at i / 1000 s and the last one spans the full width. With
// fewer than two positions there is no span, so no line is drawn.
#pragma once

#include "widgets/adc/adc_sample_ring.h"

#include <QColor>
#include <QElapsedTimer>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <array>

class AdcWaveformChart : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kChannels = 8;
    static constexpr double kFullScale = 4095.0;
    // The legend starts this far right of the left edge, past the code labels.
    static constexpr double kLegendLeft = 40.0;
    using Rings = std::array<AdcSampleRing, kChannels>;

    // `rings` belongs to the caller and must outlive the chart.
    explicit AdcWaveformChart(const Rings *rings, QWidget *parent = nullptr);

    static QColor channelColour(int channel);

    // Channels to draw, in selection order (a later one is drawn over an
    // earlier one). Repaints at the next frame.
    void setSelection(const QList<int> &channels);
    const QList<int> &selection() const { return selection_; }
    // The number of time points (positions on the x axis).
    void setTimePointCount(int n);
    int timePointCount() const { return timePoints_; }
    // x values in seconds: i / 1000 for each position.
    QList<double> timePoints() const;

    // The samples changed: repaint at the next frame of the display.
    void scheduleRepaint();
    int frameIntervalMsecs() const;
    // Paints done so far (benchmarks, tests).
    quint64 paintCount() const { return paints_; }
    // The points of a channel's line for a canvas of `size` (tests): empty
    // when the line is not drawn.
    QVector<QPointF> linePoints(int channel, const QSizeF &size) const;
    // What a screen reader says of the chart: each selected channel with its
    // sample count and latest code.
    QString summary() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    // Fills path_ with the channel's points; the count drawn.
    int fillPath(int channel, double width, double height) const;
    void frameDue();

    const Rings *rings_;
    QList<int> selection_;
    int timePoints_ = 0;
    bool stale_ = false;
    quint64 paints_ = 0;
    QTimer frameTimer_;
    QElapsedTimer sinceLastPaint_;
    mutable QVector<QPointF> path_;  // room for one line, allocated once
    QVector<QLineF> segments_;       // the same line as segments
};
