#include "trigger_task.h"

#include "aud_new_buf.h"
#include "trigger_config.h"
#include "trigger_verify.h"
#include "vfp_detect.h"
#include "tvo_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The network audio peak kept by the audio capture's level monitor. */
int audio_monitor_get_curr_nw_peak();

namespace {

/* Only the process's own threads may post on the queue: the senders are in-process, and the
 * outside schedulers run as the same user or group. */
constexpr mode_t kQueueMode = 0660;

bool starts_with(const char *msg, const char *cmd)
{
    return strncmp(msg, cmd, strlen(cmd)) == 0;
}

int64_t now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int send_once(const char *queue, const char *msg, int len, unsigned prio)
{
    const mqd_t q = mq_open(queue, O_RDWR);
    if (q == (mqd_t)-1)
        return -2;
    const int rc = mq_send(q, msg, (size_t)len, prio);
    mq_close(q);
    return rc == 0 ? 0 : -1;
}

/* "aud_new_buf <address> <values> <time>": the samples are read in place, so only a notice
 * inside a span an in-process sender announced is taken. */
void handle_aud_new_buf(trigger_detect_ctx_t *ctx, char *msg)
{
    char *p = msg + strlen("aud_new_buf");
    char *end = nullptr;
    errno = 0;
    const unsigned long long addr = strtoull(p, &end, 10);
    const bool addr_ok = end != p && errno == 0 && addr <= UINTPTR_MAX;
    p = end;
    const unsigned long long values = strtoull(p, &end, 10);
    const bool values_ok = end != p && errno == 0 && values <= (unsigned long long)INT32_MAX;
    p = end;
    const long long ts = strtoll(p, &end, 10);
    if (!addr_ok || !values_ok || !aud_new_buf_claim((uintptr_t)addr, values)) {
        TVO_LOG(TRIGGER_CAT, 300, "Dropping audio notice outside the announced sample areas: %.80s", msg);
        return;
    }
    aud_new_buf_taken();
    afp_detect_process(ctx->afp, reinterpret_cast<const int16_t *>((uintptr_t)addr), (int)values, (int64_t)ts);
}

void check_msg_and_change_state(trigger_detect_ctx_t *ctx, char *msg)
{
    afp_detect_ctx_t *afp = ctx->afp;
    TVO_LOG(TRIGGER_CAT, 600, "msg rcvd--> %s state = [%d]", msg, afp ? afp->state : -1);
    if (starts_with(msg, "fp_register_signatures"))
        handle_fp_register_signatures(afp, msg);
    else if (starts_with(msg, "fp_unregister_signatures"))
        handle_fp_unregister_signatures(afp);
    else if (starts_with(msg, "fp_vwm_detected"))
        handle_fp_vwm_detected(afp, msg);
    else if (starts_with(msg, "vfp_correction") || starts_with(msg, "fp_awm_presence_detected"))
        trigger_det_handle_detect_message(afp, msg);
    /* the video fingerprint task's answer for an id it does not know: the video check failed
     * (taken as no answer, the verification would stay pending for good) */
    else if (strcmp(msg, "404") == 0)
        trigger_det_handle_detect_message(afp, msg);
    else if (starts_with(msg, "replay_fp_detected") || starts_with(msg, "replay_fp_completed"))
        handle_replay_fp_detected(afp, msg);
}

void *trigger_detect_entry(void *arg)
{
    trigger_detect_ctx_t *ctx = static_cast<trigger_detect_ctx_t *>(arg);
    prctl(PR_SET_NAME, "afp-trg", 0, 0, 0);
    TVO_LOG(TRIGGER_CAT, 600, "Trigger detect task created:%s\n", "trigger_detect_entry");
    TVO_LOG(TRIGGER_CAT, 600, "Trigger Det Main threadid: %d", (int)syscall(SYS_gettid));
    ctx->task_state = TRIGGER_TASK_NORMAL;
    if (ctx->vfp_enabled) {
        ctx->vfp_q = mq_open(TRIGGER_VFP_QUEUE, O_RDWR);
        if (ctx->vfp_q == (mqd_t)-1) {
            const int e = errno;
            TVO_LOG(TRIGGER_CAT, 300, "Could not open VFP message queue\nError %d (%s)\n", e, strerror(e));
            exit(1);
        }
    }
    for (;;) {
        const ssize_t n = mq_receive(ctx->q, ctx->rx, TRIGGER_QUEUE_MSG_LEN, nullptr);
        if (n < 0) {
            TVO_LOG(TRIGGER_VLOOP_CAT, 300, "mq_receive Failed with %d\n", errno);
            continue;
        }
        /* a text that fills the whole message without its NUL ends here */
        ctx->rx[n] = '\0';
        trigger_detect_handle_msg(ctx, ctx->rx);
    }
    return nullptr;
}

} // namespace

