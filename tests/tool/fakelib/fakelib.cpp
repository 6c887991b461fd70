// The scripted stand-in for libvelkorin (see CMakeLists.txt).
//
// Every export records its call (integer arguments, and the bytes of its
// request buffer or text) and returns the result scripted for it: the next of
// the results queued with fake_set_results, else the one set with
// fake_set_result, else 0. An output argument receives the bytes scripted for
// it with fake_set_output (output 0 is the first output argument), at most as
// many as the real library writes there; unscripted outputs are left as the
// caller passed them, except where an export's comment names a default.
// Outputs are written whatever the result, as a failing library may leave
// anything in them.
#include <libvelkorin.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct Call {
    std::vector<long long> args;
    std::vector<unsigned char> bytes;
};

struct Script {
    int result = 0;
    std::deque<int> queued;
    std::map<int, std::vector<unsigned char>> outputs;
    std::vector<Call> calls;
};

std::mutex g_mutex;
std::map<std::string, Script> g_scripts;

// One output argument: where it goes and how much the real library writes there.
struct Out {
    void *p;
    long long cap;
};

// A request buffer or text to record.
struct In {
    const void *p = nullptr;
    long long len = 0;
};

In text(const char *s) { return s ? In{s, static_cast<long long>(std::strlen(s)) + 1} : In{}; }

long long items(int count, std::size_t size) {
    return count > 0 ? static_cast<long long>(count) * static_cast<long long>(size) : 0;
}

int call(const char *name, std::initializer_list<long long> args,
         std::initializer_list<Out> outs = {}, In in = {}) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Script &s = g_scripts[name];
    Call c;
    c.args.assign(args.begin(), args.end());
    if (in.p != nullptr && in.len > 0) {
        const auto *b = static_cast<const unsigned char *>(in.p);
        c.bytes.assign(b, b + in.len);
    }
    s.calls.push_back(std::move(c));
    int result = s.result;
    if (!s.queued.empty()) {
        result = s.queued.front();
        s.queued.pop_front();
    }
    int index = 0;
    for (const Out &o : outs) {
        auto it = s.outputs.find(index++);
        if (it == s.outputs.end() || o.p == nullptr || o.cap <= 0) continue;
        const std::size_t n =
            std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(o.cap));
        if (n > 0) std::memcpy(o.p, it->second.data(), n);
    }
    return result;
}

template <class... A>
int plain(const char *name, A... a) {
    return call(name, {static_cast<long long>(a)...});
}

}  // namespace

// ---------------------------------------------------------------------------
// Scripting
// ---------------------------------------------------------------------------

// Forgets every script and every recorded call.
FAKE_API void fake_reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scripts.clear();
}

// The result of every later call of `name` (after the queued ones).
FAKE_API void fake_set_result(const char *name, int result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_scripts[name].result = result;
}

// Results of the next calls of `name`, in order.
FAKE_API void fake_set_results(const char *name, const int *results, int count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Script &s = g_scripts[name];
    for (int i = 0; i < count; ++i) s.queued.push_back(results[i]);
}

// The bytes written to output `index` of every later call of `name`.
FAKE_API void fake_set_output(const char *name, int index, const void *data, int size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto *b = static_cast<const unsigned char *>(data);
    g_scripts[name].outputs[index].assign(b, b + std::max(size, 0));
}

// How many times `name` was called.
FAKE_API int fake_calls(const char *name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_scripts.find(name);
    return it == g_scripts.end() ? 0 : static_cast<int>(it->second.calls.size());
}

// Integer argument `arg` of call `call` (serial number first; unsigned
// arguments as their unsigned value); LLONG_MIN when there is none.
FAKE_API long long fake_call_arg(const char *name, int call, int arg) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_scripts.find(name);
    if (it == g_scripts.end() || call < 0 || call >= static_cast<int>(it->second.calls.size()))
        return LLONG_MIN;
    const Call &c = it->second.calls[static_cast<std::size_t>(call)];
    if (arg < 0 || arg >= static_cast<int>(c.args.size())) return LLONG_MIN;
    return c.args[static_cast<std::size_t>(arg)];
}

// The request bytes (or text with its terminator) of call `call`: copies at
// most `cap` of them and returns how many there were; -1 when there is no
// such call.
FAKE_API int fake_call_bytes(const char *name, int call, void *buffer, int cap) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_scripts.find(name);
    if (it == g_scripts.end() || call < 0 || call >= static_cast<int>(it->second.calls.size()))
        return -1;
    const Call &c = it->second.calls[static_cast<std::size_t>(call)];
    if (buffer != nullptr && cap > 0)
        std::memcpy(buffer, c.bytes.data(),
                    std::min<std::size_t>(c.bytes.size(), static_cast<std::size_t>(cap)));
    return static_cast<int>(c.bytes.size());
}

