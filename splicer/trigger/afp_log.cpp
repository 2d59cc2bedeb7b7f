#include "audio_fingerprint.h"

#include "tvo_log.h"

#include <cstdarg>
#include <cstdio>

#define TRIGGER_LOG_CAT "com.telvo.rova.splicer.trigger"

/* Each formatted line is at most 255 characters. */
void afp_trigger_err_log(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    TVO_LOG(TRIGGER_LOG_CAT, LOG4C_PRIORITY_ERROR, "%s\n", line);
}

void afp_trigger_info_log(const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    TVO_LOG(TRIGGER_LOG_CAT, LOG4C_PRIORITY_INFO, "%s\n", line);
}
