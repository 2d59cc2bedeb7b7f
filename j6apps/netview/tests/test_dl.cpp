/* Data lists: the cases of each operation as tables, the hand-off between real threads with
 * every buffer accounted for, and destroy while a waiter is inside or a buffer is still out
 * (these two are the ones to run under ASan and TSan). */
#include "dl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

dl_handle make(int type, int n, int buf_size = 64, int md_size = 32)
{
    dl_attrs a = {n, buf_size, md_size, type};
    dl_handle h = nullptr;
    EXPECT_EQ(dl_create(&h, &a), 0);
    return h;
}

/* queue depth of a list: appends minus takes */
long depth(dl_handle h)
{
    dl_stats s;
    EXPECT_EQ(dl_get_stats(h, &s), 0);
    return (long)(s.enqCnt - s.deqCnt);
}

int ref_of(dl_bh bh)
{
    /* read through the dump line: "{ buf size md size } valid ref sl" */
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    dl_dump_buf("", bh, f);
    fclose(f);
    int v = -1, ref = -1;
    const char *p = strchr(text, '}');
    if (p)
        sscanf(p + 1, "%d %d", &v, &ref);
    free(text);
    return ref;
}

TEST(DataList, ResultTexts)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {{0, "success"},          {8001, "timeout"},         {8005, "full"},
                 {8007, "not enabled"},   {8008, "not implemented"}, {-8001, "null input"},
                 {-8005, "invalid handle"}, {-8013, "enq not allowed"}, {-8015, "enq closed"},
                 {-8016, "buf already freed"}, {8009, "UNKNOWN"},     {-8017, "UNKNOWN"}};
    for (const auto &c : cases)
        EXPECT_STREQ(dl_result_str(c.code), c.text) << c.code;
}

TEST(DataList, AbsTimeoutCarriesIntoSeconds)
{
    const struct {
        long sec, usec;
        int ms;
        long want_sec, want_nsec;
    } cases[] = {{100, 600000, 1500, 102, 100000000}, {100, 0, 999, 100, 999000000}, {5, 999999, 1, 6, 999000}};
    for (const auto &c : cases) {
        struct timeval now = {c.sec, c.usec};
        struct timespec d;
        dl_abs_timeout_from(&now, c.ms, &d);
        EXPECT_EQ(d.tv_sec, c.want_sec);
        EXPECT_EQ(d.tv_nsec, c.want_nsec);
    }
}

TEST(DataList, NullAndBadHandles)
{
    dl_bh bh;
    EXPECT_EQ(dl_create(nullptr, nullptr), -8001);
    EXPECT_EQ(dl_deq(nullptr, &bh), -8001);
    EXPECT_EQ(dl_validate(nullptr), -8001);
    alignas(16) char junk[256] = {};
    EXPECT_EQ(dl_validate(reinterpret_cast<dl_handle>(junk)), -8005);
    EXPECT_EQ(dl_buf_hold(reinterpret_cast<dl_bh>(junk)), -8014);
    EXPECT_EQ(dl_buf_release(reinterpret_cast<dl_bh>(junk)), -8014);
}

