/* DTMF tone mixer. The sequence is laid out once per request into a buffer allocated at
 * construction; mixing copies it sample by sample over the mapped channels. */
#include "audio_mixer_dtmf.h"

#include "tvo_log.h"
#include "tvo_path.h"
#include "wav_reader.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#define DTMF_LOG(prio, ...) TVO_LOG(DTMF_LOG_CATEGORY, prio, __VA_ARGS__)

namespace {

const char *tone_file(char tone)
{
    switch (tone) {
    case '0': return "/0.wav";
    case '1': return "/1.wav";
    case '2': return "/2.wav";
    case '3': return "/3.wav";
    case '4': return "/4.wav";
    case '5': return "/5.wav";
    case '6': return "/6.wav";
    case '7': return "/7.wav";
    case '8': return "/8.wav";
    case '9': return "/9.wav";
    case 'A': return "/A.wav";
    case 'B': return "/B.wav";
    case 'C': return "/C.wav";
    case 'D': return "/D.wav";
    case '*': return "/star.wav";
    case '#': return "/hash.wav";
    default: return nullptr;
    }
}

} // namespace

AudioMixerDtmf::AudioMixerDtmf(int sample_rate, int num_channels, float tone_duration_ms, float inter_tone_duration_ms,
                               const char *tones_path)
    : out_frame_step_(num_channels), capacity_samples_(sample_rate > 0 ? sample_rate / 1000 * 10000 : 0),
      sample_rate_(sample_rate), out_channels_(num_channels), tone_duration_s_(tone_duration_ms * 0.001f),
      inter_tone_duration_s_(inter_tone_duration_ms * 0.001f), tones_path_(tones_path ? tones_path : "")
{
    seq_buf_ = static_cast<short *>(calloc((size_t)std::max(capacity_samples_, 1), sizeof(short)));
    if (!seq_buf_)
        abort();
}

AudioMixerDtmf::~AudioMixerDtmf() { free(seq_buf_); }

void AudioMixerDtmf::SetParams(void *params)
{
    const auto *p = static_cast<const DtmfMixerParams *>(params);
    Reset();
    for (int32_t c : p->channels) {
        if (c < 0 || c >= out_channels_) {
            DTMF_LOG(300, "DTMF channel %d is outside the %d output channels", c, out_channels_);
            continue;
        }
        /* the tone goes to channel c of both halves of the frame (of the first when there is
         * no second) */
        for (int out : {c, c + out_channels_ / 2}) {
            if (out < out_channels_ &&
                std::find(channel_map_.begin(), channel_map_.end(), std::make_pair(out, 0)) == channel_map_.end())
                channel_map_.emplace_back(out, 0);
        }
    }
    sequence_ = p->sequence;
    DTMF_LOG(600, "Generating DTMF sequence.");
    GenerateDtmfTone();
    /* active either way: a failed generation finishes on the next mix, with nothing played */
    state_ = 1;
}

