#include "audio_buffer_format_converter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSampleBytes = 2;

[[noreturn]] void layout_error(const char *what, int a, int b)
{
    printf("\n %s() TELVO::%s %d, %d\n", "AudioBufferFormatConverter", what, a, b);
    fflush(stdout);
    abort();
}

} // namespace

AudioBufferFormatConverter::AudioBufferFormatConverter(int num_in_bufs, const int *in_channels, int num_out_bufs,
                                                       const int *out_channels, const std::pair<int, int> *swap_pairs,
                                                       int count)
    : num_in_bufs_(num_in_bufs), num_out_bufs_(num_out_bufs), count_(count)
{
    if (num_in_bufs < 1 || num_in_bufs > kMaxChannels || !in_channels)
        layout_error("Input buffers out of range:", num_in_bufs, kMaxChannels);
    if (num_out_bufs < 1 || num_out_bufs > kMaxChannels || !out_channels)
        layout_error("Output buffers out of range:", num_out_bufs, kMaxChannels);
    for (int b = 0; b < num_in_bufs; b++) {
        if (in_channels[b] < 1)
            layout_error("Input buffer without channels:", b, in_channels[b]);
        in_channels_[b] = in_channels[b];
        total_in_ += in_channels[b];
    }
    for (int b = 0; b < num_out_bufs; b++) {
        if (out_channels[b] < 1)
            layout_error("Output buffer without channels:", b, out_channels[b]);
        out_channels_[b] = out_channels[b];
        total_out_ += out_channels[b];
    }
    if (total_in_ != total_out_ || total_in_ != count) {
        printf("\n %s() TELVO::Input channels %d is not equal to output channels %d\n", "AudioBufferFormatConverter",
               total_in_, total_out_);
        fflush(stdout);
        abort();
    }
    if (total_in_ > kMaxChannels)
        layout_error("Channels above the limit:", total_in_, kMaxChannels);

    int g = 0;
    for (int b = 0; b < num_in_bufs; b++)
        for (int j = 0; j < in_channels_[b]; j++)
            in_map_[g++] = {b, kSampleBytes * j, kSampleBytes * in_channels_[b]};
    g = 0;
    for (int b = 0; b < num_out_bufs; b++)
        for (int j = 0; j < out_channels_[b]; j++)
            out_map_[g++] = {b, kSampleBytes * j, kSampleBytes * out_channels_[b]};

    /* Each pair exchanges two input entries once; a channel already moved as the first of a
     * pair is not moved again as the first of another. */
    bool moved[kMaxChannels + 1] = {};
    for (int k = 0; k < count; k++) {
        if (!swap_pairs)
            layout_error("Swap pairs missing for channels:", count, 0);
        const int i = swap_pairs[k].first, j = swap_pairs[k].second;
        if (i < 1 || i > count || j < 1 || j > count)
            layout_error("Swap pair outside the channels:", i, j);
        swap_pairs_[k] = swap_pairs[k];
        if (!moved[i] && i != j) {
            const Place t = in_map_[i - 1];
            in_map_[i - 1] = in_map_[j - 1];
            in_map_[j - 1] = t;
            moved[i] = moved[j] = true;
        }
    }
}

void AudioBufferFormatConverter::ConvertAudioBuffer(int samples, AudioBuffer *in_bufs, AudioBuffer *out_bufs) const
{
    if (samples <= 0 || !in_bufs || !out_bufs)
        return;
    for (int g = 0; g < total_in_; g++) {
        const Place &src = in_map_[g];
        const Place &dst = out_map_[g];
        const uint8_t *s = in_bufs[src.buf].data;
        uint8_t *d = out_bufs[dst.buf].data;
        if (!d)
            continue;
        d += dst.offset;
        if (!s) {
            /* No data: silence, written directly so that no length limits it. */
            for (int k = 0; k < samples; k++, d += dst.stride)
                memset(d, 0, kSampleBytes);
            continue;
        }
        s += src.offset;
        for (int k = 0; k < samples; k++, s += src.stride, d += dst.stride)
            memcpy(d, s, kSampleBytes);
    }
}

/* ------------------------------------------------------------------ predefined maps */

namespace {

struct PredefinedMap {
    int in_bufs;
    int out_channels;
    std::pair<int, int> pairs[8];
};

/* Stereo tracks into one buffer, left channels first: L1 .. Ln R1 .. Rn. */
const PredefinedMap kMaps[] = {
    {4, 8, {{1, 1}, {2, 5}, {3, 2}, {4, 6}, {5, 3}, {6, 7}, {7, 4}, {8, 8}}},
    {3, 6, {{1, 1}, {2, 4}, {3, 2}, {4, 5}, {5, 3}, {6, 6}}},
    {2, 4, {{1, 1}, {2, 3}, {3, 2}, {4, 4}}},
    {1, 2, {{1, 1}, {2, 2}}},
};

} // namespace

AudioBufferFormatConverter *init_audio_buffer_format_converter(int channels)
{
    for (const PredefinedMap &m : kMaps) {
        if (m.in_bufs != channels / 2 || m.out_channels != channels)
            continue;
        const int in_channels[8] = {2, 2, 2, 2, 2, 2, 2, 2};
        const int out_channels[1] = {channels};
        return new AudioBufferFormatConverter(m.in_bufs, in_channels, 1, out_channels, m.pairs, channels);
    }
    printf("\n ERROR:(wraper) Audio Map Not Defined for channels:%d #outBuf:%d #inBuf:%d.\n\n", channels, 1,
           channels / 2);
    fflush(stdout);
    abort();
}

int get_converted_buffer(AudioBufferFormatConverter *conv, const spotd_buf_t *tracks, int num_tracks, uint8_t *out,
                         int track_bytes)
{
    if (!conv || !out)
        return -1;
    AudioBuffer in_bufs[AudioBufferFormatConverter::kMaxChannels] = {};
    const int n = num_tracks < 0 ? 0 : (num_tracks > conv->NumInBufs() ? conv->NumInBufs() : num_tracks);
    for (int t = 0; t < n; t++) {
        in_bufs[t].data = tracks ? tracks[t].data : nullptr;
        in_bufs[t].offset = tracks ? tracks[t].offset : 0;
        in_bufs[t].size = tracks ? tracks[t].filled_len : 0;
        in_bufs[t].num_channels = 2;
    }
    AudioBuffer out_buf = {};
    out_buf.data = out;
    out_buf.num_channels = conv->Count();
    conv->ConvertAudioBuffer(track_bytes / 4, in_bufs, &out_buf);
    return 0;
}
