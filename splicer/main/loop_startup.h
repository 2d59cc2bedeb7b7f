/* Start-up pieces the two programs that run the loop player's video path share (splicer and
 * spotd): the process's real-time priority, the display exchange queues, the capture task's
 * parameters and command queue, the bypass relay's states and the hand-back of live frames
 * before the capture frees them. Both read the loop-player settings (splicer_config.h). */
#ifndef SPLICER_LOOP_STARTUP_H
#define SPLICER_LOOP_STARTUP_H

#include "display_controller.h"
#include "tvo_buf_records.h"
#include "tvo_omx_cap_params.h"

#include <mqueue.h>

/* Puts the process under SCHED_RR at the maximum priority minus 50 (threads created later
 * inherit it); the priority asked for. A refusal is logged on `category` (on stderr when null, before
 * logging is up) and the program goes on at its priority. */
int loop_set_realtime_priority(const char *category);

/* A display port's queue: records compared by buffer address (compare_display_nodes). */
DisplayPortQueue *loop_make_display_queue(const char *name, TvoBufQOrder::QueueOrder order);
/* Frees the queue and its record queue; null is nothing. */
void loop_free_display_queue(DisplayPortQueue *q);

/* The capture task's parameters from the loop-player settings: input size, mode and interface
 * with its kind (tvo_omx_cap_iface_kind), frame rate, delay, interlacing, fingerprint method. */
void loop_fill_capture_params(tvo_omx_cap_params *p);

/* Creates "/com.telvo.rova.vcapture" (16 messages of VLOOP_CAPTURE_MSG_SIZE, non-blocking), for
 * this program's user and group only: anyone else could reset the capture or switch the live
 * picture. A queue that cannot be made ends the process (abort) after its log line. */
mqd_t loop_create_capture_queue();

/* relay_init with the seven relay states of the loop-player settings (aloop normal, timeout,
 * fatal; vloop normal, timeout, fatal; splicer fatal). relay_init's result (-1: failed). */
int loop_relay_init();

/* The audio loop's delay in ms: frame delay x 1000 / input frame rate + audio delay, in double
 * precision, truncated (the audio delay alone without an input frame rate). */
int loop_audio_delay_ms();

/* Before the capture frees its buffers while the display still runs: the live frames the
 * display has not taken are withdrawn, and the one it composes now comes back at the end of its
 * cycle (waited for up to `wait_ms`). Null is nothing. */
void loop_release_live_frames(DisplayPortQueue *q, unsigned wait_ms);

#endif
