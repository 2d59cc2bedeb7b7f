/* Test-side writer of ".dvb" subtitle files: a subtitling descriptor, then records of one DVB
 * subtitle display set each (page composition, region composition, CLUT definition, one
 * object with a known bitmap in 8-bit pixel code strings, end of display set), or of any
 * payload a test wants. */
#ifndef DVB_FILE_GEN_H
#define DVB_FILE_GEN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dvbgen {

using Bytes = std::vector<uint8_t>;

inline void be(Bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}

inline void segment(Bytes &b, int type, int page_id, const Bytes &data)
{
    b.push_back(0x0F);
    b.push_back((uint8_t)type);
    be(b, page_id, 2);
    be(b, data.size(), 2);
    for (uint8_t v : data)
        b.push_back(v);
}

/* A bitmap of 8-bit CLUT indexes, row by row. */
struct Bitmap {
    int width, height;
    Bytes pixels;
    uint8_t at(int x, int y) const { return pixels[y * width + x]; }
};

/* A recognisable bitmap: a border of index 1, a diagonal of index 2, index 3 elsewhere, and
 * `seed` shifting a stripe of index 0 (transparent) so that bitmaps differ. */
inline Bitmap make_bitmap(int width, int height, int seed)
{
    Bitmap bm{width, height, Bytes(width * height)};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t v = 3;
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                v = 1;
            else if (x == y)
                v = 2;
            else if ((x + seed) % 7 == 0)
                v = 0;
            bm.pixels[y * width + x] = v;
        }
    return bm;
}

/* One field's pixel data: for each of its lines an 8-bit/pixel code string and the end of
 * object line code. */
inline Bytes field_data(const Bitmap &bm, int first_line)
{
    Bytes b;
    for (int y = first_line; y < bm.height; y += 2) {
        b.push_back(0x12); /* 8-bit/pixel code string */
        for (int x = 0; x < bm.width; x++) {
            const uint8_t v = bm.at(x, y);
            if (v) {
                b.push_back(v);
            } else {
                b.push_back(0x00); /* one pixel of colour 0 */
                b.push_back(0x01);
            }
        }
        b.push_back(0x00); /* end of string */
        b.push_back(0x00);
        b.push_back(0xF0); /* end of object line */
    }
    return b;
}

/* The PES data bytes of one display set showing `bm` at (x, y) on page `page_id`. */
inline Bytes display_set(int page_id, const Bitmap &bm, int x, int y, int version = 0)
{
    Bytes out;
    out.push_back(0x20); /* data_identifier */
    out.push_back(0x00); /* subtitle_stream_id */
    Bytes d;
    /* page composition: time-out 10 s, mode change, region 0 at (x, y) */
    d = {10, (uint8_t)(((version & 0xF) << 4) | (2 << 2) | 0x3), 0, 0};
    be(d, x, 2);
    be(d, y, 2);
    segment(out, 0x10, page_id, d);
    /* region composition: region 0 of bm's size plus a transparent column on the right (a
     * decoder may stop reading a code string once the region's line is full, before its end
     * code), 8-bit depth, CLUT 0, object 1 at (0, 0) */
    d = {0, (uint8_t)(((version & 0xF) << 4) | 0x07)};
    be(d, bm.width + 1, 2);
    be(d, bm.height, 2);
    d.push_back((3 << 5) | (3 << 2) | 0x3); /* level 8-bit, depth 8-bit */
    d.push_back(0);                         /* CLUT id */
    d.push_back(0);                         /* 8-bit background */
    d.push_back(0x03);                      /* 4- and 2-bit background 0 */
    be(d, 1, 2);                            /* object 1 */
    be(d, 0x0000, 2);                       /* bitmap object, provider 0, x 0 */
    be(d, 0xF000, 2);                       /* y 0 */
    segment(out, 0x11, page_id, d);
    /* CLUT 0: 0 transparent, 1 white, 2 red, 3 blue; Y Cr Cb T, full range */
    d = {0, (uint8_t)(((version & 0xF) << 4) | 0x0F)};
    const uint8_t entries[4][4] = {{16, 128, 128, 255}, {235, 128, 128, 0}, {81, 240, 90, 0}, {41, 110, 240, 0}};
    for (int i = 0; i < 4; i++) {
        d.push_back((uint8_t)i);
        d.push_back(0x21); /* 8-bit entry (the only depth used; ffmpeg keeps one depth an entry), full range */
        d.insert(d.end(), entries[i], entries[i] + 4);
    }
    segment(out, 0x12, page_id, d);
    /* object 1, coded as pixels, both fields */
    const Bytes top = field_data(bm, 0), bottom = field_data(bm, 1);
    d.clear();
    be(d, 1, 2);
    d.push_back((uint8_t)(((version & 0xF) << 4) | 0x01)); /* pixels, colours all modifying */
    be(d, top.size(), 2);
    be(d, bottom.size(), 2);
    d.insert(d.end(), top.begin(), top.end());
    d.insert(d.end(), bottom.begin(), bottom.end());
    if ((top.size() + bottom.size()) % 2)
        d.push_back(0x00); /* 8_stuff_bits: word alignment */
    segment(out, 0x13, page_id, d);
    segment(out, 0x80, page_id, {});
    out.push_back(0xFF);
    return out;
}

struct Record {
    uint64_t time27; /* 27 MHz */
    Bytes payload;
    uint32_t length_override = 0; /* nonzero: written as the record length instead */
};

inline uint64_t ms_to_27mhz(int64_t ms) { return (uint64_t)ms * 27000; }

/* Whole file bytes: descriptor (tag 0x59, 8 bytes of body) then the records. */
inline Bytes file_bytes(const std::vector<Record> &recs, const std::string &lang = "eng", int page_id = 1,
                        uint8_t tag = 0x59)
{
    Bytes b;
    b.reserve(64);
    b.push_back(tag);
    b.push_back(8);
    for (int i = 0; i < 3; i++)
        b.push_back((uint8_t)lang[i]);
    b.push_back(0x10);
    be(b, page_id, 2);
    be(b, page_id, 2);
    for (const Record &r : recs) {
        be(b, r.length_override ? r.length_override : 12 + r.payload.size(), 4);
        be(b, r.time27, 8);
        b.insert(b.end(), r.payload.begin(), r.payload.end());
    }
    return b;
}

inline bool write_file(const std::string &path, const Bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

} // namespace dvbgen

#endif
