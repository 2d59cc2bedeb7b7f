/* The output clock compensation on a board root of its own: what it reads from and writes to the
 * FPGA driver's entries, its search step by step, and the loop it closes with the sound card,
 * whose playback pace follows the audio divider word (simulated time). */
#include "audio_compensation.h"
#include "tvo_board.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char *const kCat = "com.telvo.rova.audio_classes";
const char *const kAudioRate = "/proc/fpga/sdiout_audio_rate";
const char *const kVideoRate = "/proc/fpga/sdiout_video_rate";
const char *const kAudioDiv = "/proc/fpga/sdiout_audio_fracfreq";
const char *const kVideoDiv = "/proc/fpga/sdiout_video_fracfreq";

constexpr int64_t kNominal = 196608000;
constexpr int64_t kLower = kNominal - 12288;
constexpr int64_t kUpper = kNominal + 12288;

std::string root;

std::string read_entry(const char *name)
{
    std::ifstream f(tvo::path(name));
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_entry(const char *name, const std::string &text)
{
    std::ofstream(tvo::path(name), std::ios::trunc) << text;
}

std::string hex(uint32_t w)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", w);
    return b;
}

/* The word the FPGA should get for `rate`, from the divider as a real number. */
uint32_t expected_word(uint32_t raw, int64_t nominal, int64_t rate)
{
    const double div = (double)(raw & 0x0fffffffu) / 16777216.0;
    return (uint32_t)std::trunc(div * (double)nominal / (double)rate * 16777216.0) | (raw & 0xf0000000u);
}

struct Step {
    int64_t t;
    int d;
};

void run(AudioCompensation &c, const std::vector<Step> &steps)
{
    for (const Step &s : steps)
        c.Compensate(s.d, s.t);
}

class Compensation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/dev/shm/tvo_comp_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        setenv("TVO_ROOT", root.c_str(), 1);
        ASSERT_EQ(tvo_log_init(), 0);
    }
    static void TearDownTestSuite()
    {
        (void)!system(("rm -rf '" + root + "'").c_str());
        unsetenv("TVO_ROOT");
    }
    /* The driver's entries at power-on. */
    void SetUp() override
    {
        for (const char *e : {kAudioRate, kVideoRate, kAudioDiv, kVideoDiv})
            unlink(tvo::path(e).c_str());
        ASSERT_EQ(tvo_fpga_proc_create(), 0);
    }
};

TEST_F(Compensation, RateEntryOutsideTheSearchRangeFallsBackToNominal)
{
    struct Case {
        const char *text; /* nullptr: no entry */
        int64_t rate;
    } cases[] = {
        {"196595711\n", kNominal}, {"196620289\n", kNominal}, {"196595712\n", kLower},
        {"196620288\n", kUpper},   {nullptr, kNominal},       {"garbage\n", kNominal},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text ? k.text : "(missing)");
        if (k.text)
            write_entry(kAudioRate, k.text);
        else
            unlink(tvo::path(kAudioRate).c_str());
        write_entry(kAudioDiv, "0x1A000000\n");
        write_entry(kVideoDiv, "0x18000000\n");
        TvoLogCapture log(kCat);
        AudioCompensation c(1);
        EXPECT_EQ(c.CurrentRate(), k.rate);
        EXPECT_EQ(c.NominalRate(), k.rate);
        EXPECT_EQ(c.GetState(), AudioCompensation::kStart);
        /* written once for the rate it starts with, the control bits as they were */
        EXPECT_EQ(read_entry(kAudioDiv), "0x1a000000");
        EXPECT_EQ(read_entry(kVideoDiv), "0x18000000");
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, "Compensation: def_aud_div = 10.000000"));
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, "Compensation: def_vid_div = 8.000000"));
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_WARN, "Changing sdiout_audio_rate to " + std::to_string(k.rate)));
    }
}

