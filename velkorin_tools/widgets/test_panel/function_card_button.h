// One card of the test panel: the function's picture, its name under it on
// at most two lines (cut with an ellipsis) and, after half a second of
// hovering, its description as a tooltip. A button to the keyboard (Tab,
// Space, Enter) and to screen readers, with the name as its accessible name
// and the description as its accessible description.

#pragma once

#include "widgets/common/feature_list.h"

#include <QAbstractButton>
#include <QIcon>

class QTimer;

class FunctionCardButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int kIconSize = 64;
    static constexpr int kTooltipDelayMs = 500;

    explicit FunctionCardButton(const vkt::features::FunctionCard &card, QWidget *parent = nullptr);

    const vkt::features::FunctionCard &card() const { return card_; }
    QString key() const { return card_.function; }

    // Name, tooltip and accessible texts in the current language.
    void retranslate();
    QString tooltipText() const { return toolTip(); }
    // The name as drawn at the card's current width.
    QStringList nameLines() const;

    // The picture of an icon text: the SVG at that asset path, or the picture
    // of the first keyword the text contains. An SVG that cannot be drawn is
    // logged and replaced by the keyword picture.
    static QIcon iconFor(const QString &iconText);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

  private:
    void showDelayedTooltip();
    QStringList nameLinesFor(int width) const;

    vkt::features::FunctionCard card_;
    QTimer *tooltipTimer_ = nullptr;
};
