/* Debian's float kissfft, real FFT of 8192 points: the counterpart of awm_bench's int32_t one. */
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <random>
#include <vector>

namespace {

void BM_KissfftFloatReal8192(benchmark::State &state)
{
    kiss_fftr_cfg cfg = kiss_fftr_alloc(8192, 0, nullptr, nullptr);
    std::vector<kiss_fft_scalar> x(8192);
    std::mt19937 rng(1);
    for (auto &v : x)
        v = (kiss_fft_scalar)((double)(rng() >> 8) - (1 << 23));
    std::vector<kiss_fft_cpx> out(4097);
    for (auto _ : state) {
        kiss_fftr(cfg, x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
}
BENCHMARK(BM_KissfftFloatReal8192)->Unit(benchmark::kMicrosecond);

} // namespace
