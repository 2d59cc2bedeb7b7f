/* The AFP detector over the real generator: airings of a promo in programme audio made on this
 * machine, counted against its schedule, with the decisions read from the queues. */
#include "afp_detect_fixture.h"
#include "trigger_verify.h"

using namespace afp_test;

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

} // namespace
