/* The trigger task's queue protocol, with the AFP detector replaced by a recorder: what reaches
 * the detector from the detection queue, what is dropped, and the splice decision's texts. */
#include "afp_detect_fixture.h"
#include "afp_test_support.h"
#include "aud_new_buf.h"
#include "trigger_config.h"
#include "trigger_task.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

/* What the recorder saw. */
struct Call {
    std::string what;
    uintptr_t addr;
    long long a, b;
    std::string text;
};
std::mutex g_lock;
std::vector<Call> g_calls;
afp_detect_ctx_t g_afp;

void record(Call c)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.push_back(std::move(c));
}

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
}

} // namespace

/* ---- the recorder in place of the AFP detector */
afp_detect_ctx_t *afp_detect_init(int, int loop_delay_ms, int, int, int, int, int, int channels, int ac3_mode)
{
    g_afp.loop_delay_ms = loop_delay_ms;
    g_afp.channels = channels;
    g_afp.ac3_mode = ac3_mode;
    g_afp.state = AFP_STATE_NO_SIGS;
    return &g_afp;
}
void afp_detect_deinit(afp_detect_ctx_t *) {}
int afp_detect_process(afp_detect_ctx_t *, const int16_t *samples, int count, int64_t ts)
{
    record({"process", (uintptr_t)samples, count, ts, ""});
    return 0;
}
void afp_set_idle_duration(afp_detect_ctx_t *, int ms) { record({"idle", 0, ms, 0, ""}); }
void handle_fp_register_signatures(afp_detect_ctx_t *, char *msg) { record({"register", 0, 0, 0, msg}); }
void handle_fp_unregister_signatures(afp_detect_ctx_t *) { record({"unregister", 0, 0, 0, ""}); }
void handle_fp_vwm_detected(afp_detect_ctx_t *, char *msg) { record({"vwm", 0, 0, 0, msg}); }
void handle_replay_fp_detected(afp_detect_ctx_t *, char *msg) { record({"replay", 0, 0, 0, msg}); }

namespace {

template <typename F>
bool wait_for(F cond, int ms = 5000)
{
    for (int i = 0; i < ms / 2 && !cond(); i++)
        usleep(2000);
    return cond();
}

using afp_test::Queue;

int send_text(const void *text, size_t len, unsigned prio = 0)
{
    const mqd_t q = mq_open(TRIGGER_FPDETECT_QUEUE, O_WRONLY);
    if (q == (mqd_t)-1)
        return -1;
    const int rc = mq_send(q, static_cast<const char *>(text), len, prio);
    mq_close(q);
    return rc;
}

int send_text(const std::string &s) { return send_text(s.c_str(), s.size() + 1); }

/* A marker through the queue: everything sent before it has been handled once it shows. */
void sync_queue()
{
    static int n;
    const std::string id = "sync" + std::to_string(++n);
    ASSERT_EQ(send_text("replay_fp_detected " + id), 0);
    ASSERT_TRUE(wait_for([&] {
        for (const Call &c : calls())
            if (c.what == "replay" && c.text == "replay_fp_detected " + id)
                return true;
        return false;
    }));
}

class TriggerTask : public ::testing::Test {
protected:
    static afp_test::TempDir *dir;
    static trigger_detect_ctx_t *ctx;

    static void SetUpTestSuite()
    {
        dir = new afp_test::TempDir;
        std::ofstream(dir->file("trigger.conf")) << "audio_sampling_rate=48000\n";
        /* a notice left from an earlier run */
        struct mq_attr a = {};
        a.mq_maxmsg = TRIGGER_QUEUE_MSGS;
        a.mq_msgsize = TRIGGER_QUEUE_MSG_LEN;
        mq_unlink(TRIGGER_FPDETECT_QUEUE);
        const mqd_t q = mq_open(TRIGGER_FPDETECT_QUEUE, O_WRONLY | O_CREAT, 0600, &a);
        ASSERT_NE(q, (mqd_t)-1);
        const char stale[] = "set_idle_duration 999";
        ASSERT_EQ(mq_send(q, stale, sizeof stale, 0), 0);
        mq_close(q);

        trigger_detect_init_params p = {};
        snprintf(p.config_file, sizeof p.config_file, "%s", dir->file("trigger.conf").c_str());
        p.delay_ms = 7000;
        p.num_channels = 2;
        ctx = trigger_detect_init(&p);
        ASSERT_NE(ctx, nullptr);
    }
    void SetUp() override
    {
        ASSERT_NE(ctx, nullptr);
        sync_queue();
        std::lock_guard<std::mutex> g(g_lock);
        g_calls.clear();
    }
    static std::vector<Call> of(const char *what)
    {
        std::vector<Call> out;
        for (const Call &c : calls())
            if (c.what == what)
                out.push_back(c);
        return out;
    }
};
afp_test::TempDir *TriggerTask::dir;
trigger_detect_ctx_t *TriggerTask::ctx;

TEST_F(TriggerTask, StaleNoticesAreDroppedAtStart)
{
    EXPECT_TRUE(of("idle").empty());
}

/* Announced buffers reach the detector with their full address, count and time; notices
 * outside every announced span, reaching past one, or replayed once taken are dropped. */
TEST_F(TriggerTask, AudioNoticesOnlyInsideAnnouncedSpans)
{
    static int16_t samples[4096];
    ASSERT_EQ(aud_new_buf_send(samples, 4096, 123456789012LL), 0);
    ASSERT_EQ(aud_new_buf_send(samples + 1024, 1024, 5), 0);
    ASSERT_TRUE(wait_for([&] { return of("process").size() == 2; }));
    auto p = of("process");
    EXPECT_EQ(p[0].addr, (uintptr_t)samples);
    EXPECT_EQ(p[0].a, 4096);
    EXPECT_EQ(p[0].b, 123456789012LL);
    EXPECT_EQ(p[1].addr, (uintptr_t)(samples + 1024));
    EXPECT_EQ(p[1].a, 1024);

    int16_t other[16];
    ASSERT_EQ(aud_new_buf_send(samples, 4096, 7), 0); /* announced: taken by its own notice only */
    ASSERT_TRUE(wait_for([&] { return of("process").size() == 3; }));
    const uintptr_t base = (uintptr_t)samples;
    const struct {
        const char *name;
        uintptr_t addr;
        unsigned long long values;
    } bad[] = {
        {"outside address", (uintptr_t)other, 16},
        {"already taken", base, 4096},
        {"null", 0, 1},
        {"top of memory", UINTPTR_MAX - 1, 1},
    };
    for (const auto &b : bad) {
        char text[128];
        snprintf(text, sizeof text, "aud_new_buf %llu %llu 1", (unsigned long long)b.addr, b.values);
        ASSERT_EQ(send_text(std::string(text)), 0) << b.name;
    }
    /* a count past the span of a pending notice (ahead of it by priority); the notice itself
     * still passes afterwards */
    ASSERT_EQ(aud_new_buf_send(samples, 100, 9), 0);
    char past[128];
    snprintf(past, sizeof past, "aud_new_buf %llu 101 8", (unsigned long long)base);
    ASSERT_EQ(send_text(past, strlen(past) + 1, 1), 0);
    sync_queue();
    p = of("process");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[3].a, 100);
    EXPECT_EQ(p[3].b, 9);
}

