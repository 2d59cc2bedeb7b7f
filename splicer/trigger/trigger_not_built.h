/* The neighbour of trigger detection that is not built yet: video fingerprint verification.
 * Each call logs that its part is not built and fails, so that
 * a feature switched on in the configuration shows at once instead of silently doing nothing. */
#ifndef SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H
#define SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H

#include <stdint.h>

#include "afp_detect.h"
#include "awm_detect.h"

/* Video fingerprint verification: -1. */
int vfp_log_init(const char *threshold);
/* -1 (nothing started). */
int vfp_detect_init(int width, int height, int cache_width, const char *pix_fmt, int fps, const char *queue,
                    const char *answer_queue, void **handle);

#endif
