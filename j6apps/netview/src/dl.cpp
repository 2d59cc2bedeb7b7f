#include "dl.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kListSig = 0x4441544C;
constexpr uint32_t kBufSigHead = 0x41424631;
constexpr uint32_t kBufSigTail = 0x41424632;

#define DL_ERR(fmt, ...) fprintf(stderr, "%s:%d: ERR: " fmt, __func__, __LINE__, ##__VA_ARGS__)

struct gen_node {
    dbip *bh;
    gen_node *next;
    gen_node *prev;
};

struct gen_list {
    uint64_t puts;
    uint64_t takes;
    gen_node *head;
    gen_node *tail;
};

} // namespace

struct dbip {
    uint32_t sig_head;
    void *buf;
    int32_t buf_size;
    void *md;
    int32_t md_size;
    pthread_mutex_t lock;
    int32_t valid;
    int32_t ref;
    dl_list *sl_hndl;
    uint32_t sig_tail;
};

struct dl_list {
    uint32_t sig_head;
    dl_attrs attrs;
    int32_t enabled;
    int32_t closed;
    gen_list *free_list;
    gen_list *avail_list;
    pthread_mutex_t lock;
    pthread_cond_t cond_free;
    pthread_cond_t cond_avail;
    /* Threads blocked in a wait on this list; dl_destroy waits (cond_left) until they are gone. */
    int32_t waiters;
    pthread_cond_t cond_left;
    /* Buffers of this source list out with holders; while any is, a destroyed list's record
     * stays for their return (the last one frees it). */
    int32_t bufs_out;
    int32_t destroyed;
    uint32_t sig_tail;
};

