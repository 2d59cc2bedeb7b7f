/* POSIX message-queue wrappers of the runtime library, in three families:
 *  - text queues (create_queue ... remove_queue): 128 messages of 256 bytes, NUL-terminated
 *    texts sent at priority 1, failures printed on standard error;
 *  - the handle family (tvo_msgq_*): remembers name and sizes, priority 0, results are
 *    negative errno values;
 *  - tvo_mq_send / tvo_mq_timedreceive: retrying calls for non-blocking queues. */
#ifndef TVO_MSGQ_H
#define TVO_MSGQ_H

#include <mqueue.h>
#include <sys/types.h>
#include <sys/time.h>
#include <time.h>

#define TVO_TEXTQ_MAX_MSGS 128
#define TVO_TEXTQ_MSG_SIZE 256
#define TVO_TEXTQ_PRIO 1

/* ---- creation ---- */
/* Opens the queue `name` read-write (plus `flags`, e.g. O_NONBLOCK or O_CLOEXEC), creating
 * it with `attr` (null: the system's defaults) when missing. Every queue the programs create
 * goes through here, so that none ends wider than `mode`: a new queue gets `mode` exactly
 * (whatever the umask), and one left by an older run keeps its attributes but loses the
 * permission bits outside `mode` (it is never widened). The descriptor, or (mqd_t)-1 with
 * errno set; a queue that cannot be narrowed (owned by another user) is still returned,
 * with a warning logged. */
mqd_t tvo_mq_create(const char *name, int flags, mode_t mode, struct mq_attr *attr);

/* ---- text queues ---- */
int create_queue(const char *name);
int create_queue_nonblock(const char *name);
int open_queue(const char *name);
/* Sends strlen(text)+1 bytes; a text above 255 characters is cut in place at index 255. */
int send_message(int mqd, char *text);
/* `buf` must hold 256 bytes. */
int read_message(int mqd, char *buf);
int flush_queue(int mqd);
int close_queue(int mqd);
int remove_queue(const char *name);

/* ---- handle family ---- */
typedef struct tvo_msgq {
    char name[256];
    int msg_size;
    int max_msgs;
    mqd_t mqd; /* (mqd_t)-1 once closed */
} tvo_msgq_t;

tvo_msgq_t *tvo_msgq_create(const char *name, int max_msgs, int msg_size);
tvo_msgq_t *tvo_msgq_open(const char *name);
int tvo_msgq_send_message(tvo_msgq_t *q, const char *buf, int len);
int tvo_msgq_timed_send_message(tvo_msgq_t *q, const char *buf, int len, int ms);
int tvo_msgq_read_message(tvo_msgq_t *q, char *buf, int len);
int tvo_msgq_timed_read_message(tvo_msgq_t *q, char *buf, int len, int ms);
int tvo_msgq_abs_timed_read_message(tvo_msgq_t *q, char *buf, int len, const struct timespec *deadline);
int tvo_msgq_flush(tvo_msgq_t *q);
int tvo_msgq_get_attrs(tvo_msgq_t *q, int *max_msgs, int *msg_size, int *cur_msgs);
int tvo_msgq_close(tvo_msgq_t *q);
/* Unlinks the queue, closes the descriptor if still open and frees the handle. */
int tvo_msgq_delete(tvo_msgq_t *q);

/* Real-time deadline `ms` milliseconds from now (negative counts as 0). */
void tvo_msgq_deadline(int ms, struct timespec *deadline);

/* ---- one message to a queue of another reader ---- */
#define TVO_MQ_POST_NO_QUEUE (-1) /* the queue could not be opened */
#define TVO_MQ_POST_NOT_SENT (-2) /* the send failed (full non-blocking queue, ...) */
/* Opens `name` with `oflag` (O_WRONLY or O_RDWR, plus O_NONBLOCK to lose a message to a full
 * queue rather than wait), sends `len` bytes at `prio`, closes. 0, or one of the codes above
 * with errno as the failing call left it. */
int tvo_mq_post(const char *name, int oflag, const char *text, int len, unsigned prio);

/* ---- retrying calls ---- */
/* Sends; while the queue is full (EAGAIN) waits 10 ms and tries again. */
int tvo_mq_send(int mqd, const char *buf, int len, unsigned prio);
/* Sleeps the whole `timeout` first, then receives once; no message gives -1 / ETIMEDOUT. */
int tvo_mq_timedreceive(int mqd, char *buf, int len, unsigned *prio, struct timeval *timeout);

#endif