TEST(DataList, QueueCapacityEmptyFullAndClosed)
{
    dl_handle src = make(DL_SOURCE_LIST, 13);
    dl_handle q = make(DL_QUEUE, 12);
    EXPECT_EQ(dl_empty(q), 8003);
    EXPECT_EQ(dl_full(q), 8006);

    std::vector<dl_bh> bufs(13);
    for (auto &b : bufs)
        ASSERT_EQ(dl_deq(src, &b), 0);
    EXPECT_EQ(dl_deq(src, &bufs[0]), 8003) << "all 13 are out";
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(dl_enq(q, bufs[i]), 0) << i;
    EXPECT_EQ(dl_empty(q), 8004);
    EXPECT_EQ(dl_full(q), 8005);
    EXPECT_EQ(ref_of(bufs[12]), 1);
    EXPECT_EQ(dl_enq(q, bufs[12]), 8005);
    EXPECT_EQ(ref_of(bufs[12]), 1) << "a refused enqueue gives its hold back";

    EXPECT_EQ(dl_enq(src, bufs[12]), -8013);
    dl_bh head;
    ASSERT_EQ(dl_deq(q, &head), 0);
    EXPECT_EQ(head, bufs[0]);
    EXPECT_EQ(dl_close(q), 0);
    EXPECT_EQ(dl_enq(q, bufs[12]), -8015);
    dl_bh peeked;
    EXPECT_EQ(dl_peek(q, &peeked), 0) << "a closed list still gives out";
    EXPECT_EQ(peeked, bufs[1]);
    EXPECT_EQ(dl_open(q), 0);
    EXPECT_EQ(dl_enq(q, bufs[12]), 0);

    /* each buffer: the producer's reference and the queue's */
    EXPECT_EQ(dl_buf_release(head), 0); /* the queue's reference, dequeued */
    for (auto &b : bufs)
        EXPECT_EQ(dl_buf_release(b), 0);
    EXPECT_EQ(depth(src), 1) << "only bufs[0] has lost every holder";
    EXPECT_EQ(dl_destroy(q), 0) << "releases the 12 it holds";
    EXPECT_EQ(depth(src), 13);
    EXPECT_EQ(dl_destroy(src), 0);
}

TEST(DataList, NewSourceListStatsAndDoubleRelease)
{
    dl_handle src = make(DL_SOURCE_LIST, 10);
    dl_stats s;
    ASSERT_EQ(dl_get_stats(src, &s), 0);
    EXPECT_EQ(s.num_bufs, 10);
    EXPECT_EQ(s.enqCnt, 10u);
    EXPECT_EQ(s.deqCnt, 0u);

    dl_bh b;
    ASSERT_EQ(dl_deq(src, &b), 0);
    dl_buf_info info;
    ASSERT_EQ(dl_buf_get_info(b, &info), 0);
    EXPECT_EQ(info.buf_size, 64);
    EXPECT_EQ(info.md_size, 32);
    memset(info.buf, 0xAB, 64); /* the areas are the buffer's own */
    EXPECT_EQ(dl_buf_release(b), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dl_buf_release(b), -8016);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("multiple buf free error"), std::string::npos);
    EXPECT_EQ(depth(src), 10);
    EXPECT_EQ(dl_destroy(src), 0);
}

TEST(DataList, TimedWaitTimesOutOrTakesTheEnqueue)
{
    dl_handle src = make(DL_SOURCE_LIST, 1);
    dl_handle q = make(DL_QUEUE, 1);
    dl_bh got = nullptr;
    auto t0 = Clock::now();
    EXPECT_EQ(dl_deq_wait(q, &got, 50), 8001);
    EXPECT_GE(ms_since(t0), 45);

    dl_bh b;
    ASSERT_EQ(dl_deq(src, &b), 0);
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(dl_enq(q, b), 0);
    });
    EXPECT_EQ(dl_deq_wait(q, &got, 5000), 0);
    producer.join();
    EXPECT_EQ(got, b);
    EXPECT_EQ(dl_buf_release(got), 0);
    EXPECT_EQ(dl_buf_release(b), 0);
    EXPECT_EQ(dl_destroy(q), 0);
    EXPECT_EQ(dl_destroy(src), 0);
}

