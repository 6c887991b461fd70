// The button row of the power-on panels: "写入" always; "读取" and "恢复默认"
// on boards that can read and restore their power-on settings. While an
// operation runs every button is disabled and the running one shows an
// hourglass and "写入中...", "读取中..." or "恢复中...".
#pragma once

#include <QWidget>

class QPushButton;

namespace digital_io {

class PoweronButtons : public QWidget {
    Q_OBJECT
  public:
    enum class Operation { none, writing, reading, resetting };

    explicit PoweronButtons(bool legacy, QWidget *parent = nullptr);

    void setRunning(Operation operation);
    Operation running() const { return running_; }
    void retranslate();

    QPushButton *writeButton() const { return write_; }
    QPushButton *readButton() const { return read_; }
    QPushButton *restoreButton() const { return restore_; }

  signals:
    void writeClicked();
    void readClicked();
    void restoreClicked();

  private:
    Operation running_ = Operation::none;
    QPushButton *write_ = nullptr;
    QPushButton *read_ = nullptr;
    QPushButton *restore_ = nullptr;
};

}  // namespace digital_io
