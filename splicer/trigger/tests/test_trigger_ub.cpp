/* Extreme inputs through the arithmetic that C++ leaves undefined when done naively: sums and
 * products beyond 32 bits, left shifts of negative values, float to int conversions out of
 * range. This binary is built with -fsanitize=undefined: such an operation ends it. The
 * results the design fixes (wrap-around of the 16-bit truncation, saturation of 32-bit
 * strtol) are checked on the way. */
#include "afp_test_support.h"
#include "audio_fingerprint.h"
#include "awm_detect.h"
#include "fxp_fft.h"
#include "gain_estimator.h"
#include "trigger_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <random>

using namespace afp_test;

TEST(TriggerUndefinedBehaviour, FftOfFullRangeValues)
{
    std::mt19937 rng(3);
    for (int n : {1024, 2048}) {
        for (int pattern = 0; pattern < 4; pattern++) {
            std::vector<int32_t> x(2 * n);
            for (int i = 0; i < 2 * n; i++) {
                switch (pattern) {
                case 0: x[i] = (int32_t)rng(); break;
                case 1: x[i] = i % 2 ? INT32_MIN : INT32_MAX; break;
                case 2: x[i] = INT32_MIN; break;
                default: x[i] = (i / 3) % 2 ? INT32_MIN : INT32_MAX; break;
                }
            }
            std::vector<int32_t> y = x;
            EXPECT_EQ(FFT(x.data(), n), 0);
            EXPECT_EQ(IFFT(y.data(), n), 0);
        }
    }
    /* a full-scale constant still gives its DC value */
    std::vector<int32_t> c(2048, 0);
    for (int i = 0; i < 1024; i++)
        c[i] = INT32_MIN;
    FFT(c.data(), 1024);
    EXPECT_NEAR(c[0], (double)INT32_MIN, 1.5e5);
}

TEST(TriggerUndefinedBehaviour, DecimatorAtFullScaleAndExtremeGains)
{
    downsample_params_t dp = {4, 48000, 1, 2, 1};
    downsampler_t *d = downsample_init(&dp);
    std::vector<int16_t> in(2 * 4800), out(1300);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (i / 2 / 7) % 2 ? INT16_MIN : INT16_MAX; /* square wave near the filter's edge */
    int peak = 0;
    for (float gain : {1.0f, 28.7f, 1e6f, 1e30f, -1e30f, INFINITY, NAN}) {
        const int n = downsample_process(d, in.data(), 4800, gain, out.data(), &peak);
        EXPECT_EQ(n, 1200);
        EXPECT_GE(peak, 0);
        EXPECT_LE(peak, 32768);
    }
    /* the 16-bit truncation wraps: y x 2 beyond 32767 comes out negative */
    std::vector<int16_t> dc(2 * 4000, 20000);
    downsampler_t *d2 = downsample_init(&dp);
    downsample_process(d2, dc.data(), 4000, 2.0f, out.data(), &peak);
    EXPECT_LT(out[999], 0);
    downsample_deinit(d2);
    downsample_deinit(d);
}

TEST(TriggerUndefinedBehaviour, GeneratorAndEstimatorOnClippedAudio)
{
    afp_gen_params_t p = default_params();
    afp_gen_ctx_t *g = audio_fingerprint_init(&p);
    ASSERT_TRUE(g);
    std::mt19937 rng(8);
    std::vector<int16_t> buf(2 * 960);
    afp_detect_result_t res;
    for (int k = 0; k < 600; k++) {
        for (size_t i = 0; i < buf.size(); i++) {
            switch (k / 150) {
            case 0: buf[i] = (int16_t)(uint16_t)rng(); break;      /* full-range noise */
            case 1: buf[i] = INT16_MIN; break;                       /* |-32768| peaks */
            case 2: buf[i] = (i / 2) % 2 ? INT16_MIN : INT16_MAX; break;
            default: buf[i] = (int16_t)((uint16_t)rng() % 3 - 1); break; /* near silence: huge frame gains */
            }
        }
        int det;
        audio_fingerprint_gen(g, buf.data(), (int)buf.size(), &det, AFP_MODE_DETECT, &res);
    }
    EXPECT_GT(g->ring_wr + g->ring_words, 0);
    audio_fingerprint_deinit(g);

    const int params[2] = {48000, INT_MAX};
    gain_estimator_t *e = gain_estimator_init(params);
    gain_estimator_register_peak_in_block(e, 32768, INT_MAX / 2);
    gain_estimator_register_peak_in_block(e, INT_MAX, 10);
    gain_estimator_register_peak_in_block(e, INT_MIN, 10);
    EXPECT_GT(ge_get_curr_gain(e), 0.0f);
    gain_estimator_deinit(e);
}