// ---------------------------------------------------------------------------
// The library's exports
// ---------------------------------------------------------------------------

extern "C" {

// --- Library logging -------------------------------------------------------

VK_API void idebug_set_log_level(int level) { plain("idebug_set_log_level", level); }
VK_API int idebug_get_log_level(void) { return plain("idebug_get_log_level"); }
VK_API void idebug_enable(int enable) { plain("idebug_enable", enable); }
VK_API void idebug_set_log_cb(idebug_log_cb_t cb) { plain("idebug_set_log_cb", cb != nullptr); }
// Argument 0: whether a path was passed at all.
VK_API void idebug_set_log_file(const char *path) {
    call("idebug_set_log_file", {path != nullptr}, {}, text(path));
}
#ifndef VKT_FAKE_OLD
VK_API void idebug_set_log_max_bytes(int64_t max_bytes) {
    plain("idebug_set_log_max_bytes", max_bytes);
}
#endif
VK_API void idebug_log(int level, const char *tag, const char *format, ...) {
    call("idebug_log", {level}, {}, text(tag));
    (void)format;
}

VK_API int vk_list_get_all_sn(int32_t *sns, int type) {
    return call("vk_list_get_all_sn", {type}, {{sns, VK_MAX_DEVICES * 4}});
}

// --- USB -------------------------------------------------------------------

VK_API int UsbDevice_Scan(int32_t *sns) {
    return call("UsbDevice_Scan", {}, {{sns, VK_MAX_DEVICES * 4}});
}
VK_API int UsbDevice_Open(int32_t sn) { return plain("UsbDevice_Open", sn); }
VK_API int UsbDevice_Close(int32_t sn) { return plain("UsbDevice_Close", sn); }
#ifndef VKT_FAKE_OLD
VK_API int UsbDevice_IsBusy(int32_t sn) { return plain("UsbDevice_IsBusy", sn); }
VK_API int UsbDevice_GetModel(int32_t sn, char *model) {
    return call("UsbDevice_GetModel", {sn}, {{model, VK_USB_MODEL_LEN}});
}
#endif
VK_API int UsbDevice_GetVid(void) { return plain("UsbDevice_GetVid"); }
VK_API int UsbDevice_GetPid(void) { return plain("UsbDevice_GetPid"); }

// --- Device level ----------------------------------------------------------

VK_API int Device_Scan(int32_t *sns) {
    return call("Device_Scan", {}, {{sns, VK_MAX_DEVICES * 4}});
}
VK_API int Device_Add(const char *text_, int32_t *sn) {
    return call("Device_Add", {}, {{sn, 4}}, text(text_));
}
VK_API int Device_Open(int32_t sn) { return plain("Device_Open", sn); }
VK_API int Device_Close(int32_t sn) { return plain("Device_Close", sn); }
VK_API int Device_GetType(int32_t sn, int32_t *type) {
    return call("Device_GetType", {sn}, {{type, 4}});
}
VK_API int Device_GetIP(int32_t sn, char *ip) {
    return call("Device_GetIP", {sn}, {{ip, VK_IP_TEXT_LEN}});
}
VK_API int Device_SetEventCallback(int32_t sn, vk_event_callback_t cb, void *) {
    return plain("Device_SetEventCallback", sn, cb != nullptr);
}

// --- Network ---------------------------------------------------------------

#ifndef VKT_FAKE_OLD
VK_API void NetDevice_SetScanSubnet(const char *subnets) {
    call("NetDevice_SetScanSubnet", {subnets != nullptr}, {}, text(subnets));
}
#endif
VK_API int NetDevice_Scan(int32_t *sns) {
    return call("NetDevice_Scan", {}, {{sns, VK_NET_MAX_SCAN * 4}});
}
#ifndef VKT_FAKE_OLD
VK_API int NetDevice_GetBroadcastInfo(int32_t sn, char *model, char *sw_version, int32_t *busy,
                                      char *busy_peer) {
    return call("NetDevice_GetBroadcastInfo", {sn},
                {{model, VK_NET_MODEL_LEN},
                 {sw_version, VK_NET_VERSION_LEN},
                 {busy, 4},
                 {busy_peer, VK_NET_PEER_LEN}});
}
#endif
VK_API int NetDevice_Open(int32_t sn) { return plain("NetDevice_Open", sn); }
VK_API int NetDevice_Close(int32_t sn) { return plain("NetDevice_Close", sn); }
VK_API int NetDevice_AddWithIp(const char *ip, int32_t *sn_out) {
    return call("NetDevice_AddWithIp", {}, {{sn_out, 4}}, text(ip));
}
VK_API int NetDevice_SetEventCallback(int32_t sn, vk_event_callback_t cb, void *) {
    return plain("NetDevice_SetEventCallback", sn, cb != nullptr);
}

// --- Serial links ----------------------------------------------------------

VK_API int CH343Dev_Scan(int32_t *sns) {
    return call("CH343Dev_Scan", {}, {{sns, VK_MAX_DEVICES * 4}});
}
VK_API int CH343Dev_Add(const char *port_name, int32_t *sn) {
    return call("CH343Dev_Add", {}, {{sn, 4}}, text(port_name));
}
VK_API int SerialPortDev_Open(int32_t sn) { return plain("SerialPortDev_Open", sn); }
VK_API int SerialPortDev_Close(int32_t sn) { return plain("SerialPortDev_Close", sn); }
#ifndef VKT_FAKE_OLD
VK_API int MISC_GetLinkUart(int32_t sn, uint32_t *baud, int32_t *parity, int32_t *stop_bits,
                            int32_t *flow) {
    return call("MISC_GetLinkUart", {sn}, {{baud, 4}, {parity, 4}, {stop_bits, 4}, {flow, 4}});
}
VK_API int MISC_SetLinkUart(int32_t sn, uint32_t baud, int32_t parity, int32_t stop_bits,
                            int32_t flow) {
    return plain("MISC_SetLinkUart", sn, baud, parity, stop_bits, flow);
}
#endif

// --- Pins ------------------------------------------------------------------

VK_API int IO_InitPin(int32_t sn, int pin, int mode, int pull) {
    return plain("IO_InitPin", sn, pin, mode, pull);
}
VK_API int IO_ReadPin(int32_t sn, int pin, int32_t *level) {
    return call("IO_ReadPin", {sn, pin}, {{level, 4}});
}
VK_API int IO_ReadOutputPin(int32_t sn, int pin, int32_t *level) {
    return call("IO_ReadOutputPin", {sn, pin}, {{level, 4}});
}
VK_API int IO_WritePin(int32_t sn, int pin, int state) {
    return plain("IO_WritePin", sn, pin, state);
}
VK_API int IO_InitMultiPin(int32_t sn, const vk_pin_config_t *configs, uint8_t *status, int count) {
    return call("IO_InitMultiPin", {sn, count}, {{status, count}},
                {configs, items(count, sizeof *configs)});
}
VK_API int IO_ReadMultiPin(int32_t sn, const uint8_t *pins, vk_pin_result_t *results, int count) {
    return call("IO_ReadMultiPin", {sn, count}, {{results, items(count, sizeof *results)}},
                {pins, items(count, 1)});
}
VK_API int IO_ReadMultiOutputPin(int32_t sn, const uint8_t *pins, vk_pin_result_t *results,
                                 int count) {
    return call("IO_ReadMultiOutputPin", {sn, count}, {{results, items(count, sizeof *results)}},
                {pins, items(count, 1)});
}
VK_API int IO_WriteMultiPin(int32_t sn, const vk_pin_write_t *writes, uint8_t *status, int count) {
    return call("IO_WriteMultiPin", {sn, count}, {{status, count}},
                {writes, items(count, sizeof *writes)});
}
VK_API int IO_WritePin_Bit(int32_t sn, int32_t mask) { return plain("IO_WritePin_Bit", sn, mask); }
VK_API int IO_ReadPin_Bit(int32_t sn, uint32_t *mask) {
    return call("IO_ReadPin_Bit", {sn}, {{mask, 4}});
}
VK_API int IO_ReadOutputPin_Bit(int32_t sn, uint32_t *mask) {
    return call("IO_ReadOutputPin_Bit", {sn}, {{mask, 4}});
}
VK_API int IO_WritePerformanceTest(int32_t sn, int count) {
    return plain("IO_WritePerformanceTest", sn, count);
}
VK_API int IO_ReadPerformanceTest(int32_t sn, int count) {
    return plain("IO_ReadPerformanceTest", sn, count);
}

// --- Counters --------------------------------------------------------------

VK_API int Counter_Init(int32_t sn, int channel, int setting1, int setting2, int setting3) {
    return plain("Counter_Init", sn, channel, setting1, setting2, setting3);
}
VK_API int Counter_InitMulti(int32_t sn, const vk_counter_config_t *configs, uint8_t *status,
                             int count) {
    return call("Counter_InitMulti", {sn, count}, {{status, count}},
                {configs, items(count, sizeof *configs)});
}
VK_API int Counter_Start(int32_t sn, int channel) { return plain("Counter_Start", sn, channel); }
VK_API int Counter_StartMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count) {
    return call("Counter_StartMulti", {sn, count}, {{status, count}}, {channels, items(count, 1)});
}
VK_API int Counter_Stop(int32_t sn, int channel) { return plain("Counter_Stop", sn, channel); }
VK_API int Counter_StopMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count) {
    return call("Counter_StopMulti", {sn, count}, {{status, count}}, {channels, items(count, 1)});
}
VK_API int Counter_Read(int32_t sn, int channel, int32_t *value) {
    return call("Counter_Read", {sn, channel}, {{value, 4}});
}
VK_API int Counter_ReadMulti(int32_t sn, const uint8_t *channels, vk_channel_value32_t *values,
                             int count) {
    return call("Counter_ReadMulti", {sn, count}, {{values, items(count, sizeof *values)}},
                {channels, items(count, 1)});
}
VK_API int Counter_Write(int32_t sn, int channel, int32_t value) {
    return plain("Counter_Write", sn, channel, value);
}
VK_API int Counter_WriteMulti(int32_t sn, const vk_channel_value32_t *values, uint8_t *status,
                              int count) {
    return call("Counter_WriteMulti", {sn, count}, {{status, count}},
                {values, items(count, sizeof *values)});
}

