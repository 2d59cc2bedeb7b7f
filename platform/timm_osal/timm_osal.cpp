#include "timm_osal.h"

#include "tvo_rt_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>

namespace {

/* Waits on cv until pred holds, at most timeout ms (SUSPEND: no limit, NO_SUSPEND: not at all). */
template <typename Pred>
bool wait_for(std::condition_variable &cv, std::unique_lock<std::mutex> &g, TIMM_OSAL_U32 timeout, Pred pred)
{
    if (timeout == TIMM_OSAL_SUSPEND) {
        cv.wait(g, pred);
        return true;
    }
    return cv.wait_for(g, std::chrono::milliseconds(timeout), pred);
}

struct Task {
    pthread_t thread;
    TIMM_OSAL_TaskProc fn;
    TIMM_OSAL_U32 argc;
    TIMM_OSAL_PTR argv;
    std::string name;
};

void *task_main(void *arg)
{
    auto *t = static_cast<Task *>(arg);
    pthread_setname_np(pthread_self(), t->name.substr(0, 15).c_str());
    t->fn(t->argc, t->argv);
    return nullptr;
}

struct Sem {
    std::mutex lock;
    std::condition_variable cv;
    TIMM_OSAL_U32 count;
};

struct Pipe {
    std::mutex lock;
    std::condition_variable cv;
    size_t capacity, msg_size;
    bool fixed;
    std::deque<std::vector<uint8_t>> msgs;
};

struct Event {
    std::mutex lock;
    std::condition_variable cv;
    TIMM_OSAL_U32 flags = 0;
};

std::atomic<long> g_blocks{0};
std::atomic<TIMM_OSAL_U32> g_trace_mask{TIMM_OSAL_TRACEGRP_ERROR};

} // namespace