TEST_F(Compensation, MissingDriverEntryEndsTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const char *e : {kVideoRate, kAudioDiv, kVideoDiv}) {
        SCOPED_TRACE(e);
        SetUp();
        unlink(tvo::path(e).c_str());
        EXPECT_DEATH(AudioCompensation c(1), "Could not open /proc/fpga/sdiout_video_rate");
    }
}

TEST_F(Compensation, DividerWordsFollowTheRate)
{
    const uint32_t aud = TVO_FPGA_AUDIO_FRACFREQ_POWER_ON, vid = TVO_FPGA_VIDEO_FRACFREQ_POWER_ON;
    TvoLogCapture log(kCat);
    AudioCompensation c(1);
    EXPECT_EQ(read_entry(kAudioDiv), hex(aud));
    EXPECT_EQ(read_entry(kVideoDiv), hex(vid));

    struct Case {
        int64_t offset;
        int64_t rate;
    } cases[] = {{1000, kNominal + 1000}, {-3000, kNominal - 2000}, {12288 + 2000, kUpper}};
    for (const Case &k : cases) {
        c.SetClockOffset(k.offset);
        ASSERT_EQ(c.CurrentRate(), k.rate);
        EXPECT_EQ(read_entry(kAudioDiv), hex(expected_word(aud, kNominal, k.rate))) << k.rate;
        EXPECT_EQ(read_entry(kVideoDiv), hex(expected_word(vid, kNominal, k.rate))) << k.rate;
        EXPECT_TRUE(log.Has(LOG4C_PRIORITY_WARN, "Changing sdiout_audio_rate to " + std::to_string(k.rate)));
    }
    /* a faster rate is a smaller divider */
    EXPECT_LT(expected_word(aud, kNominal, kUpper) & 0x0fffffffu, aud & 0x0fffffffu);

    c.SetClockAbsolute(); /* the middle of the range: the words as they were at power-on */
    EXPECT_EQ(c.CurrentRate(), kNominal);
    EXPECT_EQ(read_entry(kAudioDiv), hex(aud));
    EXPECT_EQ(read_entry(kVideoDiv), hex(vid));
    write_entry(kAudioDiv, "");
    c.SetAvClocks();
    EXPECT_EQ(read_entry(kAudioDiv), hex(aud));
}

/* Three-step preludes with a window of two samples (the window closes 3000 ms after its first
 * sample), so that the average is the mean of the last two deviations. */
TEST_F(Compensation, SearchStepsAfterThreeMinutes)
{
    struct Case {
        const char *name;
        std::vector<Step> steps; /* the last one is the one that may adjust */
        int64_t rate;            /* after the last step (before it: nominal) */
        int64_t lower;
    } cases[] = {
        {"first check 180 s after the first step", {{1000, 0}}, kNominal + 1000, kLower},
        {"-20 after -19 raises the rate",
         {{0, -19}, {3001, -19}, {180001, -19}, {180033, -20}, {180065, -20}, {360001, -20}, {360002, -20}},
         kNominal + 1000, kLower},
        {"-20 after -25 only restarts the wait",
         {{0, -25}, {3001, -25}, {180001, -25}, {180033, -20}, {180065, -20}, {360002, -20},
          {360034, -30}, {360066, -30}, {540002, -30}, {540003, -30}},
         kNominal + 1000, kNominal},
        {"+20 after +19 lowers the rate",
         {{0, 19}, {3001, 19}, {180001, 19}, {180033, 20}, {180065, 20}, {360002, 20}},
         kNominal - 1000, kLower},
    };
    /* the first case: a lag of 30 ms from the second step on, steps every 32 ms */
    for (int64_t t = 1032; t <= 181032; t += 32)
        cases[0].steps.push_back({t, -30});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        AudioCompensation c(1);
        std::vector<Step> before(k.steps.begin(), k.steps.end() - 1);
        run(c, before);
        EXPECT_EQ(c.CurrentRate(), kNominal);
        EXPECT_EQ(c.GetState(), AudioCompensation::kSearching);
        run(c, {k.steps.back()});
        EXPECT_EQ(c.CurrentRate(), k.rate);
        EXPECT_EQ(c.LowerBound(), k.lower);
        EXPECT_EQ(c.UpperBound(), kUpper);
        EXPECT_EQ(c.PreviousAverageDeviation(), c.AverageDeviation());
        EXPECT_EQ(read_entry(kAudioDiv), hex(expected_word(TVO_FPGA_AUDIO_FRACFREQ_POWER_ON, kNominal, k.rate)));
    }
}