// --- PWM -------------------------------------------------------------------

VK_API int PWM_Init(int32_t sn, int channel, int32_t frequency, int duty, int phase, int polarity) {
    return plain("PWM_Init", sn, channel, frequency, duty, phase, polarity);
}
VK_API int PWM_Start(int32_t sn, int channel, int32_t pulse_count) {
    return plain("PWM_Start", sn, channel, pulse_count);
}
VK_API int PWM_Stop(int32_t sn, int channel) { return plain("PWM_Stop", sn, channel); }
VK_API int PWM_SetDuty(int32_t sn, int channel, int duty) {
    return plain("PWM_SetDuty", sn, channel, duty);
}
VK_API int PWM_SetPhase(int32_t sn, int channel, int phase) {
    return plain("PWM_SetPhase", sn, channel, phase);
}
VK_API int PWM_SetFrequency(int32_t sn, int channel, int32_t frequency) {
    return plain("PWM_SetFrequency", sn, channel, frequency);
}
VK_API int PWM_GetNumberOfRemainingPulses(int32_t sn, int channel, int32_t *count) {
    return call("PWM_GetNumberOfRemainingPulses", {sn, channel}, {{count, 4}});
}
VK_API int PWM_InitMulti(int32_t sn, const vk_pwm_config_t *configs, uint8_t *status, int count) {
    return call("PWM_InitMulti", {sn, count}, {{status, count}},
                {configs, items(count, sizeof *configs)});
}
VK_API int PWM_StartMulti(int32_t sn, const vk_channel_value32_t *starts, uint8_t *status,
                          int count) {
    return call("PWM_StartMulti", {sn, count}, {{status, count}},
                {starts, items(count, sizeof *starts)});
}
VK_API int PWM_StopMulti(int32_t sn, const uint8_t *channels, uint8_t *status, int count) {
    return call("PWM_StopMulti", {sn, count}, {{status, count}}, {channels, items(count, 1)});
}
VK_API int PWM_SetDutyMulti(int32_t sn, const vk_channel_value16_t *duties, uint8_t *status,
                            int count) {
    return call("PWM_SetDutyMulti", {sn, count}, {{status, count}},
                {duties, items(count, sizeof *duties)});
}
VK_API int PWM_SetPhaseMulti(int32_t sn, const vk_channel_value16_t *phases, uint8_t *status,
                             int count) {
    return call("PWM_SetPhaseMulti", {sn, count}, {{status, count}},
                {phases, items(count, sizeof *phases)});
}
VK_API int PWM_SetFrequencyMulti(int32_t sn, const vk_channel_value32_t *frequencies,
                                 uint8_t *status, int count) {
    return call("PWM_SetFrequencyMulti", {sn, count}, {{status, count}},
                {frequencies, items(count, sizeof *frequencies)});
}
VK_API int PWM_GetNumberOfRemainingPulsesMulti(int32_t sn, const uint8_t *channels,
                                               vk_channel_value32_t *counts, int count) {
    return call("PWM_GetNumberOfRemainingPulsesMulti", {sn, count},
                {{counts, items(count, sizeof *counts)}}, {channels, items(count, 1)});
}
VK_API int PWM_Start_withList(int32_t sn, const vk_pwm_pulse_t *entries, uint8_t *status,
                              int count) {
    return call("PWM_Start_withList", {sn, count}, {{status, count}},
                {entries, items(count, sizeof *entries)});
}

