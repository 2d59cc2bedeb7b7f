/* The engine's video path on the board's models: 1080i H.264 units (the 19 Mbit/s MBAFF clip of
 * the demultiplexer benchmark, first 10 s) through the decoder client and model and the scaler
 * client and model to 1920 x 1080 YUYV output frames, as the video component task drives them.
 * Frames a second through the whole path. For the board's two cores run it pinned:
 *   taskset -c 0,1 build/bench/viddec_bench */
#include "tsdemux_bench.h"

#include "mpeg2ts_demux.h"
#include "scalar_omx_comp.h"
#include "spotd_bufq.h"
#include "spotd_frame_layout.h"
#include "tvo_log.h"
#include "vid_dec.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080, kPid = 480;
constexpr size_t kFrames = 250;
const int kTopPadding = spotd_viddec_padded_height(kH) - kH;

struct Unit {
    std::vector<uint8_t> data;
    uint32_t pts_ms;
};

std::vector<Unit> VideoUnits()
{
    std::map<uint8_t *, std::unique_ptr<std::vector<uint8_t>>> bufs;
    auto cb = [](void *arg, int, int *cap) -> uint8_t * {
        auto &m = *static_cast<std::map<uint8_t *, std::unique_ptr<std::vector<uint8_t>>> *>(arg);
        auto v = std::make_unique<std::vector<uint8_t>>(4u << 20);
        uint8_t *d = v->data();
        *cap = (int)v->size();
        m[d] = std::move(v);
        return d;
    };
    std::vector<Unit> out;
    mpeg2ts_demux_t *d = mpeg2ts_demux_init();
    mpeg2ts_demux_newfile_info_t info{};
    snprintf(info.path, sizeof info.path, "%s", tsdemux_bench::Clip().c_str());
    info.cb = cb;
    info.cb_arg = &bufs;
    info.num_pids = 1;
    info.pids[0].pid = kPid;
    info.pids[0].kind = 1;
    if (mpeg2ts_demux_start_demux_newfile(d, &info) == 0) {
        mpeg2ts_pes_t u;
        while (out.size() < kFrames && mpeg2ts_get_new_es_unit(d, &u) == MPEG2TS_UNIT) {
            out.push_back(Unit{std::vector<uint8_t>(u.data, u.data + u.length), u.pts_ms});
            bufs.erase(u.data);
        }
    }
    mpeg2ts_demux_deinit(d);
    return out;
}

void BM_Video1080iDecodeAndScale(benchmark::State &state)
{
    tvo_log_init();
    static const std::vector<Unit> units = VideoUnits();
    if (units.size() < kFrames) {
        state.SkipWithError("no clip (ffmpeg)");
        return;
    }
    OMX_Init();
    const int ph = kH + kTopPadding;
    viddec_init_params_t vp{};
    vp.width = kW;
    vp.height = ph;
    vp.frame_rate = 2500;
    vp.num_inp_bufs = 8;
    vp.num_out_bufs = 6;
    vp.inp_buf_size = 1 << 21;
    viddec_omx_comp_t *vd = viddec_omx_comp_init(&vp);
    if (!vd || viddec_alloc_inp_out_bufs(vd) != 0) {
        state.SkipWithError("decoder set-up");
        return;
    }
    uintptr_t vin = 0, vout = 0;
    viddec_get_inp_out_bufq_hndls(vd, &vin, &vout);
    viddec_out_buf_info_t info;
    int stride = 0;
    viddec_get_output_buf_info(vd, &info, &stride);
    scalar_init_params_t sp{};
    sp.in_width = kW;
    sp.in_frame_height = ph;
    sp.top_padding = kTopPadding;
    sp.in_stride = stride;
    sp.out_width = kW;
    sp.out_height = kH;
    sp.out_stride = 2 * kW;
    sp.num_in_bufs = info.num_bufs;
    sp.num_out_bufs = 6;
    sp.in_buf_size = info.buf_size;
    sp.out_buf_size = kW * ph * 2;
    sp.frame_rate = 2500;
    scalar_omx_comp_t *sc = scalar_omx_comp_init(&sp);
    scalar_dec_buf_info_t sinfo{info.num_bufs, info.buf_size, info.hdrs};
    if (!sc || scalar_alloc_inp_out_bufs(sc, &sinfo, vout) != 0 || viddec_start(vd) != 0 || scalar_start(sc) != 0) {
        state.SkipWithError("scaler set-up");
        return;
    }
    uintptr_t sin = 0, sout = 0;
    scalar_get_inp_out_bufq_hndls(sc, &sin, &sout);

    int64_t frames = 0;
    for (auto _ : state) {
        /* one file: the TS parse's feeding, the component task's steps, the renderer's taking */
        size_t next = 0;
        bool marker = false, ended = false;
        while (!ended) {
            spotd_buf_t b;
            while (!marker && spotd_bufq_get_empty_buf(vin, &b) == 0) {
                if (next < units.size()) {
                    memcpy(b.data, units[next].data.data(), units[next].data.size());
                    b.filled_len = (int32_t)units[next].data.size();
                    b.time_ms = (int32_t)units[next].pts_ms;
                    b.eos = 0;
                    next++;
                } else {
                    b.filled_len = 0;
                    b.eos = 1;
                    marker = true;
                }
                spotd_bufq_put_filled_buf(vin, &b);
            }
            int eos_fed = 0;
            viddec_omx_comp_process(vd, &eos_fed);
            scalar_omx_comp_process(sc);
            while (spotd_bufq_get_filled_buf(sout, &b) == 0) {
                if (b.filled_len == 0)
                    ended = true;
                else
                    frames++;
                spotd_bufq_put_empty_buf(sout, &b);
            }
            usleep(1000);
        }
    }
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["frames"] = benchmark::Counter((double)frames, benchmark::Counter::kAvgIterations);
    scalar_set_idle(sc);
    viddec_set_idle(vd);
    scalar_deinit(sc);
    viddec_deinit(vd);
    scalar_free_handle(sc);
    viddec_free_handle(vd);
    OMX_Deinit();
}
BENCHMARK(BM_Video1080iDecodeAndScale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
