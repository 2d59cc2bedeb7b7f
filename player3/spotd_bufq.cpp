#include "spotd_bufq.h"

#include "tvo_log.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <new>
#include <pthread.h>

namespace {

/* Allocations of the queues go through here, so that a test can make one of them fail. */
std::atomic<int> g_fail_alloc_countdown{0};
std::atomic<bool> g_fail_mutex_init{false};

void *bufq_alloc(size_t size)
{
    int n = g_fail_alloc_countdown.load();
    while (n > 0 && !g_fail_alloc_countdown.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1)
        return nullptr;
    return malloc(size);
}

} // namespace

/* The lookup table allocates only while a queue is created; it shares the seam. Running out
 * of memory there ends the process (uthash_fatal's exit(-1)). */
#define uthash_malloc(sz) bufq_alloc(sz)
#define uthash_free(ptr, sz) free(ptr)
#define uthash_fatal(msg) exit(-1)
#include <uthash.h>

namespace {

const char kCat[] = SPOTD_BUFQ_LOG_CATEGORY;
constexpr int kPrioFatal = 0;
constexpr int kPrioError = 300;
constexpr int kPrioNotice = 600;
constexpr int kBacktraceDepth = 25; /* enough to name the component that handed back the buffer */

/* Where a buffer is. */
enum Place { MOVING = 0, IN_FILLED = 1, IN_EMPTY = 2, WITH_CONSUMER = 3, WITH_PRODUCER = 4 };

struct spotd_buf_int_node_t {
    spotd_buf_t rec; /* the authoritative record of the buffer */
    int place;
    uint8_t *key; /* rec.data: the lookup key, the whole address */
    UT_hash_handle hh;
};

/* A ring of node numbers: the node table keeps the records, so a slot cannot go stale. */
struct spotd_internal_bufq_t {
    uint16_t slot[SPOTD_BUFQ_MAX_BUFS];
    int wr = 0;
    int rd = 0;
    std::atomic<int> count{0};
    int size = 0;
};

struct Notify {
    void (*cb)(void *) = nullptr;
    void *arg = nullptr;
    bool armed = false;
};

struct spotd_bufq_t {
    spotd_buf_int_node_t nodes[SPOTD_BUFQ_MAX_BUFS];
    spotd_buf_int_node_t *lookup = nullptr;
    spotd_internal_bufq_t empty;
    spotd_internal_bufq_t filled;
    Notify empty_notify;
    Notify filled_notify;
    unsigned buf_size = 0;
    pthread_mutex_t lock;
    bool lock_made = false;
    int empty_taken = 0;
    int filled_taken = 0;
    int empty_put = 0;
    int filled_put = 0;
    int num_bufs = 0;
    bool owns_bufs = false;
    char *name = nullptr;
};

std::atomic<int> g_filled_puts{0}; /* filled puts of every queue of the process */

spotd_bufq_t *Q(uintptr_t q) { return reinterpret_cast<spotd_bufq_t *>(q); }

class Locked {
public:
    explicit Locked(spotd_bufq_t *q) : q_(q) { pthread_mutex_lock(&q_->lock); }
    ~Locked() { pthread_mutex_unlock(&q_->lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    spotd_bufq_t *q_;
};

void ring_put(spotd_internal_bufq_t &r, int node)
{
    r.slot[r.wr] = (uint16_t)node;
    r.wr = r.wr + 1 == r.size ? 0 : r.wr + 1;
    r.count.store(r.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int ring_get(spotd_internal_bufq_t &r)
{
    int node = r.slot[r.rd];
    r.rd = r.rd + 1 == r.size ? 0 : r.rd + 1;
    r.count.store(r.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return node;
}

int ring_get_last(spotd_internal_bufq_t &r)
{
    r.wr = r.wr == 0 ? r.size - 1 : r.wr - 1;
    r.count.store(r.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return r.slot[r.wr];
}

void destroy(spotd_bufq_t *q)
{
    HASH_CLEAR(hh, q->lookup);
    if (q->owns_bufs)
        for (int i = 0; i < q->num_bufs; i++)
            free(q->nodes[i].rec.data);
    if (q->lock_made)
        pthread_mutex_destroy(&q->lock);
    free(q->name);
    q->~spotd_bufq_t();
    free(q);
}

/* The queue without its buffers; null when an allocation or the mutex fails. */
spotd_bufq_t *create(unsigned num_bufs, unsigned buf_size, const char *name)
{
    if (num_bufs > SPOTD_BUFQ_MAX_BUFS || buf_size > INT32_MAX)
        return nullptr;
    void *mem = bufq_alloc(sizeof(spotd_bufq_t));
    if (!mem)
        return nullptr;
    spotd_bufq_t *q = new (mem) spotd_bufq_t();
    memset(q->nodes, 0, sizeof q->nodes);
    q->buf_size = buf_size;
    q->num_bufs = (int)num_bufs;
    q->empty.size = q->filled.size = (int)num_bufs;
    const char *n = name ? name : "";
    q->name = static_cast<char *>(bufq_alloc(strlen(n) + 1));
    if (!q->name) {
        destroy(q);
        return nullptr;
    }
    strcpy(q->name, n);
    /* A queue without its mutex would let producer and consumer tear the rings apart. */
    bool fail = g_fail_mutex_init.exchange(false);
    if (fail || pthread_mutex_init(&q->lock, nullptr) != 0) {
        TVO_LOG(kCat, kPrioError, "mutex initialization in bufq_init FAILED");
        destroy(q);
        return nullptr;
    }
    q->lock_made = true;
    return q;
}

/* Files every buffer in the lookup table and the empty ring; false on a repeated address. */
bool index_bufs(spotd_bufq_t *q)
{
    for (int i = 0; i < q->num_bufs; i++) {
        spotd_buf_int_node_t *node = &q->nodes[i];
        spotd_buf_int_node_t *dup = nullptr;
        HASH_FIND_PTR(q->lookup, &node->rec.data, dup);
        if (dup)
            return false;
        node->key = node->rec.data;
        HASH_ADD_PTR(q->lookup, key, node);
        node->place = IN_EMPTY;
        ring_put(q->empty, i);
    }
    return true;
}

spotd_buf_int_node_t *find(spotd_bufq_t *q, uint8_t *data)
{
    spotd_buf_int_node_t *node = nullptr;
    HASH_FIND_PTR(q->lookup, &data, node);
    return node;
}

void status_locked(spotd_bufq_t *q)
{
    TVO_LOG(kCat, kPrioNotice, "%s ne:%d, nf=%d, ntf=%d, nte=%d", q->name, q->empty.count.load(),
            q->filled.count.load(), q->empty_taken - q->filled_put, q->filled_taken - q->empty_put);
}

void fire(Notify &n)
{
    if (n.armed && n.cb) {
        n.armed = false;
        n.cb(n.arg);
    }
}

/* A buffer may come back only from the producer or the consumer: one already in a ring would
 * then be in two places and could be handed out twice. */
bool is_out(const spotd_buf_int_node_t *node)
{
    return node && (node->place == WITH_PRODUCER || node->place == WITH_CONSUMER);
}

} // namespace

extern "C" {

void spotd_bufq_fail_nth_alloc(int nth) { g_fail_alloc_countdown.store(nth > 0 ? nth : 0); }
void spotd_bufq_fail_next_mutex_init(void) { g_fail_mutex_init.store(true); }

uintptr_t spotd_bufq_init_with_buf_malloc(unsigned num_bufs, unsigned buf_size, const char *name)
{
    spotd_bufq_t *q = create(num_bufs, buf_size, name);
    if (!q)
        return 0;
    q->owns_bufs = true;
    for (int i = 0; i < q->num_bufs; i++) {
        spotd_buf_t &r = q->nodes[i].rec;
        r.data = static_cast<uint8_t *>(bufq_alloc(buf_size));
        if (!r.data) {
            /* a queue with a null buffer would hand it out to be written */
            TVO_LOG(kCat, kPrioError, "Unable to allocate buffer, %d, in %s", i, "internal_bufq_init_with_malloc");
            destroy(q);
            return 0;
        }
        r.index = i;
        r.capacity = (int32_t)buf_size;
    }
    index_bufs(q); /* distinct: each is an allocation of its own */
    return reinterpret_cast<uintptr_t>(q);
}

uintptr_t spotd_bufq_init_no_buf_malloc(unsigned num_bufs, unsigned buf_size, const spotd_buf_t *bufs,
                                        const char *name)
{
    if (num_bufs && !bufs)
        return 0;
    spotd_bufq_t *q = create(num_bufs, buf_size, name);
    if (!q)
        return 0;
    for (int i = 0; i < q->num_bufs; i++) {
        spotd_buf_t &r = q->nodes[i].rec;
        r.data = bufs[i].data;
        r.filled_len = bufs[i].filled_len;
        r.capacity = bufs[i].capacity;
        r.index = i;
    }
    if (!index_bufs(q)) {
        destroy(q);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(q);
}

namespace {
int take_empty_locked(spotd_bufq_t *q, spotd_buf_t *out)
{
    if (q->empty.count.load(std::memory_order_relaxed) == 0)
        return -1;
    spotd_buf_int_node_t &node = q->nodes[ring_get(q->empty)];
    node.place = WITH_PRODUCER;
    *out = node.rec;
    q->empty_taken++;
    return 0;
}
} // namespace

int spotd_bufq_get_empty_buf(uintptr_t qh, spotd_buf_t *out)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    return take_empty_locked(q, out);
}

int spotd_bufq_get_empty_buf_or_notify(uintptr_t qh, spotd_buf_t *out, void (*cb)(void *), void *arg)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    if (take_empty_locked(q, out) == 0)
        return 0;
    q->empty_notify = Notify{cb, arg, true};
    return -1;
}

int spotd_bufq_put_filled_buf(uintptr_t qh, spotd_buf_t *buf)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    int puts = ++g_filled_puts;
    spotd_buf_int_node_t *node = find(q, buf->data);
    if (!is_out(node)) {
        status_locked(q);
        TVO_LOG(kCat, kPrioError,
                "PUT_FILLED_BUF: Mod:%s SOME major error================== %d bufq_hndl=0x%" PRIxPTR
                " addr=0x%" PRIxPTR,
                q->name, puts, qh, reinterpret_cast<uintptr_t>(buf->data));
        spotd_bufq_exit_with_backtrace();
    }
    if (buf->filled_len > node->rec.capacity) {
        TVO_LOG(kCat, kPrioError, "Size exceeds max size for Mod: %s %d:%d", q->name, node->rec.capacity,
                buf->filled_len);
        spotd_bufq_exit_with_backtrace();
    }
    node->place = MOVING;
    spotd_buf_t &r = node->rec;
    r.offset = buf->offset;
    r.filled_len = buf->filled_len;
    r.time_ms = buf->time_ms;
    r.eos = buf->eos;
    r.spare = buf->spare;
    r.frame_index = buf->frame_index;
    r.squeeze = buf->squeeze;
    ring_put(q->filled, (int)(node - q->nodes));
    node->place = IN_FILLED;
    q->filled_put++;
    fire(q->filled_notify);
    return 0;
}

namespace {
/* The consumer takes the oldest (or, when taking units back, the newest) filled buffer. */
int take_filled(uintptr_t qh, spotd_buf_t *out, int (*pick)(spotd_internal_bufq_t &))
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    if (q->filled.count.load(std::memory_order_relaxed) == 0)
        return -1;
    spotd_buf_int_node_t &node = q->nodes[pick(q->filled)];
    node.place = WITH_CONSUMER;
    *out = node.rec;
    q->filled_taken++;
    return 0;
}
} // namespace

int spotd_bufq_get_filled_buf(uintptr_t qh, spotd_buf_t *out) { return take_filled(qh, out, ring_get); }

int spotd_bufq_get_last_filled_buf(uintptr_t qh, spotd_buf_t *out) { return take_filled(qh, out, ring_get_last); }

int spotd_bufq_peek_next_filled_buf(uintptr_t qh, spotd_buf_t *out)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    if (q->filled.count.load(std::memory_order_relaxed) == 0)
        return -1;
    *out = q->nodes[q->filled.slot[q->filled.rd]].rec;
    return 0;
}

int spotd_bufq_put_empty_buf(uintptr_t qh, spotd_buf_t *buf)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    spotd_buf_int_node_t *node = find(q, buf->data);
    if (!is_out(node)) {
        status_locked(q);
        TVO_LOG(kCat, kPrioError, "PUT_EMPTY_BUF: MOD: %s SOME major error================== %s", q->name, __func__);
        spotd_bufq_exit_with_backtrace();
    }
    node->place = MOVING;
    spotd_buf_t &r = node->rec;
    r.offset = 0;
    r.filled_len = 0;
    r.time_ms = 0;
    r.eos = 0;
    ring_put(q->empty, (int)(node - q->nodes));
    node->place = IN_EMPTY;
    q->empty_put++;
    fire(q->empty_notify);
    return 0;
}

int spotd_buf_notify_when_empty_buf_avail(uintptr_t qh, void (*cb)(void *), void *arg)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    q->empty_notify = Notify{cb, arg, true};
    return 0;
}

int spotd_buf_notify_when_filled_buf_avail(uintptr_t qh, void (*cb)(void *), void *arg)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    q->filled_notify = Notify{cb, arg, true};
    return 0;
}

