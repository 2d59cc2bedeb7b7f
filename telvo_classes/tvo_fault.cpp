#include "tvo_fault.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <initializer_list>
#include <log4c.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const char *g_category = "com.telvo.rova.player3.spotd";
const int kBacktraceDepth = 25;
} // namespace

void tvo_fault_set_category(const char *category)
{
    if (category)
        g_category = category;
}

const char *code2str(int code, int signal)
{
    static const char *const ill[] = {"illegal opcode", "illegal operand", "illegal addressing mode",
                                      "illegal trap", nullptr, "privileged register",
                                      "coprocessor error", "internal stack error"};
    static const char *const fpe[] = {"integer divide by zero", "integer overflow",
                                      "floating point divide by zero", "floating point overflow",
                                      "floating point underflow", "floating point inexact result",
                                      "floating point invalid operation", "subscript out of range"};
    static const char *const segv[] = {"address not mapped to object",
                                       "invalid permissions for mapped object"};
    static const char *const bus[] = {"invalid address alignment", "non-existent physical address",
                                      "object specific hardware error"};
    static const char *const trap[] = {"process breakpoint", "process trace trap"};

    switch (code) {
    case SI_USER:
    case SI_TKILL: /* raise() sends through tgkill today */
        return "kill, sigsend or raise ";
    case 128:
        return "kernel";
    case -1:
        return "sigqueue";
    }
    const char *const *table = nullptr;
    int n = 0;
    switch (signal) {
    case SIGILL: table = ill; n = 8; break;
    case SIGFPE: table = fpe; n = 8; break;
    case SIGSEGV: table = segv; n = 2; break;
    case SIGBUS: table = bus; n = 3; break;
    case SIGTRAP: table = trap; n = 2; break;
    }
    if (table && code >= 1 && code <= n && table[code - 1])
        return table[code - 1];
    return "Unhandled signal handler";
}

void fault_handler(int signal, siginfo_t *info, void *context)
{
    int last_errno = errno;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    pid_t pid = getpid();
    pid_t tid = (pid_t)syscall(SYS_gettid);
    time_t secs = now.tv_sec;

    log4c_category_t *cat = log4c_category_get(g_category);
    log4c_category_log(cat, 0,
                       "\n********************************\n*      EXCEPTION CAUGHT        *\n"
                       "********************************\nProcess ID: %d\nThread ID: %d\nException: %s\n"
                       "Reason: %s\nFault Address: %p\nSignal error: %s\nLast error: %s\nTime stamp: %s",
                       (int)pid, (int)tid, strsignal(signal), code2str(info ? info->si_code : 0, signal),
                       info ? info->si_addr : nullptr, strerror(info ? info->si_errno : 0),
                       strerror(last_errno), ctime(&secs));

    void *frames[kBacktraceDepth];
    int depth = backtrace(frames, kBacktraceDepth);
    char **lines = backtrace_symbols(frames, depth);
    if (lines) {
        for (int i = 0; i < depth; i++)
            log4c_category_log(cat, 0, "%s\n", lines[i]);
    }
    fflush(nullptr);
    free(lines);
    abort();
}

int tvo_fault_signal_handler(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    int rc = 0;
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGQUIT})
        rc = sigaction(sig, &sa, nullptr);
    return rc;
}