int AudioMixerDtmf::GenerateDtmfTone()
{
    const int n = (int)sequence_.size();
    read_pos_ = 0;
    remaining_ = 0;
    DTMF_LOG(600, "Got DTMF tone %s size=%d", sequence_.c_str(), n);
    if (n > DTMF_MAX_TONES) {
        DTMF_LOG(0, "Number of tones in dtmf sequence is greater than %d.", DTMF_MAX_TONES);
        return -1;
    }
    if (tone_duration_s_ > DTMF_MAX_TONE_DURATION_S) {
        DTMF_LOG(0, "DTMF tone Duration is greater than %d seconds. Aborting ..", DTMF_MAX_TONE_DURATION_S);
        abort();
    }
    if (n == 0)
        return -1;
    const int tone = (int)((float)sample_rate_ * tone_duration_s_);
    const int gap = (int)((float)sample_rate_ * inter_tone_duration_s_);
    if (tone < 0 || gap < 0) {
        DTMF_LOG(0, "Negative DTMF tone or gap duration (%d, %d samples)", tone, gap);
        return -1;
    }
    const int slots = 2 * n - 1;
    /* the samples lost to truncating each slot, given back one per slot from the first */
    const float seconds = (float)(n - 1) * inter_tone_duration_s_ + (float)n * tone_duration_s_;
    const int64_t nominal = (int64_t)sample_rate_ * src_channels_ * (int64_t)seconds;
    const int64_t plain = (int64_t)src_channels_ * ((int64_t)(n - 1) * gap + (int64_t)n * tone);
    const int64_t surplus = std::min<int64_t>(std::max<int64_t>(nominal - plain, 0), slots);
    const int64_t total = plain + surplus;
    if (total > capacity_samples_) {
        DTMF_LOG(0, "DTMF sequence of %lld samples does not fit the %d-sample sequence buffer",
                 (long long)total, capacity_samples_);
        return -1;
    }

    memset(seq_buf_, 0, sizeof(short) * (size_t)used_samples_);
    used_samples_ = (int)total;
    int pos = 0;
    for (int s = 0; s < slots; ++s) {
        const bool is_tone = s % 2 == 0;
        const int len = (is_tone ? tone : gap) + (s < surplus ? 1 : 0);
        if (is_tone && ReadToneFromFile(sequence_[s / 2], seq_buf_ + pos, len) < 0)
            return -1;
        /* a short tone file leaves the rest of its slot silent; the slot keeps its length */
        pos += len;
    }
    remaining_ = 2 * pos;
    DTMF_LOG(600, "Generated DTMF sequence. Samples = %d", pos);
    return 0;
}

int AudioMixerDtmf::ReadToneFromFile(char tone, short *destination, int samples)
{
    const char *file = tone_file(tone);
    if (!file) {
        DTMF_LOG(0, "Invalid Character %c found in DTMF sequence\n", tone);
        return -1;
    }
    const std::string path = tvo::path(tones_path_ + file);
    wav_t *wav = wav_open_read(path.c_str(), 0);
    if (!wav) {
        DTMF_LOG(0, "DTMF tone file %s cannot be read", path.c_str());
        return -1;
    }
    /* the layout is mono at the output rate: another shape would play garbled */
    if (wav->channels != src_channels_ || wav->sample_rate != sample_rate_) {
        DTMF_LOG(0, "DTMF tone file %s has %d channels at %d Hz, not %d at %d Hz", path.c_str(), wav->channels,
                 wav->sample_rate, src_channels_, sample_rate_);
        wav_close(wav);
        return -1;
    }
    int got = samples > 0 ? wav_read_int16(wav, destination, samples, nullptr) : 0;
    wav_close(wav);
    return got;
}

int AudioMixerDtmf::Mix(AudioBuffer *buffer)
{
    if (state_ == 0)
        return -1;
    if (buffer && buffer->data && buffer->size > 0 && buffer->offset >= 0 && out_frame_step_ > 0) {
        short *out = reinterpret_cast<short *>(buffer->data);
        int64_t i = buffer->offset / 2;
        /* whole frames only */
        const int64_t end = ((int64_t)buffer->offset + buffer->size) / 2;
        int e = read_pos_ / 2;
        const int e_start = e;
        const int e_end = (read_pos_ + remaining_) / 2;
        while (i + out_frame_step_ <= end && e < e_end) {
            for (const auto &m : channel_map_)
                out[i + m.first] = seq_buf_[e + m.second];
            i += out_frame_step_;
            e += src_step_;
        }
        read_pos_ += 2 * (e - e_start);
        remaining_ -= 2 * (e - e_start);
    }
    if (remaining_ > 0)
        return 0;
    DTMF_LOG(600, "Completed Mixing DTMF tone");
    Reset();
    return -1;
}

void AudioMixerDtmf::Reset()
{
    memset(seq_buf_, 0, sizeof(short) * (size_t)used_samples_);
    used_samples_ = 0;
    state_ = 0;
    read_pos_ = 0;
    remaining_ = 0;
    channel_map_.clear();
}

int AudioMixerDtmf::IsIdle() { return state_ == 0 ? 1 : 0; }
