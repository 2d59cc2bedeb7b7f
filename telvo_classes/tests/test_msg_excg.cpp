#include "tvo_display_msg.h"
#include "tvo_msg_excg.h"
#include "tvo_squeeze_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

typedef TvoBufQ<VideoBufferInfo> VQ;
typedef BufMsgExcgQ<VideoBufferInfo, DisplayEngineMsgInterface> DisplayQ;

bool SameMsg(const DisplayEngineMsgInterface &a, const DisplayEngineMsgInterface &b)
{
    return a.kind == b.kind && memcmp(&a.params, &b.params, sizeof a.params) == 0;
}

/* A display message of a random kind whose payload is derived from n. */
DisplayEngineMsgInterface RandomMsg(std::mt19937 &rng, int n)
{
    switch (rng() % 6) {
    case DISPLAY_MSG_TOGGLE_PORT:
        return DisplayEngineMsgInterface::TogglePort(1000000ull + n, n & 1, n % 3);
    case DISPLAY_MSG_MODIFY_PORT: {
        CompositingParamsType p;
        memset(&p, 0, sizeof p);
        p.line_length = 3840;
        p.num_areas = 1 + n % TVO_MAX_COMPOSITING_AREAS;
        for (int a = 0; a < p.num_areas; a++) {
            int32_t *v = &p.areas[a].w;
            for (int k = 0; k < 11; k++)
                v[k] = n * 31 + a * 11 + k;
        }
        return DisplayEngineMsgInterface::ModifyPort(p);
    }
    case DISPLAY_MSG_SKIP_FRAMES:
        return DisplayEngineMsgInterface::SkipFrames(n);
    case DISPLAY_MSG_REPEAT_FRAMES:
        return DisplayEngineMsgInterface::RepeatFrames(n);
    case DISPLAY_MSG_BLACKOUT:
        return DisplayEngineMsgInterface::Blackout();
    default:
        return DisplayEngineMsgInterface::Reset();
    }
}

struct Frames {
    unsigned char mem[8][16] = {};
    VideoBufferInfo rec(int i, uint64_t ts = 0) { return VideoBufferInfo{mem[i], 16, ts}; }
};

} // namespace

TEST(BufMsgExcgQ, MessageArrivesBetweenTheFramesAroundIt)
{
    Frames f;
    VQ bq("VLoop_Display_Q", compare_display_nodes, VQ::FIFO_ORDER);
    DisplayQ q(&bq);
    CaptureStdout();
    VideoBufferInfo r1 = f.rec(0, 1), r2 = f.rec(1, 2), r3 = f.rec(2, 3);
    q.PutFilledBuf(&r1);
    q.PutFilledBuf(&r2);
    EXPECT_EQ(q.PutMsg(DisplayEngineMsgInterface::SkipFrames(7)), 0);
    q.PutFilledBuf(&r3);
    GetCapturedStdout();

    std::vector<std::string> seen;
    for (int i = 0; i < 4; i++) {
        int kind = q.WaitForwardKind();
        if (kind == DisplayQ::KIND_FILLED_BUF) {
            VideoBufferInfo *r = q.GetFilledBuf();
            ASSERT_NE(r, nullptr);
            seen.push_back("F" + std::to_string(r->timestamp_ms));
        } else {
            ASSERT_EQ(kind, DisplayQ::KIND_MSG);
            DisplayEngineMsgInterface *m = q.FrontMsg();
            ASSERT_NE(m, nullptr);
            seen.push_back("M" + std::to_string(m->params.frame_count));
            q.PopMsg();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"F1", "F2", "M7", "F3"}));
    int kind;
    EXPECT_FALSE(q.PeekForwardKind(&kind));
    EXPECT_FALSE(q.WaitForwardKind(&kind, 5));
    EXPECT_EQ(q.count_to_be_emptied(), 3);
}

