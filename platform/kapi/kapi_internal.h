/* Shared inside the kernel-API layer's implementation. */
#ifndef KAPI_INTERNAL_H
#define KAPI_INTERNAL_H

#include <kapi/types.h>

#include <string>

/* Runs the caller as an interrupt handler between these two: the interrupt lock is held
 * and kapi_in_interrupt() is 1. */
void kapi_irq_enter();
void kapi_irq_exit();

/* Appends one formatted line to the kernel log (level 0-7). */
void kapi_log_line(int level, const std::string &text);

#endif
