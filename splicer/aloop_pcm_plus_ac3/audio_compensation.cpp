#include "audio_compensation.h"

#include "tvo_log.h"
#include "tvo_path.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
#define COMP_CAT "com.telvo.rova.audio_classes"

const char *const kAudioRateFile = "/proc/fpga/sdiout_audio_rate";
const char *const kVideoRateFile = "/proc/fpga/sdiout_video_rate";
const char *const kAudioDivFile = "/proc/fpga/sdiout_audio_fracfreq";
const char *const kVideoDivFile = "/proc/fpga/sdiout_video_fracfreq";

constexpr uint32_t kControlBits = 0xf0000000u; /* written back as read */
constexpr uint32_t kDividerBits = 0x0fffffffu; /* 4.24 fixed point */
constexpr double kDividerOne = 16777216.0;     /* 2^24 */

constexpr int64_t kWindowMs = 3000;        /* span of the moving mean of the deviation */
constexpr int64_t kSettleMs = 180000;      /* a rate acts this long before it is judged */
constexpr float kInTimeMs = 16;            /* an average within this is in time */
constexpr float kTrendMs = 3;              /* a move beyond this tells which side the rate is on */
constexpr int64_t kStepUnits = 1000;       /* fixed step, about 5.1 ppm of the nominal rate */

/* The driver's entries are small texts: reads at most 64 characters. False when it cannot open. */
bool read_entry(const char *file, std::string *text)
{
    FILE *f = fopen(tvo::path(file).c_str(), "r");
    if (!f)
        return false;
    char buf[65];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    *text = buf;
    return true;
}

[[noreturn]] void missing_entry()
{
    TVO_LOG(COMP_CAT, LOG4C_PRIORITY_FATAL, "Could not open /proc/fpga/sdiout_video_rate");
    abort();
}

void write_word(const char *file, uint32_t word)
{
    FILE *f = fopen(tvo::path(file).c_str(), "w");
    if (!f)
        return; /* the driver's entry is always there; nothing to do without it */
    fprintf(f, "0x%x", word);
    fclose(f);
}

/* trunc(divider x nominal / rate) in units of 2^-24, exactly: both factors have at most 28 bits. */
uint32_t scaled_divider(uint32_t raw, int64_t nominal, int64_t rate)
{
    const unsigned __int128 num = (unsigned __int128)(raw & kDividerBits) * (unsigned __int128)nominal;
    return (uint32_t)(num / (unsigned __int128)rate) | (raw & kControlBits);
}
} // namespace

AudioCompensation::AudioCompensation(int enabled) : enabled_(enabled)
{
    std::string text;
    if (read_entry(kAudioRateFile, &text)) {
        const long long rate = strtoll(text.c_str(), nullptr, 10);
        if (rate >= lower_bound_ && rate <= upper_bound_)
            current_rate_ = rate;
        else
            current_rate_ = (upper_bound_ + lower_bound_) / 2;
    } else {
        current_rate_ = (upper_bound_ + lower_bound_) / 2;
    }
    nominal_rate_ = current_rate_;

    if (!read_entry(kVideoRateFile, &text))
        missing_entry();
    if (!read_entry(kAudioDivFile, &text))
        missing_entry();
    raw_aud_div_ = (uint32_t)strtoul(text.c_str(), nullptr, 16);
    def_aud_div_ = (double)(raw_aud_div_ & kDividerBits) / kDividerOne;
    TVO_LOG(COMP_CAT, LOG4C_PRIORITY_INFO, "Compensation: def_aud_div = %f", def_aud_div_);
    if (!read_entry(kVideoDivFile, &text))
        missing_entry();
    raw_vid_div_ = (uint32_t)strtoul(text.c_str(), nullptr, 16);
    def_vid_div_ = (double)(raw_vid_div_ & kDividerBits) / kDividerOne;
    TVO_LOG(COMP_CAT, LOG4C_PRIORITY_INFO, "Compensation: def_vid_div = %f", def_vid_div_);

    if (enabled_) {
        WriteDividers(current_rate_);
        TVO_LOG(COMP_CAT, LOG4C_PRIORITY_WARN, "Changing sdiout_audio_rate to %lld", (long long)current_rate_);
    }
}