// --- Power-on defaults -----------------------------------------------------

VK_API int PwrOn_SetPortLevel(int32_t sn, int level) {
    return plain("PwrOn_SetPortLevel", sn, level);
}
VK_API int PwrOn_GetPortLevel(int32_t sn, int32_t *level) {
    return call("PwrOn_GetPortLevel", {sn}, {{level, 4}});
}
VK_API int PwrOn_IO_Multi(int32_t sn, const vk_pwron_pin_t *pins, uint8_t *status, int count) {
    return call("PwrOn_IO_Multi", {sn, count}, {{status, count}},
                {pins, items(count, sizeof *pins)});
}
VK_API int PwrOn_SetIO_Multi(int32_t sn, const vk_pwron_pin_t *pins, uint8_t *status, int count) {
    return call("PwrOn_SetIO_Multi", {sn, count}, {{status, count}},
                {pins, items(count, sizeof *pins)});
}
// Default reply: status 0, the pin asked for, mode pin % 3, pull (pin / 3) % 3,
// state pin % 2.
VK_API int PwrOn_GetIO_Multi(int32_t sn, const uint8_t *pins, vk_pwron_pin_readback_t *out,
                             int count) {
    if (pins != nullptr && out != nullptr)
        for (int i = 0; i < count; ++i)
            out[i] = {0, pins[i], static_cast<uint8_t>(pins[i] % 3),
                      static_cast<uint8_t>((pins[i] / 3) % 3), static_cast<uint8_t>(pins[i] % 2)};
    return call("PwrOn_GetIO_Multi", {sn, count}, {{out, items(count, sizeof *out)}},
                {pins, items(count, 1)});
}
VK_API int PwrOn_DefaultIO(int32_t sn) { return plain("PwrOn_DefaultIO", sn); }
VK_API int PwrOn_PWM(int32_t sn, int channel, int enable, int32_t frequency, int duty, int phase,
                     int polarity) {
    return plain("PwrOn_PWM", sn, channel, enable, frequency, duty, phase, polarity);
}
VK_API int PwrOn_PWM_Multi(int32_t sn, const vk_pwron_pwm_t *settings, uint8_t *status, int count) {
    return call("PwrOn_PWM_Multi", {sn, count}, {{status, count}},
                {settings, items(count, sizeof *settings)});
}
#ifndef VKT_FAKE_OLD
// Default reply: status 0, the channel asked for, enabled, frequency
// 1000 * (channel + 1), duty 100 * channel, phase 10 * channel, polarity
// channel % 2.
VK_API int PwrOn_GetPWM_Multi(int32_t sn, const uint8_t *channels, vk_pwron_pwm_readback_t *out,
                              int count) {
    if (channels != nullptr && out != nullptr)
        for (int i = 0; i < count; ++i) {
            const uint8_t ch = channels[i];
            out[i] = vk_pwron_pwm_readback_t{};
            out[i].channel = ch;
            out[i].enable = 1;
            out[i].frequency = 1000u * (ch + 1u);
            out[i].duty = static_cast<uint16_t>(100 * ch);
            out[i].phase = static_cast<uint16_t>(10 * ch);
            out[i].polarity = static_cast<uint8_t>(ch % 2);
        }
    return call("PwrOn_GetPWM_Multi", {sn, count}, {{out, items(count, sizeof *out)}},
                {channels, items(count, 1)});
}
VK_API int PwrOn_DefaultPWM(int32_t sn) { return plain("PwrOn_DefaultPWM", sn); }
#endif

