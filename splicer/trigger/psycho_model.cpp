#include "psycho_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "fxp_fft.h"

namespace {

/* Spreading of a band's energy onto its neighbours: index 3 is the band itself, higher indices
 * reach the bands below it, lower indices the bands above it. */
constexpr double kSpread[8] = {8.754e-06, 0.0017934, 0.16564, 1.023, 0.37966, 0.059799, 0.0074155, 0.00083909};
/* Spectrum components are the FFT's 32-bit values scaled by 2^-20. */
constexpr double kSpecScale = 1.0 / 1048576.0;
/* The absolute threshold: this many times the bin power of a one-unit sine at R / 12. */
constexpr double kAbsFactor = 7.0;

double bark(double f)
{
    return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
}

int16_t sat16(double v)
{
    if (v > 32767.0)
        return 32767;
    if (v < -32768.0)
        return -32768;
    return (int16_t)v;
}

int32_t sat32(double v)
{
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)v;
}

} // namespace

struct psycho_mth {
    int rate = 0;
    int n = 0;
    int bands = 0;                  /* B */
    std::vector<int> lo, hi;        /* band limits, 1-based */
    std::vector<int> bins;          /* bins per band, 1-based */
    std::vector<double> window;
    std::vector<double> energy, spread, thresh; /* 1-based */
    std::vector<float> spectrum;        /* N complex values */
    std::vector<int32_t> work;      /* 2N integers */
    double abs_thresh = 0.0;
};

namespace {

/* x (N integers, 2N room) through the forward FFT into the model's single-precision spectrum. */
void to_spectrum(psycho_mth *m)
{
    FFT(m->work.data(), m->n);
    for (int i = 0; i < 2 * m->n; i++)
        m->spectrum[i] = (float)(m->work[i] * kSpecScale);
}

double bin_power(const psycho_mth *m, int k)
{
    double re = m->spectrum[2 * k], im = m->spectrum[2 * k + 1];
    return re * re + im * im;
}

} // namespace

psycho_mth *psycho_mth_init(const psycho_mth_params *p)
{
    if (!p || p->sample_rate <= 0 || (p->block != 1024 && p->block != 2048))
        return nullptr;
    psycho_mth *m = new (std::nothrow) psycho_mth;
    if (!m)
        return nullptr;
    try {
        const int n = p->block, r = p->sample_rate, half = n / 2;
        m->rate = r;
        m->n = n;
        m->bands = (int)std::ceil(bark(r / 2.0));
        m->lo.assign(m->bands + 2, 0);
        m->hi.assign(m->bands + 2, -1);
        m->bins.assign(m->bands + 2, 0);
        for (int i = 0; i < half; i++) {
            double f = i == 0 ? r / (2.0 * n) : (double)i * r / n;
            int b = std::clamp((int)std::ceil(bark(f)), 1, m->bands);
            m->bins[b]++;
        }
        /* Band 1 starts at bin 1; a band starts wherever the integer part of z grows. */
        int b = 1;
        m->lo[1] = 1;
        for (int i = 2; i < half; i++) {
            if (std::floor(bark((double)i * r / n)) > std::floor(bark((double)(i - 1) * r / n)) && b < m->bands) {
                m->hi[b] = i - 1;
                m->lo[++b] = i;
            }
        }
        m->hi[b] = half - 1;
        m->bands = b;
        m->window.resize(n);
        const double pi = std::acos(-1.0);
        for (int i = 0; i < n; i++)
            m->window[i] = 0.54 - 0.46 * std::cos(2.0 * pi * i / (n - 1));
        m->energy.assign(m->bands + 1, 0.0);
        m->spread.assign(m->bands + 1, 0.0);
        m->thresh.assign(m->bands + 1, 0.0);
        m->spectrum.assign(2 * n, 0.0f);
        m->work.assign(2 * n, 0);

        /* A sine of one sample unit at R / 12, through the block path without the window. */
        for (int i = 0; i < n; i++)
            m->work[i] = (int32_t)std::lround(std::sin(2.0 * pi * i / 12.0) * 65536.0);
        to_spectrum(m);
        double peak = 0.0;
        for (int k = 0; k <= half; k++)
            peak = std::max(peak, bin_power(m, k));
        m->abs_thresh = kAbsFactor * peak;
    } catch (const std::bad_alloc &) {
        delete m;
        return nullptr;
    }
    return m;
}

