/* High-resolution timers of the kernel-API layer.
 *
 * Timers run on the monotonic clock. One timer thread of the layer (at the hardware priority)
 * fires them: the callback runs as an interrupt handler (the interrupt lock held,
 * kapi_in_interrupt() 1). A callback that returns HRTIMER_RESTART is queued again at its
 * (forwarded) expiry. hrtimer_cancel() waits for a running callback, unless called from that
 * callback; called with interrupts disabled it cannot meet a running callback, as on the
 * single-processor board. */
#ifndef KAPI_HRTIMER_H
#define KAPI_HRTIMER_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

typedef union {
    s64 tv64; /* nanoseconds */
} ktime_t;

#define KAPI_CLOCK_MONOTONIC 1

enum hrtimer_mode { HRTIMER_MODE_ABS = 0, HRTIMER_MODE_REL = 1 };
enum hrtimer_restart { HRTIMER_NORESTART = 0, HRTIMER_RESTART = 1 };

struct hrtimer {
    ktime_t _expires; /* monotonic nanoseconds */
    enum hrtimer_restart (*function)(struct hrtimer *);
    int clock;
    int mode;
    void *kapi_state; /* the layer's record (kept by the layer per timer address) */
};

static inline ktime_t ktime_set(long secs, unsigned long nsecs)
{
    ktime_t k;
    k.tv64 = (s64)secs * 1000000000LL + (s64)nsecs;
    return k;
}
static inline s64 ktime_to_ns(ktime_t k)
{
    return k.tv64;
}
static inline ktime_t ns_to_ktime(u64 ns)
{
    ktime_t k;
    k.tv64 = (s64)ns;
    return k;
}
static inline ktime_t ktime_add_ns(ktime_t k, u64 ns)
{
    k.tv64 += (s64)ns;
    return k;
}
static inline ktime_t ktime_sub(ktime_t a, ktime_t b)
{
    ktime_t k;
    k.tv64 = a.tv64 - b.tv64;
    return k;
}
static inline s64 ktime_to_us(ktime_t k)
{
    return k.tv64 / 1000;
}

/* The monotonic clock (CLOCK_MONOTONIC of the host). */
ktime_t ktime_get(void);

void hrtimer_init(struct hrtimer *timer, int which_clock, enum hrtimer_mode mode);
/* Arms (or re-arms) the timer; 0, or 1 when it was armed already. */
int hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode);
/* 0 not armed, 1 disarmed; waits for a running callback (see above). */
int hrtimer_cancel(struct hrtimer *timer);
/* 0 not armed, 1 disarmed, -1 the callback is running. */
int hrtimer_try_to_cancel(struct hrtimer *timer);
/* Moves the expiry forward by whole intervals until it lies after now; returns their number. */
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval);
/* 1 while armed or running. */
int hrtimer_active(const struct hrtimer *timer);
static inline ktime_t hrtimer_get_expires(const struct hrtimer *timer)
{
    return timer->_expires;
}

/* Timer expiries served since the start (tests). */
unsigned long kapi_hrtimer_fired(void);

KAPI_END_DECLS

#endif
