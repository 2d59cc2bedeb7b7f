#include "tvo_bufq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

typedef TvoBufQ<VideoBufferInfo> VQ;

struct Frames {
    unsigned char mem[8][64] = {};
    VideoBufferInfo rec(int i, uint32_t len = 64, uint64_t ts = 0) { return VideoBufferInfo{mem[i], len, ts}; }
};

std::string Str(const char *fmt, const void *p)
{
    char b[512];
    snprintf(b, sizeof b, fmt, p);
    return b;
}

/* A compare that reports equality with 2: a match only for the any-order search. */
int compare_two(VideoBufferInfo *a, VideoBufferInfo *b) { return a->buffer == b->buffer ? 2 : 0; }

} // namespace

TEST(TvoBufQ, GetOnQueueWithoutRecordsReturnsNullAndChangesNothing)
{
    Frames f;
    VQ q("Q", compare_display_nodes, VQ::FIFO_ORDER);
    CaptureStdout();
    EXPECT_EQ(q.GetEmpty(), nullptr);
    EXPECT_EQ(q.GetFilled(), nullptr);
    q.filled.push_back(f.rec(0));
    EXPECT_EQ(q.GetEmpty(), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(q.count_filled(), 1);
    EXPECT_EQ(q.count_to_be_filled(), 0);
    EXPECT_EQ(q.count_total(), 1);
}

/* Every kind of wrong give-back: the exact text, the record still enters the target list,
 * the handed-out list is left as it was. */
struct WrongGiveBack {
    const char *label;
    VQ::QueueOrder order;
    bool filled_side;   /* PutFilled (else PutEmpty) */
    bool handed_out;    /* A and B handed out first (else nothing handed out) */
    int give_back;      /* buffer index given back: 1 = B (out of order), 2 = C (never handed out) */
    const char *expect; /* %p stands for the oldest handed-out record */
};

class TvoBufQWrongGiveBack : public testing::TestWithParam<WrongGiveBack> {};

TEST_P(TvoBufQWrongGiveBack, IsReportedAndAccepted)
{
    const WrongGiveBack &c = GetParam();
    Frames f;
    VQ q("Q", compare_display_nodes, c.order);
    std::list<VideoBufferInfo> &source = c.filled_side ? q.empty : q.filled;
    std::list<VideoBufferInfo> &out = c.filled_side ? q.to_be_filled : q.to_be_emptied;
    std::list<VideoBufferInfo> &target = c.filled_side ? q.filled : q.empty;
    VideoBufferInfo *a = nullptr;
    if (c.handed_out) {
        source.push_back(f.rec(0));
        source.push_back(f.rec(1));
        a = c.filled_side ? q.GetEmpty() : q.GetFilled();
        VideoBufferInfo *b = c.filled_side ? q.GetEmpty() : q.GetFilled();
        ASSERT_TRUE(a && b);
    }
    size_t out_before = out.size();
    VideoBufferInfo given = f.rec(c.give_back, 17, 99);

    CaptureStdout();
    if (c.filled_side)
        q.PutFilled(&given);
    else
        q.PutEmpty(&given);
    EXPECT_EQ(GetCapturedStdout(), Str(c.expect, a));

    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target.back().buffer, given.buffer);
    EXPECT_EQ(target.back().filled_len, 17u);
    EXPECT_EQ(target.back().timestamp_ms, 99u);
    EXPECT_EQ(out.size(), out_before);
    if (c.handed_out) {
        EXPECT_EQ(out.front().buffer, f.mem[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TvoBufQWrongGiveBack,
    testing::Values(
        WrongGiveBack{"EmptyNothingOutFifo", VQ::FIFO_ORDER, false, false, 2,
                      "Q The empty element being put back was NOT EVEN GIVEN out!\n"},
        WrongGiveBack{"EmptyNothingOutAny", VQ::ANY_ORDER, false, false, 2,
                      "Q The empty element being put back was NOT EVEN GIVEN out!\n"},
        WrongGiveBack{"EmptyOutOfOrderFifo", VQ::FIFO_ORDER, false, true, 1,
                      "Q The empty element being put back is not the one that was given out! \n"},
        WrongGiveBack{"EmptyNotFoundAny", VQ::ANY_ORDER, false, true, 2,
                      "QThe empty element being put back is not the one that was given out!%p\n"},
        WrongGiveBack{"FilledNothingOutFifo", VQ::FIFO_ORDER, true, false, 2,
                      "Q::The filled element being put back  was never given !!\n"
                      "Q::The filled element being put back is not the one that was given out!\n"},
        WrongGiveBack{"FilledNothingOutAny", VQ::ANY_ORDER, true, false, 2,
                      "Q::The filled element being put back  was never given !!\n"
                      "Q::The filled element being put back is not the one that was given out!\n"},
        WrongGiveBack{"FilledOutOfOrderFifo", VQ::FIFO_ORDER, true, true, 1,
                      "Q The filled element being put back is not the one that was given out!\n"},
        WrongGiveBack{"FilledNotFoundAny", VQ::ANY_ORDER, true, true, 2,
                      "Q The filled element being put back is not the one that was given out!\n"}),
    [](const testing::TestParamInfo<WrongGiveBack> &i) { return std::string(i.param.label); });

TEST(TvoBufQ, OutOfOrderGiveBackUnderFifoKeepsBothEntriesAndAnyOrderRemovesIt)
{
    for (VQ::QueueOrder order : {VQ::FIFO_ORDER, VQ::ANY_ORDER}) {
        SCOPED_TRACE(order);
        Frames f;
        VQ q("Q", compare_display_nodes, order);
        q.filled.push_back(f.rec(0));
        q.filled.push_back(f.rec(1));
        VideoBufferInfo *a = q.GetFilled();
        VideoBufferInfo *b = q.GetFilled();

        CaptureStdout();
        q.PutEmpty(b);
        std::string out = GetCapturedStdout();
        ASSERT_EQ(q.empty.size(), 1u);
        EXPECT_EQ(q.empty.back().buffer, f.mem[1]);
        if (order == VQ::FIFO_ORDER) {
            EXPECT_EQ(out, "Q The empty element being put back is not the one that was given out! \n");
            ASSERT_EQ(q.to_be_emptied.size(), 2u);
            EXPECT_EQ(q.to_be_emptied.front().buffer, f.mem[0]);
            EXPECT_EQ(q.to_be_emptied.back().buffer, f.mem[1]);
        } else {
            EXPECT_EQ(out, "");
            ASSERT_EQ(q.to_be_emptied.size(), 1u);
            EXPECT_EQ(q.to_be_emptied.front().buffer, f.mem[0]);
        }
        /* A, the oldest, is accepted silently either way. */
        CaptureStdout();
        q.PutEmpty(a);
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(q.count_to_be_emptied(), order == VQ::FIFO_ORDER ? 1 : 0);
        EXPECT_EQ(q.count_empty(), 2);
    }
}

TEST(TvoBufQ, FifoNeedsCompareResultOneAnyOrderAcceptsAnyNonZero)
{
    for (VQ::QueueOrder order : {VQ::FIFO_ORDER, VQ::ANY_ORDER}) {
        Frames f;
        VQ q("Q", compare_two, order);
        q.empty.push_back(f.rec(0));
        VideoBufferInfo *a = q.GetEmpty();
        CaptureStdout();
        q.PutFilled(a);
        std::string out = GetCapturedStdout();
        if (order == VQ::FIFO_ORDER) {
            EXPECT_EQ(out, "Q The filled element being put back is not the one that was given out!\n");
            EXPECT_EQ(q.count_to_be_filled(), 1);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(q.count_to_be_filled(), 0);
        }
        EXPECT_EQ(q.count_filled(), 1);
    }
}

TEST(TvoBufQ, RecordCarryingOnlyTheAddressMatchesTheOldestHandedOut)
{
    /* The display core gives a shown buffer back by its address alone. */
    Frames f;
    VQ q("V4L2_DISPLAY_Q", compare_display_nodes, VQ::FIFO_ORDER);
    q.filled.push_back(f.rec(3, 64, 1000));
    q.filled.push_back(f.rec(4, 64, 1040));
    q.GetFilled();
    q.GetFilled();
    CaptureStdout();
    VideoBufferInfo shown{f.mem[3], 0, 0};
    q.PutEmpty(&shown);
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_EQ(q.count_to_be_emptied(), 1);
    EXPECT_EQ(q.to_be_emptied.front().buffer, f.mem[4]);
    EXPECT_EQ(q.empty.front().buffer, f.mem[3]);
}

TEST(TvoBufQ, RecordNeverHandedOutStillReachesTheConsumer)
{
    Frames f;
    VQ q("VLoop_Display_Q", compare_display_nodes, VQ::FIFO_ORDER);
    VideoBufferInfo r = f.rec(5, 33, 1234);
    CaptureStdout();
    q.PutFilled(&r);
    EXPECT_EQ(GetCapturedStdout(),
              "VLoop_Display_Q::The filled element being put back  was never given !!\n"
              "VLoop_Display_Q::The filled element being put back is not the one that was given out!\n");
    VideoBufferInfo *got = q.GetFilled();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->buffer, f.mem[5]);
    EXPECT_EQ(got->filled_len, 33u);
    EXPECT_EQ(got->timestamp_ms, 1234u);
}

TEST(TvoBufQ, ResetEmptiesAllFourListsAndPrintsOnce)
{
    Frames f;
    VQ q("Player_Display_Q", compare_display_nodes, VQ::ANY_ORDER);
    for (int i = 0; i < 8; i++)
        q.filled.push_back(f.rec(i));
    q.GetFilled();
    q.GetFilled();
    q.PutEmpty(q.GetFilled());
    q.PutEmpty(q.GetFilled());
    q.GetEmpty();
    ASSERT_TRUE(q.count_empty() && q.count_filled() && q.count_to_be_filled() && q.count_to_be_emptied());

    CaptureStdout();
    q.Reset();
    EXPECT_EQ(GetCapturedStdout(), "Resetting Buffer Q  Player_Display_Q");
    EXPECT_EQ(q.count_empty(), 0);
    EXPECT_EQ(q.count_filled(), 0);
    EXPECT_EQ(q.count_to_be_filled(), 0);
    EXPECT_EQ(q.count_to_be_emptied(), 0);
    EXPECT_EQ(q.count_total(), 0);
    /* Usable again: the owner puts its buffers back in. */
    VideoBufferInfo r = f.rec(0);
    CaptureStdout();
    q.PutEmpty(&r);
    GetCapturedStdout();
    EXPECT_NE(q.GetEmpty(), nullptr);
}

TEST(TvoBufQ, HandedOutPointerStaysUsableUntilItsGiveBack)
{
    Frames f;
    VQ q("Q", compare_display_nodes, VQ::ANY_ORDER);
    q.filled.push_back(f.rec(0, 64, 7));
    VideoBufferInfo *p = q.GetFilled();
    ASSERT_NE(p, nullptr);
    /* Heavy traffic through every list meanwhile. */
    CaptureStdout();
    for (int round = 0; round < 200; round++) {
        for (int i = 1; i < 8; i++) {
            VideoBufferInfo r = f.rec(i, i, round);
            q.PutFilled(&r);
        }
        while (VideoBufferInfo *g = q.GetFilled())
            q.PutEmpty(g);
        while (VideoBufferInfo *e = q.GetEmpty())
            q.PutFilled(e);
        while (VideoBufferInfo *g = q.GetFilled())
            q.PutEmpty(g);
        EXPECT_EQ(p->timestamp_ms, 7u);
        p->filled_len = round;
    }
    GetCapturedStdout();
    p->timestamp_ms = 4242;
    q.empty.clear();
    CaptureStdout();
    q.PutEmpty(p);
    EXPECT_EQ(GetCapturedStdout(), "");
    ASSERT_EQ(q.count_empty(), 1);
    EXPECT_EQ(q.empty.front().buffer, f.mem[0]);
    EXPECT_EQ(q.empty.front().filled_len, 199u);
    EXPECT_EQ(q.empty.front().timestamp_ms, 4242u);
    EXPECT_EQ(q.count_to_be_emptied(), 0);
}

TEST(TvoBufQ, AudioTrackQueueCreationAnnouncesEachNewRecord)
{
    std::vector<std::vector<unsigned char>> bufs(16, std::vector<unsigned char>(8192));
    TvoBufQ<AudioBuffer> q("AUD_TRACK_0", compare_nodes, TvoBufQOrder::FIFO_ORDER);
    CaptureStdout();
    for (auto &b : bufs) {
        AudioBuffer r{};
        r.data = b.data();
        r.size = 8192;
        q.PutEmpty(&r);
    }
    std::string expect;
    for (int i = 0; i < 16; i++)
        expect += "AUD_TRACK_0 The empty element being put back was NOT EVEN GIVEN out!\n";
    EXPECT_EQ(GetCapturedStdout(), expect);
    EXPECT_EQ(q.count_empty(), 16);

    /* A full cycle with records found by their data pointer. */
    AudioBuffer *w = q.GetEmpty();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->data, bufs[0].data());
    w->timestamp_ms = -5;
    w->user_word2 = 0xdeadbeef;
    CaptureStdout();
    q.PutFilled(w);
    AudioBuffer *r = q.GetFilled();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->timestamp_ms, -5);
    EXPECT_EQ(r->user_word2, 0xdeadbeefu);
    AudioBuffer back{};
    back.data = bufs[0].data();
    q.PutEmpty(&back);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(q.count_empty(), 16);
    EXPECT_EQ(q.count_total(), 16);
}

