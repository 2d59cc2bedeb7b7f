/* Records carried by the buffer-record queues of the display path and the audio path.
 * They describe buffers owned elsewhere and travel by value. */
#ifndef TVO_BUF_RECORDS_H
#define TVO_BUF_RECORDS_H

#include <cstdint>

/* One video frame: the display queues VLoop_Display_Q, Player_Display_Q and V4L2_DISPLAY_Q. */
struct VideoBufferInfo {
    unsigned char *buffer;  /* start of the frame buffer */
    uint32_t filled_len;    /* bytes of frame data */
    uint64_t timestamp_ms;  /* monotonic ms at which the frame is due on the output */
};

/* One block of audio (16-bit little-endian samples, channels interleaved): the audio pipes
 * and the per-track queues of the IP audio decoder. */
struct AudioBuffer {
    unsigned char *data;   /* start of the audio bytes */
    int32_t offset;        /* 0 in the pipes and the format converter */
    int32_t size;          /* bytes of valid data; on a write-area request the bytes wanted (0 = any) */
    int32_t area_size;     /* bytes of the area handed out (write) or read (read) */
    int32_t num_channels;  /* interleaved channels in data */
    uint32_t user_word;    /* carried along, not interpreted here */
    int64_t timestamp_ms;  /* time of the first sample, on the producer's clock */
    uint32_t user_word2;   /* carried along, not interpreted here */
};

/* Compare functions of the queues: 1 when both records describe the same buffer, else 0. */
int compare_display_nodes(VideoBufferInfo *given, VideoBufferInfo *listed);
int compare_nodes(AudioBuffer *given, AudioBuffer *listed);

#endif
