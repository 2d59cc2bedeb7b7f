/* Numbered test pictures of the simulated board (YUYV 4:2:2, two bytes a pixel).
 *
 * A picture shows its frame number in large digits and a bar that moves with the number, so a
 * person looking at a recording sees the programme run. The number is also stamped into the
 * first 64 pixels of the first two lines (one line per field), so a program can read it back:
 * pixels 0-31 carry the 32 bits of the number, most significant first, pixels 32-63 the bits of
 * its complement; a one is luma 235, a zero luma 16, chroma 128. Anything else there (black,
 * a torn or foreign picture) reads as no number. */
#ifndef TVO_FRAME_STAMP_H
#define TVO_FRAME_STAMP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_FRAME_STAMP_PIXELS 64

/* Draws picture `number` into `frame` (width x height pixels, lines of width x 2 bytes, `len`
 * bytes available; lines that do not fit are left out). Width must be at least 64. */
void tvo_frame_draw(uint8_t *frame, size_t len, int width, int height, uint32_t number);

/* Writes only the stamp into line 0 and, when `len` allows, line 1. */
void tvo_frame_stamp_write(uint8_t *frame, size_t len, int width, uint32_t number);

/* Reads the stamp of line 0 (`line` 1: of the second line). 1 and *number when a valid stamp
 * is there, else 0. Tolerates a luma error of up to 40 per pixel. */
int tvo_frame_stamp_read(const uint8_t *frame, size_t len, int width, int line, uint32_t *number);

#ifdef __cplusplus
}
#endif

#endif