namespace {

bool valid_list(const dl_list *h) { return h->sig_head == kListSig && h->sig_tail == kListSig && h->enabled == 1; }

bool valid_buf(const dbip *b) { return b->sig_head == kBufSigHead && b->sig_tail == kBufSigTail && b->valid == 1; }

int gen_list_append(gen_list *l, gen_node *n)
{
    if (!l || !n)
        return DL_ERR_NULL_INPUT;
    if (!l->head && !l->tail) {
        l->head = l->tail = n;
        n->next = n->prev = nullptr;
    } else if (!l->head || !l->tail) {
        printf("error, if one is null, the other has to be null");
        return DL_ERR_LIST_STATE;
    } else {
        l->tail->next = n;
        n->next = nullptr;
        n->prev = l->tail;
        l->tail = n;
    }
    l->puts++;
    return DL_SUCCESS;
}

int gen_list_take_head(gen_list *l, gen_node **out)
{
    if (!l || !out)
        return DL_ERR_NULL_INPUT;
    gen_node *n = l->head;
    if (!n)
        return DL_EMPTY;
    if (l->head == l->tail) {
        l->head = l->tail = nullptr;
    } else {
        l->head = n->next;
        l->head->prev = nullptr;
    }
    n->next = n->prev = nullptr;
    l->takes++;
    *out = n;
    return DL_SUCCESS;
}

void free_dbip(dbip *b)
{
    b->valid = 0;
    free(b->md);
    free(b->buf);
    if (int err = pthread_mutex_destroy(&b->lock))
        DL_ERR("warning: destroying buf mutex, err = %d\n", err);
    b->sig_head = b->sig_tail = 0;
    free(b);
}

gen_list *gen_list_create(int count, int *rc)
{
    gen_list *l = static_cast<gen_list *>(calloc(1, sizeof(gen_list)));
    if (!l) {
        printf("we need to handle the error cases");
        *rc = DL_ERR_MALLOC_LIST;
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        gen_node *n = static_cast<gen_node *>(calloc(1, sizeof(gen_node)));
        if (!n) {
            printf("we need to handle the error cases");
            for (gen_node *m = l->head; m;) {
                gen_node *next = m->next;
                free(m);
                m = next;
            }
            free(l);
            *rc = DL_ERR_MALLOC_BUFFER;
            return nullptr;
        }
        gen_list_append(l, n);
    }
    *rc = DL_SUCCESS;
    return l;
}

void gen_list_free_bufs(gen_list *l)
{
    for (gen_node *n = l->head; n; n = n->next) {
        if (n->bh)
            free_dbip(n->bh);
        n->bh = nullptr;
    }
}

int gen_list_alloc_bufs(gen_list *l, const dl_attrs *a, dl_list *owner)
{
    for (gen_node *n = l->head; n; n = n->next) {
        dbip *b = static_cast<dbip *>(calloc(1, sizeof(dbip)));
        if (!b) {
            gen_list_free_bufs(l);
            return DL_ERR_MALLOC_BUFFER;
        }
        if (pthread_mutex_init(&b->lock, nullptr) != 0) {
            free(b);
            gen_list_free_bufs(l);
            return DL_ERR_MUTEX_CREATE;
        }
        b->buf = malloc(a->buf_size > 0 ? a->buf_size : 1);
        b->md = malloc(a->md_size > 0 ? a->md_size : 1);
        b->buf_size = a->buf_size;
        b->md_size = a->md_size;
        b->sl_hndl = owner;
        b->sig_head = kBufSigHead;
        b->sig_tail = kBufSigTail;
        b->ref = 0;
        b->valid = 1;
        n->bh = b;
        if (!b->buf || !b->md) {
            gen_list_free_bufs(l);
            return DL_ERR_MALLOC_BUFFER;
        }
    }
    return DL_SUCCESS;
}

int gen_list_flush(gen_list *l, bool free_bufs)
{
    for (gen_node *n = l->head; n; n = n->next) {
        if (!n->bh)
            continue;
        if (free_bufs) {
            free_dbip(n->bh);
            n->bh = nullptr;
        } else if (int rc = dl_buf_release(n->bh)) {
            DL_ERR("dl_buf_release failure, rc = %d [ %s ], freeing buf\n", rc, dl_result_str(rc));
        }
    }
    return DL_SUCCESS;
}

void gen_list_destroy(gen_list *l, bool free_bufs)
{
    if (!l)
        return;
    if (int rc = gen_list_flush(l, free_bufs))
        printf("error flushing list, rc = %d\n", rc);
    for (gen_node *n = l->head; n;) {
        gen_node *next = n->next;
        free(n);
        n = next;
    }
    free(l);
}

void gen_list_dump(const char *title, const gen_list *l, FILE *f)
{
    fprintf(f, "\t===========================================\n");
    fprintf(f, "\t%s:\n", title);
    fprintf(f, "\t%2s - %10s %10s %10s %10s :  ", "i", "node", "prev", "next", "bh");
    fprintf(f, "{   %12s   %12s } %s %3s %7s\n", "buf - size", "md - size", "v", "ref", "sl_hndl");
    int i = 0;
    for (const gen_node *n = l->head; n; n = n->next, i++) {
        fprintf(f, "\t%2d - %10p %10p %10p %10p :  ", i, (void *)n, (void *)n->prev, (void *)n->next, (void *)n->bh);
        if (n->bh)
            fprintf(f, "{ %10p %d %10p %d } %d %d %p\n", n->bh->buf, n->bh->buf_size, n->bh->md, n->bh->md_size,
                    n->bh->valid, n->bh->ref, (void *)n->bh->sl_hndl);
        else
            fprintf(f, "\n");
    }
    fprintf(f, "\t^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n\n");
}

/* lock held */
int dl_deq_priv(dl_list *h, dbip **out)
{
    gen_node *n;
    int rc = gen_list_take_head(h->avail_list, &n);
    if (rc)
        return rc;
    dbip *b = n->bh;
    if (h->attrs.type == DL_SOURCE_LIST) {
        /* the taker holds it; the buffer lock is not needed: nobody else can reach it now */
        b->ref = 1;
        h->bufs_out++;
    }
    n->bh = nullptr;
    if ((rc = gen_list_append(h->free_list, n))) {
        DL_ERR("putting node on free list, you must fix, rc = %d\n", rc);
        return rc;
    }
    *out = b;
    return DL_SUCCESS;
}

/* lock held */
int dl_enq_priv(dl_list *h, dbip *b)
{
    gen_node *n;
    if (gen_list_take_head(h->free_list, &n) != DL_SUCCESS)
        return DL_FULL;
    n->bh = b;
    int rc = gen_list_append(h->avail_list, n);
    if (rc)
        DL_ERR("putting node on avail list, you must fix, rc = %d\n", rc);
    return rc;
}

/* One wait of the caller's duration on `cond`; the list lock is held. 0 woken, DL_TIMEOUT, or
 * DL_ERR_THREAD_SIGNAL. */
int wait_once(dl_list *h, pthread_cond_t *cond, int ms)
{
    int err;
    h->waiters++;
    if (ms == -1) {
        err = pthread_cond_wait(cond, &h->lock);
    } else {
        struct timespec deadline;
        dl_abs_timeout(ms, &deadline);
        err = pthread_cond_timedwait(cond, &h->lock, &deadline);
    }
    h->waiters--;
    if (h->waiters == 0 && !h->enabled)
        pthread_cond_broadcast(&h->cond_left);
    if (err == 0)
        return 0;
    if (err == ETIMEDOUT)
        return DL_TIMEOUT;
    return DL_ERR_THREAD_SIGNAL;
}

int lock_list(dl_list *h, const char *fn, int line, const char *name)
{
    if (int err = pthread_mutex_lock(&h->lock)) {
        fprintf(stderr, "%s:%d: ERR: locking error, %s = %d\n", fn, line, name, err);
        return DL_ERR_THREAD_SIGNAL;
    }
    return 0;
}

/* A released buffer goes home. Buffer lock held. The enqueue result. */
int put_in_source_list(dbip *b)
{
    /* The record outlives its destroy while this buffer is out (bufs_out), so its lock is safe
     * to take; its signatures are read under it, as dl_destroy clears them under it. */
    dl_list *s = b->sl_hndl;
    if (!s)
        return DL_ERR_INVALID_HANDLE;
    if (int err = pthread_mutex_lock(&s->lock)) {
        DL_ERR("locking error, pterr = %d\n", err);
        return DL_ERR_THREAD_SIGNAL;
    }
    int rc;
    if (s->sig_head != kListSig || s->sig_tail != kListSig) {
        rc = DL_ERR_INVALID_HANDLE;
    } else if (!s->enabled) {
        rc = DL_NOT_ENABLED;
    } else {
        rc = dl_enq_priv(s, b);
        if (rc == DL_SUCCESS) {
            s->bufs_out--;
            if (int err = pthread_cond_signal(&s->cond_avail)) {
                DL_ERR("error thread signal, err = %x\n", err);
                rc = DL_ERR_THREAD_SIGNAL;
            }
        } else {
            DL_ERR("error enqueing to source list, rc = %d\n", rc);
        }
    }
    pthread_mutex_unlock(&s->lock);
    return rc;
}

/* The buffer could not go home (its list was destroyed): it is freed here, and with the last
 * one out the destroyed list's record. */
void drop_buffer_out(dbip *b)
{
    dl_list *s = b->sl_hndl;
    bool free_list = false;
    if (s) {
        pthread_mutex_lock(&s->lock);
        s->bufs_out--;
        free_list = s->destroyed && s->bufs_out == 0;
        pthread_mutex_unlock(&s->lock);
    }
    free_dbip(b);
    if (free_list) {
        pthread_cond_destroy(&s->cond_left);
        pthread_mutex_destroy(&s->lock);
        s->sig_head = 0;
        free(s);
    }
}

/* dl_empty, dl_full, dl_close, dl_open, dl_get_stats: one step under the lock */
template <typename F> int under_lock(dl_handle h, const char *fn, const char *errname, F step)
{
    if (!h)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    if (int err = pthread_mutex_lock(&h->lock)) {
        fprintf(stderr, "%s:%d: ERR: locking error, %s = %d\n", fn, __LINE__, errname, err);
        return DL_ERR_THREAD_SIGNAL;
    }
    int rc = step();
    if (int err = pthread_mutex_unlock(&h->lock)) {
        fprintf(stderr, "%s:%d: ERR: unlocking error, err = %d\n", fn, __LINE__, err);
        return DL_ERR_THREAD_SIGNAL;
    }
    return rc;
}

} // namespace

