/* DTMF tone mixer: lays out the tone files of a sequence of DTMF characters with silent gaps
 * between them into one mono sequence, then writes that sequence over chosen channels of the
 * buffers passing through. */
#ifndef SPOTD_AUDIO_MIXER_DTMF_H
#define SPOTD_AUDIO_MIXER_DTMF_H

#include "audio_mixer_components.h"

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#define DTMF_LOG_CATEGORY "com.aloop.audio_effects.dtmf"
#define DTMF_MAX_TONES 32
#define DTMF_MAX_TONE_DURATION_S 100

struct DtmfMixerParams {
    std::string sequence;           /* 0-9, A-D, * and # */
    std::vector<int32_t> channels;  /* output channels of the first half of the frame */
};

class AudioMixerDtmf : public AudioMixerComponentsInterface {
public:
    /* tone_duration_ms, inter_tone_duration_ms: as the player settings give them (ms);
     * tones_path: folder of "0.wav" .. "9.wav", "A.wav" .. "D.wav", "star.wav", "hash.wav"
     * (a board path). The 10-second sequence buffer is allocated here, once. */
    AudioMixerDtmf(int sample_rate, int num_channels, float tone_duration_ms, float inter_tone_duration_ms,
                   const char *tones_path);
    ~AudioMixerDtmf() override;
    AudioMixerDtmf(const AudioMixerDtmf &) = delete;
    AudioMixerDtmf &operator=(const AudioMixerDtmf &) = delete;

    /* DtmfMixerParams *: maps each channel c to c and c + channels / 2, generates the sequence
     * and becomes active (also when the generation failed: it then finishes on its next mix). */
    void SetParams(void *params) override;
    int Mix(AudioBuffer *buffer) override;
    void Reset() override;

    int IsIdle();
    int GenerateDtmfTone();
    /* Samples read from the character's tone file into destination (at most `samples`), or
     * -1 for a character without a file, a missing or unusable file. */
    int ReadToneFromFile(char tone, short *destination, int samples);

    /* Samples the buffer holds (10 s at the sample rate). */
    int CapacitySamples() const { return capacity_samples_; }
    /* Samples still to mix. */
    int RemainingSamples() const { return remaining_ / 2; }

private:
    std::vector<std::pair<int, int>> channel_map_;  /* (output channel, source offset) */
    int out_frame_step_;
    int src_step_ = 1;
    short *seq_buf_ = nullptr;
    int capacity_samples_;
    int used_samples_ = 0;    /* samples of the buffer written by the last generation */
    int read_pos_ = 0;        /* bytes mixed */
    int remaining_ = 0;       /* bytes still to mix */
    std::string sequence_;
    int state_ = 0;           /* 0 idle, 1 active */
    int sample_rate_;
    int src_channels_ = 1;
    int out_channels_;
    float tone_duration_s_;
    float inter_tone_duration_s_;
    std::string tones_path_;
};

#endif
