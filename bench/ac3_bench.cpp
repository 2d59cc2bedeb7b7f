/* AC-3 decoding for detection: seconds of AC-3 programme that one core takes through the AC-3
 * pipe (IEC 61937 bursts in, AC-3 frames out), the decode loop (liba52, "pcm" driver) and the PCM
 * ring per second, and the a52dec program decoding the same file (-o null) for comparison. The
 * programme (60 s of a tone, 192 kbit/s stereo) and its bursts are made by ffmpeg at start. */
#include "ac3_decode.h"
#include "aloop_test_support.h"
#include "audio_pipe.h"
#include "tvo_ring_buf.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace aloop_test;

namespace {

constexpr int kSeconds = 60;

struct Setup {
    ScratchDir dir;
    std::vector<uint8_t> bursts; /* two-channel stream */
    std::string ac3;
    bool ok = false;
    Setup()
    {
        ac3 = dir.file("p.ac3");
        const std::string spdif = dir.file("p.spdif");
        ok = run("ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:sample_rate=48000' -t " +
                 std::to_string(kSeconds) + " -ac 2 -c:a ac3 -b:a 192k -f ac3 '" + ac3 +
                 "' && ffmpeg -v error -y -f ac3 -i '" + ac3 + "' -c copy -f spdif '" + spdif + "'") == 0;
        bursts = read_file(spdif);
        ok = ok && bursts.size() > 6144;
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

/* The path of the loop in AC-3 mode, as the capture and the decoder thread drive it. */
void BM_PipeDecodeRing(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("ffmpeg could not make the programme");
        return;
    }
    const int kRecordBytes = 1536 * 4;
    size_t seconds = 0;
    for (auto _ : state) {
        AudioAes3ToAc3Pipe pipe(2, 4000);
        auto *ring = new TvoRingBuf(6144000, 1536000);
        if (ac3_decode_init("pcm", ring) != 0) {
            state.SkipWithError("ac3_decode_init failed");
            delete ring;
            return;
        }
        for (size_t at = 0; at + kRecordBytes <= s.bursts.size(); at += kRecordBytes) {
            std::vector<uint8_t> rec(s.bursts.begin() + (long)at, s.bursts.begin() + (long)(at + kRecordBytes));
            AudioBuffer b = record(rec, 2, 0);
            pipe.WriteBuffer(&b);
            while (pipe.NumBytesAvailToRead() >= 3072) {
                AudioBuffer r = {};
                if (pipe.ReadBuffer(&r, 3072) != 0)
                    break;
                decode_ac3(r.data, r.size);
                pipe.ReadBufferDone(&r);
                int n = ring->NumBytesAvailToRead();
                uint8_t *pcm = nullptr;
                int len = 0;
                if (n > 0 && ring->ReadBuffer(n, &pcm, &len) == 0) {
                    benchmark::DoNotOptimize(pcm);
                    ring->ReadBufferDone(n);
                }
            }
        }
        ac3_decode_deinit();
        delete ring;
        seconds += kSeconds;
    }
    state.counters["programme_s_per_s"] = benchmark::Counter((double)seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipeDecodeRing)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The a52dec program on the same frames, output discarded. */
void BM_A52decProgram(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("ffmpeg could not make the programme");
        return;
    }
    size_t seconds = 0;
    for (auto _ : state) {
        if (run("a52dec -o null '" + s.ac3 + "' >/dev/null 2>&1") != 0) {
            state.SkipWithError("a52dec failed");
            return;
        }
        seconds += kSeconds;
    }
    state.counters["programme_s_per_s"] = benchmark::Counter((double)seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_A52decProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
