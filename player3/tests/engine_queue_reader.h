/* A reader of one queue the engine writes, created as its real reader creates it. */
#ifndef ENGINE_QUEUE_READER_H
#define ENGINE_QUEUE_READER_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Reader {
    const char *name;
    long msgs;
    long size;
    mqd_t q = (mqd_t)-1;
    void open()
    {
        mq_unlink(name);
        struct mq_attr a = {};
        a.mq_maxmsg = msgs;
        a.mq_msgsize = size;
        q = mq_open(name, O_RDWR | O_CREAT, 0660, &a);
        ASSERT_NE(q, (mqd_t)-1) << name << ": " << strerror(errno);
    }
    void close()
    {
        mq_close(q);
        mq_unlink(name);
    }
    /* The next message as raw bytes, waiting up to 5 s; "" when none came. */
    std::string next(unsigned *prio = nullptr)
    {
        std::vector<char> buf((size_t)size);
        struct timespec dl;
        clock_gettime(CLOCK_REALTIME, &dl);
        dl.tv_sec += 5;
        ssize_t n = mq_timedreceive(q, buf.data(), buf.size(), prio, &dl);
        return n < 0 ? std::string() : std::string(buf.data(), (size_t)n);
    }
    /* The next text without its NUL, waiting up to 5 s; "" when none came. */
    std::string text()
    {
        std::string m = next();
        return m.substr(0, strnlen(m.data(), m.size()));
    }
    long held()
    {
        struct mq_attr a;
        mq_getattr(q, &a);
        return a.mq_curmsgs;
    }
};

} // namespace

#endif