extern "C" {

int dl_create(dl_handle *out, const dl_attrs *attrs)
{
    if (!out || !attrs)
        return DL_ERR_NULL_INPUT;
    dl_list *h = static_cast<dl_list *>(calloc(1, sizeof(dl_list)));
    if (!h)
        return DL_ERR_MALLOC_BUFFER;
    h->attrs = *attrs;
    h->sig_head = h->sig_tail = kListSig;
    int rc = DL_SUCCESS;
    int n = attrs->num_bufs > 0 ? attrs->num_bufs : 0;
    if (attrs->type == DL_SOURCE_LIST) {
        h->free_list = gen_list_create(0, &rc);
        if (!rc)
            h->avail_list = gen_list_create(n, &rc);
        if (!rc && (rc = gen_list_alloc_bufs(h->avail_list, attrs, h)) != DL_SUCCESS) {
        }
    } else if (attrs->type == DL_QUEUE) {
        h->free_list = gen_list_create(n, &rc);
        if (!rc)
            h->avail_list = gen_list_create(0, &rc);
    }
    if (rc) {
        gen_list_destroy(h->avail_list, true);
        gen_list_destroy(h->free_list, true);
        free(h);
        return rc;
    }
    if (int err = pthread_mutex_init(&h->lock, nullptr)) {
        gen_list_destroy(h->avail_list, true);
        gen_list_destroy(h->free_list, true);
        free(h);
        return err;
    }
    pthread_cond_init(&h->cond_free, nullptr);
    pthread_cond_init(&h->cond_avail, nullptr);
    pthread_cond_init(&h->cond_left, nullptr);
    h->enabled = 1;
    *out = h;
    return DL_SUCCESS;
}

int dl_destroy(dl_handle h)
{
    if (!h)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    if (int err = pthread_mutex_lock(&h->lock)) {
        DL_ERR("locking error, pterr = %d\n", err);
        return DL_ERR_THREAD_SIGNAL;
    }
    h->enabled = 0;
    /* Every waiter wakes, finds the list disabled and leaves with DL_NOT_ENABLED; the list is
     * freed only once the last has left, never under one still inside. */
    if (int err = pthread_cond_broadcast(&h->cond_free))
        DL_ERR("signaling cond free, err = %d\n", err);
    if (int err = pthread_cond_broadcast(&h->cond_avail))
        DL_ERR("signaling cond avail, err = %d\n", err);
    while (h->waiters > 0)
        pthread_cond_wait(&h->cond_left, &h->lock);
    const bool source = h->attrs.type == DL_SOURCE_LIST;
    gen_list *avail = h->avail_list, *freel = h->free_list;
    h->avail_list = h->free_list = nullptr;
    h->sig_tail = 0;
    pthread_cond_destroy(&h->cond_free);
    pthread_cond_destroy(&h->cond_avail);
    /* Buffers out keep the record until the last of them comes back and frees it; from the
     * unlock on, the record is theirs. */
    const bool keep = source && h->bufs_out > 0;
    h->destroyed = 1;
    if (int err = pthread_mutex_unlock(&h->lock)) {
        DL_ERR("unlocking error, err = %d\n", err);
        return DL_ERR_THREAD_SIGNAL;
    }
    /* Disabled and without waiters: nobody else touches the lists now. A queue's buffers are
     * released outside its lock (a buffer's lock is never taken under a list's). */
    gen_list_destroy(avail, source);
    gen_list_destroy(freel, source);
    if (keep)
        return DL_SUCCESS;
    pthread_cond_destroy(&h->cond_left);
    pthread_mutex_destroy(&h->lock);
    h->sig_head = 0;
    free(h);
    return DL_SUCCESS;
}

int dl_validate(dl_handle h)
{
    if (!h)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    return DL_SUCCESS;
}

int dl_deq(dl_handle h, dl_bh *out)
{
    if (!h || !out)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    if (int rc = lock_list(h, __func__, __LINE__, "lerr"))
        return rc;
    int rc = h->enabled ? dl_deq_priv(h, out) : DL_NOT_ENABLED;
    if (rc == DL_SUCCESS)
        if (int err = pthread_cond_signal(&h->cond_free))
            DL_ERR("error thread signal, err = %d\n", err);
    if (int err = pthread_mutex_unlock(&h->lock))
        DL_ERR("unlocking error, err = %d\n", err);
    return rc;
}

int dl_deq_wait(dl_handle h, dl_bh *out, int ms)
{
    if (!h || !out)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    if (int rc = lock_list(h, __func__, __LINE__, "pterr"))
        return rc;
    int rc;
    bool waited = false;
    for (;;) {
        if (!h->enabled) {
            rc = DL_NOT_ENABLED;
            break;
        }
        rc = dl_deq_priv(h, out);
        if (rc == DL_SUCCESS) {
            if (int err = pthread_cond_signal(&h->cond_free)) {
                DL_ERR("error thread signal, err = %x\n", err);
                rc = DL_ERR_THREAD_SIGNAL;
            }
            break;
        }
        if (waited) {
            rc = DL_TIMEOUT;
            break;
        }
        rc = wait_once(h, &h->cond_avail, ms);
        if (rc == DL_ERR_THREAD_SIGNAL)
            printf("error cond_timedwait, pterr = %d\n", rc);
        if (rc)
            break;
        waited = true;
    }
    pthread_mutex_unlock(&h->lock);
    return rc;
}

static int enq_common(dl_handle h, dl_bh bh, bool wait, int ms)
{
    if (!h || !bh)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    if (!valid_buf(bh))
        return DL_ERR_INVALID_BUF_HANDLE;
    if (h->attrs.type == DL_SOURCE_LIST)
        return DL_ERR_ENQ_NOT_ALLOWED;
    if (int rc = dl_buf_hold(bh))
        return rc;
    if (int err = pthread_mutex_lock(&h->lock)) {
        fprintf(stderr, "%s:%d: ERR: locking error, %s = %d\n", wait ? "dl_enq_wait" : "dl_enq", __LINE__,
                wait ? "pterr" : "lerr", err);
        dl_buf_release(bh);
        return DL_ERR_THREAD_SIGNAL;
    }
    int rc;
    bool waited = false;
    for (;;) {
        if (!h->enabled) {
            rc = DL_NOT_ENABLED;
            break;
        }
        /* read under the lock: dl_close may run on another thread */
        if (h->closed) {
            rc = DL_ERR_ENQ_CLOSED;
            break;
        }
        rc = dl_enq_priv(h, bh);
        if (rc == DL_SUCCESS) {
            if (int err = pthread_cond_signal(&h->cond_avail)) {
                fprintf(stderr, "%s:%d: ERR: error thread signal, err = %d\n", wait ? "dl_enq_wait" : "dl_enq",
                        __LINE__, err);
                if (wait)
                    rc = DL_ERR_THREAD_SIGNAL;
            }
            break;
        }
        if (!wait || rc != DL_FULL)
            break;
        if (waited) {
            rc = DL_TIMEOUT;
            break;
        }
        rc = wait_once(h, &h->cond_free, ms);
        if (rc == DL_ERR_THREAD_SIGNAL)
            fprintf(stderr, "dl_enq_wait:%d: ERR: error cond_timedwait, rc = %d\n", __LINE__, rc);
        if (rc)
            break;
        waited = true;
    }
    pthread_mutex_unlock(&h->lock);
    if (rc != DL_SUCCESS) {
        int r2 = dl_buf_release(bh);
        if (r2 && wait)
            fprintf(stderr, "dl_enq_wait:%d: ERR: error releasing buf ec = %d (%s)\n", __LINE__, r2, dl_result_str(r2));
    }
    return rc;
}

int dl_enq(dl_handle h, dl_bh bh) { return enq_common(h, bh, false, 0); }

int dl_enq_wait(dl_handle h, dl_bh bh, int ms) { return enq_common(h, bh, true, ms); }

int dl_peek(dl_handle h, dl_bh *out)
{
    if (!h || !out)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    if (int rc = lock_list(h, __func__, __LINE__, "lerr"))
        return rc;
    int rc = DL_NOT_ENABLED;
    if (h->enabled) {
        rc = h->avail_list->head ? DL_SUCCESS : DL_EMPTY;
        if (!rc)
            *out = h->avail_list->head->bh;
    }
    if (int err = pthread_mutex_unlock(&h->lock))
        DL_ERR("unlocking error, err = %d\n", err);
    return rc;
}

int dl_empty(dl_handle h)
{
    return under_lock(h, __func__, "err", [&] { return h->avail_list->head ? DL_NOT_EMPTY : DL_EMPTY; });
}

int dl_full(dl_handle h)
{
    return under_lock(h, __func__, "err", [&] { return h->free_list->head ? DL_NOT_FULL : DL_FULL; });
}

int dl_close(dl_handle h)
{
    return under_lock(h, __func__, "err", [&] {
        h->closed = 1;
        return DL_SUCCESS;
    });
}

int dl_open(dl_handle h)
{
    return under_lock(h, __func__, "err", [&] {
        h->closed = 0;
        return DL_SUCCESS;
    });
}

int dl_get_stats(dl_handle h, dl_stats *out)
{
    if (!out)
        return DL_ERR_NULL_INPUT;
    memset(out, 0, sizeof *out);
    return under_lock(h, __func__, "lerr", [&] {
        out->num_bufs = h->attrs.num_bufs;
        out->enqCnt = h->avail_list->puts;
        out->deqCnt = h->avail_list->takes;
        return DL_SUCCESS;
    });
}

int dl_buf_hold(dl_bh bh)
{
    if (!bh || !valid_buf(bh))
        return DL_ERR_INVALID_BUF_HANDLE;
    if (int err = pthread_mutex_lock(&bh->lock)) {
        DL_ERR("locking buf error, pterr = %d\n", err);
        return DL_ERR_THREAD_SIGNAL;
    }
    int rc = DL_ERR_INVALID_HANDLE;
    if (bh->valid) {
        bh->ref++;
        rc = DL_SUCCESS;
    }
    pthread_mutex_unlock(&bh->lock);
    return rc;
}

int dl_buf_release(dl_bh bh)
{
    if (!bh || !valid_buf(bh))
        return DL_ERR_INVALID_BUF_HANDLE;
    if (int err = pthread_mutex_lock(&bh->lock)) {
        DL_ERR("locking buf, pterr = %d\n", err);
        return DL_ERR_THREAD_SIGNAL;
    }
    if (bh->ref <= 0) {
        DL_ERR("multiple buf free error bh = %p\n", (void *)bh);
        pthread_mutex_unlock(&bh->lock);
        return DL_ERR_BUF_ALREADY_FREED;
    }
    int rc = DL_SUCCESS;
    const bool last = --bh->ref == 0;
    /* Unlocked before it goes back: once in its source list another thread may take the
     * buffer, or a destroy free it, lock and all. */
    pthread_mutex_unlock(&bh->lock);
    if (last) {
        rc = put_in_source_list(bh);
        if (rc != DL_SUCCESS) {
            DL_ERR("putting %p in source list, rc = %d (%s)\n", (void *)bh, rc, dl_result_str(rc));
            if (rc == DL_ERR_INVALID_HANDLE)
                DL_ERR("\tsrc list handle = %p\n", (void *)bh->sl_hndl);
            pthread_mutex_lock(&bh->lock);
            bh->valid = 0;
            bh->ref = 0;
            pthread_mutex_unlock(&bh->lock);
            DL_ERR("\twe need to free dbip = %p\n", (void *)bh);
            drop_buffer_out(bh);
            return DL_SUCCESS;
        }
    }
    return rc;
}

int dl_buf_get_info(dl_bh bh, dl_buf_info *out)
{
    if (!bh || !out || !valid_buf(bh))
        return DL_ERR_INVALID_BUF_HANDLE;
    out->buf = bh->buf;
    out->buf_size = bh->buf_size;
    out->md = bh->md;
    out->md_size = bh->md_size;
    return DL_SUCCESS;
}

int dl_dump_list(const char *title, dl_handle h, FILE *f)
{
    if (!title || !h || !f)
        return DL_ERR_NULL_INPUT;
    if (!valid_list(h))
        return DL_ERR_INVALID_HANDLE;
    fprintf(f, "%s\n", title);
    fprintf(f, "\thandle = %p\n", (void *)h);
    return under_lock(h, __func__, "pterr", [&] {
        fprintf(f, "\t    type = %d\n", h->attrs.type);
        fprintf(f, "\tnum_bufs = %d\n", h->attrs.num_bufs);
        fprintf(f, "\tbuf_size = %d\n", h->attrs.buf_size);
        fprintf(f, "\t md_size = %d\n", h->attrs.md_size);
        gen_list_dump("free list", h->free_list, f);
        gen_list_dump("available list", h->avail_list, f);
        fflush(f);
        return DL_SUCCESS;
    });
}

int dl_dump_buf(const char *title, dl_bh bh, FILE *f)
{
    if (!title || !f)
        return DL_ERR_NULL_INPUT;
    fprintf(f, "%s", title);
    fprintf(f, "\tbh = %10p : ", (void *)bh);
    if (bh && valid_buf(bh))
        fprintf(f, "{ %10p %d %10p %d } %d %d %p\n", bh->buf, bh->buf_size, bh->md, bh->md_size, bh->valid, bh->ref,
                (void *)bh->sl_hndl);
    else
        fprintf(f, "{ (invalid) }\n");
    fflush(f);
    return DL_SUCCESS;
}

const char *dl_result_str(int code)
{
    switch (code) {
    case 0: return "success";
    case 8001: return "timeout";
    case 8002: return "interrupt";
    case 8003: return "empty";
    case 8004: return "not empty";
    case 8005: return "full";
    case 8006: return "not full";
    case 8007: return "not enabled";
    case 8008: return "not implemented";
    case -8001: return "null input";
    case -8002: return "input param 1";
    case -8003: return "input param 2";
    case -8004: return "input param 3";
    case -8005: return "invalid handle";
    case -8006: return "generic error";
    case -8007: return "malloc buffer";
    case -8008: return "thread signal";
    case -8009: return "mutex create";
    case -8010: return "enq buf";
    case -8011: return "malloc list";
    case -8012: return "list state";
    case -8013: return "enq not allowed";
    case -8014: return "invalid buf handle";
    case -8015: return "enq closed";
    case -8016: return "buf already freed";
    default: return "UNKNOWN";
    }
}

void dl_abs_timeout_from(const struct timeval *now, int ms, struct timespec *d)
{
    d->tv_sec = now->tv_sec + ms / 1000;
    long ns = (long)now->tv_usec * 1000 + (long)(ms % 1000) * 1000000L;
    if (ns > 999999999) {
        d->tv_sec += 1;
        ns -= 1000000000;
    }
    d->tv_nsec = ns;
}

void dl_abs_timeout(int ms, struct timespec *d)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    dl_abs_timeout_from(&now, ms, d);
}

} // extern "C"
