/* Audio fingerprint throughput: seconds of 48 kHz stereo programme audio that one core
 * fingerprints and matches per second, against 1, 16 and 64 registered signatures, the
 * generator detecting against tracking a promo's end on the same audio, and Chromaprint's
 * fpcalc on the same audio file for comparison. The audio (60 s of speech,
 * chords, noise and tones) is made at start by splicer/trigger/tests/make_afp_audio.sh. */
#include "afp_end_track.h"
#include "afp_test_support.h"
#include "audio_fingerprint.h"
#include "fxp_fft.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace afp_test;

namespace {

constexpr int kSeconds = 60;

struct Setup {
    TempDir dir;
    Wav audio;
    bool ok = false;
    Setup()
    {
        Wav promo;
        ok = make_test_audio(dir.path(), kSeconds) && read_wav(dir.file("long.wav"), audio) &&
             read_wav(dir.file("promo.wav"), promo) && write_clip_signature(dir.path(), "PROMO", default_params(), promo) &&
             write_clip_signature(dir.path(), "WHOLE", default_params(), audio);
        std::mt19937 rng(5);
        for (int i = 0; ok && i < 63; i++) {
            std::vector<uint16_t> w(600);
            for (auto &v : w)
                v = (uint16_t)rng();
            SigHeader h;
            h.duration_ms = 5000;
            ok = write_signature(dir.path(), "SIG" + std::to_string(i), h, w);
        }
        if (ok)
            fprintf(stderr, "benchmark audio: %s (%zu frames, %d Hz, %d channels)\n", dir.file("long.wav").c_str(),
                    audio.frames(), audio.rate, audio.channels);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void BM_FingerprintAndMatch(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("test audio could not be made");
        return;
    }
    const int nsig = (int)state.range(0);
    const int buffer = (int)state.range(1);
    afp_gen_params_t p = default_params();
    afp_gen_ctx_t *g = audio_fingerprint_init(&p);
    std::vector<std::string> names = {"PROMO"};
    for (int i = 1; i < nsig; i++)
        names.push_back("SIG" + std::to_string(i - 1));
    std::vector<const char *> ids;
    for (auto &n : names)
        ids.push_back(n.c_str());
    if (audio_fingerprint_register_ref_sigs(g, s.dir.path().c_str(), nsig, ids.data()) != 0) {
        state.SkipWithError("registration failed");
        audio_fingerprint_deinit(g);
        return;
    }
    audio_fingerprint_set_all_sigids_search(g);
    afp_detect_result_t res;
    int detections = 0;
    const size_t frames = s.audio.frames();
    for (auto _ : state) {
        audio_fingerprint_reset_state(g, 1);
        for (size_t f = 0; f + buffer <= frames; f += buffer) {
            int det = 0;
            audio_fingerprint_gen(g, s.audio.samples.data() + f * 2, buffer * 2, &det, AFP_MODE_DETECT, &res);
            detections += det;
        }
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter((double)frames / s.audio.rate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["detections"] = benchmark::Counter(detections, benchmark::Counter::kAvgIterations);
    audio_fingerprint_deinit(g);
}
BENCHMARK(BM_FingerprintAndMatch)
    ->ArgNames({"signatures", "buffer"})
    ->Args({1, 960})
    ->Args({16, 960})
    ->Args({64, 960})
    ->Args({64, 4800})
    ->Unit(benchmark::kMillisecond);

/* The generator over the same 60 s with one signature, that of the whole audio: detecting
 * (mode 1) against tracking it from its start (mode 2), so the tracker compares on every frame.
 * "restarts" counts tracking that reported an end and was started again (none expected). */
void BM_DetectVersusTrack(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("test audio could not be made");
        return;
    }
    const int mode = (int)state.range(0);
    afp_gen_params_t p = default_params();
    afp_gen_ctx_t *g = audio_fingerprint_init(&p);
    const char *ids[] = {"WHOLE"};
    if (audio_fingerprint_register_ref_sigs(g, s.dir.path().c_str(), 1, ids) != 0) {
        state.SkipWithError("registration failed");
        audio_fingerprint_deinit(g);
        return;
    }
    audio_fingerprint_set_all_sigids_search(g);
    afp_detect_result_t res;
    int events = 0, restarts = 0;
    const int buffer = 960;
    const size_t frames = s.audio.frames();
    for (auto _ : state) {
        audio_fingerprint_reset_state(g, 1);
        if (mode == AFP_MODE_TRACK && afp_end_detect_start(g, "WHOLE", nullptr, 0) != 0) {
            state.SkipWithError("tracking did not start");
            break;
        }
        for (size_t f = 0; f + buffer <= frames; f += buffer) {
            int det = 0;
            audio_fingerprint_gen(g, s.audio.samples.data() + f * 2, buffer * 2, &det, mode, &res);
            events += det;
            if (det && mode == AFP_MODE_TRACK) {
                restarts++;
                afp_end_detect_start(g, "WHOLE", nullptr, 0);
            }
        }
        afp_end_detect_stop(g);
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter((double)frames / s.audio.rate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters[mode == AFP_MODE_TRACK ? "restarts" : "detections"] =
        benchmark::Counter(mode == AFP_MODE_TRACK ? restarts : events, benchmark::Counter::kAvgIterations);
    audio_fingerprint_deinit(g);
}
BENCHMARK(BM_DetectVersusTrack)->ArgName("mode")->Arg(AFP_MODE_DETECT)->Arg(AFP_MODE_TRACK)->Unit(benchmark::kMillisecond);

/* fpcalc on the same file, one process per iteration: wall time, and the child's CPU time. */
void BM_Fpcalc(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok || system("command -v fpcalc >/dev/null 2>&1") != 0) {
        state.SkipWithError("fpcalc or the audio is missing");
        return;
    }
    /* fpcalc ends with status 3 at the end of a WAV file ("Error decoding audio frame (End of
     * file)") after printing the fingerprint: success is the fingerprint line */
    const std::string cmd = "fpcalc -length 0 '" + s.dir.file("long.wav") + "' 2>/dev/null | grep -q '^FINGERPRINT='";
    double cpu = 0;
    for (auto _ : state) {
        struct rusage a, b;
        getrusage(RUSAGE_CHILDREN, &a);
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("fpcalc failed");
            return;
        }
        getrusage(RUSAGE_CHILDREN, &b);
        auto secs = [](const struct timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
        cpu += secs(b.ru_utime) - secs(a.ru_utime) + secs(b.ru_stime) - secs(a.ru_stime);
    }
    const double audio_s = (double)s.audio.frames() / s.audio.rate;
    state.counters["audio_s_per_s"] = benchmark::Counter(audio_s, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_s_per_cpu_s"] = cpu > 0 ? audio_s * state.iterations() / cpu : 0;
}
BENCHMARK(BM_Fpcalc)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FFT(benchmark::State &state)
{
    const int n = (int)state.range(0);
    std::vector<int32_t> in(2 * n), buf(2 * n);
    std::mt19937 rng(1);
    for (int i = 0; i < n; i++)
        in[i] = (int32_t)(rng() % 2000000000) - 1000000000;
    for (auto _ : state) {
        std::copy(in.begin(), in.begin() + n, buf.begin());
        FFT(buf.data(), n);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(BM_FFT)->Arg(1024)->Arg(2048);

} // namespace
