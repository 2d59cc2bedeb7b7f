#include "fxp_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;
const double kPi = std::acos(-1.0);

/* Plain DFT of a real signal, divided by N. */
std::vector<cd> dft_over_n(const std::vector<int32_t> &x)
{
    const size_t n = x.size();
    std::vector<cd> out(n);
    for (size_t k = 0; k < n; k++) {
        cd s = 0;
        for (size_t i = 0; i < n; i++)
            s += (double)x[i] * std::polar(1.0, -2.0 * kPi * (double)((k * i) % n) / (double)n);
        out[k] = s / (double)n;
    }
    return out;
}

std::vector<int32_t> random_signal(size_t n, int amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int32_t> x(n);
    for (auto &v : x)
        v = d(rng);
    return x;
}

/* A sum of tones with noise, the kind of frame the fingerprint feeds in. */
std::vector<int32_t> tones(size_t n, double amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, amplitude * 0.05);
    std::vector<int32_t> x(n);
    for (size_t i = 0; i < n; i++) {
        double v = 0.5 * std::sin(2 * kPi * 37.3 * i / n) + 0.3 * std::cos(2 * kPi * 201.7 * i / n + 1) +
                   0.15 * std::sin(2 * kPi * 420.1 * i / n);
        x[i] = (int32_t)(amplitude * v + noise(rng));
    }
    return x;
}

struct Err {
    double max = 0, first = 0, rms = 0, ref_peak = 0, ref_rms = 0;
};

/* Deviation of values from a reference: max is over all but the first `skip` values, whose
 * largest deviation is `first`. */
Err error_of(const int32_t *got, const std::vector<double> &ref, size_t skip = 0)
{
    Err e;
    for (size_t i = 0; i < ref.size(); i++) {
        const double d = got[i] - ref[i];
        if (i < skip)
            e.first = std::max(e.first, std::abs(d));
        else
            e.max = std::max(e.max, std::abs(d));
        e.rms += d * d;
        e.ref_peak = std::max(e.ref_peak, std::abs(ref[i]));
        e.ref_rms += ref[i] * ref[i];
    }
    e.rms = std::sqrt(e.rms / ref.size());
    e.ref_rms = std::sqrt(e.ref_rms / ref.size());
    return e;
}

std::vector<double> interleave(const std::vector<cd> &v)
{
    std::vector<double> out;
    for (const cd &c : v) {
        out.push_back(c.real());
        out.push_back(c.imag());
    }
    return out;
}

/* The fixed-point transforms keep about 3 LSB of rounding noise (rms), at most about a dozen in
 * any one value. The arithmetic shifts of every stage round down, and that bias adds up in the
 * DC bin of the forward transform: about -25 LSB there. The Q15 split tables hold 16383 for one
 * half and are truncated, a relative error of up to 2^-13 that shows on large outputs. */
void expect_close(const Err &e, const std::string &what, double dc_tol = 0)
{
    EXPECT_LE(e.rms, 4.0 + e.ref_rms / 8192.0) << what;
    EXPECT_LE(e.max, 16.0 + e.ref_peak / 8192.0) << what;
    EXPECT_LE(e.first, dc_tol + e.ref_peak / 8192.0) << what << " (DC)";
}

} // namespace

TEST(FxpFftTables, SpotValues)
{
    const int32_t *A = fxp_fft_table_a(), *B = fxp_fft_table_b();
    auto re = [](int32_t w) { return (int)(int16_t)((uint32_t)w >> 16); };
    auto im = [](int32_t w) { return (int)(int16_t)(w & 0xffff); };
    EXPECT_EQ(re(A[0]), 16383);
    EXPECT_EQ(im(A[0]), -16383);
    EXPECT_EQ(re(A[512]), 0);
    EXPECT_EQ(im(A[512]), 0);
    EXPECT_EQ(re(B[512]), 32766);
    EXPECT_EQ(im(B[512]), 0);
    EXPECT_EQ(re(B[0]), 16383);
    EXPECT_EQ(im(B[0]), 16383);
    /* Every entry against the formula, truncated toward zero. */
    for (int k = 0; k < 1024; k++) {
        const double t = 2 * kPi * k / 2048;
        ASSERT_EQ(re(A[k]), (int)(16383 * (1 - std::sin(t)))) << k;
        ASSERT_EQ(im(A[k]), (int)(-16383 * std::cos(t))) << k;
        ASSERT_EQ(re(B[k]), (int)(16383 * (1 + std::sin(t)))) << k;
        ASSERT_EQ(im(B[k]), (int)(16383 * std::cos(t))) << k;
    }

    const uint16_t first[] = {512, 256, 768, 128, 640, 384, 896, 64};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(WMAD_bitrev_table[k], first[k]);
    EXPECT_EQ(WMAD_bitrev_table[255], 2); /* reversal of 256 */

    const double angles[10] = {kPi,     kPi / 4,  kPi / 16,  kPi / 64,  kPi / 256,
                               kPi / 2, kPi / 8,  kPi / 32,  kPi / 128, kPi / 512};
    for (int e = 0; e < 10; e++) {
        EXPECT_EQ(icosPIbynp[e], (int32_t)(std::cos(angles[e]) * 1073741824.0)) << e;
        EXPECT_EQ(isinPIbynp[e], (int32_t)(-std::sin(angles[e]) * 1073741824.0)) << e;
    }
    EXPECT_EQ(icosPIbynp[0], -1073741824);
    EXPECT_EQ(isinPIbynp[5], -1073741824);
}