extern "C" {

TIMM_OSAL_ERRORTYPE TIMM_OSAL_CreateTask(TIMM_OSAL_PTR *task, TIMM_OSAL_TaskProc fn, TIMM_OSAL_U32 argc,
                                         TIMM_OSAL_PTR argv, TIMM_OSAL_U32 stack_size, TIMM_OSAL_U32 priority,
                                         const char *name)
{
    if (!task || !fn)
        return TIMM_OSAL_ERR_PARAMETER;
    auto *t = new Task{pthread_t(), fn, argc, argv, name ? name : ""};
    pthread_attr_t a;
    pthread_attr_init(&a);
    if (stack_size)
        pthread_attr_setstacksize(&a, stack_size < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stack_size);
    const int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR);
    struct sched_param sp;
    sp.sched_priority = (int)priority < lo ? lo : (int)priority > hi ? hi : (int)priority;
    pthread_attr_setinheritsched(&a, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&a, SCHED_RR);
    pthread_attr_setschedparam(&a, &sp);
    int rc = tvo_thread_create_rt(&t->thread, &a, task_main, t);
    pthread_attr_destroy(&a);
    if (rc) {
        delete t;
        return TIMM_OSAL_ERR_TASK_CREATE;
    }
    *task = t;
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_DeleteTask(TIMM_OSAL_PTR task)
{
    if (!task)
        return TIMM_OSAL_ERR_PARAMETER;
    auto *t = static_cast<Task *>(task);
    pthread_join(t->thread, nullptr);
    delete t;
    return TIMM_OSAL_ERR_NONE;
}

void TIMM_OSAL_SleepTask(TIMM_OSAL_U32 ms)
{
    struct timespec d = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&d, &d) != 0) {
    }
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreCreate(TIMM_OSAL_PTR *sem, TIMM_OSAL_U32 initial)
{
    if (!sem)
        return TIMM_OSAL_ERR_PARAMETER;
    auto *s = new Sem;
    s->count = initial;
    *sem = s;
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreObtain(TIMM_OSAL_PTR sem, TIMM_OSAL_U32 timeout)
{
    if (!sem)
        return TIMM_OSAL_ERR_PARAMETER;
    auto *s = static_cast<Sem *>(sem);
    std::unique_lock<std::mutex> g(s->lock);
    if (!wait_for(s->cv, g, timeout, [&] { return s->count > 0; }))
        return TIMM_OSAL_WAR_TIMEOUT;
    s->count--;
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreRelease(TIMM_OSAL_PTR sem)
{
    if (!sem)
        return TIMM_OSAL_ERR_PARAMETER;
    auto *s = static_cast<Sem *>(sem);
    std::lock_guard<std::mutex> g(s->lock);
    s->count++;
    s->cv.notify_one();
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreDelete(TIMM_OSAL_PTR sem)
{
    if (!sem)
        return TIMM_OSAL_ERR_PARAMETER;
    delete static_cast<Sem *>(sem);
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_CreatePipe(TIMM_OSAL_PTR *pipe, TIMM_OSAL_U32 pipe_size, TIMM_OSAL_U32 message_size,
                                         TIMM_OSAL_U32 fixed)
{
    if (!pipe || message_size == 0 || pipe_size < message_size)
        return TIMM_OSAL_ERR_PARAMETER;
    auto *p = new Pipe;
    p->capacity = pipe_size / message_size;
    p->msg_size = message_size;
    p->fixed = fixed != 0;
    *pipe = p;
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_DeletePipe(TIMM_OSAL_PTR pipe)
{
    if (!pipe)
        return TIMM_OSAL_ERR_PARAMETER;
    delete static_cast<Pipe *>(pipe);
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_WriteToPipe(TIMM_OSAL_PTR pipe, const void *msg, TIMM_OSAL_U32 size,
                                          TIMM_OSAL_U32 timeout)
{
    auto *p = static_cast<Pipe *>(pipe);
    if (!p || !msg || size > p->msg_size || (p->fixed && size != p->msg_size))
        return TIMM_OSAL_ERR_PARAMETER;
    std::unique_lock<std::mutex> g(p->lock);
    if (!wait_for(p->cv, g, timeout, [&] { return p->msgs.size() < p->capacity; }))
        return timeout == TIMM_OSAL_NO_SUSPEND ? TIMM_OSAL_ERR_PIPE_FULL : TIMM_OSAL_WAR_TIMEOUT;
    const auto *b = static_cast<const uint8_t *>(msg);
    p->msgs.emplace_back(b, b + size);
    p->cv.notify_all();
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_ReadFromPipe(TIMM_OSAL_PTR pipe, void *buf, TIMM_OSAL_U32 size, TIMM_OSAL_U32 *actual,
                                           TIMM_OSAL_U32 timeout)
{
    auto *p = static_cast<Pipe *>(pipe);
    if (!p || !buf || !actual)
        return TIMM_OSAL_ERR_PARAMETER;
    *actual = 0;
    std::unique_lock<std::mutex> g(p->lock);
    if (!wait_for(p->cv, g, timeout, [&] { return !p->msgs.empty(); }))
        return timeout == TIMM_OSAL_NO_SUSPEND ? TIMM_OSAL_ERR_PIPE_EMPTY : TIMM_OSAL_WAR_TIMEOUT;
    std::vector<uint8_t> &m = p->msgs.front();
    if (m.size() > size)
        return TIMM_OSAL_ERR_PARAMETER; /* the message stays for a buffer that holds it */
    memcpy(buf, m.data(), m.size());
    *actual = (TIMM_OSAL_U32)m.size();
    p->msgs.pop_front();
    p->cv.notify_all();
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_GetPipeReadyMessageCount(TIMM_OSAL_PTR pipe, TIMM_OSAL_U32 *count)
{
    auto *p = static_cast<Pipe *>(pipe);
    if (!p || !count)
        return TIMM_OSAL_ERR_PARAMETER;
    std::lock_guard<std::mutex> g(p->lock);
    *count = (TIMM_OSAL_U32)p->msgs.size();
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventCreate(TIMM_OSAL_PTR *ev)
{
    if (!ev)
        return TIMM_OSAL_ERR_PARAMETER;
    *ev = new Event;
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventDelete(TIMM_OSAL_PTR ev)
{
    if (!ev)
        return TIMM_OSAL_ERR_PARAMETER;
    delete static_cast<Event *>(ev);
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventSet(TIMM_OSAL_PTR ev, TIMM_OSAL_U32 flags, TIMM_OSAL_EVENT_OPERATION op)
{
    auto *e = static_cast<Event *>(ev);
    if (!e || (op != TIMM_OSAL_EVENT_OR && op != TIMM_OSAL_EVENT_AND))
        return TIMM_OSAL_ERR_PARAMETER;
    std::lock_guard<std::mutex> g(e->lock);
    e->flags = op == TIMM_OSAL_EVENT_OR ? e->flags | flags : e->flags & flags;
    e->cv.notify_all();
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventRetrieve(TIMM_OSAL_PTR ev, TIMM_OSAL_U32 requested, TIMM_OSAL_EVENT_OPERATION op,
                                            TIMM_OSAL_U32 *retrieved, TIMM_OSAL_U32 timeout)
{
    auto *e = static_cast<Event *>(ev);
    if (!e || !retrieved || requested == 0)
        return TIMM_OSAL_ERR_PARAMETER;
    const bool any = op == TIMM_OSAL_EVENT_OR || op == TIMM_OSAL_EVENT_OR_CONSUME;
    const bool consume = op == TIMM_OSAL_EVENT_OR_CONSUME || op == TIMM_OSAL_EVENT_AND_CONSUME;
    std::unique_lock<std::mutex> g(e->lock);
    auto met = [&] { return any ? (e->flags & requested) != 0 : (e->flags & requested) == requested; };
    if (!wait_for(e->cv, g, timeout, met)) {
        *retrieved = 0;
        return TIMM_OSAL_WAR_TIMEOUT;
    }
    *retrieved = e->flags;
    if (consume)
        e->flags &= ~requested;
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_PTR TIMM_OSAL_Malloc(TIMM_OSAL_U32 size, int, TIMM_OSAL_U32 alignment, TIMM_OSAL_U32)
{
    if (alignment & (alignment - 1))
        return nullptr;
    size_t al = alignment < sizeof(void *) ? sizeof(void *) : alignment;
    void *p = nullptr;
    if (posix_memalign(&p, al, size ? size : 1) != 0)
        return nullptr;
    memset(p, 0, size);
    g_blocks++;
    return p;
}

void TIMM_OSAL_Free(TIMM_OSAL_PTR p)
{
    if (!p)
        return;
    free(p);
    g_blocks--;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_Memset(TIMM_OSAL_PTR p, uint8_t value, TIMM_OSAL_U32 size)
{
    if (!p)
        return TIMM_OSAL_ERR_PARAMETER;
    memset(p, value, size);
    return TIMM_OSAL_ERR_NONE;
}

TIMM_OSAL_ERRORTYPE TIMM_OSAL_Memcpy(TIMM_OSAL_PTR dst, const void *src, TIMM_OSAL_U32 size)
{
    if (!dst || !src)
        return TIMM_OSAL_ERR_PARAMETER;
    memmove(dst, src, size);
    return TIMM_OSAL_ERR_NONE;
}

long TIMM_OSAL_BlocksOut(void) { return g_blocks.load(); }

void TIMM_OSAL_SetTraceGrp(TIMM_OSAL_U32 mask) { g_trace_mask = mask; }

void TIMM_OSAL_TraceGrp(TIMM_OSAL_U32 group, const char *fmt, ...)
{
    if (!(g_trace_mask.load() & group))
        return;
    const char *name = group & TIMM_OSAL_TRACEGRP_ERROR ? "ERROR"
                       : group & TIMM_OSAL_TRACEGRP_INFO ? "INFO"
                       : group & TIMM_OSAL_TRACEGRP_DEBUG ? "DEBUG"
                                                          : "OMXBASE";
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "TIMM_OSAL %s: %s\n", name, line);
}

} // extern "C"
