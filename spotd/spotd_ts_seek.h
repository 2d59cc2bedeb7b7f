/* Where to start a TS file late: the byte offset of the first packet of the PES unit of the last
 * H.264 IDR access unit (I-frame) at or before a wanted time, and the time, rounded down to a
 * whole frame, from which the player shows the file. The file is read through one memory-mapped
 * window that moves over it; enciphered units (PES scrambling control 1) are deciphered to read
 * their type.
 *
 * Times are milliseconds from the PTS as the player keeps them: the low 32 bits of the PTS, read
 * as a signed number, divided by 90. */
#ifndef SPOTD_TS_SEEK_H
#define SPOTD_TS_SEEK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char path[256];             /* the TS file */
    int32_t start_time_code_ms; /* time of the segment's first I-frame (segment_flag 0) */
    uint64_t byte_offset;       /* byte offset of the segment's first I-frame (segment_flag 0) */
    int32_t offset_ms;          /* wanted time, counted from the start time */
    int32_t duration_ms;        /* play duration (carried, not used by the seek) */
    int32_t video_pid;          /* PID of the H.264 video */
    int32_t frame_rate;         /* frames per 100 s (2500, 2997, ...) */
    uint8_t segment_flag;       /* 1: count from the first I-frame of the file */
} spotd_ts_seek_params_t;

typedef struct {
    uint64_t byte_offset;       /* of the first packet of the chosen I-frame's PES unit */
    int32_t start_time_code_ms; /* the I-frame's time plus whole frames up to the wanted time */
} spotd_ts_seek_result;

/* 0 with `result` filled, or -1 (logged) when the wanted time lies outside the file's first
 * and last I-frames, or the file cannot be read or has no I-frame near the wanted time. Ends
 * the process only when memory is short. One seek at a time runs in a process; a second caller
 * waits. */
int spotd_ts_seek(spotd_ts_seek_params_t *params, spotd_ts_seek_result *result);

/* Type of the first coded slice of H.264 data: 1 IDR slice, 2 reference non-IDR slice, 3
 * non-reference slice; -1 when the data ends before a slice. */
int mpeg2ts_h264_get_frame_type(const char *data, int length);

#ifdef __cplusplus
}
#endif

#endif
