/*
 * Builds the form for one board's network settings and runs its reads and writes in workers. The
 * firmware version given at construction decides whether the DHCP, netmask and gateway rows are
 * visible. loading_ admits one job at a time and drives the buttons through refresh(), while
 * dhcpKnown_ records that the DHCP switch reflects a read or a user's click and may therefore be
 * written. A read reply fills the form; a write collects it with fields(), checks it and reports
 * the result in a dialog.
 */
#include "widgets/network_settings/network_settings_ui.h"

#include "l10n/l10n.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/icons.h"
#include "widgets/common/maintenance_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using network_settings::NetConfig;

namespace {

// One labelled row; returns the row so a generation can hide it.
QWidget *row(QWidget *parent, QVBoxLayout *column, QLabel *&label, QWidget *field,
             QWidget *extra = nullptr) {
    // Label, field and the optional extra widget share one container, so hiding that container
    // removes the whole row at once.
    auto *w = new QWidget(parent);
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    label = maintenance_ui::plainLabel(w);
    label->setFixedWidth(NetworkSettingsPanel::kLabelWidth);
    label->setBuddy(field);
    // The constructor creates the fields without a parent; from here on the row owns them and
    // deletes them with itself.
    field->setParent(w);
    h->addWidget(label);
    // Without an extra widget the field takes the spare width. With one, as for the DHCP switch
    // and its note, the field keeps its own size and the note stretches.
    h->addWidget(field, extra ? 0 : 1);
    if (extra) {
        extra->setParent(w);
        h->addWidget(extra, 1);
    }
    column->addWidget(w);
    return w;
}

}  // namespace

