#include "tvo_msgq.h"

#include "tvo_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define TVO_MSGQ_CAT "com.telvo.rova.msgq"

/* The kernel orders a message's sending before its receipt, but ThreadSanitizer does not see
 * it: in its builds each send releases, and each receipt acquires, a sync object of the queue
 * (by the queue's inode, which every descriptor of it shares). Elsewhere these are no-ops. */
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#include <sys/syscall.h>
static char g_mq_sync[1024];
/* The raw system call: ThreadSanitizer does not see mq_close, so to it a later descriptor of
 * the same number (a directory another thread opens) would race with an intercepted fstat. */
static void *mq_sync_of(int mqd)
{
    struct stat st;
    return syscall(SYS_fstat, mqd, &st) == 0 ? &g_mq_sync[st.st_ino % sizeof g_mq_sync] : nullptr;
}
static void mq_sent(int mqd)
{
    if (void *s = mq_sync_of(mqd))
        __tsan_release(s);
}
static void mq_received(int mqd)
{
    if (void *s = mq_sync_of(mqd))
        __tsan_acquire(s);
}
#else
static inline void mq_sent(int) {}
static inline void mq_received(int) {}
#endif

/* "<what>:<errno>:" followed by the system's text, as perror("") prints it. */
static void report_errno(const char *what)
{
    int e = errno;
    fprintf(stderr, "%s:%d:", what, e);
    errno = e;
    perror("");
    errno = e;
}

mqd_t tvo_mq_create(const char *name, int flags, mode_t mode, struct mq_attr *attr)
{
    flags &= ~(O_CREAT | O_EXCL | O_ACCMODE);
    /* Created here or found: only a creation of our own tells the two apart. The queue may
     * vanish between the two calls; then it is created again. */
    for (int tries = 0; tries < 3; tries++) {
        mqd_t q = mq_open(name, O_RDWR | O_CREAT | O_EXCL | flags, mode, attr);
        if (q != (mqd_t)-1) {
            /* the creation mode went through the umask */
            fchmod((int)q, mode);
            return q;
        }
        if (errno != EEXIST)
            return (mqd_t)-1;
        q = mq_open(name, O_RDWR | flags);
        if (q == (mqd_t)-1) {
            if (errno == ENOENT)
                continue;
            return (mqd_t)-1;
        }
        struct stat st;
        if (fstat((int)q, &st) == 0 && (st.st_mode & 07777 & ~mode) != 0 &&
            fchmod((int)q, st.st_mode & 07777 & mode) != 0)
            TVO_LOG(TVO_MSGQ_CAT, LOG4C_PRIORITY_WARN, "Unable to restrict the mode of %s : %s\n", name,
                    strerror(errno));
        return q;
    }
    return (mqd_t)-1;
}

static int open_text_queue(const char *name, int extra_flags)
{
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = TVO_TEXTQ_MAX_MSGS;
    attr.mq_msgsize = TVO_TEXTQ_MSG_SIZE;
    errno = 0;
    mqd_t q = tvo_mq_create(name, extra_flags, 0644, &attr);
    if (q == (mqd_t)-1) {
        report_errno("create_queue");
        return -1;
    }
    return (int)q;
}

int create_queue(const char *name)
{
    return open_text_queue(name, 0);
}

int create_queue_nonblock(const char *name)
{
    return open_text_queue(name, O_NONBLOCK);
}

int open_queue(const char *name)
{
    errno = 0;
    mqd_t q = mq_open(name, O_RDWR);
    return q == (mqd_t)-1 ? -1 : (int)q;
}

int send_message(int mqd, char *text)
{
    errno = 0;
    size_t len = strlen(text) + 1;
    if (len > TVO_TEXTQ_MSG_SIZE) {
        text[TVO_TEXTQ_MSG_SIZE - 1] = '\0';
        len = TVO_TEXTQ_MSG_SIZE;
    }
    mq_sent(mqd);
    if (mq_send((mqd_t)mqd, text, len, TVO_TEXTQ_PRIO) != 0) {
        report_errno("send_message");
        return -1;
    }
    return 0;
}

int read_message(int mqd, char *buf)
{
    errno = 0;
    ssize_t n = mq_receive((mqd_t)mqd, buf, TVO_TEXTQ_MSG_SIZE, nullptr);
    if (n < 0) {
        if (errno != EAGAIN)
            report_errno("read_message");
        return -1;
    }
    mq_received(mqd);
    return (int)n;
}

/* Drops every waiting message. Returns 0, or the errno of a receive failure other than
 * EAGAIN, or -1 with errno set when the attributes cannot be read. */
