/*
 * Checks one channel's values and packs them into a struct; the first failed check throws, so no
 * partly checked setting is returned.
 */
#include "utils/poweron_pwm_params.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"

namespace ffi {

namespace {
void require(bool ok, const char *message) {
    if (!ok) throw ToolError::argument(l10n::tr(message));
}
}  // namespace

PoweronPwmStruct buildPoweronPwmConfig(int channel, int enable, int frequency, int duty, int phase,
                                       int polarity) {
    require(channel >= 0 && channel <= 2, "通道必须在 0~2 之间");
    require(enable == 0 || enable == 1, "使能必须为 0 或 1");
    // With enable 0 a frequency of 0 passes; with enable 1 it throws.
    if (enable == 1) {
        require(frequency >= 1 && frequency <= 1000000, "频率必须在 1~1000000 Hz 之间");
        require(duty >= 0 && duty <= 1000, "占空比必须在 0~1000 千分比之间");
        require(phase >= 0 && phase <= 1000, "相位必须在 0~1000 千分比之间");
        require(polarity == 0 || polarity == 1, "极性必须为 0 或 1");
    }
    // Values go in by position, and all are ints: a swapped pair would still compile.
    return PoweronPwmStruct{channel, enable, frequency, duty, phase, polarity};
}

}  // namespace ffi
