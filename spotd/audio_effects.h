/* Timed audio effects of the output: DTMF tone sequences and fades, scheduled for a time on the
 * clock of the buffers given to Process, applied from the buffer that holds that time until
 * the component reports that it has finished. Used from the playback thread only. */
#ifndef SPOTD_AUDIO_EFFECTS_H
#define SPOTD_AUDIO_EFFECTS_H

#include "audio_mixer_dtmf.h"
#include "audio_mixer_fade.h"

#include <stdint.h>

#include <vector>

#define AUDIO_EFFECTS_LOG_CATEGORY "com.aloop.audio_effects"

enum { AUDIO_EFFECT_DTMF = 0, AUDIO_EFFECT_FADE = 2 };

struct AudioEffectParams {
    int32_t kind;          /* AUDIO_EFFECT_DTMF or AUDIO_EFFECT_FADE */
    uint64_t time_ms;      /* start, on the clock of Process */
    DtmfMixerParams dtmf;
    FadeMixerParams fade;
};

class AudioEffects {
public:
    /* DTMF mixer from the player settings (tone and inter-tone durations, tones path), fader
     * at 48000 Hz; both for `channels` interleaved channels. */
    AudioEffects(int channels, int sample_rate);
    /* The same with the DTMF settings given (durations in ms). */
    AudioEffects(int channels, int sample_rate, float dtmf_tone_duration_ms, float dtmf_inter_tone_duration_ms,
                 const char *dtmf_tones_path);

    /* 0 when scheduled; -1 for another kind or a DTMF request while a sequence is pending
     * (kept to wait, unless from_waiting_list). */
    int SetParams(AudioEffectParams *params, int from_waiting_list);
    /* Applies the active effects to a buffer whose first sample plays at time_ms: 0 when none
     * is active, else the last component's result. */
    int Process(uint64_t time_ms, AudioBuffer *buffer);
    /* Activates the events starting before end_ms; *lies: offset in ms of the last one
     * activated in [time_ms, end_ms). Returns 1 when a component is active. */
    int CheckStatus(uint64_t time_ms, uint64_t end_ms, int *lies);
    void CheckQueuedSetParams(uint64_t time_ms);

    AudioMixerDtmf *DtmfMixer() { return &dtmf_; }
    AudioMixerFade *Fader() { return &fader_; }
    size_t ScheduledCount() const { return scheduled_.size(); }
    size_t ActiveCount() const { return active_.size(); }
    size_t WaitingCount() const { return waiting_dtmf_.size(); }

private:
    struct Scheduled {
        uint64_t start_ms;
        AudioMixerComponentsInterface *component;
        FadeMixerParams fade;   /* applied to the fader when the event becomes active */
    };
    struct Active {
        AudioMixerComponentsInterface *component;
        int lies_ms;            /* offset into the buffer in which it became active, else 0 */
    };

    int channels_;
    int sample_rate_;
    int active_flag_ = 0;
    AudioMixerDtmf dtmf_;
    AudioMixerFade fader_;
    std::vector<Active> active_;
    std::vector<Scheduled> scheduled_;
    std::vector<AudioEffectParams> waiting_dtmf_;
};

#endif
