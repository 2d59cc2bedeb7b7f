#ifndef _KAPI_LINUX_COMPLETION_H
#define _KAPI_LINUX_COMPLETION_H

#include <linux/wait.h>

#define COMPLETION_INITIALIZER(work) { 0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#define DECLARE_COMPLETION_ONSTACK(work) struct completion work; init_completion(&work)
#define INIT_COMPLETION(x) ((x).done = 0)

#endif
