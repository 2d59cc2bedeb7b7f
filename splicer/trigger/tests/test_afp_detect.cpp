/* The AFP detector over the real generator: airings of a promo in programme audio made on this
 * machine, counted against its schedule, with the decisions read from the queues. */
#include "afp_detect.h"
#include "afp_detect_fixture.h"
#include "aloop_capture.h"
#include "trigger_verify.h"
#include "afp_test_support.h"
#include "trigger_config.h"
#include "trigger_task.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace afp_test;

/* The watermark task is not started here (the link wraps awm_init). */
extern "C" int __wrap__Z8awm_initiii(int, int, int) { return 0; }

/* What the detector posts to the watermark task (the link wraps send_msg_to_awm). */
static std::vector<std::string> g_awm_posts;
extern "C" int __real__Z15send_msg_to_awmPKci(const char *msg, int len);
extern "C" int __wrap__Z15send_msg_to_awmPKci(const char *msg, int len)
{
    g_awm_posts.emplace_back(msg, strnlen(msg, (size_t)len));
    return __real__Z15send_msg_to_awmPKci(msg, len);
}

namespace {

/* A promo scheduled once: the first airing splices; once replays have counted the play twice
 * (past its schedule), later airings take the no-schedule path. End tracking cannot start
 * here (the signature file is gone), so detection rests for the promo's length as without it. */
TEST_F(AfpDetect, CountPastTheScheduleSplicesNoMore)
{
    ASSERT_TRUE(ready);
    Gel gel;
    afp_detect_ctx_t *ctx = Make(true);
    ASSERT_NE(ctx, nullptr);
    Register(ctx, 1);
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);
    /* the file is gone by detection time, so end tracking cannot start */
    const std::string sig = dir->file("sigs") + "/" + kPromo + "_AUD.dat";
    const std::string moved = sig + ".away";
    ASSERT_EQ(rename(sig.c_str(), moved.c_str()), 0);

    int64_t ts = 1000000;
    const int expect_decisions[] = {1, 0, 0};
    for (int airing = 0; airing < 3; airing++) {
        SCOPED_TRACE("airing " + std::to_string(airing + 1));
        ctx->idle_target_ms = 0;
        air(ctx, ts);
        auto texts = gel.Take();
        EXPECT_EQ((int)texts.size(), expect_decisions[airing]);
        for (const auto &t : texts)
            EXPECT_EQ(t, std::string("fp_detected ") + kPromo);
        /* the promo was detected and rested on either way (and detection is back by the end) */
        EXPECT_GT(ctx->idle_target_ms, 0);
        EXPECT_EQ(ctx->state, AFP_STATE_DETECT);
        /* one more play is reported from outside */
        char replay[64];
        snprintf(replay, sizeof replay, "replay_fp_detected %s", kPromo);
        handle_replay_fp_detected(ctx, replay);
    }
    int scheduled = 0, detected = 0;
    ASSERT_EQ(afp_detect_get_plays(ctx, kPromo, &scheduled, &detected), 0);
    EXPECT_EQ(scheduled, 1);
    EXPECT_EQ(detected, 3); /* three replays; with tracking on, detection itself does not count */
    afp_detect_deinit(ctx);
    rename(moved.c_str(), sig.c_str());
}

/* Frames since detection are counted in 64 bits: an hour of audio in the no-signature state. */
TEST_F(AfpDetect, FramesSinceDetectionPastAnHour)
{
    ASSERT_TRUE(ready);
    afp_detect_ctx_t *ctx = Make(false);
    ASSERT_NE(ctx, nullptr);
    std::vector<int16_t> quiet(48000 * 2, 0);
    for (int s = 0; s < 3600; s++)
        afp_detect_process(ctx, quiet.data(), (int)quiet.size(), s * 1000);
    EXPECT_EQ(ctx->frames_since_detection, 3600LL * 48000);
    EXPECT_EQ(ctx->frames_since_detection * 1000 / ctx->sample_rate, 3600000LL);
    afp_detect_deinit(ctx);
}

/* With video verification on, a detection waits for the video task's answer; a passing answer
 * splices at the detection's time plus the audio received meanwhile, less the correction, and
 * rests detection from that time. */
