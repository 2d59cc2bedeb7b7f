/* AC-3 decoding for trigger detection: a thin layer over liba52 that gathers AC-3 frames out
 * of a byte stream, decodes them and hands the samples to an output driver. The system's own
 * "pcm" and "pcmdolby" drivers write 16-bit stereo into a TvoRingBuf; the other names of the
 * table are a52dec's drivers, which are not part of this build (they cannot be opened).
 * One decoding state per process, used by one thread. */
#ifndef ALOOP_AC3_DECODE_H
#define ALOOP_AC3_DECODE_H

#include <cstdint>

class TvoRingBuf;

/* The largest AC-3 frame (32 kHz, 640 kbit/s). */
constexpr int kAc3MaxFrameBytes = 3840;
/* Bytes of stereo 16-bit PCM one decoded block adds (256 samples per channel). */
constexpr int kAc3PcmBlockBytes = 256 * 2 * 2;

/* Chooses the output driver by name, opens it on `ring` and starts the decoder. 0; 1 for an
 * unknown name, a driver that cannot be opened or a decoder that cannot start (each printed
 * on standard error). A new call replaces the previous driver and decoder and restarts the
 * frame gathering. */
int ac3_decode_init(const char output_name[64], TvoRingBuf *ring);
/* Feeds `len` bytes of AC-3 stream to the decoder. 0. */
int decode_ac3(const uint8_t *data, int len);
/* The decode loop over [start, end): gathers frames (the state persists across calls, so a
 * frame may span several calls), decodes every complete one into the driver. */
void a52_decode_data(const uint8_t *start, const uint8_t *end);
/* Frees the driver and the decoder (nothing without them). */
void ac3_decode_deinit();

/* Bytes of the frame being gathered so far (0 to kAc3MaxFrameBytes) and the length it is
 * gathered up to: 7 while the header is gathered, then the frame's length. */
int ac3_decode_gathered();
int ac3_decode_target();

/* a52dec's conversion of one block of biased samples (bias 384, level 1: left block of 256,
 * then right block of 256) to interleaved signed 16-bit stereo, clipped. */
void ac3_convert_s16_2(const float *samples, int16_t *out);

#endif