TEST_F(Compensation, LockedStateBisectsWhenTheAverageMovesOverThreeMs)
{
    struct Case {
        int a, b;    /* the next two deviations after locking at an average of 10.0 */
        int64_t rate; /* kNominal: no bisection */
        int64_t lower, upper;
    } cases[] = {
        {13, 14, (kNominal + kLower) / 2, kLower, kNominal}, /* 13.5: too fast */
        {13, 13, kNominal, kLower, kUpper},                  /* 13.0 */
        {7, 6, (kNominal + kUpper) / 2, kNominal, kUpper},   /* 6.5: too slow */
        {7, 7, kNominal, kLower, kUpper},                    /* 7.0 */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << "," << k.b);
        SetUp();
        AudioCompensation c(1);
        run(c, {{0, 10}, {3001, 10}, {180001, 10}});
        ASSERT_EQ(c.GetState(), AudioCompensation::kLocked);
        ASSERT_EQ(c.PreviousAverageDeviation(), 10.0f);
        run(c, {{180033, k.a}, {180065, k.b}});
        EXPECT_EQ(c.CurrentRate(), k.rate);
        EXPECT_EQ(c.LowerBound(), k.lower);
        EXPECT_EQ(c.UpperBound(), k.upper);
        EXPECT_EQ(c.GetState(), k.rate == kNominal ? AudioCompensation::kLocked : AudioCompensation::kSearching);
        EXPECT_EQ(read_entry(kAudioDiv), hex(expected_word(TVO_FPGA_AUDIO_FRACFREQ_POWER_ON, kNominal, k.rate)));
        EXPECT_EQ(read_entry(kVideoDiv), hex(expected_word(TVO_FPGA_VIDEO_FRACFREQ_POWER_ON, kNominal, k.rate)));
    }
}

TEST_F(Compensation, DisabledWritesNothingWhileTheBoundsMove)
{
    write_entry(kAudioDiv, "0x1C15C000\n"); /* a write would be "0x1c15c000" */
    write_entry(kVideoDiv, "0x18000000\n");
    TvoLogCapture log(kCat);
    AudioCompensation c(0);
    c.SetClockOffset(1000);
    c.SetClockAbsolute();
    /* plays late, and later by more than 3 ms: the rate is too slow */
    run(c, {{0, -19}, {3001, -19}, {180001, -19}, {180033, -25}, {180065, -25}, {360002, -25}});
    EXPECT_EQ(c.LowerBound(), kNominal);
    /* locks, then runs early: the rate is too fast */
    run(c, {{360034, 0}, {360066, 0}, {540003, 0}});
    ASSERT_EQ(c.GetState(), AudioCompensation::kLocked);
    run(c, {{540035, 4}, {540067, 4}});
    EXPECT_EQ(c.UpperBound(), kNominal);
    EXPECT_EQ(c.GetState(), AudioCompensation::kSearching);

    EXPECT_EQ(c.CurrentRate(), kNominal);
    EXPECT_EQ(read_entry(kAudioDiv), "0x1C15C000\n");
    EXPECT_EQ(read_entry(kVideoDiv), "0x18000000\n");
    for (const auto &l : log.Lines())
        EXPECT_EQ(l.second.find("Changing"), std::string::npos) << l.second;
}

/* The average spans the samples of the first 3 s, and never more than the ring holds: a sample
 * overwritten in the ring could not be taken out of the average again. */
