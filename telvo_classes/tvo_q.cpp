#include "tvo_q.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

struct tvo_q {
    int elem_size;
    int capacity;
    int head;
    int tail;
    unsigned char *storage;
    pthread_mutex_t lock;
};

/* head and tail are also read without the lock (the count), so their accesses are atomic. */
static inline int ld(const int *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
static inline void st(int *p, int v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

static inline int advance(const tvo_q *q, int i) { return i + 1 == q->capacity ? 0 : i + 1; }

static inline int queued(const tvo_q *q)
{
    int head = ld(&q->head);
    int tail = ld(&q->tail);
    return head <= tail ? tail - head : tail + q->capacity - head;
}

tvo_q *tvo_q_create(int elem_size, int capacity)
{
    if (elem_size <= 0 || capacity <= 0)
        return nullptr;
    tvo_q *q = static_cast<tvo_q *>(calloc(1, sizeof *q));
    if (!q)
        return nullptr;
    q->elem_size = elem_size;
    q->capacity = capacity;
    q->storage = static_cast<unsigned char *>(calloc((size_t)capacity + 1, (size_t)elem_size));
    if (!q->storage) {
        free(q);
        return nullptr;
    }
    pthread_mutex_init(&q->lock, nullptr);
    return q;
}

void tvo_q_enqueue(tvo_q *q, const void *elem)
{
    pthread_mutex_lock(&q->lock);
    int tail = ld(&q->tail);
    memcpy(q->storage + (size_t)tail * q->elem_size, elem, (size_t)q->elem_size);
    st(&q->tail, advance(q, tail));
    pthread_mutex_unlock(&q->lock);
}

void *tvo_q_deque(tvo_q *q)
{
    void *slot = nullptr;
    pthread_mutex_lock(&q->lock);
    int head = ld(&q->head);
    if (head != ld(&q->tail)) {
        slot = q->storage + (size_t)head * q->elem_size;
        st(&q->head, advance(q, head));
    }
    pthread_mutex_unlock(&q->lock);
    return slot;
}

void *tvo_q_peek(tvo_q *q)
{
    void *slot = nullptr;
    pthread_mutex_lock(&q->lock);
    int head = ld(&q->head);
    if (head != ld(&q->tail))
        slot = q->storage + (size_t)head * q->elem_size;
    pthread_mutex_unlock(&q->lock);
    return slot;
}

void *tvo_q_peek_nth_item(tvo_q *q, int n)
{
    void *slot = nullptr;
    pthread_mutex_lock(&q->lock);
    if (n >= 0 && n < queued(q)) {
        int i = (int)(((long long)ld(&q->head) + n) % q->capacity);
        slot = q->storage + (size_t)i * q->elem_size;
    }
    pthread_mutex_unlock(&q->lock);
    return slot;
}

int tvo_q_get_num_queued_elements(tvo_q *q) { return queued(q); }

void tvo_q_reset(tvo_q *q)
{
    pthread_mutex_lock(&q->lock);
    st(&q->head, 0);
    st(&q->tail, 0);
    pthread_mutex_unlock(&q->lock);
}

void tvo_q_destroy(tvo_q *q)
{
    if (!q)
        return;
    pthread_mutex_destroy(&q->lock);
    free(q->storage);
    free(q);
}
