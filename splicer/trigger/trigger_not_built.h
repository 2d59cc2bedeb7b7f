/* The neighbours of trigger detection that are not built yet: trigger verification, video
 * fingerprint verification, and the audio watermark task. Each call logs
 * that its part is not built and fails, so that a feature switched on in the configuration
 * shows at once instead of silently doing nothing. */
#ifndef SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H
#define SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H

#include <stdint.h>

#include "afp_detect.h"

typedef void (*trigger_verify_cb)(afp_detect_ctx_t *ctx, int ms_since_promo_start, const afp_verdict_t *verdict);

/* Trigger verification: -1. */
int trigger_verify_init(int awm_enabled, int vfp_enabled, int audio_track_type, int channels, int primary_track);
/* Starts verifying a detection: -1. */
int trigger_verify_start(afp_detect_ctx_t *ctx, int ms_since_promo_start, const char *sigid, trigger_verify_cb cb,
                         uint32_t awm_noise_seed, uint32_t low_db_flag);
/* Adds frames seen while verifying. */
void trigger_verify_add_frames(int64_t frames);
/* A verification answer ("vfp_correction", "fp_awm_presence_detected"): -1. */
int trigger_det_handle_detect_message(afp_detect_ctx_t *ctx, const char *msg);

/* Video fingerprint verification: -1. */
int vfp_log_init(const char *threshold);
/* -1 (nothing started). */
int vfp_detect_init(int width, int height, int cache_width, const char *pix_fmt, int fps, const char *queue,
                    const char *answer_queue, void **handle);

/* Audio watermark task: -1 (nothing posted). */
int send_msg_to_awm(const char *msg, int len);

#endif
