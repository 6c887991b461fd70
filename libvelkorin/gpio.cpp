// Pin commands (class 1). Every reply is judged by the length and sign rule:
// exactly the expected length and no status byte with bit 7 set, else -3000.
#include <cstring>

#include "cmd_util.h"
#include "utils.h"

using namespace vkcmd;

// Builds pin requests for a board, sends each through transfer and lets rule_len_sign turn the
// answer into a return code. Single, multi-pin and bit-mask reads meet in read_pins, which takes
// the sub-command as a parameter, so input and output reads share one decoder. Init and write
// calls build their own payloads and expect one status byte per pin. The two timing calls loop
// over the single-pin exports. The file keeps no state between calls.
static_assert(sizeof(vk_pin_config_t) == 3, "pin configuration record is 3 bytes");
static_assert(sizeof(vk_pin_write_t) == 2, "pin write record is 2 bytes");
static_assert(sizeof(vk_pin_result_t) == 2, "pin read result is 2 bytes");

namespace {

constexpr uint8_t kSubInit = 0;
constexpr uint8_t kSubRead = 1;
constexpr uint8_t kSubWrite = 2;
constexpr uint8_t kSubReadOutput = 3;
// One pin per bit of a uint32_t mask, which keeps the shifts by k below 32 and so defined.
constexpr int kBitPins = 32;

// Reads the {status, level} pairs of `count` pins with sub-command `sub`.
int read_pins(int32_t sn, uint8_t sub, const uint8_t *pins, vk_pin_result_t *results, int count) {
    // The 1 and 2 are the bytes per pin sent and returned; the check comes before count sizes the
    // buffers.
    if (!multi_ok(count, 1, 2, pins, results)) return VK_ERR_PARAM;
    Payload p(count);
    p.bytes(pins, count);
    Reply r(2 * static_cast<size_t>(count));
    // The step of 2 matches the {status, level} pair; replies made of bare status bytes pass 1
    // instead. Results are filled only after this passes, so a failed read leaves the caller's
    // array as it was.
    int rc = rule_len_sign(transfer(sn, VK_CMD_GPIO, sub, p, r), r, r.cap(), 2, VK_ERR_GPIO);
    if (rc != 0) return rc;
    for (int i = 0; i < count; ++i) {
        results[i].status = r[2 * i];
        results[i].level = r[2 * i + 1];
    }
    return 0;
}

int read_one(int32_t sn, uint8_t sub, int pin, int32_t *level) {
    if (!level) return VK_ERR_PARAM;
    const uint8_t b = static_cast<uint8_t>(pin);
    vk_pin_result_t res{};
    int rc = read_pins(sn, sub, &b, &res, 1);
    // On failure the caller's level keeps its old value, unlike the mask in read_bits, which is
    // cleared first.
    if (rc == 0) *level = res.level;
    return rc;
}

int read_bits(int32_t sn, uint8_t sub, uint32_t *mask) {
    if (!mask) return VK_ERR_PARAM;
    *mask = 0;
    uint8_t pins[kBitPins];
    for (int k = 0; k < kBitPins; ++k) pins[k] = static_cast<uint8_t>(k);
    vk_pin_result_t res[kBitPins];
    int rc = read_pins(sn, sub, pins, res, kBitPins);
    if (rc != 0) return rc;
    // A nonzero level sets the bit with the pin's number: pins 0 and 5 high give 0x21. One failed
    // status fails the whole read and the mask stays 0.
    uint32_t m = 0;
    for (int k = 0; k < kBitPins; ++k)
        if (res[k].level) m |= 1u << k;
    *mask = m;
    return 0;
}

// Elapsed microseconds between two clock readings, clamped to int.
int elapsed_us(uint64_t start, uint64_t end) {
    // Without this a clock that stepped back would wrap the unsigned difference to a huge value.
    if (end < start) return 0;
    const uint64_t d = end - start;
    // The clamp, reached after about 35 minutes, keeps the result from turning negative and being
    // read as an error code.
    return d >= 2147483647ull ? 2147483647 : static_cast<int>(d);
}

}  // namespace

