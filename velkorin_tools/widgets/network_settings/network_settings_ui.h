// The network settings tab of a board: the address at which the tool reaches
// it, the IPv4 settings it keeps (the IP address only on firmware before
// 4.6.0; DHCP, IP, netmask and gateway from 4.6.0) and the Modbus TCP port.
// Nothing is read when the tab opens. Reads and writes run in workers.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/network_settings/network_settings_logic.h"

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class NetworkSettingsPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kLabelWidth = 148;

    NetworkSettingsPanel(int sn, std::int64_t versionNumber, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isLegacy() const;
    bool isLoading() const { return loading_; }
    // Whether the next write sends the DHCP switch (it was read or changed).
    bool dhcpKnown() const { return dhcpKnown_; }
    network_settings::NetConfig fields() const;

    void readNetConfig();
    void writeNetConfig();
    void clearNetConfig();

  signals:
    void readFinished(bool ok);
    void writeFinished(bool ok);

  private:
    void retranslate() override;
    void refresh();

    int sn_;
    std::int64_t version_;
    bool loading_ = false;
    bool dhcpKnown_ = false;

    QLabel *lanLabel_ = nullptr;
    QLineEdit *lanIp_ = nullptr;
    QWidget *dhcpRow_ = nullptr;
    QLabel *dhcpLabel_ = nullptr;
    QCheckBox *dhcp_ = nullptr;
    QLabel *dhcpNote_ = nullptr;
    QLabel *ipLabel_ = nullptr;
    QLineEdit *deviceIp_ = nullptr;
    QWidget *maskRow_ = nullptr;
    QLabel *maskLabel_ = nullptr;
    QLineEdit *netmask_ = nullptr;
    QWidget *gatewayRow_ = nullptr;
    QLabel *gatewayLabel_ = nullptr;
    QLineEdit *gateway_ = nullptr;
    QLabel *portLabel_ = nullptr;
    QLineEdit *port_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QProgressBar *readBusy_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QPushButton *clearButton_ = nullptr;
};
