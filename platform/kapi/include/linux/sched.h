#ifndef _KAPI_LINUX_SCHED_H
#define _KAPI_LINUX_SCHED_H

#include <linux/types.h>
#include <linux/jiffies.h>
#include <linux/errno.h>
#include <kapi/sched.h>

#define current kapi_current()
#define sched_param kapi_sched_param
#define sched_setscheduler kapi_sched_setscheduler
#define SCHED_NORMAL KAPI_SCHED_NORMAL
#define SCHED_FIFO KAPI_SCHED_FIFO
#define SCHED_RR KAPI_SCHED_RR
#define set_current_state(s) kapi_set_current_state(s)
#define __set_current_state(s) kapi_set_current_state(s)
#define schedule_timeout_interruptible(t) (set_current_state(TASK_INTERRUPTIBLE), schedule_timeout(t))
#define schedule_timeout_uninterruptible(t) (set_current_state(TASK_UNINTERRUPTIBLE), schedule_timeout(t))

#endif