static int drain_queue(mqd_t q, std::vector<char> *scratch)
{
    struct mq_attr attr, old;
    if (mq_getattr(q, &attr) != 0)
        return -1;
    if (attr.mq_curmsgs <= 0)
        return 0;
    struct mq_attr nb = attr;
    nb.mq_flags = O_NONBLOCK;
    if (mq_setattr(q, &nb, &old) != 0)
        return -1;
    /* The buffer follows the queue's own message size, so that no message is too big. */
    if (scratch->size() < (size_t)attr.mq_msgsize)
        scratch->resize(attr.mq_msgsize);
    int err = 0;
    for (;;) {
        if (mq_receive(q, scratch->data(), scratch->size(), nullptr) < 0) {
            if (errno != EAGAIN)
                err = errno;
            break;
        }
    }
    mq_setattr(q, &old, nullptr);
    errno = err;
    return err;
}

int flush_queue(int mqd)
{
    errno = 0;
    std::vector<char> scratch(TVO_TEXTQ_MSG_SIZE);
    if (drain_queue((mqd_t)mqd, &scratch) != 0) {
        report_errno("flush_queue");
        return -1;
    }
    return 1;
}

int close_queue(int mqd)
{
    errno = 0;
    if (mq_close((mqd_t)mqd) != 0) {
        report_errno("close_queue");
        return -1;
    }
    return 1;
}

int remove_queue(const char *name)
{
    errno = 0;
    if (mq_unlink(name) != 0) {
        report_errno("remove_queue");
        return -1;
    }
    return 1;
}

/* ---- handle family ---- */

