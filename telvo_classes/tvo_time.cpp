#include "tvo_time.h"

#include <stdio.h>
#include <string.h>

unsigned tvo_diffTime(const struct timespec *later, const struct timespec *earlier)
{
    /* Exact integer nanoseconds: a double of epoch seconds loses the last millisecond, and
     * converting a double beyond the range of unsigned is undefined. */
    __int128 ns = ((__int128)later->tv_sec - earlier->tv_sec) * 1000000000 +
                  ((__int128)later->tv_nsec - earlier->tv_nsec);
    if (ns <= 0)
        return 0;
    __int128 ms = ns / 1000000;
    if (ms >= (__int128)4294967295u)
        return 4294967295u;
    return (unsigned)ms;
}

void tvo_addTime(struct timespec *ts, unsigned ms)
{
    ts->tv_sec += ms / 1000;
    ts->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += 1;
        ts->tv_nsec -= 1000000000L;
    }
}

int tvo_parseTimeOffset(const char *text)
{
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (!text)
        return 0;
    sscanf(text, "%d:%d:%d.%d", &hours, &minutes, &seconds, &millis);
    long long total = ((hours * 60LL + minutes) * 60 + seconds) * 1000 + millis;
    return (int)total;
}

int tvo_parseTime(const char *text, struct timespec *ts)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (!text || !strchr(text, 'T')) {
        *ts = now;
        return 0;
    }
    time_t secs = now.tv_sec;
    struct tm tm;
    localtime_r(&secs, &tm);
    int year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
    int hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec;
    long usec = 0;
    sscanf(text, "%4d-%2d-%2dT%d:%d:%d.%ld", &year, &month, &day, &hour, &minute, &second, &usec);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    /* Let mktime find daylight saving for the given date, not the current one. */
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == (time_t)-1 || usec < 0 || usec > 999999) {
        *ts = now;
        return 0;
    }
    ts->tv_sec = t;
    ts->tv_nsec = usec * 1000;
    return (int)t;
}

uint64_t tvo_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}
