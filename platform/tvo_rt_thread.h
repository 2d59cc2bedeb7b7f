/* Starting a thread at a real-time policy where the process may not have one. On the board the
 * programs run as root and get their SCHED_FIFO/SCHED_RR; here (not root, outside ipcns-run) the
 * kernel refuses the policy with EPERM. The thread then starts with default scheduling, and the
 * process says so once. */
#ifndef TVO_RT_THREAD_H
#define TVO_RT_THREAD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* pthread_create; when it fails with EPERM and attr asks for explicit scheduling, starts the
 * thread again with inherited (default) scheduling, logging "real-time scheduling refused,
 * threads start with default scheduling" on standard error the first time. The result of
 * pthread_create. */
int tvo_thread_create_rt(pthread_t *thread, const pthread_attr_t *attr, void *(*entry)(void *), void *arg);

/* How many starts fell back so far. */
unsigned long tvo_rt_fallbacks(void);

#ifdef __cplusplus
}
#endif

#endif
