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
/* From the first module load on, every buffer this process maps in RAM is made ready in the
 * kernel's linear window too when it is mapped, not at its first DMA (the window is made then
 * if it does not exist yet). */
void kapi_mem_boot();

#endif
