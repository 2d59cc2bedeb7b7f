#ifndef _KAPI_LINUX_KTHREAD_H
#define _KAPI_LINUX_KTHREAD_H

#include <linux/sched.h>
#include <linux/err.h>

#define kthread_run(threadfn, data, namefmt, ...)                                 \
    ({                                                                            \
        struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
        if (!IS_ERR(__k))                                                         \
            wake_up_process(__k);                                                 \
        __k;                                                                      \
    })

#endif
