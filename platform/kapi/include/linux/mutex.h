#ifndef _KAPI_LINUX_MUTEX_H
#define _KAPI_LINUX_MUTEX_H

#include <linux/semaphore.h>

#define DEFINE_MUTEX(name) struct mutex name = { __SEMAPHORE_INITIALIZER((name).sem, 1), 0 }

#endif