void trigger_detect_handle_msg(trigger_detect_ctx_t *ctx, char *msg)
{
    if (ctx->task_state == TRIGGER_TASK_FLUSH)
        return;
    if (starts_with(msg, "aud_new_buf")) {
        handle_aud_new_buf(ctx, msg);
        return;
    }
    if (starts_with(msg, "set_idle_duration")) {
        TVO_LOG(TRIGGER_CAT, 600, "msg rcvd--> %s ", msg);
        afp_set_idle_duration(ctx->afp, (int)strtol(msg + strlen("set_idle_duration"), nullptr, 10));
        return;
    }
    if (ctx->vfp_enabled && (starts_with(msg, "fp_register_signatures") || starts_with(msg, "fp_unregister_signatures")))
        mq_send(ctx->vfp_q, msg, strlen(msg) + 1, 0);
    check_msg_and_change_state(ctx, msg);
}

trigger_detect_ctx_t *trigger_detect_init(const trigger_detect_init_params *params)
{
    /* 1. */
    trigger_detect_ctx_t *ctx = static_cast<trigger_detect_ctx_t *>(calloc(1, sizeof(trigger_detect_ctx_t)));
    if (!ctx)
        return nullptr;
    ctx->vfp_q = (mqd_t)-1;
    trigger_reload_config_file(params->config_file);
    ctx->sample_rate = trigger_config_get_audio_sampling_rate();
    ctx->vfp_enabled = trigger_config_get_vfp_enabled_flag();
    /* 2. */
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = TRIGGER_QUEUE_MSGS;
    attr.mq_msgsize = TRIGGER_QUEUE_MSG_LEN;
    ctx->q = mq_open(TRIGGER_FPDETECT_QUEUE, O_RDWR | O_CREAT, kQueueMode, &attr);
    if (ctx->q == (mqd_t)-1) {
        TVO_LOG(TRIGGER_CAT, 0, "mq_open failed in function %s errno = %d\n", "trigger_detect_init", errno);
        free(ctx);
        return nullptr;
    }
    /* 3. notices of an earlier run point at memory of that run */
    struct timespec zero = {0, 0};
    while (mq_timedreceive(ctx->q, ctx->rx, TRIGGER_QUEUE_MSG_LEN, nullptr, &zero) >= 0) {
    }
    /* 4. */
    ctx->afp = afp_detect_init(ctx->sample_rate, params->delay_ms, 0, trigger_config_get_afp_tracking_enabled(),
                               trigger_config_get_afp_stopi_enabled_flag(), 0, ctx->vfp_enabled,
                               params->num_channels, params->ac3_enabled);
    if (!ctx->afp) {
        printf("afp_detect_init failed\n");
        mq_close(ctx->q);
        free(ctx);
        return nullptr;
    }
    /* 5. */
    if (ctx->vfp_enabled) {
        char pix_fmt[TRIGGER_PIX_FMT_LEN];
        trigger_config_get_pix_fmt(pix_fmt);
        vfp_log_init(trigger_config_get_vfp_log_threshold());
        if (vfp_detect_init(trigger_config_get_frame_width(), trigger_config_get_frame_height(),
                            trigger_config_get_cache_width(), pix_fmt, trigger_config_get_fps(), TRIGGER_VFP_QUEUE,
                            TRIGGER_FPDETECT_QUEUE, &ctx->vfp) == -1) {
            TVO_LOG(TRIGGER_CAT, 300, "Failed to initialize VFP module.\n");
            afp_detect_deinit(ctx->afp);
            mq_close(ctx->q);
            free(ctx);
            return nullptr;
        }
    } else {
        TVO_LOG(TRIGGER_CAT, 600, "================== VFP Status: DISABLED =================");
    }
    /* 6. */
    if (pthread_create(&ctx->thread, nullptr, trigger_detect_entry, ctx) != 0) {
        afp_detect_deinit(ctx->afp);
        mq_close(ctx->q);
        free(ctx);
        return nullptr;
    }
    return ctx;
}

