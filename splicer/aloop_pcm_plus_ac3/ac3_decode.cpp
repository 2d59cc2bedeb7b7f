#include "ac3_decode.h"

#include "tvo_ring_buf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <a52dec/a52.h>
#include <a52dec/audio_out.h>
}

namespace {

/* ---------------------------------------------------------------- output drivers */

/* The system's drivers: 16-bit stereo into a byte ring. */
struct PcmOut {
    ao_instance_t ao; /* first: liba52's driver calls get this address back */
    TvoRingBuf *ring;
    int flags; /* the mix asked of liba52: A52_STEREO or A52_DOLBY */
    int sample_rate;
};

int pcm_setup(ao_instance_t *inst, int sample_rate, int *flags, sample_t *level, sample_t *bias)
{
    PcmOut *p = reinterpret_cast<PcmOut *>(inst);
    p->sample_rate = sample_rate;
    *flags = p->flags;
    *level = 1;
    *bias = 384;
    return 0;
}

int pcm_play(ao_instance_t *inst, int, sample_t *samples)
{
    PcmOut *p = reinterpret_cast<PcmOut *>(inst);
    int16_t out[256 * 2];
    ac3_convert_s16_2(samples, out);
    /* detection only loses this block when it lags this far behind */
    p->ring->WriteBuffer(reinterpret_cast<const uint8_t *>(out), (int)sizeof out);
    return 0;
}

void pcm_close(ao_instance_t *) {}

ao_instance_t *pcm_open_flags(TvoRingBuf *ring, int flags)
{
    PcmOut *p = static_cast<PcmOut *>(calloc(1, sizeof(PcmOut)));
    if (!p)
        return nullptr;
    p->ao.setup = pcm_setup;
    p->ao.play = pcm_play;
    p->ao.close = pcm_close;
    p->ring = ring;
    p->flags = flags;
    return &p->ao;
}

ao_instance_t *pcm_open(TvoRingBuf *ring) { return pcm_open_flags(ring, A52_STEREO); }
ao_instance_t *pcmdolby_open(TvoRingBuf *ring) { return pcm_open_flags(ring, A52_DOLBY); }
/* a52dec's own drivers (sound devices, files): not part of this build. */
ao_instance_t *absent_open(TvoRingBuf *) { return nullptr; }

struct OutputDriver {
    const char *name;
    ao_instance_t *(*open)(TvoRingBuf *ring);
};

const OutputDriver kDrivers[] = {
    {"oss", absent_open},       {"ossdolby", absent_open}, {"oss4", absent_open},      {"oss6", absent_open},
    {"wav", absent_open},       {"pcm", pcm_open},         {"wavdolby", absent_open},  {"pcmdolby", pcmdolby_open},
    {"aif", absent_open},       {"aifdolby", absent_open}, {"peak", absent_open},      {"peakdolby", absent_open},
    {"null", absent_open},      {"null4", absent_open},    {"null6", absent_open},     {"float", absent_open},
};

/* ---------------------------------------------------------------- decoding state */

constexpr int kHeaderBytes = 7;

struct DecodeState {
    a52_state_t *a52 = nullptr;
    ao_instance_t *output = nullptr;
    ao_instance_t *(*open)(TvoRingBuf *) = nullptr;
    uint8_t buf[kAc3MaxFrameBytes];
    int pos = 0;                 /* bytes gathered */
    int target = kHeaderBytes;   /* gathered up to here: the header, then the frame */
    /* kept across calls: a call may end between the header and the frame's end */
    int sample_rate = 0;
    int flags = 0;
};

DecodeState g_dec;

void free_output()
{
    if (g_dec.output) {
        ao_close(g_dec.output);
        free(g_dec.output);
        g_dec.output = nullptr;
    }
}

/* Decodes the gathered frame into the driver; false on any failure. */
bool decode_frame()
{
    if (!g_dec.output || !g_dec.a52)
        return false;
    sample_t level, bias;
    if (ao_setup(g_dec.output, g_dec.sample_rate, &g_dec.flags, &level, &bias))
        return false;
    g_dec.flags |= A52_ADJUST_LEVEL;
    if (a52_frame(g_dec.a52, g_dec.buf, &g_dec.flags, &level, bias))
        return false;
    for (int i = 0; i < 6; i++) {
        if (a52_block(g_dec.a52))
            return false;
        if (ao_play(g_dec.output, g_dec.flags, a52_samples(g_dec.a52)))
            return false;
    }
    return true;
}

} // namespace

