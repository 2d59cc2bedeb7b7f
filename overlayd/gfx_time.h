/* Time values (seconds, microseconds) of the overlay daemon: scene display times and
 * sequence start times are wall-clock time values, as the senders write them. */
#ifndef GFX_TIME_H
#define GFX_TIME_H

#include <sys/time.h>

/* 1 when a is later than b, -1 when earlier, 0 when equal. */
int compare_timeval(const struct timeval *a, const struct timeval *b);
/* out = a - b and 0; -1 (out untouched) when a is earlier than b. */
int gfx_time_subtract(const struct timeval *a, const struct timeval *b, struct timeval *out);
/* out = t + ms milliseconds. */
void gfx_time_add_ms(const struct timeval *t, unsigned ms, struct timeval *out);
/* out = a + b. */
void gfx_time_add(const struct timeval *a, const struct timeval *b, struct timeval *out);

#endif
