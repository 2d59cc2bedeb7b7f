/* The AFP detector over the real generator: airings of a promo in programme audio made on this
 * machine, counted against its schedule, with the decisions read from the queues. */
#include "afp_detect.h"
#include "afp_test_support.h"
#include "trigger_config.h"
#include "trigger_task.h"
#include "trigger_test_queue.h"
#include "trigger_verify.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

using namespace afp_test;

namespace {

const char kPromo[] = "PROMO_NEWS";

/* The cueBroker queue as cueBroker creates it; counts the texts it received. */
class Gel {
public:
    Gel()
    {
        mq_unlink(TRIGGER_GEL_QUEUE);
        struct mq_attr a = {};
        a.mq_maxmsg = 8;
        a.mq_msgsize = 8192;
        q_ = mq_open(TRIGGER_GEL_QUEUE, O_RDONLY | O_CREAT | O_NONBLOCK, 0600, &a);
        EXPECT_NE(q_, (mqd_t)-1);
    }
    ~Gel()
    {
        mq_close(q_);
        mq_unlink(TRIGGER_GEL_QUEUE);
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        char buf[8192];
        ssize_t n;
        while ((n = mq_receive(q_, buf, sizeof buf, nullptr)) > 0)
            out.emplace_back(buf);
        return out;
    }

private:
    mqd_t q_;
};

class AfpDetect : public ::testing::Test {
protected:
    static TempDir *dir;
    static Wav programme;
    static size_t promo_start;
    static bool ready;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        Wav promo, pre;
        const std::string sigdir = dir->file("sigs");
        ready = make_test_audio(dir->path()) && read_wav(dir->file("promo.wav"), promo) &&
                read_wav(dir->file("pre.wav"), pre) && read_wav(dir->file("programme.wav"), programme) &&
                mkdir(sigdir.c_str(), 0755) == 0 && write_clip_signature(sigdir, kPromo, default_params(), promo);
        promo_start = pre.frames();
        std::ofstream(dir->file("version")) << kVersion;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    afp_detect_ctx_t *Make(bool tracking, bool vfp = false)
    {
        std::ofstream(dir->file("trigger.conf"))
            << "audio_sampling_rate=48000\nafp_version_filename=" << dir->file("version") << "\n"
            << "afp_tracking_enabled=" << (tracking ? 1 : 0) << "\n";
        trigger_reload_config_file(dir->file("trigger.conf").c_str());
        return afp_detect_init(48000, 7000, 0, tracking, 0, 0, vfp ? 1 : 0, 2, 0);
    }

    /* One airing: the programme from its start in buffers of 20 ms. */
    static void air(afp_detect_ctx_t *ctx, int64_t &ts)
    {
        for (size_t f = 0; f + 960 <= programme.frames(); f += 960, ts += 20)
            afp_detect_process(ctx, &programme.samples[f * 2], 960 * 2, ts);
    }
};
TempDir *AfpDetect::dir;
Wav AfpDetect::programme;
size_t AfpDetect::promo_start;
bool AfpDetect::ready;

/* A promo scheduled once: the first airing splices; once replays have counted the play twice
 * (past its schedule), later airings take the no-schedule path. End tracking is not running
 * here, so detection rests for the promo's length as without it. */
TEST_F(AfpDetect, CountPastTheScheduleSplicesNoMore)
{
    ASSERT_TRUE(ready);
    Gel gel;
    afp_detect_ctx_t *ctx = Make(true);
    ASSERT_NE(ctx, nullptr);
    std::string text = std::string("fp_register_signatures ") + dir->file("sigs") + " 1 " + kPromo + " 1";
    std::vector<char> msg(text.begin(), text.end());
    msg.push_back('\0');
    handle_fp_register_signatures(ctx, msg.data());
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

/* With video verification on, a detection waits for the video task's answer; a passing answer
 * splices at the detection's time plus the audio received meanwhile, less the correction, and
 * rests detection from that time. */
TEST_F(AfpDetect, VerifiedDetectionSplicesAtTheCorrectedTime)
{
    ASSERT_TRUE(ready);
    Gel gel;
    trigger_test::Queue vfp(TRIGGER_VFP_QUEUE, 10, 2048), player(TRIGGER_PLAYER_QUEUE, 4, 8192);
    afp_detect_ctx_t *ctx = Make(false, true);
    ASSERT_NE(ctx, nullptr);
    std::string text = std::string("fp_register_signatures ") + dir->file("sigs") + " 1 " + kPromo + " 1";
    std::vector<char> msg(text.begin(), text.end());
    msg.push_back('\0');
    handle_fp_register_signatures(ctx, msg.data());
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