TEST(BufMsgExcgQ, GetEmptyBufWithoutEmptyRecordConsumesTheKindAndReturnsNull)
{
    Frames f;
    VQ bq("Q", compare_display_nodes, VQ::FIFO_ORDER);
    DisplayQ q(&bq);
    CaptureStdout();
    VideoBufferInfo r = f.rec(0);
    q.PutFilledBuf(&r);
    q.PutEmptyBuf(q.GetFilledBuf());
    EXPECT_EQ(GetCapturedStdout(),
              "Q::The filled element being put back  was never given !!\n"
              "Q::The filled element being put back is not the one that was given out!\n");
    int kind = 99;
    ASSERT_TRUE(q.PeekBackwardKind(&kind));
    EXPECT_EQ(kind, DisplayQ::KIND_EMPTY_BUF);
    ASSERT_NE(bq.GetEmpty(), nullptr); /* someone else took the record */

    EXPECT_EQ(q.GetEmptyBuf(), nullptr);
    EXPECT_FALSE(q.PeekBackwardKind(&kind));
    EXPECT_FALSE(q.WaitBackwardKind(&kind, 5));
    EXPECT_EQ(q.GetEmptyBuf(), nullptr); /* nothing queued: harmless */
}

TEST(BufMsgExcgQ, ResetDropsFramesMessagesAndKinds)
{
    Frames f;
    VQ bq("Player_Display_Q", compare_display_nodes, VQ::ANY_ORDER);
    DisplayQ q(&bq);
    CaptureStdout();
    for (int i = 0; i < 6; i++) {
        VideoBufferInfo r = f.rec(i, i);
        q.PutFilledBuf(&r);
        q.PutMsg(DisplayEngineMsgInterface::Blackout());
    }
    q.PutEmptyBuf(q.GetFilledBuf());
    q.PutEmptyBuf(q.GetFilledBuf());
    q.GetFilledBuf();
    q.GetEmptyBuf();
    GetCapturedStdout();
    ASSERT_TRUE(q.count_empty() && q.count_filled() && q.count_to_be_filled() && q.count_to_be_emptied());

    CaptureStdout();
    q.Reset();
    EXPECT_EQ(GetCapturedStdout(), "Resetting Buffer Q  Player_Display_Q");
    EXPECT_EQ(q.count_filled(), 0);
    EXPECT_EQ(q.count_empty(), 0);
    EXPECT_EQ(q.count_to_be_filled(), 0);
    EXPECT_EQ(q.count_to_be_emptied(), 0);
    EXPECT_EQ(q.count_total(), 0);
    EXPECT_TRUE(q.forward_kinds.empty());
    EXPECT_TRUE(q.backward_kinds.empty());
    EXPECT_TRUE(q.messages.empty());
    EXPECT_EQ(q.FrontMsg(), nullptr);
}

/* At shutdown the producer takes back the frames the consumer has not taken, before their
 * buffers go: the one handed out stays the consumer's, messages stay in order. */
TEST(BufMsgExcgQ, WithdrawFilledTakesBackOnlyWhatTheConsumerHasNotTaken)
{
    Frames f;
    VQ bq("VLoop_Display_Q", compare_display_nodes, VQ::FIFO_ORDER);
    DisplayQ q(&bq);
    CaptureStdout();
    for (int i = 0; i < 4; i++) {
        VideoBufferInfo r = f.rec(i, i);
        q.PutFilledBuf(&r);
        if (i == 1)
            q.PutMsg(DisplayEngineMsgInterface::SkipFrames(2));
    }
    VideoBufferInfo *held = q.GetFilledBuf();
    GetCapturedStdout();
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(q.WithdrawFilled(), 3);
    EXPECT_EQ(q.count_filled(), 0);
    EXPECT_EQ(q.count_to_be_emptied(), 1);
    int kind = -1;
    ASSERT_TRUE(q.PeekForwardKind(&kind));
    EXPECT_EQ(kind, (int)DisplayQ::KIND_MSG);
    ASSERT_NE(q.FrontMsg(), nullptr);
    EXPECT_EQ(q.FrontMsg()->params.frame_count, 2);
    q.PopMsg();
    EXPECT_FALSE(q.PeekForwardKind(&kind));
    EXPECT_EQ(q.GetFilledBuf(), nullptr);

    CaptureStdout();
    q.PutEmptyBuf(held);
    EXPECT_EQ(GetCapturedStdout(), "") << "the held frame comes back as the one handed out";
    EXPECT_EQ(q.count_to_be_emptied(), 0);
}

