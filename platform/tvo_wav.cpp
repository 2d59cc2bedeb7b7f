#include "tvo_wav.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
/* fmt chunk: 16 bytes of the basic record; the extensible record adds cbSize, valid bits,
 * channel mask and the 16-byte sub-format GUID, whose first two bytes are the format tag. */
constexpr size_t kFmtBasic = 16;
constexpr size_t kFmtExtensible = 40;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

extern "C" int tvo_wav_parse(const uint8_t *buf, size_t len, tvo_wav_info *out)
{
    if (!buf || !out || len < 12 || memcmp(buf, "RIFF", 4) != 0 || memcmp(buf + 8, "WAVE", 4) != 0)
        return -EINVAL;
    bool have_fmt = false;
    tvo_wav_info w = {};
    size_t pos = 12;
    while (len - pos >= 8) {
        const uint8_t *chunk = buf + pos;
        uint32_t size = le32(chunk + 4);
        pos += 8;
        size_t avail = len - pos;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < kFmtBasic || avail < kFmtBasic)
                return -EINVAL;
            const uint8_t *f = buf + pos;
            uint16_t tag = le16(f);
            if (tag == kFormatExtensible) {
                if (size < kFmtExtensible || avail < kFmtExtensible)
                    return -EINVAL;
                tag = le16(f + 24);
            }
            w.channels = le16(f + 2);
            w.rate = le32(f + 4);
            w.bits = le16(f + 14);
            if (tag != kFormatPcm || w.bits != 16 || w.channels == 0 || w.rate == 0 || le16(f + 12) != w.channels * 2)
                return -EINVAL;
            have_fmt = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt)
                return -EINVAL;
            size_t bytes = size < avail ? size : avail;
            size_t frame = (size_t)w.channels * 2;
            w.data_offset = pos;
            w.data_bytes = bytes - bytes % frame;
            *out = w;
            return 0;
        }
        /* chunks are padded to an even size */
        size_t skip = (size_t)size + (size & 1);
        if (skip > avail)
            return -EINVAL;
        pos += skip;
    }
    return -EINVAL;
}

extern "C" void tvo_wav_header(uint8_t out[TVO_WAV_HEADER_BYTES], unsigned channels, unsigned rate, uint32_t data_bytes)
{
    memcpy(out, "RIFF", 4);
    put32(out + 4, 36 + data_bytes);
    memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, kFormatPcm);
    put16(out + 22, (uint16_t)channels);
    put32(out + 24, rate);
    put32(out + 28, rate * channels * 2);
    put16(out + 32, (uint16_t)(channels * 2));
    put16(out + 34, 16);
    memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}
