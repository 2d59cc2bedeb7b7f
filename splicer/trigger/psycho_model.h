/* Psychoacoustic model of the watermark detector: per critical band (Bark scale) a masking
 * threshold of one block of audio, and the residual of that block: the bins under their band's
 * threshold (what the model counts as inaudible), each band flattened to a peak of 1. The
 * watermark lives there, so the residual is what the presence test correlates. */
#ifndef SPLICER_TRIGGER_PSYCHO_MODEL_H
#define SPLICER_TRIGGER_PSYCHO_MODEL_H

#include <stdint.h>

struct psycho_mth_params {
    int sample_rate; /* R */
    int block;       /* N: 1024 or 2048, the sizes of the fixed-point FFT */
};

struct psycho_mth;

/* The model, or NULL when memory is short or the block size is not one the FFT has. */
psycho_mth *psycho_mth_init(const psycho_mth_params *params);
void psycho_mth_free(psycho_mth *m);

/* Band thresholds of one block. A count other than N prints "Expecting %d number of samples
 * ONLY\n" and ends the process with status 1 (a caller error that would read past the block). */
void psycho_mth_set_masking_thresh(psycho_mth *m, const int16_t *block, int count);

/* The N residual samples of the block last given; returns N. */
int get_residual_signal(psycho_mth *m, int16_t *out);

/* What the model worked out, for tests. */
int psycho_mth_bands(const psycho_mth *m);
/* First and last bin of band b (1-based). */
void psycho_mth_band_limits(const psycho_mth *m, int b, int *lo, int *hi);
/* Bins that band b counts (the divisor of its threshold). */
int psycho_mth_band_bins(const psycho_mth *m, int b);
double psycho_mth_threshold(const psycho_mth *m, int b);
double psycho_mth_absolute_threshold(const psycho_mth *m);

#endif
