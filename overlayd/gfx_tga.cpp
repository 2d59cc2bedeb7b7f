#include "gfx_tga.h"

#include "tvo_neon.h"
#include "tvo_util.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kHeader = 18;
constexpr size_t kFooter = 26;
constexpr size_t kSpareWords = 128; /* room for a run-length packet that ends past the image */
constexpr char kSignature[] = "TRUEVISION-XFILE";

inline unsigned le16(const uint8_t *p)
{
    return (unsigned)p[0] | ((unsigned)p[1] << 8);
}

/* Decodes the image in data[0, size). 1 or 255. */
int decode(gfx_tga_desc *d, const uint8_t *data, size_t size, int mode)
{
    if (size < kHeader)
        return GFX_TGA_LOAD_FAIL;
    bool footer = size >= kHeader + kFooter && memcmp(data + size - 18, kSignature, 16) == 0;
    size_t id_len = data[0];
    size_t tail = footer ? kFooter : 0;
    /* An identification field that runs past the end of the file (or into its footer)
     * leaves no pixel data: refused, so nothing is read beyond the data. */
    if (kHeader + id_len + tail > size)
        return GFX_TGA_LOAD_FAIL;
    const uint8_t *pix = data + kHeader + id_len;
    size_t pix_len = size - kHeader - id_len - tail;

    unsigned type = data[2];
    if (type != 2 && type != 3 && type != 10 && type != 11)
        return GFX_TGA_LOAD_FAIL;
    if (data[16] != 32)
        return GFX_TGA_LOAD_FAIL;
    int w = (int)le16(data + 12), h = (int)le16(data + 14);
    if (w <= 0 || h <= 0 || (uint64_t)w * (uint64_t)h > 0x1FFFFFFFull)
        return GFX_TGA_LOAD_FAIL;
    d->width = w;
    d->height = h;
    d->x_org = (int)le16(data + 8);
    d->y_org = (int)le16(data + 10);
    if (!mode)
        return GFX_TGA_LOAD_OK;

    size_t npix = (size_t)w * (size_t)h;
    size_t words = npix + kSpareWords;
    /* Zeroed: pixels the file does not supply stay transparent black on air. */
    auto *buf = static_cast<uint32_t *>(calloc(words, 4));
    if (!buf) {
        d->width = 0;
        return GFX_TGA_LOAD_FAIL;
    }
    if (type == 2 || type == 3) {
        size_t n = pix_len < words * 4 ? pix_len : words * 4;
        memcpy_neon(buf, pix, n);
    } else {
        size_t p = 0, off = 0;
        while (p < npix) {
            if (pix_len - off < 5)
                break;
            unsigned hdr = pix[off++];
            size_t count = (hdr & 0x7F) + 1;
            if (hdr & 0x80) {
                uint32_t v;
                memcpy(&v, pix + off, 4);
                off += 4;
                memset4_neon(buf + p, v, count);
                p += count;
            } else {
                /* a literal packet is bounded by the end of the data */
                size_t avail = (pix_len - off) / 4;
                size_t n = count < avail ? count : avail;
                memcpy_neon(buf + p, pix + off, n * 4);
                off += n * 4;
                p += n;
                if (n < count)
                    break;
            }
        }
    }
    d->pixels = buf;
    return GFX_TGA_LOAD_OK;
}

} // namespace

int gfx_tga_load(gfx_tga_desc *d, int mode)
{
    if (!d || d->pixels)
        return GFX_TGA_LOAD_FAIL;
    if (!d->file) {
        if (!d->mem || d->mem_len == 0)
            return GFX_TGA_LOAD_FAIL;
        return decode(d, d->mem, d->mem_len, mode);
    }
    /* a FIFO or a device in place of an image must not hold the scene manager up */
    int fd = tvo_open_regular_file(d->file);
    if (fd < 0)
        return GFX_TGA_LOAD_FAIL;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 43) {
        close(fd);
        return GFX_TGA_LOAD_FAIL;
    }
    size_t size = (size_t)st.st_size;
    void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return GFX_TGA_LOAD_FAIL;
    }
    int rc = decode(d, static_cast<const uint8_t *>(map), size, mode);
    munmap(map, size);
    close(fd);
    return rc;
}

int gfx_tga_load_file(const char *file, uint32_t **pixels, int *width, int *height, int *x_org, int *y_org)
{
    gfx_tga_desc d{};
    d.file = file;
    if (!file || gfx_tga_load(&d, 1) != GFX_TGA_LOAD_OK)
        return -1;
    *pixels = d.pixels;
    *width = d.width;
    *height = d.height;
    *x_org = d.x_org;
    *y_org = d.y_org;
    return 0;
}

int gfx_tga_get_info(const char *file, int *width, int *height)
{
    gfx_tga_desc d{};
    d.file = file;
    if (!file || gfx_tga_load(&d, 0) != GFX_TGA_LOAD_OK)
        return -1;
    *width = d.width;
    *height = d.height;
    return 0;
}

int load_tga_mem(const uint8_t *mem, size_t len, uint32_t **pixels, int *width, int *height)
{
    gfx_tga_desc d{};
    d.mem = mem;
    d.mem_len = len;
    if (gfx_tga_load(&d, 1) != GFX_TGA_LOAD_OK)
        return -1;
    *pixels = d.pixels;
    *width = d.width;
    *height = d.height;
    return 0;
}