TEST_F(Compensation, AverageIsAMovingMeanOverTheWindow)
{
    struct Case {
        int64_t period_ms;
        int samples; /* in the window */
    } cases[] = {{32, 95}, {100, 32}, {1, AudioCompensation::kWindowSamples}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.period_ms);
        SetUp();
        AudioCompensation c(0);
        int64_t t = 0;
        for (int i = 0; i < k.samples + 200; i++, t += k.period_ms)
            c.Compensate(0, t);
        for (int i = 1; i <= k.samples; i++, t += k.period_ms) {
            c.Compensate(10, t);
            ASSERT_FLOAT_EQ(c.AverageDeviation(), 10.0f * i / k.samples) << i;
        }
        for (int i = 0; i < 5 * AudioCompensation::kWindowSamples; i++, t += k.period_ms)
            c.Compensate(10, t);
        EXPECT_EQ(c.AverageDeviation(), 10.0f);
    }
}

/* ---------------------------------------------------------------- the closed loop */

/* The loop on simulated time: the capture stamps buffers of 1536 frames at the input's clock,
 * the playback plays them at the output's clock, which follows the audio divider word as the
 * sound card does (power-on divider / divider now), and steps the compensation once per buffer
 * with the integer deviation it computes (stamp + delay - (now + queued frames / 48); the delay
 * and the queued frames cancel, as the playback keeps the card at its priming level). */
struct LoopResult {
    double in_ppm;
    double first_lock_min = -1, settled_min = 0, hold_min = 0;
    double within_1ppm_min = 0; /* from this change on the rate stayed within 1 ppm of the input */
    int64_t rate = 0, min_rate = kNominal, max_rate = kNominal;
    double out_ppm = 0;
    int final_dev = 0, min_dev = 0, max_dev = 0, late_min_dev = 0, late_max_dev = 0;
    int changes = 0, locks = 0, state = 0;
};

double output_ratio()
{
    const uint32_t d0 = TVO_FPGA_AUDIO_FRACFREQ_POWER_ON & 0x0fffffffu;
    const uint32_t d = (uint32_t)strtoul(read_entry(kAudioDiv).c_str(), nullptr, 0) & 0x0fffffffu;
    return d ? (double)d0 / d : 1.0;
}

LoopResult run_loop(double in_ppm, double hours)
{
    constexpr double kBufferMs = 1536 / 48.0;
    constexpr double kStartMs = 5e6; /* monotonic time when the loop starts */
    LoopResult r;
    r.in_ppm = in_ppm;
    r.within_1ppm_min = -1;
    AudioCompensation c(1);
    double ratio = output_ratio();
    int64_t seen_rate = c.CurrentRate();
    int prev_state = c.GetState();
    double lock_since = 0;
    const int64_t n = (int64_t)(hours * 3600e3 / kBufferMs);
    double t_out = kStartMs;
    for (int64_t k = 0; k < n; k++) {
        const double t_in = kStartMs + k * kBufferMs / (1 + in_ppm * 1e-6);
        const int64_t now = (int64_t)std::floor(t_out);
        const int dev = (int)((int64_t)std::floor(t_in) - now);
        c.Compensate(dev, now);
        const double min = (t_out - kStartMs) / 60e3;
        r.min_dev = std::min(r.min_dev, dev);
        r.max_dev = std::max(r.max_dev, dev);
        if (min >= hours * 60 / 2) { /* the second half of the run */
            r.late_min_dev = std::min(r.late_min_dev, dev);
            r.late_max_dev = std::max(r.late_max_dev, dev);
        }
        if (c.GetState() != prev_state) {
            if (c.GetState() == AudioCompensation::kLocked) {
                r.locks++;
                lock_since = min;
                if (r.first_lock_min < 0)
                    r.first_lock_min = min;
            }
            prev_state = c.GetState();
        }
        if (c.CurrentRate() != seen_rate) {
            seen_rate = c.CurrentRate();
            r.min_rate = std::min(r.min_rate, seen_rate);
            r.max_rate = std::max(r.max_rate, seen_rate);
            ratio = output_ratio();
            r.settled_min = min;
            if (std::fabs((ratio - 1) * 1e6 - in_ppm) >= 1)
                r.within_1ppm_min = -1;
            else if (r.within_1ppm_min < 0)
                r.within_1ppm_min = min;
            r.changes++;
        }
        r.final_dev = dev;
        t_out += kBufferMs / ratio;
    }
    r.rate = c.CurrentRate();
    r.out_ppm = (ratio - 1) * 1e6;
    r.state = c.GetState();
    r.hold_min = r.state == AudioCompensation::kLocked ? (t_out - kStartMs) / 60e3 - lock_since : 0;
    return r;
}

