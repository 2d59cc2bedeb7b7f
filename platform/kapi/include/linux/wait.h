/* Wait queues: the kernel's waiting macros over kapi/sched.h. */
#ifndef _KAPI_LINUX_WAIT_H
#define _KAPI_LINUX_WAIT_H

#include <linux/sched.h>
#include <linux/spinlock.h>

#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#define DEFINE_WAIT_FUNC(name, function)                                       \
    wait_queue_t name = { 0, kapi_current(), function,                         \
                          { &(name).task_list, &(name).task_list } }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
#define DECLARE_WAITQUEUE(name, tsk) \
    wait_queue_t name = { 0, tsk, default_wake_function, { 0, 0 } }

#define wake_up(x) __wake_up(x, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1, 0)
#define wake_up_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, nr, 0)
#define wake_up_all(x) __wake_up(x, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, 0)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, 0)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, 0)

/* The waits below return as the kernel's do; a condition that turns true just as the
 * time runs out still counts as met (at least 1 jiffy is returned). */
#define __kapi_wait_event(wq, condition, state, timeout)                      \
    ({                                                                         \
        long __ret = (timeout);                                                \
        DEFINE_WAIT(__wait);                                                   \
        for (;;) {                                                             \
            prepare_to_wait(&(wq), &__wait, state);                            \
            if (condition)                                                     \
                break;                                                         \
            if ((state) == TASK_INTERRUPTIBLE && signal_pending(kapi_current())) { \
                __ret = -ERESTARTSYS;                                          \
                break;                                                         \
            }                                                                  \
            __ret = schedule_timeout(__ret);                                   \
            if (!__ret) {                                                      \
                if (condition)                                                 \
                    __ret = 1;                                                 \
                break;                                                         \
            }                                                                  \
        }                                                                      \
        finish_wait(&(wq), &__wait);                                           \
        __ret;                                                                 \
    })

#define wait_event(wq, condition) \
    do { if (!(condition)) (void)__kapi_wait_event(wq, condition, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); } while (0)

#define wait_event_timeout(wq, condition, timeout) \
    ({ long __t = (timeout); (condition) ? (__t ? __t : 1) : __kapi_wait_event(wq, condition, TASK_UNINTERRUPTIBLE, __t); })

#define wait_event_interruptible(wq, condition) \
    ({ int __r = 0; if (!(condition)) { long __x = __kapi_wait_event(wq, condition, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); if (__x < 0) __r = (int)__x; } __r; })

#define wait_event_interruptible_timeout(wq, condition, timeout) \
    ({ long __t = (timeout); (condition) ? (__t ? __t : 1) : __kapi_wait_event(wq, condition, TASK_INTERRUPTIBLE, __t); })

#endif
