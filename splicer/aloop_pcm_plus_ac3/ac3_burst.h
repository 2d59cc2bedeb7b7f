/* AC-3 syncframes at 48 kHz (ATSC A/52) and their IEC 61937 bursts on an AES3 pair.
 *
 * A burst on the two-channel stream, as 16-bit little-endian words:
 *   Pa 0xF872, Pb 0x4E1F, Pc (data type), Pd (payload length), then the AC-3 frame with the
 *   two bytes of every word swapped, then zero padding up to the 1536-frame burst period.
 * Everything here reads only the bytes it is given: the AC-3 pipe and the loop playback share
 * these checks so that the frame-size table and the CRC exist once. */
#ifndef ALOOP_AC3_BURST_H
#define ALOOP_AC3_BURST_H

#include <cstdint>

constexpr uint16_t kAc3SyncWord = 0x0B77;
constexpr uint16_t kIec61937Pa = 0xF872;
constexpr uint16_t kIec61937Pb = 0x4E1F;
/* Pa, Pb, Pc and Pd in front of the payload. */
constexpr int kIec61937PreambleBytes = 8;
/* Preamble plus the AC-3 header up to the byte with the frame size code (payload bytes 4-5). */
constexpr int kIec61937HeaderBytes = 16;
/* One AC-3 frame carries 1536 samples per channel: 32 ms at 48 kHz. */
constexpr int kAc3FrameMs = 32;
/* The largest 48 kHz frame (code 36 and 37, 640 kbit/s). */
constexpr int kAc3MaxFrameBytes = 2560;

/* Bytes of a 48 kHz frame for a frame size code; 0 for the codes 38 to 63, which name no
 * frame size. */
int ac3_frame_bytes_for_code(unsigned code);

/* Bytes of the frame whose header starts at `frame` (the code is the low six bits of byte 4);
 * 0 when fewer than 5 bytes are given or the code names no frame size. */
int ac3_frame_bytes(const uint8_t *frame, int len);

enum Ac3CrcResult {
    AC3_CRC_OK = 0,
    AC3_CRC_BAD_SIZE = -1, /* len is not the size the header's code names */
    AC3_CRC_MISMATCH = -2, /* crc1 or crc2 is not 0 */
};

/* The two CRC checks of a syncframe (CRC-16, generator 0x8005, MSB first, initial value 0):
 * crc1 over the bytes after the sync word up to five eighths of the frame, crc2 continuing
 * over the rest. A sound frame leaves both at 0. crc1 and crc2 are set (to 0 for
 * AC3_CRC_BAD_SIZE) when not null. */
Ac3CrcResult ac3_check_crc(const uint8_t *frame, int len, uint16_t *crc1, uint16_t *crc2);

enum Iec61937Burst {
    IEC61937_NO_PREAMBLE = 0,  /* no Pa, Pb at the start of the bytes, or fewer than 16 bytes */
    IEC61937_AC3_BURST = 1,    /* a preamble whose AC-3 header names a frame size */
    IEC61937_BAD_CODE = -1,    /* a preamble whose header carries a code of 38 to 63 */
};

/* Looks at the start of a two-channel burst stream (`len` bytes at `p`). For
 * IEC61937_AC3_BURST, *frame_bytes is the AC-3 frame size that follows the preamble; for
 * IEC61937_BAD_CODE, *frame_code is the code found. Pc and Pd are not looked at: a burst is
 * known by its preamble and the frame header inside it. */
Iec61937Burst iec61937_ac3_burst_at(const uint8_t *p, int len, int *frame_bytes, int *frame_code);

#endif
