#include "audio_sink_source_interface.h"
#include "ts_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace ts_test;

namespace {

using Queue = AudioSinkSourceInterface<EsInfo>;

class EsQueue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvo_log_init(), 0); }

    static void Put(Queue &q, const Bytes &unit, uint64_t pts)
    {
        unsigned char *area = nullptr;
        int len = 0;
        ASSERT_EQ(q.GetWritableBuffer((int)unit.size(), &area, &len), 0);
        ASSERT_EQ(len, (int)unit.size());
        std::copy(unit.begin(), unit.end(), area);
        EsInfo info{pts, pts + 21, 0};
        ASSERT_EQ(q.CommitWritableBuffer(area, len, info), 0);
    }
    /* Reads the front unit and checks it is `unit` with `pts`. */
    static void Take(Queue &q, const Bytes &unit, uint64_t pts)
    {
        unsigned char *d = nullptr;
        int len = 0;
        EsInfo info{};
        ASSERT_EQ(q.GetFilledBuffer(&d, &len, info), 0);
        ASSERT_EQ(len, (int)unit.size()) << "pts " << pts;
        EXPECT_TRUE(std::equal(unit.begin(), unit.end(), d)) << "pts " << pts;
        EXPECT_EQ(info.pts_ms, pts);
        EXPECT_EQ(info.next_pts_ms, pts + 21);
        ASSERT_EQ(q.ReturnEmptyBuffer(d, len), 0);
    }
};

/* Free bytes in two pieces, each too short: the writer waits until a returned unit leaves a
 * piece long enough, and then gets an area of the whole size in one piece. */
TEST_F(EsQueue, WriterWaitsForAContiguousArea)
{
    Queue q(1000, 300);
    const Bytes a = EsBytes(250, 1), b = EsBytes(300, 2), c = EsBytes(300, 3), d = EsBytes(300, 4);
    Put(q, a, 1);
    Put(q, b, 2);
    Put(q, c, 3);
    Take(q, a, 1); /* 150 free at the end, 250 at the start: 400 free, none of 300 in one piece */

    std::atomic<bool> got{false};
    auto writer = std::async(std::launch::async, [&] {
        unsigned char *area = nullptr;
        int len = 0;
        int rc = q.GetWritableBuffer(300, &area, &len);
        got = true;
        std::copy(d.begin(), d.end(), area);
        EsInfo info{4, 25, 0};
        q.CommitWritableBuffer(area, len, info);
        return rc == 0 && len == 300;
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(got);
    Take(q, b, 2);
    ASSERT_TRUE(writer.get());
    Take(q, c, 3);
    Take(q, d, 4);
    EXPECT_EQ(q.GetNumFilledAvail(), 0);
}

/* Units up to the parser's largest (25,600 bytes) reach the reader whole and in one piece,
 * also where they meet the end of the ring. */
TEST_F(EsQueue, LargeUnitsReachTheReaderWhole)
{
    Queue q;
    const int sizes[] = {25600, 1000, 20481, 7, 25599, 3000, 22222};
    int next_put = 0, next_take = 0;
    for (int round = 0; round < 400; round++) {
        int i = next_put++;
        Put(q, EsBytes(sizes[i % 7], i), (uint64_t)i);
        /* Keep a few units queued so that reads and writes meet the end at odd places. */
        if (q.NumUnits() > 5 || round % 3 == 0) {
            int k = next_take++;
            Take(q, EsBytes(sizes[k % 7], k), (uint64_t)k);
        }
    }
    while (next_take < next_put) {
        int k = next_take++;
        Take(q, EsBytes(sizes[k % 7], k), (uint64_t)k);
    }
    EXPECT_EQ(q.GetNumFilledAvail(), 0);
}

TEST_F(EsQueue, EmptyQueueLeavesTheOutputsAlone)
{
    Queue q;
    unsigned char marker = 0;
    unsigned char *d = &marker;
    int len = 12345;
    EsInfo info{77, 88, 9};
    EXPECT_EQ(q.GetFilledBuffer(&d, &len, info), 0);
    EXPECT_EQ(d, &marker);
    EXPECT_EQ(len, 12345);
    EXPECT_EQ(info.pts_ms, 77u);
}

/* A unit of no bytes is not queued: it would sit in front of the next unit's bytes. */
TEST_F(EsQueue, EmptyUnitIsNotQueued)
{
    Queue q;
    unsigned char *area = nullptr;
    int len = 0;
    ASSERT_EQ(q.GetWritableBuffer(100, &area, &len), 0);
    EsInfo info{5, 6, 0};
    EXPECT_EQ(q.CommitWritableBuffer(area, 0, info), 0);
    EXPECT_EQ(q.NumUnits(), 0);
    Put(q, EsBytes(100, 1), 10);
    Take(q, EsBytes(100, 1), 10);
}

TEST_F(EsQueue, BlockingReadWaitsForAUnit)
{
    Queue q;
    auto reader = std::async(std::launch::async, [&] {
        unsigned char *d = nullptr;
        int len = 0;
        EsInfo info{};
        q.GetFilledBufferBlock(&d, &len, info);
        Bytes got(d, d + len);
        q.ReturnEmptyBuffer(d, len);
        return got;
    });
    Put(q, EsBytes(500, 9), 9);
    EXPECT_EQ(reader.get(), EsBytes(500, 9));
}

TEST_F(EsQueue, AreaLargerThanTheLargestUnitIsRefused)
{
    Queue q;
    unsigned char *area = nullptr;
    int len = 1;
    EXPECT_EQ(q.GetWritableBuffer(25601, &area, &len), -1);
    EXPECT_EQ(len, 0);
}

using EsQueueDeathTest = EsQueue;

TEST_F(EsQueueDeathTest, CopyingReadAndWriteArePogrammingErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Queue q;
    unsigned char buf[16] = {};
    EsInfo info{};
    EXPECT_DEATH(q.ReadBuffer(buf, 16, info), "");
    EXPECT_DEATH(q.WriteBuffer(buf, 16, info), "");
}

} // namespace
