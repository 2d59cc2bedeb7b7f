#ifndef _KAPI_LINUX_SEMAPHORE_H
#define _KAPI_LINUX_SEMAPHORE_H

#include <linux/wait.h>

#define __SEMAPHORE_INITIALIZER(name, n) { { 0 }, n, __WAIT_QUEUE_HEAD_INITIALIZER((name).wait) }
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

#endif
