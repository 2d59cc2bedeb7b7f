#include "dmai.h"

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>

struct _Buffer_Object {
    int8_t *ptr;
    int32_t size;
    int32_t used;
    uint32_t ts;
    bool own;
};

struct _Rendezvous_Object {
    std::mutex lock;
    std::condition_variable cv;
    int count;
    int waiting = 0;
    unsigned long round = 0;
    bool forced = false;
};

struct _Time_Object {
    uint64_t start_us;
    uint64_t last_us;
};

const Buffer_Attrs Buffer_Attrs_DEFAULT = {0};
const Rendezvous_Attrs Rendezvous_Attrs_DEFAULT = {0};
const Time_Attrs Time_Attrs_DEFAULT = {0};

namespace {
uint64_t now_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}
} // namespace

extern "C" {

Buffer_Handle Buffer_create(int32_t size, const Buffer_Attrs *attrs)
{
    if (size < 0)
        return nullptr;
    auto *b = new _Buffer_Object{nullptr, size, 0, 0, !(attrs && attrs->reference)};
    if (b->own && size > 0 && !(b->ptr = static_cast<int8_t *>(calloc(1, (size_t)size)))) {
        delete b;
        return nullptr;
    }
    return b;
}

int Buffer_delete(Buffer_Handle b)
{
    if (!b)
        return Dmai_EINVAL;
    if (b->own)
        free(b->ptr);
    delete b;
    return Dmai_EOK;
}

int8_t *Buffer_getUserPtr(Buffer_Handle b) { return b ? b->ptr : nullptr; }

int Buffer_setUserPtr(Buffer_Handle b, int8_t *ptr)
{
    if (!b || b->own)
        return Dmai_EINVAL; /* its own memory is not to be lost */
    b->ptr = ptr;
    return Dmai_EOK;
}

int32_t Buffer_getSize(Buffer_Handle b) { return b ? b->size : 0; }

int Buffer_setSize(Buffer_Handle b, int32_t size)
{
    if (!b || size < 0 || b->own)
        return Dmai_EINVAL;
    b->size = size;
    if (b->used > size)
        b->used = size;
    return Dmai_EOK;
}

int32_t Buffer_getNumBytesUsed(Buffer_Handle b) { return b ? b->used : 0; }

int Buffer_setNumBytesUsed(Buffer_Handle b, int32_t used)
{
    if (!b || used < 0 || used > b->size)
        return Dmai_EINVAL;
    b->used = used;
    return Dmai_EOK;
}

uint32_t Buffer_getTimeStamp(Buffer_Handle b) { return b ? b->ts : 0; }

void Buffer_setTimeStamp(Buffer_Handle b, uint32_t ts)
{
    if (b)
        b->ts = ts;
}

Rendezvous_Handle Rendezvous_create(int count, const Rendezvous_Attrs *)
{
    if (count < 1)
        return nullptr;
    auto *r = new _Rendezvous_Object;
    r->count = count;
    return r;
}

int Rendezvous_delete(Rendezvous_Handle r)
{
    delete r;
    return Dmai_EOK;
}

void Rendezvous_meet(Rendezvous_Handle r)
{
    std::unique_lock<std::mutex> g(r->lock);
    if (r->forced)
        return;
    if (++r->waiting >= r->count) {
        r->waiting = 0;
        r->round++;
        r->cv.notify_all();
        return;
    }
    const unsigned long round = r->round;
    r->cv.wait(g, [&] { return r->round != round || r->forced; });
}

void Rendezvous_force(Rendezvous_Handle r)
{
    std::lock_guard<std::mutex> g(r->lock);
    r->forced = true;
    r->waiting = 0;
    r->cv.notify_all();
}

void Rendezvous_reset(Rendezvous_Handle r)
{
    std::lock_guard<std::mutex> g(r->lock);
    r->forced = false;
    r->waiting = 0;
}

Time_Handle Time_create(const Time_Attrs *)
{
    uint64_t n = now_us();
    return new _Time_Object{n, n};
}

int Time_delete(Time_Handle t)
{
    delete t;
    return Dmai_EOK;
}

int Time_reset(Time_Handle t)
{
    if (!t)
        return Dmai_EINVAL;
    t->start_us = t->last_us = now_us();
    return Dmai_EOK;
}

int Time_delta(Time_Handle t, uint32_t *us)
{
    if (!t || !us)
        return Dmai_EINVAL;
    uint64_t n = now_us();
    *us = (uint32_t)(n - t->last_us);
    t->last_us = n;
    return Dmai_EOK;
}

int Time_total(Time_Handle t, uint32_t *us)
{
    if (!t || !us)
        return Dmai_EINVAL;
    *us = (uint32_t)(now_us() - t->start_us);
    return Dmai_EOK;
}

} // extern "C"
