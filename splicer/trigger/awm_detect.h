/* The audio watermark task ("awm_task"): keeps the monitored programme audio of the buffer
 * notices in a history, and on a request of trigger verification tests whether the promo's
 * watermark is in the last second of it, answering "fp_awm_presence_detected %d" on the
 * detection queue.
 *
 * Queue "/com.telvo.rova.splicer.awm_detect" (mode 0660, 16 messages of 512 bytes):
 *   "awm_new_buf <address> <values>"  interleaved 16-bit values at that address in this
 *       process; taken only inside a span that send_msg_to_awm announced and not yet taken
 *   "awm_det_wm_ext_bits <seed> <low dB flag> <ms>"  one presence test */
#ifndef SPLICER_TRIGGER_AWM_DETECT_H
#define SPLICER_TRIGGER_AWM_DETECT_H

#include <stdint.h>

#define AWM_QUEUE "/com.telvo.rova.splicer.awm_detect"
#define AWM_QUEUE_MSGS 16
#define AWM_QUEUE_MSG_LEN 512

/* Task states. */
enum { AWM_STATE_IDLE = 0, AWM_STATE_WAITING = 1, AWM_STATE_BUSY = 2 };

/* Starts the task once per process (a later call keeps the running one): 0, -1 when the queue,
 * the buffers, the residual generator or the detector cannot be had (logged; no task). */
int awm_init(int audio_track_type, int channels, int primary_track);

/* Posts text at priority 1 while the task waits for a message; dropped otherwise (-1). An
 * "awm_new_buf" text announces its span here, for the task's check. */
int send_msg_to_awm(const char *msg, int len);

/* The task's state (AWM_STATE_*). */
int awm_state(void);

/* Samples the history holds (for tests and logs). */
int awm_history_fill(void);

/* Sets up the detector's reference and FFT plans: 0, or ends the process with status 2 when
 * memory is short. */
int detect_wm_presence_init(void);

/* Presence of `seed`'s watermark in residual audio (windows of 8192 at a hop of 4096, normal
 * level insertion) or in raw audio from the promo start (low level). *present = 1 or 0.
 * Returns the number of windows examined. */
int detect_wm_presence(const int16_t *residual, int count, unsigned seed, int *present);
int detect_wm_presence_for_lowdb(const int16_t *samples, int count, unsigned seed, int *present);

/* y[k] = x[k] conj(r[k]) for `bins` complex values (real part first) in place over x, in 32-bit
 * arithmetic that wraps around (as the detector's fixed-point products do). */
void awm_cross_spectrum(int32_t *x, const int32_t *r, int bins);

/* The vote over the windows' peak positions: a position counts the later ones within 3 of it
 * (the first such key from p - 3 up); 1 when one counts at least n / 2. *best (when given):
 * the winning count. */
int awm_vote(const int *positions, int n, int *best = nullptr);

/* The winning count of the last test's vote (for measurements and logs). */
int awm_last_votes(void);

/* One test on the history as the task runs it; returns the answer (1 present, 0 absent). */
int awm_handle_gen_residual_and_det_wm_presence(unsigned seed, unsigned low_db_flag, unsigned samples);

#endif
