/* Fader: a linear ramp from the start level to the end level over the first half of the
 * duration and back over the second half, carried across buffers frame by frame. */
#include "audio_mixer_fade.h"

#include "tvo_log.h"

#include <algorithm>

#define FADER_LOG(prio, ...) TVO_LOG(FADER_LOG_CATEGORY, prio, __VA_ARGS__)

namespace {
/* Above this the ramp keeps its slope: the level then waits at the end level. */
const int kLongestRampMs = 16000;
} // namespace

AudioMixerFade::AudioMixerFade(int sample_rate, int frame_step) : sample_rate_(sample_rate), frame_step_(frame_step) {}

void AudioMixerFade::SetParams(void *params)
{
    const auto *p = static_cast<const FadeMixerParams *>(params);
    channels_.clear();
    for (int32_t c : p->channels) {
        if (c >= 0 && c < frame_step_)
            channels_.push_back(c);
        else
            FADER_LOG(300, "Fade channel %d is outside the %d channels of a frame", c, frame_step_);
    }
    total_duration_ms_ = p->total_duration_ms;
    frames_per_half_ = (int64_t)total_duration_ms_ * sample_rate_ / 2000;
    min_level_ = p->end_level;
    max_level_ = p->start_level;
    current_scale_ = p->start_level;
    /* a restart begins its first half afresh */
    frames_done_ = 0;
    carried_pos_ = 0;
    const int64_t ramp_half_ms = std::min(total_duration_ms_, kLongestRampMs) / 2;
    fade_step_ = ramp_half_ms > 0 ? 1000.0 / ((double)ramp_half_ms * sample_rate_) : 0.0;
    FADER_LOG(600, "fade_rate_ = %lf", fade_step_);
    FADER_LOG(600, "min_fade_level_ = %lf", min_level_);
    FADER_LOG(600, "max_fade_level_ = %lf", max_level_);
    FADER_LOG(600, "num_frames_to_fade_out_ = %lld", (long long)frames_per_half_);
    FADER_LOG(600, "total_fade_duration_ms_ = %d", total_duration_ms_);
    FADER_LOG(600, "current_scale_ = %lf", current_scale_);
    if (frames_per_half_ <= 0 || frame_step_ <= 0) {
        /* no frame to ramp over: finished before it starts */
        FADER_LOG(300, "Fade of %d ms over %d channels has no frames; not faded", total_duration_ms_, frame_step_);
        state_ = FADE_IDLE;
        return;
    }
    state_ = FADE_OUT;
}

int AudioMixerFade::Mix(AudioBuffer *buffer)
{
    if (Fade(buffer) != 0)
        Fade(buffer);
    return state_ == FADE_IDLE ? -1 : 0;
}

void AudioMixerFade::Reset() {}

int AudioMixerFade::Fade(AudioBuffer *buffer)
{
    if (state_ != FADE_OUT && state_ != FADE_IN) {
        if (state_ == FADE_IDLE)
            FADER_LOG(600, "Completed fading. In IDLE state");
        else
            FADER_LOG(0, "In %s: Fade type %d is not handled.", "Fade", state_);
        return -1;
    }
    if (!buffer || !buffer->data || buffer->offset < 0 || buffer->size <= 0) {
        carried_pos_ = 0;
        return 0;
    }
    short *s = reinterpret_cast<short *>(buffer->data);
    const int64_t base = buffer->offset / 2;
    int64_t d = carried_pos_ + base;
    carried_pos_ = 0;
    const int64_t end = ((int64_t)buffer->offset + buffer->size) / 2;
    const bool out = state_ == FADE_OUT;
    /* whole frames only */
    for (; d + frame_step_ <= end; d += frame_step_) {
        for (int32_t c : channels_)
            s[d + c] = (short)(s[d + c] * current_scale_);
        if (out)
            current_scale_ = std::max(current_scale_ - fade_step_, min_level_);
        else
            current_scale_ = std::min(current_scale_ + fade_step_, max_level_);
        if (++frames_done_ < frames_per_half_)
            continue;
        frames_done_ = 0;
        if (out) {
            state_ = FADE_IN;
            FADER_LOG(600, "Moving to FADE_IN, level=%lf, sample=%p num_frames_processed_=%lld %d", current_scale_,
                      (void *)(s + d), (long long)frames_per_half_, frame_step_);
            if (d + 2 * frame_step_ <= end) {
                carried_pos_ = d + frame_step_ - base;
                return -1;
            }
            return 0;
        }
        state_ = FADE_IDLE;
        FADER_LOG(600, "Completed fading. In IDLE state");
        return 0;
    }
    return 0;
}