NetworkSettingsPanel::NetworkSettingsPanel(int sn, std::int64_t versionNumber, QWidget *parent)
    : PanelBase(parent), sn_(sn), version_(versionNumber) {
    setObjectName(QStringLiteral("networkSettingsPanel"));
    QVBoxLayout *column = maintenance_ui::centredColumn(this, kMaxWidth);

    lanIp_ = new QLineEdit;
    lanIp_->setObjectName(QStringLiteral("networkLanIp"));
    // Read-only, as this address is shown but never written; only a read reply fills it.
    lanIp_->setReadOnly(true);
    row(this, column, lanLabel_, lanIp_);

    dhcp_ = new QCheckBox;
    dhcp_->setObjectName(QStringLiteral("networkDhcp"));
    // A starting position, not knowledge about the board. setChecked() does not emit clicked, so
    // it does not mark the switch as known.
    dhcp_->setChecked(true);
    dhcpNote_ = maintenance_ui::plainLabel(nullptr, QStringLiteral("networkDhcpNote"));
    dhcpNote_->setWordWrap(true);
    maintenance_ui::mute(dhcpNote_);
    dhcpRow_ = row(this, column, dhcpLabel_, dhcp_, dhcpNote_);

    deviceIp_ = new QLineEdit;
    deviceIp_->setObjectName(QStringLiteral("networkDeviceIp"));
    row(this, column, ipLabel_, deviceIp_);
    netmask_ = new QLineEdit;
    netmask_->setObjectName(QStringLiteral("networkNetmask"));
    maskRow_ = row(this, column, maskLabel_, netmask_);
    gateway_ = new QLineEdit;
    gateway_->setObjectName(QStringLiteral("networkGateway"));
    gatewayRow_ = row(this, column, gatewayLabel_, gateway_);
    port_ = new QLineEdit;
    port_->setObjectName(QStringLiteral("networkPort"));
    port_->setReadOnly(true);
    port_->setValidator(new QIntValidator(0, 65535, port_));
    row(this, column, portLabel_, port_);

    auto *buttons = new QHBoxLayout;
    readButton_ =
        new QPushButton(icons::themed("view-refresh", QStyle::SP_BrowserReload), QString(), this);
    readButton_->setObjectName(QStringLiteral("networkRead"));
    readBusy_ = maintenance_ui::busyIndicator(this, QStringLiteral("networkBusy"), 32);
    writeButton_ = new QPushButton(icons::themed("document-save", QStyle::SP_DialogSaveButton),
                                   QString(), this);
    writeButton_->setObjectName(QStringLiteral("networkWrite"));
    clearButton_ =
        new QPushButton(icons::themed("edit-clear", QStyle::SP_DialogResetButton), QString(), this);
    clearButton_->setObjectName(QStringLiteral("networkClear"));
    buttons->addWidget(readButton_);
    buttons->addWidget(readBusy_);
    buttons->addWidget(writeButton_);
    buttons->addWidget(clearButton_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Legacy rows are hidden, not left out, so fields(), retranslate() and clearNetConfig() can
    // use their widgets without checking the generation.
    const bool legacy = isLegacy();
    dhcpRow_->setVisible(!legacy);
    maskRow_->setVisible(!legacy);
    gatewayRow_->setVisible(!legacy);

    connect(readButton_, &QPushButton::clicked, this, &NetworkSettingsPanel::readNetConfig);
    connect(writeButton_, &QPushButton::clicked, this, &NetworkSettingsPanel::writeNetConfig);
    connect(clearButton_, &QPushButton::clicked, this, &NetworkSettingsPanel::clearNetConfig);
    // A change by the user makes the switch worth writing.
    connect(dhcp_, &QCheckBox::clicked, this, [this] {
        dhcpKnown_ = true;
        refresh();
    });
    // The version is logged in hexadecimal without leading zeros: 0x04060000 appears as 4060000.
    AppLog::append(QStringLiteral("tools"),
                   QStringLiteral("网络配置按固件选择") +
                       (legacy ? QStringLiteral("旧") : QStringLiteral("新")) +
                       QStringLiteral("界面与协议，版本=") + QString::number(version_, 16));
    // Runs last because it and refresh() touch every widget created above.
    retranslate();
}

bool NetworkSettingsPanel::isLegacy() const {
    return network_settings::isLegacyNetConfigFirmware(version_);
}

NetConfig NetworkSettingsPanel::fields() const {
    NetConfig c;
    c.lanIp = lanIp_->text();
    c.deviceIp = deviceIp_->text().trimmed();
    c.netmask = netmask_->text().trimmed();
    c.gateway = gateway_->text().trimmed();
    c.dhcp = dhcp_->isChecked();
    c.port = port_->text().toInt();
    return c;
}

void NetworkSettingsPanel::retranslate() {
    using l10n::tr;
    lanLabel_->setText(tr("LAN IP："));
    lanIp_->setPlaceholderText(tr("扫描到的设备LAN IP地址"));
    dhcpLabel_->setText(tr("DHCP："));
    ipLabel_->setText(tr("设备IP配置："));
    deviceIp_->setPlaceholderText(tr("请输入设备IP地址"));
    maskLabel_->setText(tr("子网掩码："));
    netmask_->setPlaceholderText(tr("如 255.255.255.0，0.0.0.0 恢复默认"));
    gatewayLabel_->setText(tr("网关："));
    gateway_->setPlaceholderText(tr("如 192.168.1.1，0.0.0.0 恢复默认"));
    portLabel_->setText(tr("Modbus TCP端口："));
    port_->setPlaceholderText(tr("Modbus TCP端口"));
    writeButton_->setText(tr("写入配置"));
    clearButton_->setText(tr("清空"));
    readBusy_->setAccessibleName(tr("读取中..."));
    // Each field's accessible name is its translated label without the trailing colons, so this
    // loop has to come after the labels are set.
    for (auto [label, field] : {std::pair<QLabel *, QWidget *>{lanLabel_, lanIp_},
                                {dhcpLabel_, dhcp_},
                                {ipLabel_, deviceIp_},
                                {maskLabel_, netmask_},
                                {gatewayLabel_, gateway_},
                                {portLabel_, port_}}) {
        QString name = label->text();
        while (name.endsWith(QStringLiteral("：")) || name.endsWith(QLatin1Char(':'))) name.chop(1);
        field->setAccessibleName(name);
    }
    refresh();
}

// Brings the widgets in line with loading_ and the DHCP switch. The note depends on the switch
// position, so it is called after a click, a read reply and a language change as well as around
// jobs.
void NetworkSettingsPanel::refresh() {
    using l10n::tr;
    dhcpNote_->setText(dhcp_->isChecked() ? tr("开启后由路由器分配地址")
                                          : tr("关闭后使用下面的 IP、掩码和网关，重启生效"));
    // Repeats the note for assistive technology, which would otherwise announce the switch without
    // its consequence.
    dhcp_->setAccessibleDescription(dhcpNote_->text());
    // The switch is locked during a job, so a click cannot set dhcpKnown_ while a read is about to
    // replace the position.
    dhcp_->setEnabled(!loading_);
    readButton_->setText(loading_ ? tr("读取中...") : tr("读取配置"));
    readBusy_->setVisible(loading_);
    for (QPushButton *b : {readButton_, writeButton_, clearButton_}) b->setEnabled(!loading_);
}

// Starts a read unless a job is running. The form changes only when the reply has no "error"
// entry, so a failed read keeps what was typed.
void NetworkSettingsPanel::readNetConfig() {
    if (loading_) return;
    loading_ = true;
    refresh();
    network_settings::ReadArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.version = version_;
    worker::runOneShot<network_settings::ReadArgs>(
        this, args, network_settings::readJob, [this](const QVariantMap &reply) {
            loading_ = false;
            const bool ok = !reply.contains(QStringLiteral("error"));
            if (ok) {
                const NetConfig c = NetConfig::fromMap(reply);
                AppLog::append(QStringLiteral("tools"),
                               QStringLiteral("读取到的网络配置：LAN IP=") + c.lanIp +
                                   QStringLiteral(", 设备IP=") + c.deviceIp +
                                   QStringLiteral(", 端口=") + QString::number(c.port));
                deviceIp_->setText(c.deviceIp);
                netmask_->setText(c.netmask);
                gateway_->setText(c.gateway);
                dhcp_->setChecked(c.dhcp);
                // A legacy reply carries only the default for DHCP, so it must not count as known.
                // On newer firmware the flag is set by hand, because setChecked() above does not
                // emit clicked.
                if (!isLegacy()) dhcpKnown_ = true;
                lanIp_->setText(c.lanIp);
                port_->setText(QString::number(c.port));
            } else {
                dialogs::showMessage(this, dialogs::Kind::Error,
                                     l10n::tr("读取网络配置失败: {0}",
                                              {reply.value(QStringLiteral("error")).toString()}));
            }
            refresh();
            emit readFinished(ok);
        });
}

// Checks the form before a worker starts; the worker repeats the check on the copy it is given.
void NetworkSettingsPanel::writeNetConfig() {
    using l10n::tr;
    if (loading_) return;
    const NetConfig c = fields();
    // An empty address is reported on its own, without the "update failed" prefix that the
    // problems found below receive.
    if (c.deviceIp.isEmpty()) {
        dialogs::showMessage(this, dialogs::Kind::Error, tr("IP地址不能为空"));
        return;
    }
    const QString problem = network_settings::checkBeforeWrite(c, isLegacy());
    if (!problem.isEmpty()) {
        dialogs::showMessage(this, dialogs::Kind::Error, tr("更新网络配置失败: {0}", {problem}));
        return;
    }
    loading_ = true;
    refresh();
    network_settings::WriteArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.version = version_;
    args.config = c;
    // Suppose the tab is opened on new firmware and an address is typed without a read or a click
    // on the switch: the address is sent, but the DHCP position on screen is not, so the board's
    // own setting survives.
    args.sendDhcp = !isLegacy() && dhcpKnown_;
    worker::runOneShot<network_settings::WriteArgs>(
        this, args, network_settings::writeJob, [this](const QVariantMap &reply) {
            // Cleared before the outcome is examined, so the panel is usable again after a failure
            // too.
            loading_ = false;
            refresh();
            if (reply.contains(QStringLiteral("error"))) {
                const QString error = reply.value(QStringLiteral("error")).toString();
                // A written address that could not be read back is no
                // failed update: the message says what the board may hold.
                dialogs::showMessage(this, dialogs::Kind::Error,
                                     reply.value(QStringLiteral("unconfirmed")).toBool()
                                         ? error
                                         : l10n::tr("更新网络配置失败: {0}", {error}));
                // An unconfirmed address also reports false, although the board may already hold
                // it; only the dialog text tells the two cases apart.
                emit writeFinished(false);
                return;
            }
            dialogs::showMessage(this, dialogs::Kind::Success,
                                 l10n::tr("网络配置已更新~\n注意重启设备后生效！"));
            emit writeFinished(true);
        });
}

// Empties the five text fields on screen and sends nothing. The DHCP switch and dhcpKnown_ keep
// their state, and a write is refused until an address is entered or read again.
void NetworkSettingsPanel::clearNetConfig() {
    for (QLineEdit *f : {deviceIp_, netmask_, gateway_, lanIp_, port_}) f->clear();
}
