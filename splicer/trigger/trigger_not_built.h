/* The neighbour of trigger detection that is not built yet: the audio watermark task. Each call
 * logs that it is not built and fails, so that the feature switched on in the configuration
 * shows at once instead of silently doing nothing. */
#ifndef SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H
#define SPLICER_TRIGGER_TRIGGER_NOT_BUILT_H

#include <stdint.h>

#include "afp_detect.h"

/* Audio watermark task: -1 (not started). */
int awm_init(int audio_track_type, int channels, int primary_track);
/* -1 (nothing posted). */
int send_msg_to_awm(const char *msg, int len);

#endif
