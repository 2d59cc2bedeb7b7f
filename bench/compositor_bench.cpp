/* Video compositor throughput: build/bench/compositor_bench. Each iteration composes one
 * 1920x1080 YUYV output frame (4,147,200 bytes) through the DMA device; "MB/s" counts
 * output bytes (10^6 bytes per second). BM_Memcpy copies the same bytes with memcpy. */
#include "cmem.h"
#include "video_compositor.h"

#include <kapi/control.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int W = 1920, H = 1080, L = W * 2;
constexpr size_t kFrame = (size_t)W * H * 2;

struct Board {
    char dir[32] = "/dev/shm/tvo_bench_XXXXXX";
    uint8_t *live = nullptr, *player = nullptr, *black = nullptr, *out = nullptr;
    std::unique_ptr<VideoCompositor> vc;

    Board()
    {
        if (!mkdtemp(dir))
            abort();
        setenv("TVO_ROOT", dir, 1);
        if (kapi_module_load("dmaxfer", nullptr) != 0 || CMEM_init() != 0)
            abort();
        live = alloc(0x21);
        player = alloc(0x42);
        black = alloc(0);
        out = alloc(0x33);
        for (size_t i = 0; i < kFrame; i += 2)
            black[i + 1] = 0x7F;
        vc.reset(new VideoCompositor(W, H));
        vc->SetBlackFrameAddr(black, (uint32_t)CMEM_getPhys(black));
    }
    ~Board()
    {
        vc.reset();
        CMEM_exit();
        kapi_module_unload("dmaxfer");
        std::string cmd = std::string("rm -rf ") + dir;
        (void)system(cmd.c_str());
    }
    uint8_t *alloc(int fill)
    {
        CMEM_AllocParams p = {CMEM_HEAP, CMEM_CACHED, 32};
        auto *b = static_cast<uint8_t *>(CMEM_alloc(kFrame, &p));
        if (!b)
            abort();
        memset(b, fill, kFrame);
        return b;
    }
    static CompositingArea area(int w, int h, int cw, int ch, int ix, int iy, int ox, int oy)
    {
        CompositingArea a{};
        a.w = w;
        a.h = h;
        a.cw = cw;
        a.ch = ch;
        a.ix = ix;
        a.iy = iy;
        a.ox = ox;
        a.oy = oy;
        return a;
    }
    void configure(int mode0, std::initializer_list<CompositingArea> live_areas, bool with_player)
    {
        vc->ResetCompositor();
        vc->TogglePortStatus(0, 1, mode0);
        VideoCompositor::CompositingParamsType m{};
        m.line_length = L;
        for (const auto &a : live_areas)
            m.areas[m.num_areas++] = a;
        vc->ModifyCompositorPortParams(0, &m);
        if (with_player) {
            vc->TogglePortStatus(1, 1, 0);
            VideoCompositor::CompositingParamsType p{};
            p.line_length = L;
            p.num_areas = 1;
            p.areas[0] = area(W, H, 960, 540, 0, 0, 900, 480);
            vc->ModifyCompositorPortParams(1, &p);
        }
    }
    void run(benchmark::State &state)
    {
        VideoBufferInfo f0{live, (uint32_t)kFrame, 0}, f1{player, (uint32_t)kFrame, 0}, o{out, 0, 0};
        for (auto _ : state) {
            if (vc->CompositeFrame(&f0, &f1, &o) != 0) {
                state.SkipWithError("composition failed");
                break;
            }
            benchmark::DoNotOptimize(out[0]);
        }
        report(state);
    }
    static void report(benchmark::State &state)
    {
        state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFrame);
        state.counters["MB/s"] = benchmark::Counter((double)kFrame / 1e6, benchmark::Counter::kIsIterationInvariantRate);
        state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    }
};

Board &board()
{
    static Board b;
    return b;
}

/* The live picture over the whole output: one transfer of 1080 lines. */
void BM_CompositorFullFrame(benchmark::State &state)
{
    board().configure(0, {Board::area(W, H, W, H, 0, 0, 0, 0)}, false);
    board().run(state);
}

/* A 720x576 live picture, the black rectangles around it and a 960x540 player window:
 * six transfers per frame. */
void BM_CompositorLiveBlackAndPlayer(benchmark::State &state)
{
    board().configure(0, {Board::area(W, H, 720, 576, 0, 0, 100, 50)}, true);
    board().run(state);
}

/* An interlaced live picture woven into the output: two transfers of 540 lines. */
void BM_CompositorInterlacedFullFrame(benchmark::State &state)
{
    board().configure(1, {Board::area(W, H, W, H, 0, 0, 0, 0)}, false);
    board().run(state);
}

/* The same bytes with memcpy, between the same kind of buffers. */
void BM_Memcpy(benchmark::State &state)
{
    Board &b = board();
    for (auto _ : state) {
        memcpy(b.out, b.live, kFrame);
        benchmark::ClobberMemory();
    }
    Board::report(state);
}

} // namespace

BENCHMARK(BM_CompositorFullFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositorLiveBlackAndPlayer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositorInterlacedFullFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
