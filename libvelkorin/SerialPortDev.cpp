// Serial-link transport: probing CH343 ports, serial-link records and their
// operations, and the CH343Dev_* / SerialPortDev_* exports.
#include "SerialPortDev.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "convert.h"
#include "crc.h"
#include "frame.h"
#include "idebug.h"
#include "utils.h"

namespace {

// An identification query: an empty plain frame of class 0 on the serial link.
struct ProbeQuery {
    // The member initializer zeroes the buffer before the constructor encodes into it. Both
    // queries have no payload, so each frame is pure overhead, the 8 bytes that exchange_query
    // sends.
    uint8_t frame[FRAME_PLAIN_OVERHEAD] = {};
    explicit ProbeQuery(uint8_t sub) {
        frame_plain_encode(serialdev_ops, 0, sub, nullptr, 0, frame);
    }
};
// The queries are built once at start-up and then only read. serialdev_ops is defined further
// down, but its initializer is constant, so it holds its values before this dynamic initialization
// runs.
const ProbeQuery kQueryProduct(1);
const ProbeQuery kQuerySn(5);

}  // namespace

// These pointers refer to storage inside the two static objects above, so they stay valid for the
// life of the program and must not be freed.
const uint8_t *const CH343_QUERY_PRODUCT = kQueryProduct.frame;
const uint8_t *const CH343_QUERY_SN = kQuerySn.frame;

