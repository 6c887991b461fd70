// Device settings (class 0), boot loader (class 9), heartbeat and network
// settings (class 10) and the board's MQTT client settings (class 11).
#include <algorithm>

#include "sim_boot_profile.h"
#include "sim_handlers.h"

namespace vksim::detail {

namespace {

constexpr size_t kMqttTextMax = 200;
constexpr size_t kImageMax = 1024 * 1024;

bool bad_len(Out &out) {
    out.assign(1, kStatusBadLength);
    return true;
}
bool reply1(Out &out, uint8_t status) {
    out.assign(1, status);
    return true;
}

bool link_values_valid(uint32_t baud, uint8_t parity, uint8_t stop, uint8_t flow) {
    static const uint32_t rates[] = {9600,   19200,  38400,   57600,   115200, 230400,
                                     460800, 500000, 1000000, 1500000, 2000000};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates) && parity <= 2 &&
           (stop == 1 || stop == 2) && flow <= 1;
}

// A netmask is a run of ones followed by zeros.
bool netmask_valid(const uint8_t *m) {
    const uint32_t v = be32(m);
    const uint32_t inv = ~v;
    return (inv & (inv + 1)) == 0;
}

}  // namespace

bool handle_misc(Board &b, BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out,
                 bool &reset_after) {
    (void)b;
    switch (sub) {
        case 0:  // firmware version text: the boot loader's own while it runs
            if (s.boot.in_boot)
                out.assign(s.boot.version.begin(), s.boot.version.end());
            else
                out.assign(s.fw_version.begin(), s.fw_version.end());
            return true;
        case 1:  // model text (also the serial-link probe's product query)
            out.assign(s.model.begin(), s.model.end());
            return true;
        case 2: {  // set serial number (4 bytes, high byte first). The reply still
                   // goes out under the old number; later requests need the new one.
            if (n != 4) return bad_len(out);
            const uint32_t v = be32(p);
            if (v == 0 || v == 0xFFFFFFFFu) return reply1(out, kStatusRefused);
            s.sn = static_cast<int32_t>(v);
            return reply1(out, kStatusOk);
        }
        case 3: {  // data block: capacity (4 bytes, high first) -> status, data
            if (n != 4) return bad_len(out);
            const size_t want = std::min<size_t>(be32(p), 0xFFFE);
            out.push_back(kStatusOk);
            const size_t c = std::min(want, s.data_block.size());
            out.insert(out.end(), s.data_block.begin(),
                       s.data_block.begin() + static_cast<std::ptrdiff_t>(c));
            return true;
        }
        case 4: {  // set IO voltage level (4 bytes, LSB first): switches at once and
                   // is kept as the level of the next power-up
            if (n != 4) return bad_len(out);
            const uint32_t v = le32(p);
            if (v > 5000) return reply1(out, kStatusRefused);
            s.io_level = static_cast<uint16_t>(v);
            s.pwron.io_level = static_cast<uint16_t>(v);
            return reply1(out, kStatusOk);
        }
        case 5:  // serial number: status, 4 bytes high first
            out.push_back(kStatusOk);
            put_be32(out, static_cast<uint32_t>(s.sn));
            return true;
        case 6:  // reset, after the reply has gone
            reset_after = true;
            return reply1(out, kStatusOk);
        case 8:  // IO voltage level: status, level (2 bytes, LSB first)
            out.push_back(kStatusOk);
            put_le16(out, s.io_level);
            return true;
        case 9:  // IPv4 address: status, 4 bytes
            out.push_back(kStatusOk);
            out.insert(out.end(), s.ip, s.ip + 4);
            return true;
        case 10:  // set IPv4 address
            if (n != 4) return bad_len(out);
            std::copy(p, p + 4, s.ip);
            return reply1(out, kStatusOk);
        case 11:  // link settings: status, baud (4, high first), parity, stop bits, flow
            out.push_back(kStatusOk);
            put_be32(out, s.link.baud);
            out.push_back(s.link.parity);
            out.push_back(s.link.stop);
            out.push_back(s.link.flow);
            return true;
        case 12: {  // set link settings: baud (4, high first), parity, stop bits, flow
            if (n != 7) return bad_len(out);
            const uint32_t baud = be32(p);
            if (s.link_validate && !link_values_valid(baud, p[4], p[5], p[6]))
                return reply1(out, kStatusRefused);
            if (!s.link_ignore_set) {
                s.link.baud = baud;
                s.link.parity = p[4];
                s.link.stop = p[5];
                s.link.flow = p[6];
            }
            return reply1(out, kStatusOk);
        }
        case 13:  // hardware version: status, major, minor, written flag
            out = {kStatusOk, s.hw_major, s.hw_minor, static_cast<uint8_t>(s.hw_written ? 1 : 0)};
            return true;
        case 14:  // set hardware version
            if (n != 2) return bad_len(out);
            s.hw_major = p[0];
            s.hw_minor = p[1];
            s.hw_written = true;
            return reply1(out, kStatusOk);
        default:
            return reply1(out, kStatusError);
    }
}

