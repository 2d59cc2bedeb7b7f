/* Promo end tracking: after a detection the tracked promo's live fingerprint is compared,
 * frame by frame, with the rest of its reference streamed from the signature file, until the
 * match has broken down. The tracker runs as the generator's end step in track mode. */
#ifndef SPLICER_TRIGGER_AFP_END_TRACK_H
#define SPLICER_TRIGGER_AFP_END_TRACK_H

#include "audio_fingerprint.h"

#include <stdint.h>
#include <stdio.h>

#define AFP_TRACK_REF_WORDS 3000
#define AFP_TRACK_WINDOW_MS 1200
#define AFP_TRACK_HISTORY 300
#define AFP_TRACK_NOISE_WORDS 18
/* Words kept before the compared window when the buffer is compacted. */
#define AFP_TRACK_KEEP_BEHIND 45

/* Reference words used after the end of the signature file. */
extern const uint16_t g_rand_fp_vals[AFP_TRACK_NOISE_WORDS];

typedef struct afp_track_hist {
    int tracked_ms;
    int total;
    int first;
    int second;
    int diff; /* first - second */
    int rise; /* total - previous total, at most 20 */
} afp_track_hist_t;

typedef struct afp_end_track {
    int active;
    char sigid[AFP_SIGID_LEN];
    FILE *ref_file;
    uint16_t ref_buf[AFP_TRACK_REF_WORDS]; /* filled linearly from index 0 */
    int ref_rd, ref_wr;
    int T;             /* frames per tracking window */
    int win_words;     /* 3T */
    int gen_rd;        /* word index into the generator ring */
    int tracked_ms;    /* promo start to the end of the compared window */
    int ref_offset_ms; /* promo start to the reference's first frame */
    int expected_ms;
    int match_th, low_th;
    int since_realign;
    int consec_realigns;
    int bad_frames;
    int noise_idx;
    afp_track_hist_t hist[AFP_TRACK_HISTORY];
    int hist_idx;
} afp_end_track_t;

/* Starts tracking `id`, detected `ms` after its start (the generator's own detection offset
 * places the windows). 0: tracking; negative: the file cannot be opened or is too short. */
int afp_end_detect_start(afp_gen_ctx_t *gen, const char *id, const char *path, int ms);
/* One tracking step; *ended = 1 with the two durations in ms once the promo has ended. */
void afp_detect_promo_exit(afp_gen_ctx_t *gen, int *ended, int *offset_from_end, int *played);
void afp_end_detect_stop(afp_gen_ctx_t *gen);
/* Stops tracking and frees the tracking state (at generator teardown). */
void afp_end_detect_release(afp_gen_ctx_t *gen);
/* The tracking state, or NULL before the first start. */
afp_end_track_t *afp_end_track_state(afp_gen_ctx_t *gen);

/* Tries the reference n/2 frames either side of the current read index; moves it when a
 * candidate beats the current total by more than the hysteresis. */
void realign_ref_and_gen_pos(afp_gen_ctx_t *gen, int *first, int *second, int *total, int candidates);

/* Matching bits of `words` reference words from ref_index against ring words from ring_index
 * (wrapping at ring_size): first half, second half and their sum. Returns -1 without comparing
 * when the reference words are not all inside [0, ref_size). */
int compute_hamming_distance_bet_bufs(const uint16_t *ref, int ref_index, int ref_size, const uint16_t *ring,
                                      int ring_index, int ring_size, int words, int *first, int *second,
                                      int *total);

/* Ms of audio in `frames` sample frames, in 64 bits: a 32-bit frames x 1000 overflows after
 * 44 s at 48 kHz. */
int64_t afp_frames_to_ms(int64_t frames, int sample_rate);

#endif
