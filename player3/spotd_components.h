/* Entry points of the engine's components as the main task uses them: the TS parse, the audio
 * and video decoder components, the audio render and the A/V renderer, plus the scaler count
 * and the level control that the switch-time arithmetic and the commands reach.
 *
 * Handles are pointer-width (uintptr_t), like the component buffer queues': a component's
 * handle is its context's address. 0 is "none". */
#ifndef SPOTD_COMPONENTS_H
#define SPOTD_COMPONENTS_H

#include <stdint.h>
#include <time.h>

#include "tvo_msg_excg.h"
#include "tvo_squeeze_msg.h"

typedef MsgExcgQ<DynamicSqueezeMsgParams> spotd_squeeze_q_t;

/* ---- TS parse ---- */
/* Creates the TS parse; `eof_cb(cb_arg)` runs at the end of each file. 0 on failure. */
uintptr_t spotd_ts_init(void (*eof_cb)(void *), void *cb_arg, spotd_squeeze_q_t *squeeze);
void spotd_ts_deinit(uintptr_t h);
/* Sends `len` bytes of `text` (its NUL included) to the TS parse's queue. */
int spotd_tsparse_send_msg(uintptr_t h, char *text, int len);
/* The n audio elementary-stream queues and the video queue the parse fills; -1 when n is
 * not the configured number of audio PIDs. */
int spotd_ts_set_tsout_bufq_hndls(uintptr_t h, int n, uintptr_t *audio_queues, uintptr_t video_queue);
/* Filled buffers waiting in the video output queue. */
int spotd_ts_get_vid_frames_qed(uintptr_t h);
void spotd_tsparse_log_curr_ts(uintptr_t h);
/* Test hook: the next file finds a PID table left over, as from a file that never ended. */
void spotd_ts_test_stale_pid_table_next_file(void);

/* ---- audio decoder component ---- */
uintptr_t spotd_auddec_init(void);
int auddec_comp_start_play(uintptr_t comp);
/* Number of tracks into *count, and one input (elementary stream) and one output (PCM)
 * queue per track. Returns the number of tracks. */
int auddec_comp_get_inp_out_bufq_hndls(uintptr_t comp, int *count, uintptr_t *in, uintptr_t *out);
void spotd_auddec_deinit(uintptr_t comp);

/* ---- video decoder component ---- */
uintptr_t spotd_viddec_init(spotd_squeeze_q_t *squeeze_q);
int viddec_comp_start_play(uintptr_t comp);
int viddec_comp_get_inp_out_bufq_hndls(uintptr_t comp, uintptr_t *in, uintptr_t *out);
int viddec_get_out_frame_buf_params(uintptr_t comp, int *width, int *height, int *preload_frames);
int spotd_viddec_set_scalar_resize_height(uintptr_t comp, int flag, int height);
void spotd_viddec_deinit(uintptr_t comp);

/* ---- scaler ---- */
/* Scaler input and output buffers in flight. */
int tvo_player_sc_GetNumScalarInpOutBufs(void);

/* ---- audio render ---- */
typedef struct {
    int aud_inp_type;      /* 1 mono, 2 stereo */
    int num_aud_pids;
    int silence_adj_in_ms;
    int dtmf_track;
} __aud_render_init_params_t;
uintptr_t audio_render_init(__aud_render_init_params_t *params);
int aud_render_set_pb_hndl(uintptr_t ctxt, void *pipe);
int spotd_aud_render_set_inpbufq_hndls(uintptr_t ctxt, int count, uintptr_t *handles);
/* Sends "aplay_start <start_ms>" to the audio loop. 0. */
int spotd_aud_render_start_play(uintptr_t ctxt, uint64_t start_ms);
/* Samples written since the last reset. */
int64_t aud_render_get_num_aud_frames_sent(void);
/* Samples of the file that ended last (0: none ended since the previous call). */
int64_t aud_render_get_num_aud_frames_sent_for_last_file(void);
/* Sets 0; 0. */
int spotd_aud_render_get_played_dur(uintptr_t ctxt, unsigned *ms);
/* Stops the task and frees the render. */
void aud_render_comp_deinit(uintptr_t ctxt);
/* In spotd (1) the end of playback is not signalled to the audio loop and a fatal end sends
 * the player's fatal keepalive first; splicer (0) is the default. Set before init. */
void spotd_aud_render_set_spotd_program(int spotd);

/* ---- A/V renderer ---- */
typedef struct {
    int frame_width;
    int frame_height;       /* with top padding */
    int num_scaler_out_bufs;
    uintptr_t aud_render;
    int mode;               /* 1 playout, 2 localization */
    int *state;             /* the main task's state word */
    char rescue_folder[128];
    void *display_controller;
    void *display_queue;    /* Player_Display_Q */
} av_render_init_params_t;
uintptr_t av_render_init(av_render_init_params_t *params);
void av_render_deinit(uintptr_t h);
int spotd_av_render_set_inpbufq_hndls(uintptr_t h, uintptr_t bufq);
int spotd_av_render_set_play_offset_time(uintptr_t h, struct timespec *t);
int spotd_av_render_set_abort_offset_time(uintptr_t h, struct timespec *t);
int spotd_av_render_get_frames_qed_at_driver(uintptr_t h);
void spotd_av_render_log_buf_status(uintptr_t h);
int spotd_av_render_set_crop_height(uintptr_t h, int height);
/* Kept for callers of old; logs that it is deprecated and does nothing. */
void spotd_enable_disable_alpha_blending(uintptr_t h, int enable);

/* ---- subtitle burn-in, as the renderer calls it ---- */
/* A handle, or null when subtitles are off or missing for the asset. */
void *subh_open(char *asset_id, const char *video_mode);
/* Shows the subtitle due at `position` (90 kHz). */
int subh_display(void *handle, int64_t position);
int subh_close(void *handle);

/* ---- audio render, as the A/V renderer calls it ---- */
/* Sends the audio loop its play start (monotonic ms). */
int spotd_aud_render_start_play(uintptr_t ctxt, uint64_t start_ms);
/* Sample frames written since the last reset. */
int64_t aud_render_get_num_aud_frames_sent(void);
/* Sample frames of the file that ended last (0 when none). */
int64_t aud_render_get_num_aud_frames_sent_for_last_file(void);

/* ---- audio level control ---- */
void adp_set_alc_params(unsigned enabled, int delta_db, unsigned peak_pcm_local_ad);
void adp_set_nw_pcm_level(int level);
void adp_set_alc_scales_pcm(int on);

#endif
