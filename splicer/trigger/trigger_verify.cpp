#include "trigger_verify.h"

#include "awm_detect.h"
#include "trigger_task.h"
#include "tvo_log.h"
#include "tvo_msgq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

namespace {

enum { VERIFY_DONE = 1, VERIFY_PENDING = 2 };

/* one verification at a time, per process */
struct verify_ctx {
    int state;
    int64_t frames; /* received since the start; 64 bits whatever the wait */
    int64_t timeout_frames;
    trigger_verify_cb cb;
    afp_detect_ctx_t *afp;
    int ms;
    int samples_per_ms;
    int awm_enabled;
    int vfp_enabled;
    int awm_verdict; /* 0 pending, 1 passed, -1 failed */
    int vfp_verdict;
    int correction;
    char sigid[TRIGGER_VERIFY_SIGID_LEN];
} g_v;

int samples_per_ms()
{
    return g_v.samples_per_ms > 0 ? g_v.samples_per_ms : TRIGGER_VERIFY_SAMPLES_PER_MS;
}

/* The verdict once (both answers in, or out of time): the context is reset before the
 * callback so that the callback sees no verification pending. */
void deliver()
{
    afp_verdict_t v = {};
    /* ids are registered with at most 63 characters */
    snprintf(v.sigid, sizeof v.sigid, "%.*s", (int)sizeof v.sigid - 1, g_v.sigid);
    v.vfp_ok = g_v.vfp_verdict == 1;
    v.awm_ok = g_v.awm_verdict == 1;
    v.verified = v.vfp_ok && v.awm_ok;
    /* the time that passed while verifying, counted in received audio, is added */
    const int ms = (int)(g_v.frames / samples_per_ms() - g_v.correction + g_v.ms);
    trigger_verify_cb cb = g_v.cb;
    afp_detect_ctx_t *afp = g_v.afp;
    g_v.vfp_verdict = 0;
    g_v.awm_verdict = 0;
    g_v.state = VERIFY_DONE;
    g_v.frames = 0;
    g_v.ms = 0;
    if (cb)
        cb(afp, ms, &v);
}

int post(const char *queue, const char *fn, const char *text, int len)
{
    const int rc = tvo_mq_post(queue, O_WRONLY, text, len, 0);
    if (rc == TVO_MQ_POST_NO_QUEUE) {
        printf("Failed to open msg Q %s\n", fn);
        return -1;
    }
    if (rc != 0) {
        TVO_LOG(TRIGGER_CAT, 300, "%s: sending to %s failed", fn, queue);
        return -1;
    }
    return 0;
}

} // namespace

int send_vfp_start_msg_to_vfp(long sec, long nsec, const char *sigid)
{
    char text[256];
    int n = snprintf(text, sizeof text, "verify_trigger %s %ld %ld", sigid, sec, nsec);
    if (n >= (int)sizeof text)
        n = (int)sizeof text - 1;
    return post(TRIGGER_VFP_QUEUE, "send_vfp_start_msg_to_vfp", text, n + 1);
}

int send_awm_start_msg(unsigned noise_seed, unsigned low_db_flag, unsigned ms)
{
    char text[256];
    const int n = snprintf(text, sizeof text, "%s %u %u %u", "awm_det_wm_ext_bits", noise_seed, low_db_flag, ms);
    return post(TRIGGER_AWM_QUEUE, "send_awm_start_msg", text, n + 1);
}

int trigger_verify_init(int awm_enabled, int vfp_enabled, int audio_track_type, int channels, int primary_track)
{
    memset(&g_v, 0, sizeof g_v);
    g_v.awm_enabled = awm_enabled;
    g_v.vfp_enabled = vfp_enabled;
    g_v.samples_per_ms = TRIGGER_VERIFY_SAMPLES_PER_MS;
    if (awm_enabled)
        awm_init(audio_track_type, channels, primary_track);
    return 0;
}

int trigger_verify_start(afp_detect_ctx_t *ctx, int ms, const char *sigid, trigger_verify_cb cb, uint32_t awm_noise_seed,
                         uint32_t low_db_flag, int loop_delay_ms)
{
    snprintf(g_v.sigid, sizeof g_v.sigid, "%s", sigid ? sigid : "");
    if (g_v.vfp_enabled) {
        /* the promo start on the monotonic clock, which the video task stamps its frames with */
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long sec = (long)now.tv_sec - ms / 1000;
        long nsec = now.tv_nsec - (long)(ms % 1000) * 1000000L;
        if (nsec < 0) {
            nsec += 1000000000L;
            sec -= 1;
        } else if (nsec >= 1000000000L) {
            nsec -= 1000000000L;
            sec += 1;
        }
        send_vfp_start_msg_to_vfp(sec, nsec, g_v.sigid);
        g_v.vfp_verdict = 0;
    } else {
        g_v.vfp_verdict = 1;
        g_v.correction = 0;
    }
    if (g_v.awm_enabled) {
        send_awm_start_msg(awm_noise_seed, low_db_flag, (unsigned)ms);
        g_v.awm_verdict = 0;
    } else {
        g_v.awm_verdict = 1;
    }
    g_v.cb = cb;
    g_v.ms = ms;
    g_v.afp = ctx;
    g_v.timeout_frames = (int64_t)(loop_delay_ms > 0 ? loop_delay_ms : 0) * samples_per_ms();
    g_v.state = VERIFY_PENDING;
    g_v.frames = 0;
    return 0;
}

int64_t trigger_verify_add_frames(int64_t frames)
{
    g_v.frames += frames;
    const int64_t total = g_v.frames;
    /* an answer that has not come by now never will in time (or its request was lost) */
    if (g_v.state == VERIFY_PENDING && g_v.frames >= g_v.timeout_frames) {
        TVO_LOG(TRIGGER_CAT, 300, "Verification of %s timed out after %lld ms of audio (video %d, watermark %d)",
                g_v.sigid, (long long)(g_v.frames / samples_per_ms()), g_v.vfp_verdict, g_v.awm_verdict);
        deliver();
    }
    return total;
}

int trigger_det_handle_detect_message(afp_detect_ctx_t *, const char *msg)
{
    const size_t len = strcspn(msg, " ");
    const char *args = msg + len;
    auto is = [&](const char *cmd) { return len == strlen(cmd) && strncmp(msg, cmd, len) == 0; };
    char *end = nullptr;
    if (is("vfp_correction")) {
        const long flag = strtol(args, &end, 10);
        g_v.vfp_verdict = flag == 1 ? 1 : -1;
        g_v.correction = (int)strtol(end, nullptr, 10);
    } else if (is("fp_awm_presence_detected")) {
        g_v.awm_verdict = strtol(args, nullptr, 10) == 1 ? 1 : -1;
    } else if (is("404")) {
        /* the video task does not know the id: the video check failed */
        if (g_v.vfp_enabled) {
            g_v.vfp_verdict = -1;
            g_v.correction = 0;
        }
    } else {
        return 0;
    }
    /* a verdict is delivered once: late answers do not deliver another */
    if (g_v.state == VERIFY_PENDING && g_v.vfp_verdict != 0 && g_v.awm_verdict != 0)
        deliver();
    return 0;
}
