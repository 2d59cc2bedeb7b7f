/* Tasks, interrupts, spinlocks, wait queues, completions, semaphores, mutexes, time and
 * kernel threads of the kernel-API layer (see kapi/sched.h). */
#include <kapi/sched.h>
#include <kapi/printk.h>

#include "kapi_internal.h"
#include "tvo_sim_thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long ERESTARTSYS = 512; /* the kernel's own "restart the call" */
constexpr auto kJiffy = std::chrono::milliseconds(1000 / HZ);

struct KTask {
    std::mutex m;
    std::condition_variable cv;
    task_struct ts{};
    bool sigpending = false;
    /* kernel threads */
    std::atomic<bool> should_stop{false};
    bool exited = false;
    int result = 0;
    std::thread thr;
};

struct TlsTask {
    KTask *t = nullptr;
    bool owned = false;
    ~TlsTask()
    {
        if (owned)
            delete t;
    }
};
thread_local TlsTask tls_task;

void name_task(KTask *t, const char *name)
{
    snprintf(t->ts.comm, sizeof t->ts.comm, "%s", name);
}

KTask *cur()
{
    if (!tls_task.t) {
        KTask *t = new KTask;
        t->ts.state = TASK_RUNNING;
        t->ts.pid = (int)syscall(SYS_gettid);
        t->ts.kapi_task = t;
        char name[16] = "user";
        prctl(PR_GET_NAME, name, 0, 0, 0);
        name_task(t, name);
        tls_task.t = t;
        tls_task.owned = true;
    }
    return tls_task.t;
}

KTask *task_of(struct task_struct *p)
{
    return p ? static_cast<KTask *>(p->kapi_task) : nullptr;
}

/* ---- the interrupt lock ---- */
/* Program threads take it at normal priority (a driver's list operations in a request); with
 * priority inheritance such a holder, preempted on a busy host, is raised to the priority of the
 * interrupt (DMA completion, timer) that waits, as a processor with interrupts disabled is
 * never preempted. */
tvo::PiMutex &irq_mutex()
{
    static tvo::PiMutex *m = new tvo::PiMutex;
    return *m;
}
thread_local unsigned long tls_irq_depth = 0;
thread_local int tls_in_irq = 0;

void atomic_context_check(const char *what)
{
    if (tls_irq_depth || tls_in_irq)
        printk(KERN_ERR "BUG: %s while atomic (interrupts disabled or in interrupt)\n", what);
}

/* Wakes the tasks of q; the caller holds q->lock. */
void wake_up_locked(wait_queue_head_t *q, unsigned mode, int nr_exclusive, void *key)
{
    wait_queue_t *curr, *next;
    list_for_each_entry_safe(curr, next, &q->task_list, task_list)
    {
        unsigned flags = curr->flags;
        if (curr->func(curr, mode, 0, key) && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
            break;
    }
}

/* One sleeper on q until woken, done (via `ready`) or out of time. Called and returns with
 * q->lock held and interrupts "disabled" as saved in *flags. */
template <typename Ready>
long wait_locked(wait_queue_head_t *q, long timeout, long state, unsigned long *flags, Ready ready, bool *signalled)
{
    wait_queue_t wait;
    kapi_init_wait_entry(&wait);
    wait.func = default_wake_function;
    wait.flags |= WQ_FLAG_EXCLUSIVE;
    list_add_tail(&wait.task_list, &q->task_list);
    *signalled = false;
    do {
        if (state == TASK_INTERRUPTIBLE && signal_pending(kapi_current())) {
            *signalled = true;
            break;
        }
        kapi_set_current_state(state);
        kapi_spin_unlock(&q->lock);
        kapi_irq_restore(*flags);
        timeout = schedule_timeout(timeout);
        *flags = kapi_irq_save();
        kapi_spin_lock(&q->lock);
    } while (!ready() && timeout);
    list_del(&wait.task_list);
    return timeout;
}

} // namespace

