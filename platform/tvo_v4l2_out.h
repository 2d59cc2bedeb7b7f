/* Model of the V4L2 video output device (/dev/video2): a display that takes user-pointer
 * YUYV buffers and shows one per frame period of its own clock.
 *
 * Answers VIDIOC_G_FMT / VIDIOC_S_FMT (output and overlay), VIDIOC_REQBUFS (user pointers),
 * VIDIOC_QBUF, VIDIOC_DQBUF, VIDIOC_STREAMON, VIDIOC_STREAMOFF and poll. From STREAMON on, at
 * every frame period (vsync) the oldest queued buffer goes on air and the one it replaces
 * becomes dequeueable; with nothing queued the frame on air is shown again (a repeat), as a
 * display does. STREAMOFF (or closing the file that requested the buffers) stops the clock and
 * hands every buffer back.
 *
 * Recording: with a record path, every vsync appends the frame on air to that file as raw
 * YUYV (ffmpeg: -f rawvideo -pix_fmt yuyv422 -s WxH) and one line to "<path>.times":
 *     <monotonic ms of the vsync> <sequence of the buffer> <1 when a repeat, else 0>
 * The sequence counts QBUF calls from 0 since the buffers were requested. The files are written
 * by a thread of their own, shortly after each vsync; they are complete once the stream stops. */
#ifndef TVO_V4L2_OUT_H
#define TVO_V4L2_OUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tvo_v4l2_out_config {
    unsigned rate_num;       /* frames per second = rate_num / rate_den (25/1, 30000/1001) */
    unsigned rate_den;
    const char *record_path; /* NULL or "": no recording */
};

/* Registers the model for `path` (normally "/dev/video2"). 0, -EEXIST, or -EINVAL for a
 * zero rate. The record file is created (truncated) at the first STREAMON. */
int tvo_v4l2_out_register(const char *path, const struct tvo_v4l2_out_config *cfg);
/* Unregisters and frees the model; stops a running stream first. 0 or -ENOENT. */
int tvo_v4l2_out_unregister(const char *path);

struct tvo_v4l2_out_stats {
    uint64_t opens;      /* successful opens */
    uint64_t stream_ons; /* STREAMON calls that started the clock */
    uint64_t queued;     /* QBUF accepted */
    uint64_t dequeued;   /* DQBUF answered */
    uint64_t shown;      /* vsyncs that put a new buffer on air */
    uint64_t repeats;    /* vsyncs that showed the frame on air again */
    uint64_t record_lost; /* vsyncs left out of the recording: the writer fell too far behind */
    int held;            /* buffers the device holds now (queued + on air + done) */
    int max_held;        /* most buffers held at once since the buffers were requested */
    int streaming;       /* 1 while the clock runs */
    uint32_t width, height, pixelformat, field; /* output format */
    uint8_t global_alpha;                        /* overlay window */
};

/* Snapshot of the model's counters. 0, or -ENOENT. */
int tvo_v4l2_out_get_stats(const char *path, struct tvo_v4l2_out_stats *st);
/* Waits (up to timeout_ms) until every vsync so far is in the recording's files. 0, -ENOENT,
 * or -ETIMEDOUT. */
int tvo_v4l2_out_sync_record(const char *path, int timeout_ms);

/* Makes the next `count` calls of `request` (VIDIOC_QBUF, VIDIOC_DQBUF, VIDIOC_STREAMON, ...)
 * fail with `err` (a positive errno) before the model looks at them; a failed call changes
 * nothing. A new call for the same request replaces the previous script; count 0 ends it.
 * 0, -ENOENT, or -EINVAL. */
int tvo_v4l2_out_fail_next(const char *path, unsigned long request, int count, int err);

#ifdef __cplusplus
}
#endif

#endif