// --- ADC and DAC -----------------------------------------------------------

VK_API int ADC_Init(int32_t sn, int channel, int32_t setting) {
    return plain("ADC_Init", sn, channel, setting);
}
VK_API int ADC_Read(int32_t sn, int channel, int32_t *value) {
    return call("ADC_Read", {sn, channel}, {{value, 4}});
}
// Output 0: the samples (at most `requested`), output 1: the number delivered.
VK_API int ADC_ReadBuffer(int32_t sn, int channel, int32_t *samples, unsigned int requested,
                          int32_t *delivered) {
    return call("ADC_ReadBuffer", {sn, channel, requested},
                {{samples, static_cast<long long>(requested) * 4}, {delivered, 4}});
}
VK_API int DAC_Init(int32_t sn, int channel, int32_t interval, const int32_t *samples, int count) {
    return call("DAC_Init", {sn, channel, interval, count}, {}, {samples, items(count, 4)});
}
VK_API int DAC_Start(int32_t sn, int channel) { return plain("DAC_Start", sn, channel); }
VK_API int DAC_Stop(int32_t sn, int channel) { return plain("DAC_Stop", sn, channel); }

// --- I2C -------------------------------------------------------------------

VK_API int IIC_Init(int32_t sn, int channel, int mode, int address_length, int own_address,
                    int32_t frequency, int pull_up) {
    return plain("IIC_Init", sn, channel, mode, address_length, own_address, frequency, pull_up);
}
VK_API int IIC_WriteBytes(int32_t sn, int channel, int address, const int32_t *data, int length,
                          int timeout_value) {
    return call("IIC_WriteBytes", {sn, channel, address, length, timeout_value}, {},
                {data, items(length, 4)});
}
VK_API int IIC_ReadBytes(int32_t sn, int channel, int address, int32_t *data, int length,
                         int timeout_value) {
    return call("IIC_ReadBytes", {sn, channel, address, length, timeout_value},
                {{data, items(length, 4)}});
}
VK_API int IIC_WriteReadBytes(int32_t sn, int channel, int address, const int32_t *write_data,
                              int write_length, int32_t *read_data, int read_length,
                              int timeout_value) {
    return call("IIC_WriteReadBytes",
                {sn, channel, address, write_length, read_length, timeout_value},
                {{read_data, items(read_length, 4)}}, {write_data, items(write_length, 4)});
}
VK_API int IIC_GetSlaveAddress(int32_t sn, int channel, int width, int32_t *found) {
    return call("IIC_GetSlaveAddress", {sn, channel, width},
                {{found, (width == 10 ? VK_IIC_PROBE_10BIT : VK_IIC_PROBE_7BIT) * 4}});
}

