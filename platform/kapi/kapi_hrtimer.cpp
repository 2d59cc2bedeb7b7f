/* High-resolution timers of the kernel-API layer (see kapi/hrtimer.h). */
#include <kapi/hrtimer.h>
#include <kapi/sched.h>

#include "kapi_internal.h"
#include "tvo_sim_thread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

struct TimerState {
    struct hrtimer *timer;
    bool queued = false;
    unsigned long gen = 0; /* changes at every arm and cancel */
    std::multimap<s64, TimerState *>::iterator pos;
};

struct Service {
    tvo::PiMutex m; /* shared by program threads and the timer thread */
    std::condition_variable_any cv;   /* the queue changed */
    std::condition_variable_any done; /* a callback ended */
    std::multimap<s64, TimerState *> queue;
    TimerState *running = nullptr;
    std::thread::id thread_id;
    pid_t thread_pid = 0;
    unsigned long fired = 0;
    /* the records by timer: a timer set up again at the same place (a module's record zeroed
     * and set up again) keeps its record */
    std::map<const struct hrtimer *, TimerState *> records;
};

Service &svc()
{
    static Service *s = new Service; /* lives as long as its thread */
    return *s;
}

s64 now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (s64)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void unqueue_locked(Service &s, TimerState *t)
{
    if (t->queued) {
        s.queue.erase(t->pos);
        t->queued = false;
    }
}

void enqueue_locked(Service &s, TimerState *t)
{
    unqueue_locked(s, t);
    t->pos = s.queue.emplace(t->timer->_expires.tv64, t);
    t->queued = true;
    s.cv.notify_all();
}

void run(Service &s)
{
    tvo::sim_hardware_priority();
    std::unique_lock<tvo::PiMutex> g(s.m);
    for (;;) {
        if (s.queue.empty()) {
            s.cv.wait(g);
            continue;
        }
        s64 due = s.queue.begin()->first;
        s64 now = now_ns();
        if (due > now) {
            s.cv.wait_for(g, std::chrono::nanoseconds(due - now));
            continue;
        }
        TimerState *t = s.queue.begin()->second;
        unsigned long gen = t->gen;
        /* Take the interrupt lock as a handler does; the timer may be cancelled or re-armed
         * meanwhile, which its generation shows. */
        g.unlock();
        kapi_irq_enter();
        g.lock();
        if (t->gen != gen || !t->queued || t->timer->_expires.tv64 > now_ns()) {
            g.unlock();
            kapi_irq_exit();
            g.lock();
            continue;
        }
        unqueue_locked(s, t);
        s.running = t;
        s.fired++;
        g.unlock();
        enum hrtimer_restart r = t->timer->function(t->timer);
        g.lock();
        s.running = nullptr;
        if (r == HRTIMER_RESTART && t->gen == gen)
            enqueue_locked(s, t);
        s.done.notify_all();
        g.unlock();
        kapi_irq_exit();
        g.lock();
    }
}

void ensure_thread_locked(Service &s)
{
    if (s.thread_pid == getpid())
        return;
    s.thread_pid = getpid();
    std::thread t = tvo::sim_thread(run, std::ref(s));
    s.thread_id = t.get_id();
    t.detach();
}

/* Caller holds s.m. */
TimerState *state_of(const struct hrtimer *timer)
{
    Service &s = svc();
    auto it = s.records.find(timer);
    return it == s.records.end() ? nullptr : it->second;
}

} // namespace

extern "C" {

ktime_t ktime_get(void)
{
    return ns_to_ktime((u64)now_ns());
}

void hrtimer_init(struct hrtimer *timer, int which_clock, enum hrtimer_mode mode)
{
    Service &s = svc();
    std::lock_guard<tvo::PiMutex> g(s.m);
    TimerState *t = state_of(timer);
    if (!t) {
        t = new TimerState;
        t->timer = timer;
        s.records[timer] = t;
    } else {
        unqueue_locked(s, t);
        t->gen++;
    }
    timer->kapi_state = t;
    timer->clock = which_clock;
    timer->mode = mode;
    timer->_expires.tv64 = 0;
}

int hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode)
{
    Service &s = svc();
    std::lock_guard<tvo::PiMutex> g(s.m);
    ensure_thread_locked(s);
    TimerState *t = state_of(timer);
    if (!t)
        return 0; /* never set up */
    int was = t->queued;
    t->gen++;
    timer->_expires.tv64 = mode == HRTIMER_MODE_REL ? now_ns() + tim.tv64 : tim.tv64;
    enqueue_locked(s, t);
    return was;
}

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
    Service &s = svc();
    std::lock_guard<tvo::PiMutex> g(s.m);
    TimerState *t = state_of(timer);
    if (!t)
        return 0;
    if (s.running == t && std::this_thread::get_id() != s.thread_id)
        return -1;
    int was = t->queued;
    unqueue_locked(s, t);
    t->gen++;
    return was;
}

int hrtimer_cancel(struct hrtimer *timer)
{
    Service &s = svc();
    std::unique_lock<tvo::PiMutex> g(s.m);
    TimerState *t = state_of(timer);
    if (!t)
        return 0;
    int was = t->queued;
    unqueue_locked(s, t);
    t->gen++;
    if (std::this_thread::get_id() != s.thread_id) {
        if (s.running == t)
            was = 1;
        s.done.wait(g, [&] { return s.running != t; });
    }
    return was;
}

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
    if (interval.tv64 <= 0)
        return 0;
    s64 delta = now.tv64 - timer->_expires.tv64;
    if (delta < 0)
        return 0;
    u64 n = (u64)(delta / interval.tv64) + 1;
    timer->_expires.tv64 += (s64)n * interval.tv64;
    return n;
}

u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
    return hrtimer_forward(timer, ktime_get(), interval);
}

int hrtimer_active(const struct hrtimer *timer)
{
    Service &s = svc();
    std::lock_guard<tvo::PiMutex> g(s.m);
    TimerState *t = state_of(timer);
    return t && (t->queued || s.running == t);
}

unsigned long kapi_hrtimer_fired(void)
{
    Service &s = svc();
    std::lock_guard<tvo::PiMutex> g(s.m);
    return s.fired;
}

} /* extern "C" */
