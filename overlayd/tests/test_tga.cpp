#include "gfx_tga.h"
#include "overlay_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/mman.h>

using namespace overlay_test;

namespace {

class Tga : public ::testing::Test {
protected:
    TempRoot root;
    std::string path(const std::string &name) const { return root.dir() + "/" + name; }
    std::string save(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        write_file(path(name), bytes);
        return path(name);
    }
};

/* A picture with runs (for the run-length packets), noise (literal packets) and varied
 * alpha, as raw BGRA. */
std::vector<uint8_t> test_picture(unsigned w, unsigned h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> b;
    for (unsigned y = 0; y < h; y++) {
        for (unsigned x = 0; x < w; x++) {
            if (x < w / 2 || (y % 7) == 3) {
                uint8_t px[4] = {10, (uint8_t)(20 + y), 30, (uint8_t)(y * 11)};
                b.insert(b.end(), px, px + 4);
            } else {
                for (int i = 0; i < 4; i++)
                    b.push_back((uint8_t)rng());
            }
        }
    }
    return b;
}

TEST_F(Tga, FilesMadeByFfmpegLoadToFfmpegsOwnDecode)
{
    struct Case {
        unsigned w, h;
        int rle;
    } cases[] = {{37, 23, 0}, {37, 23, 1}, {300, 7, 1}, {1, 1, 1}, {129, 3, 1}, {64, 48, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " rle " + std::to_string(c.rle));
        std::string raw = save("in.raw", test_picture(c.w, c.h, c.w * 31 + c.h));
        std::string tga = path("ff.tga"), back = path("back.raw");
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::string enc = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgra -s " + size + " -i " + raw +
                          " -c:v targa -rle " + std::to_string(c.rle) + " " + tga;
        ASSERT_EQ(system(enc.c_str()), 0);
        std::string dec = "ffmpeg -nostdin -loglevel error -y -i " + tga + " -f rawvideo -pix_fmt bgra " + back;
        ASSERT_EQ(system(dec.c_str()), 0);
        auto expect = read_file(back);
        ASSERT_EQ(expect.size(), (size_t)c.w * c.h * 4);
        if (c.w * c.h > 16) { /* ffmpeg stores a tiny image raw when runs would not save space */
            ASSERT_EQ(read_file(tga)[2], c.rle ? 10 : 2);
        }

        uint32_t *px = nullptr;
        int w = 0, h = 0, x = -1, y = -1;
        ASSERT_EQ(gfx_tga_load_file(tga.c_str(), &px, &w, &h, &x, &y), 0);
        EXPECT_EQ(w, (int)c.w);
        EXPECT_EQ(h, (int)c.h);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(memcmp(px, expect.data(), expect.size()), 0);
        free(px);

        int iw = 0, ih = 0;
        EXPECT_EQ(gfx_tga_get_info(tga.c_str(), &iw, &ih), 0);
        EXPECT_EQ(iw * 1000 + ih, (int)(c.w * 1000 + c.h));
    }
}

TEST_F(Tga, HeaderChecks)
{
    std::vector<uint32_t> px(200 * 100);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = 0x80000000u | (uint32_t)i;
    TgaHeader ok;
    ok.width = 200;
    ok.height = 100;
    ok.x_org = 1700;
    ok.y_org = 950;
    uint32_t *out = nullptr;
    int w, h, x, y;
    ASSERT_EQ(gfx_tga_load_file(save("ok.tga", make_tga(ok, pixel_bytes(px))).c_str(), &out, &w, &h, &x, &y), 0);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(x, 1700);
    EXPECT_EQ(y, 950);
    EXPECT_EQ(out[199 * 100 + 5], px[199 * 100 + 5]);
    free(out);

    struct Bad {
        const char *what;
        TgaHeader h;
    } bad[] = {
        {"24 bits per pixel", [] { TgaHeader t; t.width = 4; t.height = 4; t.depth = 24; return t; }()},
        {"colour-mapped type 1", [] { TgaHeader t; t.width = 4; t.height = 4; t.type = 1; return t; }()},
        {"zero width", [] { TgaHeader t; t.width = 0; t.height = 4; return t; }()},
        {"zero height", [] { TgaHeader t; t.width = 4; t.height = 0; return t; }()},
    };
    for (const auto &b : bad) {
        out = nullptr;
        EXPECT_EQ(gfx_tga_load_file(save("bad.tga", make_tga(b.h, std::vector<uint8_t>(64, 1))).c_str(), &out, &w, &h,
                                    &x, &y),
                  -1)
            << b.what;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(gfx_tga_load_file(path("missing.tga").c_str(), &out, &w, &h, &x, &y), -1);
    /* only regular files: a FIFO without a writer is refused at once, not waited on */
    ASSERT_EQ(mkfifo(path("fifo.tga").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("dir.tga").c_str(), 0755), 0);
    for (const char *other : {"fifo.tga", "dir.tga"})
        EXPECT_EQ(gfx_tga_load_file(path(other).c_str(), &out, &w, &h, &x, &y), -1) << other;
    EXPECT_EQ(gfx_tga_load_file("/dev/zero", &out, &w, &h, &x, &y), -1);
    ASSERT_EQ(symlink(path("ok.tga").c_str(), path("link.tga").c_str()), 0);
    ASSERT_EQ(gfx_tga_load_file(path("link.tga").c_str(), &out, &w, &h, &x, &y), 0) << "a link to a file is followed";
    free(out);
    out = nullptr;
    /* a header and a footer need 44 bytes */
    auto tiny = make_tga(ok, {});
    tiny.resize(43);
    EXPECT_EQ(gfx_tga_load_file(save("tiny.tga", tiny).c_str(), &out, &w, &h, &x, &y), -1);
    /* a descriptor that already holds pixels is refused */
    uint32_t held = 0;
    gfx_tga_desc d{};
    d.file = path("ok.tga").c_str();
    d.pixels = &held;
    EXPECT_EQ(gfx_tga_load(&d, 1), GFX_TGA_LOAD_FAIL);
}

/* Loads `bytes` from memory that ends exactly at an inaccessible page: any read past the
 * file's end faults. */
int load_guarded(const std::vector<uint8_t> &bytes, uint32_t **px, int *w, int *h)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t span = (bytes.size() + page - 1) / page * page;
    auto *m = static_cast<uint8_t *>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (m == MAP_FAILED)
        return -2;
    mprotect(m + span, page, PROT_NONE);
    uint8_t *start = m + span - bytes.size();
    memcpy(start, bytes.data(), bytes.size());
    int rc = load_tga_mem(start, bytes.size(), px, w, h);
    munmap(m, span + page);
    return rc;
}

TEST_F(Tga, DataThatRunsPastTheEndIsNeverRead)
{
    uint32_t *px = nullptr;
    int w = 0, h = 0;
    /* an identification field longer than the rest of the file */
    TgaHeader idh;
    idh.width = 4;
    idh.height = 4;
    idh.footer = false;
    auto f = make_tga(idh, std::vector<uint8_t>(20, 7));
    f[0] = 255;
    EXPECT_EQ(load_guarded(f, &px, &w, &h), -1);
    /* one that reaches into the footer */
    idh.footer = true;
    auto g = make_tga(idh, std::vector<uint8_t>(8, 7));
    g[0] = 20;
    EXPECT_EQ(load_guarded(g, &px, &w, &h), -1);

    /* a literal packet of 128 pixels with 2 in the file: those 2 load, the rest is clear */
    TgaHeader rl;
    rl.type = 10;
    rl.width = 16;
    rl.height = 16;
    rl.footer = false;
    std::vector<uint8_t> data = {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(load_guarded(make_tga(rl, data), &px, &w, &h), 0);
    EXPECT_EQ(px[0], 0x04030201u);
    EXPECT_EQ(px[1], 0x08070605u);
    for (int i = 2; i < 16 * 16; i++)
        ASSERT_EQ(px[i], 0u) << i;
    free(px);
}

/* Leaves a freed block of the pixel buffer's size full of garbage, so that an
 * allocation that is not cleared would show it. */
void dirty_heap(size_t words)
{
    void *p = malloc(words * 4);
    memset(p, 0xAB, words * 4);
    free(p);
}

TEST_F(Tga, PixelsTheFileDoesNotSupplyAreTransparentBlack)
{
    uint32_t *px = nullptr;
    int w, h, x, y;
    /* uncompressed data shorter than the image */
    TgaHeader sh;
    sh.width = 8;
    sh.height = 8;
    std::vector<uint32_t> some(10, 0xFF123456u);
    std::string shortf = save("short.tga", make_tga(sh, pixel_bytes(some)));
    dirty_heap(64 + 128);
    ASSERT_EQ(gfx_tga_load_file(shortf.c_str(), &px, &w, &h, &x, &y), 0);
    EXPECT_EQ(px[9], 0xFF123456u);
    for (int i = 10; i < 64 + 128; i++)
        ASSERT_EQ(px[i], 0u) << i;
    free(px);

    /* a run-length file that ends inside a packet */
    TgaHeader rl;
    rl.type = 10;
    rl.width = 8;
    rl.height = 8;
    std::vector<uint8_t> data = {0x83, 0xAA, 0xBB, 0xCC, 0xDD, 0x05, 1, 2, 3};
    std::string cut = save("cut.tga", make_tga(rl, data));
    dirty_heap(64 + 128);
    ASSERT_EQ(gfx_tga_load_file(cut.c_str(), &px, &w, &h, &x, &y), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(px[i], 0xDDCCBBAAu);
    for (int i = 4; i < 64; i++)
        ASSERT_EQ(px[i], 0u) << i;
    free(px);
}

TEST_F(Tga, RunLengthEdges)
{
    uint32_t *px = nullptr;
    int w, h, x, y;
    /* a 5x5 image: 22 literal pixels, then a run of 128 where 3 remain */
    TgaHeader rl;
    rl.type = 11;
    rl.width = 5;
    rl.height = 5;
    std::vector<uint8_t> data = {0x15};
    for (int i = 0; i < 22; i++) {
        uint8_t p[4] = {(uint8_t)i, 0, 0, 0xFF};
        data.insert(data.end(), p, p + 4);
    }
    uint8_t run[5] = {0xFF, 9, 9, 9, 9};
    data.insert(data.end(), run, run + 5);
    ASSERT_EQ(gfx_tga_load_file(save("run.tga", make_tga(rl, data)).c_str(), &px, &w, &h, &x, &y), 0);
    EXPECT_EQ(px[21], 0xFF000015u);
    for (int i = 22; i < 25; i++)
        EXPECT_EQ(px[i], 0x09090909u);
    EXPECT_EQ(px[22 + 127], 0x09090909u) << "the surplus lies in the spare words";
    free(px);

    /* without the footer the whole rest of the file is pixel data */
    TgaHeader nf;
    nf.width = 2;
    nf.height = 1;
    nf.footer = false;
    nf.id_len = 3;
    ASSERT_EQ(gfx_tga_load_file(save("nf.tga", make_tga(nf, std::vector<uint8_t>(8 + 40, 0x11))).c_str(), &px, &w,
                                &h, &x, &y),
              0);
    EXPECT_EQ(px[0], 0x11111111u);
    EXPECT_EQ(px[1], 0x11111111u);
    free(px);
}

} // namespace