TEST_F(AfpDetect, VerifiedDetectionSplicesAtTheCorrectedTime)
{
    ASSERT_TRUE(ready);
    Gel gel;
    trigger_test::Queue vfp(TRIGGER_VFP_QUEUE, 10, 2048), player(TRIGGER_PLAYER_QUEUE, 4, 8192);
    afp_detect_ctx_t *ctx = Make(false, false, "", true);
    ASSERT_NE(ctx, nullptr);
    Register(ctx, 1);
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);

    int64_t ts = 1000000;
    size_t f = 0;
    for (; f + 960 <= programme.frames() && ctx->state != AFP_STATE_VERIFYING; f += 960, ts += 20)
        afp_detect_process(ctx, &programme.samples[f * 2], 960 * 2, ts);
    ASSERT_EQ(ctx->state, AFP_STATE_VERIFYING);
    const int ms = (int)(ts - 20 + 7000 - ctx->splice_clock); /* as detected */
    EXPECT_EQ(vfp.Next().rfind(std::string("verify_trigger ") + kPromo + " ", 0), 0u);
    /* 100 ms more audio while the video task looks */
    for (int i = 0; i < 5; i++, f += 960, ts += 20) {
        ASSERT_LE(f + 960, programme.frames());
        afp_detect_process(ctx, &programme.samples[f * 2], 960 * 2, ts);
    }
    EXPECT_EQ(ctx->state, AFP_STATE_VERIFYING);
    EXPECT_TRUE(gel.Take().empty());
    const int64_t splice_clock = ctx->splice_clock;

    char answer[] = "vfp_correction 1 40";
    trigger_det_handle_detect_message(ctx, answer);
    const int corrected = ms + 4800 / 48 - 40;
    auto texts = gel.Take();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string("fp_detected ") + kPromo);
    char expect[160];
    snprintf(expect, sizeof expect, "action=set_afp_detect_offset, offset=%d, splice_clock_ts=%lld, ", corrected + 100,
             (long long)(splice_clock - 80));
    const std::string decision = player.Next();
    EXPECT_EQ(decision.rfind(expect, 0), 0u) << decision;
    EXPECT_EQ(ctx->state, AFP_STATE_IDLE);
    EXPECT_EQ(ctx->idle_count, ((int64_t)ctx->idle_target_ms - corrected) * 48 - 24000);
    int scheduled = 0, detected = 0;
    ASSERT_EQ(afp_detect_get_plays(ctx, kPromo, &scheduled, &detected), 0);
    EXPECT_EQ(detected, 1);
    afp_detect_deinit(ctx);
}

/* ---- edge cases of the state machine */

/* True when a line of that priority reads exactly `text`. */
bool HasLine(const TvoLogCapture &log, int prio, const std::string &text)
{
    for (const auto &l : log.Lines())
        if (l.first == prio && l.second == text)
            return true;
    return false;
}

/* The first line of that priority beginning with `prefix`; "" when none. */
std::string LineStarting(const TvoLogCapture &log, int prio, const std::string &prefix)
{
    for (const auto &l : log.Lines())
        if (l.first == prio && l.second.compare(0, prefix.size(), prefix) == 0)
            return l.second;
    return "";
}

/* The buffer in which the detector went from detection to idle. */
struct Rest {
    bool found = false;
    int64_t ts = 0;                 /* that buffer's time */
    size_t end_frame = 0;           /* programme frame after it */
    int64_t idle = 0;               /* idle count set there */
    int64_t frames_since = 0;       /* frames since detection right after it */
};

class AfpEdge : public AfpDetect {
protected:
    void SetUp() override { ASSERT_EQ(tvo_log_init(), 0); }

    /* One airing as air() does, watching for the rest; stops there when asked. */
    static Rest air_watch(afp_detect_ctx_t *ctx, int64_t &ts, bool stop_at_rest = false)
    {
        Rest r;
        for (size_t f = 0; f + 960 <= programme.frames(); f += 960, ts += 20) {
            const int before = ctx->state;
            afp_detect_process(ctx, &programme.samples[f * 2], 960 * 2, ts);
            if (!r.found && before == AFP_STATE_DETECT && ctx->state == AFP_STATE_IDLE) {
                r = {true, ts, f + 960, ctx->idle_count, ctx->frames_since_detection};
                if (stop_at_rest) {
                    ts += 20;
                    break;
                }
            }
        }
        return r;
    }
    /* ms since the promo start a rest was set for, from the idle count of a promo of `duration` ms */
    static int rest_ms(const Rest &r, int duration) { return duration - (int)((r.idle + 24000) / 48); }
    static double true_ms(const Rest &r) { return ((double)r.end_frame - (double)promo_start) * 1000.0 / 48000; }
    static std::string path(const char *id) { return dir->file("sigs") + "/" + id + "_AUD.dat"; }
};

