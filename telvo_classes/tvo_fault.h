/* Crash report of the daemons: a fatal signal writes one exception report and a back-trace
 * to the program's log, flushes every stream and aborts. */
#ifndef TVO_FAULT_H
#define TVO_FAULT_H

#include <signal.h>

/* Category the report is logged on; "com.telvo.rova.player3.spotd" unless changed before
 * the handler is installed ("com.telvo.rova.asrund" in asrund). */
void tvo_fault_set_category(const char *category);

/* Installs fault_handler for SIGSEGV, SIGILL, SIGFPE, SIGBUS and SIGQUIT, with signal
 * information and every signal blocked while it runs. Returns the last sigaction's result. */
int tvo_fault_signal_handler(void);

/* The handler: never returns. */
void fault_handler(int signal, siginfo_t *info, void *context);

/* The reason text of a signal and its si_code. */
const char *code2str(int code, int signal);

#endif
