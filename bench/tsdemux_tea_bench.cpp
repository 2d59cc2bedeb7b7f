/* The demultiplexer with every unit deciphered in place (tea_decrypt), as the TS parse does for
 * enciphered clips: the cost the deciphering adds. */
#include "tsdemux_bench.h"

#include "spotd_tea.h"

namespace {

void BM_TsDemuxDecipher(benchmark::State &state)
{
    if (tea_set_key_text("0123456789ABCDEF0123456789ABCDEF") != 0) {
        state.SkipWithError("no key");
        return;
    }
    tsdemux_bench::RunPasses(state, [](uint8_t *data, int length) { tea_decrypt(data, length); });
    tea_clear_key();
}
BENCHMARK(BM_TsDemuxDecipher)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
