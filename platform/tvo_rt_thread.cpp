#include "tvo_rt_thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {
std::atomic<unsigned long> g_fallbacks{0};
}

extern "C" int tvo_thread_create_rt(pthread_t *thread, const pthread_attr_t *attr, void *(*entry)(void *), void *arg)
{
    int rc = pthread_create(thread, attr, entry, arg);
    int inherit = PTHREAD_INHERIT_SCHED;
    if (rc != EPERM || !attr || pthread_attr_getinheritsched(attr, &inherit) != 0 || inherit != PTHREAD_EXPLICIT_SCHED)
        return rc;
    pthread_attr_t plain;
    if (pthread_attr_init(&plain) != 0)
        return rc;
    size_t stack = 0;
    if (pthread_attr_getstacksize(attr, &stack) == 0)
        pthread_attr_setstacksize(&plain, stack);
    int detach = PTHREAD_CREATE_JOINABLE;
    if (pthread_attr_getdetachstate(attr, &detach) == 0)
        pthread_attr_setdetachstate(&plain, detach);
    rc = pthread_create(thread, &plain, entry, arg);
    pthread_attr_destroy(&plain);
    if (rc == 0 && g_fallbacks.fetch_add(1) == 0)
        fprintf(stderr, "real-time scheduling refused, threads start with default scheduling\n");
    return rc;
}

extern "C" unsigned long tvo_rt_fallbacks(void) { return g_fallbacks.load(); }
