/* Data lists: the buffer exchange of netview's audio chain. A source list owns a fixed set of
 * buffers; a queue carries references to them from one stage to the next. A buffer goes back to
 * its source list by itself when its last holder releases it. */
#ifndef NETVIEW_DL_H
#define NETVIEW_DL_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DL_SUCCESS = 0,
    DL_TIMEOUT = 8001,
    DL_INTERRUPT = 8002,
    DL_EMPTY = 8003,
    DL_NOT_EMPTY = 8004,
    DL_FULL = 8005,
    DL_NOT_FULL = 8006,
    DL_NOT_ENABLED = 8007,
    DL_NOT_IMPLEMENTED = 8008,
    DL_ERR_NULL_INPUT = -8001,
    DL_ERR_INPUT_PARAM_1 = -8002,
    DL_ERR_INPUT_PARAM_2 = -8003,
    DL_ERR_INPUT_PARAM_3 = -8004,
    DL_ERR_INVALID_HANDLE = -8005,
    DL_ERR_GENERIC = -8006,
    DL_ERR_MALLOC_BUFFER = -8007,
    DL_ERR_THREAD_SIGNAL = -8008,
    DL_ERR_MUTEX_CREATE = -8009,
    DL_ERR_ENQ_BUF = -8010,
    DL_ERR_MALLOC_LIST = -8011,
    DL_ERR_LIST_STATE = -8012,
    DL_ERR_ENQ_NOT_ALLOWED = -8013,
    DL_ERR_INVALID_BUF_HANDLE = -8014,
    DL_ERR_ENQ_CLOSED = -8015,
    DL_ERR_BUF_ALREADY_FREED = -8016,
};

#define DL_SOURCE_LIST 1
#define DL_QUEUE 2

typedef struct dl_attrs {
    int32_t num_bufs;
    int32_t buf_size;
    int32_t md_size;
    int32_t type;
} dl_attrs;

typedef struct dl_stats {
    int32_t num_bufs;
    uint64_t enqCnt;
    uint64_t deqCnt;
} dl_stats;

typedef struct dl_buf_info {
    void *buf;
    int32_t buf_size;
    void *md;
    int32_t md_size;
} dl_buf_info;

typedef struct dl_list *dl_handle; /* a list */
typedef struct dbip *dl_bh;        /* a buffer */

int dl_create(dl_handle *out, const dl_attrs *attrs);
/* Disables the list, wakes its waiters and waits until they have left (each gets
 * DL_NOT_ENABLED), then frees it. A source list with buffers still out stays allocated until the
 * last of them is released (that release frees the buffer and then the list). */
int dl_destroy(dl_handle h);
int dl_validate(dl_handle h);
int dl_deq(dl_handle h, dl_bh *out);
/* Waits at most once: ms milliseconds, -1 without limit. */
int dl_deq_wait(dl_handle h, dl_bh *out, int ms);
int dl_enq(dl_handle h, dl_bh bh);
int dl_enq_wait(dl_handle h, dl_bh bh, int ms);
int dl_peek(dl_handle h, dl_bh *out);
int dl_empty(dl_handle h);
int dl_full(dl_handle h);
int dl_close(dl_handle h);
int dl_open(dl_handle h);
int dl_get_stats(dl_handle h, dl_stats *out);
int dl_buf_hold(dl_bh bh);
int dl_buf_release(dl_bh bh);
int dl_buf_get_info(dl_bh bh, dl_buf_info *out);
int dl_dump_list(const char *title, dl_handle h, FILE *stream);
int dl_dump_buf(const char *title, dl_bh bh, FILE *stream);
const char *dl_result_str(int code);
/* now (wall clock) + ms */
void dl_abs_timeout(int ms, struct timespec *deadline);
/* The same from a given now, for callers with a clock of their own. */
void dl_abs_timeout_from(const struct timeval *now, int ms, struct timespec *deadline);

#ifdef __cplusplus
}
#endif

#endif
