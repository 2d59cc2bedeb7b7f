/* The playout policy manager of spotd: outside schedulers post timed commands to its queue
 * (play a file at a time, fill a span with rescue or live-hole clips, stop, live on/off, DTMF
 * tones). It keeps them in an input ring, decides by its state which go on at once and which
 * wait for their time, and turns each into a command of the engine's main task. It chooses
 * rescue clips when an asset is missing or the main task runs out of files, and works out
 * where to start a file played late (spotd_ts_seek). One thread of its own owns all of it;
 * others reach it only through its queue. */
#ifndef SPOTD_POLICY_MGR_H
#define SPOTD_POLICY_MGR_H

#include "spotd_rescue_mgr.h"

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#define SPOTD_POLICY_MGR_QUEUE_NAME "/com.telvo.rova.spotd.policy_mgr"
#define SPOTD_POLICY_MGR_Q_MSGS 16
#define SPOTD_POLICY_MGR_Q_MSG_SIZE 8192
/* The ring's slots; head equal to tail means empty, so one slot stays free. */
#define SPOTD_POLICY_MGR_RING_SLOTS 128
#define SPOTD_POLICY_MGR_MAX_WAITING (SPOTD_POLICY_MGR_RING_SLOTS - 1)
#define SPOTD_POLICY_MGR_MAX_PAIRS 128

#define SPOTD_POLICY_MGR_NORMAL_MODE 1
#define SPOTD_POLICY_MGR_PLAYING_MODE 2
#define SPOTD_POLICY_MGR_RESCUE_MODE 3
#define SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE 4

/* Where a play command's file comes from (create_play_new_file_msg). */
#define SPOTD_POLICY_FILE_NORMAL 1    /* media folder, else rescue folder; type "normal" */
#define SPOTD_POLICY_FILE_RESCUE 2    /* rescue folder; type "rescue" */
#define SPOTD_POLICY_FILE_LIVE_HOLE 3 /* live-hole folder; type "rescue" */

/* create_play_new_file_msg results besides the text length */
#define SPOTD_POLICY_ASSET_MISSING (-1)
#define SPOTD_POLICY_SEEK_FAILED (-99)

/* The last rescue's source */
#define SPOTD_POLICY_RESCUE_NONE 0
#define SPOTD_POLICY_RESCUE_FOLDER 1
#define SPOTD_POLICY_RESCUE_LIVE_HOLE 2

/* "liveon"/"liveoff" type values */
#define SPOTD_POLICY_TYPE_AT_FILE_BOUNDARY 1
#define SPOTD_POLICY_TYPE_ABS_TIME 2

/* One received command, zeroed for every message. */
typedef struct {
    char command[256];
    char asset_id[128];
    struct timespec timestamp; /* for play_live_hole also start_timestamp */
    int32_t av_offset_ms;
    int32_t duration_ms;
    int32_t seek_offset_ms; /* output of the seek */
    char cookie[36];
    uint64_t byte_offset;
    int32_t start_timecode_ms;
    int32_t do_seek;
    char dtmf_sequence[32];
    int32_t segment_id; /* 1 when not given */
    struct timespec start_timestamp;
    struct timespec end_timestamp;
    int32_t type;
    int32_t segment_seek;
    int32_t offset_ms;
} spotd_policy_mgr_inp_msg_t;

typedef struct {
    int32_t state;
    mqd_t queue;
    uintptr_t main_task;
    pthread_t thread;
    int32_t head;
    int32_t tail;
    int32_t count;
    spotd_policy_mgr_inp_msg_t ring[SPOTD_POLICY_MGR_RING_SLOTS];
    int32_t stop_pending;
    int32_t num_aud_pids;
    int32_t aud_pids[8];
    int32_t vid_pid;
    char media_folder[128];
    char rescue_folder[128];
    spotd_rescue_mgr_handle rescue_mgr;
    int32_t live_hole_onoff;
    char live_hole_folder[128];
    spotd_rescue_mgr_handle live_hole_rescue_mgr;
    int32_t last_rescue_kind;
    int32_t frame_rate; /* frames per 100 s */
} spotd_policy_mgr_ctxt_t;

/* Creates the queue (owner and group only), copies the player settings, creates the rescue
 * managers and starts the thread "spotd_pol_mgr", which sends to the main task `main_task`
 * (spotd_main_task_send_msg). Null when the queue or the thread cannot be made; a rescue
 * folder without clips ends the process. */
spotd_policy_mgr_ctxt_t *spotd_policy_mgr_init(uintptr_t main_task);

/* Sends "quit" to the thread, joins it, closes and unlinks the queue, frees everything. */
void spotd_policy_mgr_deinit(spotd_policy_mgr_ctxt_t *ctx);

#endif
