/* The detection notice of an audio buffer: the address goes whole through the queue and
 * comes back as the trigger task reads it (strtoul), on a 64-bit address as on any. */
#include "aud_new_buf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <string>

namespace {

TEST(AudNewBuf, Format)
{
    struct {
        uintptr_t addr;
        int values;
        int64_t ts;
        const char *want;
    } cases[] = {
        {0x7f12345678abu, 3264, 123456789012LL, "aud_new_buf 139716164221099 3264 123456789012"},
        {0xffffffffffffffffu, 0, -1, "aud_new_buf 18446744073709551615 0 -1"},
        {0x1000u, 1536, 0, "aud_new_buf 4096 1536 0"},
    };
    for (auto &c : cases) {
        char out[96];
        const int n = aud_new_buf_format(out, sizeof out, reinterpret_cast<void *>(c.addr), c.values, c.ts);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, (int)strlen(c.want) + 1);
    }
    char tiny[12];
    EXPECT_EQ(aud_new_buf_format(tiny, sizeof tiny, tiny, 1, 1), -1);
}

/* Runs in an IPC namespace of its own (the queue name is the system's). */
TEST(AudNewBuf, SentThroughTheDetectionQueue)
{
    mq_unlink(ALOOP_FPDETECT_QUEUE);
    int16_t samples[8] = {};
    EXPECT_EQ(aud_new_buf_send(samples, 8, 42), -1) << "no queue yet";

    struct mq_attr attr = {};
    attr.mq_maxmsg = 2;
    attr.mq_msgsize = 2048;
    const mqd_t q = mq_open(ALOOP_FPDETECT_QUEUE, O_RDWR | O_CREAT, 0777, &attr);
    ASSERT_NE(q, (mqd_t)-1) << strerror(errno);

    const uintptr_t high = (uintptr_t)0x7ffe12345678u; /* above 32 bits: never dereferenced */
    ASSERT_EQ(aud_new_buf_send(reinterpret_cast<void *>(high), 3264, 987654321012LL), 0);
    ASSERT_EQ(aud_new_buf_send(samples, 8, 42), 0);
    EXPECT_EQ(aud_new_buf_send(samples, 8, 43), -2) << "queue full";

    for (uintptr_t want : {high, reinterpret_cast<uintptr_t>(samples)}) {
        char msg[2048];
        unsigned prio = 99;
        const ssize_t n = mq_receive(q, msg, sizeof msg, &prio);
        ASSERT_GT(n, 0);
        EXPECT_EQ(prio, 0u);
        EXPECT_EQ(msg[n - 1], '\0') << "sent with its NUL";
        /* As the trigger task reads it. */
        char *p = msg + strlen("aud_new_buf");
        const unsigned long addr = strtoul(p, &p, 10);
        const unsigned long values = strtoul(p, &p, 10);
        const unsigned long long ts = strtoull(p, &p, 10);
        EXPECT_EQ((uintptr_t)addr, want);
        if (want == high) {
            EXPECT_EQ(values, 3264u);
            EXPECT_EQ(ts, 987654321012ULL);
        }
    }
    mq_close(q);
    mq_unlink(ALOOP_FPDETECT_QUEUE);
}

} // namespace
