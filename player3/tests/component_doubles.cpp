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
/* set by the test thread, read by the main task's */
std::atomic<int> g_scaler_bufs{0}, g_driver_qed{0};
doubles::Time g_play_offset, g_abort_offset;
doubles::EsQueues g_es_cfg;

void record(const char *name) { doubles::Record(name); }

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
        /* under the doubles' lock: a test reads the queue (DrainTexts) while the task that
         * tears the components down runs on its own thread */
        std::lock_guard<std::mutex> g(g_lock);
        if (q != (mqd_t)-1) {
            mq_close(q);
            mq_unlink(name);
        }
        q = (mqd_t)-1;
    }
};

struct AudDec {
    OwnQueue q;
    int tracks;
    uintptr_t es[8], pcm[8];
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

/* Tests on the real TS parse link no TS parse double: nothing of its to clear then. */
__attribute__((weak)) void ResetTsParse() {}

void Record(const char *name)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.emplace_back(name);
    }
    g_changed.notify_all();
}

void Reset()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.clear();
        g_scaler_bufs = 0;
        g_driver_qed = 0;
        g_play_offset = g_abort_offset = Time{false, {0, 0}};
        g_es_cfg = EsQueues();
    }
    ResetTsParse();
}

void SetEsQueues(const EsQueues &cfg) { g_es_cfg = cfg; }
uintptr_t AudioEsQueue(int track) { return g_aud.es[track]; }
uintptr_t VideoEsQueue() { return g_vid.es; }

std::vector<std::string> DrainTexts(const char *queue)
{
    const OwnQueue *qs[] = {&g_aud.q, &g_vid.q, &g_ar.q, &g_av.q};
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(g_lock);
    for (const OwnQueue *q : qs) {
        if (q->q == (mqd_t)-1 || strcmp(q->name, queue) != 0)
            continue;
        char buf[8192];
        struct timespec now = {0, 0}; /* an absolute time long past: never waits */
        ssize_t n;
        while ((n = mq_timedreceive(q->q, buf, sizeof buf, nullptr, &now)) >= 0)
            out.emplace_back(buf, strnlen(buf, (size_t)n));
    }
    return out;
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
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

void SetScalerBufs(int n) { g_scaler_bufs = n; }
void SetFramesQedAtDriver(int n) { g_driver_qed = n; }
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

uintptr_t spotd_auddec_init(void)
{
    record("spotd_auddec_init");
    g_aud.q.create("/com.telvo.rova.spotd.auddec1", 16, 256, 0);
    g_aud.tracks = g_es_cfg.audio_tracks;
    for (int i = 0; i < g_aud.tracks; i++) {
        g_aud.es[i] = spotd_bufq_init_with_buf_malloc(g_es_cfg.audio_bufs, g_es_cfg.audio_size, "aud_es");
        g_aud.pcm[i] = spotd_bufq_init_with_buf_malloc(4, 1024, "pcm");
    }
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
    *count = g_aud.tracks;
    for (int i = 0; i < g_aud.tracks; i++) {
        in[i] = g_aud.es[i];
        out[i] = g_aud.pcm[i];
    }
    return g_aud.tracks;
}
void spotd_auddec_deinit(uintptr_t)
{
    record("spotd_auddec_deinit");
    for (int i = 0; i < g_aud.tracks; i++) {
        spotd_bufq_deinit_with_buf_malloc(g_aud.es[i]);
        spotd_bufq_deinit_with_buf_malloc(g_aud.pcm[i]);
    }
    g_aud.q.destroy();
}

uintptr_t spotd_viddec_init(spotd_squeeze_q_t *)
{
    record("spotd_viddec_init");
    g_vid.q.create("/com.telvo.rova.spotd.viddec", 16, 256, 0);
    g_vid.es = spotd_bufq_init_with_buf_malloc(g_es_cfg.video_bufs, g_es_cfg.video_size, "vid_es");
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
