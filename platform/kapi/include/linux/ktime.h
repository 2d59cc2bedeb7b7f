#ifndef _KAPI_LINUX_KTIME_H
#define _KAPI_LINUX_KTIME_H

#include <linux/types.h>
#include <kapi/hrtimer.h>

#endif
