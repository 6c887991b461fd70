// ADC (class 3), SPI (5), I2C (6), UART (7), RFFE (12) and DAC (13), from the
// board's side. Multi-byte fields are least significant byte first.
#include <algorithm>

#include "sim_handlers.h"

namespace vksim::detail {

namespace {

constexpr size_t kFifoMax = 65536;  // UART and SPI loopback buffers hold at most this

bool bad_len(Out &out) {
    out.assign(1, kStatusBadLength);
    return true;
}
bool refuse(Out &out) {
    out.assign(1, kStatusError);
    return true;
}

// --- I2C slaves -----------------------------------------------------------

I2cSlave *find_slave(BoardState &s, uint16_t addr) {
    auto it = s.i2c_slaves.find(addr);
    if (it == s.i2c_slaves.end() || it->second.nack || it->second.mem.empty()) return nullptr;
    return &it->second;
}

// A write transaction: the word address first (addr_bytes, high byte first),
// then data that stays within its page (the address wraps at the page end).
void slave_write(I2cSlave &sl, const uint8_t *d, size_t n) {
    const size_t size = sl.mem.size();
    if (sl.kind == I2cSlave::RegFile) {
        if (n == 0) return;
        uint32_t reg = d[0] % size;
        for (size_t i = 1; i < n; ++i) {
            sl.mem[reg] = d[i];
            reg = static_cast<uint32_t>((reg + 1) % size);
        }
        sl.pointer = reg;
        return;
    }
    const size_t ab = static_cast<size_t>(std::clamp(sl.addr_bytes, 1, 2));
    uint32_t addr = 0;
    const size_t have = std::min(ab, n);
    for (size_t i = 0; i < have; ++i) addr = (addr << 8) | d[i];
    sl.pointer = static_cast<uint32_t>(addr % size);
    if (n <= ab) return;
    const size_t page = sl.page > 0 ? static_cast<size_t>(sl.page) : size;
    const size_t base = sl.pointer - sl.pointer % page;
    size_t off = sl.pointer % page;
    for (size_t i = ab; i < n; ++i) {
        const size_t at = base + off;
        if (at < size) sl.mem[at] = d[i];
        off = (off + 1) % page;
    }
    sl.pointer = static_cast<uint32_t>((base + off) % size);
}

// A read transaction: sequential from the current address, wrapping at the
// end of the memory.
void slave_read(I2cSlave &sl, size_t n, Out &out) {
    const size_t size = sl.mem.size();
    uint32_t ptr = static_cast<uint32_t>(sl.pointer % size);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(sl.mem[ptr]);
        ptr = static_cast<uint32_t>((ptr + 1) % size);
    }
    sl.pointer = ptr;
}

void push_bounded(std::deque<uint8_t> &q, const uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i) q.push_back(d[i]);
    while (q.size() > kFifoMax) q.pop_front();
}

}  // namespace

void default_i2c_slaves(BoardState &s) {
    s.i2c_slaves.clear();
    I2cSlave big;  // 8 KiB, 2-byte word address, 32-byte pages
    big.kind = I2cSlave::Eeprom;
    big.addr_bytes = 2;
    big.page = 32;
    big.mem.assign(8192, 0xFF);
    s.i2c_slaves[0x50] = big;
    I2cSlave small;  // 256 bytes, 1-byte word address, 8-byte pages
    small.kind = I2cSlave::Eeprom;
    small.addr_bytes = 1;
    small.page = 8;
    small.mem.assign(256, 0xFF);
    s.i2c_slaves[0x51] = small;
}

void default_rffe(BoardState &s) {
    s.rffe_regs.clear();
    for (uint8_t id = 0; id < 16; ++id) {
        std::array<uint8_t, 256> regs{};
        regs[0x1D] = 0x40 | id;  // product id register, per slave
        s.rffe_regs[id] = regs;
    }
}

bool handle_adc(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // init: channel, setting(4)
            if (n != 5) return bad_len(out);
            if (p[0] >= kAdcChannels) return refuse(out);
            s.adc[p[0]].initialised = true;
            s.adc[p[0]].setting = le32(p + 1);
            s.adc[p[0]].index = 0;
            out.assign(1, kStatusOk);
            return true;
        case 1: {  // read: status, value(2)
            if (n != 1) return bad_len(out);
            if (p[0] >= kAdcChannels) return refuse(out);
            auto &a = s.adc[p[0]];
            out.push_back(kStatusOk);
            put_le16(out, adc_sample(p[0], a.index++));
            return true;
        }
        case 2: {  // buffer: channel, count(2) -> status, delivered(2), samples
            if (n != 3) return bad_len(out);
            if (p[0] >= kAdcChannels) return refuse(out);
            auto &a = s.adc[p[0]];
            const uint32_t c = std::min<uint32_t>({le16(p + 1), s.adc_buffer_max, 32000u});
            out.push_back(kStatusOk);
            put_le16(out, c);
            for (uint32_t i = 0; i < c; ++i) put_le16(out, adc_sample(p[0], a.index++));
            return true;
        }
        default:
            return refuse(out);
    }
}

