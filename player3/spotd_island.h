/* Islands (ad breaks) of `splicer`: reading an announced island's playlist lines into the
 * main task's ring of files, filling missing ads with rescue clips, the queue of announced
 * islands, and the as-run record ("adplayed") of each ad shown, sent to asrund.
 *
 * The main task owns the ring and its state machine; it reaches this module through one
 * context and hands it the few operations the island code needs of it (spotd_island_ops_t).
 * All calls come from the main task's thread; nothing here is locked. */
#ifndef SPOTD_ISLAND_H
#define SPOTD_ISLAND_H

#include "spotd_player_cmd.h"
#include "spotd_rescue_mgr.h"

/* Islands announced and not yet completed that the island queue keeps. */
#define SPOTD_MAX_ISLANDS 4
/* Entries of the main task's ring; one island never queues more, so that it cannot
 * overwrite files still waiting there. */
#define SPOTD_RING_ENTRIES 128
/* The as-run daemon's command queue. */
#define SPOTD_ASRUND_QUEUE "/com.telvo.rova.asrund"
/* Status of an as-run record: shown whole, or cut by a stopi. */
#define SPOTD_ASRUN_STATUS_PLAYED 1
#define SPOTD_ASRUN_STATUS_ABORTED 9

/* What the island code needs of the main task. */
typedef struct {
    void *ctx;
    /* Appends one entry to the ring of files to play (play_new_file's queueing, without
     * starting anything). Called in play order, only for files of one island at a time. */
    void (*queue_file)(void *ctx, const spotd_player_cmd_t *entry);
    /* Starts the next file when the main task is idle and files are queued. May be null. */
    void (*start_if_idle)(void *ctx);
    /* Sends one as-run record: `len` is the text's length, the NUL follows it. Null:
     * spotd_send_msg_to_asrund. */
    int (*send_to_asrund)(void *ctx, const char *text, int len);
} spotd_island_ops_t;

/* Settings of the island code (the main task copies them from the player settings). */
typedef struct {
    int localization;                  /* 1 in `splicer`; the last-ad adjustment only there */
    char media_folder[128];            /* avfiles_path */
    char rescue_folder[128];           /* rescue_files_path */
    int rescue_for_missing_ads;        /* rescue_for_missing_ads */
    spotd_rescue_mgr_handle rescue_mgr; /* 0: none; not owned */
    int start_timecode_ms;             /* localization_start_timestamp */
    int adjust_last_file_in_island;    /* adjust_last_file_in_island */
    int max_island_dur_adjustment_ms;  /* max_island_dur_adjustment_ms */
} spotd_island_config_t;

typedef struct spotd_island_ctx spotd_island_ctx;

/* Creates the island context with an empty island queue. Null when `ops` lacks queue_file
 * or memory runs out. Both structs are copied. */
spotd_island_ctx *spotd_island_create(const spotd_island_config_t *cfg, const spotd_island_ops_t *ops);
void spotd_island_destroy(spotd_island_ctx *ctx);

/* Reads the island's playlist lines and queues their files (with rescue clips for missing
 * ads when so configured), then lets the main task start when idle. On return
 * island->num_ads holds the ads actually queued (an ad replaced by rescue clips counts)
 * and island->ad_file_counts their file counts in that order; the last queued file is
 * marked last in island. Returns island->num_ads. */
int spotd_localization_msg_handler(spotd_island_ctx *ctx, spotd_localization_msg_t *island);

/* Appends an island to the island queue. An island without ads is not kept (0); more than
 * SPOTD_MAX_ADS_IN_ISLAND ads or a full queue is refused with a log line (-1). */
int spotd_island_enqueue(spotd_island_ctx *ctx, const spotd_localization_msg_t *island);

/* The as-run step of vid_disp_completed: `display_start` is "seconds.microseconds" (wall
 * clock), `aborting` the main task's flag set by a stopi that cut the island. Sends the
 * front island's record for an ad played from its own file, counts rescue clips, and drops
 * the island when it is complete or was aborted. */
void spotd_localization_send_msg_to_asrund(spotd_island_ctx *ctx, const char *filename, const char *display_start,
                                           int duration_ms, const char *cookie, int aborting);

/* Islands in the queue, and the n-th of them (0 = the one being played; null past the end). */
int spotd_island_count(spotd_island_ctx *ctx);
const spotd_localization_msg_t *spotd_island_peek(spotd_island_ctx *ctx, int n);

/* Formats an "adplayed" record into `out` (size `size`); returns snprintf's result. */
int spotd_island_format_adplayed(char *out, int size, int island_id, int ad_id, const char *display_start,
                                 int duration_ms, int status, const char *cookie);

/* Sends `text` and its NUL (len + 1 bytes) to SPOTD_ASRUND_QUEUE at priority 0, only while
 * the queue holds fewer messages than its maximum. Opens and closes the queue each time.
 * 0 when sent, -1 otherwise (logged). */
int spotd_send_msg_to_asrund(const char *text, int len);

#endif