// --- SPI -------------------------------------------------------------------

VK_API int SPI_Init(int32_t sn, int channel, int mode, int32_t baud_rate, int cpha, int cpol,
                    int cs_polarity) {
    return plain("SPI_Init", sn, channel, mode, baud_rate, cpha, cpol, cs_polarity);
}
VK_API int SPI_WriteBytes(int32_t sn, int channel, const int32_t *data, int length) {
    return call("SPI_WriteBytes", {sn, channel, length}, {}, {data, items(length, 4)});
}
VK_API int SPI_ReadBytes(int32_t sn, int channel, int32_t *data, int length) {
    return call("SPI_ReadBytes", {sn, channel, length}, {{data, items(length, 4)}});
}
VK_API int SPI_WriteReadBytes(int32_t sn, int channel, const int32_t *write_data,
                              int32_t *read_data, int write_length, int read_length) {
    return call("SPI_WriteReadBytes", {sn, channel, write_length, read_length},
                {{read_data, items(read_length, 4)}}, {write_data, items(write_length, 4)});
}

// --- UART ------------------------------------------------------------------

VK_API int UART_Init(int32_t sn, int channel, int32_t baud_rate, int word_length, int stop_bits,
                     int parity, int flow_control) {
    return plain("UART_Init", sn, channel, baud_rate, word_length, stop_bits, parity, flow_control);
}
VK_API int UART_Write(int32_t sn, int channel, const uint8_t *data, int length) {
    return call("UART_Write", {sn, channel, length}, {}, {data, items(length, 1)});
}
// Output 0: the bytes (at most `capacity`), output 1: the count. Like the
// library, the count is set to 0 first.
VK_API int UART_Read(int32_t sn, int channel, uint8_t *buffer, int32_t *count, int capacity) {
    if (count != nullptr) *count = 0;
    return call("UART_Read", {sn, channel, capacity}, {{buffer, capacity}, {count, 4}});
}
VK_API int UART_Clear(int32_t sn, int channel) { return plain("UART_Clear", sn, channel); }

// --- MIPI RFFE -------------------------------------------------------------

