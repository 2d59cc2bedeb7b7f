/* Seek in a stored TS file: where to start playing a file late or from a point inside it.
 * Gives the byte offset of the packet of the last H.264 IDR picture at or before the wanted
 * time, and the time, rounded down to a whole frame, from which the engine is to show the
 * file. One seek at a time in the process (its state is static); it runs on the caller's
 * thread. */
#ifndef SPOTD_TS_SEEK_H
#define SPOTD_TS_SEEK_H

#include <stdint.h>

typedef struct {
    char path[256];              /* the TS file */
    int32_t start_time_code_ms;  /* time of the segment's first I-frame (segment flag 0) */
    uint64_t byte_offset;        /* byte offset of the segment's first I-frame (segment flag 0) */
    int32_t offset_ms;           /* wanted time, counted from the start time */
    int32_t duration_ms;         /* play duration (carried, not used by the seek) */
    int32_t video_pid;           /* PID of the H.264 video */
    int32_t frame_rate;          /* frames per 100 s */
    uint8_t segment_flag;        /* 1: find the file's first I-frame and count from it */
} spotd_ts_seek_params_t;

typedef struct {
    uint64_t byte_offset;        /* offset of the chosen I-frame's packet */
    int32_t start_time_code_ms;  /* the chosen I-frame's time plus whole frames up to the wanted time */
} spotd_ts_seek_result;

/* 0 with `result` filled, or -1 when the wanted time lies outside the file's first and last
 * I-frames (or a search fails). */
int spotd_ts_seek(spotd_ts_seek_params_t *params, spotd_ts_seek_result *result);

#endif