void kapi_irq_enter()
{
    kapi_irq_save();
    tls_in_irq++;
}

void kapi_irq_exit()
{
    tls_in_irq--;
    kapi_irq_restore(tls_irq_depth - 1);
}

extern "C" {

/* ---- time ---- */
unsigned long kapi_jiffies(void)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return (unsigned long)(ns / (1000000000LL / HZ));
}

unsigned long msecs_to_jiffies(unsigned int m)
{
    return (m + (1000 / HZ) - 1) / (1000 / HZ);
}

unsigned int jiffies_to_msecs(unsigned long j)
{
    return (unsigned int)(j * (1000 / HZ));
}

unsigned long usecs_to_jiffies(unsigned int u)
{
    return (u + (1000000 / HZ) - 1) / (1000000 / HZ);
}

void msleep(unsigned int msecs)
{
    atomic_context_check("msleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(msecs));
}

unsigned long msleep_interruptible(unsigned int msecs)
{
    atomic_context_check("msleep_interruptible");
    auto end = Clock::now() + std::chrono::milliseconds(msecs);
    while (Clock::now() < end) {
        if (signal_pending(kapi_current()))
            return (unsigned long)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count() + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

void udelay(unsigned long usecs)
{
    auto end = Clock::now() + std::chrono::microseconds(usecs);
    while (Clock::now() < end) { /* a busy wait, as on the board */
    }
}

void ndelay(unsigned long nsecs)
{
    udelay((nsecs + 999) / 1000);
}

void mdelay(unsigned long msecs)
{
    udelay(msecs * 1000);
}

/* ---- tasks ---- */
struct task_struct *kapi_current(void)
{
    return &cur()->ts;
}

void kapi_set_current_state(long state)
{
    KTask *t = cur();
    std::lock_guard<std::mutex> g(t->m);
    t->ts.state = state;
}

long schedule_timeout(long timeout)
{
    KTask *t = cur();
    atomic_context_check("scheduling");
    if (timeout < 0) {
        printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
        kapi_set_current_state(TASK_RUNNING);
        return 0;
    }
    bool forever = timeout == MAX_SCHEDULE_TIMEOUT;
    auto deadline = forever ? Clock::time_point::max() : Clock::now() + kJiffy * timeout;
    std::unique_lock<std::mutex> g(t->m);
    while (t->ts.state != TASK_RUNNING) {
        if (t->ts.state == TASK_INTERRUPTIBLE && t->sigpending)
            break;
        if (forever)
            t->cv.wait(g);
        else if (t->cv.wait_until(g, deadline) == std::cv_status::timeout)
            break;
    }
    t->ts.state = TASK_RUNNING;
    if (forever)
        return MAX_SCHEDULE_TIMEOUT;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return (long)((left + kJiffy - std::chrono::nanoseconds(1)) / kJiffy);
}

void schedule(void)
{
    schedule_timeout(MAX_SCHEDULE_TIMEOUT);
}

static int try_to_wake_up(struct task_struct *p, unsigned mode)
{
    KTask *t = task_of(p);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> g(t->m);
    if (!(t->ts.state & (long)mode))
        return 0;
    t->ts.state = TASK_RUNNING;
    t->cv.notify_all();
    return 1;
}

int wake_up_process(struct task_struct *p)
{
    return try_to_wake_up(p, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE);
}

int signal_pending(struct task_struct *p)
{
    KTask *t = task_of(p);
    if (!t)
        return 0;
    std::lock_guard<std::mutex> g(t->m);
    return t->sigpending;
}

void kapi_task_signal(struct task_struct *p)
{
    KTask *t = task_of(p);
    if (!t)
        return;
    std::lock_guard<std::mutex> g(t->m);
    t->sigpending = true;
    if (t->ts.state == TASK_INTERRUPTIBLE) {
        t->ts.state = TASK_RUNNING;
        t->cv.notify_all();
    }
}

void kapi_task_clear_signal(struct task_struct *p)
{
    KTask *t = task_of(p);
    if (!t)
        return;
    std::lock_guard<std::mutex> g(t->m);
    t->sigpending = false;
}

/* ---- interrupts ---- */
unsigned long kapi_irq_save(void)
{
    unsigned long prev = tls_irq_depth;
    if (prev == 0)
        irq_mutex().lock();
    tls_irq_depth = prev + 1;
    return prev;
}

void kapi_irq_restore(unsigned long flags)
{
    if (flags >= tls_irq_depth)
        return;
    tls_irq_depth = flags;
    if (flags == 0)
        irq_mutex().unlock();
}

int kapi_irqs_disabled(void)
{
    return tls_irq_depth != 0;
}

int kapi_in_interrupt(void)
{
    return tls_in_irq != 0;
}

/* ---- spinlocks ---- */
void kapi_spin_lock(spinlock_t *l)
{
    unsigned spins = 0;
    while (__atomic_exchange_n(&l->locked, 1, __ATOMIC_ACQUIRE)) {
        if (++spins > 64)
            std::this_thread::yield();
    }
}

int kapi_spin_trylock(spinlock_t *l)
{
    return !__atomic_exchange_n(&l->locked, 1, __ATOMIC_ACQUIRE);
}

void kapi_spin_unlock(spinlock_t *l)
{
    __atomic_store_n(&l->locked, 0, __ATOMIC_RELEASE);
}

/* ---- wait queues ---- */
void init_waitqueue_head(wait_queue_head_t *q)
{
    q->lock.locked = 0;
    INIT_LIST_HEAD(&q->task_list);
}

void kapi_init_wait_entry(wait_queue_t *wait)
{
    wait->flags = 0;
    wait->private_data = kapi_current();
    wait->func = autoremove_wake_function;
    INIT_LIST_HEAD(&wait->task_list);
}

int default_wake_function(wait_queue_t *wait, unsigned mode, int, void *)
{
    return try_to_wake_up(static_cast<struct task_struct *>(wait->private_data), mode);
}

int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int flags, void *key)
{
    int ret = default_wake_function(wait, mode, flags, key);
    if (ret)
        list_del_init(&wait->task_list);
    return ret;
}

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
    wait->flags &= ~WQ_FLAG_EXCLUSIVE;
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&q->lock);
    list_add(&wait->task_list, &q->task_list);
    kapi_spin_unlock(&q->lock);
    kapi_irq_restore(flags);
}

