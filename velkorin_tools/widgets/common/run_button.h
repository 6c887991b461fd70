// The start/stop button of the polling panels: a green play symbol and
// "开始" on a light green face while stopped, a red stop symbol and "停止" on
// a light red face while running. What it shows is the panel's choice; the
// panel disables it while a stop is under way.
#pragma once

#include <QPushButton>

namespace digital_io {

class RunButton : public QPushButton {
    Q_OBJECT
  public:
    explicit RunButton(QWidget *parent = nullptr);

    bool showsRunning() const { return showsRunning_; }
    void setShowsRunning(bool running);
    void retranslate();

  private:
    void applyLook();

    bool showsRunning_ = false;
};

}  // namespace digital_io
