/* The watermark task: kissfft's int32_t build against numpy, the vote, presence found with the
 * promo's seed only, and the task on its queue (the samples a request takes, notices outside
 * the announced areas, notices of an earlier run, notices during a test). */
#include "afp_test_support.h"
#include "aud_history.h"
#include "awm_detect.h"
#include "awm_pattern.h"
#include "trigger_task.h"
#include "trigger_verify.h"

#include <gtest/gtest.h>
#include <kiss_fftr.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mqueue.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace afp_test;

namespace {

constexpr int kN = 8192;

/* kissfft's int32_t real FFT scales every stage: its forward result is numpy's rfft / N. */
TEST(KissfftInt32, MatchesNumpyAt8192PointsUnderItsScaling)
{
    TempDir dir;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> d(-(1 << 24), 1 << 24);
    std::vector<kiss_fft_scalar> x(kN);
    for (auto &v : x)
        v = d(rng);
    x[100] = 1 << 30; /* a peak near full scale */
    {
        std::ofstream f(dir.file("x.txt"));
        for (auto v : x)
            f << v << "\n";
    }
    const std::string py = "import numpy as np\n"
                           "x = np.loadtxt('" + dir.file("x.txt") + "')\n"
                           "X = np.fft.rfft(x) / 8192\n"
                           "np.savetxt('" + dir.file("X.txt") + "', np.column_stack([X.real, X.imag]), fmt='%.6f')\n";
    {
        std::ofstream f(dir.file("fft.py"));
        f << py;
    }
    ASSERT_EQ(run("python3 '" + dir.file("fft.py") + "'"), 0);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(kN, 0, nullptr, nullptr);
    ASSERT_TRUE(cfg);
    std::vector<kiss_fft_cpx> out(kN / 2 + 1);
    kiss_fftr(cfg, x.data(), out.data());
    kiss_fftr_free(cfg);
    std::ifstream f(dir.file("X.txt"));
    double worst = 0, peak = 0;
    for (int k = 0; k <= kN / 2; k++) {
        double re, im;
        ASSERT_TRUE(f >> re >> im) << k;
        worst = std::max(worst, std::hypot(out[k].r - re, out[k].i - im));
        peak = std::max(peak, std::hypot(re, im));
    }
    /* rounding in each of the 13 stages: a few units, against values up to 2^17 */
    EXPECT_LT(worst, 8.0);
    EXPECT_GT(peak, 100000.0);
}

TEST(AwmVote, PositionsWithinThreeOfAnEarlierOneCount)
{
    struct Case {
        const char *name;
        std::vector<int> pos;
        int present;
    } cases[] = {
        {"the worked example: 100 counts 5", {100, 102, 5000, 99, 98, 3000, 101, 7000, 0}, 1},
        {"4 of 9 is enough", {7, 8000, 9, 5, 6, 3000, 1000, 5000, 6000}, 1},
        {"3 of 9 is not", {7, 8000, 9, 5, 2000, 3000, 1000, 5000, 6000}, 0},
        {"4 away is another position", {100, 104, 108, 112, 116, 120, 124, 128, 132}, 0},
        {"counted by the first key from p - 3 up", {10, 16, 16, 16, 13, 0, 2000, 4000, 5000}, 0},
        {"no windows", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(awm_vote(c.pos.data(), (int)c.pos.size()), c.present);
    }
}

/* The monitored mono audio of the fingerprint tests' promo, and the watermark inserted into it. */
class AwmPresence : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        Wav w;
        ok_ = make_test_audio(dir_->path()) && read_wav(dir_->file("programme.wav"), w) && w.channels == 2;
        for (size_t i = 0; ok_ && i < w.frames(); i++)
            mono_.push_back((int16_t)((w.samples[2 * i] >> 1) + (w.samples[2 * i + 1] >> 1)));
        generate_residual_params rp{2048, 48000, 1024};
        ok_ = ok_ && generate_residual_init(&rp) == 0 && detect_wm_presence_init() == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    /* audio from `start` with the pattern of `seed` added at `gain` (0: none), from `phase` of
     * its period (normal level) or from its start (low level) */
    static std::vector<int16_t> marked(int start, int len, uint32_t seed, double gain, bool lowdb, int phase = 0,
                                       double level = 1.0)
    {
        std::vector<int32_t> pat(kAwmLength);
        awm_scrambled_pattern(seed, pat.data(), kAwmLength);
        std::vector<int16_t> out(len);
        for (int i = 0; i < len; i++) {
            const int32_t w = lowdb ? (i < kAwmLength ? pat[i] : 0) : pat[(i + phase) % kAwmPeriod];
            const double v = mono_[start + i] * level + gain * w;
            out[i] = (int16_t)std::max(-32768.0, std::min(32767.0, std::lround(v) * 1.0));
        }
        return out;
    }
    static int normal(const std::vector<int16_t> &a, uint32_t seed)
    {
        std::vector<int16_t> res(a.size());
        generate_residual_audio(a.data(), res.data(), (int)a.size());
        int present = -1;
        EXPECT_EQ(detect_wm_presence(res.data(), (int)res.size(), seed, &present), 9);
        return present;
    }
    static int low(const std::vector<int16_t> &a, uint32_t seed)
    {
        int present = -1;
        EXPECT_EQ(detect_wm_presence_for_lowdb(a.data(), (int)a.size(), seed, &present), 9);
        return present;
    }
    static TempDir *dir_;
    static bool ok_;
    static std::vector<int16_t> mono_;
};
TempDir *AwmPresence::dir_;
bool AwmPresence::ok_;
std::vector<int16_t> AwmPresence::mono_;

constexpr uint32_t kSeed = 0x12345678u;
/* The pattern at 8 units (-72 dBFS) under the promo's speech and music. Louder, the watermark
 * rules the residual and another seed's cross-correlation peak, the same in every window of
 * the periodic insertion, starts to win the vote as well (seen from 4 times this gain). */
constexpr double kGain = 0.001;
/* The promo starts 8 s into the programme. */
constexpr int kPromo = 8 * 48000;

TEST_F(AwmPresence, FoundWithItsSeedOnly)
{
    ASSERT_TRUE(ok_);
    struct Case {
        const char *name;
        int start;
        uint32_t insert_seed, test_seed;
        double gain;
        int phase;
        int present;
    } cases[] = {
        {"its seed", kPromo + 48000, kSeed, kSeed, kGain, 0, 1},
        {"its seed, another phase", kPromo + 96000, kSeed, kSeed, kGain, 3001, 1},
        {"another seed", kPromo + 48000, kSeed, kSeed + 1, kGain, 0, 0},
        {"clean audio", kPromo + 48000, kSeed, kSeed, 0.0, 0, 0},
        {"clean programme", 48000, kSeed, kSeed, 0.0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normal(marked(c.start, 40960, c.insert_seed, c.gain, false, c.phase), c.test_seed), c.present);
    }
}

TEST_F(AwmPresence, LowLevelPromoFoundFromItsStart)
{
    ASSERT_TRUE(ok_);
    struct Case {
        const char *name;
        uint32_t insert_seed, test_seed;
        double gain;
        int present;
    } cases[] = {
        {"its seed", kSeed, kSeed, 0.01, 1},
        {"another seed", kSeed, 99, 0.01, 0},
        {"clean", kSeed, kSeed, 0.0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(low(marked(kPromo, 40960, c.insert_seed, c.gain, true, 0, 0.05), c.test_seed), c.present);
    }
}

} // namespace
