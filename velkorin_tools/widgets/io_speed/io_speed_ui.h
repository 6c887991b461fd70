// The IO speed tab of one board: how long the board takes for a number of
// single-pin exchanges on pin 0, writing (toggling), reading, or both. The
// test runs in a worker; closing the tab abandons it (the worker finishes
// its library call, closes the board and its replies are dropped).
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/io_speed/io_speed_logic.h"

#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class IoSpeedPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 600;

    explicit IoSpeedPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isRunning() const { return running_; }
    QString writeLine() const;
    QString readLine() const;

    void runTest(io_speed::Mode mode);
    // One reply of the worker (interface thread).
    void handleReply(const QVariantMap &reply);

  signals:
    void testFinished();

  private:
    struct Result {
        std::int64_t elapsed = 0;
        std::int64_t times = 0;
    };
    void retranslate() override;
    void refresh();

    int sn_;
    bool running_ = false;
    std::optional<Result> write_;
    std::optional<Result> read_;

    QLabel *heading_ = nullptr;
    QLabel *intro_ = nullptr;
    QLabel *countLabel_ = nullptr;
    QLineEdit *count_ = nullptr;
    QProgressBar *busy_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QPushButton *bothButton_ = nullptr;
    QLabel *writeResult_ = nullptr;
    QLabel *readResult_ = nullptr;
    QLabel *notes_ = nullptr;
};
