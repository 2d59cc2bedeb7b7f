#include "tvo_frame_stamp.h"

#include <cstring>

namespace {

constexpr uint8_t kOne = 235;
constexpr uint8_t kZero = 16;
constexpr uint8_t kChroma = 128;
constexpr int kTolerance = 40;

/* Seven segments of a digit: a top, b upper right, c lower right, d bottom, e lower left,
 * f upper left, g middle. */
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct Canvas {
    uint8_t *p;
    size_t len;
    int width;
    int lines; /* lines that fit */

    void Fill(int x0, int y0, int w, int h, uint8_t y, uint8_t u, uint8_t v)
    {
        if (x0 < 0) {
            w += x0;
            x0 = 0;
        }
        if (y0 < 0) {
            h += y0;
            y0 = 0;
        }
        if (x0 + w > width)
            w = width - x0;
        if (y0 + h > lines)
            h = lines - y0;
        if (w <= 0 || h <= 0)
            return;
        /* whole pixel pairs, so chroma stays paired */
        int xs = x0 & ~1;
        int xe = (x0 + w + 1) & ~1;
        if (xe > width)
            xe = width & ~1;
        if (xe <= xs)
            return;
        /* one row of pixel pairs, then copies of it */
        size_t stride = (size_t)width * 2;
        uint8_t *first = p + (size_t)y0 * stride + (size_t)xs * 2;
        for (int x = xs; x < xe; x += 2) {
            uint8_t *q = first + (size_t)(x - xs) * 2;
            q[0] = y;
            q[1] = u;
            q[2] = y;
            q[3] = v;
        }
        size_t n = (size_t)(xe - xs) * 2;
        for (int yy = y0 + 1; yy < y0 + h; yy++)
            memcpy(p + (size_t)yy * stride + (size_t)xs * 2, first, n);
    }
};

void draw_digit(Canvas &c, int x, int y, int dw, int dh, int digit)
{
    int t = dw / 5; /* stroke */
    if (t < 2)
        t = 2;
    uint8_t s = kSegments[digit % 10];
    int half = dh / 2;
    if (s & 0x01)
        c.Fill(x, y, dw, t, 235, 128, 128);
    if (s & 0x02)
        c.Fill(x + dw - t, y, t, half, 235, 128, 128);
    if (s & 0x04)
        c.Fill(x + dw - t, y + half, t, dh - half, 235, 128, 128);
    if (s & 0x08)
        c.Fill(x, y + dh - t, dw, t, 235, 128, 128);
    if (s & 0x10)
        c.Fill(x, y + half, t, dh - half, 235, 128, 128);
    if (s & 0x20)
        c.Fill(x, y, t, half, 235, 128, 128);
    if (s & 0x40)
        c.Fill(x, y + half - t / 2, dw, t, 235, 128, 128);
}

void write_stamp_line(uint8_t *line, uint32_t number)
{
    for (int i = 0; i < TVO_FRAME_STAMP_PIXELS; i++) {
        uint32_t bit = i < 32 ? (number >> (31 - i)) & 1u : (~number >> (63 - i)) & 1u;
        uint8_t *q = line + (size_t)i * 2;
        q[0] = bit ? kOne : kZero;
        q[1] = kChroma; /* U for even pixels, V for odd ones: both neutral */
    }
}

} // namespace

extern "C" void tvo_frame_stamp_write(uint8_t *frame, size_t len, int width, uint32_t number)
{
    size_t line = (size_t)width * 2;
    if (!frame || width < TVO_FRAME_STAMP_PIXELS)
        return;
    for (int l = 0; l < 2; l++)
        if (len >= line * (size_t)(l + 1))
            write_stamp_line(frame + line * (size_t)l, number);
}

extern "C" int tvo_frame_stamp_read(const uint8_t *frame, size_t len, int width, int line, uint32_t *number)
{
    size_t ll = (size_t)width * 2;
    if (!frame || width < TVO_FRAME_STAMP_PIXELS || line < 0 || len < ll * (size_t)(line + 1))
        return 0;
    const uint8_t *p = frame + ll * (size_t)line;
    uint64_t bits = 0;
    for (int i = 0; i < TVO_FRAME_STAMP_PIXELS; i++) {
        int y = p[i * 2];
        int bit;
        if (y >= kOne - kTolerance && y <= kOne + 20)
            bit = 1;
        else if (y >= kZero - 16 && y <= kZero + kTolerance)
            bit = 0;
        else
            return 0;
        bits = (bits << 1) | (uint64_t)bit;
    }
    uint32_t n = (uint32_t)(bits >> 32);
    uint32_t check = (uint32_t)bits;
    if (check != ~n)
        return 0;
    if (number)
        *number = n;
    return 1;
}

extern "C" void tvo_frame_draw(uint8_t *frame, size_t len, int width, int height, uint32_t number)
{
    if (!frame || width < TVO_FRAME_STAMP_PIXELS || height <= 0)
        return;
    size_t line = (size_t)width * 2;
    int lines = (int)(len / line);
    if (lines > height)
        lines = height;
    Canvas c{frame, len, width, lines};

    /* background: a dark blue-grey, the same in every picture */
    c.Fill(0, 0, width, lines, 60, 150, 110);
    /* a bar that crosses the picture once every 100 frames */
    int bar_w = width / 40 > 4 ? width / 40 : 4;
    int bar_x = (int)((uint64_t)(number % 100) * (uint64_t)(width - bar_w) / 99);
    c.Fill(bar_x, height / 8, bar_w, height * 3 / 4, 180, 60, 200);

    /* the number in eight digits, centred */
    int dw = width / 14;
    int dh = dw * 2;
    int gap = dw / 3;
    int total = 8 * dw + 7 * gap;
    int x = (width - total) / 2;
    int y = (height - dh) / 2;
    uint32_t n = number;
    for (int i = 7; i >= 0; i--) {
        draw_digit(c, x + i * (dw + gap), y, dw, dh, (int)(n % 10));
        n /= 10;
    }
    tvo_frame_stamp_write(frame, len, width, number);
}
