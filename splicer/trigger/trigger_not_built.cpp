#include "trigger_not_built.h"

#include "tvo_log.h"

#define NB_CAT "com.telvo.rova.splicer.trigger"

namespace {
void not_built(const char *what, const char *fn)
{
    TVO_LOG(NB_CAT, 300, "%s: %s is not built yet", fn, what);
}
} // namespace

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
