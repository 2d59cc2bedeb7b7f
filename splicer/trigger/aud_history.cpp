#include "aud_history.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "psycho_model.h"

namespace {

int16_t sat_add(int16_t a, int16_t b)
{
    int v = a + b;
    return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

int16_t pair_mean(int16_t l, int16_t r)
{
    return (int16_t)((l >> 1) + (r >> 1));
}

/* Compacts the buffer when `announced` more samples would not fit: keeps the last `keep`
 * samples, or all not yet read by the sequential readers when that is less, and restarts the
 * read position. Drops more when even then `need` samples would not fit. `tail` samples past
 * the fill move along. false when `need` exceeds the whole buffer. */
bool make_room(tvo_aud_buf *b, int announced, int need, int tail)
{
    if (need + tail > b->capacity)
        return false;
    if (b->fill + announced <= b->capacity && b->fill + need + tail <= b->capacity)
        return true;
    int drop = b->fill - b->keep;
    if (drop < b->rd)
        drop = b->rd;
    if (drop < b->fill + need + tail - b->capacity)
        drop = b->fill + need + tail - b->capacity;
    if (drop > 0) {
        memmove(b->samples, b->samples + drop, (size_t)(b->fill - drop + tail) * sizeof(int16_t));
        b->fill -= drop;
    }
    b->rd = 0;
    return true;
}

} // namespace

tvo_aud_buf *tvo_aud_buf_init(const tvo_aud_buf_params *p)
{
    if (!p || (p->track_type != 1 && p->track_type != 2) || p->channels <= 0 || p->keep < 0 ||
        p->channels % p->track_type != 0 || p->primary_track < 1)
        return nullptr;
    const int offset = p->primary_track - 1, step = p->channels / p->track_type;
    /* The monitored value, and for stereo its partner one step on, lie inside the frame. */
    if (offset + (p->track_type == 2 ? step : 0) >= p->channels)
        return nullptr;
    long cap = p->capacity;
    if (cap < 6L * p->keep)
        cap = 6L * p->keep;
    if (cap <= 0 || cap > 0x7fffffffL / 2)
        return nullptr;
    tvo_aud_buf *b = (tvo_aud_buf *)calloc(1, sizeof(*b));
    if (!b)
        return nullptr;
    b->samples = (int16_t *)calloc((size_t)cap, sizeof(int16_t));
    if (!b->samples) {
        free(b);
        return nullptr;
    }
    b->capacity = (int)cap;
    b->keep = p->keep;
    b->track_type = p->track_type;
    b->offset = offset;
    b->channels = p->channels;
    b->step = step;
    return b;
}

void tvo_aud_buf_free(tvo_aud_buf *b)
{
    if (!b)
        return;
    free(b->samples);
    free(b);
}

int tvo_aud_put_buf(tvo_aud_buf *b, const int16_t *v, int count)
{
    if (count < 0)
        return -1;
    const int frames = count / b->channels;
    int n = count;
    if (b->track_type == 2)
        n /= 2;
    if (!make_room(b, n, frames, 0))
        return -1;
    int16_t *dst = b->samples + b->fill;
    const int16_t *src = v + b->offset;
    if (b->track_type == 1) {
        for (int k = 0; k < frames; k++, src += b->channels)
            dst[k] = src[0];
    } else {
        for (int k = 0; k < frames; k++, src += b->channels)
            dst[k] = pair_mean(src[0], src[b->step]);
    }
    b->fill += frames;
    return 0;
}

int tvo_aud_get_previousN_samples(tvo_aud_buf *b, int16_t **out, int count)
{
    if (count < 0 || count > b->fill)
        return -1;
    *out = b->samples + b->fill - count;
    return 0;
}

int tvo_aud_get_buf(tvo_aud_buf *b, int16_t **out, int count)
{
    return tvo_aud_get_buf_overlapped(b, out, count, 0);
}

int tvo_aud_get_buf_overlapped(tvo_aud_buf *b, int16_t **out, int count, int overlap)
{
    if (count < 0 || overlap < 0 || overlap > count || b->fill - b->rd < count)
        return -1;
    *out = b->samples + b->rd;
    b->rd += count - overlap;
    return 0;
}

int tvo_aud_overlap_add_put_buff(tvo_aud_buf *b, const int16_t *v, int count, int overlap)
{
    if (count < 0)
        return -1;
    const int n = b->track_type == 2 ? count / 2 : count;
    if (overlap < 0 || overlap > n)
        return -1;
    /* The tail past the fill is the previous call's last `overlap` samples: it moves along. */
    const int tail = b->fill + overlap <= b->capacity ? overlap : b->capacity - b->fill;
    if (!make_room(b, n, n - tail, tail))
        return -1;
    if (b->track_type == 2)
        tvo_aud_overlap_add_stereo_buf(b->samples + b->fill, v, n, overlap);
    else
        tvo_aud_overlap_add_mono_buf(b->samples + b->fill, v, n, overlap);
    b->fill += n - overlap;
    return 0;
}

void tvo_aud_overlap_add_mono_buf(int16_t *dst, const int16_t *src, int count, int overlap)
{
    int i = 0;
    for (; i < overlap && i < count; i++)
        dst[i] = sat_add(dst[i], src[i]);
    for (; i < count; i++)
        dst[i] = src[i];
}

void tvo_aud_overlap_add_stereo_buf(int16_t *dst, const int16_t *src, int count, int overlap)
{
    int i = 0;
    for (; i < overlap && i < count; i++)
        dst[i] = sat_add(dst[i], pair_mean(src[2 * i], src[2 * i + 1]));
    for (; i < count; i++)
        dst[i] = pair_mean(src[2 * i], src[2 * i + 1]);
}

namespace {

struct Residual {
    int block = 0;
    int hop = 0;
    psycho_mth *model = nullptr;
    std::vector<int16_t> frame;
};
Residual g_res;

} // namespace

int generate_residual_init(const generate_residual_params *p)
{
    if (!p || p->overlap < 0 || p->overlap >= p->block)
        return -1;
    psycho_mth_params mp{p->sample_rate, p->block};
    psycho_mth *m = psycho_mth_init(&mp);
    if (!m)
        return -1;
    try {
        g_res.frame.assign((size_t)p->block, 0);
    } catch (const std::bad_alloc &) {
        psycho_mth_free(m);
        return -1;
    }
    psycho_mth_free(g_res.model);
    g_res.model = m;
    g_res.block = p->block;
    g_res.hop = p->block - p->overlap;
    return 0;
}

void generate_residual_free(void)
{
    psycho_mth_free(g_res.model);
    g_res = Residual{};
}

void generate_residual_audio_frame(const int16_t *in, int16_t *out)
{
    psycho_mth_set_masking_thresh(g_res.model, in, g_res.block);
    get_residual_signal(g_res.model, out);
}

void generate_residual_audio(const int16_t *in, int16_t *out, int count)
{
    if (count <= 0)
        return;
    memset(out, 0, (size_t)count * sizeof(int16_t));
    if (!g_res.model)
        return;
    for (int s = 0; s + g_res.block <= count; s += g_res.hop) {
        generate_residual_audio_frame(in + s, g_res.frame.data());
        tvo_aud_overlap_add_mono_buf(out + s, g_res.frame.data(), g_res.block, g_res.block);
    }
}
