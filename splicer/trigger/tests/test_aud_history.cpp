#include "aud_history.h"
#include "psycho_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct BufDel {
    void operator()(tvo_aud_buf *b) const { tvo_aud_buf_free(b); }
};
using BufPtr = std::unique_ptr<tvo_aud_buf, BufDel>;

BufPtr make_buf(int capacity, int track_type, int keep, int channels, int primary)
{
    tvo_aud_buf_params p{capacity, track_type, keep, channels, primary};
    return BufPtr(tvo_aud_buf_init(&p));
}

/* Mono samples v0, v0 + 1, ... (wrapping in 16 bits). */
std::vector<int16_t> ramp(int n, int v0)
{
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; i++)
        v[i] = (int16_t)(uint16_t)(v0 + i);
    return v;
}

std::vector<int16_t> held(tvo_aud_buf *b)
{
    return std::vector<int16_t>(b->samples, b->samples + b->fill);
}

TEST(AudHistory, CapacityIsRaisedToSixTimesKeep)
{
    auto b = make_buf(384000, 1, 76096, 1, 1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->capacity, 456576);
    EXPECT_EQ(make_buf(500000, 1, 76096, 1, 1)->capacity, 500000);
}

/* Layouts whose monitored value (or its stereo partner) lies outside the frame are refused
 * instead of being read past the end of every buffer. */
TEST(AudHistory, LayoutsThatCannotBeReadAreRefused)
{
    EXPECT_FALSE(make_buf(1000, 2, 10, 2, 2));
    EXPECT_FALSE(make_buf(1000, 1, 10, 2, 3));
    EXPECT_FALSE(make_buf(1000, 3, 10, 6, 1));
    EXPECT_FALSE(make_buf(1000, 2, 10, 3, 1));
    EXPECT_FALSE(make_buf(1000, 1, 10, 2, 0));
    EXPECT_TRUE(make_buf(1000, 2, 10, 8, 4));
}

struct PutCase {
    const char *name;
    int track_type, channels, primary;
    std::vector<int16_t> in;
    std::vector<int16_t> want;
};

