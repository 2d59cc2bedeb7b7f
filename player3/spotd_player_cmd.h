/* Commands of the media player engine's main-task queue: the parsed record and the parser.
 *
 * A message is comma-separated name=value pairs; the value of the first pair is the command,
 * whatever its name. Commands and keys are recognised by prefix: the text is compared with
 * each table name over that name's length, in table order, and the first match wins. */
#ifndef SPOTD_PLAYER_CMD_H
#define SPOTD_PLAYER_CMD_H

#include <stddef.h>
#include <stdint.h>

/* Largest message of the main-task queue, its terminating NUL included. */
#define SPOTD_PLAYER_CMD_MSG_MAX 8192
/* Pairs read from one message; later ones are ignored. */
#define SPOTD_PLAYER_CMD_MAX_PAIRS 128
/* Longest DTMF sequence the audio paths play (the tone mixer's sequence buffer). */
#define SPOTD_MAX_DTMF_CHARS 32
/* Island limits: the ad file counts and the cookie table are sized by these. */
#define SPOTD_MAX_ADS_IN_ISLAND 128
#define SPOTD_MAX_COOKIES_IN_ISLAND 64
#define SPOTD_COOKIE_LEN 32

/* Duration that stands for the whole file. */
#define SPOTD_DURATION_WHOLE_FILE 2147483647

/* One parsed command, and one entry of the main task's ring of files to play. */
typedef struct {
    char command[256];          /* value of the first pair */
    char filename[128];
    int av_offset_in_ms;
    char cookie[SPOTD_COOKIE_LEN];
    char primary_cookie[SPOTD_COOKIE_LEN];
    char type[32];              /* "normal", "rescue" */
    char dtmf_seq[36];
    int64_t byte_offset;
    int seek_offset;
    int segment_id;
    int start_timecode_ms;
    int duration;               /* ms; SPOTD_DURATION_WHOLE_FILE = whole file */
    char timestamp[32];         /* "seconds.fraction" (timestamp or vid_disp_start_time) */
    int offset;
    int max_nw_pcm_val;
    int total_delay_ms;
    int tot_vid_milliseconds;
    int last_file_in_island;    /* not a key: set by the island handler */
    uint64_t splice_clock_ts;   /* monotonic ms */
    int startX;
    int startY;
    int width;
    int height;
    int resize;
    int squeeze_x;              /* resize_startX / dve_posx */
    int squeeze_y;              /* resize_startY / dve_posy */
    int squeeze_width;          /* resize_width / dve_width */
    int squeeze_height;         /* resize_height / dve_height */
} spotd_player_cmd_t;

/* One announced island (ad break) of a playlist file. */
typedef struct {
    char playlist_file[128];    /* playlistFile */
    int island_id;              /* playlistId */
    int position;               /* byte position of the island's first line in the playlist */
    int num_ads;                /* numAds, at most SPOTD_MAX_ADS_IN_ISLAND */
    int curr_ad;                /* ads completed so far */
    char cookies[SPOTD_MAX_COOKIES_IN_ISLAND][SPOTD_COOKIE_LEN];
    int num_cookies;
    int island_duration;        /* ms */
    int16_t ad_file_counts[SPOTD_MAX_ADS_IN_ISLAND]; /* 0: own file, else rescue clips that replace it */
    int16_t files_done;         /* rescue clips of the current ad completed */
} spotd_localization_msg_t;

/* Command ids, in the order in which the commands are tested. */
typedef enum {
    SPOTD_CMD_DROPPED = -1,     /* recognised but refused (logged); do nothing */
    SPOTD_CMD_NONE = 0,         /* no pair, or a command not in the table; ignore */
    SPOTD_CMD_PLAY_NEW_FILE,
    SPOTD_CMD_LIVEON_BREAK,
    SPOTD_CMD_LIVEOFF_BREAK,
    SPOTD_CMD_LIVEON,
    SPOTD_CMD_LIVEOFF,
    SPOTD_CMD_SET_AFP_DETECT_OFFSET,
    SPOTD_CMD_RESCUE_START_CHECK_STATE_FOR_HANDSHAKE,
    SPOTD_CMD_TS_PARSE_EOF,
    SPOTD_CMD_STOPI,
    SPOTD_CMD_PLAY_STOPI,
    SPOTD_CMD_QUIT_PLAY,
    SPOTD_CMD_PLAYI,
    SPOTD_CMD_VID_DISP_COMPLETED,
    SPOTD_CMD_PLAY_DTMF_TONE,   /* every command beginning with play_dtmf_tone; out->command tells them apart */
    SPOTD_CMD_CROP_RESIZE,
    SPOTD_CMD_PLAY_DVE,
} spotd_player_cmd_id_t;

/* Parses one message of the main-task queue.
 *
 * Reads at most `len` bytes of `msg` and stops at the first NUL before them, so a received
 * message need not be terminated; more than SPOTD_PLAYER_CMD_MSG_MAX - 1 characters are cut.
 * `msg` is not changed. `out` is always cleared; for a recognised command it gets the command
 * text and, except for playi, the values of the keys. For playi `island` (when not null) is
 * cleared and gets the island's keys; a null `island` leaves the playi keys unread.
 * Texts longer than their fields are cut to the field's size less one.
 *
 * Returns the command id; SPOTD_CMD_NONE for a message without a pair or with a command not
 * in the table (nothing logged); SPOTD_CMD_DROPPED, after a log line, for a play_dtmf_tone
 * whose sequence is longer than SPOTD_MAX_DTMF_CHARS or a playi announcing more than
 * SPOTD_MAX_ADS_IN_ISLAND ads. Safe to call from any thread (no state of its own). */
int spotd_player_cmd_parse(const char *msg, size_t len, spotd_player_cmd_t *out, spotd_localization_msg_t *island);

/* Name of a command id ("play_new_file", ...), or null for NONE, DROPPED and unknown ids. */
const char *spotd_player_cmd_name(int id);

#endif
