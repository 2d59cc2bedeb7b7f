#include "trigger_not_built.h"

#include "tvo_log.h"

#define NB_CAT "com.telvo.rova.splicer.trigger"

namespace {
void not_built(const char *what, const char *fn)
{
    TVO_LOG(NB_CAT, 300, "%s: %s is not built yet", fn, what);
}
} // namespace

int awm_init(int, int, int)
{
    not_built("audio watermark detection", "awm_init");
    return -1;
}

int send_msg_to_awm(const char *, int)
{
    not_built("audio watermark detection", "send_msg_to_awm");
    return -1;
}
