/* Helpers of the overlay daemon's tests: a temporary board root and TGA files. */
#ifndef OVERLAY_TEST_UTIL_H
#define OVERLAY_TEST_UTIL_H

#include "tvo_physmem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace overlay_test {

/* A temporary folder made the board root (TVO_ROOT) for its lifetime. */
class TempRoot {
public:
    TempRoot()
    {
        char tmpl[] = "/dev/shm/overlayd_test_XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        dir_ = tmpl;
        setenv("TVO_ROOT", dir_.c_str(), 1);
    }
    ~TempRoot()
    {
        unsetenv("TVO_ROOT");
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!system(cmd.c_str());
    }
    const std::string &dir() const { return dir_; }
    /* Path of a board path under this root. */
    std::string at(const std::string &board_path) const { return dir_ + board_path; }
    void mkdirs(const std::string &board_path) const
    {
        std::string p = at(board_path);
        for (size_t i = 1; i <= p.size(); i++) {
            if (i == p.size() || p[i] == '/')
                mkdir(p.substr(0, i).c_str(), 0755);
        }
    }
    void write(const std::string &board_path, const std::string &text) const
    {
        std::string p = at(board_path);
        mkdirs(board_path.substr(0, board_path.rfind('/')));
        std::ofstream(p, std::ios::binary) << text;
    }

private:
    std::string dir_;
};

inline void put16(std::vector<uint8_t> &b, size_t off, unsigned v)
{
    b[off] = (uint8_t)(v & 0xFF);
    b[off + 1] = (uint8_t)(v >> 8);
}

struct TgaHeader {
    unsigned type = 2;
    unsigned depth = 32;
    unsigned width = 0, height = 0;
    unsigned x_org = 0, y_org = 0;
    unsigned id_len = 0;
    bool footer = true;
};

/* A TGA file: header, identification field of id_len bytes, `data` as pixel data, then
 * the TGA 2.0 footer when asked. */
inline std::vector<uint8_t> make_tga(const TgaHeader &h, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> b(18, 0);
    b[0] = (uint8_t)h.id_len;
    b[2] = (uint8_t)h.type;
    put16(b, 8, h.x_org);
    put16(b, 10, h.y_org);
    put16(b, 12, h.width);
    put16(b, 14, h.height);
    b[16] = (uint8_t)h.depth;
    b[17] = 0x28; /* top-left origin, 8 alpha bits */
    for (unsigned i = 0; i < h.id_len; i++)
        b.push_back((uint8_t)('a' + i % 26));
    b.insert(b.end(), data.begin(), data.end());
    if (h.footer) {
        for (int i = 0; i < 8; i++)
            b.push_back(0);
        const char sig[] = "TRUEVISION-XFILE.";
        b.insert(b.end(), sig, sig + sizeof sig); /* with its NUL */
    }
    return b;
}

inline std::vector<uint8_t> pixel_bytes(const std::vector<uint32_t> &px)
{
    std::vector<uint8_t> b(px.size() * 4);
    memcpy(b.data(), px.data(), b.size());
    return b;
}

/* An uncompressed w x h image of one colour at an origin. */
inline std::vector<uint8_t> solid_tga(unsigned w, unsigned h, unsigned x, unsigned y, uint32_t argb)
{
    TgaHeader hd;
    hd.width = w;
    hd.height = h;
    hd.x_org = x;
    hd.y_org = y;
    return make_tga(hd, pixel_bytes(std::vector<uint32_t>((size_t)w * h, argb)));
}

inline void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string &path)
{
    auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

} // namespace overlay_test

#endif
