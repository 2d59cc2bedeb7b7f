#ifndef _KAPI_LINUX_SPINLOCK_H
#define _KAPI_LINUX_SPINLOCK_H

#include <linux/irqflags.h>

#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define spin_lock_init(l) do { (l)->locked = 0; } while (0)
#define spin_lock(l) kapi_spin_lock(l)
#define spin_trylock(l) kapi_spin_trylock(l)
#define spin_unlock(l) kapi_spin_unlock(l)
#define spin_lock_irqsave(l, flags) do { local_irq_save(flags); kapi_spin_lock(l); } while (0)
#define spin_unlock_irqrestore(l, flags) do { kapi_spin_unlock(l); local_irq_restore(flags); } while (0)
#define spin_lock_irq(l) do { local_irq_disable(); kapi_spin_lock(l); } while (0)
#define spin_unlock_irq(l) do { kapi_spin_unlock(l); local_irq_enable(); } while (0)
#define spin_lock_bh(l) kapi_spin_lock(l)
#define spin_unlock_bh(l) kapi_spin_unlock(l)

#endif
