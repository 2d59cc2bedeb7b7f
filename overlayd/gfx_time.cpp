#include "gfx_time.h"

int compare_timeval(const struct timeval *a, const struct timeval *b)
{
    if (a->tv_sec != b->tv_sec)
        return a->tv_sec > b->tv_sec ? 1 : -1;
    if (a->tv_usec != b->tv_usec)
        return a->tv_usec > b->tv_usec ? 1 : -1;
    return 0;
}

int gfx_time_subtract(const struct timeval *a, const struct timeval *b, struct timeval *out)
{
    if (compare_timeval(a, b) < 0)
        return -1;
    struct timeval r;
    r.tv_sec = a->tv_sec - b->tv_sec;
    r.tv_usec = a->tv_usec - b->tv_usec;
    if (r.tv_usec < 0) {
        r.tv_sec--;
        r.tv_usec += 1000000;
    }
    *out = r;
    return 0;
}

static void normalise(struct timeval *t)
{
    while (t->tv_usec >= 1000000) {
        t->tv_sec++;
        t->tv_usec -= 1000000;
    }
}

void gfx_time_add_ms(const struct timeval *t, unsigned ms, struct timeval *out)
{
    struct timeval r = *t;
    r.tv_sec += ms / 1000;
    r.tv_usec += (suseconds_t)(ms % 1000) * 1000;
    normalise(&r);
    *out = r;
}

void gfx_time_add(const struct timeval *a, const struct timeval *b, struct timeval *out)
{
    struct timeval r;
    r.tv_sec = a->tv_sec + b->tv_sec;
    r.tv_usec = a->tv_usec + b->tv_usec;
    normalise(&r);
    *out = r;
}