bool handle_dac(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0: {  // init: channel, interval(4), count(2), samples(2 each)
            if (n < 7) return bad_len(out);
            const size_t count = le16(p + 5);
            if (n != 7 + 2 * count) return bad_len(out);
            if (p[0] >= kDacChannels || count == 0) return refuse(out);
            auto &d = s.dac[p[0]];
            d.interval = le32(p + 1);
            d.samples.resize(count);
            for (size_t i = 0; i < count; ++i) d.samples[i] = le16(p + 7 + 2 * i);
            d.running = false;
            out.assign(1, kStatusOk);
            return true;
        }
        case 1:  // start
        case 2:  // stop
            if (n != 1) return bad_len(out);
            if (p[0] >= kDacChannels) return refuse(out);
            if (sub == 1 && s.dac[p[0]].samples.empty()) return refuse(out);
            s.dac[p[0]].running = sub == 1;
            out.assign(1, kStatusOk);
            return true;
        default:
            return refuse(out);
    }
}

bool handle_iic(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // init: channel, mode, address length, own address(2), frequency(4), pull-up
            if (n != 10) return bad_len(out);
            if (p[0] >= kI2cChannels) return refuse(out);
            {
                auto &bus = s.i2c[p[0]];
                bus.initialised = true;
                bus.mode = p[1];
                bus.addr_len = p[2];
                bus.own_addr = le16(p + 3);
                bus.frequency = le32(p + 5);
                bus.pullup = p[9];
            }
            out.assign(1, kStatusOk);
            return true;
        case 1: {  // write: channel, address(2), time-out(4), length(2), data
            if (n < 9) return bad_len(out);
            const size_t len = le16(p + 7);
            if (n != 9 + len) return bad_len(out);
            if (p[0] >= kI2cChannels) return refuse(out);
            I2cSlave *sl = find_slave(s, le16(p + 1));
            if (!sl) return refuse(out);  // no acknowledge
            slave_write(*sl, p + 9, len);
            out.assign(1, kStatusOk);
            return true;
        }
        case 2: {  // read: channel, address(2), time-out(4), length(2)
            if (n != 9) return bad_len(out);
            if (p[0] >= kI2cChannels) return refuse(out);
            I2cSlave *sl = find_slave(s, le16(p + 1));
            if (!sl) return refuse(out);
            out.push_back(kStatusOk);
            slave_read(*sl, le16(p + 7), out);
            return true;
        }
        case 3: {  // write then read: channel, address(2), time-out(4), wlen(2), rlen(2), data
            if (n < 11) return bad_len(out);
            const size_t wlen = le16(p + 7), rlen = le16(p + 9);
            if (n != 11 + wlen) return bad_len(out);
            if (p[0] >= kI2cChannels) return refuse(out);
            I2cSlave *sl = find_slave(s, le16(p + 1));
            if (!sl) return refuse(out);
            slave_write(*sl, p + 11, wlen);
            out.push_back(kStatusOk);
            slave_read(*sl, std::min<size_t>(rlen, 0xFFFE), out);
            return true;
        }
        default:
            return refuse(out);
    }
}

// SPI: MOSI is looped back to MISO through a buffer. Written bytes queue up;
// reads take them in order and clock in 0xFF once the buffer is empty.
bool handle_spi(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    auto read_back = [&](SpiChannel &c, size_t len) {
        for (size_t i = 0; i < len; ++i) {
            if (c.loop.empty()) {
                out.push_back(0xFF);
            } else {
                out.push_back(c.loop.front());
                c.loop.pop_front();
            }
        }
    };
    switch (sub) {
        case 0:  // init: channel, mode, baud(4), CPHA, CPOL, CS polarity
            if (n != 9) return bad_len(out);
            if (p[0] >= kSpiChannels) return refuse(out);
            {
                auto &c = s.spi[p[0]];
                c.initialised = true;
                c.mode = p[1];
                c.baud = le32(p + 2);
                c.cpha = p[6];
                c.cpol = p[7];
                c.cs_pol = p[8];
            }
            out.assign(1, kStatusOk);
            return true;
        case 1: {  // write: channel, length(4), data
            if (n < 5) return bad_len(out);
            const uint64_t len = le32(p + 1);
            if (n != 5 + len) return bad_len(out);
            if (p[0] >= kSpiChannels) return refuse(out);
            auto &c = s.spi[p[0]];
            c.last_written.assign(p + 5, p + n);
            push_bounded(c.loop, p + 5, len);
            out.assign(1, kStatusOk);
            return true;
        }
        case 2: {  // read: channel, length(4)
            if (n != 5) return bad_len(out);
            const uint64_t len = le32(p + 1);
            if (p[0] >= kSpiChannels || len > 0xFFFE) return refuse(out);
            out.push_back(kStatusOk);
            read_back(s.spi[p[0]], len);
            return true;
        }
        case 3: {  // write then read: channel, wlen(4), rlen(4), data
            if (n < 9) return bad_len(out);
            const uint64_t wlen = le32(p + 1), rlen = le32(p + 5);
            if (n != 9 + wlen) return bad_len(out);
            if (p[0] >= kSpiChannels || rlen > 0xFFFE) return refuse(out);
            auto &c = s.spi[p[0]];
            c.last_written.assign(p + 9, p + n);
            push_bounded(c.loop, p + 9, wlen);
            out.push_back(kStatusOk);
            read_back(c, rlen);
            return true;
        }
        default:
            return refuse(out);
    }
}