void AudioCompensation::WriteDividers(int64_t rate)
{
    /* def_*_div x nominal / rate x 2^24, from the raw words so that no rounding creeps in */
    write_word(kAudioDivFile, scaled_divider(raw_aud_div_, nominal_rate_, rate));
    write_word(kVideoDivFile, scaled_divider(raw_vid_div_, nominal_rate_, rate));
}

void AudioCompensation::SetAvClocks()
{
    WriteDividers(current_rate_);
}

void AudioCompensation::SetClockOffset(int64_t offset)
{
    if (!enabled_)
        return;
    current_rate_ += offset;
    WriteDividers(current_rate_);
    TVO_LOG(COMP_CAT, LOG4C_PRIORITY_WARN, "Changing sdiout_audio_rate to %lld", (long long)current_rate_);
}

void AudioCompensation::SetClockAbsolute()
{
    if (!enabled_)
        return;
    current_rate_ = (upper_bound_ + lower_bound_) / 2;
    WriteDividers(current_rate_);
    TVO_LOG(COMP_CAT, LOG4C_PRIORITY_WARN, "Changing sdiout_audio_rate to %lld", (long long)current_rate_);
}

/* Moving mean of the deviation over the samples of the first window span (kept as an exact sum,
 * so that hours of updates do not drift). The window also closes when the ring is full, for a
 * caller stepping faster than the ring can hold: a sample overwritten in the ring could no
 * longer be taken out of the mean. */
void AudioCompensation::AddDeviation(int deviation_ms, int64_t now_ms)
{
    if (!window_full_) {
        if (count_ == 0)
            window_start_ms_ = now_ms;
        window_sum_ += deviation_ms;
        count_++;
        window_[write_index_] = deviation_ms;
        write_index_ = (write_index_ + 1) % kWindowSamples;
        if (now_ms - window_start_ms_ > kWindowMs || count_ == kWindowSamples)
            window_full_ = 1;
    } else {
        window_sum_ += (int64_t)deviation_ms - window_[read_index_];
        read_index_ = (read_index_ + 1) % kWindowSamples;
        window_[write_index_] = deviation_ms;
        write_index_ = (write_index_ + 1) % kWindowSamples;
    }
    avg_deviation_ = (float)((double)window_sum_ / count_);
}

/* Judges the rate that has acted since the last adjustment. */
void AudioCompensation::Search(int64_t now_ms)
{
    const float x = avg_deviation_;
    if (std::fabs(x) < kInTimeMs) {
        state_ = kLocked;
    } else if (x < -kInTimeMs) { /* plays late: the output clock is slow */
        if (prev_avg_valid_ && x - prev_avg_deviation_ < -kTrendMs)
            lower_bound_ = current_rate_;
        if (x < prev_avg_deviation_)
            SetClockOffset(kStepUnits);
        last_adjust_ms_ = now_ms;
    } else if (x > kInTimeMs) { /* plays early: the output clock is fast */
        if (prev_avg_valid_ && x - prev_avg_deviation_ > kTrendMs)
            upper_bound_ = current_rate_;
        if (x > prev_avg_deviation_)
            SetClockOffset(-kStepUnits);
        last_adjust_ms_ = now_ms;
    }
    prev_avg_deviation_ = x;
    prev_avg_valid_ = 1;
}

void AudioCompensation::Compensate(int deviation_ms, int64_t now_ms)
{
    AddDeviation(deviation_ms, now_ms);
    switch (state_) {
    case kStart:
        prev_avg_deviation_ = avg_deviation_;
        last_adjust_ms_ = now_ms;
        state_ = kSearching;
        break;
    case kSearching:
        if (now_ms - last_adjust_ms_ > kSettleMs)
            Search(now_ms);
        break;
    case kLocked: {
        const float e = avg_deviation_ - prev_avg_deviation_;
        if (e > kTrendMs)
            upper_bound_ = current_rate_;
        else if (e < -kTrendMs)
            lower_bound_ = current_rate_;
        else
            break;
        if (enabled_) {
            current_rate_ = (upper_bound_ + lower_bound_) / 2;
            WriteDividers(current_rate_);
            TVO_LOG(COMP_CAT, LOG4C_PRIORITY_WARN, "Changing sdiout_audio_rate to %lld", (long long)current_rate_);
        }
        state_ = kSearching;
        last_adjust_ms_ = now_ms;
        break;
    }
    }
}
