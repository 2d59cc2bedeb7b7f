/* One session of rbus_cfs as it is stored in the session pool file: a record of exactly 928
 * bytes, 32-bit little-endian integers, zero-terminated texts in fixed fields. The layout is
 * the file format shared with the board's 32-bit builds and must not change. */
#ifndef CFS_SESSION_RECORD_H
#define CFS_SESSION_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <uthash.h>

#define CFS_SESSION_RECORD_SIZE 928
#define CFS_SESSION_NAME_FIELD_LEN 90
#define CFS_SESSION_NAME_MAX_LEN 88
#define CFS_SESSION_TEXT_FIELD_LEN 256

typedef struct t_cfs_session_context {
    int32_t in_use;
    char dest_path[CFS_SESSION_TEXT_FIELD_LEN];          /* {destination_folder}/{file_name} */
    char temp_assemble_path[CFS_SESSION_TEXT_FIELD_LEN]; /* {hold}/{file_name} */
    char md5sum[CFS_SESSION_TEXT_FIELD_LEN];
    int32_t dest_path_size;
    int32_t dest_file_offset;
    int32_t filename_length;
    int32_t reqd_num_files;
    int32_t curr_num_files;
    int32_t dest_path_created;
    int32_t latest_rev;
    char session_name[CFS_SESSION_NAME_FIELD_LEN];
    char padding[2];
    int32_t deadline;
    /* The 32-bit board kept its index handle here. On this host the index lives outside the
     * record (t_cfs_session_node); the field only keeps the layout and stays zero. */
    uint32_t hh[8];
} t_cfs_session_context;

static_assert(sizeof(t_cfs_session_context) == CFS_SESSION_RECORD_SIZE, "session record size");
static_assert(offsetof(t_cfs_session_context, dest_path) == 4, "dest_path");
static_assert(offsetof(t_cfs_session_context, temp_assemble_path) == 260, "temp_assemble_path");
static_assert(offsetof(t_cfs_session_context, md5sum) == 516, "md5sum");
static_assert(offsetof(t_cfs_session_context, dest_path_size) == 772, "dest_path_size");
static_assert(offsetof(t_cfs_session_context, dest_file_offset) == 776, "dest_file_offset");
static_assert(offsetof(t_cfs_session_context, filename_length) == 780, "filename_length");
static_assert(offsetof(t_cfs_session_context, reqd_num_files) == 784, "reqd_num_files");
static_assert(offsetof(t_cfs_session_context, curr_num_files) == 788, "curr_num_files");
static_assert(offsetof(t_cfs_session_context, dest_path_created) == 792, "dest_path_created");
static_assert(offsetof(t_cfs_session_context, latest_rev) == 796, "latest_rev");
static_assert(offsetof(t_cfs_session_context, session_name) == 800, "session_name");
static_assert(offsetof(t_cfs_session_context, deadline) == 892, "deadline");
static_assert(offsetof(t_cfs_session_context, hh) == 896, "hh");

/* An entry of the session index: keyed by the record's own session_name (in the mapping), so
 * it is dropped before the pool is re-mapped and rebuilt afterwards. */
typedef struct t_cfs_session_node {
    t_cfs_session_context *sc;
    UT_hash_handle hh;
} t_cfs_session_node;

#endif
