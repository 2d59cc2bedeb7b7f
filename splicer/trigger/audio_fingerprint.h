/* Audio fingerprint generation and matching.
 *
 * The monitored track of the programme is low-passed and decimated by 4, cut into frames of
 * 1024 decimated samples one shift window apart, and each frame gives 48 fingerprint bits from
 * the changes of 49 band energies between 300 and 6000 Hz. The newest match window of bits is
 * compared with the first match window of every registered reference; a reference whose score
 * peaks and then stays put long enough is reported as detected, with the time elapsed since
 * the promo began. Only the trigger task calls into a generator; nothing is locked. */
#ifndef SPLICER_TRIGGER_AUDIO_FINGERPRINT_H
#define SPLICER_TRIGGER_AUDIO_FINGERPRINT_H

#include <stdint.h>
#include <stdio.h>

#include "gain_estimator.h"

#define AFP_FRAME_LEN 1024
#define AFP_DECIMATION 4
#define AFP_NUM_BANDS 49
#define AFP_BITS_PER_FRAME 48
#define AFP_WORDS_PER_FRAME 3
#define AFP_MAX_SIGS 256
#define AFP_MAX_REF_WORDS 1034
#define AFP_SIGID_LEN 64
#define AFP_PATH_LEN 512
#define AFP_MAX_TRACKS 32
#define AFP_VERSION_LEN 64
#define AFP_MAX_MATCH_DURATION 1300
#define AFP_RING_SPAN_MS 3600
#define AFP_TARGET_PEAK 22937.6
#define AFP_LOW_LEVEL_PEAK 800
#define AFP_CALL_BUDGET_US 20000
#define AFP_MODE_DETECT 1
#define AFP_MODE_TRACK 2

