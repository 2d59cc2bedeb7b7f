/* Capture input detection: which signal is present on a named input of the V4L2 capture
 * device /dev/video0. Reports in OpenMAX IL error codes. */
#ifndef J6_V4L2_CAPTURE_H
#define J6_V4L2_CAPTURE_H

#include "omx_il.h"

#include <cstdint>

typedef struct {
    int32_t isVideoDetect; /* 1 when a known standard was found */
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t frameInterval; /* microseconds */
    int32_t isInterlaced;
    int32_t vifBusWidth;   /* 8 or 16 */
} j6_v4l2_capture_status_t;

/* Selects `input` ("HDMI" when null), detects the standard (at most `retries` attempts 100 ms
 * apart; `retries` <= 0: until one succeeds), sets it and translates it. The status and the start
 * position are zeroed first. OMX_ErrorNone (also for an unlisted standard, which leaves the
 * status zero apart from vifBusWidth), OMX_ErrorHardware, or OMX_ErrorFormatNotDetected. */
OMX_ERRORTYPE j6_v4l2_capture_autodetect(uint32_t vipPort, const char *input, j6_v4l2_capture_status_t *status,
                                         uint32_t *startX, uint32_t *startY, int retries);

#endif
