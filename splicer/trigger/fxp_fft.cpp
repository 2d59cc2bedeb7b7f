#include "fxp_fft.h"

#include <array>
#include <cmath>
#include <utility>

/* Arithmetic is done as on the target's 32-bit ALU: sums wrap around instead of being
 * undefined, products go through 64 bits, and right shifts are arithmetic. */
namespace {

inline int32_t wrap32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }
inline int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

/* Q15 multiply of a 32-bit value by a 16-bit coefficient: the upper 32 bits of the product. */
inline int32_t mulq15(int32_t v, int32_t c) { return (int32_t)(((int64_t)v * c) >> 16); }

/* One component of a Q30 complex product: (p + q) >> 32, times 4. */
inline int32_t q30(int64_t p, int64_t q) { return wrap32(((p + q) >> 32) * 4); }

inline int16_t hi16(int32_t w) { return (int16_t)(uint16_t)((uint32_t)w >> 16); }
inline int16_t lo16(int32_t w) { return (int16_t)(uint16_t)((uint32_t)w & 0xffffu); }

inline int32_t pack16(int re, int im) { return (int32_t)(((uint32_t)(uint16_t)re << 16) | (uint16_t)im); }

constexpr int kTwiddleN = 1024;

struct Tables {
    int32_t a[1024];
    int32_t b[1024];
    /* W^n = cos(2 pi n / 1024) - j sin(2 pi n / 1024) in Q30: cosine and negative sine. */
    int32_t wc[kTwiddleN];
    int32_t ws[kTwiddleN];
    /* The same, laid out per group length L (1024, 512, 256, ..., 8) in the order the
     * butterflies use them: for g = 0 .. L/4 - 1, W_L^g, W_L^2g, W_L^3g as (cos, -sin) pairs. */
    struct Tw {
        int32_t c1, s1, c2, s2, c3, s3;
    };
    Tw stage_tw[2 * kTwiddleN / 4];
    int stage_off[11] = {};
    /* Index pairs swapped by the bit reversal of 512 and 1024 points. */
    std::array<std::pair<uint16_t, uint16_t>, 512> swaps9;
    std::array<std::pair<uint16_t, uint16_t>, 512> swaps10;
    int nswaps9 = 0, nswaps10 = 0;

