/* Trigger verification: before an audio fingerprint detection turns into a splice, the video
 * fingerprint task confirms the promo in the captured video (and corrects its start time) and
 * the audio watermark task confirms the promo's watermark in the recent audio. Both answer on
 * the detection queue; once both have, the AFP detector is called back with the verdict and the
 * corrected time since the promo start. A check that is switched off counts as passed. All of
 * it runs on the trigger task. */
#ifndef SPLICER_TRIGGER_TRIGGER_VERIFY_H
#define SPLICER_TRIGGER_TRIGGER_VERIFY_H

#include <stdint.h>

#include "afp_detect.h"

#define TRIGGER_AWM_QUEUE "/com.telvo.rova.splicer.awm_detect"
#define TRIGGER_VERIFY_SAMPLES_PER_MS 48
#define TRIGGER_VERIFY_SIGID_LEN 512

typedef void (*trigger_verify_cb)(afp_detect_ctx_t *ctx, int ms_since_promo_start, const afp_verdict_t *verdict);

/* Stores the two switches; with the watermark check on, starts the watermark task. Clears any
 * verification in progress. 0. */
int trigger_verify_init(int awm_enabled, int vfp_enabled, int audio_track_type, int channels, int primary_track);

/* Starts verifying the detection of `sigid`, made `ms_since_promo_start` after the promo start;
 * `cb` gets the verdict with `ctx`. A new start replaces the verification in progress. The
 * verification fails once `loop_delay_ms` of audio (counted at 48 frames per ms) has been
 * received without both answers: by then the promo start has left the output and the splice
 * is past. 0. */
int trigger_verify_start(afp_detect_ctx_t *ctx, int ms_since_promo_start, const char *sigid, trigger_verify_cb cb,
                         uint32_t awm_noise_seed, uint32_t low_db_flag, int loop_delay_ms);

/* Adds sample frames received while verifying (may deliver the failed verdict of a
 * verification that ran out of time). Returns the count since the start. */
int64_t trigger_verify_add_frames(int64_t frames);

/* One answer from the detection queue: "vfp_correction <flag> <ms>",
 * "fp_awm_presence_detected <flag>" or the video fingerprint task's "404" (id unknown there:
 * the video check failed). Other texts change nothing. The verdict goes to the context the
 * verification was started with; `ctx` is not used. 0. */
int trigger_det_handle_detect_message(afp_detect_ctx_t *ctx, const char *msg);

/* The two requests ("verify_trigger", "awm_det_wm_ext_bits"). 0 when sent; -1 otherwise (a
 * queue that cannot be opened is reported on standard output). */
int send_vfp_start_msg_to_vfp(long sec, long nsec, const char *sigid);
int send_awm_start_msg(unsigned noise_seed, unsigned low_db_flag, unsigned ms);

#endif
