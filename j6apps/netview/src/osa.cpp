#include "osa.h"

#include "tvo_rt_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define OSA_ERROR(file, line, ...)                                                                                     \
    do {                                                                                                               \
        fprintf(stderr, " ERROR  (%s|%s|%d): ", file, __func__, line);                                                 \
        fprintf(stderr, __VA_ARGS__);                                                                                  \
    } while (0)

namespace {

OSA_ThrStarter g_starter = tvo_thread_create_rt;

uint32_t clamp_fifo(uint32_t pri)
{
    const uint32_t lo = (uint32_t)sched_get_priority_min(SCHED_FIFO);
    const uint32_t hi = (uint32_t)sched_get_priority_max(SCHED_FIFO);
    return pri > hi ? hi : pri < lo ? lo : pri;
}

/* Blocks until 'q' arrives on standard input; its end (or a read error) ends the wait too, so a
 * program without a terminal does not hang for ever. */
void wait_for_q()
{
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == 'q')
            return;
    }
}

} // namespace

extern "C" {

void OSA_setThrStarter(OSA_ThrStarter starter) { g_starter = starter ? starter : tvo_thread_create_rt; }

int OSA_mutexCreate(OSA_MutexHndl *m)
{
    pthread_mutexattr_t a;
    int status = pthread_mutexattr_init(&a);
    status |= pthread_mutex_init(m, &a);
    status |= pthread_mutexattr_destroy(&a);
    if (status) {
        OSA_ERROR("osa_mutex", 14, "OSA_mutexCreate() = %d \r\n", status);
    }
    return status;
}

int OSA_mutexDelete(OSA_MutexHndl *m)
{
    pthread_mutex_destroy(m);
    return 0;
}

int OSA_mutexLock(OSA_MutexHndl *m) { return pthread_mutex_lock(m); }

int OSA_mutexUnlock(OSA_MutexHndl *m) { return pthread_mutex_unlock(m); }

int OSA_thrCreate(OSA_ThrHndl *h, OSA_ThrEntryFunc entry, uint32_t pri, uint32_t stack, void *arg)
{
    pthread_attr_t a;
    int status = pthread_attr_init(&a);
    if (status) {
        OSA_ERROR("osa_thr", 15, "OSA_thrCreate() - Could not initialize thread attributes\n");
        return status;
    }
    if (stack)
        pthread_attr_setstacksize(&a, stack);
    struct sched_param sp;
    sp.sched_priority = (int)clamp_fifo(pri);
    status |= pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
    status |= pthread_attr_setschedpolicy(&a, SCHED_FIFO);
    status |= pthread_attr_setschedparam(&a, &sp);
    if (status) {
        OSA_ERROR("osa_thr", 35, "OSA_thrCreate() - Could not initialize thread attributes\n");
    } else {
        status = g_starter(h, &a, entry, arg);
        if (status) {
            OSA_ERROR("osa_thr", 42, "OSA_thrCreate() - Could not create thread [%d]\n", status);
            fprintf(stderr, " ASSERT (%s|%s|%d)\r\n", "osa_thr", "OSA_thrCreate", 43);
            wait_for_q();
        }
    }
    pthread_attr_destroy(&a);
    return status;
}

int OSA_thrJoin(OSA_ThrHndl *h) { return pthread_join(*h, nullptr); }

int OSA_thrDelete(OSA_ThrHndl *h)
{
    if (!h)
        return 0;
    pthread_cancel(*h);
    return pthread_join(*h, nullptr);
}

int OSA_thrChangePri(OSA_ThrHndl *h, uint32_t pri)
{
    struct sched_param sp;
    sp.sched_priority = (int)clamp_fifo(pri);
    return pthread_setschedparam(*h, SCHED_FIFO, &sp);
}

void OSA_thrExit(void *result) { pthread_exit(result); }

int OSA_semCreate(OSA_SemHndl *s, uint32_t maxCount, uint32_t initCount)
{
    int status = pthread_mutex_init(&s->lock, nullptr);
    status |= pthread_cond_init(&s->cond, nullptr);
    s->maxCount = maxCount ? maxCount : 1;
    s->count = initCount > s->maxCount ? s->maxCount : initCount;
    if (status)
        OSA_ERROR("osa_sem", 27, "OSA_semCreate() = %d \r\n", status);
    return status;
}

int OSA_semWait(OSA_SemHndl *s, uint32_t wait)
{
    int rc = 0;
    pthread_mutex_lock(&s->lock);
    if (s->count == 0 && wait == 0) {
        rc = -1;
    } else {
        while (s->count == 0)
            pthread_cond_wait(&s->cond, &s->lock);
        s->count--;
    }
    pthread_mutex_unlock(&s->lock);
    return rc;
}

int OSA_semSignal(OSA_SemHndl *s)
{
    int rc = 0;
    pthread_mutex_lock(&s->lock);
    if (s->count < s->maxCount) {
        s->count++;
        rc = pthread_cond_signal(&s->cond);
    }
    pthread_mutex_unlock(&s->lock);
    return rc;
}

int OSA_semDelete(OSA_SemHndl *s)
{
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->lock);
    return 0;
}

uint32_t OSA_getCurTimeInMsec(void)
{
    static int base_set = 0;
    static uint32_t base_ms = 0;
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) < 0)
        return 0;
    uint32_t now = (uint32_t)tv.tv_sec * 1000u + (uint32_t)tv.tv_usec / 1000u;
    if (!base_set) {
        base_set = 1;
        base_ms = now;
    }
    return now - base_ms;
}

void OSA_waitMsecs(uint32_t ms)
{
    struct timespec d = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L}, rem;
    while (nanosleep(&d, &rem) != 0 && errno == EINTR) {
        /* sleep on only for a remainder of at least a second and some nanoseconds */
        if (rem.tv_sec < 1 || rem.tv_nsec == 0)
            return;
        d = rem;
    }
}

int OSA_attachSignalHandler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = handler;
    sigaction(sig, &sa, nullptr);
    return 0;
}

uint32_t OSA_hexStrToVal(const char *text)
{
    uint32_t v = 0;
    for (const char *p = text; p && *p; p++) {
        uint32_t d = 0;
        if (*p >= '0' && *p <= '9')
            d = (uint32_t)(*p - '0');
        else if (*p >= 'A' && *p <= 'F')
            d = (uint32_t)(*p - 'A' + 10);
        else if (*p >= 'a' && *p <= 'f')
            d = (uint32_t)(*p - 'a' + 10);
        v = v * 16 + d;
    }
    return v;
}

} // extern "C"
