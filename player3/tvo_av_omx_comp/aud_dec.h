/* The engine's audio decoder: one instance per audio PID drives one DSP audio decoder
 * ("OMX.TI.DSP.AUDDEC") and turns the elementary-stream units the TS parse puts into its input
 * queue into 16-bit stereo PCM at 48 kHz in its output queue, which the audio render empties.
 *
 * Timing rules of every file: output stamped before the file's start time is dropped and a late
 * first output is preceded by silence; PCM leaves only up to the video position of the unit in
 * the decoder; at the end-of-file marker the audio is cut or padded to the video length, and an
 * empty buffer (filled length 0) follows as the end-of-file marker for the audio render.
 *
 * Output buffers (spotd_buf_t of the output queue): data = interleaved 16-bit little-endian
 * stereo samples (L, R), filled_len = 4 x samples (at most the buffer size, a multiple of 4),
 * time_ms = the play position reached after the buffer, counted from the file's start in ms;
 * filled_len 0 ends a file.
 *
 * The level control scales decoded PCM to the network's audio level (local ads of `splicer`).
 *
 * All calls but the level control take the decoder's mutex; the OMX callbacks never wait. */
#ifndef TVO_AUD_DEC_H
#define TVO_AUD_DEC_H

#include <stdint.h>

#include "tvo_omx_ev_handler.h"

#define AUDDEC_TYPE_AAC 1
#define AUDDEC_TYPE_MPEG 2
#define AUDDEC_RING_SIZE 256

typedef struct {
    int sample_rate;                   /* 48000 */
    int num_inp_bufs;
    int num_out_bufs;                  /* at most AUDDEC_RING_SIZE */
    int inp_buf_size;
    int out_buf_size;
    int vid_frame_rate;                /* frames per 100 s: 2500, 2997, 5994 */
    void (*out_empty_notify)(void *);  /* carried for the component, not registered */
    void *out_empty_notify_arg;
    void (*inp_filled_notify)(void *);
    void *inp_filled_notify_arg;
    int dec_type;                      /* AUDDEC_TYPE_AAC or AUDDEC_TYPE_MPEG */
} __auddec_init_params_t;

typedef struct {
    int done;               /* 1: the file ended in this step, the rest are its statistics */
    int64_t num_vid_frames;
    int tot_aud_ms;
    int tot_vid_ms;
    int64_t tot_samples;    /* samples released (done 0: so far in the file) */
} __auddec_out_params_t;

/* The decoder in Loaded -> Idle with its buffers, or null on failure (logged). */
void *auddec_init(__auddec_init_params_t *params);
/* To Executing: 0, or -1 when the command fails, the component reports an error or does not
 * finish in time. */
int auddec_start(void *h);
/* One processing step (component task). */
int auddec_omx_comp_process(void *h, __auddec_out_params_t *out);
/* Arms the start-time rule for the next file. */
int auddec_omx_comp_set_start_time_of_newfile(void *h, unsigned start_ms);
/* Filled units waiting in the input queue. */
int auddec_omx_comp_check_inp_avail(void *h);
int auddec_get_inp_out_bufq_hndls(void *h, uintptr_t *in, uintptr_t *out);
/* Idle, Loaded, frees everything: 0, or -1 at the first failing step (logged; the rest is not
 * freed then, as the component may still hold the buffers). */
int auddec_deinit(void *h);

/* The component's OMX handle (tests). */
void *auddec_omx_handle(void *h);
/* The client's event context (tests shorten its wait bound). */
tvo_omx_ev_ctxt_t *auddec_get_ev_ctxt(void *h);

/* Level control, one per process. */
void adp_set_alc_params(unsigned enabled, int delta_db, unsigned peak_pcm_local_ad);
void adp_set_nw_pcm_level(int level);
/* Whether the gain is applied to the samples: 1 in `splicer`, 0 (the default) in `spotd`, where
 * the two calls above only keep their values. */
void adp_set_alc_scales_pcm(int on);
/* The gain now in force (Q15). */
int adp_get_alc_gain(void);
/* One sample through the level control: (s x gain) >> 15, saturated to 16 bits. */
int16_t adp_alc_scale_sample(int16_t s, int gain);

#endif