// Boot loader: enter boot mode, take image blocks at offsets, verify the
// CRC-32 of the (deciphered) image, start the application. An image whose
// verification failed is never started; images of packages without a
// verification step start unverified unless the board requires it.
bool handle_iap(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    auto &bl = s.boot;
    switch (sub) {
        case 0:
            if (bl.refuse_jump) return reply1(out, kStatusRefused);
            restart_after_jump(bl);
            bl.in_boot = true;
            bl.image.clear();
            bl.verified = false;
            bl.verify_failed = false;
            return reply1(out, kStatusOk);
        case 1: {  // block: offset (4), data
            if (n < 5) return bad_len(out);
            if (!bl.in_boot) return reply1(out, kStatusRefused);
            const uint64_t off = le32(p), len = n - 4;
            if (off + len > kImageMax) return reply1(out, kStatusRefused);
            if (refuse_this_block(bl, off)) return reply1(out, kStatusRefused);
            if (bl.image.size() < off + len) bl.image.resize(off + len, 0xFF);
            std::copy(p + 4, p + n, bl.image.begin() + static_cast<std::ptrdiff_t>(off));
            bl.verified = false;
            bl.verify_failed = false;
            return reply1(out, kStatusOk);
        }
        case 2:  // start the application
            if (!bl.in_boot || bl.verify_failed || (bl.require_verify && !bl.verified))
                return reply1(out, kStatusRefused);
            restart_after_jump(bl);
            bl.in_boot = false;
            bl.app_starts++;
            if (!bl.image.empty() && !bl.app_version.empty()) s.fw_version = bl.app_version;
            return reply1(out, kStatusOk);
        case 3: {  // verify: length (4), CRC-32 (4)
            if (n != 8) return bad_len(out);
            const uint64_t len = le32(p);
            const uint32_t want = le32(p + 4);
            if (!bl.in_boot) return reply1(out, kStatusRefused);
            if (len == 0 || len > bl.image.size()) {
                bl.verified = false;
                bl.verify_failed = true;
                return reply1(out, kStatusRefused);
            }
            std::vector<uint8_t> img(bl.image.begin(),
                                     bl.image.begin() + static_cast<std::ptrdiff_t>(len));
            if (bl.decipher) img = bl.decipher(img);
            const uint32_t got = crc32_ieee(img.data(), img.size());
            bl.verified = got == want;
            bl.verify_failed = !bl.verified;
            bl.verified_crc = got;
            return reply1(out, bl.verified ? kStatusOk : kStatusRefused);
        }
        default:
            return reply1(out, kStatusError);
    }
}

bool handle_net(BoardState &s, const Faults &f, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // heartbeat
            if (f.no_heartbeat) return false;
            s.heartbeats++;
            return reply1(out, kStatusOk);
        case 3:  // set DHCP: 1 on, 2 off (0, the factory value, reads as on)
            if (n != 1) return bad_len(out);
            if (p[0] > 2) return reply1(out, kStatusRefused);
            s.dhcp = p[0];
            return reply1(out, kStatusOk);
        case 4:
            out = {kStatusOk, s.dhcp};
            return true;
        case 5:  // set netmask
            if (n != 4) return bad_len(out);
            if (!netmask_valid(p)) return reply1(out, kStatusRefused);
            std::copy(p, p + 4, s.netmask);
            return reply1(out, kStatusOk);
        case 6:
            out.push_back(kStatusOk);
            out.insert(out.end(), s.netmask, s.netmask + 4);
            return true;
        case 7:  // set gateway
            if (n != 4) return bad_len(out);
            std::copy(p, p + 4, s.gateway);
            return reply1(out, kStatusOk);
        case 8:
            out.push_back(kStatusOk);
            out.insert(out.end(), s.gateway, s.gateway + 4);
            return true;
        default:
            return reply1(out, kStatusError);
    }
}

// MQTT: even sub-commands set, odd ones read (status 0, then the value).
bool handle_mqtt(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    auto &m = s.mqtt;
    std::string *text = nullptr;
    int32_t *number = nullptr;
    switch (sub >> 1) {
        case 1:
            text = &m.url;
            break;
        case 4:
            text = &m.client_id;
            break;
        case 5:
            text = &m.username;
            break;
        case 6:
            text = &m.password;
            break;
        case 7:
            text = &m.pub_topic;
            break;
        case 8:
            text = &m.sub_topic;
            break;
        case 3:
            number = &m.port;
            break;
        case 9:
            number = &m.pub_qos;
            break;
        case 10:
            number = &m.sub_qos;
            break;
        default:
            break;
    }
    const bool set = (sub & 1) == 0;
    if (sub == 0) {  // enable
        if (n != 1) return bad_len(out);
        if (p[0] > 1) return reply1(out, kStatusRefused);
        m.enable = p[0];
        return reply1(out, kStatusOk);
    }
    if (sub == 1) {
        out = {kStatusOk, m.enable};
        return true;
    }
    if (sub == 4) {
        if (n != 4) return bad_len(out);
        std::copy(p, p + 4, m.server_ip);
        return reply1(out, kStatusOk);
    }
    if (sub == 5) {
        out.push_back(kStatusOk);
        out.insert(out.end(), m.server_ip, m.server_ip + 4);
        return true;
    }
    if (text) {
        if (!set) {
            out.push_back(kStatusOk);
            out.insert(out.end(), text->begin(), text->end());
            return true;
        }
        if (n > kMqttTextMax) return reply1(out, kStatusRefused);
        text->assign(reinterpret_cast<const char *>(p), n);
        return reply1(out, kStatusOk);
    }
    if (number) {
        if (!set) {
            out.push_back(kStatusOk);
            put_le32(out, static_cast<uint32_t>(*number));
            return true;
        }
        if (n != 4) return bad_len(out);
        const int32_t v = static_cast<int32_t>(le32(p));
        const bool ok = number == &m.port ? (v >= 1 && v <= 65535) : (v >= 0 && v <= 2);
        if (!ok) return reply1(out, kStatusRefused);
        *number = v;
        return reply1(out, kStatusOk);
    }
    return reply1(out, kStatusError);
}

}  // namespace vksim::detail
