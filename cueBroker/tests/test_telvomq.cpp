/* The queue wrapper on real queues, in an IPC namespace of its own. */
#include "telvomq.h"

#include "telvo_test_peer.h"
#include "tvo_log_capture.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

using namespace telvo_test;

namespace {

const char kQueue[] = "/com.telvo.rova.cueBroker.test.q";

class TelvoMqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tvo_log_init(); }
    void SetUp() override { mq_unlink(kQueue); }
    void TearDown() override { mq_unlink(kQueue); }

    /* A queue as another program makes it. */
    static mqd_t foreignQueue(const char *name, long depth, long size)
    {
        struct mq_attr a = {};
        a.mq_maxmsg = depth;
        a.mq_msgsize = size;
        return mq_open(name, O_RDWR | O_CREAT, 0600, &a);
    }
    static TelvoTime inMs(int ms)
    {
        TelvoTime t = readTelvoRealTimeClock();
        int64_t ns = (int64_t)t.nanoseconds + (int64_t)ms * 1000000;
        t.seconds += (int32_t)(ns / 1000000000);
        t.nanoseconds = (int32_t)(ns % 1000000000);
        return t;
    }
};

TEST_F(TelvoMqTest, CreatesPrivateQueueOf32By8192AndKeepsAForeignQueuesAttributes)
{
    mqd_t q = openTelvoMessageQueue(kQueue);
    struct mq_attr a;
    ASSERT_EQ(0, mq_getattr(q, &a));
    EXPECT_EQ(32, a.mq_maxmsg);
    EXPECT_EQ(8192, a.mq_msgsize);
    struct stat st;
    ASSERT_EQ(0, fstat(q, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string big(8192, 'x');
    EXPECT_EQ(8192, sendMessageOnTelvoMessageQueue(q, big.data(), 8192));
    EXPECT_EQ(1, numberOfMessagesOnTelvoMessageQueue(q));
    EXPECT_EQ(0, closeTelvoMessageQueue(q));
    EXPECT_EQ(0, removeTelvoMessageQueue(kQueue));

    /* made by another program with 128 messages of 256 bytes: opened as it is */
    mqd_t f = foreignQueue(kQueue, 128, 256);
    ASSERT_NE((mqd_t)-1, f);
    mq_close(f);
    q = openTelvoMessageQueue(kQueue);
    ASSERT_EQ(0, mq_getattr(q, &a));
    EXPECT_EQ(128, a.mq_maxmsg);
    EXPECT_EQ(256, a.mq_msgsize);
    std::string m(256, 'm');
    EXPECT_EQ(256, sendMessageOnTelvoMessageQueue(q, m.data(), 256));
    char buf[8192];
    EXPECT_EQ(256, receiveMessageOnTelvoMessageQueue(q, buf, 300));
    EXPECT_EQ(0, memcmp(buf, m.data(), 256));
    closeTelvoMessageQueue(q);
}

TEST_F(TelvoMqTest, TimedCallsReturnZeroAtTheirDeadline)
{
    mqd_t q = openTelvoMessageQueue(kQueue);
    char buf[8192];
    /* empty queue, deadline passed: at once */
    double t0 = monotonicMs();
    TelvoTime past = {1, 0};
    EXPECT_EQ(0, timedReceiveMessageOnTelvoMessageQueue(q, &past, buf, sizeof buf));
    EXPECT_LT(monotonicMs() - t0, 20.0);
    /* empty queue, deadline ahead: waits for it */
    t0 = monotonicMs();
    TelvoTime soon = inMs(50);
    EXPECT_EQ(0, timedReceiveMessageOnTelvoMessageQueue(q, &soon, buf, sizeof buf));
    EXPECT_GE(monotonicMs() - t0, 49.0);

    /* full queue: the send gives up at the deadline */
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(4, sendMessageOnTelvoMessageQueue(q, "full", 4));
    t0 = monotonicMs();
    soon = inMs(50);
    EXPECT_EQ(0, timedSendMessageOnTelvoMessageQueue(q, &soon, "more", 4));
    EXPECT_GE(monotonicMs() - t0, 49.0);
    EXPECT_EQ(TELVO_MQ_TIMED_OUT, timedSendOnTelvoMessageQueue(q, &past, "more", 4));
    EXPECT_EQ(32, numberOfMessagesOnTelvoMessageQueue(q));

    /* an empty message is a message of size 0, told apart from a time-out */
    flushTelvoMessageQueue(q);
    EXPECT_EQ(0, numberOfMessagesOnTelvoMessageQueue(q));
    EXPECT_EQ(0, sendMessageOnTelvoMessageQueue(q, "", 0));
    EXPECT_EQ(0, timedReceiveOnTelvoMessageQueue(q, &past, buf, sizeof buf));
    EXPECT_EQ(-1, timedReceiveOnTelvoMessageQueue(q, &past, buf, sizeof buf));
    closeTelvoMessageQueue(q);
}

TEST_F(TelvoMqTest, SmallBufferTakesItsSizeAndALongerMessageIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mqd_t q = openTelvoMessageQueue(kQueue);
    std::string m92(92, 'a'), m93(93, 'b');
    char buf[92];
    ASSERT_EQ(92, sendMessageOnTelvoMessageQueue(q, m92.data(), 92));
    EXPECT_EQ(92, receiveMessageOnTelvoMessageQueue(q, buf, sizeof buf));
    EXPECT_EQ(0, memcmp(buf, m92.data(), 92));

    ASSERT_EQ(93, sendMessageOnTelvoMessageQueue(q, m93.data(), 93));
    EXPECT_EXIT(receiveMessageOnTelvoMessageQueue(q, buf, sizeof buf), ::testing::ExitedWithCode(1),
                "com.telvo.rova.error.cueBroker.TelvoMessageQueue, Could not copy the message of size 93 into the "
                "passed message buffer of size 92");
    /* the timed form likewise */
    ASSERT_EQ(93, sendMessageOnTelvoMessageQueue(q, m93.data(), 93));
    TelvoTime soon = inMs(1000);
    EXPECT_EXIT(timedReceiveMessageOnTelvoMessageQueue(q, &soon, buf, sizeof buf), ::testing::ExitedWithCode(1),
                "Could not copy the message of size 93 into the passed message buffer of size 92");
    closeTelvoMessageQueue(q);
}

TEST_F(TelvoMqTest, FailedSystemCallsEndTheProgramWithTheirText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openTelvoMessageQueue("no-slash/at/all"), ::testing::ExitedWithCode(1),
                "Could not create the message queue no-slash/at/all - ");
    EXPECT_EXIT(removeTelvoMessageQueue("/com.telvo.rova.cueBroker.test.missing"), ::testing::ExitedWithCode(1),
                "Could not remove the message queue /com.telvo.rova.cueBroker.test.missing - No such file or directory");
    char text[128];
    translateError(ENOENT, text, sizeof text);
    EXPECT_STREQ("No such file or directory", text);
    translateError(123456, text, sizeof text);
    EXPECT_STREQ("Could not translate the error : 123456", text);
}

/* A queue another program made for shorter messages: the post is lost, the program goes on. */
TEST_F(TelvoMqTest, MessageLongerThanAForeignQueueTakesIsNotDeliveredAndNotFatal)
{
    TvoLogCapture asserts("com.telvo.rova.assert.cueBroker.TelvoMessageQueue");
    mqd_t f = foreignQueue(kQueue, 10, 256);
    ASSERT_NE((mqd_t)-1, f);
    mq_close(f);
    mqd_t q = openTelvoMessageQueue(kQueue);
    std::string m(300, 'x');
    EXPECT_EQ(0, sendMessageOnTelvoMessageQueue(q, m.data(), 300));
    TelvoTime soon = inMs(1000);
    double t0 = monotonicMs();
    EXPECT_EQ(TELVO_MQ_UNDELIVERABLE, timedSendOnTelvoMessageQueue(q, &soon, m.data(), 300));
    EXPECT_EQ(0, timedSendMessageOnTelvoMessageQueue(q, &soon, m.data(), 300));
    EXPECT_LT(monotonicMs() - t0, 100.0);
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "Could not write into the message queue - Message too long"));
    EXPECT_EQ(0, numberOfMessagesOnTelvoMessageQueue(q));
    EXPECT_EQ(256, sendMessageOnTelvoMessageQueue(q, m.data(), 256));
    closeTelvoMessageQueue(q);
}

