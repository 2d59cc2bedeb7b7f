/* The engine's decoder component tasks: the audio component runs one decoder per distinct
 * audio PID (the DSP audio decoder, or the AC-3 pass-through when AC-3 is enabled), the video
 * component the video decoder followed by the scaler. Each has its own message queue and thread;
 * the TS parse announces every file on both queues ("ts_start_of_file_event  <name> <start ms>")
 * and the tasks hand the start times to their decoders file by file while calling their
 * processing steps.
 *
 * The entry points the main task calls are declared in spotd_components.h; these are the rest. */
#ifndef SPOTD_DEC_COMPS_H
#define SPOTD_DEC_COMPS_H

#include <stdint.h>

#include "spotd_components.h"

#define SPOTD_AUDDEC_QUEUE "/com.telvo.rova.spotd.auddec1"
#define SPOTD_VIDDEC_QUEUE "/com.telvo.rova.spotd.viddec"
/* Owner and group only: the TS parse and the main task run in the same process. */
#define SPOTD_DEC_QUEUE_MODE 0660
#define SPOTD_DEC_QUEUE_MSGS 16
#define SPOTD_DEC_QUEUE_MSG_SIZE 256
#define SPOTD_DEC_PENDING_FILES 32
#define SPOTD_AUDDEC_MAX_DECODERS 8
#define SPOTD_COMP_STATE_STARTED 5

/* Sends `len` bytes of `text` to the component's queue (priority 0): 0, or -1. */
int auddec_comp_send_msg(uintptr_t comp, const char *text, int len);
int viddec_comp_send_msg(uintptr_t comp, const char *text, int len);

/* Wake-ups of the tasks; handed to the decoders with the component as argument. */
void auddec_out_empty_buf_avail_notify(void *comp);
void auddec_inp_filled_buf_avail_notify(void *comp);
void viddec_out_empty_buf_avail_notify(void *comp);
void viddec_inp_filled_buf_avail_notify(void *comp);

#endif
