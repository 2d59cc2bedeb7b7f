/* Fixed-point FFT of real signals of 1024 or 2048 samples held in 32-bit integers.
 *
 * A real transform of N points runs as a complex FFT of N/2 points on the samples taken in
 * pairs, then the split step of the usual real-input method with the tables A and B. The
 * complex core is a radix-4 decimation-in-frequency FFT that scales in every stage, followed
 * by a bit-reversal permutation. Data are worked on in place; nothing is allocated. */
#ifndef SPLICER_TRIGGER_FXP_FFT_H
#define SPLICER_TRIGGER_FXP_FFT_H

#include <stdint.h>

/* Forward real transform. x holds N real samples on entry and 2N integers of room; on return
 * it holds the full conjugate-symmetric spectrum X[0..N-1] (real part first), the DFT of the
 * input divided by N. size must be 1024 or 2048: any other size leaves x alone and gives 1. */
int FFT(int32_t *x, int size);

/* Inverse real transform. x holds N complex values (2N integers) on entry; on return its first
 * N integers are (1/(2N)) * sum X[k] e^(+j2pi kn/N), half the exact inverse. Same sizes and
 * result as FFT. */
int IFFT(int32_t *x, int size);

/* Arithmetic shift right of count values. */
void ScaleInput(int32_t *x, int count, int shift);

/* Complex FFT of 2^m points in place (m = 9 or 10); `inverse` has no effect. */
void prvFFT4DCT(int32_t *x, int m, int inverse);

/* Radix-4 core and bit reversal of the complex FFT (2^m points, m = 9 or 10). */
void vFft_fn_aacd(int32_t *x, int m);
void vBitrev_fn_aacd(int32_t *x, int m);

/* Split steps of the real transforms; half = N/2. A and B are the packed Q15 tables below. */
void fft_post_process(int half, int32_t *x, const int32_t *A, const int32_t *B);
void ifft_pre_process(int half, int32_t *x, const int32_t *A, const int32_t *B);

/* Split tables of 1024 entries: real part in the upper, imaginary part in the lower 16 bits,
 * both signed Q15. With t = 2 pi k / 2048, truncated toward zero:
 * A[k] = (16383 (1 - sin t), -16383 cos t), B[k] = (16383 (1 + sin t), 16383 cos t). */
const int32_t *fxp_fft_table_a(void);
const int32_t *fxp_fft_table_b(void);

/* Stage angle tables, Q30 (1.0 = 2^30, truncated): cosine and negative sine of pi, pi/4,
 * pi/16, pi/64, pi/256 (entries 0 to 4) and pi/2, pi/8, pi/32, pi/128, pi/512 (5 to 9). */
extern const int32_t icosPIbynp[10];
extern const int32_t isinPIbynp[10];

/* Entry k is the 10-bit reversal of k + 1. */
extern const uint16_t WMAD_bitrev_table[256];

#endif