VK_API int RFFE_Init(int32_t sn, int channel, int32_t frequency) {
    return plain("RFFE_Init", sn, channel, frequency);
}
VK_API int RFFE_Reg0_Write(int32_t sn, int channel, int slave_id, int data) {
    return plain("RFFE_Reg0_Write", sn, channel, slave_id, data);
}
VK_API int RFFE_Reg_Write(int32_t sn, int channel, int slave_id, int reg, int data) {
    return plain("RFFE_Reg_Write", sn, channel, slave_id, reg, data);
}
VK_API int RFFE_Reg_Read(int32_t sn, int channel, int slave_id, int reg, int32_t *value) {
    return call("RFFE_Reg_Read", {sn, channel, slave_id, reg}, {{value, 4}});
}
VK_API int RFFE_Ext_Reg_Write(int32_t sn, int channel, int slave_id, int reg, const int32_t *data,
                              int length) {
    return call("RFFE_Ext_Reg_Write", {sn, channel, slave_id, reg, length}, {},
                {data, items(length, 4)});
}
VK_API int RFFE_Ext_Reg_Read(int32_t sn, int channel, int slave_id, int reg, int32_t *data,
                             int length) {
    return call("RFFE_Ext_Reg_Read", {sn, channel, slave_id, reg, length},
                {{data, items(length, 4)}});
}

// --- Device settings -------------------------------------------------------

VK_API int MISC_GetFwVersion(int32_t sn, char *version) {
    return call("MISC_GetFwVersion", {sn}, {{version, VK_TEXT_SIZE}});
}
VK_API int MISC_GetModel(int32_t sn, char *model) {
    return call("MISC_GetModel", {sn}, {{model, VK_TEXT_SIZE}});
}
VK_API int MISC_SetSn(int32_t sn, uint32_t new_sn) { return plain("MISC_SetSn", sn, new_sn); }
// Output 0: the data, at most the length asked for; output 1: the length.
VK_API int MISC_GetData(int32_t sn, uint8_t *buffer, uint32_t *length) {
    const long long want = length != nullptr ? *length : 0;
    return call("MISC_GetData", {sn, want}, {{buffer, want}, {length, 4}});
}
VK_API int MISC_SetPortLevel(int32_t sn, int32_t level) {
    return plain("MISC_SetPortLevel", sn, level);
}
VK_API int MISC_Reset(int32_t sn) { return plain("MISC_Reset", sn); }
VK_API int MISC_GetPortLevel(int32_t sn, int32_t *level) {
    return call("MISC_GetPortLevel", {sn}, {{level, 4}});
}
VK_API int MISC_GetIP(int32_t sn, char *ip) {
    return call("MISC_GetIP", {sn}, {{ip, VK_TEXT_SIZE}});
}
VK_API int MISC_SetIP(int32_t sn, const char *ip) { return call("MISC_SetIP", {sn}, {}, text(ip)); }
#ifndef VKT_FAKE_OLD
VK_API int MISC_GetHwVersion(int32_t sn, int32_t *major, int32_t *minor, int32_t *written) {
    return call("MISC_GetHwVersion", {sn}, {{major, 4}, {minor, 4}, {written, 4}});
}
VK_API int MISC_SetHwVersion(int32_t sn, unsigned int major, unsigned int minor) {
    return plain("MISC_SetHwVersion", sn, major, minor);
}
VK_API int MISC_SetDhcpEnable(int32_t sn, int enable) {
    return plain("MISC_SetDhcpEnable", sn, enable);
}
VK_API int MISC_GetDhcpEnable(int32_t sn, int32_t *enable) {
    return call("MISC_GetDhcpEnable", {sn}, {{enable, 4}});
}
VK_API int MISC_SetNetmask(int32_t sn, const char *netmask) {
    return call("MISC_SetNetmask", {sn}, {}, text(netmask));
}
VK_API int MISC_GetNetmask(int32_t sn, char *netmask) {
    return call("MISC_GetNetmask", {sn}, {{netmask, VK_TEXT_SIZE}});
}
VK_API int MISC_SetGateway(int32_t sn, const char *gateway) {
    return call("MISC_SetGateway", {sn}, {}, text(gateway));
}
VK_API int MISC_GetGateway(int32_t sn, char *gateway) {
    return call("MISC_GetGateway", {sn}, {{gateway, VK_TEXT_SIZE}});
}
#endif
VK_API int MISC_GetLibraryVersion(char *version) {
    return call("MISC_GetLibraryVersion", {}, {{version, VK_LIBRARY_VERSION_SIZE}});
}
VK_API int MISC_GetUsbSerialNumber(int32_t sn, char *text_) {
    return call("MISC_GetUsbSerialNumber", {sn}, {{text_, VK_USB_SN_TEXT_SIZE}});
}

// --- MQTT ------------------------------------------------------------------