TEST_F(TelvoMqTest, FlushTakesWhatWaitsAndNeverWaits)
{
    mqd_t q = openTelvoMessageQueue(kQueue);
    double t0 = monotonicMs();
    flushTelvoMessageQueue(q);
    EXPECT_LT(monotonicMs() - t0, 20.0);
    for (int i = 0; i < 5; ++i)
        sendMessageOnTelvoMessageQueue(q, "x", 1);
    flushTelvoMessageQueue(q);
    EXPECT_EQ(0, numberOfMessagesOnTelvoMessageQueue(q));
    closeTelvoMessageQueue(q);
}

/* A queue another program made for messages longer than 8192 bytes: the system refuses any
 * receive into a smaller buffer, the flush still empties it. */
TEST_F(TelvoMqTest, FlushEmptiesAForeignQueueOfLongerMessages)
{
    mqd_t f = foreignQueue(kQueue, 4, 16384);
    ASSERT_NE((mqd_t)-1, f);
    std::string big(16384, 'b');
    ASSERT_EQ(0, mq_send(f, big.data(), big.size(), 0));
    ASSERT_EQ(0, mq_send(f, "short", 5, 0));
    mq_close(f);
    mqd_t q = openTelvoMessageQueue(kQueue);
    flushTelvoMessageQueue(q);
    EXPECT_EQ(0, numberOfMessagesOnTelvoMessageQueue(q));
    closeTelvoMessageQueue(q);
}

