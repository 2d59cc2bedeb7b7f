/* TS file demultiplexer: a 1080i H.264 clip of about 100 MB with MPEG audio, read through the
 * sliding window and cut into units into two buffers per PID, as the TS parse does with its
 * queues. MB/s of file and units a second. The clip is made once by ffmpeg into the build tree;
 * a first pass warms the page cache. */
#include "tsdemux_bench.h"

#include "mpeg2ts_demux.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace tsdemux_bench {

namespace {

constexpr int kVideoPid = 480;
constexpr int kAudioPid = 481;
constexpr int kBufBytes = 4 << 20;

/* Two buffers per PID: one for the unit in progress, one for the unit just handed back. */
struct Buffers {
    struct Pair {
        std::unique_ptr<uint8_t[]> buf[2];
        int last = 0;
    };
    std::map<int, Pair> per_pid;
    static uint8_t *Cb(void *arg, int pid, int *capacity)
    {
        Pair &e = static_cast<Buffers *>(arg)->per_pid[pid];
        e.last ^= 1;
        if (!e.buf[e.last])
            e.buf[e.last].reset(new uint8_t[kBufBytes]);
        *capacity = kBufBytes;
        return e.buf[e.last].get();
    }
};

} // namespace

int64_t OnePass(const std::function<void(uint8_t *, int)> &each)
{
    mpeg2ts_demux_t *d = mpeg2ts_demux_init();
    Buffers bufs;
    mpeg2ts_demux_newfile_info_t info{};
    snprintf(info.path, sizeof info.path, "%s", Clip().c_str());
    info.cb = Buffers::Cb;
    info.cb_arg = &bufs;
    info.num_pids = 2;
    info.pids[0].pid = kAudioPid;
    info.pids[0].kind = 2;
    info.pids[1].pid = kVideoPid;
    info.pids[1].kind = 1;
    int64_t units = -1;
    if (d && mpeg2ts_demux_start_demux_newfile(d, &info) == 0) {
        units = 0;
        mpeg2ts_pes_t u;
        int r;
        while ((r = mpeg2ts_get_new_es_unit(d, &u)) == MPEG2TS_UNIT) {
            each(u.data, u.length);
            units++;
        }
        if (r != MPEG2TS_EOF)
            units = -1;
        mpeg2ts_demux_end_demux_currfile(d);
    }
    mpeg2ts_demux_deinit(d);
    return units;
}

void RunPasses(benchmark::State &state, const std::function<void(uint8_t *, int)> &each)
{
    if (Clip().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const int64_t bytes = int64_t(std::filesystem::file_size(Clip()));
    if (OnePass([](uint8_t *, int) {}) < 0) {
        state.SkipWithError("the clip could not be read");
        return;
    }
    int64_t units = 0;
    for (auto _ : state)
        units += OnePass(each);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["units"] = benchmark::Counter(double(units), benchmark::Counter::kIsRate);
}

} // namespace tsdemux_bench

namespace {

void BM_TsDemux(benchmark::State &state)
{
    uint64_t sum = 0;
    tsdemux_bench::RunPasses(state, [&](uint8_t *data, int length) {
        /* touch the unit as a consumer would */
        sum += length ? data[length - 1] : 0;
    });
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TsDemux)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
