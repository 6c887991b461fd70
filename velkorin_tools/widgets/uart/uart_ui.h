// The UART panel: one tab for the UART channels of one board. The user picks
// channel, baud rate, data bits, stop bits, parity, hardware flow control and
// data format, opens the port, sends data and watches what arrives.
//
// Opening the port starts one long-lived worker (UartPortClient, UartWorker)
// that keeps the board open and configured until the port is closed; every
// send and buffer clear is one command to it, and it polls the board for
// received bytes by itself. The receive view holds the newest kMaxHeldBytes.
//
// While the port is open every setting but the data format is locked; a board
// that is lost, or a command left without answer, closes the port at once.
// Closing the tab stops the worker, which closes the board after its current
// call (through the per-board user count, so other tabs keep the board).
#pragma once

#include "widgets/common/bus_panel_frame.h"
#include "widgets/uart/uart_logic.h"

#include <QByteArray>
#include <QString>

class OptionDropdown;
class OptionField;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class UartPortClient;

class UartPanel : public BusPanelFrame {
    Q_OBJECT
  public:
    static constexpr int kMaxHeldBytes = 8192;

    UartPanel(int sn, const QString &model, QWidget *parent = nullptr);
    // Tests: a feature list of their own.
    UartPanel(int sn, const QString &model, const QString &featureListPath,
              QWidget *parent = nullptr);
    ~UartPanel() override;

    // The labels of the option lists, in order.
    static QStringList labels();

    // State, as the screen shows it.
    const uart::UartSelections &selections() const { return selections_; }
    QString dataFormat() const { return dataFormat_; }
    bool isPortOpen() const { return portOpen_; }
    bool operationInProgress() const { return inProgress_; }
    const QByteArray &heldBytes() const { return held_; }
    // Every byte received since the panel was created (the view keeps only
    // the newest kMaxHeldBytes).
    qint64 receivedTotal() const { return receivedTotal_; }
    QString receiveViewText() const;
    UartPortClient *portClient() const { return client_; }

    // Controls (tests, screen readers).
    OptionDropdown *dropdown(const QString &label) const;
    OptionField *field(const QString &label) const;
    QPushButton *portButton() const { return portButton_; }
    QPlainTextEdit *dataField() const { return dataField_; }
    QPushButton *sendButton() const { return sendButton_; }
    QPushButton *clearViewButton() const { return clearViewButton_; }
    QPushButton *clearDeviceButton() const { return clearDeviceButton_; }
    QLabel *countLabel() const { return countLabel_; }
    QLabel *suffixLabel() const { return suffix_; }
    QLabel *portHint() const { return portHint_; }

    // The operations behind the buttons.
    void togglePort();
    void writeData();
    void clearDeviceBuffer();
    void clearView();

  signals:
    // Each chunk of received bytes as it arrives, in order.
    void bytesReceived(const QByteArray &bytes);
    // After the port opened, failed to open or closed (for whatever reason).
    void portStateChanged(bool open);
    // After a send or clear ended (its status shown).
    void operationFinished();

  protected:
    void optionsLoaded() override;
    void retranslate() override;

  private:
    void buildView();
    void choose(const QString &label, const QString &source);
    void applyChannelRule();
    void openPort();
    void closePort();
    void onPortClosed();
    void onReceived(const QByteArray &bytes);
    void setInProgress(bool on);
    void refresh();
    void renderReceived();
    QString *selectionFor(const QString &label);

    uart::UartSelections selections_;
    QString dataFormat_ = QStringLiteral("十六进制");
    bool portOpen_ = false;
    bool inProgress_ = false;
    QByteArray held_;
    qint64 receivedTotal_ = 0;

    UartPortClient *client_ = nullptr;
    QTimer *renderTimer_ = nullptr;
    bool renderPending_ = false;  // bytes arrived since the view was last drawn

    QList<OptionField *> fields_;
    QLabel *settingsTitle_ = nullptr;
    QPushButton *portButton_ = nullptr;
    QProgressBar *portSpinner_ = nullptr;
    QLabel *portHint_ = nullptr;
    QLabel *sendTitle_ = nullptr;
    QLabel *dataLabel_ = nullptr;
    QPlainTextEdit *dataField_ = nullptr;
    QLabel *suffix_ = nullptr;
    QPushButton *sendButton_ = nullptr;
    QLabel *receiveTitle_ = nullptr;
    QLabel *countLabel_ = nullptr;
    QPushButton *clearViewButton_ = nullptr;
    QPushButton *clearDeviceButton_ = nullptr;
    QStackedWidget *receiveStack_ = nullptr;
    QWidget *placeholder_ = nullptr;
    QLabel *placeholderTitle_ = nullptr;
    QLabel *placeholderLine_ = nullptr;
    QPlainTextEdit *receiveView_ = nullptr;
};