TEST(AudHistory, MonitoredValuesAreTaken)
{
    const PutCase cases[] = {
        {"mono", 1, 1, 1, {1, -2, 3}, {1, -2, 3}},
        {"second of two", 1, 2, 2, {1, 10, 2, 20, 3, 30}, {10, 20, 30}},
        {"stereo average, shifted halves", 2, 2, 1, {4, 8, -3, -3, 3, 3, 32767, 32767}, {6, -4, 2, 32766}},
        {"third of eight", 1, 8, 3, {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17}, {2, 12}},
        /* stereo in 8 values: the pair's partner is channels / 2 further on */
        {"pair 2 of eight", 2, 8, 2, {0, 10, 0, 0, 0, 30, 0, 0, 0, -4, 0, 0, 0, -8, 0, 0}, {20, -6}},
        {"partial frame left out", 1, 2, 1, {5, 6, 7}, {5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto b = make_buf(1000, c.track_type, 10, c.channels, c.primary);
        ASSERT_TRUE(b);
        ASSERT_EQ(tvo_aud_put_buf(b.get(), c.in.data(), (int)c.in.size()), 0);
        EXPECT_EQ(held(b.get()), c.want);
    }
}

struct CompactCase {
    const char *name;
    int track_type, channels;
    int rd;        /* samples already read sequentially before the put */
    int put;       /* values put when full */
    int want_kept; /* old samples kept */
};

/* A full history keeps its last `keep` samples (or the unread ones when fewer) and appends after
 * them; the read position restarts. */
TEST(AudHistory, FullBufferCompactsToItsLastKeepSamples)
{
    const CompactCase cases[] = {
        {"mono, keep 76096", 1, 1, 0, 1024, 76096},
        {"stereo pairs", 2, 2, 0, 2048, 76096},
        {"unread fewer than keep", 1, 1, 400000, 1024, 456576 - 400000},
        {"one sample too many", 1, 1, 0, 1, 76096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto b = make_buf(384000, c.track_type, 76096, c.channels, 1);
        ASSERT_TRUE(b);
        std::vector<int16_t> fillv = ramp(456576 * c.channels, 0);
        ASSERT_EQ(tvo_aud_put_buf(b.get(), fillv.data(), (int)fillv.size()), 0);
        ASSERT_EQ(b->fill, 456576);
        std::vector<int16_t> before = held(b.get());
        int16_t *p;
        if (c.rd) {
            ASSERT_EQ(tvo_aud_get_buf(b.get(), &p, c.rd), 0);
        }
        std::vector<int16_t> add = ramp(c.put, 7);
        ASSERT_EQ(tvo_aud_put_buf(b.get(), add.data(), c.put), 0);
        const int added = c.put / c.channels;
        ASSERT_EQ(b->fill, c.want_kept + added);
        EXPECT_EQ(b->rd, 0);
        EXPECT_TRUE(std::equal(b->samples, b->samples + c.want_kept, before.end() - c.want_kept));
        std::vector<int16_t> mono(added);
        for (int k = 0; k < added; k++)
            mono[k] = c.track_type == 1 ? add[k * c.channels]
                                        : (int16_t)((add[2 * k] >> 1) + (add[2 * k + 1] >> 1));
        EXPECT_TRUE(std::equal(mono.begin(), mono.end(), b->samples + c.want_kept));
    }
}

TEST(AudHistory, MoreThanTheWholeBufferIsRefused)
{
    auto b = make_buf(60, 1, 10, 1, 1);
    std::vector<int16_t> big = ramp(61, 0);
    EXPECT_EQ(tvo_aud_put_buf(b.get(), big.data(), 61), -1);
    EXPECT_EQ(b->fill, 0);
    EXPECT_EQ(tvo_aud_put_buf(b.get(), big.data(), 60), 0);
    EXPECT_EQ(tvo_aud_put_buf(b.get(), big.data(), -1), -1);
}

TEST(AudHistory, PreviousSamplesAreTheLastOnes)
{
    auto b = make_buf(1000, 1, 10, 1, 1);
    std::vector<int16_t> v = ramp(100, 0);
    tvo_aud_put_buf(b.get(), v.data(), 100);
    int16_t *p = nullptr;
    ASSERT_EQ(tvo_aud_get_previousN_samples(b.get(), &p, 30), 0);
    EXPECT_EQ(p[0], 70);
    EXPECT_EQ(p[29], 99);
    ASSERT_EQ(tvo_aud_get_previousN_samples(b.get(), &p, 100), 0);
    EXPECT_EQ(p[0], 0);
    int16_t *untouched = nullptr;
    EXPECT_EQ(tvo_aud_get_previousN_samples(b.get(), &untouched, 101), -1);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(b->fill, 100);
    EXPECT_EQ(held(b.get()), v);
}

TEST(AudHistory, SequentialReadsAdvance)
{
    auto b = make_buf(1000, 1, 10, 1, 1);
    std::vector<int16_t> v = ramp(100, 0);
    tvo_aud_put_buf(b.get(), v.data(), 100);
    int16_t *p;
    ASSERT_EQ(tvo_aud_get_buf(b.get(), &p, 40), 0);
    EXPECT_EQ(p[0], 0);
    ASSERT_EQ(tvo_aud_get_buf_overlapped(b.get(), &p, 40, 10), 0);
    EXPECT_EQ(p[0], 40);
    ASSERT_EQ(tvo_aud_get_buf(b.get(), &p, 30), 0);
    EXPECT_EQ(p[0], 70);
    EXPECT_EQ(tvo_aud_get_buf(b.get(), &p, 1), -1);
    EXPECT_EQ(tvo_aud_get_buf_overlapped(b.get(), &p, 1, 2), -1);
}

TEST(AudHistory, OverlapAddKeepsATailForTheNextCall)
{
    for (int tt : {1, 2}) {
        SCOPED_TRACE(tt == 1 ? "mono" : "stereo pairs");
        auto b = make_buf(60, tt, 10, tt, 1);
        std::vector<int16_t> a(8 * tt, 100), c(8 * tt, 10);
        ASSERT_EQ(tvo_aud_overlap_add_put_buff(b.get(), a.data(), 8 * tt, 3), 0);
        ASSERT_EQ(tvo_aud_overlap_add_put_buff(b.get(), c.data(), 8 * tt, 3), 0);
        EXPECT_EQ(b->fill, 10);
        /* stereo pairs of equal values average to the same values */
        std::vector<int16_t> want = {100, 100, 100, 100, 100, 110, 110, 110, 10, 10, 10, 10, 10};
        EXPECT_TRUE(std::equal(want.begin(), want.end(), b->samples));
        /* compaction carries the tail along */
        for (int i = 0; i < 10; i++)
            ASSERT_EQ(tvo_aud_overlap_add_put_buff(b.get(), c.data(), 8 * tt, 3), 0);
        EXPECT_LE(b->fill + 3, b->capacity);
        /* the last call's added start, copied rest and tail */
        const std::vector<int16_t> last = {20, 20, 20, 10, 10, 10, 10, 10};
        EXPECT_TRUE(std::equal(last.begin(), last.end(), b->samples + b->fill - 5));
    }
}

TEST(AudHistory, OverlapAddSaturates)
{
    int16_t dst[3] = {32000, -32000, 5};
    const int16_t src[3] = {1000, -1000, 7};
    tvo_aud_overlap_add_mono_buf(dst, src, 3, 2);
    EXPECT_EQ(dst[0], 32767);
    EXPECT_EQ(dst[1], -32768);
    EXPECT_EQ(dst[2], 7);
}

TEST(PsychoModel, BandsOfFullBandAudioAt48k)
{
    psycho_mth_params p{48000, 2048};
    psycho_mth *m = psycho_mth_init(&p);
    ASSERT_TRUE(m);
    ASSERT_EQ(psycho_mth_bands(m), 25);
    int lo, hi, prev_hi = 0, bins = 0;
    for (int b = 1; b <= 25; b++) {
        psycho_mth_band_limits(m, b, &lo, &hi);
        EXPECT_EQ(lo, prev_hi + 1) << b;
        EXPECT_LE(lo, hi) << b;
        prev_hi = hi;
        bins += psycho_mth_band_bins(m, b);
    }
    EXPECT_EQ(prev_hi, 1023);
    EXPECT_EQ(bins, 1024);
    /* 7 x (32768 / 2^20)^2 for a one-unit sine on a bin; 4000 Hz lies a third of a bin off
     * bin 171, where the rectangular window passes sinc^2(1/3) of it */
    const double s = std::sin(M_PI / 3) / (M_PI / 3);
    EXPECT_NEAR(psycho_mth_absolute_threshold(m), 7.0 / 1024.0 * s * s, 7.0 / 1024.0 * 0.01);
    psycho_mth_free(m);
    psycho_mth_params other{48000, 4096};
    EXPECT_FALSE(psycho_mth_init(&other));
}

TEST(PsychoModelDeathTest, ABlockOfAnotherSizeEndsTheProcess)
{
    psycho_mth_params p{48000, 2048};
    psycho_mth *m = psycho_mth_init(&p);
    std::vector<int16_t> blk(1024);
    EXPECT_EXIT(psycho_mth_set_masking_thresh(m, blk.data(), 1024), ::testing::ExitedWithCode(1),
                "");
    psycho_mth_free(m);
}

class Residual : public ::testing::Test {
protected:
    void SetUp() override
    {
        generate_residual_params p{2048, 48000, 1024};
        ASSERT_EQ(generate_residual_init(&p), 0);
    }
    void TearDown() override { generate_residual_free(); }
};

TEST_F(Residual, FewerThanOneBlockGivesZeros)
{
    std::vector<int16_t> in = ramp(2047, 1000), out(2047, 77);
    generate_residual_audio(in.data(), out.data(), 2047);
    EXPECT_EQ(out, std::vector<int16_t>(2047, 0));
}

/* A loud tone is audible: its bins leave the residual, which keeps the quiet noise floor
 * around it flattened to unit peaks (so its level does not follow the input's). */
TEST_F(Residual, LoudToneLeavesTheResidual)
{
    const int n = 2048, tone_bin = 40;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<int16_t> in(n), out(n, 1);
    for (int i = 0; i < n; i++)
        in[i] = (int16_t)std::lround(12000.0 * std::sin(2 * M_PI * tone_bin * i / n) + noise(rng));
    generate_residual_audio_frame(in.data(), out.data());
    auto mag = [&](const std::vector<int16_t> &x, int k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; i++) {
            re += x[i] * std::cos(2 * M_PI * k * i / n);
            im -= x[i] * std::sin(2 * M_PI * k * i / n);
        }
        return std::hypot(re, im);
    };
    double floor_mag = 0;
    for (int k = 100; k < 900; k += 10)
        floor_mag += mag(out, k) / 80;
    EXPECT_GT(floor_mag, 0.0);
    EXPECT_GT(mag(in, tone_bin), 1000 * mag(in, 500));
    EXPECT_LT(mag(out, tone_bin), floor_mag) << "tone kept in the residual";
}

} // namespace