void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&q->lock);
    list_del_init(&wait->task_list);
    kapi_spin_unlock(&q->lock);
    kapi_irq_restore(flags);
}

static void prepare(wait_queue_head_t *q, wait_queue_t *wait, int state, bool exclusive)
{
    if (exclusive)
        wait->flags |= WQ_FLAG_EXCLUSIVE;
    else
        wait->flags &= ~WQ_FLAG_EXCLUSIVE;
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&q->lock);
    if (list_empty(&wait->task_list)) {
        if (exclusive)
            list_add_tail(&wait->task_list, &q->task_list);
        else
            list_add(&wait->task_list, &q->task_list);
    }
    kapi_set_current_state(state);
    kapi_spin_unlock(&q->lock);
    kapi_irq_restore(flags);
}

void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
    prepare(q, wait, state, false);
}

void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
    prepare(q, wait, state, true);
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
    kapi_set_current_state(TASK_RUNNING);
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&q->lock);
    if (!list_empty(&wait->task_list))
        list_del_init(&wait->task_list);
    kapi_spin_unlock(&q->lock);
    kapi_irq_restore(flags);
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&q->lock);
    wake_up_locked(q, mode, nr_exclusive, key);
    kapi_spin_unlock(&q->lock);
    kapi_irq_restore(flags);
}

int waitqueue_active(wait_queue_head_t *q)
{
    return !list_empty(&q->task_list);
}

