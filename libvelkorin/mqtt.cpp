// Settings of the MQTT client that runs on the board (class 11: even
// sub-commands set, odd ones read). Setters return the board's status byte as
// it sent it (0 accepted, a refusal positive); getters need status 0 and every
// byte they read, else -13200.
//
// Nothing here logs: the user name and password must never reach a log line,
// and the other texts are not worth the risk of a later change leaking them.
#include <algorithm>
#include <cstring>

#include "cmd_util.h"

using namespace vkcmd;

namespace {

// Values step by two because the odd number in between belongs to the getter: kClientId is written
// with 8 and read with 9. A new setting needs an even value whose successor is free.
enum Sub : uint8_t {
    kEnable = 0,
    kServerUrl = 2,
    kServerIp = 4,
    kServerPort = 6,
    kClientId = 8,
    kUsername = 10,
    kPassword = 12,
    kPubTopic = 14,
    kSubTopic = 16,
    kPubQos = 18,
    kSubQos = 20,
};
constexpr uint8_t kRead = 1;  // the getter of a setting is its setter's sub-command + 1

constexpr size_t kTextMax = VK_MQTT_TEXT_SIZE - 1;

// Every setter ends here, so how the board's status becomes the result is decided in one place.
int set(int32_t sn, uint8_t sub, const Payload &p) {
    Reply r(kAnyReplyCap);
    return rule_returned(transfer(sn, VK_CMD_MQTT, sub, p, r), r, VK_ERR_MQTT);
}

// The limit is what a payload can carry, not VK_MQTT_TEXT_SIZE, which is the size get_text works
// to.
int set_text(int32_t sn, uint8_t sub, const char *text) {
    if (!text) return VK_ERR_PARAM;
    // Looks one byte past the limit, so a text that fits exactly can be told from one that is too
    // long, without scanning further.
    const size_t n = strnlen(text, kMaxPayload + 1);
    if (n > kMaxPayload) return VK_ERR_PARAM;
    Payload p(n);
    // The terminator is not sent; the payload length marks the end. An empty text goes out as an
    // empty payload.
    p.bytes(reinterpret_cast<const uint8_t *>(text), n);
    return set(sn, sub, p);
}

// No range check is made: a negative value goes out as its bit pattern, -1 as 0xFFFFFFFF, and the
// cast in get_u32 turns it back into -1.
int set_u32(int32_t sn, uint8_t sub, int32_t v) {
    Payload p(4);
    p.u32(static_cast<uint32_t>(v));
    return set(sn, sub, p);
}

int get_text(int32_t sn, uint8_t sub, char *out) {
    if (!out) return VK_ERR_PARAM;
    out[0] = '\0';
    Payload p;
    Reply r(VK_MQTT_TEXT_SIZE);
    // Only the status byte is required, so a setting that is empty on the board reads back as an
    // empty string with result 0.
    int rc = rule_status_zero(transfer(sn, VK_CMD_MQTT, sub + kRead, p, r), r, 1, VK_ERR_MQTT);
    if (rc != 0) return rc;
    // The status byte is not part of the text, hence the - 1 here and the + 1 in the copy. The cut
    // at kTextMax leaves room for the terminator.
    const size_t n = std::min(r.len() - 1, kTextMax);
    std::memcpy(out, r.data() + 1, n);
    out[n] = '\0';
    return 0;
}

int get_u32(int32_t sn, uint8_t sub, int32_t *out) {
    if (!out) return VK_ERR_PARAM;
    *out = 0;
    Payload p;
    Reply r(32);
    // Five bytes are the status and the 32-bit value at offset 1. The reply has room for more, and
    // anything after the fifth byte is ignored.
    int rc = rule_status_zero(transfer(sn, VK_CMD_MQTT, sub + kRead, p, r), r, 5, VK_ERR_MQTT);
    if (rc == 0) *out = static_cast<int32_t>(r.u32(1));
    return rc;
}

}  // namespace