    Tables()
    {
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 1024; k++) {
            double t = 2.0 * pi * k / 2048.0;
            a[k] = pack16((int)(16383.0 * (1.0 - std::sin(t))), (int)(-16383.0 * std::cos(t)));
            b[k] = pack16((int)(16383.0 * (1.0 + std::sin(t))), (int)(16383.0 * std::cos(t)));
        }
        for (int n = 0; n < kTwiddleN; n++) {
            double t = 2.0 * pi * n / kTwiddleN;
            wc[n] = (int32_t)(std::cos(t) * 1073741824.0);
            ws[n] = (int32_t)(-std::sin(t) * 1073741824.0);
        }
        int off = 0;
        for (int lg = 10; lg >= 3; lg--) {
            const int L = 1 << lg, q = L / 4, stride = kTwiddleN / L;
            stage_off[lg] = off;
            for (int g = 0; g < q; g++) {
                const int n1 = g * stride, n2 = 2 * g * stride, n3 = 3 * g * stride;
                stage_tw[off + g] = {wc[n1], ws[n1], wc[n2], ws[n2], wc[n3], ws[n3]};
            }
            off += q;
        }
        nswaps9 = build_swaps(9, swaps9);
        nswaps10 = build_swaps(10, swaps10);
    }

    static int build_swaps(int bits, std::array<std::pair<uint16_t, uint16_t>, 512> &out)
    {
        int n = 0;
        for (int i = 0; i < (1 << bits); i++) {
            int r = 0;
            for (int k = 0; k < bits; k++)
                if (i & (1 << k))
                    r |= 1 << (bits - 1 - k);
            if (i < r)
                out[n++] = {(uint16_t)i, (uint16_t)r};
        }
        return n;
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

constexpr std::array<uint16_t, 256> make_bitrev()
{
    std::array<uint16_t, 256> t{};
    for (int k = 0; k < 256; k++) {
        int v = k + 1, r = 0;
        for (int b = 0; b < 10; b++)
            if (v & (1 << b))
                r |= 1 << (9 - b);
        t[k] = (uint16_t)r;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kBitrev = make_bitrev();

/* y x W for one complex value and a Q30 twiddle (cosine, negative sine). */
inline void twiddle(int32_t &re, int32_t &im, int32_t c, int32_t s)
{
    const int32_t r = q30((int64_t)re * c, -(int64_t)im * s);
    im = q30((int64_t)re * s, (int64_t)im * c);
    re = r;
}

/* One radix-4 butterfly on a, b, c, d; results stored as y0, y2, y1, y3. */
template <bool kTwiddle>
inline void butterfly4(int32_t *__restrict pa, int32_t *__restrict pb, int32_t *__restrict pc, int32_t *__restrict pd,
                       const Tables::Tw *w)
{
    const int32_t ar = pa[0] >> 2, ai = pa[1] >> 2;
    const int32_t br = pb[0] >> 2, bi = pb[1] >> 2;
    const int32_t cr = pc[0] >> 2, ci = pc[1] >> 2;
    const int32_t dr = pd[0] >> 2, di = pd[1] >> 2;
    /* Inputs are at most 2^29 in magnitude: these sums cannot overflow. */
    const int32_t s0r = ar + cr, s0i = ai + ci; /* a + c */
    const int32_t s1r = ar - cr, s1i = ai - ci; /* a - c */
    const int32_t s2r = br + dr, s2i = bi + di; /* b + d */
    const int32_t s3r = br - dr, s3i = bi - di; /* b - d */
    int32_t y2r = s0r - s2r, y2i = s0i - s2i;
    /* a - jb - c + jd = (a - c) - j(b - d) */
    int32_t y1r = s1r + s3i, y1i = s1i - s3r;
    /* a + jb - c - jd = (a - c) + j(b - d) */
    int32_t y3r = s1r - s3i, y3i = s1i + s3r;
    if (kTwiddle) {
        twiddle(y1r, y1i, w->c1, w->s1);
        twiddle(y2r, y2i, w->c2, w->s2);
        twiddle(y3r, y3i, w->c3, w->s3);
    }
    pa[0] = s0r + s2r, pa[1] = s0i + s2i;
    pb[0] = y2r, pb[1] = y2i;
    pc[0] = y1r, pc[1] = y1i;
    pd[0] = y3r, pd[1] = y3i;
}

/* One radix-4 decimation-in-frequency stage over groups of L = 2^lg complex values. */
void radix4_stage(int32_t *x, int nc, int lg, const Tables &t)
{
    const int L = 1 << lg, q = L / 4;
    const Tables::Tw *tw = t.stage_tw + t.stage_off[lg];
    for (int grp = 0; grp < nc; grp += L) {
        int32_t *pa = x + 2 * grp;
        int32_t *pb = pa + 2 * q;
        int32_t *pc = pb + 2 * q;
        int32_t *pd = pc + 2 * q;
        /* The first butterfly of a group has no multiplications. */
        butterfly4<false>(pa, pb, pc, pd, nullptr);
        for (int g = 1; g < q; g++)
            butterfly4<true>(pa + 2 * g, pb + 2 * g, pc + 2 * g, pd + 2 * g, tw + g);
    }
}

} // namespace

const int32_t icosPIbynp[10] = {-1073741824, 759250124, 1053110175, 1072448454, 1073660973,
                                0,           992008094, 1068571463, 1073418433, 1073721611};
const int32_t isinPIbynp[10] = {0,           -759250124, -209476638, -52686014, -13176463,
                                -1073741824, -410903206, -105245103, -26350943, -6588355};

const uint16_t WMAD_bitrev_table[256] = {
#define R(k) kBitrev[k]
#define R8(k) R(k), R(k + 1), R(k + 2), R(k + 3), R(k + 4), R(k + 5), R(k + 6), R(k + 7)
#define R64(k) R8(k), R8(k + 8), R8(k + 16), R8(k + 24), R8(k + 32), R8(k + 40), R8(k + 48), R8(k + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

const int32_t *fxp_fft_table_a(void) { return tables().a; }
const int32_t *fxp_fft_table_b(void) { return tables().b; }

void ScaleInput(int32_t *x, int count, int shift)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        x[i] >>= shift, x[i + 1] >>= shift, x[i + 2] >>= shift, x[i + 3] >>= shift;
        x[i + 4] >>= shift, x[i + 5] >>= shift, x[i + 6] >>= shift, x[i + 7] >>= shift;
    }
    for (; i < count; i++)
        x[i] >>= shift;
}

void vFft_fn_aacd(int32_t *x, int m)
{
    const Tables &t = tables();
    const int nc = 1 << m;
    /* Four radix-4 stages: quarter distances nc/4, nc/16, nc/64, nc/256. */
    for (int lg = m; lg >= m - 6; lg -= 2)
        radix4_stage(x, nc, lg, t);
    if (m == 9) {
        /* Radix-2 on neighbouring values, unscaled. */
        for (int i = 0; i < nc; i += 2) {
            int32_t *p = x + 2 * i;
            const int32_t ar = p[0], ai = p[1], br = p[2], bi = p[3];
            p[0] = add32(ar, br), p[1] = add32(ai, bi);
            p[2] = sub32(ar, br), p[3] = sub32(ai, bi);
        }
    } else {
        /* Twiddle-free radix-4 on neighbouring groups of four, inputs halved. */
        for (int i = 0; i < nc; i += 4) {
            int32_t *p = x + 2 * i;
            const int32_t ar = p[0] >> 1, ai = p[1] >> 1, br = p[2] >> 1, bi = p[3] >> 1;
            const int32_t cr = p[4] >> 1, ci = p[5] >> 1, dr = p[6] >> 1, di = p[7] >> 1;
            const int32_t s0r = add32(ar, cr), s0i = add32(ai, ci);
            const int32_t s1r = sub32(ar, cr), s1i = sub32(ai, ci);
            const int32_t s2r = add32(br, dr), s2i = add32(bi, di);
            const int32_t s3r = sub32(br, dr), s3i = sub32(bi, di);
            p[0] = add32(s0r, s2r), p[1] = add32(s0i, s2i); /* y0 */
            p[2] = sub32(s0r, s2r), p[3] = sub32(s0i, s2i); /* y2 */
            p[4] = add32(s1r, s3i), p[5] = sub32(s1i, s3r); /* y1 */
            p[6] = sub32(s1r, s3i), p[7] = add32(s1i, s3r); /* y3 */
        }
    }
}

void vBitrev_fn_aacd(int32_t *x, int m)
{
    const Tables &t = tables();
    const auto &sw = m == 9 ? t.swaps9 : t.swaps10;
    const int n = m == 9 ? t.nswaps9 : t.nswaps10;
    for (int k = 0; k < n; k++) {
        int32_t *p = x + 2 * sw[k].first, *q = x + 2 * sw[k].second;
        std::swap(p[0], q[0]);
        std::swap(p[1], q[1]);
    }
}

void prvFFT4DCT(int32_t *x, int m, int inverse)
{
    (void)inverse;
    if (m != 9 && m != 10)
        return;
    vFft_fn_aacd(x, m);
    if ((1 << m) > 2)
        vBitrev_fn_aacd(x, m);
}

namespace {
/* G = Z A + conj(W) B in Q15, the split step of the forward transform. */
inline void split_forward(int32_t zr, int32_t zi, int32_t wr, int32_t wi, int32_t a, int32_t b, int32_t &gr,
                          int32_t &gi)
{
    const int32_t ar = hi16(a), ai = lo16(a), br = hi16(b), bi = lo16(b);
    const int32_t re = add32(add32(sub32(mulq15(zr, ar), mulq15(zi, ai)), mulq15(wr, br)), mulq15(wi, bi));
    const int32_t im = sub32(add32(add32(mulq15(zr, ai), mulq15(zi, ar)), mulq15(wr, bi)), mulq15(wi, br));
    gr = wrap32((int64_t)re * 2);
    gi = wrap32((int64_t)im * 2);
}
} // namespace

void fft_post_process(int half, int32_t *x, const int32_t *A, const int32_t *B)
{
    const int n = 2 * half;
    const int kstep = 2048 / n;
    /* Z[0] pairs with itself and also gives X[h]. */
    {
        const int32_t zr = x[0], zi = x[1];
        int32_t gr, gi;
        split_forward(zr, zi, zr, zi, A[0], B[0], gr, gi);
        x[n] = sub32(zr, zi);
        x[n + 1] = 0;
        x[0] = gr;
        x[1] = gi;
    }
    /* X[i] = Z[i] A[k] + conj(Z[h - i]) B[k] and X[N - i] = conj(X[i]). Z[i] and Z[h - i] are
     * read once for both of their outputs, so each pair can be written in place. */
    for (int i = 1; i <= half / 2; i++) {
        const int j = half - i;
        const int32_t zr = x[2 * i], zi = x[2 * i + 1];
        const int32_t wr = x[2 * j], wi = x[2 * j + 1];
        int32_t gr, gi, hr, hi;
        split_forward(zr, zi, wr, wi, A[i * kstep], B[i * kstep], gr, gi);
        split_forward(wr, wi, zr, zi, A[j * kstep], B[j * kstep], hr, hi);
        const int32_t ngi = wrap32(-(int64_t)gi), nhi = wrap32(-(int64_t)hi);
        x[2 * (n - i)] = gr, x[2 * (n - i) + 1] = ngi;
        x[2 * (n - j)] = hr, x[2 * (n - j) + 1] = nhi;
        /* X[i] = conj(X[N - i]) */
        x[2 * i] = gr, x[2 * i + 1] = wrap32(-(int64_t)ngi);
        x[2 * j] = hr, x[2 * j + 1] = wrap32(-(int64_t)nhi);
    }
}

void ifft_pre_process(int half, int32_t *x, const int32_t *A, const int32_t *B)
{
    const int n = 2 * half;
    const int kstep = 2048 / n;
    for (int i = 0; i < half; i++) {
        const int k = i * kstep;
        const int32_t xr = x[2 * i], xi = x[2 * i + 1];
        const int32_t wr = x[2 * (half - i)], wi = x[2 * (half - i) + 1];
        const int32_t ar = hi16(A[k]), ai = lo16(A[k]), br = hi16(B[k]), bi = lo16(B[k]);
        /* X[i] conj(A) + conj(X[h-i]) conj(B) */
        int32_t re = sub32(add32(add32(mulq15(xr, ar), mulq15(xi, ai)), mulq15(wr, br)), mulq15(wi, bi));
        int32_t im = sub32(sub32(sub32(mulq15(xi, ar), mulq15(xr, ai)), mulq15(wr, bi)), mulq15(wi, br));
        x[2 * (half + i)] = wrap32((int64_t)re * 2);
        x[2 * (half + i) + 1] = wrap32(-(int64_t)im * 2);
    }
}

int FFT(int32_t *x, int size)
{
    if (size != 1024 && size != 2048)
        return 1;
    const int m = size == 1024 ? 9 : 10;
    ScaleInput(x, size, 2);
    prvFFT4DCT(x, m, 0);
    fft_post_process(size / 2, x, tables().a, tables().b);
    return 0;
}

int IFFT(int32_t *x, int size)
{
    if (size != 1024 && size != 2048)
        return 1;
    const int m = size == 1024 ? 9 : 10;
    const int half = size / 2;
    ScaleInput(x, 2 * size, 2);
    ifft_pre_process(half, x, tables().a, tables().b);
    prvFFT4DCT(x + size, m, 1);
    for (int i = 0; i < half; i++) {
        x[2 * i] = x[size + 2 * i];
        x[2 * i + 1] = wrap32(-(int64_t)x[size + 2 * i + 1]);
    }
    return 0;
}
