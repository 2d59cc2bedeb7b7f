/* WAV reader of the DTMF tone files: RIFF/WAVE with PCM (8-bit unsigned, 16/24/32-bit signed),
 * IEEE float (32/64-bit) or WAVE_FORMAT_EXTENSIBLE of either, optional bext, LIST and other
 * chunks around the format chunk. Samples are read from the data chunk only and converted to
 * the caller's width. */
#ifndef SPOTD_WAV_READER_H
#define SPOTD_WAV_READER_H

#include <stdint.h>
#include <stdio.h>

struct wav_t {
    FILE *stream;
    int channels;
    int bytes_per_sample;    /* bits per sample / 8 */
    int sample_rate;
    int64_t frames;          /* data chunk size / (bytes per sample x channels) */
    int byte_swap;           /* samples stored big-endian (never for WAV) */
    int is_float;            /* IEEE float samples */
    int64_t samples_left;    /* samples of the data chunk not read yet */
};

/* Opens `path` ("-" is standard input) and reads the header up to the first data sample.
 * `headerless` must be 0: raw input has no sample size or channel count to go by.
 * Returns the handle, or null on any error (the reason on standard error). */
wav_t *wav_open_read(const char *path, int headerless);
/* The same on an open stream (taken over: wav_close closes it); `name` for messages. */
wav_t *wav_open_read_stream(FILE *stream, const char *name);

/* Read up to `count` samples (not frames) of the data chunk, converted: int16 to the 16-bit
 * range, int24 to the 24-bit range in 32 bits, float32 to the 16-bit range (x 32768 for float
 * data). Floats read as integers are rounded and clipped. `channel_map`, when given, reorders
 * each whole frame read: output channel k takes input channel map[k] (0 for an entry outside
 * the file's channels). Return the number of samples read; 0 for an unsupported sample size. */
int wav_read_int16(wav_t *wav, short *out, int count, const int *channel_map);
int wav_read_int24(wav_t *wav, int *out, int count, const int *channel_map);
int wav_read_float32(wav_t *wav, float *out, int count, const int *channel_map);

/* Where the reasons for refusing a file go (standard error at first; null: nowhere). */
void wav_set_message_stream(FILE *stream);

/* Closes the stream and frees the handle; fclose's result. */
int wav_close(wav_t *wav);

#endif
