#include "ac3_burst.h"

#include <boost/crc.hpp>

namespace {

/* 48 kHz column of the A/52 frame-size-code table, in 16-bit words, codes 0 to 37. */
constexpr uint16_t kFrameWords48k[38] = {
    64,  64,  80,  80,  96,  96,  112, 112, 128,  128,  160,  160,  192,  192,  224,  224,  256,  256,  320,
    320, 384, 384, 448, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280,
};
constexpr unsigned kNumCodes = sizeof kFrameWords48k / sizeof kFrameWords48k[0];

/* The AC-3 CRC: 16 bits, polynomial 0x8005, initial value 0, no reflection, no final xor. */
using Ac3Crc16 = boost::crc_optimal<16, 0x8005, 0, 0, false, false>;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

} // namespace

int ac3_frame_bytes_for_code(unsigned code)
{
    return code < kNumCodes ? 2 * kFrameWords48k[code] : 0;
}

int ac3_frame_bytes(const uint8_t *frame, int len)
{
    if (!frame || len < 5)
        return 0;
    return ac3_frame_bytes_for_code(frame[4] & 0x3F);
}

Ac3CrcResult ac3_check_crc(const uint8_t *frame, int len, uint16_t *crc1, uint16_t *crc2)
{
    if (crc1)
        *crc1 = 0;
    if (crc2)
        *crc2 = 0;
    const int bytes = ac3_frame_bytes(frame, len);
    if (bytes == 0 || len != bytes)
        return AC3_CRC_BAD_SIZE;
    /* A/52's frame_size_58, in words: (words >> 1) + (words >> 3). */
    const int words = bytes / 2;
    const int end58 = 2 * ((words >> 1) + (words >> 3));
    Ac3Crc16 crc;
    crc.process_bytes(frame + 2, end58 - 2);
    const uint16_t c1 = crc.checksum();
    crc.process_bytes(frame + end58, len - end58);
    const uint16_t c2 = crc.checksum();
    if (crc1)
        *crc1 = c1;
    if (crc2)
        *crc2 = c2;
    return (c1 == 0 && c2 == 0) ? AC3_CRC_OK : AC3_CRC_MISMATCH;
}

Iec61937Burst iec61937_ac3_burst_at(const uint8_t *p, int len, int *frame_bytes, int *frame_code)
{
    if (!p || len < kIec61937HeaderBytes)
        return IEC61937_NO_PREAMBLE;
    if (le16(p) != kIec61937Pa || le16(p + 2) != kIec61937Pb)
        return IEC61937_NO_PREAMBLE;
    /* Payload words are byte-swapped: AC-3 header byte 4 is the high byte of the word at
     * burst bytes 12-13. */
    const unsigned code = p[13] & 0x3F;
    const int bytes = ac3_frame_bytes_for_code(code);
    if (bytes == 0) {
        if (frame_code)
            *frame_code = (int)code;
        return IEC61937_BAD_CODE;
    }
    if (frame_bytes)
        *frame_bytes = bytes;
    return IEC61937_AC3_BURST;
}
