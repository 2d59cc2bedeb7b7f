/* Thin wrapper of the V4L2 calls on the video output device "/dev/video2": YUYV frames,
 * interlaced field order, user-pointer buffers. All functions return 0 on success; a null
 * handle gives -1. */
#ifndef V4L2_DISPLAY_H
#define V4L2_DISPLAY_H

#define V4L2_DISPLAY_DEVICE "/dev/video2"

#include <stdint.h>

struct v4l2_display_handle {
    int fd;       /* device descriptor, -1 when not open */
    int width;
    int height;
    int num_bufs; /* user-pointer buffers: those requested, cut to what the device granted */
    int index;    /* index of the last buffer dequeued, -1 before the first */
    uint64_t shown_ms; /* when the last buffer dequeued went on air (monotonic ms), 0 unknown */
};

/* Allocates a handle and opens the device; null when the device cannot be set up. */
v4l2_display_handle *v4l2_display_init(int width, int height, int count);
/* Opens the device, clears the overlay's global alpha, sets the output format and requests
 * the user-pointer buffers. -1 open, -2 output format read back, -3 buffer request, or the
 * failing overlay ioctl's result. */
int v4l2_display_open(v4l2_display_handle *h);
int v4l2_display_stream_on(v4l2_display_handle *h);
/* Stops streaming, then closes and re-opens the device on the same handle. */
int v4l2_display_stream_off(v4l2_display_handle *h);
/* Queues one frame by user pointer; -7 on failure. */
int v4l2_put_video_addr(v4l2_display_handle *h, void *address, unsigned length, int index);
/* Waits for the device to release a shown buffer and returns its user pointer; -9 on failure. */
int v4l2_get_next_video_buffer(v4l2_display_handle *h, void **address);
/* Closes the device and frees the handle. */
void v4l2_display_deinit(v4l2_display_handle *h);

#endif
