/* The buffer record of the media player engine's component queues: elementary-stream units,
 * PCM blocks and frames travel between the components as these records, copied by value.
 * A record names a buffer by its data address; the buffer itself stays where it is. */
#ifndef SPOTD_BUF_H
#define SPOTD_BUF_H

#include <stdint.h>

/* Display geometry the scaler attaches to an output frame while a squeeze runs; the
 * renderer applies it. Fifteen words; the last is not used. */
typedef struct spotd_squeeze_rec {
    int32_t active;              /* 1 while a squeeze runs */
    int32_t width;               /* current picture width */
    int32_t height;              /* current picture height */
    int32_t frame_height;        /* height plus middle padding */
    int32_t width_step;          /* output width - target width */
    int32_t height_step;         /* output height - target height */
    int32_t target_height;
    int32_t target_frame_height; /* target height plus its middle padding */
    int32_t target_width;
    int32_t phase;               /* 0 squeezing and holding, 1 restoring */
    int32_t x;                   /* position of the squeezed picture on the output */
    int32_t y;
    int32_t middle_padding;      /* of the current height */
    int32_t frames_left;         /* frames the squeeze still holds */
    int32_t unused;
} spotd_squeeze_rec_t;

typedef struct spotd_buf {
    uint8_t *data;               /* buffer address: the buffer's identity within its queue */
    int32_t offset;              /* bytes already consumed by a reader */
    int32_t index;               /* position at queue creation */
    int32_t filled_len;          /* bytes of valid data; 0 with `eos` ends a stream */
    int32_t capacity;            /* allocated size */
    int32_t time_ms;             /* presentation or play time of the content */
    int32_t eos;                 /* 1 in an end-of-stream marker */
    int32_t spare;               /* carried */
    int64_t frame_index;         /* video frames counted by the TS parse when the unit was queued */
    spotd_squeeze_rec_t squeeze; /* attached to an output frame by the scaler */
    int32_t reserved;            /* not carried by a put */
} spotd_buf_t;

#endif
