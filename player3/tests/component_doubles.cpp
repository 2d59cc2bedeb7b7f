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
std::atomic<int> g_driver_qed{0};
doubles::Time g_play_offset, g_abort_offset;
/* the decoders' output queues handed to the renderers */
std::atomic<uintptr_t> g_frame_q{0};
std::vector<uintptr_t> g_pcm_q;

void record(const char *name) { doubles::Record(name); }

struct AudRender {
    doubles::OwnQueue q;
} g_ar;
struct AvRender {
    doubles::OwnQueue q;
} g_av;

} // namespace

namespace doubles {

/* Tests on the real TS parse link no TS parse double, tests on the real decoder components no
 * decoder doubles: nothing of theirs to clear or read then. */
__attribute__((weak)) void ResetTsParse() {}
__attribute__((weak)) void ResetDecoders() {}
__attribute__((weak)) std::vector<const OwnQueue *> DecoderQueues() { return {}; }

std::mutex &Lock() { return g_lock; }

void OwnQueue::create(const char *n, long msgs, long size, int flags)
{
    struct mq_attr a;
    memset(&a, 0, sizeof a);
    a.mq_maxmsg = msgs;
    a.mq_msgsize = size;
    name = n;
    q = mq_open(n, O_RDWR | O_CREAT | flags, 0660, &a);
}

void OwnQueue::destroy()
{
    /* under the doubles' lock: a test reads the queue (DrainTexts) while the task that tears
     * the components down runs on its own thread */
    std::lock_guard<std::mutex> g(g_lock);
    if (q != (mqd_t)-1) {
        mq_close(q);
        mq_unlink(name);
    }
    q = (mqd_t)-1;
}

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
        g_driver_qed = 0;
        g_frame_q = 0;
        g_pcm_q.clear();
        g_play_offset = g_abort_offset = Time{false, {0, 0}};
    }
    ResetTsParse();
    ResetDecoders();
}


std::vector<std::string> DrainTexts(const char *queue)
{
    std::vector<const OwnQueue *> qs = DecoderQueues();
    qs.push_back(&g_ar.q);
    qs.push_back(&g_av.q);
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

void SetFramesQedAtDriver(int n) { g_driver_qed = n; }
uintptr_t AvRenderInput() { return g_frame_q; }
std::vector<uintptr_t> AudRenderInputs()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_pcm_q;
}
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
int spotd_aud_render_set_inpbufq_hndls(uintptr_t, int count, uintptr_t *handles)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_pcm_q.assign(handles, handles + count);
    }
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
}
void aud_render_comp_deinit(uintptr_t)
{
    record("aud_render_comp_deinit");
    g_ar.q.destroy();
}
int spotd_av_render_set_inpbufq_hndls(uintptr_t, uintptr_t bufq)
{
    g_frame_q = bufq;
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
