// The serial-number tab of a board: gives it a new serial number. Since the
// serial number is the board's handle everywhere, every tab of the old number
// closes once the user confirms the success, in every pane; the user then
// rescans to see the board under its new number.
#pragma once

#include "widgets/common/panel_base.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class SnEditPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 500;

    explicit SnEditPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isWriting() const { return writing_; }
    QLineEdit *field() const { return field_; }

    void writeNewSn();

    // Closes every open tab of board `sn`, in every pane: the tabs whose id
    // ends in "_" followed by the number (every panel's id is its prefix and
    // the serial number), whatever their titles say in any language.
    static void closeTabsOf(int sn);

  signals:
    void writeFinished(bool ok);

  private:
    void retranslate() override;
    void refresh();

    int sn_;
    bool writing_ = false;
    QLabel *label_ = nullptr;
    QLineEdit *field_ = nullptr;
    QLabel *example_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QProgressBar *busy_ = nullptr;
};
