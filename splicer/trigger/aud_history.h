/* Audio history of the watermark task and the residual audio it tests.
 *
 * The history keeps the monitored channel (or the average of a stereo pair) of every buffer
 * notice and hands out the most recent samples on request. When a buffer does not fit, the
 * history is compacted to its last `keep` samples. The residual generator removes from audio
 * what the psychoacoustic model counts as audible, block by block with 50 % overlap-add. */
#ifndef SPLICER_TRIGGER_AUD_HISTORY_H
#define SPLICER_TRIGGER_AUD_HISTORY_H

#include <stdint.h>

struct tvo_aud_buf_params {
    int capacity;      /* samples; raised to 6 x keep when smaller */
    int track_type;    /* 1 mono, 2 stereo */
    int keep;          /* samples kept when the buffer is compacted */
    int channels;      /* 16-bit values per sample frame of the input */
    int primary_track; /* 1-based position of the monitored value in a frame */
};

struct tvo_aud_buf {
    int16_t *samples;
    int capacity;
    int keep;
    int fill;     /* valid samples */
    int rd;       /* read position of the sequential readers, 0 after each compaction */
    int track_type;
    int offset;   /* primary track - 1 */
    int channels;
    int step;     /* channels / track type: distance of the pair's second value */
};

/* The buffer, or NULL when memory is short or the layout cannot be read (a track type other
 * than 1 or 2, channels not a multiple of it, or a monitored value beyond the frame). */
tvo_aud_buf *tvo_aud_buf_init(const tvo_aud_buf_params *params);
void tvo_aud_buf_free(tvo_aud_buf *buf);

/* Appends the monitored samples of `count` interleaved values (count / channels frames).
 * 0; -1 for a negative count or more frames than the whole buffer holds (nothing appended). */
int tvo_aud_put_buf(tvo_aud_buf *buf, const int16_t *frames, int count);

/* Points *out at the last `count` samples: 0, or -1 when fewer are held (buffer unchanged). */
int tvo_aud_get_previousN_samples(tvo_aud_buf *buf, int16_t **out, int count);

/* Sequential read of `count` samples from the read position, which advances by `count`
 * (by count - overlap in the overlapped form). -1 when fewer unread samples are held. */
int tvo_aud_get_buf(tvo_aud_buf *buf, int16_t **out, int count);
int tvo_aud_get_buf_overlapped(tvo_aud_buf *buf, int16_t **out, int count, int overlap);

/* Append with overlap-add: `count` values of one channel (mono) or interleaved pairs (stereo,
 * each pair averaged). The first `overlap` new samples are added to the tail the previous call
 * left, the rest copied; the fill advances by the new samples less `overlap`, so that the last
 * `overlap` samples are the next call's tail. 0, or -1 when they cannot fit. */
int tvo_aud_overlap_add_put_buff(tvo_aud_buf *buf, const int16_t *frames, int count, int overlap);

/* dst[i] += src[i] for i < overlap, dst[i] = src[i] up to `count` samples. The stereo form reads
 * `count` interleaved pairs and averages each ((l >> 1) + (r >> 1)) first. Sums saturate. */
void tvo_aud_overlap_add_mono_buf(int16_t *dst, const int16_t *src, int count, int overlap);
void tvo_aud_overlap_add_stereo_buf(int16_t *dst, const int16_t *src, int count, int overlap);

struct generate_residual_params {
    int block;       /* 2048 */
    int sample_rate; /* 48000 */
    int overlap;     /* 1024 */
};

/* Sets up the process-wide residual generator and its psychoacoustic model: 0, -1 when memory
 * is short or the block/overlap are not usable (block a power of two the model takes, 0 <=
 * overlap < block). */
int generate_residual_init(const generate_residual_params *params);
void generate_residual_free(void);

/* Residual of `count` samples into out: cleared, then for block starts s = 0, hop, 2 hop, ...
 * while s + block <= count the residual of in[s .. s + block - 1] is added (saturating) to
 * out[s ..]. Fewer than one block gives zeros. */
void generate_residual_audio(const int16_t *in, int16_t *out, int count);

/* Residual of one block (block samples). */
void generate_residual_audio_frame(const int16_t *in, int16_t *out);

#endif
