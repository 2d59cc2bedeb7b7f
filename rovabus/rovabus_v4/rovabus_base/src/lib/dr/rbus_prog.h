/* The frame of the bus programs (rbus_fifo_dr, rbus_cfs): start-up steps that log one line
 * each, one recovery point in main for signals and library exceptions, and the back-trace
 * logged when a signal ends the program. */
#ifndef RBUS_PROG_H
#define RBUS_PROG_H

#include <log4c.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>

/* Recovery codes of main. */
#define RBUS_PROG_EXIT_DB_EXCEPTION 20
#define RBUS_PROG_EXIT_SIGNAL 21
#define RBUS_PROG_EXIT_LIB_EXCEPTION 23

/* Thrown by the exception callbacks: main catches it and leaves through its teardown with
 * `status`. Unwinding (rather than jumping) releases what the library holds on the way. */
struct RbusProgExit {
    int status;
};

/* The category of the step lines (e.g. &g_rbus_log_cat_fifo_dr). */
void rbus_prog_set_step_category(log4c_category_t **category);
/* main's recovery point (set from main's thread): the signal handler jumps there with 21. */
void rbus_prog_set_recovery(sigjmp_buf *recovery);

/* Around main's wait for the next input record. A stop signal (SIGINT, SIGTERM, SIGPIPE,
 * SIGQUIT) that comes during the wait ends it at once through the recovery point. One that
 * comes while main is at work is kept, since it may have landed in malloc, stdio or log4c,
 * which the teardown needs: rbus_prog_wait_begin then collects the back-trace and throws
 * RbusProgExit{21} instead of waiting. */
void rbus_prog_wait_begin(void);
void rbus_prog_wait_end(void);

/* INFO "[context] setup=%d, error=%d" when main_ret is nonzero, else "[context] completed"
 * (set-up) or "[context] dismantled" (teardown). */
void log_action(int setup, int main_ret, const char *context);
/* fopen that logs ERROR "[file_open] unable to open <path>" on failure. Add "e" to the mode
 * for a descriptor closed on exec. */
FILE *file_open(const char *path, const char *mode);

/* Installs signal_handler for SIGINT, SIGPIPE, SIGTERM, SIGQUIT, SIGABRT, SIGBUS, SIGSEGV,
 * SIGFPE and SIGILL. */
void rbus_prog_install_signal_handlers(void);
/* First signal: collects the back-trace and jumps to the recovery point with 21; a stop
 * signal while main is at work is kept for rbus_prog_wait_begin instead. A further signal
 * writes "too many signals" to standard error and exits at once with 1. The handler calls
 * async-signal-safe functions only (the back-trace's texts are looked up when displayed).
 * A stop signal that reaches another thread is passed on to main; a fault of another thread
 * writes its back-trace to standard error and exits at once with 21. */
void signal_handler(int signal_number);
int rbus_prog_num_signals(void);
int rbus_prog_last_signal(void);

void bt_collect_frames_and_symbols(void);
void bt_display_frames_and_symbols(void);
void bt_release_frames_and_symbols(void);

#endif
