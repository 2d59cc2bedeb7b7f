#include "dr/rbus_prog.h"

#include "utils/rbus_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

log4c_category_t **g_step_category = nullptr;
sigjmp_buf *g_recovery = nullptr;
pid_t g_main_tid = 0; /* the thread of main, which owns the recovery point */
volatile sig_atomic_t g_num_signals = 0;
volatile sig_atomic_t g_last_signal = 0;
volatile sig_atomic_t g_stop_pending = 0; /* a stop signal came while main was at work */
volatile sig_atomic_t g_waiting = 0;      /* main waits for the next record */

const int kMaxFrames = 50;
void *g_frames[kMaxFrames];
int g_num_frames = 0;
char **g_symbols = nullptr;

const log4c_category_t *step_category()
{
    return g_step_category ? *g_step_category : nullptr;
}

pid_t this_thread()
{
    return (pid_t)syscall(SYS_gettid);
}

/* Requests to stop, from outside or from a closed pipe; the others are faults of the thread. */
bool is_stop_signal(int signal_number)
{
    return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGPIPE ||
           signal_number == SIGQUIT;
}

/* Async-signal-safe: the return addresses only; their texts are looked up when displayed. */
void collect_frames()
{
    g_num_frames = backtrace(g_frames, kMaxFrames);
}

/* write(2) of a text, for the handler: log4c and stdio may be what the signal interrupted. */
void write_text(const char *text)
{
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= (size_t)w;
    }
}

[[noreturn]] void too_many_signals(int signal_number)
{
    /* "<tag>[signal_handler] signal=<n>. too many signals, aborting", straight to standard error */
    char number[16];
    int i = sizeof number - 1;
    number[i] = '\0';
    unsigned v = (unsigned)signal_number;
    do {
        number[--i] = (char)('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    write_text(rbus_log_exec_name());
    write_text("[signal_handler] signal=");
    write_text(number + i);
    write_text(". too many signals, aborting\n");
    _exit(1);
}

} // namespace

void rbus_prog_set_step_category(log4c_category_t **category)
{
    g_step_category = category;
}

void rbus_prog_set_recovery(sigjmp_buf *recovery)
{
    g_recovery = recovery;
    g_main_tid = this_thread();
    /* The first back-trace loads the unwinder; better here than inside a signal handler. */
    void *probe[2];
    (void)backtrace(probe, 2);
}

void log_action(int setup, int main_ret, const char *context)
{
    if (main_ret)
        rbus_log(step_category(), LOG4C_PRIORITY_INFO, "[%s] setup=%d, error=%d", context, setup, main_ret);
    else if (setup)
        rbus_log(step_category(), LOG4C_PRIORITY_INFO, "[%s] completed", context);
    else
        rbus_log(step_category(), LOG4C_PRIORITY_INFO, "[%s] dismantled", context);
}

FILE *file_open(const char *path, const char *mode)
{
    FILE *fp = path ? fopen(path, mode) : nullptr;
    if (!fp)
        rbus_log(step_category(), LOG4C_PRIORITY_ERROR, "[%s] unable to open %s", "file_open", path ? path : "");
    return fp;
}

void rbus_prog_install_signal_handlers(void)
{
    static const int signals[] = {SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGABRT, SIGBUS, SIGSEGV, SIGFPE, SIGILL};
    for (int s : signals) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = signal_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
}

void signal_handler(int signal_number)
{
    int saved_errno = errno;
    if (g_main_tid && this_thread() != g_main_tid) {
        if (is_stop_signal(signal_number)) {
            /* main takes it: the recovery point is its own */
            syscall(SYS_tgkill, getpid(), g_main_tid, signal_number);
            errno = saved_errno;
            return;
        }
        /* A fault of another thread: it cannot go on, nor jump to main's recovery point. */
        g_last_signal = signal_number;
        void *frames[kMaxFrames];
        int depth = backtrace(frames, kMaxFrames);
        write_text(rbus_log_exec_name());
        write_text("[signal_handler] fault in a thread other than main\n");
        backtrace_symbols_fd(frames, depth, STDERR_FILENO);
        _exit(RBUS_PROG_EXIT_SIGNAL);
    }
    g_num_signals = g_num_signals + 1;
    g_last_signal = signal_number;
    if (g_num_signals > 1 || !g_recovery)
        too_many_signals(signal_number);
    if (!is_stop_signal(signal_number) || g_waiting) {
        /* A fault of main (it cannot go on), or a stop while main only waits in a read, which
         * holds nothing: leave through the recovery point. */
        collect_frames();
        siglongjmp(*g_recovery, RBUS_PROG_EXIT_SIGNAL);
    }
    /* A stop at work: the signal may have landed in malloc, stdio or log4c, which the teardown
     * needs. Main stops when it next waits for a record (rbus_prog_wait_begin). */
    g_stop_pending = 1;
    errno = saved_errno;
}

void rbus_prog_wait_begin(void)
{
    g_waiting = 1;
    if (g_stop_pending) {
        g_waiting = 0;
        bt_collect_frames_and_symbols();
        throw RbusProgExit{RBUS_PROG_EXIT_SIGNAL};
    }
}

void rbus_prog_wait_end(void)
{
    g_waiting = 0;
}

int rbus_prog_num_signals(void)
{
    return g_num_signals;
}

int rbus_prog_last_signal(void)
{
    return g_last_signal;
}

void bt_collect_frames_and_symbols(void)
{
    bt_release_frames_and_symbols();
    collect_frames();
    g_symbols = g_num_frames > 0 ? backtrace_symbols(g_frames, g_num_frames) : nullptr;
}

void bt_display_frames_and_symbols(void)
{
    /* frames taken in a signal handler get their texts here */
    if (!g_symbols && g_num_frames > 0)
        g_symbols = backtrace_symbols(g_frames, g_num_frames);
    if (!g_symbols)
        return;
    for (int i = 0; i < g_num_frames; i++)
        rbus_log(step_category(), LOG4C_PRIORITY_FATAL, "BACKTRACE> %s", g_symbols[i]);
}

void bt_release_frames_and_symbols(void)
{
    free(g_symbols);
    g_symbols = nullptr;
    g_num_frames = 0;
}