#define TVO_MSGQ_CHECK(q)                                                                  \
    do {                                                                                   \
        if (!(q)) {                                                                        \
            fprintf(stderr, "%s:%d: %s: null queue handle\n", __FILE__, __LINE__, __func__); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

static tvo_msgq_t *new_handle(const char *name)
{
    if (!name || strlen(name) >= sizeof(((tvo_msgq_t *)nullptr)->name)) {
        errno = name ? ENAMETOOLONG : EINVAL;
        return nullptr;
    }
    tvo_msgq_t *q = static_cast<tvo_msgq_t *>(calloc(1, sizeof(tvo_msgq_t)));
    if (!q) {
        errno = ENOMEM;
        return nullptr;
    }
    strcpy(q->name, name);
    q->mqd = (mqd_t)-1;
    return q;
}

/* The handle keeps the sizes the queue really has (an existing queue keeps its own). */
static void read_sizes(tvo_msgq_t *q)
{
    struct mq_attr attr;
    if (mq_getattr(q->mqd, &attr) == 0) {
        q->max_msgs = (int)attr.mq_maxmsg;
        q->msg_size = (int)attr.mq_msgsize;
    }
}

tvo_msgq_t *tvo_msgq_create(const char *name, int max_msgs, int msg_size)
{
    tvo_msgq_t *q = new_handle(name);
    if (!q)
        return nullptr;
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = max_msgs;
    attr.mq_msgsize = msg_size;
    q->max_msgs = max_msgs;
    q->msg_size = msg_size;
    q->mqd = tvo_mq_create(name, 0, 0644, &attr);
    if (q->mqd == (mqd_t)-1) {
        int e = errno;
        free(q);
        errno = e;
        return nullptr;
    }
    read_sizes(q);
    return q;
}

tvo_msgq_t *tvo_msgq_open(const char *name)
{
    tvo_msgq_t *q = new_handle(name);
    if (!q)
        return nullptr;
    q->mqd = mq_open(name, O_RDWR);
    if (q->mqd == (mqd_t)-1) {
        int e = errno;
        free(q);
        errno = e;
        return nullptr;
    }
    read_sizes(q);
    return q;
}

void tvo_msgq_deadline(int ms, struct timespec *deadline)
{
    if (ms < 0)
        ms = 0;
    struct timeval now;
    gettimeofday(&now, nullptr);
    deadline->tv_sec = now.tv_sec + ms / 1000;
    deadline->tv_nsec = (long)now.tv_usec * 1000 + (long)(ms % 1000) * 1000000L;
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_nsec -= 1000000000L;
        deadline->tv_sec += 1;
    }
}

int tvo_msgq_send_message(tvo_msgq_t *q, const char *buf, int len)
{
    TVO_MSGQ_CHECK(q);
    if (len < 0)
        return -EINVAL;
    mq_sent((int)q->mqd);
    return mq_send(q->mqd, buf, (size_t)len, 0) == 0 ? 0 : -errno;
}

int tvo_msgq_timed_send_message(tvo_msgq_t *q, const char *buf, int len, int ms)
{
    TVO_MSGQ_CHECK(q);
    if (len < 0)
        return -EINVAL;
    struct timespec dl;
    tvo_msgq_deadline(ms, &dl);
    mq_sent((int)q->mqd);
    return mq_timedsend(q->mqd, buf, (size_t)len, 0, &dl) == 0 ? 0 : -errno;
}

int tvo_msgq_read_message(tvo_msgq_t *q, char *buf, int len)
{
    TVO_MSGQ_CHECK(q);
    if (len < 0)
        return -EINVAL;
    ssize_t n = mq_receive(q->mqd, buf, (size_t)len, nullptr);
    if (n < 0)
        return -errno;
    mq_received((int)q->mqd);
    return (int)n;
}

int tvo_msgq_abs_timed_read_message(tvo_msgq_t *q, char *buf, int len, const struct timespec *deadline)
{
    TVO_MSGQ_CHECK(q);
    if (len < 0 || !deadline)
        return -EINVAL;
    ssize_t n = mq_timedreceive(q->mqd, buf, (size_t)len, nullptr, deadline);
    if (n < 0)
        return -errno;
    mq_received((int)q->mqd);
    return (int)n;
}

int tvo_msgq_timed_read_message(tvo_msgq_t *q, char *buf, int len, int ms)
{
    TVO_MSGQ_CHECK(q);
    struct timespec dl;
    tvo_msgq_deadline(ms, &dl);
    return tvo_msgq_abs_timed_read_message(q, buf, len, &dl);
}

int tvo_msgq_flush(tvo_msgq_t *q)
{
    TVO_MSGQ_CHECK(q);
    std::vector<char> scratch;
    try {
        scratch.resize(q->msg_size > 0 ? q->msg_size : 1);
    } catch (...) {
        return -ENOMEM;
    }
    int r = drain_queue(q->mqd, &scratch);
    if (r == 0)
        return 0;
    return r > 0 ? -r : -errno;
}

int tvo_msgq_get_attrs(tvo_msgq_t *q, int *max_msgs, int *msg_size, int *cur_msgs)
{
    TVO_MSGQ_CHECK(q);
    struct mq_attr attr;
    if (mq_getattr(q->mqd, &attr) != 0)
        return -errno;
    if (max_msgs)
        *max_msgs = (int)attr.mq_maxmsg;
    if (msg_size)
        *msg_size = (int)attr.mq_msgsize;
    if (cur_msgs)
        *cur_msgs = (int)attr.mq_curmsgs;
    return 0;
}

int tvo_msgq_close(tvo_msgq_t *q)
{
    TVO_MSGQ_CHECK(q);
    if (q->mqd == (mqd_t)-1)
        return -EBADF;
    int r = mq_close(q->mqd);
    int e = errno;
    /* Forgotten either way: a later delete must not close a descriptor number that
     * may by then belong to someone else. */
    q->mqd = (mqd_t)-1;
    return r == 0 ? 0 : -e;
}

int tvo_msgq_delete(tvo_msgq_t *q)
{
    TVO_MSGQ_CHECK(q);
    int r = mq_unlink(q->name) == 0 ? 0 : -errno;
    /* The descriptor goes with the handle; leaving it open would leak it. */
    if (q->mqd != (mqd_t)-1)
        mq_close(q->mqd);
    free(q);
    return r;
}

int tvo_mq_post(const char *name, int oflag, const char *text, int len, unsigned prio)
{
    mqd_t q = mq_open(name, oflag);
    if (q == (mqd_t)-1)
        return TVO_MQ_POST_NO_QUEUE;
    mq_sent((int)q);
    int rc = mq_send(q, text, (size_t)len, prio) == 0 ? 0 : TVO_MQ_POST_NOT_SENT;
    int err = errno;
    mq_close(q);
    errno = err;
    return rc;
}

/* ---- retrying calls ---- */

int tvo_mq_send(int mqd, const char *buf, int len, unsigned prio)
{
    int r;
    mq_sent(mqd);
    while ((r = mq_send((mqd_t)mqd, buf, (size_t)len, prio)) != 0 && errno == EAGAIN)
        usleep(10000);
    return r;
}

int tvo_mq_timedreceive(int mqd, char *buf, int len, unsigned *prio, struct timeval *timeout)
{
    if (timeout) {
        /* select() leaves the remaining time in *timeout after an interruption. */
        while (select(0, nullptr, nullptr, nullptr, timeout) < 0 && errno == EINTR) {
        }
    }
    ssize_t n = mq_receive((mqd_t)mqd, buf, (size_t)len, prio);
    if (n < 0 && errno == EAGAIN)
        errno = ETIMEDOUT;
    else if (n >= 0)
        mq_received(mqd);
    return (int)n;
}