TEST(DataList, LastReleaseWakesAProducerWaitingOnTheSource)
{
    dl_handle src = make(DL_SOURCE_LIST, 1);
    dl_handle q = make(DL_QUEUE, 4);
    dl_bh b;
    ASSERT_EQ(dl_deq(src, &b), 0);
    ASSERT_EQ(dl_enq(q, b), 0); /* ref 2 */
    ASSERT_EQ(dl_buf_release(b), 0);
    EXPECT_EQ(ref_of(b), 1);

    std::atomic<int> rc{-1};
    dl_bh again = nullptr;
    std::thread producer([&] { rc = dl_deq_wait(src, &again, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rc.load(), -1) << "the producer waits";
    dl_bh c;
    ASSERT_EQ(dl_deq(q, &c), 0);
    EXPECT_EQ(dl_buf_release(c), 0); /* ref 0: home */
    producer.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(again, b);
    EXPECT_EQ(dl_buf_release(again), 0);
    EXPECT_EQ(dl_destroy(q), 0);
    EXPECT_EQ(dl_destroy(src), 0);
}

/* A producer and a consumer on real threads: every buffer passes in order and, at the end, every
 * one is back in its source list. */
TEST(DataList, HandOffBetweenThreadsKeepsEveryBuffer)
{
    constexpr int kBufs = 4, kItems = 20000;
    dl_handle src = make(DL_SOURCE_LIST, kBufs, sizeof(int), 0);
    dl_handle q = make(DL_QUEUE, 2);
    std::thread consumer([&] {
        int want = 0;
        while (want < kItems) {
            dl_bh b;
            int rc = dl_deq_wait(q, &b, 50);
            if (rc == 8001)
                continue;
            ASSERT_EQ(rc, 0);
            dl_buf_info info;
            ASSERT_EQ(dl_buf_get_info(b, &info), 0);
            ASSERT_EQ(*static_cast<int *>(info.buf), want);
            want++;
            ASSERT_EQ(dl_buf_release(b), 0);
        }
    });
    for (int i = 0; i < kItems; i++) {
        dl_bh b;
        int rc;
        while ((rc = dl_deq_wait(src, &b, 50)) == 8001) {
        }
        ASSERT_EQ(rc, 0);
        dl_buf_info info;
        dl_buf_get_info(b, &info);
        *static_cast<int *>(info.buf) = i;
        while ((rc = dl_enq_wait(q, b, 50)) == 8001) {
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(dl_buf_release(b), 0);
    }
    consumer.join();
    EXPECT_EQ(depth(q), 0);
    EXPECT_EQ(depth(src), kBufs) << "every buffer home";
    EXPECT_EQ(dl_destroy(q), 0);
    EXPECT_EQ(dl_destroy(src), 0);
}

/* Destroy with threads waiting inside: each waiter leaves with 8007 and the list is freed only
 * after they have (freed under them, ASan reports a use after free). */
TEST(DataList, DestroyWaitsForTheWaitersInside)
{
    for (int waiters : {1, 3}) {
        dl_handle q = make(DL_QUEUE, 2);
        std::vector<std::thread> ts;
        std::atomic<int> not_enabled{0}, entered{0};
        for (int i = 0; i < waiters; i++)
            ts.emplace_back([&] {
                dl_bh b;
                entered++;
                if (dl_deq_wait(q, &b, -1) == 8007)
                    not_enabled++;
            });
        while (entered.load() < waiters)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(dl_destroy(q), 0);
        for (auto &t : ts)
            t.join();
        EXPECT_EQ(not_enabled.load(), waiters) << "every waiter, not only the first";
    }
}

TEST(DataList, SourceDestroyedWhileBuffersAreOut)
{
    dl_handle src = make(DL_SOURCE_LIST, 3);
    dl_bh a, b;
    ASSERT_EQ(dl_deq(src, &a), 0);
    ASSERT_EQ(dl_deq(src, &b), 0);
    ASSERT_EQ(dl_buf_hold(b), 0); /* b: two holders */
    testing::internal::CaptureStderr();
    EXPECT_EQ(dl_destroy(src), 0);
    EXPECT_EQ(dl_buf_release(a), 0) << "the release frees the orphan";
    EXPECT_EQ(dl_buf_release(b), 0);
    EXPECT_EQ(dl_buf_release(b), 0) << "the last one out frees the list's record too";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("we need to free dbip"), std::string::npos) << err;
}

/* The last release racing the destroy: whichever comes first, nothing is freed twice or used
 * after it is freed (ASan, TSan). */
TEST(DataList, LastReleaseRacesTheDestroy)
{
    testing::internal::CaptureStderr();
    for (int round = 0; round < 200; round++) {
        dl_handle src = make(DL_SOURCE_LIST, 2);
        dl_bh a;
        ASSERT_EQ(dl_deq(src, &a), 0);
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            while (!go.load())
                std::this_thread::yield();
            EXPECT_EQ(dl_buf_release(a), 0);
        });
        go = true;
        EXPECT_EQ(dl_destroy(src), 0);
        releaser.join();
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