void ac3_convert_s16_2(const float *samples, int16_t *out)
{
    /* With bias 384 and level 1 a sample s in [-1, 1) is the float 384 + s, whose low
     * mantissa bits are s in units of 2^-15: the bit pattern less that of 384.0f is the
     * 16-bit value. Outside [383, 385) it clips. */
    auto convert = [](float f) -> int16_t {
        int32_t i;
        memcpy(&i, &f, sizeof i);
        if (i > 0x43c07fff)
            return 32767;
        if (i < 0x43bf8000)
            return -32768;
        return (int16_t)(i - 0x43c00000);
    };
    for (int k = 0; k < 256; k++) {
        out[2 * k] = convert(samples[k]);
        out[2 * k + 1] = convert(samples[k + 256]);
    }
}

int ac3_decode_init(const char output_name[64], TvoRingBuf *ring)
{
    const OutputDriver *drv = nullptr;
    for (const OutputDriver &d : kDrivers)
        if (strncmp(d.name, output_name, 64) == 0) {
            drv = &d;
            break;
        }
    if (!drv) {
        fprintf(stderr, "Invalid video driver: %.64s\n", output_name);
        return 1;
    }
    ac3_decode_deinit();
    g_dec.open = drv->open;
    g_dec.output = g_dec.open(ring);
    if (!g_dec.output) {
        fprintf(stderr, "Can not open output\n");
        return 1;
    }
    g_dec.a52 = a52_init(0);
    if (!g_dec.a52) {
        fprintf(stderr, "A52 init failed\n");
        free_output();
        return 1;
    }
    return 0;
}

void ac3_decode_deinit()
{
    free_output();
    if (g_dec.a52) {
        a52_free(g_dec.a52);
        g_dec.a52 = nullptr;
    }
    g_dec.pos = 0;
    g_dec.target = kHeaderBytes;
}

int decode_ac3(const uint8_t *data, int len)
{
    if (data && len > 0)
        a52_decode_data(data, data + len);
    return 0;
}

void a52_decode_data(const uint8_t *start, const uint8_t *end)
{
    while (start < end) {
        int len = (int)(end - start);
        if (len > g_dec.target - g_dec.pos)
            len = g_dec.target - g_dec.pos;
        memcpy(g_dec.buf + g_dec.pos, start, (size_t)len);
        g_dec.pos += len;
        start += len;
        if (g_dec.pos < g_dec.target)
            continue;
        if (g_dec.target == kHeaderBytes) {
            int bit_rate;
            const int length = a52_syncinfo(g_dec.buf, &g_dec.flags, &g_dec.sample_rate, &bit_rate);
            /* a length outside the buffer is no frame of this stream either */
            if (length <= kHeaderBytes || length > kAc3MaxFrameBytes) {
                fprintf(stderr, "skip\n");
                memmove(g_dec.buf, g_dec.buf + 1, kHeaderBytes - 1);
                g_dec.pos = kHeaderBytes - 1;
                continue;
            }
            g_dec.target = length;
        } else {
            if (!decode_frame())
                fprintf(stderr, "error\n");
            g_dec.pos = 0;
            g_dec.target = kHeaderBytes;
        }
    }
}

int ac3_decode_gathered() { return g_dec.pos; }
int ac3_decode_target() { return g_dec.target; }
