#include "ffi/adc.h"

#include "ffi/binding.h"

#include <algorithm>

namespace ffi {

namespace {
constexpr int kBufferSamples = 512;
// The sampling setting the tool always passes.
constexpr int32_t kAdcSetting = 1000;
}  // namespace

void adcInit(int sn, int channel) {
    withPrefix("ADC_Init error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(ADC_Init))(sn, ch, kAdcSetting));
    });
}

QList<int> adcReadBuffer(int sn, int channel) {
    return withPrefix("ADC_ReadBuffer error: ", [&] {
        const uint8_t ch = byteArg(channel);
        std::vector<int32_t> samples(kBufferSamples, 0);
        int32_t delivered = 0;
        checkResult(
            lookup(VKT_EXPORT(ADC_ReadBuffer))(sn, ch, samples.data(), kBufferSamples, &delivered));
        // Never past the room the library was given, whatever it reports.
        const int n = std::clamp<int32_t>(delivered, 0, kBufferSamples);
        return entriesOut(samples, static_cast<std::size_t>(n));
    });
}

}  // namespace ffi
