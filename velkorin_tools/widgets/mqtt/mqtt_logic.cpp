/*
 * Reads and writes a board's MQTT settings and checks the form's texts before a write.
 * checkForWrite() turns the texts into a problem message or an MqttWrite; writeJob() hands such a
 * write to mqttConfigSet(), and readJob() returns the result of mqttConfigGet() as a map. Each of
 * the two jobs opens its own board session. A write is a row of single setters: the first failure
 * ends it, and the settings sent before it are not rolled back.
 */
#include "widgets/mqtt/mqtt_logic.h"

#include "ffi/mqtt.h"
#include "ffi/scoped_board_session.h"
#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "widgets/common/board_refusal.h"
#include "widgets/common/ipv4_text.h"

#include <libvelkorin.h>

#include <functional>
#include <optional>

namespace mqtt_settings {

namespace {

using l10n::tr;

// The label of a setting without its colon, for messages.
QString settingName(const char *label) {
    QString name = tr(label);
    while (name.endsWith(QStringLiteral("：")) || name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name.trimmed();
}

// Runs one setter; a refusal names its setting.
void setOne(const char *label, const std::function<void()> &setter) {
    try {
        setter();
    } catch (const std::exception &e) {
        // A refusal by the board is reported with the setting's name and the status; other
        // failures keep their own text behind a prefix.
        if (const auto status = board_refusal::refusedStatus(e))
            throw ToolError::exception(
                tr("设备拒绝了「{0}」（状态 {1}）", {settingName(label), *status}));
        throw ToolError::exception(QStringLiteral("mqttConfigSet error: ") + errorText(e));
    }
}

std::optional<int> wholeNumber(const QString &text) {
    // Nine digits at most keep toInt() from overflowing: 999999999 fits an int, while ten digits
    // may not. Signs and spaces are refused, so callers trim first; leading zeros pass, "080"
    // gives 80.
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return text.toInt();
}

}  // namespace

int textLimitBytes() { return VK_MQTT_TEXT_SIZE - 1; }

QVariantMap MqttConfig::toMap() const {
    return {{QStringLiteral("enable"), enable},     {QStringLiteral("serverUrl"), serverUrl},
            {QStringLiteral("serverIp"), serverIp}, {QStringLiteral("serverPort"), serverPort},
            {QStringLiteral("clientId"), clientId}, {QStringLiteral("username"), username},
            {QStringLiteral("password"), password}, {QStringLiteral("pubTopic"), pubTopic},
            {QStringLiteral("subTopic"), subTopic}, {QStringLiteral("pubQos"), pubQos},
            {QStringLiteral("subQos"), subQos}};
}

// The keys must match toMap(); a missing one gives false, 0 or an empty text instead of an error.
MqttConfig MqttConfig::fromMap(const QVariantMap &m) {
    MqttConfig c;
    c.enable = m.value(QStringLiteral("enable")).toBool();
    c.serverUrl = m.value(QStringLiteral("serverUrl")).toString();
    c.serverIp = m.value(QStringLiteral("serverIp")).toString();
    c.serverPort = m.value(QStringLiteral("serverPort")).toInt();
    c.clientId = m.value(QStringLiteral("clientId")).toString();
    c.username = m.value(QStringLiteral("username")).toString();
    c.password = m.value(QStringLiteral("password")).toString();
    c.pubTopic = m.value(QStringLiteral("pubTopic")).toString();
    c.subTopic = m.value(QStringLiteral("subTopic")).toString();
    c.pubQos = m.value(QStringLiteral("pubQos")).toInt();
    c.subQos = m.value(QStringLiteral("subQos")).toInt();
    return c;
}

Checked checkForWrite(const FieldTexts &f) {
    Checked out;
    MqttWrite w;
    w.enable = f.enable;
    const std::pair<const char *, const QString *> texts[] = {
        {"服务器URL：", &f.serverUrl}, {"服务器IP：", &f.serverIp}, {"客户端ID：", &f.clientId},
        {"用户名：", &f.username},     {"密码：", &f.password},     {"发布主题：", &f.pubTopic},
        {"订阅主题：", &f.subTopic}};
    for (const auto &[label, text] : texts) {
        // Counted in UTF-8 bytes, not characters: four Chinese characters of three bytes each
        // count as 12.
        if (text->toUtf8().size() > textLimitBytes()) {
            out.problem = tr("「{0}」不能超过 {1} 个字节", {settingName(label), textLimitBytes()});
            return out;
        }
    }
    // The address and the numbers are trimmed; the other texts are written as typed, spaces
    // included.
    const QString ip = f.serverIp.trimmed();
    if (!ip.isEmpty() && !ipv4_text::isDotted(ip)) {
        out.problem =
            tr("「{0}」须为点分十进制 IPv4 地址，如 192.168.1.10", {settingName("服务器IP：")});
        return out;
    }
    const QString port = f.serverPort.trimmed();
    // A blank port stays unset in w, and mqttConfigSet() then skips its setter.
    if (!port.isEmpty()) {
        const auto v = wholeNumber(port);
        if (!v || *v < 1 || *v > 65535) {
            out.problem = tr("「{0}」须为 1 到 65535 的整数", {settingName("服务器端口：")});
            return out;
        }
        w.serverPort = *v;
    }
    for (const auto &[label, text, target] : {std::tuple{"发布QoS：", &f.pubQos, &w.pubQos},
                                              std::tuple{"订阅QoS：", &f.subQos, &w.subQos}}) {
        const QString t = text->trimmed();
        if (t.isEmpty()) continue;
        const auto v = wholeNumber(t);
        // No lower bound is needed, since wholeNumber() accepts digits only.
        if (!v || *v > 2) {
            out.problem = tr("「{0}」须为 0、1 或 2", {settingName(label)});
            return out;
        }
        *target = *v;
    }
    w.serverUrl = f.serverUrl;
    w.serverIp = ip;
    w.clientId = f.clientId;
    w.username = f.username;
    w.password = f.password;
    w.pubTopic = f.pubTopic;
    w.subTopic = f.subTopic;
    // Set only here, after the last check, so a result with a problem carries no write.
    out.write = w;
    return out;
}

MqttConfig mqttConfigGet(int sn) {
    MqttConfig c;
    try {
        ffi::ScopedBoardSession board(sn);
        c.enable = ffi::mqttGetEnable(sn);
        c.serverUrl = ffi::mqttGetServerUrl(sn);
        c.serverIp = ffi::mqttGetServerIp(sn);
        c.serverPort = ffi::mqttGetServerPort(sn);
        c.clientId = ffi::mqttGetClientId(sn);
        c.username = ffi::mqttGetUsername(sn);
        c.password = ffi::mqttGetPassword(sn);
        c.pubTopic = ffi::mqttGetPubTopic(sn);
        c.subTopic = ffi::mqttGetSubTopic(sn);
        c.pubQos = ffi::mqttGetPubQos(sn);
        c.subQos = ffi::mqttGetSubQos(sn);
        // Closed inside the try, so a failing close is reported like a failing getter.
        board.close();
        return c;
    } catch (const std::exception &e) {
        throw ToolError::exception(QStringLiteral("mqttConfigGet error: ") + errorText(e));
    }
}

void mqttConfigSet(int sn, const MqttWrite &w) {
    // An optional lets the opening have its own try while the session lives on. The setters stay
    // outside a try, because setOne() has worded their errors already and a second wrapping would
    // repeat the prefix.
    std::optional<ffi::ScopedBoardSession> board;
    try {
        board.emplace(sn);
    } catch (const std::exception &e) {
        throw ToolError::exception(QStringLiteral("mqttConfigSet error: ") + errorText(e));
    }
    // A failing setter raises: the session closes the board quietly.
    setOne("启用MQTT：", [&] { ffi::mqttSetEnable(sn, w.enable); });
    // The positions count: entries 0 and 1 go out before the port, 2 to 6 after it, so a new row
    // means changing the loop bounds.
    const std::tuple<const char *, const QString *, void (*)(int, const QString &)> texts[] = {
        {"服务器URL：", &w.serverUrl, ffi::mqttSetServerUrl},
        {"服务器IP：", &w.serverIp, ffi::mqttSetServerIp},
        {"客户端ID：", &w.clientId, ffi::mqttSetClientId},
        {"用户名：", &w.username, ffi::mqttSetUsername},
        {"密码：", &w.password, ffi::mqttSetPassword},
        {"发布主题：", &w.pubTopic, ffi::mqttSetPubTopic},
        {"订阅主题：", &w.subTopic, ffi::mqttSetSubTopic}};
    // In the order the board lists them: URL, IP, port, then the rest.
    for (int i = 0; i < 2; ++i) {
        const auto &[label, text, setter] = texts[i];
        // An empty text is skipped, not sent, so a blank field cannot erase what the board holds.
        if (!text->isEmpty()) setOne(label, [&] { setter(sn, *text); });
    }
    if (w.serverPort) setOne("服务器端口：", [&] { ffi::mqttSetServerPort(sn, *w.serverPort); });
    for (int i = 2; i < 7; ++i) {
        const auto &[label, text, setter] = texts[i];
        if (!text->isEmpty()) setOne(label, [&] { setter(sn, *text); });
    }
    // Tests whether a value was given, not the value itself, so QoS 0 is still sent.
    if (w.pubQos) setOne("发布QoS：", [&] { ffi::mqttSetPubQos(sn, *w.pubQos); });
    if (w.subQos) setOne("订阅QoS：", [&] { ffi::mqttSetSubQos(sn, *w.subQos); });
    try {
        board->close();
    } catch (const std::exception &e) {
        throw ToolError::exception(QStringLiteral("mqttConfigSet error: ") + errorText(e));
    }
}

QVariantMap readJob(const ReadArgs &a, const worker::Post &) { return mqttConfigGet(a.sn).toMap(); }

QVariantMap writeJob(const WriteArgs &a, const worker::Post &) {
    mqttConfigSet(a.sn, a.write);
    // Reached only if nothing threw, so a failed write gives an exception, not a map with false.
    return {{QStringLiteral("written"), true}};
}

}  // namespace mqtt_settings