extern "C" {

VK_API int IO_InitPin(int32_t sn, int pin, int mode, int pull) {
    return guarded([&] {
        Payload p(3);
        p.u8(pin).u8(mode).u8(pull);
        Reply r(1);
        return rule_len_sign(transfer(sn, VK_CMD_GPIO, kSubInit, p, r), r, 1, 1, VK_ERR_GPIO);
    });
}

VK_API int IO_ReadPin(int32_t sn, int pin, int32_t *level) {
    return guarded([&] { return read_one(sn, kSubRead, pin, level); });
}

VK_API int IO_ReadOutputPin(int32_t sn, int pin, int32_t *level) {
    return guarded([&] { return read_one(sn, kSubReadOutput, pin, level); });
}

VK_API int IO_WritePin(int32_t sn, int pin, int state) {
    return guarded([&] {
        Payload p(2);
        p.u8(pin).u8(state);
        Reply r(1);
        return rule_len_sign(transfer(sn, VK_CMD_GPIO, kSubWrite, p, r), r, 1, 1, VK_ERR_GPIO);
    });
}

VK_API int IO_InitMultiPin(int32_t sn, const vk_pin_config_t *configs, uint8_t *status, int count) {
    return guarded([&] {
        if (!multi_ok(count, 3, 1, configs, status)) return VK_ERR_PARAM;
        Payload p(3 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            p.u8(configs[i].pin).u8(configs[i].mode).u8(configs[i].pull);
        Reply r(count);
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_GPIO, kSubInit, p, r), r, r.cap(), 1, VK_ERR_GPIO);
        // Statuses are copied even when rc reports an error, so the caller can see which pin was
        // refused. A reply of another length leaves the array untouched.
        if (r.len() == r.cap()) std::memcpy(status, r.data(), r.len());
        return rc;
    });
}

VK_API int IO_ReadMultiPin(int32_t sn, const uint8_t *pins, vk_pin_result_t *results, int count) {
    return guarded([&] { return read_pins(sn, kSubRead, pins, results, count); });
}

VK_API int IO_ReadMultiOutputPin(int32_t sn, const uint8_t *pins, vk_pin_result_t *results,
                                 int count) {
    return guarded([&] { return read_pins(sn, kSubReadOutput, pins, results, count); });
}

VK_API int IO_WriteMultiPin(int32_t sn, const vk_pin_write_t *writes, uint8_t *status, int count) {
    return guarded([&] {
        if (!multi_ok(count, 2, 1, writes, status)) return VK_ERR_PARAM;
        Payload p(2 * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) p.u8(writes[i].pin).u8(writes[i].state);
        Reply r(count);
        int rc =
            rule_len_sign(transfer(sn, VK_CMD_GPIO, kSubWrite, p, r), r, r.cap(), 1, VK_ERR_GPIO);
        if (r.len() == r.cap()) std::memcpy(status, r.data(), r.len());
        return rc;
    });
}

VK_API int IO_WritePin_Bit(int32_t sn, int32_t mask) {
    return guarded([&] {
        const uint32_t m = static_cast<uint32_t>(mask);
        Payload p(2 * kBitPins);
        // Clear bits are written too, so the call sets all 32 pins: mask 0x5 sends state 1 for
        // pins 0 and 2 and state 0 for the other 30.
        for (int k = 0; k < kBitPins; ++k) p.u8(k).u8((m >> k) & 1u);
        Reply r(kBitPins);
        return rule_len_sign(transfer(sn, VK_CMD_GPIO, kSubWrite, p, r), r, kBitPins, 1,
                             VK_ERR_GPIO);
    });
}

VK_API int IO_ReadPin_Bit(int32_t sn, uint32_t *mask) {
    return guarded([&] { return read_bits(sn, kSubRead, mask); });
}

VK_API int IO_ReadOutputPin_Bit(int32_t sn, uint32_t *mask) {
    return guarded([&] { return read_bits(sn, kSubReadOutput, mask); });
}

// Returns the elapsed microseconds, or the first failing write's code. Pin 0 is really driven,
// alternating from 0, so a count of 3 writes 0, 1, 0 and leaves it at 0. A count of zero or less
// sends nothing.
VK_API int IO_WritePerformanceTest(int32_t sn, int count) {
    return guarded([&] {
        const uint64_t start = utils_get_systime_us();
        for (int i = 0; i < count; ++i) {
            int rc = IO_WritePin(sn, 0, i & 1);
            if (rc != 0) return rc;
        }
        return elapsed_us(start, utils_get_systime_us());
    });
}

VK_API int IO_ReadPerformanceTest(int32_t sn, int count) {
    return guarded([&] {
        const uint64_t start = utils_get_systime_us();
        for (int i = 0; i < count; ++i) {
            int32_t level = 0;
            // Each pass waits for its reply before the next starts, so the total measures full
            // round trips; the level read is discarded.
            int rc = IO_ReadPin(sn, 0, &level);
            if (rc != 0) return rc;
        }
        return elapsed_us(start, utils_get_systime_us());
    });
}

}  // extern "C"
