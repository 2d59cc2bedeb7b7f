/* Trigger verification: the verdict from the answers of the video fingerprint and watermark
 * tasks, the corrected time, the requests as their readers receive them, and the time-out that
 * ends a verification whose answer does not come in time. */
#include "trigger_task.h"
#include "trigger_test_queue.h"
#include "trigger_verify.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using trigger_test::Queue;

/* The watermark task is not started here (the link wraps awm_init). */
extern "C" int __wrap__Z8awm_initiii(int, int, int) { return 0; }

namespace {

struct Verdict {
    afp_detect_ctx_t *ctx;
    int ms;
    afp_verdict_t v;
};
std::vector<Verdict> g_verdicts;

void on_verdict(afp_detect_ctx_t *ctx, int ms, const afp_verdict_t *v) { g_verdicts.push_back({ctx, ms, *v}); }

/* The queue sizes the video fingerprint and watermark tasks create their queues with. */
constexpr long kVfpMsgs = 10, kVfpSize = 2048, kAwmMsgs = 16, kAwmSize = 512;

class TriggerVerify : public ::testing::Test {
protected:
    afp_detect_ctx_t afp = {};
    void SetUp() override { g_verdicts.clear(); }
    void Start(bool vfp, bool awm, int ms, int loop_delay_ms = 7000, const char *id = "PROMO_NEWS")
    {
        ASSERT_EQ(trigger_verify_init(awm, vfp, 2, 2, 1), 0);
        ASSERT_EQ(trigger_verify_start(&afp, ms, id, on_verdict, 0x12345678u, 1, loop_delay_ms), 0);
    }
    static void Answer(const char *text)
    {
        std::string copy = text;
        /* the context given with an answer is not the one called back */
        trigger_det_handle_detect_message(nullptr, &copy[0]);
    }
};

/* Answers in order, with the number of verdicts delivered after each. */
TEST_F(TriggerVerify, VerdictFromTheAnswers)
{
    struct Case {
        const char *name;
        bool vfp, awm;
        int ms;
        int64_t frames; /* received before the answers */
        int loop_delay_ms;
        std::vector<const char *> answers;
        std::vector<int> delivered; /* after each answer */
        int expect_ms, verified, vfp_ok, awm_ok;
    };
    const Case cases[] = {
        {"video only: the worked example", true, false, 1300, 4800, 7000, {"vfp_correction 1 40"}, {1}, 1360, 1, 1, 1},
        {"watermark only: its answer alone completes", false, true, 1300, 0, 7000,
         {"fp_awm_presence_detected 1"}, {1}, 1300, 1, 1, 1},
        {"video without a match", true, false, 1300, 0, 7000, {"vfp_correction 0 40"}, {1}, 1260, 0, 0, 1},
        {"watermark absent", false, true, 1300, 960, 7000, {"fp_awm_presence_detected 0"}, {1}, 1320, 0, 1, 0},
        {"both: video first waits for the watermark", true, true, 500, 9600, 7000,
         {"vfp_correction 1 40", "fp_awm_presence_detected 1"}, {0, 1}, 660, 1, 1, 1},
        {"both: watermark first, a negative correction", true, true, 500, 0, 7000,
         {"fp_awm_presence_detected 1", "vfp_correction 1 -20"}, {0, 1}, 520, 1, 1, 1},
        {"both: one failed check fails it", true, true, 500, 0, 7000,
         {"vfp_correction 1 0", "fp_awm_presence_detected 0"}, {0, 1}, 500, 0, 1, 0},
        {"the video task does not know the id", true, false, 1300, 0, 7000, {"404"}, {1}, 1300, 0, 0, 1},
        {"404 with both still waits for the watermark", true, true, 1300, 0, 7000,
         {"404", "fp_awm_presence_detected 1"}, {0, 1}, 1300, 0, 0, 1},
        {"only whole first words count", true, true, 1300, 0, 7000,
         {"vfp_correctionX 1 40", "fp_awm_presence_detectedX 1", "4040", "vfp_correction  1  40",
          "fp_awm_presence_detected 1"},
         {0, 0, 0, 0, 1}, 1260, 1, 1, 1},
        {"answers after the verdict deliver nothing", true, true, 1300, 0, 7000,
         {"vfp_correction 1 0", "fp_awm_presence_detected 1", "vfp_correction 1 0", "fp_awm_presence_detected 1",
          "vfp_correction 0 0", "fp_awm_presence_detected 0"},
         {0, 1, 1, 1, 1, 1}, 1300, 1, 1, 1},
        {"a frame count past 32 bits", true, false, 1300, 3000000000LL, INT_MAX, {"vfp_correction 1 40"}, {1},
         62500000 - 40 + 1300, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_verdicts.clear();
        Start(c.vfp, c.awm, c.ms, c.loop_delay_ms);
        EXPECT_EQ(trigger_verify_add_frames(c.frames), c.frames);
        for (size_t i = 0; i < c.answers.size(); i++) {
            Answer(c.answers[i]);
            EXPECT_EQ((int)g_verdicts.size(), c.delivered[i]) << "after " << c.answers[i];
        }
        ASSERT_EQ(g_verdicts.size(), 1u);
        const Verdict &d = g_verdicts[0];
        EXPECT_EQ(d.ctx, &afp);
        EXPECT_EQ(d.ms, c.expect_ms);
        EXPECT_STREQ(d.v.sigid, "PROMO_NEWS");
        EXPECT_EQ(d.v.verified, c.verified);
        EXPECT_EQ(d.v.vfp_ok, c.vfp_ok);
        EXPECT_EQ(d.v.awm_ok, c.awm_ok);
    }
}

/* A new start replaces the verification in progress, and resets the answers already in. */
TEST_F(TriggerVerify, NewStartReplacesThePending)
{
    Start(true, true, 1300);
    Answer("vfp_correction 0 0");
    ASSERT_EQ(trigger_verify_start(&afp, 700, "PROMO_SPORT", on_verdict, 1, 0, 7000), 0);
    Answer("fp_awm_presence_detected 1");
    EXPECT_TRUE(g_verdicts.empty());
    Answer("vfp_correction 1 10");
    ASSERT_EQ(g_verdicts.size(), 1u);
    EXPECT_STREQ(g_verdicts[0].v.sigid, "PROMO_SPORT");
    EXPECT_EQ(g_verdicts[0].ms, 690);
    EXPECT_EQ(g_verdicts[0].v.verified, 1);
}

/* The requests as the two tasks read them from the queues they create: the promo start on the
 * monotonic clock, and the watermark test's seed, low-level flag and duration; priority 0,
 * text with its NUL. A switched-off check gets no request. */
TEST_F(TriggerVerify, RequestTexts)
{
    Queue vfp(TRIGGER_VFP_QUEUE, kVfpMsgs, kVfpSize), awm(TRIGGER_AWM_QUEUE, kAwmMsgs, kAwmSize);
    for (int ms : {1300, 999, 0}) {
        SCOPED_TRACE(ms);
        struct timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        Start(true, true, ms);
        clock_gettime(CLOCK_MONOTONIC, &after);
        unsigned prio = 9;
        const std::string text = vfp.Next(&prio);
        EXPECT_EQ(prio, 0u);
        char id[64] = "";
        long sec = 0, nsec = -1;
        char tail = 0;
        ASSERT_EQ(sscanf(text.c_str(), "verify_trigger %63s %ld %ld%c", id, &sec, &nsec, &tail), 3) << text;
        EXPECT_STREQ(id, "PROMO_NEWS");
        EXPECT_GE(nsec, 0);
        EXPECT_LT(nsec, 1000000000L);
        const long long start_ns = (long long)sec * 1000000000LL + nsec;
        const auto ns = [](const timespec &t) { return (long long)t.tv_sec * 1000000000LL + t.tv_nsec; };
        EXPECT_GE(start_ns, ns(before) - ms * 1000000LL);
        EXPECT_LE(start_ns, ns(after) - ms * 1000000LL);
        prio = 9;
        EXPECT_EQ(awm.Next(&prio), "awm_det_wm_ext_bits 305419896 1 " + std::to_string(ms));
        EXPECT_EQ(prio, 0u);
    }
    /* an id too long for the text is cut, and the text still ends in its NUL */
    Start(true, false, 0, 7000, std::string(300, 'A').c_str());
    const std::string text = vfp.Next();
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.rfind("verify_trigger AAAA", 0), 0u);
    EXPECT_EQ(awm.Next(), "");
    Start(false, true, 40);
    EXPECT_EQ(vfp.Next(), "");
    EXPECT_EQ(awm.Next(), "awm_det_wm_ext_bits 305419896 1 40");
}

/* An answer that has not come once the audio received since the start reaches the loop delay
 * fails the verification: the promo start has left the output, the splice is past. */
TEST_F(TriggerVerify, TimesOutAtTheLoopDelay)
{
    struct Case {
        const char *name;
        bool vfp, awm;
        const char *answer; /* before the time-out; null for none */
        int vfp_ok, awm_ok;
    } cases[] = {
        {"video silent", true, false, nullptr, 0, 1},
        {"watermark silent", false, true, nullptr, 1, 0},
        {"watermark in, video silent", true, true, "fp_awm_presence_detected 1", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_verdicts.clear();
        Start(c.vfp, c.awm, 1300, 7000);
        if (c.answer)
            Answer(c.answer);
        /* 7000 ms at 48 frames per ms, in buffers of 20 ms: the last frame ends it */
        int64_t total = 0;
        for (int i = 0; i < 349; i++)
            total = trigger_verify_add_frames(960);
        total = trigger_verify_add_frames(959);
        EXPECT_EQ(total, 7000 * 48 - 1);
        EXPECT_TRUE(g_verdicts.empty());
        trigger_verify_add_frames(1);
        ASSERT_EQ(g_verdicts.size(), 1u);
        EXPECT_EQ(g_verdicts[0].ctx, &afp);
        EXPECT_EQ(g_verdicts[0].ms, 7000 + 1300);
        EXPECT_EQ(g_verdicts[0].v.verified, 0);
        EXPECT_EQ(g_verdicts[0].v.vfp_ok, c.vfp_ok);
        EXPECT_EQ(g_verdicts[0].v.awm_ok, c.awm_ok);
        /* the answer that comes late, and more audio, deliver nothing more */
        Answer("vfp_correction 1 40");
        Answer("fp_awm_presence_detected 1");
        trigger_verify_add_frames(7000 * 48);
        EXPECT_EQ(g_verdicts.size(), 1u);
    }
}

/* A request queue that cannot be opened is reported; the verification then ends at the loop
 * delay like any other that gets no answer. */
TEST_F(TriggerVerify, MissingRequestQueues)
{
    mq_unlink(TRIGGER_VFP_QUEUE);
    mq_unlink(TRIGGER_AWM_QUEUE);
    testing::internal::CaptureStdout();
    Start(true, true, 1300, 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to open msg Q send_vfp_start_msg_to_vfp\nFailed to open msg Q send_awm_start_msg\n");
    trigger_verify_add_frames(100 * 48 - 1);
    EXPECT_TRUE(g_verdicts.empty());
    trigger_verify_add_frames(1);
    ASSERT_EQ(g_verdicts.size(), 1u);
    EXPECT_EQ(g_verdicts[0].v.verified, 0);
    EXPECT_EQ(g_verdicts[0].v.vfp_ok, 0);
    EXPECT_EQ(g_verdicts[0].v.awm_ok, 0);
}

} // namespace
