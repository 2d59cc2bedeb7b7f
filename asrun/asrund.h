/* asrund: keeps the as-run file (ver file) of one playlist (sch file) from the played-ad and
 * window records on its command queue.
 *
 * One thread. The configuration comes from "/etc/asrund.conf"; the receive loop dispatches
 * "adplayed", "winbegin", "winend" and "quit" records to the file side, which caches the ad
 * lines of both files and appends each playlist ad line exactly once to the as-run file. */
#ifndef ASRUND_H
#define ASRUND_H

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "tvo_msgq.h"

#define ASRUND_CONF_PATH "/etc/asrund.conf"
#define ASRUND_MAIN_CATEGORY "com.telvo.rova.asrund.main"
#define ASRUND_FILE_CATEGORY "com.telvo.rova.asrund.file"
#define ASRUND_OPS_CATEGORY "com.telvo.rova.ops.asrund"
#define ASRUND_FAULT_CATEGORY "com.telvo.rova.asrund"

/* Actual air time and duration are always written as "hh:mm:ss.ff". */
#define ASRUND_TIME_TEXT_LEN 11
/* Working buffer of one column: widths stay below it. */
#define ASRUND_COLUMN_BUF 100
/* Working buffer of a time text. */
#define ASRUND_TIME_BUF 200
#define ASRUND_DAY_SECONDS 86400

/* One cached ad line and its parsed columns. */
struct asrund_entry {
    size_t line_pos;      /* offset of the line in its cache */
    size_t line_len;      /* bytes of the line in the cache, its line end included when read */
    bool has_line;        /* false when the as-run cache had no room left for the text */
    int status;
    int island_id;
    int ad_id;
    long winbegin;        /* seconds of the day */
    long winend;
    long long duration_ms;
    long long airtime_ms;
    bool reported;        /* the line has been appended to the as-run file */
};

/* A line cache and its table: max_file_size_bytes bytes and max_lines entries. */
struct asrund_lines {
    char *cache;
    size_t cache_size;
    size_t write_pos;
    asrund_entry *table;
    int max_entries;
    int count;
};

/* Fields of the last "adplayed" record. */
struct asrund_adplayed_cmd {
    std::string island_id_txt, ad_id_txt, airtime_txt, duration_txt, status_txt, winbegin_txt;
    int island_id = 0;
    int ad_id = 0;
    long long airtime_ms = 0;
    long long duration_ms = 0;
    int status = 0;
    long winbegin = 0; /* seconds */
};

/* Fields of the last "winbegin" (or "winend") record. */
struct asrund_window_cmd {
    std::string winbegin_txt, winend_txt;
    long winbegin = 0; /* seconds */
    long winend = 0;
};

struct asrund_settings {
    /* ---- /etc/asrund.conf (absent keys are 0 / null) ---- */
    char *msgq_name;
    int msgq_maxmsgs;
    int msgq_msgsize;
    char *schfile_path;
    char *start_token;
    int start_token_width;
    int winbegin_offset, winbegin_width;
    int winend_offset, winend_width;
    int actairtime_offset, actairtime_width;
    int actairduration_offset, actairduration_width;
    int adstatus_offset, adstatus_width;
    int island_id_offset, island_id_width;
    int ad_id_offset, ad_id_width;
    int adname_offset, adname_width;
    int max_line_width;
    int header_lines;
    int success_status;
    int abort_status;
    int winclose_timeout;
    int max_file_size_bytes;
    int max_lines;
    char *channel_code;
    char *city_code;
    int headend_id;

    /* ---- command line ---- */
    char *sch_file;
    char *ver_file;

    /* ---- command queue ---- */
    tvo_msgq_t *msgq;
    char *rx_buf;          /* msgq_msgsize bytes and a terminating NUL */
    struct timespec deadline;
    long start_of_day;     /* seconds, see asrund_time_of_day */
    asrund_adplayed_cmd adplayed;
    asrund_window_cmd winbegin_cmd;

    /* ---- file side ---- */
    asrund_lines sch;
    asrund_lines ver;
    int first_unexpired;
    time_t sch_mtime;
    long cur_winbegin, cur_winend;
    long prev_adplayed_winbegin;
    FILE *sch_fp;          /* open while a playlist is loaded */
    FILE *ver_fp;          /* opened for reading and appending */
    bool ver_needs_eol;    /* the as-run file ends in the middle of a line */
    bool ver_full_logged;  /* the as-run cache or table limit was reported */
};

/* ---- configuration ---- */
int AsrundPropertiesVisitor(void *context, const char *key, const char *value);
/* Reads "/etc/asrund.conf" (through the path seam), copies the file names and checks the
 * settings. Returns 0, -12 when a copy fails, -22 when the settings cannot work. */
int asrund_init_config(asrund_settings *s, const char *sch_file, const char *ver_file);
/* 0 when the settings describe columns the daemon can write; otherwise logs why and -22. */
int asrund_check_config(const asrund_settings *s);
void asrund_deinit_config(asrund_settings *s);

/* Caches, tables (and, when rx is set, the receive buffer). Returns 0 or -12. */
int asrund_alloc_state(asrund_settings *s, bool rx);
void asrund_free_state(asrund_settings *s);

/* ---- utilities ---- */
/* "hh:mm:ss[.ff]" (ff in 40 ms frames) to milliseconds; -22 when malformed. */
long long asrund_utils_convert_to_time(const char *text);
/* Exactly 11 characters "hh:mm:ss.ff" plus a NUL into out[12]. */
void asrund_utils_format_duration(long long ms, char out[ASRUND_TIME_TEXT_LEN + 1]);
/* The status zero-padded to `width` characters, cut on the right to exactly `width`. */
std::string asrund_utils_format_status(int status, int width);
long asrund_utils_get_tz_offset_seconds(void);
void init_start_of_day_seconds(asrund_settings *s);
/* Seconds since the local midnight of the start day (grows past 86400 after midnight). */
long asrund_time_of_day(const asrund_settings *s);
void asrund_set_time_out(asrund_settings *s, long seconds);

/* ---- records ---- */
enum asrund_record { ASRUND_REC_ADPLAYED, ASRUND_REC_WINBEGIN, ASRUND_REC_WINEND, ASRUND_REC_QUIT,
                     ASRUND_REC_UNKNOWN };
asrund_record asrund_record_kind(const char *msg);
int asrund_init_adplayed_cmd(asrund_settings *s);
int asrund_init_winbegin_cmd(asrund_settings *s);
int asrund_init_winend_cmd(asrund_settings *s);

/* ---- file side ---- */
int asrund_process_adplayed(asrund_settings *s);
int asrund_process_winbegin(asrund_settings *s);
int asrund_process_winend(asrund_settings *s);
int asrund_process_timeout(asrund_settings *s);
int asrund_process_quit(asrund_settings *s);

int open_and_cache_sch_file(asrund_settings *s);
int open_and_cache_ver_file(asrund_settings *s);
int check_and_update_sch_file(asrund_settings *s, int *changed);
int process_all_expired_entries(asrund_settings *s);
int process_all_old_window_entries(asrund_settings *s, long winbegin);
void asrund_close_files(asrund_settings *s);

/* ---- program ---- */
int asrund_main(int argc, char **argv);

#endif
