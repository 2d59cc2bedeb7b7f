/* RIFF/WAVE files of 16-bit PCM, as the simulated board's sound card reads and writes them
 * (tvo_alsa_pcm.cpp): the header of a file to read, and the canonical 44-byte header of a file
 * to write. */
#ifndef TVO_WAV_H
#define TVO_WAV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tvo_wav_info {
    unsigned channels;
    unsigned rate;
    unsigned bits;       /* bits per sample */
    size_t data_offset;  /* first byte of the samples */
    size_t data_bytes;   /* whole frames only, and no more than the file holds */
};

/* Reads the header of a WAVE file of `len` bytes (the whole file, or at least its header and
 * the start of its data chunk). Accepts format 1 (PCM) and WAVE_FORMAT_EXTENSIBLE with the PCM
 * sub-format, at 16 bits. A data chunk whose size runs past the end of the buffer (a recording
 * still being written, or a stream header) is cut to what the buffer holds. 0, or -EINVAL for
 * anything else. */
int tvo_wav_parse(const uint8_t *buf, size_t len, struct tvo_wav_info *out);

/* The 44-byte header of a 16-bit PCM file with `data_bytes` of samples. */
#define TVO_WAV_HEADER_BYTES 44
void tvo_wav_header(uint8_t out[TVO_WAV_HEADER_BYTES], unsigned channels, unsigned rate, uint32_t data_bytes);

#ifdef __cplusplus
}
#endif

#endif
