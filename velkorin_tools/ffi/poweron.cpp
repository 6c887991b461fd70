/*
 * Sets, reads and resets what a board applies at power-up, and handles its IO voltage. Pin lists
 * take a two-level path: the public function checks every pin number, _forEachPoweronBatch cuts
 * the list, and an underscore function converts one batch to the library's records and makes the
 * call. PWM reading and resetting first ask hasPoweronPwmFullApi, whose answer lives in the
 * context together with the pointer to PwrOn_PWM. Error prefixes are added at the innermost level,
 * so the outer functions must not add them again.
 */
#include "ffi/poweron.h"

#include "ffi/binding.h"
#include "ffi/context.h"
#include "l10n/l10n.h"

#include <libvelkorin.h>

#include <algorithm>

namespace ffi {

// The library's records, as the tool fills and reads them.
static_assert(sizeof(vk_pwron_pin_t) == 4);
// These records cross the library boundary as arrays, so a size that differs from the library's
// would shift each element after the first.
static_assert(sizeof(vk_pwron_pin_readback_t) == 5);
static_assert(sizeof(vk_pwron_pwm_readback_t) == 16);

namespace {

constexpr char kGetIoPrefix[] = "poweronGetIO error: ";
constexpr char kSetIoPrefix[] = "poweronSetIO error: ";
constexpr char kLegacySetIoPrefix[] = "poweronLegacySetIO error: ";

template <class Item>
void checkPins(const char *prefix, const QList<Item> &items) {
    withPrefix(prefix, [&] {
        // byteArg is called only for its refusal and the narrowed value is dropped. With 40 pins
        // and a bad 35th, the error comes before the first batch is written.
        for (const Item &item : items) byteArg(item.pin);
    });
}

// One batch of pin settings through `setter` (both set forms share the layout).
template <class Fn>
void setBatch(const char *prefix, Export<Fn> setter, int sn, const QList<SetIoStruct> &batch) {
    withPrefix(prefix, [&] {
        std::vector<vk_pwron_pin_t> request;
        request.reserve(static_cast<std::size_t>(batch.size()));
        // Pins are narrowed again here because the batch functions can also be called directly,
        // without the check of the whole list.
        for (const SetIoStruct &p : batch)
            request.push_back({byteArg(p.pin), static_cast<uint8_t>(p.mode),
                               static_cast<uint8_t>(p.pull), static_cast<uint8_t>(p.state)});
        // One byte per pin, parallel to the request, for the export to fill; whether the batch
        // succeeded is judged by the call's result.
        std::vector<uint8_t> status(request.size(), 0);
        checkResult(
            lookup(setter)(sn, request.data(), status.data(), static_cast<int>(request.size())));
    });
}

void setInBatches(const char *prefix, int sn, const QList<SetIoStruct> &pins,
                  void (*one)(int, const QList<SetIoStruct> &)) {
    // Has to come before the loop: a bad pin found in a later batch would leave the earlier ones
    // already written.
    checkPins(prefix, pins);
    // mid takes a length, not an end, hence the subtraction: the batch from 64 to 70 becomes
    // mid(64, 6).
    _forEachPoweronBatch(static_cast<int>(pins.size()),
                         [&](int start, int end) { one(sn, pins.mid(start, end - start)); });
}

using PwrOnPwmFn = decltype(&::PwrOn_PWM);

// PwrOn_PWM, looked up once per context and kept; a failed look-up is raised
// as it is.
PwrOnPwmFn _lookupPwrOnPwm() {
    FfiContext &ctx = context();
    // When the look-up raises, the field stays null, so the next call tries again. The pointer is
    // stored under a generic function type and must be cast back to its real type before it is
    // called.
    if (ctx.pwrOnPwm == nullptr)
        ctx.pwrOnPwm = reinterpret_cast<QFunctionPointer>(lookup(VKT_EXPORT(PwrOn_PWM)));
    return reinterpret_cast<PwrOnPwmFn>(ctx.pwrOnPwm);
}

// Builds the error and leaves the throw to the caller; a mode byte of 7 reads "mode byte 7 is not
// in the range 0..2".
ToolError outOfRange(const char *what, int byte, int max) {
    return ToolError::range(QStringLiteral("%1 byte %2 is not in the range 0..%3")
                                .arg(QLatin1String(what))
                                .arg(byte)
                                .arg(max));
}

}  // namespace

void _forEachPoweronBatch(int count, const std::function<void(int start, int end)> &action) {
    // Only the last batch can be short: a count of 70 gives (0, 32), (32, 64) and (64, 70). An
    // exception from `action` ends the loop.
    for (int start = 0; start < count; start += kPoweronBatch)
        action(start, std::min(start + kPoweronBatch, count));
}

QList<GetIoResult> _poweronGetIO(int sn, const QList<GetIoStruct> &batch) {
    return withPrefix(kGetIoPrefix, [&] {
        std::vector<uint8_t> request;
        request.reserve(static_cast<std::size_t>(batch.size()));
        for (const GetIoStruct &p : batch) request.push_back(byteArg(p.pin));
        // Sized from the request, since the export gets a single count for both arrays.
        std::vector<vk_pwron_pin_readback_t> reply(request.size(), vk_pwron_pin_readback_t{});
        checkResult(lookup(VKT_EXPORT(PwrOn_GetIO_Multi))(sn, request.data(), reply.data(),
                                                          static_cast<int>(request.size())));
        QList<GetIoResult> out;
        out.reserve(static_cast<qsizetype>(reply.size()));
        for (const vk_pwron_pin_readback_t &r : reply) {
            // The raw bytes are checked before they become enum values; one unknown byte fails the
            // whole batch, even if the other pins were fine.
            const auto mode = ioModeFromByte(r.mode);
            if (!mode) throw outOfRange("mode", r.mode, 2);
            const auto pull = ioPullFromByte(r.pull);
            if (!pull) throw outOfRange("pull", r.pull, 2);
            const auto state = ioStateFromByte(r.state);
            if (!state) throw outOfRange("state", r.state, 1);
            out.append(GetIoResult{r.pin, *mode, *pull, *state});
        }
        return out;
    });
}

QList<GetIoResult> poweronGetIO(int sn, const QList<GetIoStruct> &pins) {
    checkPins(kGetIoPrefix, pins);
    QList<GetIoResult> out;
    out.reserve(pins.size());
    // Results are appended batch by batch, so they keep request order; if a later batch raises,
    // `out` is discarded with what it already held.
    _forEachPoweronBatch(static_cast<int>(pins.size()), [&](int start, int end) {
        out.append(_poweronGetIO(sn, pins.mid(start, end - start)));
    });
    return out;
}

void _poweronSetIO(int sn, const QList<SetIoStruct> &batch) {
    setBatch(kSetIoPrefix, VKT_EXPORT(PwrOn_SetIO_Multi), sn, batch);
}

void poweronSetIO(int sn, const QList<SetIoStruct> &pins) {
    setInBatches(kSetIoPrefix, sn, pins, &_poweronSetIO);
}

void _poweronLegacySetIO(int sn, const QList<SetIoStruct> &batch) {
    setBatch(kLegacySetIoPrefix, VKT_EXPORT(PwrOn_IO_Multi), sn, batch);
}

void poweronLegacySetIO(int sn, const QList<SetIoStruct> &pins) {
    setInBatches(kLegacySetIoPrefix, sn, pins, &_poweronLegacySetIO);
}

void poweronDefaultIO(int sn) {
    withPrefix("poweronDefaultIO error: ",
               [&] { checkResult(lookup(VKT_EXPORT(PwrOn_DefaultIO))(sn)); });
}

bool hasPoweronPwmFullApi() {
    FfiContext &ctx = context();
    // The field has three states: negative for not yet known, 0 for no and 1 for yes.
    if (ctx.poweronPwmProbe >= 0) return ctx.poweronPwmProbe == 1;
    if (loadedLibrary() == nullptr) return false;  // asked again once a library is loaded
    // Both exports are required, because this one answer guards reading as well as restoring the
    // defaults.
    const bool full = hasExport("PwrOn_GetPWM_Multi") && hasExport("PwrOn_DefaultPWM");
    ctx.poweronPwmProbe = full ? 1 : 0;
    return full;
}

void resetPoweronPwmProbe() { context().poweronPwmProbe = -1; }

QList<PoweronPwmGetResult> poweronGetPwmMulti(int sn, const QList<int> &channels) {
    // This check and the next stand outside withPrefix, so their messages reach the user without
    // an operation name in front.
    if (channels.isEmpty()) throw ToolError::argument(l10n::tr("至少需要一个通道"));
    if (!hasPoweronPwmFullApi())
        throw ToolError::state(
            l10n::tr("当前 libvelkorin 版本不支持读取上电 PWM，请更新 libvelkorin.dll"));
    return withPrefix("poweronGetPwmMulti error: ", [&] {
        std::vector<uint8_t> request;
        request.reserve(static_cast<std::size_t>(channels.size()));
        for (int ch : channels) request.push_back(byteArg(ch));
        // One zeroed record per channel; the export fills them under the same count as the
        // request.
        std::vector<vk_pwron_pwm_readback_t> reply(request.size(), vk_pwron_pwm_readback_t{});
        checkResult(lookup(VKT_EXPORT(PwrOn_GetPWM_Multi))(sn, request.data(), reply.data(),
                                                           static_cast<int>(request.size())));
        QList<PoweronPwmGetResult> out;
        out.reserve(static_cast<qsizetype>(reply.size()));
        // Unlike the pin read-back, the fields are passed on as reported, without a range check.
        for (const vk_pwron_pwm_readback_t &r : reply)
            out.append(PoweronPwmGetResult{r.channel, r.enable, static_cast<int>(r.frequency),
                                           r.duty, r.phase, r.polarity});
        return out;
    });
}

void poweronDefaultPwm(int sn) {
    if (!hasPoweronPwmFullApi())
        throw ToolError::state(
            l10n::tr("当前 libvelkorin 版本不支持恢复上电 PWM 默认，请更新 libvelkorin.dll"));
    withPrefix("poweronDefaultPwm error: ",
               [&] { checkResult(lookup(VKT_EXPORT(PwrOn_DefaultPWM))(sn)); });
}

void poweronSetPwmMulti(int sn, const QList<PoweronPwmStruct> &settings) {
    if (settings.isEmpty()) throw ToolError::argument(l10n::tr("至少需要一个通道配置"));
    // A channel that does not fit its byte is refused before anything is sent.
    for (const PoweronPwmStruct &s : settings) byteArg(s.channel);
    // Fetched once before the loop, so a missing export fails before any setting is sent.
    const PwrOnPwmFn fn = _lookupPwrOnPwm();
    for (const PoweronPwmStruct &s : settings)
        checkResult(fn(sn, s.channel, s.enable, s.frequency, s.duty, s.phase, s.polarity));
}

// Accepts whatever checkResult lets through, whereas getPortLevel insists on 0.
void setPortLevel(int sn, int level) {
    withPrefix("setPortLevel error: ",
               [&] { checkResult(lookup(VKT_EXPORT(MISC_SetPortLevel))(sn, level)); });
}

int getPortLevel(int sn) {
    return withPrefix("getPortLevel error: ", [&] {
        int32_t level = 0;
        // The board answers a refusal with a positive status: only 0 is a level.
        checkZero(lookup(VKT_EXPORT(MISC_GetPortLevel))(sn, &level));
        return static_cast<int>(level);
    });
}

}  // namespace ffi