/* Two real threads: a producer filling records it takes with WaitGetEmpty, a consumer taking
 * them with WaitGetFilled and giving them back (in order, or in a random order for an
 * any-order queue). Nothing may be lost, duplicated, reordered or reported. */
struct TwoThreadCase {
    VQ::QueueOrder order;
    int nbufs;
    int hold; /* records the consumer keeps before giving one back */
};

class TvoBufQTwoThreads : public testing::TestWithParam<TwoThreadCase> {};

TEST_P(TvoBufQTwoThreads, HandOffUnderLoad)
{
    const TwoThreadCase c = GetParam();
    const uint64_t kFrames = 20000;
    std::vector<std::vector<unsigned char>> mem(c.nbufs, std::vector<unsigned char>(32));
    VQ q("V4L2_DISPLAY_Q", compare_display_nodes, c.order);
    CaptureStdout();
    for (auto &m : mem) {
        VideoBufferInfo r{m.data(), 0, 0};
        q.PutEmpty(&r);
    }
    std::string seed_out = GetCapturedStdout();

    /* Where each buffer is; every hand-out checks the one before. */
    enum { kFree, kProducer, kQueued, kConsumer };
    std::vector<std::atomic<int>> owner(c.nbufs);
    for (auto &o : owner)
        o = kFree;
    auto index_of = [&](unsigned char *p) {
        for (int i = 0; i < c.nbufs; i++)
            if (mem[i].data() == p)
                return i;
        return -1;
    };
    std::atomic<int> errors{0};

    CaptureStdout();
    std::thread producer([&] {
        std::mt19937 rng(1);
        for (uint64_t seq = 1; seq <= kFrames; seq++) {
            VideoBufferInfo *e = q.WaitGetEmpty();
            int i = index_of(e->buffer);
            if (i < 0 || owner[i].exchange(kProducer) != kFree)
                errors++;
            memset(e->buffer, (int)(seq & 0xff), 32);
            memcpy(e->buffer, &seq, sizeof seq);
            e->filled_len = 32;
            e->timestamp_ms = seq;
            if (i >= 0)
                owner[i] = kQueued;
            if (rng() % 64 == 0)
                std::this_thread::yield();
            q.PutFilled(e);
        }
    });
    std::thread consumer([&] {
        std::mt19937 rng(2);
        std::vector<VideoBufferInfo *> held;
        uint64_t expect = 1;
        auto give_back = [&](size_t k) {
            VideoBufferInfo *r = held[k];
            held.erase(held.begin() + k);
            int i = index_of(r->buffer);
            if (i < 0 || owner[i].exchange(kFree) != kConsumer)
                errors++;
            if (c.order == VQ::FIFO_ORDER) {
                VideoBufferInfo addr_only{r->buffer, 0, 0};
                q.PutEmpty(&addr_only);
            } else {
                q.PutEmpty(r);
            }
        };
        while (expect <= kFrames) {
            VideoBufferInfo *r = q.WaitGetFilled();
            int i = index_of(r->buffer);
            if (i < 0 || owner[i].exchange(kConsumer) != kQueued)
                errors++;
            uint64_t seq;
            memcpy(&seq, r->buffer, sizeof seq);
            if (seq != expect || r->timestamp_ms != expect || r->filled_len != 32 ||
                r->buffer[31] != (unsigned char)(expect & 0xff))
                errors++;
            expect++;
            held.push_back(r);
            if ((int)held.size() >= c.hold)
                give_back(c.order == VQ::FIFO_ORDER ? 0 : rng() % held.size());
        }
        while (!held.empty())
            give_back(0);
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(q.count_empty(), c.nbufs);
    EXPECT_EQ(q.count_total(), c.nbufs);
    std::string seed_expect;
    for (int i = 0; i < c.nbufs; i++)
        seed_expect += "V4L2_DISPLAY_Q The empty element being put back was NOT EVEN GIVEN out!\n";
    EXPECT_EQ(seed_out, seed_expect);
}

INSTANTIATE_TEST_SUITE_P(Orders, TvoBufQTwoThreads,
                         testing::Values(TwoThreadCase{VQ::FIFO_ORDER, 1, 1}, TwoThreadCase{VQ::FIFO_ORDER, 8, 3},
                                         TwoThreadCase{VQ::ANY_ORDER, 2, 1}, TwoThreadCase{VQ::ANY_ORDER, 8, 5}));

TEST(TvoBufQ, WaitGetGivesUpAfterItsLimit)
{
    VQ q("Q", compare_display_nodes, VQ::FIFO_ORDER);
    EXPECT_EQ(q.WaitGetEmpty(5), nullptr);
    EXPECT_EQ(q.WaitGetFilled(0), nullptr);
    EXPECT_EQ(q.count_total(), 0);
}
