/* Loader of the TGA frames of the graphics sequences: 32-bit true-colour or grey images,
 * uncompressed or run-length encoded. Pixels come back as the 32-bit words stored in the
 * file (bytes B, G, R, A: the layers' ARGB words); rows in the order stored. */
#ifndef GFX_TGA_H
#define GFX_TGA_H

#include <stddef.h>
#include <stdint.h>

/* One load: input (a file name, or a memory block and its length; pixels wanted or only
 * the size) and output (size, origin, pixel buffer). */
struct gfx_tga_desc {
    const char *file;
    const uint8_t *mem;
    size_t mem_len;
    int width, height;
    int x_org, y_org;
    uint32_t *pixels; /* (width * height + 128) words, owned by the caller after a load */
};

#define GFX_TGA_LOAD_OK 1
#define GFX_TGA_LOAD_FAIL 255
/* mode 1: pixels wanted; 0: only the size and origin. 1 (success) or 255. */
int gfx_tga_load(struct gfx_tga_desc *d, int mode);

/* 0 with the pixel buffer (free() it), size and origin; -1 and nothing stored otherwise. */
int gfx_tga_load_file(const char *file, uint32_t **pixels, int *width, int *height, int *x_org, int *y_org);
/* Only the size: 0 or -1. */
int gfx_tga_get_info(const char *file, int *width, int *height);
/* From a memory block: 0 or -1. */
int load_tga_mem(const uint8_t *mem, size_t len, uint32_t **pixels, int *width, int *height);

#endif
