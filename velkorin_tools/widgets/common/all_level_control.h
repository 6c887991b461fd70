// The "all" cell of a table's level row, computed over the table's driven
// pins (outputs, open-drain pins): none of them, a grey dot that does
// nothing; all high, a switch shown on; all low, a switch shown off; mixed
// levels, a small sync button that makes them all high. The three widgets
// live side by side and only the right one is shown, so an update never
// takes the keyboard focus away by rebuilding.
#pragma once

#include "widgets/common/pin_types.h"

#include <QList>
#include <QWidget>

class QToolButton;

namespace digital_io {

class PinLamp;
class UprightSwitch;

class AllLevelControl : public QWidget {
    Q_OBJECT
  public:
    enum class Show { Inert, AllHigh, AllLow, Mixed };

    explicit AllLevelControl(QWidget *parent = nullptr, double switchScale = 1.0);

    static Show showFor(const QList<PinState> &drivenLevels);

    Show show() const { return show_; }
    void setShow(Show show);
    // The accessible name of the switch; the sync button and the dot take
    // names made from it. `range` names the table ("P0-P7", "OUT0-OUT3").
    void setRange(const QString &range);
    void retranslate();

    UprightSwitch *levelSwitch() const { return switch_; }
    QToolButton *syncButton() const { return sync_; }
    PinLamp *dot() const { return dot_; }

  signals:
    // The user asked for every driven pin of the table at this level.
    void levelChosen(bool high);

  private:
    Show show_ = Show::Inert;
    bool shown_ = false;
    QString range_;
    PinLamp *dot_ = nullptr;
    UprightSwitch *switch_ = nullptr;
    QToolButton *sync_ = nullptr;
};

}  // namespace digital_io
