/* Fader: over a given duration ramps chosen channels from a start level down to an end level
 * during the first half and back up during the second half. */
#ifndef SPOTD_AUDIO_MIXER_FADE_H
#define SPOTD_AUDIO_MIXER_FADE_H

#include "audio_mixer_components.h"

#include <stdint.h>

#include <vector>

#define FADER_LOG_CATEGORY "com.aloop.audio_effects.fader"

struct FadeMixerParams {
    int32_t total_duration_ms;
    float start_level;              /* level at the start and at the end */
    float end_level;                /* level reached half-way */
    std::vector<int32_t> channels;  /* channels within a frame */
};

class AudioMixerFade : public AudioMixerComponentsInterface {
public:
    enum { FADE_IDLE = 0, FADE_OUT = 1, FADE_IN = 2 };

    AudioMixerFade(int sample_rate, int frame_step);

    /* FadeMixerParams *: starts (or restarts) the fade from the start level. */
    void SetParams(void *params) override;
    int Mix(AudioBuffer *buffer) override;
    void Reset() override;
    /* One pass over the buffer; -1 when the fade-out ended with samples left in the buffer
     * (or when idle), else 0. */
    int Fade(AudioBuffer *buffer);

    int State() const { return state_; }
    double CurrentScale() const { return current_scale_; }

private:
    int state_ = FADE_IDLE;
    int sample_rate_;
    int frame_step_;
    int32_t total_duration_ms_ = 0;
    int64_t frames_per_half_ = 0;
    int64_t frames_done_ = 0;
    int64_t carried_pos_ = 0;
    std::vector<int32_t> channels_;
    double current_scale_ = 1.0;
    double fade_step_ = 0.0;
    double min_level_ = 0.0;
    double max_level_ = 1.0;
};

#endif
