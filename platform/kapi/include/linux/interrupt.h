#ifndef _KAPI_LINUX_INTERRUPT_H
#define _KAPI_LINUX_INTERRUPT_H

#include <linux/irqflags.h>

#define in_interrupt() kapi_in_interrupt()
#define in_irq() kapi_in_interrupt()

#endif