typedef void (*afp_log_fn)(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Process-wide shift window in ms, written when a generator is created. */
extern int SHIFT_WINDOW_DUR;

/* Band edges in Hz (50 edges, 49 bands) and the Hann window of a frame. */
extern const int gui_log_freq_300_to_6000_Hz[AFP_NUM_BANDS + 1];
extern const float *const gkd_hanning_win_1024;
/* Number of set bits of each byte value. */
extern const uint8_t BitsSetTable256[256];

typedef struct afp_gen_params {
    int sample_rate;
    int stereo;              /* 1: the monitored value is the average of two channels */
    int match_duration;      /* ms, at most 1300 */
    int lowdb_pulldown;      /* non-zero: frames peaking at most 800 count as silence */
    afp_log_fn err_log;
    afp_log_fn info_log;
    char version[AFP_VERSION_LEN]; /* version text reference files must carry */
    float peak_wait_factor;  /* (1300 - match duration) / match duration */
    int channels;            /* 16-bit values per sample frame */
    int primary_track;       /* 1-based position of the monitored value in a frame */
    int track_sig_map[AFP_MAX_TRACKS];
    int shift;               /* ms */
} afp_gen_params_t;

/* Header of a signature file, kept in its slot. */
typedef struct afp_sig_header {
    char signature_name[128];
    uint32_t duration;
    char version[128];
    uint32_t vwm_promo_id;
    uint32_t awm_noise_seed;
    uint32_t low_db_flag;
    uint32_t ref_offset;
} afp_sig_header_t;

typedef struct afp_ref_slot {
    int search;
    int peaked;
    int ms_since_peak;
    int play_value;
    char sigid[AFP_SIGID_LEN];
    char path[AFP_PATH_LEN];
    int num_words;
    uint16_t ref_words[AFP_MAX_REF_WORDS];
    int h0, h1, h2;
    int peak_score;
    int candidate_offset;
    int duration;
    int vwm_promo_id;
    uint32_t awm_noise_seed;
    uint32_t low_db_flag;
    int ref_offset;
    afp_sig_header_t header;
    long file_pos; /* just after the loaded words; end tracking reads on from there */
} afp_ref_slot_t;

typedef struct afp_detect_result {
    int play_value;
    char sigid[AFP_SIGID_LEN];
    char path[AFP_PATH_LEN];
    int score;
    int ms_since_promo_start; /* detect mode: promo play time at the newest buffered sample */
    int played_duration;      /* track mode: promo start to tracked end, ms */
    int offset_from_end;      /* track mode: tracked end to newest buffered sample, ms */
    int duration;
    uint32_t awm_noise_seed;
    uint32_t low_db_flag;
} afp_detect_result_t;

typedef struct downsample_params {
    int decimation;
    int sample_rate;
    int stereo;
    int channels;
    int primary_track;
} downsample_params_t;

typedef struct downsampler {
    int decimation;
    int sample_rate;
    int stereo;
    int channels;
    int primary_track;
    int32_t x1, x2, y1, y2; /* filter states */
    int phase;
    int block_peak;
} downsampler_t;

struct afp_gen_ctx;
/* One step of promo end tracking, run for each frame in track mode while set; it fills the
 * ended flag and, at the end, the offset from the end and the played duration. */
typedef void (*afp_end_step_fn)(struct afp_gen_ctx *gen, int *ended, int *offset_from_end, int *played);

typedef struct afp_gen_ctx {
    afp_gen_params_t params;

    /* derived constants */
    int W;                 /* frames per match window */
    int L;                 /* words per match window */
    int hop;               /* decimated samples per shift */
    int strong_peak_th;
    int peak_th;
    int track_low_th;
    int log_th;
    int rise_th;
    int low_level_th;
    int peak_wait;         /* ms */
    int frame_ms;

    /* decimated samples */
    int16_t *dwn_sampled_aud;
    int capacity;          /* sample rate x 8 / 4; 1024 spare entries follow */
    int wr_pos, rd_pos;

    int32_t *fft_buf;      /* 4 x 1024 */
    float band_energy[2][AFP_NUM_BANDS + 1];
    int cur_band;
    int band_bins[AFP_NUM_BANDS + 1];

    /* fingerprint ring of R words; the words are mirrored at [R, 2R) so that any window of
     * up to R words can be read without wrapping */
    uint16_t *fp_ring;
    int ring_words;        /* R */
    int ring_wr;           /* word index */
    int ring_bit;

    afp_ref_slot_t *slots; /* AFP_MAX_SIGS */
    int num_sigs;
    int cand[AFP_MAX_SIGS];
    int num_cand;
    int peaked[AFP_MAX_SIGS];
    int num_peaked;
    int best_slot;

    int det_offset_ms;

    downsampler_t *dwn;
    gain_estimator_t *gain_est;
    afp_log_fn err_log;
    afp_log_fn info_log;
    char version[AFP_VERSION_LEN];
    int primary_track;
    int track_sig_map[AFP_MAX_TRACKS];

    /* promo end tracking: set by the tracker while it follows a promo */
    afp_end_step_fn end_step;
    void *end_state;
    char end_sigid[AFP_SIGID_LEN];
    int end_duration;

    /* registered slots by signature id: slot indices in registration order */
    int by_id[AFP_MAX_SIGS];
    int num_by_id;
} afp_gen_ctx_t;

typedef struct afp_sigid_play {
    const char *sigid;
    int play_value;
} afp_sigid_play_t;

/* Creates a generator. NULL when the parameters cannot work (the reason goes to the error
 * log) or memory is short; "audio_fingerprint_init function failed" is printed then. */
afp_gen_ctx_t *audio_fingerprint_init(const afp_gen_params_t *params);
void audio_fingerprint_deinit(afp_gen_ctx_t *ctx);

/* Consumes `count` interleaved 16-bit values. *detected is 0 on entry and 1 when a detection
 * (mode 1) or a promo end (mode 2) happened in this call. Returns 0. */
int audio_fingerprint_gen(afp_gen_ctx_t *ctx, const int16_t *samples, int count, int *detected, int mode,
                          afp_detect_result_t *out);

int audio_fingerprint_reset_state(afp_gen_ctx_t *ctx, int clear_history);
void audio_fingerprint_unregister_ref_sigs(afp_gen_ctx_t *ctx);
int audio_fingerprint_set_all_sigids_search(afp_gen_ctx_t *ctx);
int audio_fingerprint_set_sigids_to_search(afp_gen_ctx_t *ctx, int n, const afp_sigid_play_t *list);
void afp_get_candidate_match_sig_ids(afp_gen_ctx_t *ctx, int *count, char *buf, int size);
int afp_get_promo_info(afp_gen_ctx_t *ctx, const char *id, int *duration, char *path);
int afp_vwm_get_det_promo_details(afp_gen_ctx_t *ctx, int vwm_promo_id, afp_detect_result_t *out);
int afp_vwm_reset_vwm_variables(afp_gen_ctx_t *ctx);

/* The registered slot of a signature id, or NULL. */
afp_ref_slot_t *afp_find_slot_by_id(afp_gen_ctx_t *ctx, const char *id);

/* The generator's peak wait factor for a match duration: (float)(1300 - d) / d. */
float afp_peak_wait_factor(int match_duration);

/* Downsampler: IIR low-pass and decimation of the monitored value. */
downsampler_t *downsample_init(const downsample_params_t *params);
/* Reads `frames` sample frames of `in`, writes the decimated values (times gain) to out and
 * returns how many; *block_peak is the largest |filter output| of them, -1 when none. */
int downsample_process(downsampler_t *p, const int16_t *in, int frames, float gain, int16_t *out,
                       int *block_peak);
void downsample_deinit(downsampler_t *p);

/* Signature files: the header reader and the loading of references into slots. */
int read_fp_header(FILE *f, afp_sig_header_t *record, afp_log_fn error_log, const char *required_version);
int audio_fingerprint_register_ref_sigs(afp_gen_ctx_t *ctx, const char *directory, int n, const char *ids[]);
/* One fingerprint word of a signature file: 1 read, 0 no number here, EOF at the end. */
int afp_read_sig_word(FILE *f, uint16_t *w);

/* The trigger task's log callbacks: a line feed is appended and the line logged at priority
 * 300 (error) or 600 (info) on "com.telvo.rova.splicer.trigger". */
void afp_trigger_err_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void afp_trigger_info_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
