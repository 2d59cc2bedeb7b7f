/* The file-assembly service rbus_cfs: its program context, tracker file, scratch buffer,
 * folder functions and the running of outside tools. Sessions: cfs_session.h; the session
 * pool: cfs_session_pool.h. */
#ifndef CFS_CONTEXT_H
#define CFS_CONTEXT_H

#include "dss/cfs_session_record.h"
#include "mmap_alloc/rbus_mmapa.h"
#include "utils/binf42d.h"

#include <stdint.h>
#include <stdio.h>

#define CFS_PATH_LEN 512
#define CFS_TRACKER_BUFFER_LEN 512
#define CFS_TEMP_BUF_LEN 1024
#define CFS_INPUT_RECORD_LEN 4096

typedef struct t_cfs_context {
    char *cfg_fifo_path;
    char *cfg_term_msg;
    char *cfg_cfs_root_folder;
    char *cfg_concat_script; /* not filled, not used */
    char *cfg_fail_path;
    char *cfg_over_path;
    char *cfg_cancel_path;
    char *cfg_xfer_delay;
    char *cfg_prefix_purger_script; /* not filled, not used */
    int32_t xfer_delay;
    char *cfg_alloc_quanta;
    int32_t alloc_quanta;
    char *cfg_session_on_disk;
    char *cfg_session_prefix;
    char *cfg_unzip_nice_value;
    char *cfg_md5sum_nice_value;
    char *cfg_cat_nice_value; /* read, not used */
    char *cfg_rm_nice_value;
    char *cfg_cfs_drop_input;

    /* the path being handled, set by cfs_parse_incoming_path */
    const char *incoming_path;
    char copy_of_incoming_path[CFS_PATH_LEN];
    char incoming_session_folder[CFS_PATH_LEN];
    const char *bare_base_name;
    const char *rev_number;
    int32_t rev;
    const char *session_name;

    int32_t b_cfs_drop_input;
    t_cfs_session_node *session_hash; /* the session index, ascending deadline */
    int32_t num_active_sessions;
    int32_t num_total_sessions;
    int32_t curr_alloc_index;
    t_cfs_session_context *session_arr; /* the mapped pool */
    t_mmapA_obj *mmapA_obj;

    char *tracker_path;
    FILE *tracker_fp;
    char tracker_buffer[CFS_TRACKER_BUFFER_LEN];
    t_rbus_binf42d_context binf42d_in_ctx;
} t_cfs_context;

extern t_cfs_context g_cfs_ctx;

/* Tracker line: formatted into tracker_buffer (511 characters at most), written with a line
 * end and flushed. The tracker file must be open. */
void rbus_cfs_dump_tracker_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The 1024-byte scratch buffer; one holder at a time. */
char *cfs_alloc_temp_buffer(size_t len);
void cfs_release_temp_buffer(char *p);
char *cfs_strdup_on_temp_buffer(const char *in);

/* Remembers the length of the root folder text. */
void cfs_utilfnxs_init(void);
/* "<root>/<session>" and "<root>/hold/<session>"; each call overwrites its buffer. */
const char *cfs_get_incoming_session_folder(const char *session_name);
const char *cfs_get_session_hold_folder(const char *session_name);
/* True when `folder` lies exactly one level below the root folder. */
bool cfs_is_incoming_session_folder_valid(const char *folder);
bool cfs_ends_with(const char *str, const char *suffix);

/* Runs "nice -n <nice_value> <argv...>" as an argument list (never through a shell) and
 * waits for it. Returns the tool's exit status, or -1 when it could not be run or did not
 * exit normally. */
int cfs_run_tool(const char *nice_value, const char *const *argv);
/* The same, with no file the tool writes growing past `max_file_bytes` (a write beyond
 * fails, and the tool reports it through its exit status). */
int cfs_run_tool_bounded(const char *nice_value, const char *const *argv, uint64_t max_file_bytes);

/* Clears the per-path fields. */
void cfs_release_incoming_path_refs(void);

/* Parses the path and, when it is a usable zip path, processes or cancels it. */
void cfs_process_incoming_path(const char *incoming_path, int b_delete_stale_sessions);
void cfs_cancel_incoming_path(const char *incoming_path, int b_delete_stale_sessions);

#endif
