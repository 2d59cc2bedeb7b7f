#include "splicer_fault.h"

#include "splicer_config.h"
#include "tvo_fault.h"
#include "tvo_log.h"
#include "tvo_relay.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <initializer_list>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MAIN_CAT "com.telvo.rova.splicer.main"

namespace splicer {
namespace {

const int kDepth = 25;

/* What the report tells of one signal. */
struct Fault {
    int signal;
    int code;
    void *addr;
    int sig_errno;
    int last_errno;
    pid_t tid;
    time_t when;
    int depth;
    void *frames[kDepth];
};

log4c_category_t *g_cat;
bool g_reporter_up = false;
/* The sent signal being reported: the first one only. */
Fault g_sent;
std::atomic<bool> g_sent_taken{false};
sem_t g_sent_ready;

/* Async-signal-safe only (the back-trace machinery is loaded at installation). */
void note(Fault *f, int signal, const siginfo_t *info, int last_errno)
{
    f->signal = signal;
    f->code = info ? info->si_code : 0;
    f->addr = info ? info->si_addr : nullptr;
    f->sig_errno = info ? info->si_errno : 0;
    f->last_errno = last_errno;
    f->tid = (pid_t)syscall(SYS_gettid);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    f->when = now.tv_sec;
    f->depth = backtrace(f->frames, kDepth);
}

[[noreturn]] void report(const Fault &f)
{
    if (splicer_config_get_relay_enabled())
        SPLICER_relayKeepaliveSendFatalSate();
    char stamp[32];
    if (!ctime_r(&f.when, stamp))
        stamp[0] = '\0';
    log4c_category_log(g_cat, 300,
                       "\n********************************\n*      EXCEPTION CAUGHT        *\n"
                       "********************************\nProcess ID: %d\nThread ID: %d\nException: %s\n"
                       "Reason: %s\nFault Address: %p\nSignal error: %s\nLast error: %s\nTime stamp: %s",
                       (int)getpid(), (int)f.tid, strsignal(f.signal), code2str(f.code, f.signal), f.addr,
                       strerror(f.sig_errno), strerror(f.last_errno), stamp);
    char **lines = backtrace_symbols(f.frames, f.depth);
    if (lines) {
        for (int i = 0; i < f.depth; i++)
            log4c_category_log(g_cat, 300, "%s\n", lines[i]);
    }
    fflush(nullptr);
    abort();
}

/* A fault of the calling thread: reported from the handler, as that thread cannot go on and
 * the report is the last thing the process does. */
[[noreturn]] __attribute__((noinline)) void report_own_fault(int signal, const siginfo_t *info, int last_errno)
{
    Fault f;
    note(&f, signal, info, last_errno);
    report(f);
}

void *report_sent(void *)
{
    prctl(PR_SET_NAME, "FaultReport", 0, 0, 0);
    while (sem_wait(&g_sent_ready) != 0) {
    }
    report(g_sent);
}

} // namespace

void fault_handler(int signal, siginfo_t *info, void *)
{
    int last_errno = errno;
    /* si_code <= 0: kill, sigqueue, raise and the like; a quit request from the terminal
     * comes from the kernel, but is no fault of the thread it lands on either. */
    bool sent = signal == SIGQUIT || !info || info->si_code <= 0;
    if (!sent || !g_reporter_up)
        report_own_fault(signal, info, last_errno);
    if (!g_sent_taken.exchange(true)) {
        note(&g_sent, signal, info, last_errno);
        sem_post(&g_sent_ready);
    }
    errno = last_errno;
}

int install_fault_handler()
{
    g_cat = tvo_log_category(MAIN_CAT);
    {
        /* loads the back-trace machinery now, not inside the fault handler */
        void *frames[100];
        backtrace(frames, 100);
    }
    if (!g_reporter_up && sem_init(&g_sent_ready, 0, 0) == 0) {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        g_reporter_up = pthread_create(&t, &attr, report_sent, nullptr) == 0;
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    int rc = 0;
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGQUIT})
        if (sigaction(sig, &sa, nullptr) != 0)
            rc = -1;
    return rc;
}

} // namespace splicer
