/* The watermark's reference pattern, shared by the detector and the inserter that marks promos
 * (the test inserter uses this header; a production inserter must produce the same numbers).
 *
 * The unscrambled pattern is a cosine of kAwmFreqHz at kAwmRate with amplitude kAwmAmplitude,
 * kAwmLength samples long: cos_seq[n] = lround(kAwmAmplitude * cos(2 pi kAwmFreqHz n / kAwmRate)).
 * A promo's noise seed scrambles its signs sample by sample: the generator below is seeded
 * with the seed, and sample n keeps its sign when the n-th draw exceeds one half, else it is
 * negated (one draw per sample, in order, from n = 0).
 *
 * Generator: a 32-bit linear congruential sequence, state(0) = seed,
 *   state(k+1) = state(k) * 1664525 + 1013904223 (mod 2^32), draw(k) = (state(k+1) >> 8) / 2^24,
 * so every draw lies in [0, 1) with 24 bits.
 *
 * How a promo carries it (the inserter scales the scrambled pattern under the audio's masking
 * threshold):
 *  - normal level: the first kAwmPeriod samples of the scrambled pattern repeat through the
 *    promo, so that any window of kAwmPeriod samples sees a circular shift of them;
 *  - low level (the signature's low dB flag): the whole scrambled pattern once from the promo's
 *    first sample, so that the audio from the promo start lines up with the pattern. */
#ifndef SPLICER_TRIGGER_AWM_PATTERN_H
#define SPLICER_TRIGGER_AWM_PATTERN_H

#include <cmath>
#include <cstdint>

/* The tests examine 40960 samples (9 windows of 8192 at a hop of 4096): the pattern covers them. */
constexpr int kAwmLength = 40960;
/* The FFT size of the detector: the period of the normal-level insertion. */
constexpr int kAwmPeriod = 8192;
constexpr int kAwmRate = 48000;
/* Mid-band, well inside every band of the psychoacoustic model. */
constexpr double kAwmFreqHz = 5000.0;
/* Q13 unity: room for the detector's 32-bit products. */
constexpr int kAwmAmplitude = 8192;

struct awm_rng {
    uint32_t state;
};

inline void awm_rng_seed(awm_rng *r, uint32_t seed) { r->state = seed; }

inline double awm_rng_draw(awm_rng *r)
{
    r->state = r->state * 1664525u + 1013904223u;
    return (double)(r->state >> 8) * (1.0 / 16777216.0);
}

inline int16_t awm_cos_seq(int n)
{
    const double pi = 3.14159265358979323846;
    return (int16_t)std::lround(kAwmAmplitude * std::cos(2.0 * pi * kAwmFreqHz * n / kAwmRate));
}

/* The scrambled pattern of `seed`: len samples (at most kAwmLength) from the pattern's start. */
template <typename T> void awm_scrambled_pattern(uint32_t seed, T *out, int len)
{
    awm_rng r;
    awm_rng_seed(&r, seed);
    for (int n = 0; n < len; n++) {
        const int v = awm_cos_seq(n);
        out[n] = (T)(awm_rng_draw(&r) > 0.5 ? v : -v);
    }
}

#endif
