// A table of a DIO board's channels, as the DIO and power-on DIO panels show
// them: a header row ("引脚名称", "IN0" ... or "OUT0" ..., and "全部" over an
// output table's "all" cell) and a state row ("状态", a lamp per input or an
// upright switch per output, and the output table's "all" control). Widgets
// are made once and updated in place; the table only reports the user's
// choices.
#pragma once

#include "widgets/common/pin_types.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace digital_io {

class AllLevelControl;
class PinLamp;
class UprightSwitch;

class ChannelTable : public QWidget {
    Q_OBJECT
  public:
    enum class Side { Inputs, Outputs };

    // Channels first .. first + count - 1. `columnRatio` is the stretch of
    // the label, channel and "all" parts (2 : 12 : 2, or 2 : 6 : 2).
    ChannelTable(Side side, int first, int count, QWidget *parent = nullptr,
                 double switchScale = 1.0, int channelStretch = 12);

    Side side() const { return side_; }
    int first() const { return first_; }
    int count() const { return static_cast<int>(cells_.size()); }
    // One level per channel of this table, in order.
    void showLevels(const QList<PinState> &levels);
    void retranslate();

    PinLamp *lamp(int i) const { return cells_[i].lamp; }
    UprightSwitch *levelSwitch(int i) const { return cells_[i].levelSwitch; }
    QLabel *channelName(int i) const { return cells_[i].name; }
    AllLevelControl *allLevel() const { return all_; }

  signals:
    void levelFlipped(int channel, bool on);
    void allLevelChosen(int first, int count, bool high);

  private:
    struct Cell {
        QLabel *name = nullptr;
        PinLamp *lamp = nullptr;
        UprightSwitch *levelSwitch = nullptr;
    };
    QString prefix() const;

    Side side_;
    int first_;
    QList<Cell> cells_;
    QLabel *header_ = nullptr;
    QLabel *allHeader_ = nullptr;
    QLabel *stateLabel_ = nullptr;
    AllLevelControl *all_ = nullptr;
};

}  // namespace digital_io
