// The device information tab: the board's hardware version, software
// (firmware) version and serial number, read once when the tab opens. Three
// quick taps on the hardware row (or Enter / Space on it) open an editor that
// writes a new hardware version into the board. Reads and writes run in
// workers; the tab shows a busy state meanwhile.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/device_info/device_info_worker.h"
#include "widgets/device_info/hardware_version_dialog.h"
#include "widgets/device_info/tap_series.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;

class DeviceInfoPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kLabelWidth = 88;

    explicit DeviceInfoPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isLoading() const { return loading_; }
    bool isWriting() const { return writing_; }
    QString hardwareText() const;
    QString softwareText() const;
    QString serialText() const;
    // The row that takes the taps, and the editor while it is open.
    QWidget *hardwareRow() const;
    HardwareVersionDialog *editor() const { return editor_; }

  signals:
    void loaded();
    void hardwareWriteFinished(bool ok);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    enum class Hardware { NotSupported, NotSet, Set };

    void load();
    void applyRead(const device_info_worker::ReadResult &r);
    void onHardwareTap();
    void editHardware();
    void confirmHardware(const QString &text);
    void retranslate() override;
    void updateBusy();

    int sn_;
    bool loading_ = true;
    bool writing_ = false;
    bool firmwareKnown_ = false;
    QString firmware_;
    Hardware hardware_ = Hardware::NotSupported;
    int hwMajor_ = 0;
    int hwMinor_ = 0;
    TapSeries taps_;
    QElapsedTimer clock_;
    QPointer<HardwareVersionDialog> editor_;

    QProgressBar *busy_ = nullptr;
    QWidget *rows_ = nullptr;
    QFrame *hwRow_ = nullptr;
    QLabel *hwLabel_ = nullptr;
    QLabel *hwValue_ = nullptr;
    QLabel *swLabel_ = nullptr;
    QLabel *swValue_ = nullptr;
    QLabel *snLabel_ = nullptr;
    QLabel *snValue_ = nullptr;
};