/* Without signatures a buffer only advances the count of frames since detection: the generator
 * does not see it and nothing is decided, even over the promo. */
TEST_F(AfpEdge, BufferWithoutSignaturesOnlyCounts)
{
    ASSERT_TRUE(ready);
    Gel gel;
    afp_detect_ctx_t *ctx = Make(false);
    ASSERT_NE(ctx, nullptr);
    ctx->frames_since_detection = 5;
    const int wr = ctx->gen->wr_pos, ring = ctx->gen->ring_wr;
    int64_t ts = 0;
    air(ctx, ts);
    EXPECT_EQ(ctx->state, AFP_STATE_NO_SIGS);
    EXPECT_EQ(ctx->frames_since_detection, 5 + (int64_t)(programme.frames() / 960 * 960));
    EXPECT_EQ(ctx->gen->wr_pos, wr);
    EXPECT_EQ(ctx->gen->ring_wr, ring);
    EXPECT_TRUE(gel.Take().empty());
    afp_detect_deinit(ctx);
}

/* A promo scheduled for 2 plays, without tracking or verification: two splice decisions with
 * their texts on the three queues, then the no-schedule path, which still rests detection for
 * the promo's length. AC-3 mode carries no network level; without cueBroker the text goes to
 * the outside client queue. */
TEST_F(AfpEdge, ScheduledTwiceThenNoSchedule)
{
    ASSERT_TRUE(ready);
    /* a network level to carry (or not) */
    for (size_t f = 0; f + 960 <= programme.frames(); f += 960)
        audio_monitor_update(&programme.samples[f * 2], 2, 960 * 2);
    const int peak = audio_monitor_get_curr_nw_peak();
    ASSERT_GT(peak, 0);

    const struct {
        const char *name;
        int ac3;
        bool gel;
    } cases[] = {{"PCM, to cueBroker", 0, true}, {"AC-3, cueBroker not running", 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Queue player(TRIGGER_PLAYER_QUEUE, 4, 8192), aloop(TRIGGER_ALOOP_QUEUE, 16, 256);
        Queue adp(TRIGGER_ADPCLIENT_QUEUE, 4, 8192);
        std::unique_ptr<Gel> gel(c.gel ? new Gel : nullptr);
        afp_detect_ctx_t *ctx = Make(false, false, "", false, c.ac3);
        ASSERT_NE(ctx, nullptr);
        RegisterText(ctx, dir->file("sigs") + " 1 " + kPromo + " 2");
        ASSERT_EQ(ctx->state, AFP_STATE_DETECT);
        int64_t ts = 5000000;
        for (int airing = 0; airing < 3; airing++) {
            SCOPED_TRACE("airing " + std::to_string(airing + 1));
            TvoLogCapture log(TRIGGER_CAT);
            const Rest r = air_watch(ctx, ts);
            ASSERT_TRUE(r.found);
            const int ms = rest_ms(r, 6000);
            EXPECT_NEAR(ms, true_ms(r), 12); /* as the generator reports it */
            EXPECT_EQ(ctx->idle_target_ms, 6000);
            EXPECT_TRUE(HasLine(log, 600, "Set idle state for for " + std::to_string(r.idle / 48) + " millisecs"));
            const std::string presence =
                LineStarting(log, 600, path(kPromo) + " AFP Fingerprint Presence Detected [");
            ASSERT_FALSE(presence.empty());
            const int score = atoi(presence.c_str() + presence.find('[') + 1);
            EXPECT_EQ(presence, path(kPromo) + " AFP Fingerprint Presence Detected [" + std::to_string(score) + "]");
            Queue &cue = c.gel ? *gel : adp;
            unsigned prio = 0;
            if (airing < 2) {
                const int64_t clock = r.ts + 7000 - ms - 80;
                char text[256];
                snprintf(text, sizeof text,
                         "action=set_afp_detect_offset, offset=%d, splice_clock_ts=%lld, max_nw_pcm_val=%d, "
                         "duration=6000, total_delay_ms=7000",
                         ms + 100, (long long)clock, c.ac3 ? 0 : peak);
                EXPECT_EQ(player.Next(&prio), text);
                EXPECT_EQ(prio, 1u);
                EXPECT_EQ(cue.Next(&prio), std::string("fp_detected ") + kPromo);
                EXPECT_EQ(prio, 1u);
                EXPECT_EQ(aloop.Next(&prio), "aloop_play_offset " + std::to_string(clock) + " " + std::to_string(ms + 100));
                EXPECT_EQ(prio, 1u);
                EXPECT_EQ(r.frames_since, 0);
                EXPECT_TRUE(HasLine(log, 600, "Num frames offset since the promo/ad start = " + std::to_string(ms / 40) + " "));
                EXPECT_EQ(LineStarting(log, 600, "Found a match"), "");
            } else {
                EXPECT_TRUE(HasLine(log, 600, "Found a match for " + std::string(kPromo) + " with no schedule. [" +
                                                  std::to_string(score) + "], Frames since start [" +
                                                  std::to_string(ms / 40) + "]"));
                EXPECT_GT(r.frames_since, 0); /* not a decision: the count goes on */
            }
            EXPECT_EQ(player.Next(), "");
            EXPECT_EQ(cue.Next(), "");
            EXPECT_EQ(aloop.Next(), "");
            EXPECT_EQ(adp.Next(), "");
            EXPECT_EQ(ctx->state, AFP_STATE_DETECT); /* the rest is over by the programme's end */
        }
        int scheduled = 0, detected = 0;
        ASSERT_EQ(afp_detect_get_plays(ctx, kPromo, &scheduled, &detected), 0);
        EXPECT_EQ(scheduled, 2);
        EXPECT_EQ(detected, 2);
        afp_detect_deinit(ctx);
    }
}

/* An id the generator detects without a play entry is decided every time, never counted. */
TEST_F(AfpEdge, DetectedWithoutPlayEntryIsDecidedUncounted)
{
    ASSERT_TRUE(ready);
    const std::string sigs = dir->file("sigs");
    ASSERT_TRUE(write_clip_signature(sigs, "PROMO_COPY", default_params(), promo));
    Gel gel;
    afp_detect_ctx_t *ctx = Make(false);
    ASSERT_NE(ctx, nullptr);
    RegisterText(ctx, sigs + " 1 " + kPromo + " 1");
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);
    /* the generator searches another signature than the play table lists */
    const char *ids[] = {"PROMO_COPY"};
    ASSERT_EQ(audio_fingerprint_register_ref_sigs(ctx->gen, sigs.c_str(), 1, ids), 0);
    audio_fingerprint_set_all_sigids_search(ctx->gen);
    int64_t ts = 1000000;
    for (int airing = 0; airing < 2; airing++) {
        SCOPED_TRACE("airing " + std::to_string(airing + 1));
        air(ctx, ts);
        EXPECT_EQ(gel.Take(), std::vector<std::string>{"fp_detected PROMO_COPY"});
    }
    int scheduled = 0, detected = 0;
    EXPECT_EQ(afp_detect_get_plays(ctx, "PROMO_COPY", &scheduled, &detected), -1);
    ASSERT_EQ(afp_detect_get_plays(ctx, kPromo, &scheduled, &detected), 0);
    EXPECT_EQ(detected, 0);
    afp_detect_deinit(ctx);
}