TEST_F(Compensation, ClosedLoopSettlesOnTheInputClock)
{
    constexpr double kHours = 24;
    /* Inside the range the first 180 s drift at most 62.5 ppm x 180 s = 11.25 ms: the first
     * judgement always locks. The first unlock bisects to 31.25 ppm from nominal, which leaves at
     * most 31.25 ppm of error; from beyond 16 + 3 ms the fixed steps then take 5.1 ppm off it
     * every 180 s, adding at most 0.18 x (31.25 + 26.2 + ... + 0.7) = 20 ms more: the deviation
     * stays within 16 + 3 + 20 ms. */
    constexpr int kDevBoundMs = 40;
    constexpr double kStepPpm = 1000.0 / kNominal * 1e6;
    TvoLogCapture quiet(kCat);
    log4c_category_t *cat = log4c_category_get(kCat);
    const int additive = log4c_category_get_additivity(cat);
    log4c_category_set_additivity(cat, 0); /* the rate changes are many; kept, not printed */
    std::vector<LoopResult> results;
    for (double ppm : {-60.0, -50.0, -20.0, -5.0, 5.0, 20.0, 50.0, 60.0}) {
        SetUp();
        results.push_back(run_loop(ppm, kHours));
    }
    log4c_category_set_additivity(cat, additive);
    printf("input ppm | first lock min | within 1 ppm from min | last change min | changes | locks | rate      | rate ppm | rate ppm min/max | out ppm | "
           "residual ppm | final dev | dev min/max | 2nd half min/max | end state (held min)\n");
    for (const LoopResult &r : results) {
        printf("%+9.1f | %14.1f | %21.1f | %15.1f | %7d | %5d | %9lld | %+8.2f | %+7.2f/%+-7.2f  | %+7.2f | %+12.3f | %9d | %4d/%-4d | "
               "%7d/%-7d | %s (%.0f)\n",
               r.in_ppm, r.first_lock_min, r.within_1ppm_min, r.settled_min, r.changes, r.locks, (long long)r.rate,
               (double)(r.rate - kNominal) / kNominal * 1e6, (double)(r.min_rate - kNominal) / kNominal * 1e6,
               (double)(r.max_rate - kNominal) / kNominal * 1e6, r.out_ppm, r.out_ppm - r.in_ppm, r.final_dev,
               r.min_dev, r.max_dev, r.late_min_dev, r.late_max_dev,
               r.state == AudioCompensation::kLocked ? "locked" : "searching", r.hold_min);
    }
    for (const LoopResult &r : results) {
        SCOPED_TRACE(testing::Message() << "input " << r.in_ppm << " ppm");
        /* the rate ends on the input's side of nominal, closer to it than one fixed step */
        EXPECT_NEAR(r.first_lock_min, 3.0, 0.1);
        EXPECT_EQ(r.rate < kNominal, r.in_ppm < 0);
        EXPECT_LT(std::fabs(r.out_ppm - r.in_ppm), kStepPpm);
        EXPECT_GE(r.min_dev, -kDevBoundMs);
        EXPECT_LE(r.max_dev, kDevBoundMs);
        /* locked at the end: the average then stays within 3 ms of where it locked for as long
         * as it held, so the residual cannot exceed about 3 ms (+1 of rounding) over that time */
        EXPECT_EQ(r.state, AudioCompensation::kLocked);
        if (r.hold_min > 0) {
            EXPECT_LT(std::fabs(r.out_ppm - r.in_ppm), 4.0 / (r.hold_min * 60e3) * 1e6);
        }
    }
}

} // namespace
