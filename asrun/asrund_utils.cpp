/* Time texts, column formats, the local time of day and the receive deadline. */
#include "asrund.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "tvo_log.h"

long long asrund_utils_convert_to_time(const char *text)
{
    size_t len = text ? strlen(text) : 0;
    /* A time text is a dozen characters; one that does not fit the working buffer is
     * refused rather than read in part. */
    if (!text || len >= ASRUND_TIME_BUF) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR, "Malformed command received \n");
        return -EINVAL;
    }
    char work[ASRUND_TIME_BUF];
    memcpy(work, text, len + 1);
    char *save = nullptr;
    const char *hh = strtok_r(work, ":", &save);
    const char *mm = hh ? strtok_r(nullptr, ":", &save) : nullptr;
    const char *ss = mm ? strtok_r(nullptr, ":.", &save) : nullptr;
    const char *ff = ss ? strtok_r(nullptr, ":.", &save) : nullptr;
    if (!hh || !mm || !ss) {
        TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_ERROR, "Malformed command received \n");
        return -EINVAL;
    }
    long long h = atoi(hh), m = atoi(mm), sec = atoi(ss), fr = ff ? atoi(ff) : 0;
    return (h * 3600 + m * 60 + sec) * 1000 + fr * 40;
}

void asrund_utils_format_duration(long long ms, char out[ASRUND_TIME_TEXT_LEN + 1])
{
    char tmp[64];
    snprintf(tmp, sizeof tmp, "%02d:%02d:%02d.%02d", (int)(ms / 3600000), (int)((ms % 3600000) / 60000),
             (int)((ms % 60000) / 1000), (int)((ms % 1000) / 40));
    /* Exactly the column's 11 characters, even for 100 hours or more. */
    memcpy(out, tmp, ASRUND_TIME_TEXT_LEN);
    out[ASRUND_TIME_TEXT_LEN] = '\0';
    for (int i = (int)strlen(tmp); i < ASRUND_TIME_TEXT_LEN; i++)
        out[i] = ' ';
}

std::string asrund_utils_format_status(int status, int width)
{
    if (width <= 0)
        return std::string();
    char tmp[ASRUND_COLUMN_BUF + 32];
    snprintf(tmp, sizeof tmp, "%0*d", width < ASRUND_COLUMN_BUF ? width : ASRUND_COLUMN_BUF - 1, status);
    return std::string(tmp).substr(0, (size_t)width);
}

long asrund_utils_get_tz_offset_seconds(void)
{
    time_t now = time(nullptr);
    struct tm local, utc;
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    local.tm_isdst = 0;
    utc.tm_isdst = 0;
    return (long)(mktime(&local) - mktime(&utc));
}

void init_start_of_day_seconds(asrund_settings *s)
{
    long tz = asrund_utils_get_tz_offset_seconds();
    long sec = (long)time(nullptr) + tz;
    s->start_of_day = sec - sec % ASRUND_DAY_SECONDS;
}

long asrund_time_of_day(const asrund_settings *s)
{
    return (long)time(nullptr) + asrund_utils_get_tz_offset_seconds() - s->start_of_day;
}

void asrund_set_time_out(asrund_settings *s, long seconds)
{
    TVO_LOG(ASRUND_MAIN_CATEGORY, LOG4C_PRIORITY_DEBUG, "Setting time out %d  \n", (int)seconds);
    struct timeval now;
    gettimeofday(&now, nullptr);
    s->deadline.tv_sec = now.tv_sec + seconds;
    s->deadline.tv_nsec = 0;
}
