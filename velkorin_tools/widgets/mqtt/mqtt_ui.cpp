/*
 * Builds the form for one board's MQTT client settings and moves values between it and the worker
 * jobs. Reads and writes share loading_: each returns at once while it is set, sets it before its
 * job starts and clears it in the reply, and refresh() turns it into button states and the busy
 * indicator. A read reply fills the form; a write passes the form through fields() and
 * checkForWrite() before a worker starts. A reply with an "error" entry is a failure, and
 * readFinished or writeFinished announces the outcome.
 */
#include "widgets/mqtt/mqtt_ui.h"

#include "l10n/l10n.h"
#include "services/device_info.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/icons.h"
#include "utils/url_text.h"
#include "widgets/common/maintenance_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The board keeps at most 200 bytes of each text: logged whole.
constexpr int kLoggedTextMax = 256;

// Both tables follow the order of MqttSettingsPanel::Field, because the constructor and
// retranslate() use one index for the edit, its label and its object name. Index 2, for instance,
// is Port: "服务器端口：" here, "mqttServerPort" below and fields_[Port] in the panel. A new field has
// to enter the enum and both tables at the same position.
const char *const kLabels[] = {"服务器URL：", "服务器IP：", "服务器端口：", "客户端ID：",
                               "用户名：",    "密码：",     "发布主题：",   "订阅主题：",
                               "发布QoS：",   "订阅QoS："};
const char *const kNames[] = {"mqttServerUrl", "mqttServerIp", "mqttServerPort", "mqttClientId",
                              "mqttUsername",  "mqttPassword", "mqttPubTopic",   "mqttSubTopic",
                              "mqttPubQos",    "mqttSubQos"};

// Makes an accessible name from a visible label. The loop takes full-width and ASCII colons alike,
// since a translation may end in either: "服务器IP：" becomes "服务器IP".
QString withoutColon(QString text) {
    while (text.endsWith(QStringLiteral("：")) || text.endsWith(QLatin1Char(':'))) text.chop(1);
    // Trimming comes last, so that a space before the colon goes too: "Port :" gives "Port".
    return text.trimmed();
}

}  // namespace

MqttSettingsPanel::MqttSettingsPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("mqttSettingsPanel"));
    QVBoxLayout *column = maintenance_ui::centredColumn(this, kMaxWidth, true);
    // The rows and buttons are created as children of the widget that carries the column layout,
    // which need not be the panel itself.
    QWidget *host = column->parentWidget();

    // Adds one label and field row. The label comes in by reference to the member pointer, so the
    // call also fills enableLabel_ or labels_[i] for retranslate() to use.
    auto addRow = [&](QLabel *&label, QWidget *field) {
        auto *h = new QHBoxLayout;
        label = maintenance_ui::plainLabel(host);
        label->setFixedWidth(kLabelWidth);
        label->setBuddy(field);
        h->addWidget(label);
        // The switch keeps its own size: a tap beside it changes nothing.
        const bool isSwitch = qobject_cast<QCheckBox *>(field) != nullptr;
        h->addWidget(field, isSwitch ? 0 : 1);
        if (isSwitch) h->addStretch(1);
        column->addLayout(h);
    };
    enable_ = new QCheckBox(host);
    enable_->setObjectName(QStringLiteral("mqttEnable"));
    addRow(enableLabel_, enable_);
    for (int i = 0; i < FieldCount; ++i) {
        fields_[i] = new QLineEdit(host);
        fields_[i]->setObjectName(QLatin1String(kNames[i]));
        addRow(labels_[i], fields_[i]);
    }
    // The index is the panel's own Field value, while the argument is QLineEdit's echo mode of the
    // same name. Only the display is masked: text() still returns the real characters, which
    // fields() relies on.
    fields_[Password]->setEchoMode(QLineEdit::Password);
    fields_[Password]->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                           Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);

    auto *buttons = new QHBoxLayout;
    readButton_ =
        new QPushButton(icons::themed("view-refresh", QStyle::SP_BrowserReload), QString(), host);
    readButton_->setObjectName(QStringLiteral("mqttRead"));
    readBusy_ = maintenance_ui::busyIndicator(host, QStringLiteral("mqttBusy"), 32);
    writeButton_ = new QPushButton(icons::themed("document-save", QStyle::SP_DialogSaveButton),
                                   QString(), host);
    writeButton_->setObjectName(QStringLiteral("mqttWrite"));
    clearButton_ =
        new QPushButton(icons::themed("edit-clear", QStyle::SP_DialogResetButton), QString(), host);
    clearButton_->setObjectName(QStringLiteral("mqttClear"));
    buttons->addWidget(readButton_);
    buttons->addWidget(readBusy_);
    buttons->addWidget(writeButton_);
    buttons->addWidget(clearButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(readButton_, &QPushButton::clicked, this, &MqttSettingsPanel::readMqttConfig);
    connect(writeButton_, &QPushButton::clicked, this, &MqttSettingsPanel::writeMqttConfig);
    connect(clearButton_, &QPushButton::clicked, this, &MqttSettingsPanel::clearMqttConfig);
    // Has to follow the creation of all widgets: it dereferences every label, field and button,
    // and through refresh() hides the busy indicator and gives the read button its first text.
    retranslate();
}