/* A 30000 ms promo detected 1300 ms after its start rests (30000 - 1300) x 48 - 24000 frames;
 * each "set_idle_duration" longer than the promo extends the rest by the difference; the buffer
 * that uses the count up is examined again. */
TEST_F(AfpEdge, IdleAfterDetectionAndItsExtension)
{
    ASSERT_TRUE(ready);
    const std::string sigs = dir->file("sigs");
    /* where this audio is detected: the reference offset then places the detection at 1300 ms */
    afp_detect_ctx_t *ctx = Make(false);
    ASSERT_NE(ctx, nullptr);
    RegisterText(ctx, sigs + " 1 " + kPromo + " 1");
    int64_t ts = 0;
    const Rest probe = air_watch(ctx, ts, true);
    ASSERT_TRUE(probe.found);
    afp_detect_deinit(ctx);
    std::vector<uint16_t> words = fingerprint_words(default_params(), promo.samples.data(), promo.frames());
    words.erase(words.begin(), words.begin() + AFP_WORDS_PER_FRAME);
    SigHeader h;
    h.duration_ms = 30000;
    h.ref_offset_ms = 12 + 1300 - rest_ms(probe, 6000);
    ASSERT_TRUE(write_signature(sigs, "PROMO_30S", h, words));

    ctx = Make(false);
    ASSERT_NE(ctx, nullptr);
    RegisterText(ctx, sigs + " 1 PROMO_30S 1");
    {
        TvoLogCapture log(TRIGGER_CAT);
        const Rest r = air_watch(ctx, ts, true);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.idle, 1353600);
        EXPECT_EQ(ctx->idle_target_ms, 30000);
        EXPECT_TRUE(HasLine(log, 600, "Set idle state for for 28200 millisecs"));
    }
    const struct {
        int ms;
        int64_t idle;
    } extend[] = {{40000, 1353600 + 480000}, {40000, 1353600 + 960000}, {30000, 1353600 + 960000},
                  {1000, 1353600 + 960000}};
    for (const auto &e : extend) {
        SCOPED_TRACE(e.ms);
        TvoLogCapture log(TRIGGER_CAT);
        afp_set_idle_duration(ctx, e.ms);
        EXPECT_EQ(ctx->idle_count, e.idle);
        EXPECT_EQ(ctx->idle_target_ms, 30000);
        EXPECT_TRUE(HasLine(log, 600, "Change Idle Duration to " + std::to_string(e.ms) + " - delta"));
    }
    std::vector<int16_t> quiet(960 * 2, 0);
    const int wr = ctx->gen->wr_pos;
    for (int b = 0; b < 2313600 / 960 - 1; b++)
        afp_detect_process(ctx, quiet.data(), (int)quiet.size(), ts += 20);
    EXPECT_EQ(ctx->state, AFP_STATE_IDLE);
    EXPECT_EQ(ctx->idle_count, 960);
    EXPECT_EQ(ctx->gen->wr_pos, wr);
    afp_detect_process(ctx, quiet.data(), (int)quiet.size(), ts += 20);
    EXPECT_EQ(ctx->state, AFP_STATE_DETECT);
    EXPECT_EQ(ctx->idle_count, 0);
    EXPECT_NE(ctx->gen->wr_pos, wr); /* the same buffer went to the generator */
    afp_detect_deinit(ctx);
}