namespace {

// The order is the order of trial: ch343_probe_combination moves through the rates slowest, so
// every parity, stop and flow setting is tried at 2000000 before 115200 gets its turn. A rate
// placed early is found sooner.
constexpr uint32_t kProbeBauds[] = {2000000, 115200, 9600,   19200,   38400,  57600,
                                    230400,  460800, 500000, 1000000, 1500000};
constexpr int32_t kProbeParities[] = {2, 0, 1};
constexpr int32_t kProbeStops[] = {1, 2};
constexpr int32_t kProbeFlows[] = {1, 0};
// 11 rates x 3 parities x 2 stops x 2 flows give 132 combinations. A change to one table breaks
// the build until the constant follows, since loops and range checks rely on the constant and not
// on the tables.
static_assert(std::size(kProbeBauds) * std::size(kProbeParities) * std::size(kProbeStops) *
                      std::size(kProbeFlows) ==
                  CH343_PROBE_COMBINATIONS,
              "probe table size");

// Rates the link builder passes unchanged; any other becomes 115200.
constexpr uint32_t kLinkBaudMap[] = {300,     9600,    19200,   38400,   57600,   230400,
                                     460800,  500000,  576000,  921600,  1000000, 1152000,
                                     1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

constexpr int kSerialTimeoutMs = 100;  // read and write time-outs of a record's port

// Searches for the needle at each start position and ignores case: "ttych343USB0" contains "CH343"
// from its fourth character. A null or empty text matches nothing.
bool contains_ci(const char *hay, const char *needle) {
    if (hay == nullptr) return false;
    const size_t n = std::strlen(needle);
    for (const char *p = hay; *p != '\0'; ++p) {
        size_t i = 0;
        // The casts to unsigned char matter because tolower is undefined for negative values other
        // than EOF, which a plain char above 0x7F can be.
        while (i < n && p[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(p[i])) ==
                   std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// Sends one identification query and reads its reply into `reply`.
bool exchange_query(vuart_port_t *port, const uint8_t *query, int wait_ms, uint8_t *reply,
                    uint32_t *got) {
    // Bytes left from an attempt with other settings would otherwise be read as the start of this
    // reply and spoil its header.
    if (vuart_flush_input(port) != 0 || vuart_flush_output(port) != 0) return false;
    uint32_t written = 0;
    // An empty frame is 8 bytes long, and a partial write counts as a failure because the board
    // could not recognise the query.
    if (vuart_write(port, query, 8, &written) != 0 || written != 8) return false;
    return ch343_read_reply(port, reply, got, wait_ms) == 0;
}

}  // namespace

// Turns one index into four settings by reading it as a mixed-radix number, with flow as the
// fastest digit. Index 17 gives flow 17 % 2 = 1, stop 8 % 2 = 0, parity 4 % 3 = 1 and rate 17 / 12
// = 1, that is 115200 with parity 0, stop 1 and flow 0. An index out of range leaves the outputs
// untouched.
bool ch343_probe_combination(int index, uint32_t *baud, int32_t *parity, int32_t *stop,
                             int32_t *flow) {
    if (index < 0 || index >= CH343_PROBE_COMBINATIONS) return false;
    const int nf = int(std::size(kProbeFlows));
    const int ns = int(std::size(kProbeStops));
    const int np = int(std::size(kProbeParities));
    if (flow != nullptr) *flow = kProbeFlows[index % nf];
    if (stop != nullptr) *stop = kProbeStops[(index / nf) % ns];
    if (parity != nullptr) *parity = kProbeParities[(index / (nf * ns)) % np];
    if (baud != nullptr) *baud = kProbeBauds[index / (nf * ns * np)];
    return true;
}

// Slower links get more time for a reply: 100 ms at 9600, 60 ms at 115200 and 40 ms at 2000000.
// The wait is spent on each combination that stays silent, so larger values lengthen the whole
// probe.
int ch343_reply_wait_ms(uint32_t baud) {
    if (baud >= 500000) return 40;
    if (baud < 115200) return 100;
    return 60;
}

vuart_config_t ch343_link_to_config(uint32_t baud, int32_t parity, int32_t stop, int32_t flow) {
    vuart_config_t c{};
    // 115200 is absent from the table because this default already yields it. An unlisted rate
    // such as 250000 ends up here too, without an error.
    c.baud_rate = 115200;
    for (uint32_t b : kLinkBaudMap) {
        if (b == baud) c.baud_rate = static_cast<int32_t>(baud);
    }
    c.data_bits = 8;
    // The link's stop value 2 is stored as 3 in the port configuration; ch343_config_to_link turns
    // it back. Any value other than 2 gives 1.
    c.stop_bits = stop == 2 ? 3 : 1;
    c.parity = parity == 1 ? 1 : (parity == 2 ? 2 : 0);
    c.flow_control = flow != 0 ? 1 : 0;
    // This short read time-out suits probing. ch343_create_dev replaces it before the
    // configuration is kept in a record.
    c.read_timeout_ms = 20;
    c.write_timeout_ms = 100;
    return c;
}

// Reverses ch343_link_to_config for the settings it can produce, so stop 2 becomes 3 and returns
// as 2. A rate that was replaced by 115200 comes back as 115200, not as the rate first asked for.
void ch343_config_to_link(const vuart_config_t *cfg, uint32_t *baud, int32_t *parity, int32_t *stop,
                          int32_t *flow) {
    if (cfg == nullptr) return;
    if (baud != nullptr) *baud = static_cast<uint32_t>(cfg->baud_rate);
    if (parity != nullptr) *parity = cfg->parity;
    if (stop != nullptr) *stop = cfg->stop_bits == 3 ? 2 : 1;
    if (flow != nullptr) *flow = cfg->flow_control == 1 ? 1 : 0;
}

bool ch343_port_name_valid(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strlen(name) > 63) {
        VK_LOG(VK_LOG_ERROR, "port name too long (at most 63 characters): %.63s...", name);
        return false;
    }
#if defined(_WIN32)
    return true;
#else
    if (name[0] != '/') {
        VK_LOG(VK_LOG_ERROR,
               "port name %s is not an absolute device path (expected e.g. /dev/ttyCH343USB0)",
               name);
        return false;
    }
    // stat follows symbolic links, so a link that leads to a character device is accepted. The
    // check only looks at the node's kind; whether a board answers there is left to the probe.
    struct stat st {};
    if (stat(name, &st) != 0 || !S_ISCHR(st.st_mode)) {
        VK_LOG(VK_LOG_ERROR, "port name %s is not a character device", name);
        return false;
    }
    return true;
#endif
}

bool ch343_port_is_ch343(const vuart_port_info_t *port) {
    if (port == nullptr) return false;
    // The ID pair settles the matter alone. The text search is the fallback for ports whose IDs
    // differ or were not reported, and one hit in any of the three texts is enough.
    if (port->vid == 0x1A86 && port->pid == 0x55D3) return true;
    return contains_ci(port->name, "CH343") || contains_ci(port->description, "CH343") ||
           contains_ci(port->manufacturer, "CH343");
}

void log_ch343_driver_hint(const char *what, int code, const char *port) {
    VK_LOG(VK_LOG_ERROR,
           "%s failed (ret=%d, %s), port=%s. Please confirm the CH343 driver is installed, the "
           "device is connected, and the port name is correct (Windows: COMx, Linux: "
           "/dev/ttyUSB* or /dev/ttyCH343USB*).",
           what != nullptr ? what : "CH343", code, vuart_error_string(code),
           port != nullptr ? port : "?");
}

// Both reply parsers call this first and read the length and payload bytes only after it succeeds.
// Keep that order, since they do no length check of their own on the received count.
bool ch343_check_reply(const uint8_t *reply, uint32_t len, uint8_t sub) {
    if (reply == nullptr) return false;
    // The frame layer's parser under the probe's stricter rules: the reply
    // at the very start, 0xFB only, any link byte, a short payload and the
    // CRC low byte first.
    PlainReplyRule rule;
    rule.cls = 0;
    rule.sub = sub;
    rule.cap = CH343_PAYLOAD_MAX;
    rule.check_link = false;
    rule.start_fb_only = true;
    rule.crc_low_first_only = true;
    return frame_plain_judge(reply, len, rule).verdict == PlainVerdict::Reply;
}

// Collects one frame in two stages: the 6 header bytes, then the rest, whose size comes from the
// length field. Returns 0 once the frame is complete by length and -1 otherwise; the contents are
// judged later by ch343_check_reply. The number of bytes received is reported on a time-out as
// well.
int ch343_read_reply(vuart_port_t *port, uint8_t *buf, uint32_t *count_out, int time_limit_ms) {
    uint32_t count = 0;
    if (count_out != nullptr) *count_out = 0;
    if (port == nullptr || port->is_open == 0 || buf == nullptr) return -1;
    const uint32_t deadline =
        utils_get_systime_ms() + static_cast<uint32_t>(std::max(0, time_limit_ms));
    uint32_t expected = 8;
    int rc = -1;
    for (;;) {
        if (count >= 6) {
            // The payload length sits in bytes 4 and 5, high byte first, and 8 more bytes surround
            // the payload. Length bytes 00 05 mean a frame of 13 bytes.
            const uint32_t l = (uint32_t(buf[4]) << 8) | buf[5];
            // At wrong link settings the header is often noise. Giving up on an impossible length
            // avoids waiting out the limit for bytes that will not come.
            if (l > CH343_PAYLOAD_MAX) break;
            expected = l + 8;
        }
        // Completeness is tested before the deadline, so a reply whose last byte arrived just as
        // time ran out is still accepted.
        if (count >= expected && count >= 8) {
            rc = 0;
            break;
        }
        if (count >= CH343_REPLY_MAX) break;
        if (utils_deadline_passed(utils_get_systime_ms(), deadline)) break;
        // Ask what is waiting first: a blocking read would wait the port's
        // whole read time-out, longer than the reply wait at high rates.
        int32_t avail = 0;
        const int ar = vuart_bytes_available(port, &avail);
        // Only a successful query that shows nothing waiting leads to a pause. If the query itself
        // fails, control goes on to vuart_read, whose error ends the loop.
        if (ar == 0 && avail <= 0) {
            utils_sleep_ms(1);
            continue;
        }
        // Before the length is known, read only up to the header so that a
        // reply never draws in bytes beyond itself.
        const uint32_t want =
            std::min<uint32_t>((count < 6 ? 6 : expected) - count, CH343_REPLY_MAX - count);
        uint32_t got = 0;
        if (vuart_read(port, buf + count, want == 0 ? 1 : want, &got) != 0) break;
        if (got == 0) {
            utils_sleep_ms(1);
            continue;
        }
        // A read may deliver only part of what was asked for, so the loop goes round again and
        // works out the remainder from the new count.
        count += got;
    }
    if (count_out != nullptr) *count_out = count;
    return rc;
}

bool ch343_parse_product_reply(const uint8_t *reply, uint32_t got, char *product_out) {
    if (!ch343_check_reply(reply, got, 1)) return false;
    const uint32_t l = (uint32_t(reply[4]) << 8) | reply[5];
    // The payload must begin with VK, so another device that happens to answer with a valid frame
    // is refused here.
    if (l < 2 || reply[6] != 'V' || reply[7] != 'K') return false;
    if (product_out != nullptr) {
        // At most 127 characters are copied and a terminator follows, so the output must have room
        // for 128 bytes. A longer product text is cut, not refused.
        const uint32_t n = std::min<uint32_t>(l, 127);
        std::memcpy(product_out, reply + 6, n);
        product_out[n] = '\0';
    }
    return true;
}

// Expects a zero byte followed by the serial number, high byte first: payload 00 00 01 E2 40 gives
// 123456. Payload bytes after the fifth are ignored.
bool ch343_parse_sn_reply(const uint8_t *reply, uint32_t got, int32_t *sn_out) {
    if (!ch343_check_reply(reply, got, 5)) return false;
    const uint32_t ls = (uint32_t(reply[4]) << 8) | reply[5];
    if (ls < 5 || reply[6] != 0) return false;
    // The 32 bits are kept as they are, so a number above 0x7FFFFFFF becomes negative in the
    // int32_t. That is why log lines cast serial numbers back to uint32_t.
    if (sn_out != nullptr) *sn_out = static_cast<int32_t>(kx_Convert_MSBBytesToU32(reply + 7));
    return true;
}

// Tests one set of link settings on an open port: it retunes the port, then asks for the product
// and the serial number. Both must parse. product_out may already be filled when the second query
// fails, so its content counts only when 0 is returned.
int ch343_query_info(vuart_port_t *port, const vuart_config_t *cfg, char *product_out,
                     int32_t *sn_out) {
    if (port == nullptr || cfg == nullptr || port->is_open == 0 || !vuart_config_in_range(cfg))
        return -1;
    if (vuart_configure(port, cfg) != 0) return -1;
    const int wait = ch343_reply_wait_ms(static_cast<uint32_t>(cfg->baud_rate));
    uint8_t reply[CH343_REPLY_MAX];
    uint32_t got = 0;

    if (!exchange_query(port, CH343_QUERY_PRODUCT, wait, reply, &got)) return -1;
    if (!ch343_parse_product_reply(reply, got, product_out)) return -1;

    got = 0;
    if (!exchange_query(port, CH343_QUERY_SN, wait, reply, &got)) return -1;
    if (!ch343_parse_sn_reply(reply, got, sn_out)) return -1;
    return 0;
}

int ch343_match(const char *port_name, vuart_config_t *cfg_out, char *product_out,
                int32_t *sn_out) {
    // These settings equal combination 0, so the port opens with the values that the loop tries
    // first.
    vuart_config_t first = ch343_link_to_config(2000000, 2, 1, 1);
    vuart_port_t *port = nullptr;
    int rc = VK_ERR_PARAM;
    // The caller must have run vuart_init already. Without it, or with a null name, rc stays
    // VK_ERR_PARAM and no port is opened.
    if (port_name != nullptr && vuart_is_initialized()) rc = vuart_open(port_name, &first, &port);
    if (rc != 0) {
        log_ch343_driver_hint("vuart_open", rc, port_name);
        return rc;
    }
    // Scratch variables take the results of each attempt, so the caller's outputs are written only
    // after a full match.
    char product[128] = {};
    int32_t sn = 0;
    // The port is opened once and retuned for each attempt. A silent port fails at its first query
    // each time, so the reply waits alone add up to about 8.9 s: 48 x 40 ms, 36 x 60 ms and 48 x
    // 100 ms.
    for (int i = 0; i < CH343_PROBE_COMBINATIONS; ++i) {
        uint32_t baud = 0;
        int32_t parity = 0, stop = 0, flow = 0;
        ch343_probe_combination(i, &baud, &parity, &stop, &flow);
        const vuart_config_t cfg = ch343_link_to_config(baud, parity, stop, flow);
        if (ch343_query_info(port, &cfg, product, &sn) == 0) {
            if (cfg_out != nullptr) *cfg_out = cfg;
            if (product_out != nullptr) copy_text(product_out, 128, product);
            if (sn_out != nullptr) *sn_out = sn;
            VK_LOG(VK_LOG_INFO, "CH343 %s matched %u parity=%d stop=%d flow=%d", port_name, baud,
                   parity, stop, flow);
            // The port is closed even after a match, because this function only finds the
            // settings. uart_open opens the port again when the board is to be used.
            vuart_close(port);
            return 0;
        }
    }
    vuart_close(port);
    return VK_ERR_SERIAL_READ;
}

// Probes the port and builds a record that is closed and not yet registered. On success the caller
// owns it and must either hand it to vk_list_add or delete it; on failure *out stays null.
int ch343_create_dev(const char *port_name, vk_device_t **out) {
    if (out == nullptr) return VK_ERR_PARAM;
    *out = nullptr;
    vuart_config_t cfg{};
    char product[128] = {};
    int32_t sn = 0;
    const int rc = ch343_match(port_name, &cfg, product, &sn);
    if (rc != 0) {
        log_ch343_driver_hint("CH343 link match", rc, port_name);
        return VK_ERR_SERIAL_PROBE;
    }
    VK_LOG(VK_LOG_DEBUG, "CH343 Product String: %s", product);
    VK_LOG(VK_LOG_DEBUG, "CH343 Serial Number: %u", static_cast<uint32_t>(sn));
    if (product[0] == '\0' || std::strncmp(product, "VK", 2) != 0) {
        VK_LOG(VK_LOG_ERROR, "not a velkorin serial device: %s", port_name);
        return VK_ERR_NOT_FOUND;
    }
    auto *dev = new (std::nothrow) vk_device_t();
    if (dev == nullptr) return VK_ERR_NO_MEMORY;
    dev->type = VK_DEV_SERIAL;
    dev->sn = sn;
    copy_text(dev->ser.port_name, sizeof dev->ser.port_name, port_name);
    dev->ser.config = cfg;
    // Normal traffic gets longer time-outs than the probe. uart_read compares the caller's
    // remaining time with this read time-out to decide whether it must poll first.
    dev->ser.config.read_timeout_ms = kSerialTimeoutMs;
    dev->ser.config.write_timeout_ms = kSerialTimeoutMs;
    dev->ser.port = nullptr;
    dev->ops = &serialdev_ops;
    *out = dev;
    return 0;
}

// ---------------------------------------------------------------------------
// Transport operations
// ---------------------------------------------------------------------------

int uart_open(vk_device_t *dev) {
    if (dev == nullptr) return VK_ERR_SERIAL_OPEN;
    // A reference to the record's pointer, so the assignments below change the record itself.
    vuart_port_t *&port = dev->ser.port;
    if (port != nullptr && port->is_open != 0) {
        // Already open: opening the node a second time would be refused by the
        // exclusive open anyway, and the record keeps its one port.
        VK_LOG(VK_LOG_DEBUG, "port %s already open", dev->ser.port_name);
        return 0;
    }
    // A port object that exists but is not open is dead. It is released before a new one takes its
    // place, or the record would lose the only pointer to it.
    if (port != nullptr) {
        vuart_release_dead_port(port);
        port = nullptr;
    }
    vuart_init();
    vuart_port_t *opened = nullptr;
    const int rc = vuart_open(dev->ser.port_name, &dev->ser.config, &opened);
    if (rc != 0) {
        VK_LOG(VK_LOG_ERROR, "vuart_open error: %d", rc);
        // The detailed code goes to the log only; callers see one code for every reason an open
        // can fail.
        return VK_ERR_SERIAL_OPEN;
    }
    port = opened;
    VK_LOG(VK_LOG_DEBUG, "Successfully opened port %s", dev->ser.port_name);
    return 0;
}

int uart_close(vk_device_t *dev) {
    // Closing a record without a port succeeds, so a second close does no harm.
    if (dev == nullptr || dev->ser.port == nullptr) return 0;
    if (dev->ser.port->is_open == 0) {
        VK_LOG(VK_LOG_ERROR, "vuart_close error: %d", VK_ERR_PARAM);
        // The object is dead: drop it so the record does not hold it forever.
        vuart_release_dead_port(dev->ser.port);
        dev->ser.port = nullptr;
        // The error is returned once. The pointer is null by now, so the next close returns 0 and
        // the next open starts afresh.
        return VK_ERR_SERIAL_DEAD;
    }
    vuart_close(dev->ser.port);
    dev->ser.port = nullptr;
    VK_LOG(VK_LOG_DEBUG, "Successfully closed port");
    return 0;
}

int uart_wr_prepare(vk_device_t *dev) {
    if (dev == nullptr || dev->ser.port == nullptr || dev->ser.port->is_open == 0) {
        VK_LOG(VK_LOG_ERROR, "Serial port not opened: %d", VK_ERR_SERIAL_NOT_OPEN);
        return VK_ERR_SERIAL_NOT_OPEN;
    }
    // Both directions are emptied so that a late reply to an earlier request cannot be taken for
    // the answer to the next one.
    int rc = vuart_flush_input(dev->ser.port);
    if (rc != 0) {
        VK_LOG(VK_LOG_ERROR, "vuart_flush_input failed: %d", rc);
        return VK_ERR_SERIAL_WRITE;
    }
    rc = vuart_flush_output(dev->ser.port);
    if (rc != 0) {
        VK_LOG(VK_LOG_ERROR, "vuart_flush_output failed: %d", rc);
        return VK_ERR_SERIAL_WRITE;
    }
    return 0;
}

int uart_write(vk_device_t *dev, const uint8_t *buf, uint32_t len, uint32_t *written,
               int /*timeout_ms*/) {
    // The count is cleared before any early return, so the caller never sees an old value. The
    // caller's time-out is unused here: the port's own write time-out, set in the record's
    // configuration, applies.
    if (written != nullptr) *written = 0;
    if (buf == nullptr || len == 0) return 0;
    VK_LOG(VK_LOG_DEBUG, "sending %u bytes", len);
    if (dev == nullptr || dev->ser.port == nullptr) {
        VK_LOG(VK_LOG_ERROR, "vuart_write failed: %d", VK_ERR_PARAM);
        return VK_ERR_SERIAL_WRITE;
    }
    uint32_t n = 0;
    const int rc = vuart_write(dev->ser.port, buf, len, &n);
    if (written != nullptr) *written = n;
    // An error after some bytes went out is left to the length check below, which logs how far the
    // write got, such as 5 of 8. Either way the caller gets VK_ERR_SERIAL_WRITE.
    if (rc != 0 && n == 0) {
        VK_LOG(VK_LOG_ERROR, "vuart_write failed: %d", rc);
        return VK_ERR_SERIAL_WRITE;
    }
    if (n != len) {
        VK_LOG(VK_LOG_ERROR, "bytes_written (%u) != tx_len (%u)", n, len);
        return VK_ERR_SERIAL_WRITE;
    }
    VK_LOG(VK_LOG_DEBUG, "sent %u bytes successfully", len);
    return 0;
}

int uart_read(vk_device_t *dev, uint8_t *buf, uint32_t cap, uint32_t *got, int timeout_ms) {
    if (got != nullptr) *got = 0;
    // Without a place for the count nothing is read, so no bytes are taken from the port and lost.
    if (buf == nullptr || cap == 0 || got == nullptr) return 0;
    if (dev == nullptr || dev->ser.port == nullptr) {
        VK_LOG(VK_LOG_ERROR, "vuart_read failed: %d", VK_ERR_PARAM);
        return VK_ERR_SERIAL_READ;
    }
    // The port's read time-out may be longer than the time the caller has
    // left: then wait for bytes no longer than that before reading.
    if (timeout_ms >= 0 && timeout_ms < dev->ser.config.read_timeout_ms) {
        const uint32_t until = utils_get_systime_ms() + static_cast<uint32_t>(timeout_ms);
        for (;;) {
            int32_t avail = 0;
            // A failing query also leaves the loop, so that the read below meets the fault and
            // reports it.
            if (vuart_bytes_available(dev->ser.port, &avail) != 0 || avail > 0) break;
            // Running out of time is not an error: the result is 0 with *got at 0, and callers
            // must look at the count.
            if (utils_deadline_passed(utils_get_systime_ms(), until)) return 0;
            utils_sleep_ms(1);
        }
    }
    uint32_t n = 0;
    const int rc = vuart_read(dev->ser.port, buf, cap, &n);
    if (rc != 0) {
        VK_LOG(VK_LOG_ERROR, "vuart_read failed: %d", rc);
        return VK_ERR_SERIAL_READ;
    }
    *got = n;
    return 0;
}

// The serial-link transport: plain framing on link 0x02, the request's CRC
// low byte first; a reply that came late is awaited before the next request.
const vk_dev_ops_t serialdev_ops = {
    .open = uart_open,
    .close = uart_close,
    .wr_prepare = uart_wr_prepare,
    .write = uart_write,
    .read = uart_read,
    .connected = nullptr,
    .connect = nullptr,
    .exchanged = nullptr,
    .framing = vk_framing::plain,
    .link = 0x02,
    .crc_low_first = true,
    .settles = true,
};

// Passed to vk_list_clear_unless for records that are being dropped. It closes or releases the
// port but does not free the record. The lock makes it wait until an operation in progress on that
// board has finished.
void uart_del_callback(vk_device_t *dev) {
    if (dev == nullptr) return;
    std::lock_guard<std::recursive_mutex> g(dev->lock);
    if (dev->ser.port != nullptr) {
        if (dev->ser.port->is_open != 0) {
            vuart_close(dev->ser.port);
        } else {
            vuart_release_dead_port(dev->ser.port);
        }
        dev->ser.port = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Add and scan
// ---------------------------------------------------------------------------

int ch343_add_port(const char *port_name, int32_t *sn_out) {
    if (port_name == nullptr || port_name[0] == '\0' || sn_out == nullptr) return VK_ERR_PARAM;
    if (!ch343_port_name_valid(port_name)) return VK_ERR_PARAM;
    {
        // A record of ours already holds this port open: the board on it is
        // known and reachable, and probing would retune a port in use (the
        // exclusive open would refuse it anyway).
        std::lock_guard<std::mutex> reg(vk_registry_lock());
        // The first call only counts and the second fills the vector. Both run under the registry
        // lock, so the number cannot change between them.
        const int n = vk_list_get_sn(nullptr, 0, VK_DEV_SERIAL);
        std::vector<int32_t> sns(static_cast<size_t>(std::max(n, 0)));
        if (n > 0) vk_list_get_sn(sns.data(), n, VK_DEV_SERIAL);
        for (int32_t sn : sns) {
            vk_device_t *d = vk_list_get_handle(sn);
            if (d == nullptr) continue;
            // The registry lock is taken before a device lock, here as in the scan and the
            // exports. Taking them in the opposite order could deadlock.
            std::lock_guard<std::recursive_mutex> g(d->lock);
            if (d->ser.port != nullptr && d->ser.port->is_open != 0 &&
                std::strcmp(d->ser.port_name, port_name) == 0) {
                VK_LOG(VK_LOG_INFO, "%s is open for board %u already", port_name,
                       static_cast<uint32_t>(d->sn));
                *sn_out = d->sn;
                return 0;
            }
        }
    }
    // The registry lock is free from here until the probe ends, since a silent port can take
    // seconds and other boards must stay usable meanwhile.
    vuart_init();
    vk_device_t *fresh = nullptr;
    const int rc = ch343_create_dev(port_name, &fresh);
    if (rc != 0) return rc;

    std::lock_guard<std::mutex> reg(vk_registry_lock());
    // The registry may have changed during the probe, so the lookup is made now, under the lock,
    // and not carried over from before.
    vk_device_t *known = vk_list_get_handle(fresh->sn);
    if (known != nullptr && known->type != VK_DEV_SERIAL) {
        // The serial number belongs to a board on another transport: adding
        // the port would register nothing and still report success.
        VK_LOG(VK_LOG_ERROR, "board %u on %s: serial number held by a board on another transport",
               static_cast<uint32_t>(fresh->sn), port_name);
        delete fresh;
        return VK_ERR_SERIAL_HELD;
    }
    if (known != nullptr) {
        // The board is known already: it now answers on this port with the
        // settings just probed; keep both, so the next open uses them.
        std::lock_guard<std::recursive_mutex> g(known->lock);
        copy_text(known->ser.port_name, sizeof known->ser.port_name, port_name);
        if (known->type == VK_DEV_SERIAL) known->ser.config = fresh->ser.config;
        *sn_out = known->sn;
        delete fresh;
        return 0;
    }
    idebug_log(VK_LOG_DEBUG, "CH343Dev_Add", "Add Velkorin Device: %u (%s)",
               static_cast<uint32_t>(fresh->sn), port_name);
    *sn_out = fresh->sn;
    // The record passes to the registry here and is not touched afterwards, which is why its
    // serial number is copied out first.
    vk_list_add(fresh);
    return 0;
}

// The scan's lines carry the export's name, whichever caller runs it.
#define SCAN_LOG(level, ...) idebug_log(level, "CH343Dev_Scan", __VA_ARGS__)

namespace {

bool serial_port_open(vk_device_t *dev) {
    return dev->ser.port != nullptr && dev->ser.port->is_open != 0;
}

// The serial-link records a scan keeps: those whose port is open. A program
// holding a board open goes on using it across a scan, as with USB boards.
struct KeptRecord {
    int32_t sn;
    // The name is copied, so later comparisons need neither the record nor its lock.
    std::string port;
};

// The caller must hold the registry lock, because the handles are used after the list was read.
// Each record is locked only while its port is examined.
std::vector<KeptRecord> open_serial_records() {
    std::vector<KeptRecord> kept;
    const int n = vk_list_get_sn(nullptr, 0, VK_DEV_SERIAL);
    if (n <= 0) return kept;
    std::vector<int32_t> sns(static_cast<size_t>(n));
    vk_list_get_sn(sns.data(), n, VK_DEV_SERIAL);
    for (int32_t sn : sns) {
        vk_device_t *d = vk_list_get_handle(sn);
        if (d == nullptr || d->type != VK_DEV_SERIAL) continue;
        std::lock_guard<std::recursive_mutex> g(d->lock);
        if (serial_port_open(d)) kept.push_back({d->sn, d->ser.port_name});
    }
    return kept;
}

}  // namespace

// The caller must hold the registry lock for the whole scan, probing included. Returns the number
// of boards, or VK_ERR_SERIAL_LIST if the ports cannot be listed. With a null sns the boards are
// counted and registered without regard to cap.
int ch343_scan_locked(int32_t *sns, int cap) {
    // Closed records are dropped and found again by the probe; open ones stay,
    // and their ports are not probed (the port is in use by the record).
    vk_list_clear_unless(VK_DEV_SERIAL, serial_port_open, uart_del_callback);
    const std::vector<KeptRecord> kept = open_serial_records();
    SCAN_LOG(VK_LOG_DEBUG, "vuart_init");
    vuart_init();
    SCAN_LOG(VK_LOG_DEBUG, "vuart_enumerate_ports");
    vuart_port_info_t *list = nullptr;
    uint32_t count = 0;
    const int rc = vuart_enumerate_ports(&list, &count);
    if (rc != 0) {
        SCAN_LOG(VK_LOG_ERROR, "Serial port enumeration failed: %s", vuart_error_string(rc));
        return VK_ERR_SERIAL_LIST;
    }
    SCAN_LOG(VK_LOG_DEBUG, "Enumerate %u serial ports:", count);
    SCAN_LOG(VK_LOG_DEBUG, "Check ...");
    int found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const vuart_port_info_t &p = list[i];
        SCAN_LOG(VK_LOG_DEBUG, "Serial Port %u:", i + 1);
        SCAN_LOG(VK_LOG_DEBUG, "Port Name: %s", p.path);
        if (p.vid != 0) SCAN_LOG(VK_LOG_DEBUG, "Vendor ID: 0x%04X", p.vid);
        if (p.pid != 0) SCAN_LOG(VK_LOG_DEBUG, "Product ID: 0x%04X", p.pid);
        if (!ch343_port_is_ch343(&p)) continue;
        const auto held = std::find_if(kept.begin(), kept.end(),
                                       [&](const KeptRecord &k) { return k.port == p.path; });
        if (held != kept.end()) {
            // A full output array only keeps the board out of the result; its record stays
            // registered and open.
            if (sns != nullptr && found >= cap) continue;
            SCAN_LOG(VK_LOG_DEBUG, "port %s is open for board %u; kept", p.path,
                     static_cast<uint32_t>(held->sn));
            if (sns != nullptr) sns[found] = held->sn;
            ++found;
            continue;
        }
        // Tested before the probe, so no time is spent on a board that could not be reported and
        // no record is registered without the caller learning of it.
        if (sns != nullptr && found >= cap) {
            SCAN_LOG(VK_LOG_WARNING, "more than %d serial-link boards; %s not probed", cap, p.path);
            continue;
        }
        SCAN_LOG(VK_LOG_DEBUG, "device is ch343: %s vid=0x%04X pid=0x%04X", p.path, p.vid, p.pid);
        vk_device_t *dev = nullptr;
        const int cr = ch343_create_dev(p.path, &dev);
        // One port that fails to answer is skipped and the scan goes on. No record exists in this
        // case, so there is nothing to delete.
        if (cr != 0) {
            SCAN_LOG(VK_LOG_WARNING, "skip CH343 port %s, create_dev=%d", p.path, cr);
            continue;
        }
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const KeptRecord &k) { return k.sn == dev->sn; })) {
            // The board is open on another port already; that record serves it.
            SCAN_LOG(VK_LOG_WARNING, "board %u on %s is open on another port; kept that one",
                     static_cast<uint32_t>(dev->sn), p.path);
            delete dev;
            continue;
        }
        SCAN_LOG(VK_LOG_DEBUG, "Add Velkorin Device: %u", static_cast<uint32_t>(dev->sn));
        if (sns != nullptr) sns[found] = dev->sn;
        ++found;
        vk_list_add(dev);
    }
    // Freed only after the loop, because p refers to entries inside this list.
    vuart_free_port_list(list);
    // Sorting makes the result independent of the order in which the system lists the ports.
    if (sns != nullptr && found > 1) utils_sort_serial_numbers(sns, found);
    return found;
}

#undef SCAN_LOG

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

extern "C" {

VK_API int CH343Dev_Scan(int32_t *sns) {
    return vk_guarded([&] {
        VK_LOG(VK_LOG_DEBUG, "CH343Dev_Scan");
        int rc;
        {
            // The inner scope ends the lock before the result is logged.
            std::lock_guard<std::mutex> reg(vk_registry_lock());
            rc = ch343_scan_locked(sns, VK_MAX_DEVICES);
        }
        if (rc < 0) VK_LOG(VK_LOG_ERROR, "scan error: %d", rc);
        return rc;
    });
}

VK_API int CH343Dev_Add(const char *port_name, int32_t *sn) {
    return vk_guarded([&] { return ch343_add_port(port_name, sn); });
}

VK_API int SerialPortDev_Open(int32_t sn) {
    return vk_guarded([&] {
        std::unique_lock<std::mutex> reg(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        // The device lock is taken while the registry lock is still held, so the record cannot be
        // removed between lookup and locking. The registry is then released, and a slow open holds
        // up only this board.
        std::lock_guard<std::recursive_mutex> g(dev->lock);
        reg.unlock();
        return uart_open(dev) == 0 ? 0 : VK_ERR_SERIAL_OPEN;
    });
}

VK_API int SerialPortDev_Close(int32_t sn) {
    return vk_guarded([&] {
        std::unique_lock<std::mutex> reg(vk_registry_lock());
        vk_device_t *dev = vk_list_get_handle(sn);
        if (dev == nullptr) return VK_ERR_NOT_FOUND;
        std::lock_guard<std::recursive_mutex> g(dev->lock);
        reg.unlock();
        // Unlike the open export, this passes the code on unchanged, so a caller can tell a dead
        // port (VK_ERR_SERIAL_DEAD) from a normal close.
        return uart_close(dev);
    });
}

}  // extern "C"
