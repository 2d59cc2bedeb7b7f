#include "trigger_not_built.h"

#include "tvo_log.h"

#define NB_CAT "com.telvo.rova.splicer.trigger"

namespace {
void not_built(const char *what, const char *fn)
{
    TVO_LOG(NB_CAT, 300, "%s: %s is not built yet", fn, what);
}
} // namespace

int trigger_verify_init(int, int, int, int, int)
{
    not_built("trigger verification", "trigger_verify_init");
    return -1;
}

int trigger_verify_start(afp_detect_ctx_t *, int, const char *, trigger_verify_cb, uint32_t, uint32_t)
{
    not_built("trigger verification", "trigger_verify_start");
    return -1;
}

void trigger_verify_add_frames(int64_t) {}

int trigger_det_handle_detect_message(afp_detect_ctx_t *, const char *)
{
    not_built("trigger verification", "trigger_det_handle_detect_message");
    return -1;
}

int vfp_log_init(const char *)
{
    not_built("video fingerprint verification", "vfp_log_init");
    return -1;
}

int vfp_detect_init(int, int, int, const char *, int, const char *, const char *, void **handle)
{
    if (handle)
        *handle = nullptr;
    not_built("video fingerprint verification", "vfp_detect_init");
    return -1;
}

int send_msg_to_awm(const char *, int)
{
    not_built("audio watermark detection", "send_msg_to_awm");
    return -1;
}
