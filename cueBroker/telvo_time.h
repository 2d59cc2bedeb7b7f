/* Time value of the event library: seconds and nanoseconds of the real-time clock, each a
 * signed 32-bit word, compared seconds first. */
#ifndef CUEBROKER_TELVO_TIME_H
#define CUEBROKER_TELVO_TIME_H

#include <stdint.h>

struct TelvoTime {
    int32_t seconds;
    int32_t nanoseconds;
};

/* Nanoseconds that mark a start time nobody has set yet. */
#define TELVO_UNSET_NANOSECONDS 0x4581d3c5

/* The real-time clock as a time value. */
TelvoTime readTelvoRealTimeClock(void);

#endif
