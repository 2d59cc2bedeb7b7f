/* Test doubles of the engine's components (see component_doubles.h). */
#include "component_doubles.h"
#include "spotd_bufq.h"
#include "spotd_components.h"

#include <atomic>
#include <fcntl.h>
#include <mqueue.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_calls;
std::vector<std::string> g_ts_texts;
/* set by the test thread, read by the main task's */
std::atomic<int> g_ts_vid_qed{0}, g_scaler_bufs{0}, g_driver_qed{0};
std::atomic<bool> g_fail_ts{false};
doubles::Time g_play_offset, g_abort_offset;
void (*g_eof_cb)(void *);
void *g_eof_arg;

void record(const char *name)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.emplace_back(name);
    }
    g_changed.notify_all();
}

/* A component's own queue, created by it as its reader. */
struct OwnQueue {
    mqd_t q = (mqd_t)-1;
    const char *name = nullptr;
    void create(const char *n, long msgs, long size, int flags)
    {
        struct mq_attr a;
        memset(&a, 0, sizeof a);
        a.mq_maxmsg = msgs;
        a.mq_msgsize = size;
        name = n;
        q = mq_open(n, O_RDWR | O_CREAT | flags, 0660, &a);
    }
    void destroy()
    {
        if (q != (mqd_t)-1) {
            mq_close(q);
            mq_unlink(name);
        }
        q = (mqd_t)-1;
    }
};

struct Ts {
    OwnQueue q;
} g_ts;
struct AudDec {
    OwnQueue q;
    uintptr_t es, pcm;
} g_aud;
struct VidDec {
    OwnQueue q;
    uintptr_t es, frames;
} g_vid;
struct AudRender {
    OwnQueue q;
} g_ar;
struct AvRender {
    OwnQueue q;
} g_av;

} // namespace

namespace doubles {

void Reset()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.clear();
    g_ts_texts.clear();
    g_ts_vid_qed = 0;
    g_scaler_bufs = 0;
    g_driver_qed = 0;
    g_fail_ts = false;
    g_play_offset = g_abort_offset = Time{false, {0, 0}};
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
}

std::vector<std::string> TsParseTexts()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_ts_texts;
}

bool WaitFor(const std::function<bool()> &pred, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred())
            return true;
        std::unique_lock<std::mutex> g(g_lock);
        if (g_changed.wait_until(g, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until) {
            g.unlock();
            return pred();
        }
    }
}

void FireEof() { g_eof_cb(g_eof_arg); }
void SetTsVidFramesQed(int n) { g_ts_vid_qed = n; }
void SetScalerBufs(int n) { g_scaler_bufs = n; }
void SetFramesQedAtDriver(int n) { g_driver_qed = n; }
void SetFailTsInit(bool fail) { g_fail_ts = fail; }
Time PlayOffsetTime()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_play_offset;
}
Time AbortOffsetTime()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_abort_offset;
}

} // namespace doubles

uintptr_t spotd_ts_init(void (*eof_cb)(void *), void *cb_arg, spotd_squeeze_q_t *)
{
    record("spotd_ts_init");
    if (g_fail_ts)
        return 0;
    g_eof_cb = eof_cb;
    g_eof_arg = cb_arg;
    g_ts.q.create("/com.telvo.rova.spotd.tsparse", 16, 512, O_NONBLOCK);
    return (uintptr_t)&g_ts;
}
void spotd_ts_deinit(uintptr_t)
{
    record("spotd_ts_deinit");
    g_ts.q.destroy();
}
int spotd_tsparse_send_msg(uintptr_t, char *text, int len)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_ts_texts.emplace_back(text, strnlen(text, (size_t)len));
    }
    record("spotd_tsparse_send_msg");
    return 0;
}
int spotd_ts_set_tsout_bufq_hndls(uintptr_t, int, uintptr_t *, uintptr_t)
{
    record("spotd_ts_set_tsout_bufq_hndls");
    return 0;
}
int spotd_ts_get_vid_frames_qed(uintptr_t) { return g_ts_vid_qed; }
void spotd_tsparse_log_curr_ts(uintptr_t) { record("spotd_tsparse_log_curr_ts"); }

