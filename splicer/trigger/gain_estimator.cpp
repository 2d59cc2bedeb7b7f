#include "gain_estimator.h"

#include <cstdlib>

namespace {
/* Block peaks are 16-bit: |-32768| does not fit and is kept as the largest value. */
int16_t clamp_peak(int p)
{
    if (p < -1)
        return -1;
    if (p > 32767)
        return 32767;
    return (int16_t)p;
}
} // namespace

gain_estimator_t *gain_estimator_init(const int params[2])
{
    gain_estimator_t *est = (gain_estimator_t *)calloc(1, sizeof *est);
    if (!est)
        return nullptr;
    est->window_s = GE_WINDOW_SECONDS;
    est->block_s = GE_BLOCK_SECONDS;
    est->num_blocks = GE_NUM_BLOCKS;
    est->block_len = params[0] * GE_BLOCK_SECONDS;
    const int16_t p = clamp_peak(params[1]);
    for (int i = 0; i < GE_NUM_BLOCKS; i++)
        est->block_peaks[i] = p;
    est->working_gain = 1.0f;
    est->block_gain = 1.0f;
    est->nw_peak = 0;
    return est;
}

void gain_estimator_deinit(gain_estimator_t *est) { free(est); }

void gain_estimator_register_peak_in_block(gain_estimator_t *est, int peak, int samples)
{
    int16_t &cur = est->block_peaks[est->block_index];
    const int16_t p = clamp_peak(peak);
    if (est->samples_in_block == 0 || p > cur)
        cur = p;
    est->samples_in_block += samples;
    if (est->nw_peak < 1)
        est->nw_peak = peak;
    /* A new peak beyond the target cuts the gain at once. */
    if ((double)peak * (double)est->working_gain > GE_TARGET_PEAK)
        est->working_gain = (float)(GE_TARGET_PEAK / (double)peak);
    if (est->samples_in_block < est->block_len)
        return;

    int m = -1;
    for (int i = 0; i < GE_NUM_BLOCKS; i++)
        if (est->block_peaks[i] > m)
            m = est->block_peaks[i];
    if (m > GE_QUIET_PEAK) {
        const double target = GE_TARGET_PEAK / (double)m;
        const double wg = est->working_gain;
        est->nw_peak = m;
        if (target < wg) {
            const double lim = wg * 0.9;
            est->working_gain = (float)(target < lim ? lim : target);
        } else if (target > wg) {
            const double lim = wg * 1.1;
            est->working_gain = (float)(target > lim ? lim : target);
        }
        est->block_gain = (float)target;
    } else {
        /* A quiet minute leaves the gains and the network peak alone. */
        est->block_gain = est->working_gain;
    }
    est->block_index = (est->block_index + 1) % GE_NUM_BLOCKS;
    est->samples_in_block = 0;
    est->block_peaks[est->block_index] = -1;
}

float ge_get_curr_gain(const gain_estimator_t *est) { return est->working_gain; }
float ge_get_instantaneous_gain(const gain_estimator_t *est) { return est->block_gain; }
int ge_get_curr_nw_peak_pcm(const gain_estimator_t *est) { return est->nw_peak; }
