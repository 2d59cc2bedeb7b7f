/* Time arithmetic on timespec values and the time texts of the command messages. */
#ifndef TVO_TIME_H
#define TVO_TIME_H

#include <stdint.h>
#include <time.h>

/* The system's one time base: the monotonic clock in milliseconds (seconds x 1000 +
 * nanoseconds / 1000000). Capture times, due times, live on/off and splice times use it. */
uint64_t tvo_monotonic_ms(void);

/* Milliseconds from `earlier` to `later`, truncated; 0 when `earlier` is the later one;
 * 4294967295 for a difference of that many milliseconds or more (an int holding the result
 * then reads -1). */
unsigned tvo_diffTime(const struct timespec *later, const struct timespec *earlier);

/* Adds `ms` milliseconds, keeping the nanoseconds below one second. */
void tvo_addTime(struct timespec *ts, unsigned ms);

/* "h:m:s.ms" (missing fields are 0) in milliseconds; the digits after the point are taken
 * as milliseconds as written (".5" is 5). */
int tvo_parseTimeOffset(const char *text);

/* "YYYY-MM-DDThh:mm:ss.uuuuuu" as local time: fields missing from the text keep the
 * current local values. Stores the time in `ts` and returns its seconds. Without a "T", or
 * when the text gives no valid time, `ts` gets the current real time and 0 is returned. */
int tvo_parseTime(const char *text, struct timespec *ts);

#endif
