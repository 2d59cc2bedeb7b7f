/* The AFP detector: decides buffer by buffer whether a registered promo has started in the
 * live programme, whether the splice follows it, how long detection then rests and, with end
 * tracking, whether the promo played to its end. Only the trigger task calls into it. */
#ifndef SPLICER_TRIGGER_AFP_DETECT_H
#define SPLICER_TRIGGER_AFP_DETECT_H

#include <stdint.h>

#include "audio_fingerprint.h"

#define AFP_STATE_NO_SIGS 2
#define AFP_STATE_DETECT 3
#define AFP_STATE_TRACKING 4
#define AFP_STATE_VERIFYING 7
#define AFP_STATE_IDLE 8

#define AFP_MSG_BUF_LEN 2048
#define AFP_SIG_DIR_LEN 256

struct afp_play_entry;

typedef struct afp_detect_ctx {
    int state;
    int sample_rate;
    int loop_delay_ms;
    int unused;
    int reserved;
    int vfp_enabled;
    int awm_enabled;
    int ac3_mode;
    int channels;
    int tracking_enabled;
    int stopi_enabled;
    int completed_threshold_ms;
    int match_duration_ms;
    int64_t splice_clock; /* monotonic ms: when the detected promo's start leaves the output */
    char sig_dir[AFP_SIG_DIR_LEN];
    char msg[AFP_MSG_BUF_LEN];
    /* sample frames since the last detection; 64 bits so that × 1000 cannot overflow */
    int64_t frames_since_detection;
    int64_t idle_count;
    int idle_target_ms;
    struct afp_play_entry *plays; /* the play table, keyed by signature id */
    afp_gen_ctx_t *gen;
} afp_detect_ctx_t;

/* Verdict of the verification of one detection. */
typedef struct afp_verdict {
    char sigid[AFP_SIGID_LEN];
    int verified;
    int vfp_ok;
    int awm_ok;
} afp_verdict_t;

afp_detect_ctx_t *afp_detect_init(int sample_rate, int loop_delay_ms, int unused, int tracking_enabled,
                                  int stopi_enabled, int reserved, int vfp_enabled, int channels, int ac3_mode);
void afp_detect_deinit(afp_detect_ctx_t *ctx);
int afp_detect_process(afp_detect_ctx_t *ctx, const int16_t *samples, int count, int64_t ts);
void afp_set_idle_duration(afp_detect_ctx_t *ctx, int duration_ms);
void handle_fp_register_signatures(afp_detect_ctx_t *ctx, char *msg);
void handle_fp_unregister_signatures(afp_detect_ctx_t *ctx);
void handle_fp_vwm_detected(afp_detect_ctx_t *ctx, char *msg);
void handle_replay_fp_detected(afp_detect_ctx_t *ctx, char *msg);
void afp_callback_on_trigger_detect(afp_detect_ctx_t *ctx, int ms_since_promo_start, const afp_verdict_t *verdict);

/* Play table look-ups, for tests and logs: scheduled plays and detected count of an id;
 * -1 when it has no entry. */
int afp_detect_get_plays(afp_detect_ctx_t *ctx, const char *sigid, int *scheduled, int *detected);

#endif
