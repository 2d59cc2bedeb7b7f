/* The IEC 61937 burst checks of the loop playbacks (splicer's and spotd's): where the burst of
 * a read starts, and whether its AC-3 frame passes its CRCs. The burst rides the pair of
 * channels 0 and N / 2, as the format converter lays stereo tracks out. */
#ifndef ALOOP_BURST_CHECK_H
#define ALOOP_BURST_CHECK_H

#include "tvo_buf_records.h"

/* The first frame of `buf` holding Pa on channel 0 and Pb on channel N / 2; -1 when none (or
 * fewer than two channels). */
int aloop_burst_preamble_frame(const AudioBuffer *buf, int num_channels);

/* True when the AC-3 frame behind a preamble at the buffer's start passes its two CRCs; false
 * (logged) when it fails them or does not fit the buffer, and for frame size codes 38 to 63,
 * which name no frame to check. */
bool aloop_burst_crc_ok(const AudioBuffer *buf, int num_channels);

#endif