TEST(BufMsgExcgQ, TakingItemsOutOfTurnKeepsKindsAndMessagesPaired)
{
    Frames f;
    VQ bq("Q", compare_display_nodes, VQ::FIFO_ORDER);
    DisplayQ q(&bq);
    CaptureStdout();
    q.PutMsg(DisplayEngineMsgInterface::RepeatFrames(3));
    VideoBufferInfo r = f.rec(0, 5);
    q.PutFilledBuf(&r);
    GetCapturedStdout();
    /* The frame is taken before the message in front of it. */
    VideoBufferInfo *got = q.GetFilledBuf();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->timestamp_ms, 5u);
    EXPECT_EQ(q.WaitForwardKind(), DisplayQ::KIND_MSG);
    ASSERT_NE(q.FrontMsg(), nullptr);
    EXPECT_EQ(q.FrontMsg()->params.frame_count, 3);
    q.PopMsg();
    EXPECT_TRUE(q.forward_kinds.empty());
}

TEST(BufMsgExcgQ, FrontMsgStaysInPlaceWhileTheProducerQueuesMore)
{
    VQ bq("Q", compare_display_nodes, VQ::FIFO_ORDER);
    DisplayQ q(&bq);
    q.PutMsg(DisplayEngineMsgInterface::SkipFrames(1));
    DisplayEngineMsgInterface *m = q.FrontMsg();
    for (int i = 0; i < 5000; i++)
        q.PutMsg(DisplayEngineMsgInterface::SkipFrames(i + 2));
    EXPECT_EQ(m, q.FrontMsg());
    EXPECT_EQ(m->params.frame_count, 1);
}

/* The display path under load: one producer thread sends thousands of frames with random
 * display messages in between, one consumer thread takes them, gives the frames back, and the
 * producer recycles the returned records as the capture task does (its own supply first, then
 * the records coming back). */
struct LoadCase {
    const char *label;
    VQ::QueueOrder order;
    int nbufs;
    int hold;         /* frames the consumer keeps before giving one back */
    bool random_order; /* consumer gives back in a random order (wrong under FIFO_ORDER) */
};

class BufMsgExcgQLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(BufMsgExcgQLoad, FramesAndMessagesArriveInOrderAndEveryRecordComesBack)
{
    const LoadCase c = GetParam();
    const char *name = c.order == VQ::FIFO_ORDER ? "VLoop_Display_Q" : "Player_Display_Q";
    const int kFrames = 20000;

    /* The stream both sides agree on: a frame is -1, a message is its index in msgs. */
    std::mt19937 script_rng(c.nbufs * 100 + c.hold);
    std::vector<int> script;
    std::vector<DisplayEngineMsgInterface> msgs;
    for (int n = 0; n < kFrames; n++) {
        script.push_back(-1);
        int burst = script_rng() % 5 == 0 ? 1 + script_rng() % 3 : 0;
        for (int b = 0; b < burst; b++) {
            script.push_back((int)msgs.size());
            msgs.push_back(RandomMsg(script_rng, (int)msgs.size()));
        }
    }
    DisplayEngineMsgInterface stop = DisplayEngineMsgInterface::Make(1000);

    std::vector<std::vector<unsigned char>> mem(c.nbufs, std::vector<unsigned char>(64));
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
    std::atomic<int> errors{0}, give_backs{0};
    int expect_mismatch = 0;
    /* Buffers of the handed-out-for-emptying list as a FIFO queue keeps it; only the consumer
     * changes that list, so the consumer can follow it exactly. */
    std::deque<unsigned char *> handed_out;

    VQ bq(name, compare_display_nodes, c.order);
    DisplayQ q(&bq);
    std::vector<VideoBufferInfo *> ready; /* records taken back with GetEmptyBuf, oldest first */
    std::vector<int> own;                 /* the source's own supply, never queued yet */
    for (int i = 0; i < c.nbufs; i++)
        own.push_back(i);

