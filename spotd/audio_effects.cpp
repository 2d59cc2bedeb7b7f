/* Timed audio effects. Each component mixes from the start of the buffer, except in the
 * buffer in which it becomes active: there it starts at its own time within the buffer. */
#include "audio_effects.h"

#include "spotd_config.h"
#include "tvo_log.h"

#define EFFECTS_LOG(prio, ...) TVO_LOG(AUDIO_EFFECTS_LOG_CATEGORY, prio, __VA_ARGS__)

AudioEffects::AudioEffects(int channels, int sample_rate)
    : AudioEffects(channels, sample_rate, spotd_config_dtmf_tone_duration(), spotd_config_dtmf_inter_tone_duration(),
                   spotd_config_dtmf_tones_path())
{
}

AudioEffects::AudioEffects(int channels, int sample_rate, float dtmf_tone_duration_ms, float dtmf_inter_tone_duration_ms,
                           const char *dtmf_tones_path)
    : channels_(channels), sample_rate_(sample_rate),
      dtmf_(sample_rate, channels, dtmf_tone_duration_ms, dtmf_inter_tone_duration_ms, dtmf_tones_path),
      fader_(48000, channels)
{
}

int AudioEffects::SetParams(AudioEffectParams *params, int from_waiting_list)
{
    if (!params)
        return -1;
    switch (params->kind) {
    case AUDIO_EFFECT_FADE:
        /* The fader takes the parameters when the event becomes active: set now, they would
         * restart a fade in progress, and a second fade set before the first one ran would
         * find the fader finished by the first. */
        scheduled_.push_back({params->time_ms, &fader_, params->fade});
        return 0;
    case AUDIO_EFFECT_DTMF:
        if (dtmf_.IsIdle()) {
            dtmf_.SetParams(&params->dtmf);
            scheduled_.push_back({params->time_ms, &dtmf_, {}});
            return 0;
        }
        if (!from_waiting_list)
            waiting_dtmf_.push_back(*params);
        return -1;
    default:
        EFFECTS_LOG(300, "Audio effect kind %d is not handled", params->kind);
        return -1;
    }
}

void AudioEffects::CheckQueuedSetParams(uint64_t time_ms)
{
    for (auto it = waiting_dtmf_.begin(); it != waiting_dtmf_.end();) {
        if (it->time_ms < time_ms)
            it = waiting_dtmf_.erase(it);   /* its time has passed */
        else if (SetParams(&*it, 1) == 0)
            it = waiting_dtmf_.erase(it);
        else
            ++it;
    }
}

int AudioEffects::CheckStatus(uint64_t time_ms, uint64_t end_ms, int *lies)
{
    CheckQueuedSetParams(time_ms);
    for (auto it = scheduled_.begin(); it != scheduled_.end();) {
        EFFECTS_LOG(700, "CheckStatus %llu lies in [%llu,%llu) ???? ", (unsigned long long)it->start_ms,
                    (unsigned long long)time_ms, (unsigned long long)end_ms);
        if (it->start_ms >= end_ms) {
            ++it;
            continue;
        }
        const int off = it->start_ms < time_ms ? 0 : (int)(it->start_ms - time_ms);
        if (lies)
            *lies = off;
        EFFECTS_LOG(600, "Event became active at %llu lies in [%llu,%llu) off=%d", (unsigned long long)it->start_ms,
                    (unsigned long long)time_ms, (unsigned long long)end_ms, off);
        if (it->component == &fader_)
            fader_.SetParams(&it->fade);
        /* a component listed once: a restarted one takes the new event's offset */
        bool listed = false;
        for (auto &a : active_)
            if (a.component == it->component) {
                a.lies_ms = off;
                listed = true;
            }
        if (!listed)
            active_.push_back({it->component, off});
        it = scheduled_.erase(it);
    }
    active_flag_ = active_.empty() ? 0 : 1;
    return active_flag_;
}

int AudioEffects::Process(uint64_t time_ms, AudioBuffer *buffer)
{
    if (!buffer)
        return 0;
    const int64_t bytes_per_ms = (int64_t)channels_ * (sample_rate_ / 1000) * 2;
    if (bytes_per_ms <= 0)
        return 0;
    const uint64_t end_ms = time_ms + (uint64_t)(buffer->size > 0 ? buffer->size / bytes_per_ms : 0);
    int lies = 0;
    if (!CheckStatus(time_ms, end_ms, &lies))
        return 0;
    int result = 0;
    for (auto it = active_.begin(); it != active_.end();) {
        AudioBuffer part = *buffer;
        const int64_t skip = (int64_t)it->lies_ms * bytes_per_ms;
        part.offset = (int32_t)(buffer->offset + skip);
        part.size = (int32_t)(buffer->size - skip);
        /* from the next buffer on it mixes from the start */
        it->lies_ms = 0;
        result = it->component->Mix(&part);
        if (result < 0)
            it = active_.erase(it);
        else
            ++it;
    }
    active_flag_ = active_.empty() ? 0 : 1;
    return result;
}
