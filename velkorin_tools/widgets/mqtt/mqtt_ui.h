// The MQTT settings tab of a board: the eleven settings of its MQTT client
// (on/off, broker URL, address and port, client id, user name, password,
// topics and their QoS). Nothing is read when the tab opens; reads and
// writes run in workers while the buttons wait. The password field hides
// its characters, and the password is never written to the log.
#pragma once

#include "widgets/common/panel_base.h"
#include "widgets/mqtt/mqtt_logic.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class MqttSettingsPanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kLabelWidth = 120;

    explicit MqttSettingsPanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isLoading() const { return loading_; }
    mqtt_settings::FieldTexts fields() const;

    void readMqttConfig();
    void writeMqttConfig();
    void clearMqttConfig();

  signals:
    void readFinished(bool ok);
    void writeFinished(bool ok);

  private:
    enum Field {
        Url,
        Ip,
        Port,
        ClientId,
        Username,
        Password,
        PubTopic,
        SubTopic,
        PubQos,
        SubQos,
        FieldCount
    };
    void retranslate() override;
    void refresh();

    int sn_;
    bool loading_ = false;
    QLabel *enableLabel_ = nullptr;
    QCheckBox *enable_ = nullptr;
    QLabel *labels_[FieldCount] = {};
    QLineEdit *fields_[FieldCount] = {};
    QPushButton *readButton_ = nullptr;
    QProgressBar *readBusy_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QPushButton *clearButton_ = nullptr;
};