int spotd_bufq_get_num_filled_bufs(uintptr_t q) { return Q(q)->filled.count.load(std::memory_order_relaxed); }
int spotd_bufq_get_num_empty_bufs(uintptr_t q) { return Q(q)->empty.count.load(std::memory_order_relaxed); }
int spotd_bufq_get_num_bufs(uintptr_t q) { return Q(q)->num_bufs; }

void spotd_bufq_get_all_bufptrs(uintptr_t qh, uintptr_t *out)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    for (int i = 0; i < q->num_bufs; i++)
        out[i] = reinterpret_cast<uintptr_t>(q->nodes[i].rec.data);
}

void spotd_bufq_print_buf_status(uintptr_t qh)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    status_locked(q);
}

int spotd_bufq_audit(uintptr_t qh)
{
    spotd_bufq_t *q = Q(qh);
    Locked g(q);
    int seen[SPOTD_BUFQ_MAX_BUFS] = {0};
    struct {
        spotd_internal_bufq_t *ring;
        int place;
    } rings[] = {{&q->empty, IN_EMPTY}, {&q->filled, IN_FILLED}};
    for (auto &rp : rings) {
        spotd_internal_bufq_t &r = *rp.ring;
        int count = r.count.load(std::memory_order_relaxed);
        if (count < 0 || count > q->num_bufs)
            return -1;
        for (int k = 0, s = r.rd; k < count; k++, s = s + 1 == r.size ? 0 : s + 1) {
            int n = r.slot[s];
            if (n >= q->num_bufs || q->nodes[n].place != rp.place || seen[n]++)
                return -1;
        }
    }
    int out = 0;
    for (int i = 0; i < q->num_bufs; i++) {
        int p = q->nodes[i].place;
        if (p == WITH_PRODUCER || p == WITH_CONSUMER)
            out++;
        else if (!seen[i])
            return -1; /* says it is in a ring that does not hold it */
        if (find(q, q->nodes[i].rec.data) != &q->nodes[i])
            return -1;
    }
    if ((int)HASH_COUNT(q->lookup) != q->num_bufs)
        return -1;
    if (out != (q->empty_taken - q->filled_put) + (q->filled_taken - q->empty_put))
        return -1;
    return 0;
}

void spotd_bufq_deinit_with_buf_malloc(uintptr_t q)
{
    if (q)
        destroy(Q(q));
}

void spotd_bufq_deinit_no_buf_malloc(uintptr_t q)
{
    if (q) {
        Q(q)->owns_bufs = false;
        destroy(Q(q));
    }
}

void spotd_bufq_exit_with_backtrace(void)
{
    void *frames[kBacktraceDepth];
    int depth = backtrace(frames, kBacktraceDepth);
    char **lines = backtrace_symbols(frames, depth);
    for (int i = 0; lines && i < depth; i++)
        TVO_LOG(kCat, kPrioError, "%s", lines[i]);
    free(lines);
    TVO_LOG(kCat, kPrioFatal, "ABORTING in %s", __func__);
    abort();
}

} // extern "C"
