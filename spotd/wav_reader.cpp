/* WAV reader of the DTMF tone files. The header is read field by field at its byte offsets
 * (the RIFF layout is packed and little-endian), and the samples are bounded by the data
 * chunk, so chunks after the data never come out as audio. */
#include "wav_reader.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int kMaxChunksBeforeData = 12;
/* WAVEFORMATEXTENSIBLE: tag, channels, rate, byte rate, align, bits, cbSize, valid bits,
 * channel mask, sub-format GUID */
const size_t kFmtMax = 40;
const uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;
/* 0000xxxx-0000-0010-8000-00AA00389B71 after its first two bytes */
const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

bool read_exact(FILE *f, void *buf, size_t n) { return fread(buf, 1, n, f) == n; }

/* Skips n bytes (a chunk body and its pad byte); pipes cannot seek, so read through them. */
bool skip(FILE *f, uint64_t n)
{
    if (n == 0)
        return true;
    if (n <= 0x7fffffff && fseek(f, (long)n, SEEK_CUR) == 0)
        return true;
    char buf[4096];
    while (n > 0) {
        size_t step = n < sizeof buf ? (size_t)n : sizeof buf;
        if (fread(buf, 1, step, f) != step)
            return false;
        n -= step;
    }
    return true;
}

/* Chunk bodies are padded to an even length. */
uint64_t padded(uint32_t size) { return (uint64_t)size + (size & 1); }

bool read_chunk_header(FILE *f, char id[4], uint32_t *size)
{
    unsigned char h[8];
    if (!read_exact(f, h, sizeof h))
        return false;
    memcpy(id, h, 4);
    *size = le32(h + 4);
    return true;
}

FILE *g_messages = stderr;

wav_t *fail(FILE *f, const char *name, const char *why)
{
    if (g_messages)
        fprintf(g_messages, "%s: %s\n", name, why);
    if (f && f != stdin)
        fclose(f);
    return nullptr;
}

/* One stored sample as a signed value of its own width (8-bit data is unsigned, offset 128
 * removed), or as a double for float data. */
struct Sample {
    int64_t i;
    double d;
};

/* Reads up to count samples into raw (bytes), bounded by the data chunk; whole samples only. */
size_t read_raw(wav_t *w, unsigned char *raw, size_t count)
{
    if (w->samples_left <= 0)
        return 0;
    if ((int64_t)count > w->samples_left)
        count = (size_t)w->samples_left;
    size_t got = fread(raw, (size_t)w->bytes_per_sample, count, w->stream);
    w->samples_left -= (int64_t)got;
    if (got < count)
        w->samples_left = 0;
    return got;
}

int64_t int_sample(const wav_t *w, const unsigned char *p)
{
    const int n = w->bytes_per_sample;
    if (n == 1)
        return (int64_t)p[0] - 128;
    uint64_t u = 0;
    for (int b = 0; b < n; ++b)
        u |= (uint64_t)p[w->byte_swap ? n - 1 - b : b] << (8 * b);
    const int bits = 8 * n;
    if (u & (1ull << (bits - 1)))
        u |= ~0ull << bits;   /* sign-extend */
    return (int64_t)u;
}

double float_sample(const wav_t *w, const unsigned char *p)
{
    unsigned char b[8];
    for (int k = 0; k < w->bytes_per_sample; ++k)
        b[k] = p[w->byte_swap ? w->bytes_per_sample - 1 - k : k];
    if (w->bytes_per_sample == 4) {
        float f;
        memcpy(&f, b, 4);
        return f;
    }
    double d;
    memcpy(&d, b, 8);
    return d;
}

int64_t clip(double v, int64_t lo, int64_t hi)
{
    if (!(v == v))
        return 0;   /* NaN */
    if (v <= (double)lo)
        return lo;
    if (v >= (double)hi)
        return hi;
    return (int64_t)llrint(v);
}

/* Reorders the whole frames of out[0, n) by the map. */
template <typename T> void apply_map(const wav_t *w, T *out, int n, const int *map)
{
    if (!map)
        return;
    const int ch = w->channels;
    T frame[64];
    if (ch > 64)
        return;   /* refused at open */
    for (int f = 0; f + ch <= n; f += ch) {
        memcpy(frame, out + f, sizeof(T) * ch);
        for (int k = 0; k < ch; ++k)
            out[f + k] = map[k] >= 0 && map[k] < ch ? frame[map[k]] : T(0);
    }
}

/* Converts samples in batches; conv(raw sample pointer) gives the output value. */
template <typename T, typename Conv> int read_converted(wav_t *w, T *out, int count, const int *map, Conv conv)
{
    if (!w || !out || count <= 0)
        return 0;
    unsigned char raw[8192];
    const size_t per = sizeof raw / (size_t)w->bytes_per_sample;
    int done = 0;
    while (done < count) {
        size_t want = (size_t)(count - done) < per ? (size_t)(count - done) : per;
        size_t got = read_raw(w, raw, want);
        for (size_t k = 0; k < got; ++k)
            out[done + (int)k] = conv(raw + k * (size_t)w->bytes_per_sample);
        done += (int)got;
        if (got < want)
            break;
    }
    apply_map(w, out, done, map);
    return done;
}

} // namespace