void psycho_mth_free(psycho_mth *m)
{
    delete m;
}

void psycho_mth_set_masking_thresh(psycho_mth *m, const int16_t *block, int count)
{
    if (count != m->n) {
        printf("Expecting %d number of samples ONLY\n", m->n);
        fflush(stdout);
        exit(1);
    }
    for (int i = 0; i < m->n; i++)
        m->work[i] = (int32_t)((uint32_t)(int32_t)(block[i] * m->window[i]) << 16);
    to_spectrum(m);

    const int nb = m->bands;
    for (int b = 1; b <= nb; b++) {
        double e = 0.0;
        for (int k = m->lo[b]; k <= m->hi[b]; k++)
            e += bin_power(m, k);
        m->energy[b] = e;
    }
    double logsum = 0.0, sum = 0.0;
    bool zero = false;
    for (int b = 1; b <= nb; b++) {
        double c = 0.0;
        for (int j = b - 4; j <= b + 3; j++)
            if (j >= 1 && j <= nb)
                c += m->energy[j] * kSpread[b - j + 3];
        m->spread[b] = c;
        sum += m->energy[b];
        if (m->energy[b] > 0.0)
            logsum += std::log10(m->energy[b]);
        else
            zero = true;
    }
    /* Tonality from the spectral flatness; a band without energy makes the mean zero (a = 1),
     * and so does silence, where the flatness is 0 / 0. */
    double a = 1.0;
    if (!zero && sum > 0.0) {
        double log_flat = logsum / nb - std::log10(sum / nb);
        a = std::min(1.0, -log_flat / 6.0);
    }
    for (int b = 1; b <= nb; b++) {
        int cnt = m->bins[b] > 0 ? m->bins[b] : 1;
        double t = std::pow(10.0, -((b + 15) * a + 5.5 * (1.0 - a)) / 10.0) * m->spread[b] / cnt;
        m->thresh[b] = 2.0 * std::max(t, m->abs_thresh);
    }
}

int get_residual_signal(psycho_mth *m, int16_t *out)
{
    const int n = m->n;
    for (int b = 1; b <= m->bands; b++) {
        double peak = 0.0;
        for (int k = m->lo[b]; k <= m->hi[b]; k++) {
            double p = bin_power(m, k);
            if (p > m->thresh[b]) {
                m->spectrum[2 * k] = 0.0f;
                m->spectrum[2 * k + 1] = 0.0f;
            } else {
                peak = std::max(peak, std::sqrt(p));
            }
        }
        if (peak > 0.0)
            for (int k = m->lo[b]; k <= m->hi[b]; k++) {
                m->spectrum[2 * k] = (float)(m->spectrum[2 * k] / peak);
                m->spectrum[2 * k + 1] = (float)(m->spectrum[2 * k + 1] / peak);
            }
    }
    for (int i = 0; i < 2 * n; i++)
        m->work[i] = sat32(m->spectrum[i] * 1048576.0);
    IFFT(m->work.data(), n);
    for (int i = 0; i < n; i++) {
        int32_t v = m->work[i] / 16;
        if (v > 32768 || v < -32768)
            printf("###############noise_out %d exceeds 2^15\n", v);
        out[i] = sat16(v);
    }
    return n;
}

int psycho_mth_bands(const psycho_mth *m) { return m->bands; }

void psycho_mth_band_limits(const psycho_mth *m, int b, int *lo, int *hi)
{
    *lo = m->lo[b];
    *hi = m->hi[b];
}

int psycho_mth_band_bins(const psycho_mth *m, int b) { return m->bins[b]; }
double psycho_mth_threshold(const psycho_mth *m, int b) { return m->thresh[b]; }
double psycho_mth_absolute_threshold(const psycho_mth *m) { return m->abs_thresh; }