TEST(FxpFft, OtherSizesAreRefused)
{
    std::vector<int32_t> x = random_signal(4096, 1000, 1), copy = x;
    EXPECT_EQ(FFT(x.data(), 512), 1);
    EXPECT_EQ(IFFT(x.data(), 512), 1);
    EXPECT_EQ(FFT(x.data(), 4096), 1);
    EXPECT_EQ(x, copy);
}

/* Forward transform against a double-precision DFT / N at both sizes, for small and full-scale
 * inputs. The Q15 split tables hold 16383 for one half, so large outputs also carry a relative
 * error of 2^-14; the tolerance is a few LSB plus that. */
TEST(FxpFft, ForwardMatchesDft)
{
    struct Case {
        int n;
        double amplitude;
        bool noise;
    } cases[] = {{1024, 1 << 14, true},  {2048, 1 << 14, true},  {1024, 1 << 28, false},
                 {2048, 1 << 28, false}, {1024, 1.4e9, false},   {2048, 1.4e9, false}};
    for (const Case &c : cases) {
        std::vector<int32_t> x = c.noise ? random_signal(c.n, (int)c.amplitude, c.n) : tones(c.n, c.amplitude, c.n);
        std::vector<double> ref = interleave(dft_over_n(x));
        std::vector<int32_t> buf(2 * c.n);
        std::copy(x.begin(), x.end(), buf.begin());
        ASSERT_EQ(FFT(buf.data(), c.n), 0);
        const Err e = error_of(buf.data(), ref, 2);
        expect_close(e, "N=" + std::to_string(c.n) + " amplitude " + std::to_string(c.amplitude), 40);
        /* Conjugate symmetry holds exactly: the upper half is written as conjugates. */
        for (int k = 1; k < c.n / 2; k++) {
            ASSERT_EQ(buf[2 * k], buf[2 * (c.n - k)]);
            ASSERT_EQ(buf[2 * k + 1], -buf[2 * (c.n - k) + 1]);
        }
        EXPECT_EQ(buf[c.n + 1], 0); /* X[N/2] is real */
    }
}

TEST(FxpFft, ConstantInput)
{
    for (int n : {1024, 2048}) {
        std::vector<int32_t> buf(2 * n, 0);
        const int32_t c = 123456789;
        for (int i = 0; i < n; i++)
            buf[i] = c;
        ASSERT_EQ(FFT(buf.data(), n), 0);
        EXPECT_NEAR(buf[0], c, c / 8000.0);
        EXPECT_NEAR(buf[1], 0, 4);
        for (int k = 1; k < n; k++) {
            ASSERT_NEAR(buf[2 * k], 0, 8) << k;
            ASSERT_NEAR(buf[2 * k + 1], 0, 8) << k;
        }
    }
}

/* Inverse against (1/(2N)) sum X[k] e^(+j2pi kn/N) of a conjugate-symmetric spectrum. */
TEST(FxpFft, InverseMatchesHalfInverseDft)
{
    for (int n : {1024, 2048}) {
        for (double amp : {1 << 14, 1 << 27}) {
            std::vector<int32_t> sig = tones(n, amp, 7 + n);
            std::vector<cd> freq = dft_over_n(sig);
            std::vector<int32_t> buf(2 * n);
            std::vector<cd> X(n);
            for (int k = 0; k < n; k++) {
                /* integer spectrum, kept exactly conjugate-symmetric */
                const int kk = k <= n / 2 ? k : n - k;
                double r = std::round(freq[kk].real() * 64), i = std::round(freq[kk].imag() * 64);
                if (k == 0 || k == n / 2)
                    i = 0;
                if (k > n / 2)
                    i = -i;
                buf[2 * k] = (int32_t)r, buf[2 * k + 1] = (int32_t)i;
                X[k] = cd(r, i);
            }
            std::vector<double> ref(n);
            for (int t = 0; t < n; t++) {
                cd s = 0;
                for (int k = 0; k < n; k++)
                    s += X[k] * std::polar(1.0, 2.0 * kPi * (double)((int64_t)k * t % n) / n);
                ref[t] = s.real() / (2.0 * n);
            }
            ASSERT_EQ(IFFT(buf.data(), n), 0);
            /* the rounding bias of the core lands on the first output pair */
            expect_close(error_of(buf.data(), ref, 2), "N=" + std::to_string(n) + " amplitude " + std::to_string(amp), 40);
        }
    }
}

TEST(FxpFft, RoundTripGivesInputOver2N)
{
    for (int n : {1024, 2048}) {
        std::vector<int32_t> x = tones(n, 1.0e9, 3);
        std::vector<int32_t> buf(2 * n);
        std::copy(x.begin(), x.end(), buf.begin());
        ASSERT_EQ(FFT(buf.data(), n), 0);
        ASSERT_EQ(IFFT(buf.data(), n), 0);
        double err = 0;
        for (int i = 0; i < n; i++)
            err = std::max(err, std::abs(buf[i] - x[i] / (2.0 * n)));
        EXPECT_LE(err, 1.0e9 / (2.0 * n) / 2000.0 + 8) << n;
    }
}

TEST(FxpFft, ScaleInputShiftsArithmetically)
{
    int32_t v[11] = {-1, -8, 7, 1024, INT32_MIN, INT32_MAX, 3, -3, 100, -100, 5};
    ScaleInput(v, 11, 2);
    const int32_t want[11] = {-1, -2, 1, 256, INT32_MIN / 4, INT32_MAX / 4, 0, -1, 25, -25, 1};
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(v[i], want[i]) << i;
}
