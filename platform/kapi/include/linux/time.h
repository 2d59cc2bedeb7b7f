#ifndef _KAPI_LINUX_TIME_H
#define _KAPI_LINUX_TIME_H

#include <linux/types.h>

/* Same layout as the host's (64-bit longs), so the layer can take it as its own. */
struct timespec {
    long tv_sec;
    long tv_nsec;
};

#define MSEC_PER_SEC 1000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define NSEC_PER_MSEC 1000000L
#define NSEC_PER_USEC 1000L

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1

#endif
