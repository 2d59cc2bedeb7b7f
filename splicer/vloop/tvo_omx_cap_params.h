/* Parameters of the live capture, filled by the program's start-up and copied into the capture
 * task and the capture component. */
#ifndef TVO_OMX_CAP_PARAMS_H
#define TVO_OMX_CAP_PARAMS_H

#include <cstdint>

struct tvo_omx_cap_params {
    int32_t width;          /* input width, pixels */
    int32_t height;         /* input height, lines */
    char mode[16];          /* input mode text, e.g. "1080i50" */
    char iface[32];         /* input interface text, e.g. "HD-SDI" */
    int32_t iface_kind;     /* capture hardware port: 1 not HD-SDI; HD-SDI: 4 for 576i/480i, else 3 */
    int32_t frame_rate;     /* input frames per second (25, 30, 60) */
    int32_t frame_delay;    /* loop delay in frames */
    int32_t interlaced;     /* 1 interlaced input, 0 progressive */
    int32_t vfp_method;     /* video fingerprint method */
    int32_t num_capture_bufs; /* written by VLoopCapture::Init */
};

/* Interface kind of an interface text and a mode text. */
int32_t tvo_omx_cap_iface_kind(const char *iface, const char *mode);

#endif
