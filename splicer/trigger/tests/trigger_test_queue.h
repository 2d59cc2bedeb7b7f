/* A queue of another reader, made in the tests as that reader creates it and read without
 * waiting, for the texts the trigger sends. */
#ifndef SPLICER_TRIGGER_TESTS_TRIGGER_TEST_QUEUE_H
#define SPLICER_TRIGGER_TESTS_TRIGGER_TEST_QUEUE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <string>
#include <vector>

namespace trigger_test {

class Queue {
public:
    Queue(const char *name, long maxmsg, long size) : name_(name), size_(size)
    {
        mq_unlink(name);
        struct mq_attr a = {};
        a.mq_maxmsg = maxmsg;
        a.mq_msgsize = size;
        q_ = mq_open(name, O_RDONLY | O_CREAT | O_NONBLOCK, 0600, &a);
        EXPECT_NE(q_, (mqd_t)-1) << name;
    }
    ~Queue()
    {
        mq_close(q_);
        mq_unlink(name_.c_str());
    }
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;
    /* The next text with its priority; "" when none. Checks the text carries its NUL. */
    std::string Next(unsigned *prio = nullptr)
    {
        std::vector<char> buf((size_t)size_);
        unsigned p = 0;
        const ssize_t n = mq_receive(q_, buf.data(), buf.size(), &p);
        if (n <= 0)
            return "";
        EXPECT_EQ(buf[(size_t)n - 1], '\0');
        if (prio)
            *prio = p;
        return std::string(buf.data());
    }
    /* Every text waiting. */
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        for (std::string t = Next(); !t.empty(); t = Next())
            out.push_back(t);
        return out;
    }

private:
    std::string name_;
    long size_;
    mqd_t q_;
};

} // namespace trigger_test

#endif