int trigger_detect_send_msg(trigger_detect_ctx_t *, const char *msg, int len)
{
    const mqd_t q = mq_open(TRIGGER_FPDETECT_QUEUE, O_RDWR);
    if (q == (mqd_t)-1) {
        TVO_LOG(TRIGGER_CAT, 600, "Unable to open message queue %s in %s\n", TRIGGER_FPDETECT_QUEUE,
                "trigger_detect_send_msg");
        return -1;
    }
    const int rc = mq_send(q, msg, (size_t)len, 0);
    if (rc != 0)
        TVO_LOG(TRIGGER_VLOOP_CAT, 300, "mq_send failed with errno %d\n", errno);
    mq_close(q);
    return rc == 0 ? 0 : -1;
}

void trigger_set_flush(trigger_detect_ctx_t *ctx) { ctx->task_state = TRIGGER_TASK_FLUSH; }
void trigger_set_afp_detect(trigger_detect_ctx_t *ctx) { ctx->task_state = TRIGGER_TASK_NORMAL; }
void *trigger_detect_get_vfp_hndl(trigger_detect_ctx_t *ctx) { return ctx->vfp; }

int send_msg_to_player(const char *msg, int len)
{
    return send_once(TRIGGER_PLAYER_QUEUE, msg, len, 1) == 0 ? 0 : -1;
}

int trigger_send_to_event_manager(const char *msg)
{
    const int len = (int)strlen(msg) + 1;
    int rc = send_once(TRIGGER_GEL_QUEUE, msg, len, 1);
    if (rc == -2)
        rc = send_once(TRIGGER_ADPCLIENT_QUEUE, msg, len, 1);
    return rc == 0 ? 0 : -1;
}

void afp_on_final_splice_decision(afp_detect_ctx_t *afp, int ms_since_promo_start, const char *sigid,
                                  int duration_ms, int loop_delay_ms)
{
    const int adj = trigger_config_get_splice_adjustment_dur();
    /* 1. */
    const int offset = ms_since_promo_start + adj + 20;
    /* 2. */
    const int max_nw_pcm_val = afp->ac3_mode ? 0 : audio_monitor_get_curr_nw_peak();
    /* 3. */
    afp->splice_clock -= adj;
    /* 4. */
    printf("org:%lld new=%lld\n", (long long)(now_ms() + loop_delay_ms - (ms_since_promo_start + adj)),
           (long long)afp->splice_clock);
    /* 5. */
    int n = snprintf(afp->msg, sizeof afp->msg,
                     "action=set_afp_detect_offset, offset=%d, splice_clock_ts=%lld, max_nw_pcm_val=%d, "
                     "duration=%d, total_delay_ms=%d",
                     offset, (long long)afp->splice_clock, max_nw_pcm_val, duration_ms, loop_delay_ms);
    send_msg_to_player(afp->msg, n + 1);
    TVO_LOG(TRIGGER_CAT, 600, "Sending message: %s", afp->msg);
    /* 6. */
    snprintf(afp->msg, sizeof afp->msg, "fp_detected %s", sigid);
    TVO_LOG(TRIGGER_CAT, 600, "Sending message: %s", afp->msg);
    trigger_send_to_event_manager(afp->msg);
    /* 7. */
    n = snprintf(afp->msg, sizeof afp->msg, "aloop_play_offset %lld %d", (long long)afp->splice_clock, offset);
    if (send_once(TRIGGER_ALOOP_QUEUE, afp->msg, n + 1, 1) == -2)
        TVO_LOG(TRIGGER_CAT, 0, "NOT able to open %s", TRIGGER_ALOOP_QUEUE);
}