/* At most 70 signatures are taken from one registration, with both warnings once the 70th is. */
TEST_F(AfpEdge, RegistrationTakesAtMost70)
{
    ASSERT_TRUE(ready);
    TempDir many;
    std::vector<uint16_t> words = fingerprint_words(default_params(), promo.samples.data(), promo.frames());
    words.erase(words.begin(), words.begin() + AFP_WORDS_PER_FRAME);
    auto id = [](int i) { return "SIG_" + std::to_string(i); };
    for (int i = 0; i < 75; i++) {
        SigHeader h;
        h.duration_ms = 6000;
        h.ref_offset_ms = 12;
        ASSERT_TRUE(write_signature(many.path(), id(i), h, words));
    }
    const struct {
        int pairs;
        bool warned;
    } cases[] = {{75, true}, {70, true}, {69, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pairs);
        afp_detect_ctx_t *ctx = Make(false);
        ASSERT_NE(ctx, nullptr);
        std::string tail = many.path() + " " + std::to_string(c.pairs);
        for (int i = 0; i < c.pairs; i++)
            tail += " " + id(i) + " " + std::to_string(i + 1);
        TvoLogCapture log(TRIGGER_CAT);
        RegisterText(ctx, tail);
        EXPECT_EQ(ctx->state, AFP_STATE_DETECT);
        const int taken = std::min(c.pairs, 70);
        EXPECT_EQ(ctx->gen->num_sigs, taken);
        for (int i = 0; i < c.pairs; i++) {
            int scheduled = 0, detected = -1;
            if (i < taken) {
                ASSERT_EQ(afp_detect_get_plays(ctx, id(i).c_str(), &scheduled, &detected), 0) << i;
                EXPECT_EQ(scheduled, i + 1);
                EXPECT_EQ(detected, 0);
            } else {
                EXPECT_EQ(afp_detect_get_plays(ctx, id(i).c_str(), &scheduled, &detected), -1) << i;
            }
        }
        EXPECT_EQ(HasLine(log, 300,
                          "Number of signatures being registered is greater than max allowed signatures i.e. 70"),
                  c.warned);
        EXPECT_EQ(HasLine(log, 600, "Continuing with first 70 signatures ONLY"), c.warned);
        afp_detect_deinit(ctx);
    }
}

