/* The media player engine's main task: creates and wires the components, owns the command
 * queue, keeps the ring of files to play, starts each file in turn and turns splice and
 * live on/off commands into switch times. Mode 1 (localization, `splicer`) reads
 * "/com.telvo.rova.mediaPlayer"; mode 0 (playout, `spotd`) "/com.telvo.rova.spotd.main_task".
 *
 * Handles are the context's address (pointer width); 0 is "none". */
#ifndef SPOTD_MAIN_TASK_H
#define SPOTD_MAIN_TASK_H

#include <stdint.h>

class EventHandler;

#define SPOTD_MODE_PLAYOUT 0
#define SPOTD_MODE_LOCALIZATION 1
#define SPOTD_STATE_IDLE 1
#define SPOTD_STATE_PLAYING 2
#define SPOTD_STATE_STOPPING 3

#define SPOTD_MAIN_TASK_Q_LOCALIZATION "/com.telvo.rova.mediaPlayer"
#define SPOTD_MAIN_TASK_Q_PLAYOUT "/com.telvo.rova.spotd.main_task"
#define SPOTD_MAIN_TASK_Q_MSGS 32
#define SPOTD_MAIN_TASK_Q_MSG_SIZE 8192
#define SPOTD_MAX_AUD_TRACKS 16

#define SPOTD_POLICY_MGR_QUEUE "/com.telvo.rova.spotd.policy_mgr"
#define SPOTD_GEL_QUEUE "/com.telvo.rova.gel"
#define SPOTD_VCAPTURE_QUEUE "/com.telvo.rova.vcapture"
#define SPOTD_ALOOP_QUEUE "/com.telvo.rova.splicer.aloop"
#define SPOTD_FPDETECT_QUEUE "/com.telvo.rova.splicer.fpdetect"
#define SPOTD_OVERLAYD_QUEUE "/com.telvo.rova.overlayd"
#define SPOTD_IRD_ADEC_QUEUE "/com.telvo.rova.rova_ird.adec"
#define SPOTD_VIDDEC_QUEUE "/com.telvo.rova.spotd.viddec"
#define SPOTD_AUDRENDER_QUEUE "/com.telvo.rova.spotd.audrenderer"

/* Creates the components, the queue and the task thread; the process-wide context. 0 when
 * the queue cannot be created or the thread cannot start; a component that cannot be
 * created ends the process after its log line. */
uintptr_t spotd_main_task_init(int mode, void *display_controller, void *display_queue, EventHandler *event_handler);
/* Sends "command=quit_play", joins the thread (which tears the components down), then
 * closes and unlinks the queue and frees the context. */
void spotd_main_task_deinit(uintptr_t handle);
/* `length` bytes (the text with its NUL) to the task's queue at priority 0; waits while full. */
int spotd_main_task_send_msg(uintptr_t handle, const char *text, int length);
/* End-of-file callback of the TS parse: sends "command=ts_parse_eof". */
void spotd_on_ts_parse_eof(void *ctx);
/* Hands the audio-loop playback pipe to the audio render. 0, or -1 without a handle. */
int spotd_main_task_set_aud_pb_hndl(uintptr_t handle, void *pipe);

/* Accessors: plain reads, no lock. */
int spotd_main_task_get_audout_vidout_bufq_hndls(uintptr_t h, int *n, uintptr_t *pcm_queues, uintptr_t *frame_queue);
uintptr_t spotd_main_task_get_aud_render_hndl(uintptr_t h);
uintptr_t spotd_main_get_av_render_comp_hndl(uintptr_t h);
int spotd_main_task_free_player_out_buf(uintptr_t h, unsigned char *data);
/* 1 when the state word is playing, else 0. */
int spotd_main_task_chk_if_play_state(void *state);
/* The task's state (1 idle, 2 playing, 3 stopping). */
int spotd_main_task_get_state(uintptr_t h);
int spotd_main_get_display_frames_qed(void);
int spotd_main_getvdisp_frames_qed(void *ctx);
void spotd_main_task_log_bufstatus(void *ctx);
void spotd_main_task_log_bufstatus_with_hndl(uintptr_t h);
void spotd_global_print_bufstatus(void);
void g_spotd_main_task_log_bufstatus(void);

/* Senders: open the queue by name, send at priority 0, close. 0 when sent, -1 otherwise. */
int spotd_send_msg_to_aloop(const char *text, int len);
int spotd_send_msg_to_overlayd(const char *text, int len);
int spotd_send_msg_to_rova_ird_decoder_comp(const char *text, int len);

#endif
