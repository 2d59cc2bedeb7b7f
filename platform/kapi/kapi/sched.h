/* Tasks, sleeping and locking of the kernel-API layer.
 *
 * The board is a single-processor kernel; here every kernel "task" is a host thread.
 * - Interrupt handlers (DMA completion callbacks, timers) run on the layer's own
 *   threads while holding the one "interrupt lock"; local_irq_save() takes the same
 *   lock, so code that disables interrupts excludes handlers as it does on the board.
 * - Spinlocks really spin (host threads run in parallel).
 * - Sleeping follows the kernel's protocol: a task marks itself sleeping, queues itself
 *   on a wait queue, re-checks its condition and calls schedule_timeout(); a wake-up
 *   sets it running again, so no wake-up is lost between the check and the sleep. */
#ifndef KAPI_SCHED_H
#define KAPI_SCHED_H

#include <kapi/types.h>
#include <kapi/list.h>

KAPI_BEGIN_DECLS

/* ---- time ---- */
#define HZ 100
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffffffffffL

unsigned long kapi_jiffies(void);
unsigned long msecs_to_jiffies(unsigned int m);
unsigned int jiffies_to_msecs(unsigned long j);
unsigned long usecs_to_jiffies(unsigned int u);

void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);
void mdelay(unsigned long msecs);

/* ---- tasks ---- */
#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2

#define TASK_COMM_LEN 16

struct task_struct {
    volatile long state;
    int pid;
    char comm[TASK_COMM_LEN];
    void *kapi_task; /* the layer's own record of the thread */
};

struct task_struct *kapi_current(void);
void kapi_set_current_state(long state);
/* Sleeps until woken or timeout jiffies pass; returns the jiffies left (0: timed out).
 * An interruptible sleep also ends when a signal is pending for the task. */
long schedule_timeout(long timeout);
void schedule(void);
int wake_up_process(struct task_struct *p);
int signal_pending(struct task_struct *p);
/* Makes signal_pending() true for the task (the simulation's stand-in for a signal sent
 * to the process whose system call the task runs) until kapi_task_clear_signal(). */
void kapi_task_signal(struct task_struct *p);
void kapi_task_clear_signal(struct task_struct *p);

/* ---- interrupts ---- */
unsigned long kapi_irq_save(void);
void kapi_irq_restore(unsigned long flags);
int kapi_irqs_disabled(void);
/* 1 inside an interrupt handler run by the layer. */
int kapi_in_interrupt(void);

/* ---- spinlocks ---- */
typedef struct {
    volatile int locked;
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(name) { 0 }
void kapi_spin_lock(spinlock_t *l);
int kapi_spin_trylock(spinlock_t *l);
void kapi_spin_unlock(spinlock_t *l);

/* ---- wait queues ---- */
typedef struct __wait_queue wait_queue_t;
typedef int (*wait_queue_func_t)(wait_queue_t *wait, unsigned mode, int flags, void *key);

#define WQ_FLAG_EXCLUSIVE 0x01

struct __wait_queue {
    unsigned int flags;
    void *private_data; /* the waiting task */
    wait_queue_func_t func;
    struct list_head task_list;
};

typedef struct __wait_queue_head {
    spinlock_t lock;
    struct list_head task_list;
} wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { { 0 }, { &(name).task_list, &(name).task_list } }

void init_waitqueue_head(wait_queue_head_t *q);
int default_wake_function(wait_queue_t *wait, unsigned mode, int flags, void *key);
int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int flags, void *key);
void kapi_init_wait_entry(wait_queue_t *wait);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
/* Wakes the tasks sleeping on q in `mode`, all non-exclusive ones and at most
 * nr_exclusive exclusive ones (0: all). */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
int waitqueue_active(wait_queue_head_t *q);

/* ---- completions ---- */
struct completion {
    unsigned int done;
    wait_queue_head_t wait;
};

void init_completion(struct completion *x);
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
/* 0 on timeout, else the jiffies left (at least 1). */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
/* -ERESTARTSYS on a signal, 0 on timeout, else the jiffies left. */
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_interruptible(struct completion *x);
int completion_done(struct completion *x);

/* ---- counting semaphores ---- */
struct semaphore {
    spinlock_t lock;
    unsigned int count;
    wait_queue_head_t wait;
};

void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
int down_trylock(struct semaphore *sem); /* 0 when taken, 1 when not */
int down_timeout(struct semaphore *sem, long jiffies); /* 0 or -ETIME */
void up(struct semaphore *sem);

/* ---- mutexes ---- */
struct mutex {
    struct semaphore sem;
    void *owner;
};

void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_trylock(struct mutex *lock); /* 1 when taken */
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);

/* ---- kernel threads ---- */
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
    __attribute__((format(printf, 3, 4)));
int kthread_stop(struct task_struct *k);
int kthread_should_stop(void);
/* The older interface: starts fn(arg) at once; returns a positive id or a negative errno. */
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
void daemonize(const char *name, ...) __attribute__((format(printf, 1, 2)));

/* sched_param and sched_setscheduler of the kernel (include/linux/sched.h gives drivers
 * those names). Checked only: host threads keep the host's scheduling. */
struct kapi_sched_param {
    int sched_priority;
};
#define KAPI_SCHED_NORMAL 0
#define KAPI_SCHED_FIFO 1
#define KAPI_SCHED_RR 2
int kapi_sched_setscheduler(struct task_struct *p, int policy, const struct kapi_sched_param *param);

KAPI_END_DECLS

#endif
