/* File and folder helpers of the bus library. Log lines go to com.telvo.rova.rovabus.acc
 * (rbus_create_folder: com.telvo.rova.rovabus.utils). */
#ifndef ACC_FILE_FNXS_H
#define ACC_FILE_FNXS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Size of the path buffers the callers pass to acc_create_temp_file. */
#define ACC_MAX_PATH_LEN 512

typedef enum {
    PQS_YES = 0,
    PQS_NOT_FOUND = 1,
    PQS_NOT_A_FILE = 2,
    PQS_NOT_A_FOLDER = 3,
    PQS_NOT_A_FIFO = 4
} t_acc_path_query_status;

/* PQS_NOT_FOUND when the path cannot be examined, PQS_NOT_A_... when it is of another type. */
t_acc_path_query_status acc_is_a_folder(const char *path);
t_acc_path_query_status acc_is_a_file(const char *path);
t_acc_path_query_status acc_is_a_fifo(const char *path);

/* Size in bytes; -1 when the path cannot be examined (or the size does not fit). */
int32_t acc_get_file_size(const char *filepath);

/* True when `folder` is (now) a folder: created when missing, with every missing parent
 * when create_parents_too (mode 0777 before the umask). No shell is involved. */
bool acc_mkdir(const char *folder, bool create_parents_too);

/* Without create_parents_too: creates the folder itself. With it: creates every prefix of
 * the path that ends just before a "/" (so the last component only when the path ends with
 * "/"). Existing folders are no error; a null folder is. True on success. */
bool rbus_create_folder(const char *folder, bool create_parents_too);

/* Creates "<folder>/~tmpXXXXXX" (one "/" whether or not the folder ends with one), unique,
 * owner read and write only, into `filepath` (filepath_len bytes); closes it and returns
 * filepath. Null on failure or when the path does not fit. */
char *acc_create_temp_file(const char *at_folder, char *filepath, size_t filepath_len = ACC_MAX_PATH_LEN);

/* Collapses every run of "/" into one, in place; returns path. */
char *acc_norm_path(char *path);

/* True when the folder opens and holds nothing but "." and "..". */
bool acc_is_dir_empty(const char *dirname);

/* Number of regular files in the folder (not recursive) and their total size; -1 when the
 * folder does not open. */
int acc_count_entries_in_dir(const char *dirname, int64_t *total_bytes);

/* The whole file in a new unterminated buffer (free() it) and its size; null and 0 when it
 * cannot be opened or read completely. */
char *acc_slurp_file(const char *filepath, size_t *len);

/* The same, sized beforehand and read in pieces of 1024 bytes; null for a missing or empty
 * file. */
char *acc_slurp_file_in_buf(const char *filepath, int32_t *filesize);

/* True when `filepath` begins with the text `folder`. */
bool acc_file_in_folder(const char *filepath, const char *folder);

/* Copies the file to standard output; true on success. */
bool acc_dump_filepath(const char *filepath);

/* The pid "pidof -s <name>" reports; -1 on any failure. The name is passed to pidof as one
 * argument, never through a shell. */
pid_t acc_get_process_pid(const char *process_name);

/* Logs (priority 600) each open descriptor of the process with its target; false when its
 * descriptor folder does not open. */
bool acc_log_process_fds(pid_t pid);

#endif
