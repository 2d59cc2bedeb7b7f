#ifndef _KAPI_LINUX_HRTIMER_H
#define _KAPI_LINUX_HRTIMER_H

#include <linux/types.h>
#include <linux/ktime.h>

#ifndef CLOCK_MONOTONIC
#define CLOCK_MONOTONIC KAPI_CLOCK_MONOTONIC
#endif

#endif