/* A failed registration names the ids that did not load (each cut to 15 characters and followed
 * by a blank), leaves state 2 and keeps its entries; the next registration adds to them, and the
 * newest entry of an id is the one found. */
TEST_F(AfpEdge, FailedRegistrationKeepsItsEntries)
{
    ASSERT_TRUE(ready);
    const std::string sigs = dir->file("sigs");
    afp_detect_ctx_t *ctx = Make(false);
    ASSERT_NE(ctx, nullptr);
    RegisterText(ctx, sigs + " 1 EARLIER 3");
    EXPECT_EQ(ctx->state, AFP_STATE_NO_SIGS);
    RegisterText(ctx, sigs + " 1 " + kPromo + " 9");
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);
    {
        TvoLogCapture log(TRIGGER_CAT);
        RegisterText(ctx, sigs + " 3 " + kPromo + " 1 NOT_ON_THIS_BOX_AT_ALL 2 GONE");
        EXPECT_TRUE(HasLine(log, 0, "Fingerprint register failed. Signature files for NOT_ON_THIS_BOX GONE  not found"));
    }
    EXPECT_EQ(ctx->state, AFP_STATE_NO_SIGS);
    RegisterText(ctx, sigs + " 1 " + kPromo + " 4");
    EXPECT_EQ(ctx->state, AFP_STATE_DETECT);
    const struct {
        const char *id;
        int ret, scheduled;
    } expect[] = {{"EARLIER", -1, 0}, /* gone with the reset of the registration after it */
                  {kPromo, 0, 4},
                  {"NOT_ON_THIS_BOX_AT_ALL", 0, 2},
                  {"GONE", 0, 0}};
    for (const auto &e : expect) {
        SCOPED_TRACE(e.id);
        int scheduled = -1, detected = -1;
        ASSERT_EQ(afp_detect_get_plays(ctx, e.id, &scheduled, &detected), e.ret);
        if (e.ret == 0) {
            EXPECT_EQ(scheduled, e.scheduled);
            EXPECT_EQ(detected, 0);
        }
    }
    afp_detect_deinit(ctx);
}

/* Unregistration in any state clears the play table, the references and the history: state 2. */
TEST_F(AfpEdge, UnregistrationFromAnyState)
{
    ASSERT_TRUE(ready);
    for (int state : {AFP_STATE_NO_SIGS, AFP_STATE_DETECT, AFP_STATE_TRACKING, AFP_STATE_VERIFYING, AFP_STATE_IDLE}) {
        SCOPED_TRACE(state);
        afp_detect_ctx_t *ctx = Make(false);
        ASSERT_NE(ctx, nullptr);
        RegisterText(ctx, dir->file("sigs") + " 1 " + kPromo + " 1");
        afp_detect_process(ctx, programme.samples.data(), 960 * 2, 0);
        ASSERT_NE(ctx->gen->wr_pos, 0);
        ctx->state = state;
        handle_fp_unregister_signatures(ctx);
        EXPECT_EQ(ctx->state, AFP_STATE_NO_SIGS);
        EXPECT_EQ(ctx->plays, nullptr);
        EXPECT_EQ(ctx->gen->num_sigs, 0);
        EXPECT_EQ(ctx->gen->wr_pos, 0);
        afp_detect_deinit(ctx);
    }
}

