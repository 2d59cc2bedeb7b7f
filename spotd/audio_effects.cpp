#include "audio_effects.h"
#include "spotd_config.h"
AudioEffects::AudioEffects(int channels, int sample_rate)
    : AudioEffects(channels, sample_rate, spotd_config_dtmf_tone_duration(), spotd_config_dtmf_inter_tone_duration(),
                   spotd_config_dtmf_tones_path())
{
}
AudioEffects::AudioEffects(int channels, int sample_rate, float tone_ms, float gap_ms, const char *path)
    : channels_(channels), sample_rate_(sample_rate), dtmf_(sample_rate, channels, tone_ms, gap_ms, path),
      fader_(48000, channels)
{
}
int AudioEffects::SetParams(AudioEffectParams *, int) { return -1; }
int AudioEffects::Process(uint64_t, AudioBuffer *) { return 0; }
int AudioEffects::CheckStatus(uint64_t, uint64_t, int *) { return 0; }
void AudioEffects::CheckQueuedSetParams(uint64_t) {}