TEST(TriggerUndefinedBehaviour, NumbersFromFilesSaturateAsOnThe32BitBoard)
{
    EXPECT_EQ(trigger_strtol32("99999999999999999999999"), INT_MAX);
    EXPECT_EQ(trigger_strtol32("-99999999999999999999999"), INT_MIN);
    EXPECT_EQ(trigger_strtoul32("99999999999999999999999"), UINT_MAX);
    EXPECT_EQ(trigger_strtoul32("-99999999999999999999999"), UINT_MAX);
    EXPECT_EQ(trigger_strtoul32("-4294967295"), 1u);

    TempDir d;
    std::ofstream(d.file("BIG_AUD.dat")) << "signature_type=reference\nversion=" << kVersion
                                         << "duration=99999999999\nref_afp_offset_from_promo_start=-99999999999\n"
                                         << "awm_noise_seed=-1\n"
                                         << "70000 99999999999999999999 -1\n";
    std::string lines;
    for (int i = 1; i < 100; i++)
        lines += "1 2 3\n";
    std::ofstream(d.file("BIG_AUD.dat"), std::ios::app) << lines;
    afp_gen_params_t p = default_params();
    afp_gen_ctx_t *g = audio_fingerprint_init(&p);
    const char *ids[] = {"BIG"};
    EXPECT_EQ(audio_fingerprint_register_ref_sigs(g, d.path().c_str(), 1, ids), 0);
    EXPECT_EQ(g->slots[0].ref_words[0], 70000 % 65536);
    EXPECT_EQ(g->slots[0].ref_words[1], 65535); /* strtoul saturates, then 16 bits are kept */
    EXPECT_EQ(g->slots[0].ref_words[2], 65535);
    EXPECT_EQ(g->slots[0].duration, INT_MAX);
    EXPECT_EQ(g->slots[0].ref_offset, INT_MIN);
    EXPECT_EQ(g->slots[0].awm_noise_seed, UINT_MAX);
    audio_fingerprint_deinit(g);
}

/* The watermark detector's cross spectrum at full range wraps around in 32 bits, and a test on
 * full-scale audio runs through. */
TEST(TriggerUndefinedBehaviour, WatermarkProductsWrap)
{
    int32_t x[6] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, 3, -4};
    const int32_t r[6] = {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN, 5, 6};
    awm_cross_spectrum(x, r, 3);
    /* (a + jb)(c - jd) = (ac + bd) + j(bc - ad), modulo 2^32 */
    auto wrap = [](long double v) {
        return (int32_t)(uint32_t)(unsigned long long)(long long)std::fmod(v, 4294967296.0L);
    };
    EXPECT_EQ(x[0], wrap((long double)INT32_MAX * INT32_MAX + (long double)INT32_MAX * INT32_MIN));
    EXPECT_EQ(x[1], wrap((long double)INT32_MAX * INT32_MAX - (long double)INT32_MAX * INT32_MIN));
    EXPECT_EQ(x[2], wrap((long double)INT32_MIN * INT32_MIN + (long double)INT32_MAX * INT32_MIN));
    EXPECT_EQ(x[4], 3 * 5 + -4 * 6);
    EXPECT_EQ(x[5], -4 * 5 - 3 * 6);

    ASSERT_EQ(detect_wm_presence_init(), 0);
    std::vector<int16_t> loud(40960);
    for (size_t i = 0; i < loud.size(); i++)
        loud[i] = (i / 7) % 2 ? INT16_MIN : INT16_MAX;
    int present = -1;
    EXPECT_EQ(detect_wm_presence(loud.data(), (int)loud.size(), 1, &present), 9);
    EXPECT_EQ(detect_wm_presence_for_lowdb(loud.data(), (int)loud.size(), UINT_MAX, &present), 9);
}
