/* The fault handler of splicer: SIGSEGV, SIGILL, SIGFPE, SIGBUS and SIGQUIT end the process
 * with an exception report and a back-trace on com.telvo.rova.splicer.main (and the splicer
 * fatal keepalive when keepalives are on), then abort().
 *
 * A fault of a thread (the kernel's SIGSEGV, ...) is reported from the handler: that thread
 * cannot go on. A signal sent from outside or raised (SIGQUIT above all) may land while the
 * thread holds a lock of malloc, stdio, log4c or the keepalive client, which the report
 * needs; the handler then only notes the signal, its thread's back-trace and the time, and
 * returns, and a thread of its own ("FaultReport") writes the report and aborts. */
#ifndef SPLICER_FAULT_H
#define SPLICER_FAULT_H

#include <signal.h>

namespace splicer {

/* Installs fault_handler (SA_SIGINFO, every signal masked while it runs) and starts the
 * reporting thread, with every signal blocked. Log4c must be up. 0, or -1 with errno. */
int install_fault_handler();

void fault_handler(int signal, siginfo_t *info, void *context);

} // namespace splicer

#endif
