#include "audio_mixer_fade.h"
AudioMixerFade::AudioMixerFade(int sample_rate, int frame_step) : sample_rate_(sample_rate), frame_step_(frame_step) {}
void AudioMixerFade::SetParams(void *) {}
int AudioMixerFade::Mix(AudioBuffer *) { return -1; }
void AudioMixerFade::Reset() {}
int AudioMixerFade::Fade(AudioBuffer *) { return -1; }