/* Another reader takes one message right after the flush has counted them: the flush ends
 * with the queue empty instead of waiting for a message that is gone. */
TEST_F(TelvoMqTest, FlushEndsWhenAnotherReaderTookACountedMessage)
{
    mqd_t q = openTelvoMessageQueue(kQueue);
    for (int i = 0; i < 5; ++i)
        sendMessageOnTelvoMessageQueue(q, "x", 1);
    const int flushed = runChild(
        [q]() {
            stealAfterCount = 1;
            flushTelvoMessageQueue(q);
            return 0;
        },
        3000);
    EXPECT_EQ(0, flushed) << "the flush waited for a message another reader had taken";
    EXPECT_EQ(0, numberOfMessagesOnTelvoMessageQueue(q));
    closeTelvoMessageQueue(q);
}

/* Another reader (the DTMF daemon on its queue, say) takes messages while the flush runs: the
 * flush must end, with nothing left that was there at its start. */
TEST_F(TelvoMqTest, FlushEndsWhileAnotherReaderTakesMessages)
{
    mqd_t q = openTelvoMessageQueue(kQueue);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(2, sendMessageOnTelvoMessageQueue(q, "m", 2));
        pid_t reader = startChild([]() {
            mqd_t r = mq_open(kQueue, O_RDONLY);
            char buf[8192];
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 150 * 1000000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000;
            }
            int taken = 0;
            while (mq_timedreceive(r, buf, sizeof buf, nullptr, &until) >= 0)
                ++taken;
            return taken > 0 ? 0 : 1;
        });
        const int flushed = runChild(
            []() {
                mqd_t f = openTelvoMessageQueue(kQueue);
                flushTelvoMessageQueue(f);
                return 0;
            },
            3000);
        waitChild(reader);
        ASSERT_EQ(0, flushed) << "the flush did not end in round " << round;
        ASSERT_EQ(0, numberOfMessagesOnTelvoMessageQueue(q));
    }
    closeTelvoMessageQueue(q);
}

} // namespace
