/* AudioEffects: SetParams of a 32-tone DTMF sequence (16 tone files of 100 ms read and laid
 * out with 50 ms gaps, as at a request), and Process of one 10 ms buffer (480 frames) of 8
 * interleaved channels at 48 kHz, idle, fading all channels, mixing DTMF, and both. Tone files
 * are made by sox into a temporary folder at the start. */
#include "audio_effects.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr int kRate = 48000;
constexpr int kFrames = 480;
const char *const kSequence = "0123456789ABCD*#0123456789ABCD*#";

const std::string &tones_dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/audio_effects_bench.XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "";
        const struct {
            const char *name;
            int lo, hi;
        } pairs[] = {{"1", 697, 1209}, {"2", 697, 1336}, {"3", 697, 1477}, {"A", 697, 1633},
                     {"4", 770, 1209}, {"5", 770, 1336}, {"6", 770, 1477}, {"B", 770, 1633},
                     {"7", 852, 1209}, {"8", 852, 1336}, {"9", 852, 1477}, {"C", 852, 1633},
                     {"star", 941, 1209}, {"0", 941, 1336}, {"hash", 941, 1477}, {"D", 941, 1633}};
        for (const auto &p : pairs) {
            std::string cmd = "sox -n -r 48000 -b 16 -c 1 '" + d + "/" + p.name + ".wav' synth 0.1 sine " +
                              std::to_string(p.lo) + " sine " + std::to_string(p.hi);
            if (system(cmd.c_str()) != 0)
                d.clear();
        }
        /* the command is kept outside the string, which is gone by the time atexit runs */
        static char rm[sizeof tmpl + 16];
        snprintf(rm, sizeof rm, "rm -rf '%s'", tmpl);
        atexit([] {
            if (system(rm) != 0)
                fprintf(stderr, "%s failed\n", rm);
        });
        return d;
    }();
    return dir;
}

AudioEffectParams dtmf_request(uint64_t t)
{
    AudioEffectParams p{};
    p.kind = AUDIO_EFFECT_DTMF;
    p.time_ms = t;
    p.dtmf = {kSequence, {1}};
    return p;
}

AudioEffectParams fade_request(uint64_t t)
{
    AudioEffectParams p{};
    p.kind = AUDIO_EFFECT_FADE;
    p.time_ms = t;
    p.fade = {16000, 1.0f, 0.0f, {0, 1, 2, 3, 4, 5, 6, 7}};
    return p;
}

void BM_SetParamsDtmf32(benchmark::State &state)
{
    if (tones_dir().empty()) {
        state.SkipWithError("tone files not made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto fx = std::make_unique<AudioEffects>(kChannels, kRate, 100, 50, tones_dir().c_str());
        AudioEffectParams p = dtmf_request(1000);
        state.ResumeTiming();
        if (fx->SetParams(&p, 0) != 0 || fx->DtmfMixer()->RemainingSamples() != 32 * 4800 + 31 * 2400)
            state.SkipWithError("sequence not laid out");
        state.PauseTiming();
        fx.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetParamsDtmf32)->Unit(benchmark::kMicrosecond);

/* arg bit 0: a fade on all channels; bit 1: DTMF on track 1 (channels 1 and 5) */
void BM_Process10ms8ch(benchmark::State &state)
{
    const bool fade = state.range(0) & 1, dtmf = state.range(0) & 2;
    if (dtmf && tones_dir().empty()) {
        state.SkipWithError("tone files not made");
        return;
    }
    AudioEffects fx(kChannels, kRate, 100, 50, tones_dir().c_str());
    std::vector<int16_t> samples((size_t)kFrames * kChannels, 1000);
    uint64_t t = 0;
    auto schedule = [&](bool f, bool d) {
        if (f) {
            AudioEffectParams p = fade_request(t);
            fx.SetParams(&p, 0);
        }
        if (d) {
            AudioEffectParams p = dtmf_request(t);
            fx.SetParams(&p, 0);
        }
    };
    schedule(fade, dtmf);
    for (auto _ : state) {
        AudioBuffer b = {};
        b.data = reinterpret_cast<unsigned char *>(samples.data());
        b.size = (int32_t)(samples.size() * 2);
        fx.Process(t, &b);
        benchmark::DoNotOptimize(samples.data());
        t += 10;
        /* keep the effects running: set again (untimed) whatever has finished */
        const bool fade_over = fade && fx.Fader()->State() == AudioMixerFade::FADE_IDLE;
        const bool dtmf_over = dtmf && fx.DtmfMixer()->IsIdle();
        if (fade_over || dtmf_over) {
            state.PauseTiming();
            schedule(fade_over, dtmf_over);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Process10ms8ch)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("effects");

} // namespace