extern "C" {

VK_API int MQTT_Set_Enable(int32_t sn, int enable) {
    return guarded([&] {
        Payload p(1);
        // Sent as one byte, unlike the port and QoS values, which take four.
        p.u8(enable);
        return set(sn, kEnable, p);
    });
}

VK_API int MQTT_Set_ServerUrl(int32_t sn, const char *url) {
    return guarded([&] { return set_text(sn, kServerUrl, url); });
}

VK_API int MQTT_Set_ServerIP(int32_t sn, const char *ip) {
    return guarded([&] {
        uint8_t a[4];
        // The board gets four bytes, not the text. A text that does not parse gives VK_ERR_PARAM
        // whatever its shape, where MISC_SetIP tells two cases apart.
        if (!parse_ipv4_strict(ip, a)) return VK_ERR_PARAM;
        Payload p(4);
        p.bytes(a, 4);
        return set(sn, kServerIp, p);
    });
}

// The port is not checked against the 16-bit range of TCP ports here; the board's status is the
// only verdict the caller gets.
VK_API int MQTT_Set_ServerPort(int32_t sn, int32_t port) {
    return guarded([&] { return set_u32(sn, kServerPort, port); });
}

VK_API int MQTT_Set_ClientID(int32_t sn, const char *client_id) {
    return guarded([&] { return set_text(sn, kClientId, client_id); });
}

VK_API int MQTT_Set_Username(int32_t sn, const char *username) {
    return guarded([&] { return set_text(sn, kUsername, username); });
}

VK_API int MQTT_Set_Passwd(int32_t sn, const char *password) {
    return guarded([&] { return set_text(sn, kPassword, password); });
}

VK_API int MQTT_Set_PubTopic(int32_t sn, const char *topic) {
    return guarded([&] { return set_text(sn, kPubTopic, topic); });
}

VK_API int MQTT_Set_SubTopic(int32_t sn, const char *topic) {
    return guarded([&] { return set_text(sn, kSubTopic, topic); });
}

// MQTT defines QoS 0, 1 and 2, but other values are passed on to the board as well.
VK_API int MQTT_Set_PubQoS(int32_t sn, int32_t qos) {
    return guarded([&] { return set_u32(sn, kPubQos, qos); });
}

VK_API int MQTT_Set_SubQoS(int32_t sn, int32_t qos) {
    return guarded([&] { return set_u32(sn, kSubQos, qos); });
}

// Does not go through get_u32 because this value is a single byte: two reply bytes are enough,
// where get_u32 insists on five.
VK_API int MQTT_Get_Enable(int32_t sn, int32_t *enable) {
    return guarded([&] {
        if (!enable) return VK_ERR_PARAM;
        *enable = 0;
        Payload p;
        Reply r(16);
        int rc =
            rule_status_zero(transfer(sn, VK_CMD_MQTT, kEnable + kRead, p, r), r, 2, VK_ERR_MQTT);
        // The board's byte is returned as it is, so callers should test for nonzero and not for 1.
        if (rc == 0) *enable = r[1];
        return rc;
    });
}

// As with the other text getters, the buffer must hold VK_MQTT_TEXT_SIZE bytes.
VK_API int MQTT_Get_ServerUrl(int32_t sn, char *url) {
    return guarded([&] { return get_text(sn, kServerUrl, url); });
}

VK_API int MQTT_Get_ServerIP(int32_t sn, char *ip) {
    return guarded([&] {
        if (!ip) return VK_ERR_PARAM;
        ip[0] = '\0';
        Payload p;
        Reply r(17);
        int rc =
            rule_status_zero(transfer(sn, VK_CMD_MQTT, kServerIp + kRead, p, r), r, 5, VK_ERR_MQTT);
        // format_ipv4 assumes VK_TEXT_SIZE bytes, so ip needs that size and not the one used for
        // the texts. On failure it stays empty.
        if (rc == 0) format_ipv4(r.data() + 1, ip);
        return rc;
    });
}

VK_API int MQTT_Get_ServerPort(int32_t sn, int32_t *port) {
    return guarded([&] { return get_u32(sn, kServerPort, port); });
}

VK_API int MQTT_Get_ClientID(int32_t sn, char *client_id) {
    return guarded([&] { return get_text(sn, kClientId, client_id); });
}

VK_API int MQTT_Get_Username(int32_t sn, char *username) {
    return guarded([&] { return get_text(sn, kUsername, username); });
}

VK_API int MQTT_Get_Passwd(int32_t sn, char *password) {
    return guarded([&] { return get_text(sn, kPassword, password); });
}

VK_API int MQTT_Get_PubTopic(int32_t sn, char *topic) {
    return guarded([&] { return get_text(sn, kPubTopic, topic); });
}

VK_API int MQTT_Get_SubTopic(int32_t sn, char *topic) {
    return guarded([&] { return get_text(sn, kSubTopic, topic); });
}

// A failed read leaves 0 in *qos, which is also a valid QoS level, so only the return value tells
// the two apart.
VK_API int MQTT_Get_PubQoS(int32_t sn, int32_t *qos) {
    return guarded([&] { return get_u32(sn, kPubQos, qos); });
}

VK_API int MQTT_Get_SubQoS(int32_t sn, int32_t *qos) {
    return guarded([&] { return get_u32(sn, kSubQos, qos); });
}

}  // extern "C"
