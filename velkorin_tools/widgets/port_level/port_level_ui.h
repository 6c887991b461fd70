// The IO-voltage panel: the board's IO voltage (5 V or 3.3 V), read when the
// panel opens and on "读取", and written on "写入", which switches at once and
// is kept by the board as its next power-on voltage. One operation at a time,
// each in a worker; the panel keeps its state while its tab is hidden.
#pragma once

#include "widgets/common/panel_base.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QRadioButton;

class PortLevelPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 480;

    explicit PortLevelPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    std::optional<int> currentLevel() const { return current_; }
    std::optional<int> chosenLevel() const { return chosen_; }
    // "get", "set", or "" while idle.
    QString runningOperation() const { return running_; }
    QString errorText() const { return errorText_; }
    // "5V", "3.3V", "1800 mV", "--".
    static QString levelText(std::optional<int> level);

    QLabel *currentLabel() const { return current_label_; }
    QLabel *errorLabel() const { return errorLabel_; }
    QRadioButton *option5V() const { return option5V_; }
    QRadioButton *option3V3() const { return option3V3_; }
    QPushButton *readButton() const { return readButton_; }
    QPushButton *writeButton() const { return writeButton_; }

    void readLevel();
    void writeLevel();
    void chooseLevel(int millivolts);

  signals:
    void operationDone();

  private:
    void run(const QString &operation, int level);
    void refresh();
    void retranslate() override;

    int sn_;
    std::optional<int> current_;
    std::optional<int> chosen_;
    QString running_;
    QString errorText_;

    QLabel *hint_ = nullptr;
    QLabel *current_label_ = nullptr;
    QRadioButton *option5V_ = nullptr;
    QRadioButton *option3V3_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QPushButton *writeButton_ = nullptr;
};
