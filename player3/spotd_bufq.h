/* Component buffer queues of the media player engine.
 *
 * A queue owns a fixed set of buffers (or tracks buffers that belong to the caller); each
 * buffer is always in exactly one place: the empty ring, with the producer, the filled ring or
 * with the consumer. The producer takes an empty buffer, fills it and puts it back filled; the
 * consumer takes it, uses it and puts it back empty. Records (spotd_buf_t) are copied by value
 * and a buffer is found again by its data address, so a record that travelled through other
 * queues and messages still finds its way home.
 *
 * A queue is named by its handle, the queue's address (pointer width). Every operation but the
 * plain counters holds the queue's mutex for its whole duration. Handing back a buffer that is
 * not out of this queue, or a filled length above the capacity, ends the process: a queue that
 * lost track of a buffer would hand it to two components at once.
 *
 * A one-shot notification wakes a component that found nothing to do: it runs on the putting
 * thread with the queue's mutex held, so it must not call back into the same queue. */
#ifndef SPOTD_BUFQ_H
#define SPOTD_BUFQ_H

#include <stdint.h>

#include "spotd_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPOTD_BUFQ_MAX_BUFS 256 /* node table and rings are fixed arrays of this size */

/* Log category of the queues. */
#define SPOTD_BUFQ_LOG_CATEGORY "com.telvo.rova.player3.spotd"

/* Creates a queue that allocates `num_bufs` buffers of `buf_size` bytes, all empty.
 * Returns the handle, or 0 when the queue cannot be made whole (too many buffers, a size the
 * record cannot hold, an allocation or the mutex failed); nothing is left allocated then. */
uintptr_t spotd_bufq_init_with_buf_malloc(unsigned num_bufs, unsigned buf_size, const char *name);

/* Creates a queue over the caller's buffers: data address, filled length and capacity of each
 * come from bufs[i]; all start empty; the caller keeps ownership. Returns 0 as above, and also
 * when two records name the same data address. */
uintptr_t spotd_bufq_init_no_buf_malloc(unsigned num_bufs, unsigned buf_size, const spotd_buf_t *bufs,
                                        const char *name);

/* The oldest empty buffer to the producer: 0, or -1 when there is none. */
int spotd_bufq_get_empty_buf(uintptr_t q, spotd_buf_t *out);
/* As spotd_bufq_get_empty_buf, but when none is free arms the empty notification in the same
 * locked step, so that a buffer given back at any moment after the failed look fires it: 0 with
 * a buffer, -1 with the notification armed. */
int spotd_bufq_get_empty_buf_or_notify(uintptr_t q, spotd_buf_t *out, void (*cb)(void *), void *arg);
/* Gives back a buffer filled: every field of `buf` but data, index, capacity and reserved is
 * kept; appended to the filled ring; fires the filled notification if armed. 0. */
int spotd_bufq_put_filled_buf(uintptr_t q, spotd_buf_t *buf);
/* The oldest filled buffer to the consumer: 0, or -1 when there is none. */
int spotd_bufq_get_filled_buf(uintptr_t q, spotd_buf_t *out);
/* Takes back the newest filled buffer (units not yet consumed): 0, or -1 when there is none. */
int spotd_bufq_get_last_filled_buf(uintptr_t q, spotd_buf_t *out);
/* Copies the oldest filled buffer without taking it: 0, or -1 when there is none. */
int spotd_bufq_peek_next_filled_buf(uintptr_t q, spotd_buf_t *out);
/* Gives back a buffer emptied: offset, filled length, time and end flag cleared; appended to
 * the empty ring; fires the empty notification if armed. 0. */
int spotd_bufq_put_empty_buf(uintptr_t q, spotd_buf_t *buf);

/* Arm the one-shot notification: the next put of that kind runs cb(arg) and disarms it. 0. */
int spotd_buf_notify_when_empty_buf_avail(uintptr_t q, void (*cb)(void *), void *arg);
int spotd_buf_notify_when_filled_buf_avail(uintptr_t q, void (*cb)(void *), void *arg);

/* Counts, read without the lock (snapshots). */
int spotd_bufq_get_num_filled_bufs(uintptr_t q);
int spotd_bufq_get_num_empty_bufs(uintptr_t q);
int spotd_bufq_get_num_bufs(uintptr_t q);

/* The data addresses of all buffers in creation order (spotd_bufq_get_num_bufs of them). */
void spotd_bufq_get_all_bufptrs(uintptr_t q, uintptr_t *out);

/* Logs name, empty and filled counts and the buffers out with the producer and the consumer. */
void spotd_bufq_print_buf_status(uintptr_t q);

/* Checks, under the lock, that every buffer is in exactly one place and that the rings hold
 * what the buffers' places say: 0 when so, -1 otherwise. */
int spotd_bufq_audit(uintptr_t q);

/* Frees the buffers (all must be back in the empty ring), then the queue. */
void spotd_bufq_deinit_with_buf_malloc(uintptr_t q);
/* Frees the queue only; the buffers stay the caller's. */
void spotd_bufq_deinit_no_buf_malloc(uintptr_t q);

/* Logs the caller's stack and aborts. */
void spotd_bufq_exit_with_backtrace(void) __attribute__((noreturn));

/* Test hooks, process-wide: the nth allocation the queues make from now on fails (0: none),
 * and the next mutex initialisation of a queue fails. */
void spotd_bufq_fail_nth_alloc(int nth);
void spotd_bufq_fail_next_mutex_init(void);

#ifdef __cplusplus
}
#endif

#endif
