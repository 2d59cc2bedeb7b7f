#include "audio_mixer_dtmf.h"
AudioMixerDtmf::AudioMixerDtmf(int sample_rate, int num_channels, float tone_duration_ms, float inter_tone_duration_ms,
                               const char *tones_path)
    : out_frame_step_(num_channels), capacity_samples_(sample_rate / 1000 * 10000), sample_rate_(sample_rate),
      out_channels_(num_channels), tone_duration_s_(tone_duration_ms * 0.001f),
      inter_tone_duration_s_(inter_tone_duration_ms * 0.001f), tones_path_(tones_path ? tones_path : "")
{
}
AudioMixerDtmf::~AudioMixerDtmf() {}
void AudioMixerDtmf::SetParams(void *) {}
int AudioMixerDtmf::Mix(AudioBuffer *) { return -1; }
void AudioMixerDtmf::Reset() {}
int AudioMixerDtmf::IsIdle() { return state_ == 0; }
int AudioMixerDtmf::GenerateDtmfTone() { return -1; }
int AudioMixerDtmf::ReadToneFromFile(char, short *, int) { return -1; }
