#include "tvo_semp.h"

#include <time.h>

/* The count is also read without the mutex (semp_get_count), so every access is atomic;
 * the mutex still orders the waits. */
static inline int count_get(const semp *s) { return __atomic_load_n(&s->count, __ATOMIC_RELAXED); }
static inline void count_set(semp *s, int v) { __atomic_store_n(&s->count, v, __ATOMIC_RELAXED); }

int semp_init(semp *s, int count)
{
    pthread_cond_init(&s->cond, nullptr);
    int rc = pthread_mutex_init(&s->mutex, nullptr);
    count_set(s, count);
    return rc;
}

int semp_deinit(semp *s)
{
    pthread_cond_destroy(&s->cond);
    return pthread_mutex_destroy(&s->mutex);
}

int semp_post(semp *s)
{
    pthread_mutex_lock(&s->mutex);
    count_set(s, count_get(s) + 1);
    int rc = pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

int semp_pend(semp *s)
{
    int rc = 0;
    pthread_mutex_lock(&s->mutex);
    while (count_get(s) == 0 && rc == 0)
        rc = pthread_cond_wait(&s->cond, &s->mutex);
    if (rc == 0)
        count_set(s, count_get(s) - 1);
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

int semp_pend_timeout_msec(semp *s, unsigned ms)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s->mutex);
    /* One wait only: a signal without a post (semp_signal) ends it early as well. */
    if (count_get(s) == 0)
        pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    int rc = 1;
    if (count_get(s) != 0) {
        count_set(s, count_get(s) - 1);
        rc = 0;
    }
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

int semp_signal(semp *s)
{
    pthread_mutex_lock(&s->mutex);
    int rc = pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

int semp_wait(semp *s)
{
    pthread_mutex_lock(&s->mutex);
    int rc = pthread_cond_wait(&s->cond, &s->mutex);
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

int semp_reset(semp *s)
{
    pthread_mutex_lock(&s->mutex);
    count_set(s, 0);
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

int semp_get_count(semp *s) { return count_get(s); }
