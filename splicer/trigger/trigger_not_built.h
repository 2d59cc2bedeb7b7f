/* The neighbours of trigger detection that are not built yet: video fingerprint verification
 * and the audio watermark task. Each call logs that its part is not built and fails, so that
 * a feature switched on in the configuration shows at once instead of silently doing nothing. */
#ifndef SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H
#define SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H

#include <stdint.h>

#include "afp_detect.h"

/* Video fingerprint verification: -1. */
int vfp_log_init(const char *threshold);
/* -1 (nothing started). */
int vfp_detect_init(int width, int height, int cache_width, const char *pix_fmt, int fps, const char *queue,
                    const char *answer_queue, void **handle);

/* Audio watermark task: -1 (not started). */
int awm_init(int audio_track_type, int channels, int primary_track);
/* -1 (nothing posted). */
int send_msg_to_awm(const char *msg, int len);

#endif
