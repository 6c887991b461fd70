// The link settings tab of a board reached through a USB serial adapter: the
// settings of the link (baud rate, parity, stop bits, flow control) as the
// board keeps them, read when the tab opens, and new ones applied. Reads and
// writes run in a worker; the controls wait meanwhile.
#pragma once

#include "ffi/link_uart.h"
#include "widgets/common/panel_base.h"
#include "widgets/link_uart/link_uart_logic.h"

#include <QVariantMap>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

class LinkUartPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 560;

    explicit LinkUartPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isRunning() const { return running_.has_value(); }
    std::optional<ffi::LinkUartConfig> current() const { return current_; }
    QString summaryText() const;
    QString errorText() const { return error_; }
    QString successText() const { return success_; }
    // The selections; parity is nothing while no offered value is selected.
    std::uint32_t selectedBaud() const;
    std::optional<int> selectedParity() const;
    int selectedStopBits() const;
    int selectedFlow() const;

    void read();
    void apply();
    void restoreFactory();
    // One reply of the worker for a run of `action` (interface thread).
    void handleReply(link_uart::Action action, const QVariantMap &reply);

  signals:
    void runFinished();

  private:
    void run(link_uart::Action action);
    void select(const ffi::LinkUartConfig &settings);
    void retranslate() override;
    void refresh();

    int sn_;
    std::optional<link_uart::Action> running_;
    std::optional<ffi::LinkUartConfig> current_;
    QString error_;
    QString success_;

    QLabel *heading_ = nullptr;
    QLabel *intro_ = nullptr;
    QLabel *applyNote_ = nullptr;
    QLabel *currentLabel_ = nullptr;
    QLabel *summary_ = nullptr;
    QLabel *baudLabel_ = nullptr;
    QLabel *parityLabel_ = nullptr;
    QLabel *stopLabel_ = nullptr;
    QLabel *flowLabel_ = nullptr;
    QComboBox *baud_ = nullptr;
    QComboBox *parity_ = nullptr;
    QComboBox *stop_ = nullptr;
    QComboBox *flow_ = nullptr;
    QLabel *switching_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QLabel *successLabel_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QPushButton *applyButton_ = nullptr;
    QPushButton *factoryButton_ = nullptr;
};