    CaptureStdout();
    std::thread producer([&] {
        std::mt19937 rng(7);
        int frame = 0;
        auto take_returned = [&] {
            int kind;
            while (q.PeekBackwardKind(&kind)) {
                if (kind != DisplayQ::KIND_EMPTY_BUF) {
                    errors++;
                    return;
                }
                VideoBufferInfo *e = q.GetEmptyBuf();
                int i = e ? index_of(e->buffer) : -1;
                if (i < 0 || owner[i].exchange(kProducer) != kFree)
                    errors++;
                if (e)
                    ready.push_back(e);
            }
        };
        for (int item : script) {
            if (item >= 0) {
                q.PutMsg(msgs[item]);
                continue;
            }
            take_returned();
            unsigned char *buf;
            VideoBufferInfo fresh;
            VideoBufferInfo *rec;
            if (!ready.empty()) {
                rec = ready.front();
                ready.erase(ready.begin());
                buf = rec->buffer;
            } else if (!own.empty()) {
                int i = own.back();
                own.pop_back();
                owner[i] = kProducer;
                buf = mem[i].data();
                fresh = VideoBufferInfo{buf, 0, 0};
                rec = &fresh;
            } else {
                int kind;
                if (!q.WaitBackwardKind(&kind, 5000)) {
                    errors++;
                    break;
                }
                take_returned();
                if (ready.empty()) {
                    errors++;
                    break;
                }
                rec = ready.front();
                ready.erase(ready.begin());
                buf = rec->buffer;
            }
            frame++;
            memset(buf, frame & 0xff, 64);
            memcpy(buf, &frame, sizeof frame);
            rec->filled_len = 64;
            rec->timestamp_ms = (uint64_t)frame * 40;
            owner[index_of(buf)] = kQueued;
            if (rng() % 128 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            q.PutFilledBuf(rec);
        }
        q.PutMsg(stop);
        /* Collect everything the consumer gives back. */
        while ((int)(ready.size() + own.size()) < c.nbufs) {
            int kind;
            if (!q.WaitBackwardKind(&kind, 2000)) {
                errors++;
                break;
            }
            take_returned();
        }
    });

    std::thread consumer([&] {
        std::mt19937 rng(11);
        size_t pos = 0;
        int frame = 0;
        std::vector<VideoBufferInfo *> held;
        auto give_back = [&](size_t k) {
            VideoBufferInfo *r = held[k];
            held.erase(held.begin() + k);
            if (c.order == VQ::FIFO_ORDER) {
                if (handed_out.front() == r->buffer)
                    handed_out.pop_front();
                else
                    expect_mismatch++;
            }
            int i = index_of(r->buffer);
            if (i < 0 || owner[i].exchange(kFree) != kConsumer)
                errors++;
            give_backs++;
            q.PutEmptyBuf(r);
        };
        for (;;) {
            int kind = q.WaitForwardKind();
            if (kind == DisplayQ::KIND_MSG) {
                DisplayEngineMsgInterface *m = q.FrontMsg();
                if (!m) {
                    errors++;
                    break;
                }
                if (m->kind == stop.kind) {
                    q.PopMsg();
                    break;
                }
                if (pos >= script.size() || script[pos] < 0 || !SameMsg(*m, msgs[script[pos]]))
                    errors++;
                pos++;
                q.PopMsg();
                continue;
            }
            if (kind != DisplayQ::KIND_FILLED_BUF) {
                errors++;
                break;
            }
            VideoBufferInfo *r = q.GetFilledBuf();
            if (!r) {
                errors++;
                break;
            }
            frame++;
            handed_out.push_back(r->buffer);
            int i = index_of(r->buffer);
            int seen;
            memcpy(&seen, r->buffer, sizeof seen);
            if (i < 0 || owner[i].exchange(kConsumer) != kQueued || seen != frame ||
                r->timestamp_ms != (uint64_t)frame * 40 || r->buffer[63] != (unsigned char)(frame & 0xff) ||
                pos >= script.size() || script[pos] != -1)
                errors++;
            pos++;
            held.push_back(r);
            if (rng() % 256 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if ((int)held.size() >= c.hold)
                give_back(c.random_order ? rng() % held.size() : 0);
        }
        while (!held.empty())
            give_back(0);
        if (pos != script.size())
            errors++;
    });
    producer.join();
    consumer.join();
    std::string out = GetCapturedStdout();

    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(give_backs.load(), kFrames);
    /* Every buffer is back at the producer, once. */
    EXPECT_EQ((int)(ready.size() + own.size()), c.nbufs);
    for (int i = 0; i < c.nbufs; i++) {
        bool unused = std::find(own.begin(), own.end(), i) != own.end();
        EXPECT_EQ(owner[i].load(), unused ? kFree : kProducer) << i;
    }
    EXPECT_EQ(q.count_filled(), 0);
    EXPECT_EQ(q.count_empty(), 0);
    EXPECT_EQ(q.count_to_be_filled(), (int)ready.size());
    EXPECT_TRUE(q.forward_kinds.empty());
    EXPECT_TRUE(q.backward_kinds.empty());
    EXPECT_TRUE(q.messages.empty());

    /* Each buffer of the producer's own supply enters without having been handed out:
     * reported once, and nothing else is reported. */
    std::string never = std::string(name) + "::The filled element being put back  was never given !!\n" + name +
                        "::The filled element being put back is not the one that was given out!\n";
    std::string mismatch = std::string(name) + " The empty element being put back is not the one that was given out! \n";
    std::string never_all;
    for (size_t i = own.size(); i < (size_t)c.nbufs; i++)
        never_all += never;
    if (!c.random_order || c.order == VQ::ANY_ORDER) {
        EXPECT_EQ(q.count_to_be_emptied(), 0);
        EXPECT_EQ(out, never_all);
    } else {
        /* Wrong give-backs: each reported with its exact text, all accepted, and the entries that
         * did not match stay in the handed-out list. */
        std::istringstream lines(out);
        std::string line, rest;
        int nmismatch = 0;
        while (std::getline(lines, line)) {
            line += "\n";
            if (line == mismatch)
                nmismatch++;
            else
                rest += line;
        }
        EXPECT_EQ(rest, never_all);
        EXPECT_GT(nmismatch, kFrames / 4);
        EXPECT_EQ(nmismatch, expect_mismatch);
        EXPECT_GT(q.count_to_be_emptied(), 0);
        EXPECT_EQ(q.count_to_be_emptied(), (int)handed_out.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BufMsgExcgQLoad,
    testing::Values(LoadCase{"FifoOneBuffer", VQ::FIFO_ORDER, 1, 1, false},
                    LoadCase{"FifoHoldThree", VQ::FIFO_ORDER, 6, 3, false},
                    LoadCase{"AnyInOrder", VQ::ANY_ORDER, 4, 2, false},
                    LoadCase{"AnyRandomOrder", VQ::ANY_ORDER, 8, 5, true},
                    LoadCase{"FifoWrongOrderAccepted", VQ::FIFO_ORDER, 6, 4, true}),
    [](const testing::TestParamInfo<LoadCase> &i) { return std::string(i.param.label); });

TEST(DisplayEngineMsgInterface, KindsCarryTheirParametersByValue)
{
    static_assert(sizeof(DisplayEngineMsgInterface().params) >= sizeof(CompositingParamsType), "room for kind 1");
    static_assert(sizeof(CompositingParamsType) == (2 + 16 * 11) * 4, "line length, count, 16 areas of 11");

    DisplayEngineMsgInterface t = DisplayEngineMsgInterface::TogglePort(123456789012ull, 1, 2);
    EXPECT_EQ(t.kind, DISPLAY_MSG_TOGGLE_PORT);
    EXPECT_EQ(t.params.toggle.time_ms, 123456789012ull);
    EXPECT_EQ(t.params.toggle.enable, 1);
    EXPECT_EQ(t.params.toggle.interlace_mode, 2);

    CompositingParamsType p;
    memset(&p, 0, sizeof p);
    p.line_length = 2 * 1920;
    p.num_areas = 16;
    for (int a = 0; a < 16; a++) {
        p.areas[a] = CompositingArea{1920, 1080, 0, 120, 1080, a * 120, 0, a * 120, 0, 2, a & 1};
    }
    DisplayEngineMsgInterface m = DisplayEngineMsgInterface::ModifyPort(p);
    DisplayEngineMsgInterface copy = m;
    EXPECT_EQ(copy.kind, DISPLAY_MSG_MODIFY_PORT);
    EXPECT_EQ(memcmp(&copy.params.compositing, &p, sizeof p), 0);
    EXPECT_EQ(copy.params.compositing.areas[15].ix, 1800);
    EXPECT_EQ(copy.params.compositing.areas[15].bf, 1);

    EXPECT_EQ(DisplayEngineMsgInterface::SkipFrames(4).params.frame_count, 4);
    EXPECT_EQ(DisplayEngineMsgInterface::RepeatFrames(2).kind, DISPLAY_MSG_REPEAT_FRAMES);
    EXPECT_EQ(DisplayEngineMsgInterface::Blackout().kind, DISPLAY_MSG_BLACKOUT);
    EXPECT_EQ(DisplayEngineMsgInterface::Reset().kind, DISPLAY_MSG_RESET);
}

TEST(MsgExcgQ, GetOnEmptyQueueLeavesOutputAndPutsComeBackInOrder)
{
    MsgExcgQ<DynamicSqueezeMsgParams> q;
    DynamicSqueezeMsgParams out;
    out.kind = 77;
    out.cookie = "untouched";
    EXPECT_EQ(q.GetMsg(&out), -1);
    EXPECT_EQ(q.PeekMsg(&out), -1);
    EXPECT_EQ(out.kind, 77);
    EXPECT_EQ(out.cookie, "untouched");

    DynamicSqueezeMsgParams sof;
    sof.kind = SQUEEZE_MSG_START_OF_FILE;
    sof.cookie = "ck-1";
    DynamicSqueezeMsgParams dve;
    dve.kind = SQUEEZE_MSG_DVE;
    dve.offset = 250;
    dve.duration = 125;
    dve.crop.target_height = 540;
    dve.crop.target_width = 960;
    dve.crop.x = 100;
    dve.crop.y = 50;
    dve.cookie = "dve-9";
    dve.primary_cookie = "ck-1";
    dve.asset_id = "ASSET42";
    EXPECT_EQ(q.PutMsg(sof), 0);
    EXPECT_EQ(q.PutMsg(dve), 0);
    sof.cookie = "changed after put";
    EXPECT_EQ(q.Count(), 2);

    ASSERT_EQ(q.PeekMsg(&out), 0);
    EXPECT_EQ(out.cookie, "ck-1");
    ASSERT_EQ(q.GetMsg(&out), 0);
    EXPECT_EQ(out.kind, SQUEEZE_MSG_START_OF_FILE);
    EXPECT_EQ(out.cookie, "ck-1");
    ASSERT_EQ(q.GetMsg(&out), 0);
    EXPECT_EQ(out.kind, SQUEEZE_MSG_DVE);
    EXPECT_EQ(out.offset, 250);
    EXPECT_EQ(out.duration, 125);
    EXPECT_EQ(out.crop.target_height, 540);
    EXPECT_EQ(out.crop.target_width, 960);
    EXPECT_EQ(out.crop.x, 100);
    EXPECT_EQ(out.crop.y, 50);
    EXPECT_EQ(out.crop.unused[10], 0);
    EXPECT_EQ(out.cookie, "dve-9");
    EXPECT_EQ(out.primary_cookie, "ck-1");
    EXPECT_EQ(out.asset_id, "ASSET42");
    EXPECT_EQ(q.GetMsg(&out), -1);
    EXPECT_EQ(out.asset_id, "ASSET42");
}

TEST(MsgExcgQ, ManyWritersOneReaderLoseNothing)
{
    MsgExcgQ<DynamicSqueezeMsgParams> q;
    const int kWriters = 4, kEach = 5000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++) {
        writers.emplace_back([&q, w] {
            for (int i = 0; i < kEach; i++) {
                DynamicSqueezeMsgParams m;
                m.kind = w;
                m.offset = i;
                m.cookie = "w" + std::to_string(w) + "-" + std::to_string(i);
                q.PutMsg(m);
            }
        });
    }
    std::vector<int> next(kWriters, 0);
    int got = 0, errors = 0;
    while (got < kWriters * kEach) {
        DynamicSqueezeMsgParams m;
        if (q.GetMsg(&m) != 0) {
            std::unique_lock<std::mutex> g(q.lock);
            q.message_available.wait_for(g, std::chrono::milliseconds(100), [&] { return !q.messages.empty(); });
            continue;
        }
        if (m.kind < 0 || m.kind >= kWriters || m.offset != next[m.kind] ||
            m.cookie != "w" + std::to_string(m.kind) + "-" + std::to_string(m.offset))
            errors++;
        else
            next[m.kind]++;
        got++;
    }
    for (auto &t : writers)
        t.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(q.Count(), 0);
}
