/* Probes of a clip's video before it plays: one field per PES (PTS steps of half a frame) and
 * H.264 MBAFF coding. They decide how the TS parse counts frames and the interlace flag the
 * renderer gets. */
#ifndef SPOTD_VIDEO_PROBE_H
#define SPOTD_VIDEO_PROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds between the first two PTS values of `pid`'s PES packets (0 for a missing one);
 * -1 when the file cannot be opened. */
int get_video_pts_diff(const char *path, int pid);
/* 1 when the first PTS step is at most 20 ms in size (either sign), or the file cannot be
 * opened. */
int is_field_encoded(const char *path, int pid);

/* 1 when the first sequence parameter set of the H.264 byte stream says MBAFF, else 0; also
 * stored in *flag. Without a readable SPS *flag is left as it was and returned. */
int is_mbaff(const uint8_t *data, int length, int *flag);
/* The next NAL unit of an Annex B stream: its length (0 when none), start and end offsets. */
int find_nal_unit(const uint8_t *data, int length, int *nal_start, int *nal_end);
/* Removes emulation prevention bytes from `nal` (its header byte not copied) into `rbsp`
 * (room for *rbsp_length bytes). The RBSP length, or -1. *nal_length becomes the input bytes
 * consumed, *rbsp_length the bytes written. */
int nal_to_rbsp(const uint8_t *nal, int *nal_length, uint8_t *rbsp, int *rbsp_length);

#ifdef __cplusplus
}
#endif

#endif