uintptr_t spotd_auddec_init(void)
{
    record("spotd_auddec_init");
    g_aud.q.create("/com.telvo.rova.spotd.auddec1", 16, 256, 0);
    g_aud.es = spotd_bufq_init_with_buf_malloc(4, 1024, "aud_es");
    g_aud.pcm = spotd_bufq_init_with_buf_malloc(4, 1024, "pcm");
    return (uintptr_t)&g_aud;
}
int auddec_comp_start_play(uintptr_t)
{
    record("auddec_comp_start_play");
    return 0;
}
int auddec_comp_get_inp_out_bufq_hndls(uintptr_t, int *count, uintptr_t *in, uintptr_t *out)
{
    record("auddec_comp_get_inp_out_bufq_hndls");
    *count = 1;
    in[0] = g_aud.es;
    out[0] = g_aud.pcm;
    return 1;
}
void spotd_auddec_deinit(uintptr_t)
{
    record("spotd_auddec_deinit");
    spotd_bufq_deinit_with_buf_malloc(g_aud.es);
    spotd_bufq_deinit_with_buf_malloc(g_aud.pcm);
    g_aud.q.destroy();
}

uintptr_t spotd_viddec_init(spotd_squeeze_q_t *)
{
    record("spotd_viddec_init");
    g_vid.q.create("/com.telvo.rova.spotd.viddec", 16, 256, 0);
    g_vid.es = spotd_bufq_init_with_buf_malloc(4, 4096, "vid_es");
    g_vid.frames = spotd_bufq_init_with_buf_malloc(4, 4096, "frames");
    return (uintptr_t)&g_vid;
}
int viddec_comp_start_play(uintptr_t)
{
    record("viddec_comp_start_play");
    return 0;
}
int viddec_comp_get_inp_out_bufq_hndls(uintptr_t, uintptr_t *in, uintptr_t *out)
{
    record("viddec_comp_get_inp_out_bufq_hndls");
    *in = g_vid.es;
    *out = g_vid.frames;
    return 0;
}
int viddec_get_out_frame_buf_params(uintptr_t, int *w, int *h, int *preload)
{
    record("viddec_get_out_frame_buf_params");
    *w = 1920;
    *h = 1088;
    *preload = 4;
    return 0;
}
int spotd_viddec_set_scalar_resize_height(uintptr_t, int, int)
{
    record("spotd_viddec_set_scalar_resize_height");
    return 0;
}
void spotd_viddec_deinit(uintptr_t)
{
    record("spotd_viddec_deinit");
    spotd_bufq_deinit_with_buf_malloc(g_vid.es);
    spotd_bufq_deinit_with_buf_malloc(g_vid.frames);
    g_vid.q.destroy();
}

int tvo_player_sc_GetNumScalarInpOutBufs(void) { return g_scaler_bufs; }

uintptr_t audio_render_init(__aud_render_init_params_t *)
{
    record("audio_render_init");
    g_ar.q.create("/com.telvo.rova.spotd.audrenderer", 16, 512, O_NONBLOCK);
    return (uintptr_t)&g_ar;
}
int aud_render_set_pb_hndl(uintptr_t, void *)
{
    record("aud_render_set_pb_hndl");
    return 0;
}
int spotd_aud_render_set_inpbufq_hndls(uintptr_t, int, uintptr_t *)
{
    record("spotd_aud_render_set_inpbufq_hndls");
    return 0;
}

uintptr_t av_render_init(av_render_init_params_t *)
{
    record("av_render_init");
    g_av.q.create("/com.telvo.rova.spotd.avrenderer", 16, 512, O_NONBLOCK);
    return (uintptr_t)&g_av;
}
void av_render_deinit(uintptr_t)
{
    record("av_render_deinit");
    g_av.q.destroy();
    g_ar.q.destroy(); /* the audio render goes down with the renderer here */
}
int spotd_av_render_set_inpbufq_hndls(uintptr_t, uintptr_t)
{
    record("spotd_av_render_set_inpbufq_hndls");
    return 0;
}
int spotd_av_render_set_play_offset_time(uintptr_t, struct timespec *t)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_play_offset = doubles::Time{true, *t};
    }
    record("spotd_av_render_set_play_offset_time");
    return 0;
}
int spotd_av_render_set_abort_offset_time(uintptr_t, struct timespec *t)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_abort_offset = doubles::Time{true, *t};
    }
    record("spotd_av_render_set_abort_offset_time");
    return 0;
}
int spotd_av_render_get_frames_qed_at_driver(uintptr_t) { return g_driver_qed; }
void spotd_av_render_log_buf_status(uintptr_t) { record("spotd_av_render_log_buf_status"); }
int spotd_av_render_set_crop_height(uintptr_t, int)
{
    record("spotd_av_render_set_crop_height");
    return 0;
}

void adp_set_alc_params(unsigned, int, unsigned) { record("adp_set_alc_params"); }
void adp_set_nw_pcm_level(int) { record("adp_set_nw_pcm_level"); }