wav_t *wav_open_read_stream(FILE *f, const char *name)
{
    unsigned char riff[12];
    if (!read_exact(f, riff, sizeof riff) || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
        return fail(f, name, "not a RIFF/WAVE file");

    char id[4];
    uint32_t size;
    if (!read_chunk_header(f, id, &size))
        return fail(f, name, "truncated header");
    if (memcmp(id, "bext", 4) == 0) {
        if (!skip(f, padded(size)) || !read_chunk_header(f, id, &size))
            return fail(f, name, "truncated header");
    }
    if (memcmp(id, "fmt ", 4) != 0 || size < 16)
        return fail(f, name, "no format chunk");
    unsigned char fmt[kFmtMax] = {};
    const size_t fmt_len = size < kFmtMax ? size : kFmtMax;
    if (!read_exact(f, fmt, fmt_len) || !skip(f, padded(size) - fmt_len))
        return fail(f, name, "truncated format chunk");
    const uint16_t tag = le16(fmt + 0);
    const uint16_t channels = le16(fmt + 2);
    const uint32_t rate = le32(fmt + 4);
    const uint16_t bits = le16(fmt + 14);
    const uint16_t ext_size = fmt_len >= 18 ? le16(fmt + 16) : 0;

    int data_found = 0;
    for (int n = 0; n < kMaxChunksBeforeData; ++n) {
        if (!read_chunk_header(f, id, &size))
            return fail(f, name, "no data chunk");
        if (memcmp(id, "data", 4) == 0) {
            data_found = 1;
            break;
        }
        if (!skip(f, padded(size)))
            return fail(f, name, "no data chunk");
    }
    if (!data_found)
        return fail(f, name, "no data chunk");

    int is_float;
    if (tag == kTagPcm || tag == kTagFloat) {
        is_float = tag == kTagFloat;
    } else if (tag == kTagExtensible) {
        if (ext_size < 22 || fmt_len < 40)
            return fail(f, name, "file format not supported");
        const unsigned char *guid = fmt + 24;
        if (memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0 || guid[1] != 0 || (guid[0] != 1 && guid[0] != 3))
            return fail(f, name, "file format not supported");
        is_float = guid[0] == 3;
    } else {
        return fail(f, name, "file format not supported");
    }
    const int bps = bits / 8;
    /* a size the readers cannot step by, or a count that cannot divide the data */
    const bool size_ok = is_float ? (bits == 32 || bits == 64) : (bits % 8 == 0 && bps >= 1 && bps <= 4);
    if (!size_ok || channels == 0 || channels > 64)
        return fail(f, name, "file format not supported");

    wav_t *w = static_cast<wav_t *>(calloc(1, sizeof(wav_t)));
    if (!w)
        return fail(f, name, "out of memory");
    w->stream = f;
    w->channels = channels;
    w->bytes_per_sample = bps;
    w->sample_rate = (int)rate;
    w->frames = (int64_t)size / ((int64_t)bps * channels);
    w->byte_swap = 0;
    w->is_float = is_float;
    w->samples_left = w->frames * channels;
    return w;
}

void wav_set_message_stream(FILE *stream) { g_messages = stream; }

wav_t *wav_open_read(const char *path, int headerless)
{
    if (!path)
        return nullptr;
    if (headerless) {
        if (g_messages)
            fprintf(g_messages, "%s: headerless input is not supported\n", path);
        return nullptr;
    }
    FILE *f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (!f) {
        perror(path);
        return nullptr;
    }
    return wav_open_read_stream(f, path);
}

int wav_read_int16(wav_t *w, short *out, int count, const int *map)
{
    if (!w)
        return 0;
    if (w->is_float)
        return read_converted(w, out, count, map,
                              [w](const unsigned char *p) { return (short)clip(float_sample(w, p) * 32768.0, -32768, 32767); });
    const int shift = 8 * w->bytes_per_sample - 16;
    return read_converted(w, out, count, map, [w, shift](const unsigned char *p) {
        int64_t x = int_sample(w, p);
        return (short)(shift >= 0 ? x >> shift : x * (1 << -shift));
    });
}

int wav_read_int24(wav_t *w, int *out, int count, const int *map)
{
    if (!w)
        return 0;
    if (w->is_float)
        return read_converted(w, out, count, map,
                              [w](const unsigned char *p) { return (int)clip(float_sample(w, p) * 8388608.0, -8388608, 8388607); });
    const int shift = 8 * w->bytes_per_sample - 24;
    return read_converted(w, out, count, map, [w, shift](const unsigned char *p) {
        int64_t x = int_sample(w, p);
        return (int)(shift >= 0 ? x >> shift : x * (1 << -shift));
    });
}

int wav_read_float32(wav_t *w, float *out, int count, const int *map)
{
    if (!w)
        return 0;
    if (w->is_float)
        return read_converted(w, out, count, map, [w](const unsigned char *p) { return (float)(float_sample(w, p) * 32768.0); });
    const double scale = w->bytes_per_sample == 1 ? 256.0 : 1.0 / (double)(1 << (8 * (w->bytes_per_sample - 2)));
    return read_converted(w, out, count, map, [w, scale](const unsigned char *p) { return (float)((double)int_sample(w, p) * scale); });
}

int wav_close(wav_t *w)
{
    if (!w)
        return EOF;
    int rc = fclose(w->stream);
    free(w);
    return rc;
}
