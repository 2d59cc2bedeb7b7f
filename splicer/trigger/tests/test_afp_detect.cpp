/* The AFP detector over the real generator: airings of a promo in programme audio made on this
 * machine, counted against its schedule, with the decisions read from the queues. */
#include "afp_detect.h"
#include "afp_detect_fixture.h"
#include "afp_test_support.h"
#include "trigger_config.h"
#include "trigger_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace afp_test;

namespace {

/* The cueBroker queue as cueBroker creates it. */
class Gel : public Queue {
public:
    Gel() : Queue(TRIGGER_GEL_QUEUE, 8, 8192) {}
};

using AfpDetect = AfpDetectFixture;

/* A promo scheduled once: the first airing splices; once replays have counted the play twice
 * (past its schedule), later airings take the no-schedule path. End tracking is not running
 * here, so detection rests for the promo's length as without it. */
TEST_F(AfpDetect, CountPastTheScheduleSplicesNoMore)
{
    ASSERT_TRUE(ready);
    Gel gel;
    afp_detect_ctx_t *ctx = Make(true);
    ASSERT_NE(ctx, nullptr);
    Register(ctx, dir->file("sigs") + " 1 " + kPromo + " 1");
    ASSERT_EQ(ctx->state, AFP_STATE_DETECT);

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

} // namespace
