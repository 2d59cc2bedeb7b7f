/* Test helper: the access mode and sizes of an existing POSIX message queue, for the tests that
 * check how a component created its queue. */
#ifndef TVO_QUEUE_SHAPE_H
#define TVO_QUEUE_SHAPE_H

#include <fcntl.h>
#include <mqueue.h>
#include <ostream>
#include <sys/stat.h>

namespace tvo_test {

struct QueueShape {
    unsigned mode = 0; /* permission bits */
    long maxmsg = 0;
    long msgsize = 0;
    bool operator==(const QueueShape &o) const { return mode == o.mode && maxmsg == o.maxmsg && msgsize == o.msgsize; }
};

inline std::ostream &operator<<(std::ostream &os, const QueueShape &s)
{
    return os << "mode 0" << std::oct << s.mode << std::dec << ", " << s.maxmsg << " messages of " << s.msgsize;
}

/* The queue's shape; all zero when it cannot be opened. */
inline QueueShape queue_shape(const char *name)
{
    QueueShape s;
    mqd_t q = mq_open(name, O_RDONLY);
    if (q == (mqd_t)-1)
        return s;
    struct stat st;
    struct mq_attr a;
    if (fstat((int)q, &st) == 0 && mq_getattr(q, &a) == 0)
        s = {(unsigned)(st.st_mode & 07777), a.mq_maxmsg, a.mq_msgsize};
    mq_close(q);
    return s;
}

} // namespace tvo_test

#endif
