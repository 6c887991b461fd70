/*
 * Reads and writes the board's MQTT settings through four templates, one getter and one setter for
 * text and for integers; the public functions just choose the prefix, the export and, for text
 * reads, the buffer size. Getters go through checkResult and setters through checkZero, so the
 * stricter rule for writes lives in one place per type. Text passes through char buffers that are
 * wiped on leaving the template, on success and on failure alike.
 */
#include "ffi/mqtt.h"

#include "ffi/binding.h"

#include <libvelkorin.h>

namespace ffi {

namespace {

// Text outputs: room for the longest text the library writes.
constexpr std::size_t kTextSize = 256;
// A library header with a longer text limit fails the build here, before getText could hand out a
// buffer that is too small.
static_assert(kTextSize >= VK_MQTT_TEXT_SIZE);
constexpr std::size_t kIpTextSize = 16;
static_assert(kIpTextSize >= VK_TEXT_SIZE);

// Clears a native copy before it is freed, so a password (or any other text
// of these settings) does not linger in freed memory.
struct Wiped {
    // A reference, not a copy, so the destructor clears the caller's own buffer. Declare the guard
    // after the buffer: locals are destroyed in reverse order, so the wipe runs while the memory
    // is still owned. The buffer must not be reallocated meanwhile, as the old block would escape
    // the wipe.
    std::vector<char> &buf;
    ~Wiped() {
        // Writing through volatile keeps the compiler from dropping these stores as dead, which it
        // may do for memory about to be freed.
        volatile char *p = buf.data();
        for (std::size_t i = 0; i < buf.size(); ++i) p[i] = 0;
    }
};

template <class Fn>
QString getText(const char *prefix, Export<Fn> getter, int sn, std::size_t size) {
    return withPrefix(prefix, [&] {
        std::vector<char> buf(size, 0);
        // In place before the call, so the buffer is also cleared when the look-up or the check
        // raises.
        Wiped wipe{buf};
        checkResult(lookup(getter)(sn, buf.data()));
        return textOut(buf);
    });
}

template <class Fn>
void setText(const char *prefix, Export<Fn> setter, int sn, const QString &value) {
    withPrefix(prefix, [&] {
        // Not const, because the guard overwrites it in place once the call is done.
        std::vector<char> text = textIn(value);
        Wiped wipe{text};
        checkZero(lookup(setter)(sn, text.data()));
    });
}

template <class Fn>
int getInt(const char *prefix, Export<Fn> getter, int sn) {
    return withPrefix(prefix, [&] {
        int32_t value = 0;
        checkResult(lookup(getter)(sn, &value));
        return static_cast<int>(value);
    });
}

template <class Fn>
void setInt(const char *prefix, Export<Fn> setter, int sn, int value) {
    // `value` is passed on without a range check; a setting the board refuses shows up as a
    // non-zero result.
    withPrefix(prefix, [&] { checkZero(lookup(setter)(sn, value)); });
}

}  // namespace

bool mqttGetEnable(int sn) {
    // A stored 2 therefore reads as false, just as 0 does.
    return getInt("mqttGetEnable: ", VKT_EXPORT(MQTT_Get_Enable), sn) == 1;
}

void mqttSetEnable(int sn, bool enable) {
    setInt("mqttSetEnable: ", VKT_EXPORT(MQTT_Set_Enable), sn, enable ? 1 : 0);
}

QString mqttGetServerUrl(int sn) {
    return getText("mqttGetServerUrl: ", VKT_EXPORT(MQTT_Get_ServerUrl), sn, kTextSize);
}

void mqttSetServerUrl(int sn, const QString &url) {
    setText("mqttSetServerUrl: ", VKT_EXPORT(MQTT_Set_ServerUrl), sn, url);
}

QString mqttGetServerIp(int sn) {
    // An address needs the 16-byte buffer only; the other text getters ask for 256 bytes.
    return getText("mqttGetServerIp: ", VKT_EXPORT(MQTT_Get_ServerIP), sn, kIpTextSize);
}

void mqttSetServerIp(int sn, const QString &ip) {
    setText("mqttSetServerIp: ", VKT_EXPORT(MQTT_Set_ServerIP), sn, ip);
}

int mqttGetServerPort(int sn) {
    return getInt("mqttGetServerPort: ", VKT_EXPORT(MQTT_Get_ServerPort), sn);
}

void mqttSetServerPort(int sn, int port) {
    setInt("mqttSetServerPort: ", VKT_EXPORT(MQTT_Set_ServerPort), sn, port);
}

QString mqttGetClientId(int sn) {
    return getText("mqttGetClientId: ", VKT_EXPORT(MQTT_Get_ClientID), sn, kTextSize);
}

void mqttSetClientId(int sn, const QString &clientId) {
    setText("mqttSetClientId: ", VKT_EXPORT(MQTT_Set_ClientID), sn, clientId);
}

QString mqttGetUsername(int sn) {
    return getText("mqttGetUsername: ", VKT_EXPORT(MQTT_Get_Username), sn, kTextSize);
}

void mqttSetUsername(int sn, const QString &username) {
    setText("mqttSetUsername: ", VKT_EXPORT(MQTT_Set_Username), sn, username);
}

QString mqttGetPassword(int sn) {
    return getText("mqttGetPassword: ", VKT_EXPORT(MQTT_Get_Passwd), sn, kTextSize);
}

void mqttSetPassword(int sn, const QString &password) {
    setText("mqttSetPassword: ", VKT_EXPORT(MQTT_Set_Passwd), sn, password);
}

QString mqttGetPubTopic(int sn) {
    return getText("mqttGetPubTopic: ", VKT_EXPORT(MQTT_Get_PubTopic), sn, kTextSize);
}

void mqttSetPubTopic(int sn, const QString &topic) {
    setText("mqttSetPubTopic: ", VKT_EXPORT(MQTT_Set_PubTopic), sn, topic);
}

QString mqttGetSubTopic(int sn) {
    return getText("mqttGetSubTopic: ", VKT_EXPORT(MQTT_Get_SubTopic), sn, kTextSize);
}

void mqttSetSubTopic(int sn, const QString &topic) {
    setText("mqttSetSubTopic: ", VKT_EXPORT(MQTT_Set_SubTopic), sn, topic);
}

int mqttGetPubQos(int sn) { return getInt("mqttGetPubQoS: ", VKT_EXPORT(MQTT_Get_PubQoS), sn); }

void mqttSetPubQos(int sn, int qos) {
    setInt("mqttSetPubQoS: ", VKT_EXPORT(MQTT_Set_PubQoS), sn, qos);
}

int mqttGetSubQos(int sn) { return getInt("mqttGetSubQoS: ", VKT_EXPORT(MQTT_Get_SubQoS), sn); }

void mqttSetSubQos(int sn, int qos) {
    setInt("mqttSetSubQoS: ", VKT_EXPORT(MQTT_Set_SubQoS), sn, qos);
}

}  // namespace ffi
