#include "gain_estimator.h"

#include <gtest/gtest.h>

namespace {
struct Est {
    gain_estimator_t *e;
    Est(int rate, int peak)
    {
        const int p[2] = {rate, peak};
        e = gain_estimator_init(p);
    }
    ~Est() { gain_estimator_deinit(e); }
    /* One 5-second block at 48 kHz in pieces of 1000 samples. */
    void block(int peak)
    {
        for (int i = 0; i < 240; i++)
            gain_estimator_register_peak_in_block(e, peak, 1000);
    }
};
} // namespace

TEST(GainEstimator, InitialPeakIsLimited)
{
    for (auto c : {std::pair<int, int>{-5, -1}, {-1, -1}, {1000, 1000}, {32767, 32767}, {32768, 32767}, {90000, 32767}}) {
        Est est(48000, c.first);
        for (int i = 0; i < GE_NUM_BLOCKS; i++)
            EXPECT_EQ(est.e->block_peaks[i], c.second) << c.first;
        EXPECT_FLOAT_EQ(ge_get_curr_gain(est.e), 1.0f);
        EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 0);
        EXPECT_EQ(est.e->block_len, 240000);
    }
}

TEST(GainEstimator, SteadyProgrammeRisesTenPercentPerBlock)
{
    Est est(48000, -1);
    /* 11469 / 22937.6 is half of the target: the gain settles near 2.0. */
    float g = 1.0f;
    int blocks = 0;
    for (; blocks < 20 && ge_get_curr_gain(est.e) < 1.999f; blocks++) {
        est.block(11469);
        const float now = ge_get_curr_gain(est.e);
        if (now < 1.999f) {
            EXPECT_NEAR(now, g * 1.1f, 1e-4) << blocks;
        }
        g = now;
    }
    EXPECT_EQ(blocks, 8);
    EXPECT_NEAR(ge_get_curr_gain(est.e), 22937.6 / 11469, 1e-5);
    EXPECT_NEAR(ge_get_instantaneous_gain(est.e), 22937.6 / 11469, 1e-5);
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 11469);

    /* A sudden full-scale peak cuts the gain at once, inside the block. */
    gain_estimator_register_peak_in_block(est.e, 32767, 100);
    EXPECT_NEAR(ge_get_curr_gain(est.e), 22937.6 / 32767, 1e-6);
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 11469); /* changes only at block ends */
}

TEST(GainEstimator, FallsAtMostTenPercentPerBlock)
{
    /* A loud initial peak fills the window: the gain falls towards 22937.6 / 30000 by 10 % a block. */
    Est est(48000, 30000);
    est.block(1000);
    EXPECT_NEAR(ge_get_curr_gain(est.e), 0.9f, 1e-6);
    EXPECT_NEAR(ge_get_instantaneous_gain(est.e), 22937.6 / 30000, 1e-6);
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 30000);
    est.block(1000);
    EXPECT_NEAR(ge_get_curr_gain(est.e), 0.81f, 1e-6);
    est.block(1000);
    EXPECT_NEAR(ge_get_curr_gain(est.e), 22937.6 / 30000, 1e-6); /* 0.729 would pass the target */
}

TEST(GainEstimator, QuietMinuteChangesNothing)
{
    Est est(48000, -1);
    gain_estimator_register_peak_in_block(est.e, 700, 10);
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 700); /* the first peak is taken at once */
    for (int i = 0; i < 12; i++)
        est.block(700);
    EXPECT_FLOAT_EQ(ge_get_curr_gain(est.e), 1.0f);
    EXPECT_FLOAT_EQ(ge_get_instantaneous_gain(est.e), 1.0f);
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 700);
}

TEST(GainEstimator, NetworkPeakIsTheLargestOfTheMinute)
{
    Est est(48000, -1);
    est.block(20000);
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 20000);
    for (int i = 0; i < 11; i++) {
        est.block(5000);
        EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 20000) << i;
    }
    est.block(5000); /* the 20000 block has left the window */
    EXPECT_EQ(ge_get_curr_nw_peak_pcm(est.e), 5000);
    /* Gain fell by at most 10 % per block while the loud block was in the window, then rises. */
    EXPECT_GT(ge_get_curr_gain(est.e), 22937.6 / 20000);
}
