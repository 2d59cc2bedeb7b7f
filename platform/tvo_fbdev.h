/* Model of the framebuffer devices of the graphics planes (/dev/fb0 ... /dev/fb2) of the
 * video processing subsystem, over the simulated physical memory.
 *
 * Each plane has its video memory in the simulated RAM (so every process of the board
 * root can map and read it) and answers FBIOGET_FSCREENINFO, FBIOGET_VSCREENINFO,
 * FBIOPUT_VSCREENINFO, FBIOPAN_DISPLAY, FBIO_WAITFORVSYNC (paced at the output frame rate
 * by one display clock per process), the driver's region-parameter requests
 * (ti81xxfb.h) and mmap. Its on/off switch is the file
 * "/sys/devices/platform/vpss/graphics<N>/enabled" under the board root (created with "1"
 * at registration when a root is set; the program writes it, the model reads it).
 *
 * Other processes see a plane through its info file (tvo_fbdev_read_info): video memory,
 * geometry, the pan offset on air and the switch; tvo_fbdev_read_frame copies the frame on
 * air. With a record path the model appends every frame that a pan puts on air to that
 * file (tvo_fbdev_record_next reads them back), so tests check what was shown frame by
 * frame; tvo_fbdev_write_png (and the tool tvo-fbdump) make a PNG through ffmpeg. */
#ifndef TVO_FBDEV_H
#define TVO_FBDEV_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_FBDEV_MAX_XRES 1920u
#define TVO_FBDEV_MAX_YRES 1080u
#define TVO_FBDEV_SYSFS_ENABLED "/sys/devices/platform/vpss/graphics%u/enabled"

struct tvo_fbdev_config {
    unsigned index;          /* N of /dev/fbN: names the plane switch and the info file */
    uint32_t vram_bytes;     /* 0: three 1920x1080x4 buffers for plane 0, two for the others */
    unsigned rate_num;       /* output frame rate rate_num / rate_den (25/1, 30000/1001) */
    unsigned rate_den;
    const char *record_path; /* NULL or "": no recording */
};

/* Registers the model for `path` and allocates its video memory (cleared). 0, -EEXIST,
 * -EINVAL (zero rate, index above 9), or the allocator's error. */
int tvo_fbdev_register(const char *path, const struct tvo_fbdev_config *cfg);
/* Unregisters; the memory is freed once the last open is closed. 0 or -ENOENT. */
int tvo_fbdev_unregister(const char *path);

/* Makes the next `count` calls of `request` (FBIOPUT_VSCREENINFO, FBIOPAN_DISPLAY, ...) on
 * the plane of `path` fail with `err` (a positive errno) before the model looks at them; a
 * failed call changes nothing. A new call for the same request replaces the previous script;
 * count 0 ends it. 0, -ENOENT, or -EINVAL. */
int tvo_fbdev_fail_next(const char *path, unsigned long request, int count, int err);

/* Registers /dev/fb0 ... /dev/fb2 as the board's start-up does. The frame rate comes from
 * TVO_FB_RATE ("25", "30000/1001"), else from display_rate of the board description
 * (tvo_board.h), else from splicer_output_mode of /etc/board.conf (29.97 for "1080i60" and
 * "480i", else 25); TVO_FB_RECORD names a folder in which plane N records to "fb<N>.rec".
 * Planes already registered are kept. 0 or the first error. */
int tvo_fbdev_register_board(void);

/* A plane as another process sees it. */
struct tvo_fbdev_info {
    uint32_t phys;          /* start of the video memory */
    uint32_t size;          /* bytes of video memory */
    uint32_t xres, yres;
    uint32_t xres_virtual, yres_virtual;
    uint32_t line_length;   /* bytes */
    uint32_t bits_per_pixel;
    uint32_t xoffset, yoffset; /* pan offset on air */
    uint64_t pans;
    uint32_t rate_num, rate_den; /* frame rate of the display clock */
    int enabled;            /* the plane switch: 1, 0, or -1 when it cannot be read */
};

/* "<physical memory file>.fb<N>". The buffer of tvo_path_r's size rules. */
char *tvo_fbdev_info_path(unsigned index, char *buf, size_t len);
/* 0, or -ENOENT when no model of this board root published plane `index`. */
int tvo_fbdev_read_info(unsigned index, struct tvo_fbdev_info *info);
/* Copies the frame on air (yres rows of xres 32-bit pixels) into `pixels`, which holds
 * max_pixels. 0, -ENOENT, -ENOSPC, -EINVAL (not 32 bits per pixel), -EFAULT. */
int tvo_fbdev_read_frame(unsigned index, struct tvo_fbdev_info *info, uint32_t *pixels, size_t max_pixels);

/* One recorded frame: the header as stored, then box_h rows of box_w pixels. Every pixel
 * outside the box is 0. */
struct tvo_fbdev_rec_hdr {
    char magic[4];       /* "FBR1" */
    uint32_t hdr_bytes;  /* sizeof this header */
    uint64_t mono_us;    /* time of the pan, CLOCK_MONOTONIC */
    uint64_t wall_us;    /* the same, CLOCK_REALTIME */
    uint64_t vsync;      /* the display clock's vsync from which the frame shows */
    uint32_t pan;        /* 1 for the plane's first pan */
    uint32_t xres, yres;
    uint32_t xoffset, yoffset;
    uint32_t box_x, box_y, box_w, box_h;
    uint32_t enabled;    /* the plane switch at the pan (1 also when unreadable) */
};

struct tvo_fbdev_frame {
    struct tvo_fbdev_rec_hdr hdr;
    uint32_t *pixels;    /* xres * yres, row by row; owned, grown by tvo_fbdev_record_next */
    size_t capacity;     /* pixels allocated */
};

/* Reads the next frame of a record file. 1 a frame, 0 at the end, -1 on a broken file. */
int tvo_fbdev_record_next(FILE *f, struct tvo_fbdev_frame *fr);
void tvo_fbdev_frame_release(struct tvo_fbdev_frame *fr);

/* Writes w x h ARGB pixels as a PNG through ffmpeg. 0 or -1. */
int tvo_fbdev_write_png(const uint32_t *pixels, unsigned w, unsigned h, const char *png_path);

#ifdef __cplusplus
}
#endif

#endif