/* Commands are matched at the text's start over their own length. */
TEST_F(TriggerTask, CommandsReachTheirHandlers)
{
    ASSERT_EQ(send_text("set_idle_duration  40000"), 0);
    ASSERT_EQ(send_text("set_idle_duration"), 0);
    ASSERT_EQ(send_text("fp_register_signatures /sigs 1 PROMO 2"), 0);
    ASSERT_EQ(send_text("fp_unregister_signatures"), 0);
    ASSERT_EQ(send_text("fp_vwm_detected 17"), 0);
    ASSERT_EQ(send_text("replay_fp_completed PROMO"), 0);
    ASSERT_EQ(send_text("something else"), 0);
    sync_queue();
    auto idle = of("idle");
    ASSERT_EQ(idle.size(), 2u);
    EXPECT_EQ(idle[0].a, 40000);
    EXPECT_EQ(idle[1].a, 0);
    ASSERT_EQ(of("register").size(), 1u);
    EXPECT_EQ(of("register")[0].text, "fp_register_signatures /sigs 1 PROMO 2");
    EXPECT_EQ(of("unregister").size(), 1u);
    EXPECT_EQ(of("vwm").size(), 1u);
    EXPECT_EQ(of("replay").size(), 2u); /* with the marker */
}

/* A text that fills the whole message without its NUL is ended inside the receive buffer. */
TEST_F(TriggerTask, FullTextWithoutNul)
{
    std::string text = "replay_fp_detected ";
    text.resize(TRIGGER_QUEUE_MSG_LEN, 'A');
    ASSERT_EQ(send_text(text.data(), text.size()), 0);
    std::string notice = "aud_new_buf ";
    notice.resize(TRIGGER_QUEUE_MSG_LEN, '9');
    ASSERT_EQ(send_text(notice.data(), notice.size()), 0);
    sync_queue();
    auto r = of("replay");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].text, text);
    EXPECT_TRUE(of("process").empty());
}

/* (The readers keep few messages: the process may hold little queue memory.) */
/* The worked example: detected 1300 ms after the promo's start in a buffer of 5000000 ms with
 * a loop delay of 7000 ms; the cueBroker text falls back to the outside client queue. */
TEST_F(TriggerTask, SpliceDecisionTexts)
{
    Queue player(TRIGGER_PLAYER_QUEUE, 4, 8192), aloop(TRIGGER_ALOOP_QUEUE, 16, 256);
    struct {
        const char *name;
        int ac3;
        bool gel;
    } cases[] = {{"to cueBroker", 0, true}, {"AC-3, cueBroker not running", 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Queue> gel(c.gel ? new Queue(TRIGGER_GEL_QUEUE, 4, 8192) : nullptr);
        Queue adp(TRIGGER_ADPCLIENT_QUEUE, 4, 8192);
        afp_detect_ctx_t afp = {};
        afp.ac3_mode = c.ac3;
        afp.splice_clock = 5000000 + 7000 - 1300;
        afp_on_final_splice_decision(&afp, 1300, "PROMO_NEWS", 30000, 7000);
        EXPECT_EQ(afp.splice_clock, 5005620);
        unsigned prio = 0;
        EXPECT_EQ(player.Next(&prio), "action=set_afp_detect_offset, offset=1400, splice_clock_ts=5005620, "
                                      "max_nw_pcm_val=0, duration=30000, total_delay_ms=7000");
        EXPECT_EQ(prio, 1u);
        EXPECT_EQ((c.gel ? *gel : adp).Next(&prio), "fp_detected PROMO_NEWS");
        EXPECT_EQ(prio, 1u);
        EXPECT_EQ(aloop.Next(&prio), "aloop_play_offset 5005620 1400");
        EXPECT_EQ(prio, 1u);
        EXPECT_EQ(adp.Next(), "");
    }
}

} // namespace
