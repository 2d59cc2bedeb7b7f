#ifndef _KAPI_LINUX_IRQFLAGS_H
#define _KAPI_LINUX_IRQFLAGS_H

#include <kapi/sched.h>

#define local_irq_save(flags) do { (flags) = kapi_irq_save(); } while (0)
#define local_irq_restore(flags) kapi_irq_restore(flags)
#define local_irq_disable() ((void)kapi_irq_save())
#define local_irq_enable() kapi_irq_restore(0)
#define irqs_disabled() kapi_irqs_disabled()

#endif
