/* One watermark presence test (40960 samples of the test promo, residual included), as the
 * watermark task runs it on a request; compare with the time it has: the loop delay less the
 * time the detection took. And kissfft's int32_t real FFT of 8192 points, to put beside
 * kissfft_float_bench (Debian's float build, in a binary of its own). */
#include "afp_test_support.h"
#include "aud_history.h"
#include "awm_detect.h"
#include "awm_pattern.h"

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <random>

using namespace afp_test;

namespace {

struct Setup {
    TempDir dir;
    std::vector<int16_t> mono;
    bool ok = false;
    Setup()
    {
        Wav w;
        ok = make_test_audio(dir.path()) && read_wav(dir.file("promo.wav"), w) && w.frames() >= 40960;
        std::vector<int32_t> pat(kAwmPeriod);
        awm_scrambled_pattern(1u, pat.data(), kAwmPeriod);
        for (size_t i = 0; ok && i < 40960; i++)
            mono.push_back((int16_t)((w.samples[2 * i] >> 1) + (w.samples[2 * i + 1] >> 1) + pat[i % kAwmPeriod] / 1000));
        generate_residual_params rp{2048, 48000, 1024};
        ok = ok && generate_residual_init(&rp) == 0 && detect_wm_presence_init() == 0;
    }
};

void BM_PresenceTestWithResidual(benchmark::State &state)
{
    static Setup s;
    if (!s.ok) {
        state.SkipWithError("no test audio");
        return;
    }
    std::vector<int16_t> res(s.mono.size());
    int present = 0;
    for (auto _ : state) {
        generate_residual_audio(s.mono.data(), res.data(), (int)s.mono.size());
        detect_wm_presence(res.data(), (int)res.size(), 1u, &present);
        benchmark::DoNotOptimize(present);
    }
    state.counters["present"] = present;
}
BENCHMARK(BM_PresenceTestWithResidual)->Unit(benchmark::kMillisecond);

void BM_KissfftInt32Real8192(benchmark::State &state)
{
    kiss_fftr_cfg cfg = kiss_fftr_alloc(8192, 0, nullptr, nullptr);
    std::vector<kiss_fft_scalar> x(8192);
    std::mt19937 rng(1);
    for (auto &v : x)
        v = (kiss_fft_scalar)(rng() >> 8) - (1 << 23);
    std::vector<kiss_fft_cpx> out(4097);
    for (auto _ : state) {
        kiss_fftr(cfg, x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(cfg);
}
BENCHMARK(BM_KissfftInt32Real8192)->Unit(benchmark::kMicrosecond);

} // namespace
