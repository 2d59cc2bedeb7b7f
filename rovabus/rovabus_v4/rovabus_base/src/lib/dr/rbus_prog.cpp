#include "dr/rbus_prog.h"

#include "utils/rbus_log.h"

#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace {

log4c_category_t **g_step_category = nullptr;
sigjmp_buf *g_recovery = nullptr;
volatile sig_atomic_t g_num_signals = 0;
volatile sig_atomic_t g_last_signal = 0;

const int kMaxFrames = 50;
void *g_frames[kMaxFrames];
int g_num_frames = 0;
char **g_symbols = nullptr;

const log4c_category_t *step_category()
{
    return g_step_category ? *g_step_category : nullptr;
}

} // namespace

void rbus_prog_set_step_category(log4c_category_t **category)
{
    g_step_category = category;
}

void rbus_prog_set_recovery(sigjmp_buf *recovery)
{
    g_recovery = recovery;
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
    g_num_signals = g_num_signals + 1;
    g_last_signal = signal_number;
    if (g_num_signals > 1 || !g_recovery) {
        rbus_log(g_rbus_log_cat_signal_handler, LOG4C_PRIORITY_ERROR, "[%s] signal=%d. too many signals, aborting",
                 "signal_handler", signal_number);
        _exit(1);
    }
    bt_collect_frames_and_symbols();
    siglongjmp(*g_recovery, RBUS_PROG_EXIT_SIGNAL);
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
    g_num_frames = backtrace(g_frames, kMaxFrames);
    g_symbols = g_num_frames > 0 ? backtrace_symbols(g_frames, g_num_frames) : nullptr;
}

void bt_display_frames_and_symbols(void)
{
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
