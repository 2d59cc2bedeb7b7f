/* OS abstraction of the audio stages: threads, locks, counting semaphores, time. 0 or a POSIX
 * error number (or -1). */
#ifndef NETVIEW_OSA_H
#define NETVIEW_OSA_H

#include <pthread.h>
#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t OSA_MutexHndl;
typedef pthread_t OSA_ThrHndl;
typedef void *(*OSA_ThrEntryFunc)(void *);

typedef struct OSA_SemHndl {
    uint32_t count;
    uint32_t maxCount;
    pthread_mutex_t lock;
    pthread_cond_t cond;
} OSA_SemHndl;

int OSA_mutexCreate(OSA_MutexHndl *m);
int OSA_mutexDelete(OSA_MutexHndl *m);
int OSA_mutexLock(OSA_MutexHndl *m);
int OSA_mutexUnlock(OSA_MutexHndl *m);

/* A SCHED_FIFO thread at the priority clamped to the policy's range (compared unsigned: a
 * negative one is the maximum); stack 0: the default. Where the policy is refused the thread
 * starts with default scheduling. A thread that cannot start is reported, and the call waits for
 * 'q' on standard input (or its end) before it returns the error. */
int OSA_thrCreate(OSA_ThrHndl *h, OSA_ThrEntryFunc entry, uint32_t pri, uint32_t stack, void *arg);
int OSA_thrJoin(OSA_ThrHndl *h);
int OSA_thrDelete(OSA_ThrHndl *h);
int OSA_thrChangePri(OSA_ThrHndl *h, uint32_t pri);
void OSA_thrExit(void *result);

int OSA_semCreate(OSA_SemHndl *s, uint32_t maxCount, uint32_t initCount);
/* wait 0 on an empty semaphore: -1 at once; any other value: waits without limit */
int OSA_semWait(OSA_SemHndl *s, uint32_t wait);
int OSA_semSignal(OSA_SemHndl *s);
int OSA_semDelete(OSA_SemHndl *s);

uint32_t OSA_getCurTimeInMsec(void);
void OSA_waitMsecs(uint32_t ms);
int OSA_attachSignalHandler(int sig, void (*handler)(int));
uint32_t OSA_hexStrToVal(const char *text);

/* What OSA_thrCreate starts its threads with: pthread_create, unless a test puts in another. */
typedef int (*OSA_ThrStarter)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
void OSA_setThrStarter(OSA_ThrStarter starter);

#ifdef __cplusplus
}
#endif

#endif
