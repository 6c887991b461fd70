/*
 * Passes DAC setup, start and stop to the library; arguments are converted before the export is
 * looked up, and failures carry the export's name as a prefix.
 */
#include "ffi/dac.h"

#include "ffi/binding.h"

namespace ffi {

void dacInit(int sn, int channel, int timing, const QList<int> &samples, int count) {
    withPrefix("DAC_Init error: ", [&] {
        const uint8_t ch = byteArg(channel);
        // With three samples, a count of 2 sends the first two; a count of 4 is refused here,
        // before first(n) could run past the list.
        const int n = countArg(count, samples.size());
        std::vector<int32_t> entries = entriesIn(samples.first(n));
        // A count of 0 still reaches the library, with a valid pointer.
        if (entries.empty()) entries.push_back(0);
        checkResult(lookup(VKT_EXPORT(DAC_Init))(sn, ch, timing, entries.data(), n));
    });
}

void dacStart(int sn, int channel) {
    withPrefix("DAC_Start error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(DAC_Start))(sn, ch));
    });
}

void dacStop(int sn, int channel) {
    withPrefix("DAC_Stop error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(DAC_Stop))(sn, ch));
    });
}

}  // namespace ffi
