#include "telvo_time.h"

#include <time.h>

TelvoTime readTelvoRealTimeClock(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    TelvoTime t;
    t.seconds = (int32_t)now.tv_sec;
    t.nanoseconds = (int32_t)now.tv_nsec;
    return t;
}
