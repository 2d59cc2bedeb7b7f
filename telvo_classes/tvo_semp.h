/* Counting semaphore of the media player engine: a condition variable, a mutex and a count.
 * Every call but semp_get_count works under the mutex. */
#ifndef TVO_SEMP_H
#define TVO_SEMP_H

#include <pthread.h>

typedef struct semp {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int count;
} semp;

/* Creates the condition and the mutex and sets the count; returns the mutex creation result. */
int semp_init(semp *s, int count);
/* Destroys the condition and the mutex. */
int semp_deinit(semp *s);
/* count + 1 and wakes one waiter. */
int semp_post(semp *s);
/* Waits while the count is 0, then count - 1. */
int semp_pend(semp *s);
/* Waits once, at most `ms` milliseconds of the real-time clock, when the count is 0.
 * Returns 0 after taking one from the count, 1 when the count is still 0. */
int semp_pend_timeout_msec(semp *s, unsigned ms);
/* Wakes one waiter without changing the count. */
int semp_signal(semp *s);
/* Waits once for a signal; the count is not changed. */
int semp_wait(semp *s);
/* count = 0. */
int semp_reset(semp *s);
/* The count, read without the mutex: a snapshot. */
int semp_get_count(semp *s);

#endif
