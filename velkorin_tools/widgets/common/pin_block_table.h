// One block of 8 consecutive pins as the GPIO and power-on GPIO panels show
// it: a header row (pin names) and the rows "模式", "内部电阻" and "状态",
// each with a label cell, 8 pin cells and an "all" cell. Every widget is made
// once; showPins() changes values in place, so an open drop-down stays open
// while levels arrive. The table only reports what the user chose; the panel
// owns the pins.
#pragma once

#include "widgets/common/pin_types.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace digital_io {

class AllLevelControl;
class ChoiceBox;
class PinLamp;
class UprightSwitch;

class PinBlockTable : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLabelWidth = 80;
    static constexpr int kAllWidth = 80;

    explicit PinBlockTable(int firstPin, QWidget *parent = nullptr, double switchScale = 1.0);

    int firstPin() const { return first_; }
    // Binds the cells to pins first .. first + 7 (a page change).
    void setFirstPin(int first);
    // `eight` holds the block's pins in order; `openDrainOffered` is the
    // setting that adds "开漏" to the mode lists (a pin in open-drain mode
    // keeps the item in its own list either way, so the list shows its mode).
    void showPins(const QList<PinConfig> &eight, bool openDrainOffered);
    void retranslate();

    ChoiceBox *modeBox(int i) const { return cells_[i].mode; }
    ChoiceBox *pullBox(int i) const { return cells_[i].pull; }
    UprightSwitch *levelSwitch(int i) const { return cells_[i].levelSwitch; }
    PinLamp *lamp(int i) const { return cells_[i].lamp; }
    QLabel *pinName(int i) const { return cells_[i].name; }
    // Shows the pins of a panel on its blocks (pins past `pins` show empty),
    // with the open-drain setting as it stands.
    static void showOnBlocks(PinBlockTable *const (&blocks)[2], const QList<PinConfig> &pins);
    // After a settings change: the panel redraws and the change is logged.
    static void logOpenDrainSetting();

    ChoiceBox *allModeBox() const { return allMode_; }
    ChoiceBox *allPullBox() const { return allPull_; }
    AllLevelControl *allLevel() const { return allLevel_; }

  signals:
    void modeChosen(int pin, digital_io::PinMode mode);
    void pullChosen(int pin, digital_io::PullMode pull);
    void levelFlipped(int pin, bool on);
    void allModeChosen(int firstPin, digital_io::PinMode mode);
    void allPullChosen(int firstPin, digital_io::PullMode pull);
    void allLevelChosen(int firstPin, bool high);

  private:
    struct Cell {
        QLabel *name = nullptr;
        ChoiceBox *mode = nullptr;
        ChoiceBox *pull = nullptr;
        QWidget *state = nullptr;
        PinLamp *lamp = nullptr;
        UprightSwitch *levelSwitch = nullptr;
        QLabel *modeLabel = nullptr;  // hidden; see boxLabel()
        QLabel *pullLabel = nullptr;
    };
    void updateNames();
    QString range() const;

    int first_ = 0;
    Cell cells_[kPinsPerBlock];
    QLabel *headerLabel_ = nullptr;
    QLabel *allHeader_ = nullptr;
    ChoiceBox *allMode_ = nullptr;
    ChoiceBox *allPull_ = nullptr;
    QLabel *allModeLabel_ = nullptr;
    QLabel *allPullLabel_ = nullptr;
    AllLevelControl *allLevel_ = nullptr;
};

}  // namespace digital_io
