/* Moves 16-bit samples between sets of interleaved audio buffers with other channel layouts,
 * with a fixed permutation of the channels: several stereo tracks into one multi-channel
 * buffer, or the reverse.
 *
 * Channels are numbered across the buffers in order (buffer 0's first). The swap pairs
 * (numbered from 1) permute the input side once at construction; output channel g then
 * takes the input channel that ended at g. In the layouts this system builds, N/2 stereo
 * tracks make an N-channel buffer with all left channels first, then all right channels
 * (the AC-3 pipe takes its pair from channels 0 and N/2). Read-only after construction:
 * conversions on different buffers may run at the same time. */
#ifndef ALOOP_AUDIO_BUFFER_FORMAT_CONVERTER_H
#define ALOOP_AUDIO_BUFFER_FORMAT_CONVERTER_H

#include "spotd_buf.h"
#include "tvo_buf_records.h"

#include <cstdint>
#include <utility>

class AudioBufferFormatConverter {
public:
    static constexpr int kMaxChannels = 8;

    /* Ends the process, after a message on standard output, when the input and output
     * channel totals and `count` differ, or when the layout does not fit 8 channels (more
     * buffers or channels, a swap pair naming a channel outside 1..count). */
    AudioBufferFormatConverter(int num_in_bufs, const int *in_channels, int num_out_bufs, const int *out_channels,
                               const std::pair<int, int> *swap_pairs, int count);

    /* Copies `samples` frames from in_bufs to out_bufs through the maps. An input buffer
     * without data reads as silence. Output buffers must have room for `samples` frames of
     * their channel count. */
    void ConvertAudioBuffer(int samples, AudioBuffer *in_bufs, AudioBuffer *out_bufs) const;

    int NumInBufs() const { return num_in_bufs_; }
    int NumOutBufs() const { return num_out_bufs_; }
    int Count() const { return count_; }

private:
    struct Place {
        int buf;    /* buffer index */
        int offset; /* byte offset of the channel's first sample */
        int stride; /* bytes from one sample to the next */
    };

    std::pair<int, int> swap_pairs_[kMaxChannels] = {};
    int num_in_bufs_;
    int num_out_bufs_;
    int count_;
    int in_channels_[kMaxChannels] = {};
    int out_channels_[kMaxChannels] = {};
    int total_in_ = 0;
    int total_out_ = 0;
    Place in_map_[kMaxChannels] = {};
    Place out_map_[kMaxChannels] = {};
};

/* The converter that merges channels / 2 stereo buffers into one buffer of `channels`
 * channels, left channels first (2, 4, 6 or 8 channels). Other counts end the process after
 * a message on standard output. */
AudioBufferFormatConverter *init_audio_buffer_format_converter(int channels);

/* For the player's audio render: converts track_bytes / 4 frames of the tracks (stereo
 * buffer records of the engine's queues; a track without data is silence) into `out`.
 * Tracks beyond the converter's input buffers are not read. Returns 0; -1 for a null
 * converter or output. */
int get_converted_buffer(AudioBufferFormatConverter *conv, const spotd_buf_t *tracks, int num_tracks, uint8_t *out,
                         int track_bytes);

#endif