/* ---- completions ---- */
void init_completion(struct completion *x)
{
    x->done = 0;
    init_waitqueue_head(&x->wait);
}

void complete(struct completion *x)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&x->wait.lock);
    x->done++;
    wake_up_locked(&x->wait, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1, nullptr);
    kapi_spin_unlock(&x->wait.lock);
    kapi_irq_restore(flags);
}

void complete_all(struct completion *x)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&x->wait.lock);
    x->done += UINT_MAX / 2;
    wake_up_locked(&x->wait, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, nullptr);
    kapi_spin_unlock(&x->wait.lock);
    kapi_irq_restore(flags);
}

static long wait_for_common(struct completion *x, long timeout, long state)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&x->wait.lock);
    if (!x->done) {
        bool signalled = false;
        timeout = wait_locked(&x->wait, timeout, state, &flags, [&] { return x->done != 0; }, &signalled);
        if (signalled) {
            kapi_spin_unlock(&x->wait.lock);
            kapi_irq_restore(flags);
            return -ERESTARTSYS;
        }
        if (!x->done) {
            kapi_spin_unlock(&x->wait.lock);
            kapi_irq_restore(flags);
            return 0;
        }
    }
    x->done--;
    kapi_spin_unlock(&x->wait.lock);
    kapi_irq_restore(flags);
    return timeout ? timeout : 1;
}

void wait_for_completion(struct completion *x)
{
    wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
    return (unsigned long)wait_for_common(x, (long)timeout, TASK_UNINTERRUPTIBLE);
}

long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
    return wait_for_common(x, (long)timeout, TASK_INTERRUPTIBLE);
}

int wait_for_completion_interruptible(struct completion *x)
{
    long t = wait_for_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
    return t == -ERESTARTSYS ? (int)t : 0;
}

int completion_done(struct completion *x)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&x->wait.lock);
    int ret = x->done != 0;
    kapi_spin_unlock(&x->wait.lock);
    kapi_irq_restore(flags);
    return ret;
}

/* ---- semaphores ---- */
void sema_init(struct semaphore *sem, int val)
{
    sem->lock.locked = 0;
    sem->count = (unsigned)val;
    init_waitqueue_head(&sem->wait);
}

static int down_common(struct semaphore *sem, long state, long timeout)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&sem->wait.lock);
    int ret = 0;
    if (sem->count > 0) {
        sem->count--;
    } else {
        bool signalled = false;
        long left = wait_locked(&sem->wait, timeout, state, &flags, [&] { return sem->count > 0; }, &signalled);
        if (sem->count > 0) {
            sem->count--; /* taken even when the time ran out just now */
        } else if (signalled) {
            ret = -EINTR;
        } else if (!left) {
            ret = -ETIME;
        }
    }
    kapi_spin_unlock(&sem->wait.lock);
    kapi_irq_restore(flags);
    return ret;
}

