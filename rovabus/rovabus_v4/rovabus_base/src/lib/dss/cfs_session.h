/* Sessions of rbus_cfs: one announced zip segment at a time is unpacked into its session's
 * hold folder, written into the temporary file at its offset, and after the last piece the
 * file is checked (md5sum -c) and placed at its destination; one line per outcome goes to the
 * over, fail or cancel file. */
#ifndef CFS_SESSION_H
#define CFS_SESSION_H

#include "dss/cfs_context.h"

/* Fills the per-path fields of g_cfs_ctx; false (logged) when the path is not a usable zip
 * path {parent}/{session}/{revision}/{name}.zip. */
bool cfs_parse_incoming_path(const char *incoming_path);

/* The decimal number after the first "-d-" of a name that also holds "-p-"; 0 when none. */
int32_t get_session_deadline(const char *session_name);

/* Handle the path just parsed. */
void cfs_process_zip(int b_delete_stale_sessions);
void cfs_cancel_zip(int b_delete_stale_sessions);

t_cfs_session_context *get_session_context(const char *session_name, int create);
void delete_session_context(t_cfs_session_context *sc, int remove_folders);
void delete_partial_session_context(t_cfs_session_context *sc, int remove_folders);
void cfs_delete_stale_sessions(void);
/* Drops the index; the records stay in the pool. */
void cfs_clear_session_hash(void);
/* Deletes every session with its folders (not called by the program). */
void cfs_delete_all_sessions(void);

/* Index maintenance shared with the pool: append without lookup, re-sort by deadline. */
void cfs_session_index_add(t_cfs_session_context *sc);
void cfs_session_index_sort(void);

bool perform_rm_rf_on_folder(const char *session_name, const char *folder);
bool perform_rm_rf_on_hold_folder(const char *session_name);
bool perform_rm_rf_on_incoming_session_folder(const char *session_name);

/* True when `path` itself is a regular file (a link to one is not). */
bool is_file_present(const t_cfs_session_context *sc, const char *path);

/* Copies inpath into the existing outpath at `offset` in 64 KiB blocks. Neither path may be
 * a symbolic link. */
bool rbus_add_segment_to_file(const char *inpath, const char *outpath, int32_t offset, int flush);
/* Creates `path` exclusively, empty (len is not applied), mode 0644, synchronised. */
bool rbus_create_file_of_size(const char *path, int32_t len);
/* Synchronises the folder that contains `path`. */
void rbus_flush_directory(const char *path);

#endif