// Takes the texts exactly as typed, with no trimming or number parsing. Port and QoS stay text so
// that checkForWrite() can tell an empty field, which is not sent, from a typed 0.
mqtt_settings::FieldTexts MqttSettingsPanel::fields() const {
    mqtt_settings::FieldTexts f;
    f.enable = enable_->isChecked();
    f.serverUrl = fields_[Url]->text();
    f.serverIp = fields_[Ip]->text();
    f.serverPort = fields_[Port]->text();
    f.clientId = fields_[ClientId]->text();
    f.username = fields_[Username]->text();
    f.password = fields_[Password]->text();
    f.pubTopic = fields_[PubTopic]->text();
    f.subTopic = fields_[SubTopic]->text();
    f.pubQos = fields_[PubQos]->text();
    f.subQos = fields_[SubQos]->text();
    return f;
}

// Accessible names are rebuilt from the labels just translated, so both stay in the same language.
// The read button is left to refresh(), as its text depends on loading_.
void MqttSettingsPanel::retranslate() {
    using l10n::tr;
    enableLabel_->setText(tr("启用MQTT："));
    enable_->setAccessibleName(withoutColon(enableLabel_->text()));
    for (int i = 0; i < FieldCount; ++i) {
        labels_[i]->setText(tr(kLabels[i]));
        fields_[i]->setAccessibleName(withoutColon(labels_[i]->text()));
    }
    writeButton_->setText(tr("写入配置"));
    clearButton_->setText(tr("清空"));
    readBusy_->setAccessibleName(tr("读取中..."));
    refresh();
}

// Shows the state of loading_ and changes nothing else, so it has to be called after each change
// of that flag.
void MqttSettingsPanel::refresh() {
    using l10n::tr;
    readButton_->setText(loading_ ? tr("读取中...") : tr("读取配置"));
    readBusy_->setVisible(loading_);
    for (QPushButton *b : {readButton_, writeButton_, clearButton_}) b->setEnabled(!loading_);
}

// Starts a read unless a job is running. The form keeps its contents until a good reply arrives,
// and a failed read leaves them untouched.
void MqttSettingsPanel::readMqttConfig() {
    if (loading_) return;
    loading_ = true;
    refresh();
    mqtt_settings::ReadArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    worker::runOneShot<mqtt_settings::ReadArgs>(
        this, args, mqtt_settings::readJob, [this](const QVariantMap &reply) {
            // Cleared before the reply is examined, so a failed read also lets the next job start.
            loading_ = false;
            const bool ok = !reply.contains(QStringLiteral("error"));
            if (ok) {
                const mqtt_settings::MqttConfig c = mqtt_settings::MqttConfig::fromMap(reply);
                // Never the password (nor the user name field). The board's
                // texts are cleaned as every board text is (a line break
                // would forge a log line), and a password written into the
                // URL itself is masked.
                AppLog::append(
                    QStringLiteral("tools"),
                    QStringLiteral("读取到的MQTT配置：启用=") +
                        (c.enable ? QStringLiteral("true") : QStringLiteral("false")) +
                        QStringLiteral(", URL=") +
                        boardDisplayText(url_text::maskPassword(c.serverUrl), kLoggedTextMax) +
                        QStringLiteral(", IP=") + boardDisplayText(c.serverIp, kLoggedTextMax));
                enable_->setChecked(c.enable);
                fields_[Url]->setText(c.serverUrl);
                fields_[Ip]->setText(c.serverIp);
                fields_[Port]->setText(QString::number(c.serverPort));
                fields_[ClientId]->setText(c.clientId);
                fields_[Username]->setText(c.username);
                fields_[Password]->setText(c.password);
                fields_[PubTopic]->setText(c.pubTopic);
                fields_[SubTopic]->setText(c.subTopic);
                fields_[PubQos]->setText(QString::number(c.pubQos));
                fields_[SubQos]->setText(QString::number(c.subQos));
                // setText() leaves the cursor at the end, which would scroll a long URL or topic
                // to its tail; position 0 shows its beginning.
                for (QLineEdit *f : fields_) f->setCursorPosition(0);
            } else {
                dialogs::showMessage(this, dialogs::Kind::Error,
                                     l10n::tr("读取MQTT配置失败: {0}",
                                              {reply.value(QStringLiteral("error")).toString()}));
            }
            refresh();
            emit readFinished(ok);
        });
}

// Checks the form on the calling side first, so a value out of range, such as a port of 70000, is
// reported without starting a worker or setting loading_.
void MqttSettingsPanel::writeMqttConfig() {
    if (loading_) return;
    const mqtt_settings::Checked checked = mqtt_settings::checkForWrite(fields());
    if (!checked.write) {
        dialogs::showMessage(this, dialogs::Kind::Error,
                             l10n::tr("更新MQTT配置失败: {0}", {checked.problem}));
        emit writeFinished(false);
        return;
    }
    loading_ = true;
    refresh();
    mqtt_settings::WriteArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    // checked.write holds a value here, because the refused case has returned above.
    args.write = *checked.write;
    worker::runOneShot<mqtt_settings::WriteArgs>(
        this, args, mqtt_settings::writeJob, [this](const QVariantMap &reply) {
            loading_ = false;
            refresh();
            if (reply.contains(QStringLiteral("error"))) {
                dialogs::showMessage(this, dialogs::Kind::Error,
                                     l10n::tr("更新MQTT配置失败: {0}",
                                              {reply.value(QStringLiteral("error")).toString()}));
                emit writeFinished(false);
                return;
            }
            dialogs::showMessage(this, dialogs::Kind::Success, l10n::tr("MQTT配置已更新~"));
            emit writeFinished(true);
        });
}

// Empties the form only; the board is not contacted. A write straight afterwards would send just
// the switch as off, since empty texts and numbers are not sent and the board keeps those it has.
void MqttSettingsPanel::clearMqttConfig() {
    enable_->setChecked(false);
    for (QLineEdit *f : fields_) f->clear();
}
