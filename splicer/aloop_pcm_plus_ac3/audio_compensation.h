/* Output clock compensation of the audio loop: measures how far the played audio drifts from
 * the loop delay and steers the FPGA's fractional dividers of the SDI output (audio and video
 * in the same ratio) so that the output clock follows the input: fixed steps of 1000 rate
 * units first, then bisection between the rates last found too fast and too slow.
 *
 * Files of the FPGA driver (paths through the board's path seam):
 *   /proc/fpga/sdiout_audio_rate     decimal: the current audio rate value (read once)
 *   /proc/fpga/sdiout_video_rate     decimal (read once, not used further)
 *   /proc/fpga/sdiout_audio_fracfreq "0x%x": the audio divider word (read once, written)
 *   /proc/fpga/sdiout_video_fracfreq "0x%x": the video divider word (read once, written)
 * Used by the playback thread only. */
#ifndef ALOOP_AUDIO_COMPENSATION_H
#define ALOOP_AUDIO_COMPENSATION_H

#include <cstdint>

class AudioCompensation {
public:
    static constexpr int64_t kNominalRate = 196608000; /* 48000 x 4096 */
    static constexpr int64_t kRangeHalf = 12288;
    static constexpr int kWindowSamples = 2048;

    enum State { kStart = 0, kSearching = 1, kLocked = 2 };

    /* enabled 0: the search runs, but nothing is written and the rate never changes. Ends the
     * process when the video rate or a divider file cannot be opened. */
    explicit AudioCompensation(int enabled);

    void SetClockOffset(int64_t offset);
    void SetClockAbsolute();
    void SetAvClocks();

    /* One step per buffer played: deviation_ms is when its first sample should play minus when
     * it will (positive: early); now_ms the monotonic time taken after the write. */
    void Compensate(int deviation_ms, int64_t now_ms);

    float AverageDeviation() const { return avg_deviation_; }
    float PreviousAverageDeviation() const { return prev_avg_deviation_; }
    int GetState() const { return state_; }
    int64_t CurrentRate() const { return current_rate_; }
    int64_t UpperBound() const { return upper_bound_; }
    int64_t LowerBound() const { return lower_bound_; }
    int64_t NominalRate() const { return nominal_rate_; }

private:
    void AddDeviation(int deviation_ms, int64_t now_ms);
    void Search(int64_t now_ms);
    void WriteDividers(int64_t rate);

    int state_ = kStart;
    int64_t window_start_ms_ = 0;
    int window_full_ = 0;
    float avg_deviation_ = 0;
    int window_[kWindowSamples] = {};
    int read_index_ = 0;
    int write_index_ = 0;
    int count_ = 0;
    int64_t window_sum_ = 0; /* exact sum of the samples in the average */
    int64_t upper_bound_ = kNominalRate + kRangeHalf;
    int64_t lower_bound_ = kNominalRate - kRangeHalf;
    int64_t current_rate_ = kNominalRate;
    int64_t last_adjust_ms_ = 0;
    float prev_avg_deviation_ = 0;
    int prev_avg_valid_ = 0;
    int64_t nominal_rate_ = kNominalRate;
    uint32_t raw_aud_div_ = 0;
    uint32_t raw_vid_div_ = 0;
    double def_aud_div_ = 0;
    double def_vid_div_ = 0;
    int enabled_ = 0;
};

#endif
