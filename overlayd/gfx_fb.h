/* Framebuffer layers of the overlay: the graphics planes /dev/fb0 ... /dev/fb2, each
 * double-buffered (the renderer draws into the back buffer, then pans the display to it),
 * cleared by the DMA transfer device from a buffer of zeros kept in layer 0's memory, and
 * switched on and off through the plane switches of the video processing subsystem. */
#ifndef GFX_FB_H
#define GFX_FB_H

#include "ti81xxfb.h"

#include <linux/fb.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define GFX_MAX_LAYERS 3
#define GFX_FB_SYSFS_ENABLED "/sys/devices/platform/vpss/graphics%d/enabled"

struct gfx_fb_layer {
    char dev[16];           /* "/dev/fb0" ... */
    int nbufs;              /* buffers mapped: 3 for layer 0, 2 for the others */
    int fd;                 /* -1 while closed */
    struct fb_fix_screeninfo fix;
    struct fb_var_screeninfo var;
    struct ti81xxfb_region_params region;
    size_t buf_size;        /* line length x height */
    uint8_t *map;
    size_t map_len;
    uint8_t *buf_virt[2];
    uint32_t buf_phys[2];
    uint8_t *back_virt;     /* the buffer drawn into */
    uint32_t back_phys;
    int width, height;
};

struct gfx_fb {
    char mode[256];
    int num_layers;         /* 3 for "576i", else 2 */
    struct gfx_fb_layer layers[GFX_MAX_LAYERS];
    uint8_t *clear_virt;    /* zeros of one buffer's size: the third buffer of layer 0 */
    uint32_t clear_phys;
    int dma_fd;
    pthread_mutex_t mutex;  /* panning and the plane switches */
};

struct gfx_surface {
    const uint32_t *pixels; /* not owned */
    int width, height;
    int pitch;              /* row pitch in pixels */
    int fheight;            /* height of the image file */
};

/* Opens the layers of the configured video mode, the clear buffer and the DMA device, and
 * clears every back buffer. 0 (and *layers) or -1. */
int gfx_fb_create(struct gfx_fb **layers, int argc, char **argv);
void gfx_fb_destroy(struct gfx_fb *fb);

/* -22 (no surface) without pixels, -12 without memory, else 0. */
int gfx_fb_create_surface(struct gfx_fb *fb, struct gfx_surface **surface, const uint32_t *pixels, int width,
                          int height, int pitch, int fheight);
void gfx_fb_destroy_surface(struct gfx_fb *fb, struct gfx_surface *surface);
/* Copies the surface onto the layer's back buffer at x, y (cut at the edges); -22 when the
 * layer is not open. */
int gfx_fb_blit_surface(struct gfx_fb *fb, const struct gfx_surface *surface, int x, int y, int layer);

/* DMA clears of back buffers: one layer; every open layer whose flag is 1; every open layer. */
int gfx_fb_clearscreen_dmaxfer_layer(struct gfx_fb *fb, int layer);
int gfx_fblayers_clearscreen_dmaxfer(struct gfx_fb *fb, const int *flags);
int gfx_fb_clearscreen_dmaxfer(struct gfx_fb *fb);

/* Pans the display to the back buffer and makes the other buffer the back buffer. */
int gfx_fb_flip_layer(struct gfx_fb *fb, int layer);
int gfx_fblayers_flip(struct gfx_fb *fb, const int *flags);
int gfx_fb_flip(struct gfx_fb *fb);

/* Waits for the next vertical sync on layer 0: 0 or -1. */
int gfx_fb_waitforvsync(struct gfx_fb *fb);
/* Processor clears: every open layer's back buffer; a rectangle in both buffers of a
 * layer (-22 when the layer is not open). */
int gfx_fb_clearscreen(struct gfx_fb *fb);
int gfx_fb_clearrect(struct gfx_fb *fb, int x, int y, int width, int height, int layer);

/* Write "1" or "0" to the layer's plane switch: 0, or 1 when the layer is not open or
 * the switch cannot be opened, -1 when it cannot be written or closed. */
int gfx_fb_enable_layer(struct gfx_fb *fb, int layer);
int gfx_fb_disable_layer(struct gfx_fb *fb, int layer);

/* The geometry of a video mode: layer count, width and height. */
void gfx_fb_mode_geometry(const char *mode, int *num_layers, int *width, int *height);

#endif