// UART: each channel's TX is looped back into its RX FIFO.
bool handle_uart(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    switch (sub) {
        case 0:  // init: channel, baud(4), word length, stop bits, parity, flow control
            if (n != 9) return bad_len(out);
            if (p[0] >= kUartChannels) return refuse(out);
            {
                auto &u = s.uart[p[0]];
                u.initialised = true;
                u.baud = le32(p + 1);
                u.word = p[5];
                u.stop = p[6];
                u.parity = p[7];
                u.flow = p[8];
            }
            out.assign(1, kStatusOk);
            return true;
        case 1: {  // write: channel, length(4), data
            if (n < 5) return bad_len(out);
            const uint64_t len = le32(p + 1);
            if (n != 5 + len) return bad_len(out);
            if (p[0] >= kUartChannels) return refuse(out);
            push_bounded(s.uart[p[0]].fifo, p + 5, len);
            out.assign(1, kStatusOk);
            return true;
        }
        case 4: {  // read: channel -> status, count(4), data
            if (n != 1) return bad_len(out);
            if (p[0] >= kUartChannels) return refuse(out);
            auto &q = s.uart[p[0]].fifo;
            const size_t c = std::min<size_t>({q.size(), s.uart_read_max, 0xFFFF - 5});
            out.push_back(kStatusOk);
            put_le32(out, static_cast<uint32_t>(c));
            for (size_t i = 0; i < c; ++i) {
                out.push_back(q.front());
                q.pop_front();
            }
            return true;
        }
        case 5:  // clear
            if (n != 1) return bad_len(out);
            if (p[0] >= kUartChannels) return refuse(out);
            s.uart[p[0]].fifo.clear();
            out.assign(1, kStatusOk);
            return true;
        default:
            return refuse(out);
    }
}

// RFFE: one 256-register file per present slave id. Register-0 writes take 7
// bits; plain register access reaches registers 0..31; extended access takes
// 1 to 16 bytes from any register address, wrapping within the file.
bool handle_rffe(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out) {
    if (sub == 0) {  // init: channel, frequency(4)
        if (n != 5) return bad_len(out);
        if (p[0] >= kRffeChannels) return refuse(out);
        s.rffe[p[0]].initialised = true;
        s.rffe[p[0]].frequency = le32(p + 1);
        out.assign(1, kStatusOk);
        return true;
    }
    if (sub > 5) return refuse(out);
    if (n < 2) return bad_len(out);
    if (p[0] >= kRffeChannels) return refuse(out);
    auto it = s.rffe_regs.find(p[1]);
    switch (sub) {
        case 1:  // register-0 write: channel, slave, data
            if (n != 3) return bad_len(out);
            if (it == s.rffe_regs.end()) return refuse(out);
            it->second[0] = p[2] & 0x7F;
            out.assign(1, kStatusOk);
            return true;
        case 2:  // register write: channel, slave, register, data
            if (n != 4) return bad_len(out);
            if (it == s.rffe_regs.end() || p[2] > 31) return refuse(out);
            it->second[p[2]] = p[3];
            out.assign(1, kStatusOk);
            return true;
        case 3:  // register read: channel, slave, register -> status, value
            if (n != 3) return bad_len(out);
            if (it == s.rffe_regs.end() || p[2] > 31) return refuse(out);
            out = {kStatusOk, it->second[p[2]]};
            return true;
        case 4: {  // extended write: channel, slave, register, length, data
            if (n < 4 || n != 4 + static_cast<size_t>(p[3])) return bad_len(out);
            if (it == s.rffe_regs.end() || p[3] < 1 || p[3] > 16) return refuse(out);
            for (size_t i = 0; i < p[3]; ++i) it->second[(p[2] + i) & 0xFF] = p[4 + i];
            out.assign(1, kStatusOk);
            return true;
        }
        case 5: {  // extended read: channel, slave, register, length
            if (n != 4) return bad_len(out);
            if (it == s.rffe_regs.end() || p[3] < 1 || p[3] > 16) return refuse(out);
            out.push_back(kStatusOk);
            for (size_t i = 0; i < p[3]; ++i) out.push_back(it->second[(p[2] + i) & 0xFF]);
            return true;
        }
        default:
            return refuse(out);
    }
}

}  // namespace vksim::detail