VK_API int MQTT_Set_Enable(int32_t sn, int enable) { return plain("MQTT_Set_Enable", sn, enable); }
VK_API int MQTT_Set_ServerUrl(int32_t sn, const char *url) {
    return call("MQTT_Set_ServerUrl", {sn}, {}, text(url));
}
VK_API int MQTT_Set_ServerIP(int32_t sn, const char *ip) {
    return call("MQTT_Set_ServerIP", {sn}, {}, text(ip));
}
VK_API int MQTT_Set_ServerPort(int32_t sn, int32_t port) {
    return plain("MQTT_Set_ServerPort", sn, port);
}
VK_API int MQTT_Set_ClientID(int32_t sn, const char *client_id) {
    return call("MQTT_Set_ClientID", {sn}, {}, text(client_id));
}
VK_API int MQTT_Set_Username(int32_t sn, const char *username) {
    return call("MQTT_Set_Username", {sn}, {}, text(username));
}
VK_API int MQTT_Set_Passwd(int32_t sn, const char *password) {
    return call("MQTT_Set_Passwd", {sn}, {}, text(password));
}
VK_API int MQTT_Set_PubTopic(int32_t sn, const char *topic) {
    return call("MQTT_Set_PubTopic", {sn}, {}, text(topic));
}
VK_API int MQTT_Set_SubTopic(int32_t sn, const char *topic) {
    return call("MQTT_Set_SubTopic", {sn}, {}, text(topic));
}
VK_API int MQTT_Set_PubQoS(int32_t sn, int32_t qos) { return plain("MQTT_Set_PubQoS", sn, qos); }
VK_API int MQTT_Set_SubQoS(int32_t sn, int32_t qos) { return plain("MQTT_Set_SubQoS", sn, qos); }
VK_API int MQTT_Get_Enable(int32_t sn, int32_t *enable) {
    return call("MQTT_Get_Enable", {sn}, {{enable, 4}});
}
VK_API int MQTT_Get_ServerUrl(int32_t sn, char *url) {
    return call("MQTT_Get_ServerUrl", {sn}, {{url, VK_MQTT_TEXT_SIZE}});
}
VK_API int MQTT_Get_ServerIP(int32_t sn, char *ip) {
    return call("MQTT_Get_ServerIP", {sn}, {{ip, VK_TEXT_SIZE}});
}
VK_API int MQTT_Get_ServerPort(int32_t sn, int32_t *port) {
    return call("MQTT_Get_ServerPort", {sn}, {{port, 4}});
}
VK_API int MQTT_Get_ClientID(int32_t sn, char *client_id) {
    return call("MQTT_Get_ClientID", {sn}, {{client_id, VK_MQTT_TEXT_SIZE}});
}
VK_API int MQTT_Get_Username(int32_t sn, char *username) {
    return call("MQTT_Get_Username", {sn}, {{username, VK_MQTT_TEXT_SIZE}});
}
VK_API int MQTT_Get_Passwd(int32_t sn, char *password) {
    return call("MQTT_Get_Passwd", {sn}, {{password, VK_MQTT_TEXT_SIZE}});
}
VK_API int MQTT_Get_PubTopic(int32_t sn, char *topic) {
    return call("MQTT_Get_PubTopic", {sn}, {{topic, VK_MQTT_TEXT_SIZE}});
}
VK_API int MQTT_Get_SubTopic(int32_t sn, char *topic) {
    return call("MQTT_Get_SubTopic", {sn}, {{topic, VK_MQTT_TEXT_SIZE}});
}
VK_API int MQTT_Get_PubQoS(int32_t sn, int32_t *qos) {
    return call("MQTT_Get_PubQoS", {sn}, {{qos, 4}});
}
VK_API int MQTT_Get_SubQoS(int32_t sn, int32_t *qos) {
    return call("MQTT_Get_SubQoS", {sn}, {{qos, 4}});
}

// --- User data -------------------------------------------------------------

VK_API int UserData_Erase(int32_t sn) { return plain("UserData_Erase", sn); }
VK_API int UserData_Write(int32_t sn, int32_t offset, uint32_t count, const uint8_t *data) {
    return call("UserData_Write", {sn, offset, count}, {}, {data, count});
}
VK_API int UserData_Read(int32_t sn, int32_t offset, uint32_t count, uint8_t *buffer) {
    return call("UserData_Read", {sn, offset, count}, {{buffer, count}});
}

// --- Firmware update -------------------------------------------------------

VK_API int iap_jump_boot(int32_t sn) { return plain("iap_jump_boot", sn); }
VK_API int iap_jump_app(int32_t sn) { return plain("iap_jump_app", sn); }
VK_API int iap_write_app(int32_t sn, uint32_t offset, const uint8_t *data, uint32_t length) {
    return call("iap_write_app", {sn, offset, length}, {}, {data, length});
}
VK_API int iap_verify_app(int32_t sn, uint32_t length, uint32_t crc) {
    return plain("iap_verify_app", sn, length, crc);
}

}  // extern "C"
