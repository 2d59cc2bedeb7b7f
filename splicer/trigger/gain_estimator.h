/* Network audio level estimator: the peak sample magnitude of the last minute, kept in twelve
 * 5-second blocks, and the gain that would bring that peak to 70 % of full scale, changed by
 * at most 10 % per block (cut at once when a new peak would go beyond the target). */
#ifndef SPLICER_TRIGGER_GAIN_ESTIMATOR_H
#define SPLICER_TRIGGER_GAIN_ESTIMATOR_H

#include <stdint.h>

#define GE_NUM_BLOCKS 12
#define GE_BLOCK_SECONDS 5
#define GE_WINDOW_SECONDS 60
#define GE_TARGET_PEAK 22937.6 /* 70 % of 32768 */
#define GE_QUIET_PEAK 800

typedef struct gain_estimator {
    int window_s;
    int block_s;
    int num_blocks;
    int block_len;                       /* samples per block: sample rate x 5 */
    int16_t block_peaks[GE_NUM_BLOCKS];  /* -1 marks an empty block */
    int block_index;
    int samples_in_block;
    float working_gain;
    float block_gain;
    int nw_peak;
} gain_estimator_t;

/* params = {sample rate, initial peak}; the initial peak is limited to -1 .. 32768 (32768 is
 * kept as 32767, the largest 16-bit peak). NULL when memory is short. */
gain_estimator_t *gain_estimator_init(const int params[2]);
void gain_estimator_deinit(gain_estimator_t *est);

/* Registers the peak magnitude of `samples` samples of audio. */
void gain_estimator_register_peak_in_block(gain_estimator_t *est, int peak, int samples);

float ge_get_curr_gain(const gain_estimator_t *est);          /* working gain */
float ge_get_instantaneous_gain(const gain_estimator_t *est); /* block gain */
int ge_get_curr_nw_peak_pcm(const gain_estimator_t *est);     /* network peak */

#endif
