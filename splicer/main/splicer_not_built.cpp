#include "splicer_not_built.h"

#include "tvo_log.h"

#define MAIN_CAT "com.telvo.rova.splicer.main"

namespace {
void not_built(const char *entry, const char *part)
{
    TVO_LOG(MAIN_CAT, LOG4C_PRIORITY_WARN, "%s: the %s is not built yet; nothing started", entry, part);
}
} // namespace

void *not_built_spotd_main_task_init(int, DisplayController *, DisplayPortQueue *, EventHandler *)
{
    not_built("spotd_main_task_init", "media player engine");
    return nullptr;
}

int not_built_spotd_main_task_set_aud_pb_hndl(void *, void *)
{
    not_built("spotd_main_task_set_aud_pb_hndl", "media player engine");
    return -1;
}