void down(struct semaphore *sem)
{
    down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_interruptible(struct semaphore *sem)
{
    return down_common(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_trylock(struct semaphore *sem)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&sem->wait.lock);
    int busy = sem->count == 0;
    if (!busy)
        sem->count--;
    kapi_spin_unlock(&sem->wait.lock);
    kapi_irq_restore(flags);
    return busy;
}

int down_timeout(struct semaphore *sem, long jiffies)
{
    return down_common(sem, TASK_UNINTERRUPTIBLE, jiffies);
}

void up(struct semaphore *sem)
{
    unsigned long flags = kapi_irq_save();
    kapi_spin_lock(&sem->wait.lock);
    sem->count++;
    wake_up_locked(&sem->wait, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1, nullptr);
    kapi_spin_unlock(&sem->wait.lock);
    kapi_irq_restore(flags);
}

/* ---- mutexes ---- */
void mutex_init(struct mutex *lock)
{
    sema_init(&lock->sem, 1);
    lock->owner = nullptr;
}

void mutex_lock(struct mutex *lock)
{
    atomic_context_check("mutex_lock");
    down(&lock->sem);
    lock->owner = kapi_current();
}

int mutex_lock_interruptible(struct mutex *lock)
{
    int rc = down_interruptible(&lock->sem);
    if (rc)
        return -EINTR;
    lock->owner = kapi_current();
    return 0;
}

int mutex_trylock(struct mutex *lock)
{
    if (down_trylock(&lock->sem))
        return 0;
    lock->owner = kapi_current();
    return 1;
}

void mutex_unlock(struct mutex *lock)
{
    if (lock->owner != kapi_current())
        printk(KERN_ERR "BUG: mutex unlocked by a task that does not hold it\n");
    lock->owner = nullptr;
    up(&lock->sem);
}

int mutex_is_locked(struct mutex *lock)
{
    return lock->sem.count == 0;
}

/* ---- kernel threads ---- */
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
{
    KTask *t = new KTask;
    t->ts.state = TASK_UNINTERRUPTIBLE; /* created stopped: runs at its first wake-up */
    t->ts.kapi_task = t;
    char name[TASK_COMM_LEN];
    va_list ap;
    va_start(ap, namefmt);
    vsnprintf(name, sizeof name, namefmt, ap);
    va_end(ap);
    name_task(t, name);
    std::mutex started_m;
    std::condition_variable started_cv;
    bool started = false;
    t->thr = std::thread([t, threadfn, data, &started_m, &started_cv, &started] {
        tls_task.t = t;
        tls_task.owned = false;
        t->ts.pid = (int)syscall(SYS_gettid);
        prctl(PR_SET_NAME, t->ts.comm, 0, 0, 0);
        {
            std::lock_guard<std::mutex> g(started_m);
            started = true;
            started_cv.notify_all();
        }
        bool run;
        {
            std::unique_lock<std::mutex> g(t->m);
            t->cv.wait(g, [t] { return t->ts.state == TASK_RUNNING || t->should_stop.load(); });
            t->ts.state = TASK_RUNNING;
            run = !t->should_stop.load();
        }
        int r = run ? threadfn(data) : -EINTR;
        std::lock_guard<std::mutex> g(t->m);
        t->result = r;
        t->exited = true;
        t->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(started_m);
    started_cv.wait(g, [&] { return started; });
    return &t->ts;
}

int kthread_stop(struct task_struct *k)
{
    KTask *t = task_of(k);
    if (!t || t == cur())
        return -EINVAL;
    t->should_stop = true;
    {
        std::lock_guard<std::mutex> g(t->m);
        if (t->ts.state != TASK_RUNNING) {
            t->ts.state = TASK_RUNNING;
        }
        t->cv.notify_all();
    }
    if (t->thr.joinable())
        t->thr.join();
    int r = t->result;
    delete t;
    return r;
}

int kthread_should_stop(void)
{
    return cur()->should_stop.load();
}

int kernel_thread(int (*fn)(void *), void *arg, unsigned long)
{
    static std::atomic<int> next_id{1000};
    int id = next_id++;
    std::thread([fn, arg] {
        (void)cur();
        fn(arg);
    }).detach();
    return id;
}

void daemonize(const char *name, ...)
{
    char buf[TASK_COMM_LEN];
    va_list ap;
    va_start(ap, name);
    vsnprintf(buf, sizeof buf, name, ap);
    va_end(ap);
    KTask *t = cur();
    name_task(t, buf);
    prctl(PR_SET_NAME, t->ts.comm, 0, 0, 0);
}

int kapi_sched_setscheduler(struct task_struct *, int policy, const struct kapi_sched_param *param)
{
    if (policy != KAPI_SCHED_NORMAL && policy != KAPI_SCHED_FIFO && policy != KAPI_SCHED_RR)
        return -EINVAL;
    if (!param || param->sched_priority < 0 || param->sched_priority > 99)
        return -EINVAL;
    return 0;
}

} /* extern "C" */
