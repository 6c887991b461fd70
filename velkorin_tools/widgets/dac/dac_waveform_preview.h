// The DAC panel's preview: the codes repeated over 512 positions (so a
// waveform of 128 codes shows four periods), with a grid, the positions
// along the bottom and the voltage (0 .. supply, in mV) along the left.
#pragma once

#include <QList>
#include <QPointF>
#include <QVector>
#include <QWidget>

class DacWaveformPreview : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPositions = 512;

    explicit DacWaveformPreview(QWidget *parent = nullptr);

    void setWaveform(const QList<int> &codes, int supply);
    const QList<int> &codes() const { return codes_; }
    int supply() const { return supply_; }
    // The curve's points for a canvas of `size` (empty without codes).
    QVector<QPointF> curvePoints(const QSizeF &size) const;
    // The voltage labels from top to bottom ("5000mV" ... "0mV").
    QStringList voltageLabels() const;
    // What a screen reader says of it.
    QString summary() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QList<int> codes_;
    int supply_ = 5000;
};