/* Replays count a play of an id with an entry; without a play table they are only logged. */
TEST_F(AfpEdge, ReplaysCountPlays)
{
    ASSERT_TRUE(ready);
    const struct {
        const char *name;
        bool table;
        const char *msg;
        int detected; /* of the promo afterwards; -1 without table */
        bool logged;
    } cases[] = {
        {"no table", false, "replay_fp_detected PROMO_NEWS", -1, true},
        {"detected", true, "replay_fp_detected PROMO_NEWS", 1, false},
        {"completed", true, "replay_fp_completed PROMO_NEWS", 1, false},
        {"other id", true, "replay_fp_detected PROMO_OTHER", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        afp_detect_ctx_t *ctx = Make(false);
        ASSERT_NE(ctx, nullptr);
        if (c.table)
            RegisterText(ctx, dir->file("sigs") + " 1 " + kPromo + " 1");
        TvoLogCapture log(TRIGGER_CAT);
        std::vector<char> msg(c.msg, c.msg + strlen(c.msg) + 1);
        handle_replay_fp_detected(ctx, msg.data());
        EXPECT_EQ(HasLine(log, 600, "Replay message received without sigid_to_playInfo INITIALIZED "), c.logged);
        int scheduled = 0, detected = -1;
        afp_detect_get_plays(ctx, kPromo, &scheduled, &detected);
        EXPECT_EQ(detected, c.detected);
        afp_detect_deinit(ctx);
    }
}

/* "fp_vwm_detected" without a matching candidate, or with promo id 0: no decision, detection
 * goes on (state 3), and the candidates are gone. */
TEST_F(AfpEdge, VideoWatermarkWithoutMatch)
{
    ASSERT_TRUE(ready);
    const struct {
        const char *name;
        const char *msg;
        int candidate_vwm; /* -1: no candidate */
        int state;
    } cases[] = {
        {"promo id 0, candidate without watermark", "fp_vwm_detected 0", 0, AFP_STATE_IDLE},
        {"no candidate", "fp_vwm_detected 17", -1, AFP_STATE_DETECT},
        {"candidate of another promo", "fp_vwm_detected 17", 5, AFP_STATE_IDLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Gel gel;
        afp_detect_ctx_t *ctx = Make(false);
        ASSERT_NE(ctx, nullptr);
        RegisterText(ctx, dir->file("sigs") + " 1 " + kPromo + " 1");
        ASSERT_EQ(ctx->gen->num_sigs, 1);
        if (c.candidate_vwm >= 0) {
            ctx->gen->slots[0].vwm_promo_id = c.candidate_vwm;
            ctx->gen->cand[0] = 0;
            ctx->gen->num_cand = 1;
        }
        ctx->state = c.state;
        TvoLogCapture log(TRIGGER_CAT);
        std::vector<char> msg(c.msg, c.msg + strlen(c.msg) + 1);
        handle_fp_vwm_detected(ctx, msg.data());
        EXPECT_TRUE(HasLine(log, 600, "No VWM match \n"));
        EXPECT_EQ(ctx->state, AFP_STATE_DETECT);
        EXPECT_EQ(ctx->gen->num_cand, 0);
        EXPECT_TRUE(gel.Take().empty());
        int scheduled = 0, detected = -1;
        ASSERT_EQ(afp_detect_get_plays(ctx, kPromo, &scheduled, &detected), 0);
        EXPECT_EQ(detected, 0);
        afp_detect_deinit(ctx);
    }
}

/* With the watermark check on, each buffer the generator examines is posted to the watermark
 * task with its whole address and its count of values; none in state 2 or while idle. */
TEST_F(AfpEdge, BuffersPostedToTheWatermarkTask)
{
    ASSERT_TRUE(ready);
    std::vector<int16_t> quiet(960 * 2, 0);
    const struct {
        const char *name;
        int state;
        int64_t idle;
        bool posted;
    } cases[] = {
        {"no signatures", AFP_STATE_NO_SIGS, 0, false},
        {"idle", AFP_STATE_IDLE, 961, false},
        {"idle used up", AFP_STATE_IDLE, 960, true},
        {"detection", AFP_STATE_DETECT, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        afp_detect_ctx_t *ctx = Make(false, false, "awm_enabled_flag=1\n");
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(ctx->awm_enabled, 1);
        RegisterText(ctx, dir->file("sigs") + " 1 " + kPromo + " 1");
        ctx->state = c.state;
        ctx->idle_count = c.idle;
        g_awm_posts.clear();
        afp_detect_process(ctx, quiet.data(), (int)quiet.size(), 0);
        const std::vector<std::string> expect =
            c.posted ? std::vector<std::string>{"awm_new_buf " + std::to_string((uintptr_t)quiet.data()) + " 1920"}
                     : std::vector<std::string>{};
        EXPECT_EQ(g_awm_posts, expect);
        afp_detect_deinit(ctx);
    }
    ASSERT_GT((uintptr_t)quiet.data(), (uintptr_t)UINT32_MAX); /* an address an int cannot hold */
}

} // namespace

