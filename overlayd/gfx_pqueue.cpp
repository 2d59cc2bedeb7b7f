#include "gfx_pqueue.h"

#include <cstdlib>
#include <cstring>

#define left(i) ((i) << 1)
#define right(i) (((i) << 1) + 1)
#define parent(i) ((i) >> 1)

pqueue_t *pqueue_init(size_t n, pqueue_cmp_pri_f cmppri, pqueue_get_pri_f getpri, pqueue_set_pri_f setpri,
                      pqueue_get_pos_f getpos, pqueue_set_pos_f setpos)
{
    auto *q = static_cast<pqueue_t *>(calloc(1, sizeof(pqueue_t)));
    if (!q)
        return nullptr;
    q->d = static_cast<void **>(malloc((n + 1) * sizeof(void *)));
    if (!q->d) {
        free(q);
        return nullptr;
    }
    q->size = 1;
    q->avail = q->step = n + 1;
    q->cmppri = cmppri;
    q->getpri = getpri;
    q->setpri = setpri;
    q->getpos = getpos;
    q->setpos = setpos;
    return q;
}

void pqueue_free(pqueue_t *q)
{
    if (!q)
        return;
    free(q->d);
    free(q);
}

size_t pqueue_size(pqueue_t *q)
{
    return q ? q->size - 1 : 0;
}

static void bubble_up(pqueue_t *q, size_t i)
{
    void *moving = q->d[i];
    pqueue_pri_t pri = q->getpri(moving);
    for (size_t p = parent(i); i > 1 && q->cmppri(q->getpri(q->d[p]), pri); i = p, p = parent(i)) {
        q->d[i] = q->d[p];
        q->setpos(q->d[i], i);
    }
    q->d[i] = moving;
    q->setpos(moving, i);
}

static size_t maxchild(pqueue_t *q, size_t i)
{
    size_t c = left(i);
    if (c >= q->size)
        return 0;
    if (c + 1 < q->size && q->cmppri(q->getpri(q->d[c]), q->getpri(q->d[c + 1])))
        c++;
    return c;
}

static void percolate_down(pqueue_t *q, size_t i)
{
    void *moving = q->d[i];
    pqueue_pri_t pri = q->getpri(moving);
    size_t c;
    while ((c = maxchild(q, i)) && q->cmppri(pri, q->getpri(q->d[c]))) {
        q->d[i] = q->d[c];
        q->setpos(q->d[i], i);
        i = c;
    }
    q->d[i] = moving;
    q->setpos(moving, i);
}

int pqueue_insert(pqueue_t *q, void *d)
{
    if (!q)
        return 1;
    if (q->size >= q->avail) {
        size_t newsize = q->size + q->step;
        auto *tmp = static_cast<void **>(realloc(q->d, sizeof(void *) * newsize));
        if (!tmp)
            return 1;
        q->d = tmp;
        q->avail = newsize;
    }
    size_t i = q->size++;
    q->d[i] = d;
    bubble_up(q, i);
    return 0;
}

void pqueue_change_priority(pqueue_t *q, pqueue_pri_t new_pri, void *d)
{
    pqueue_pri_t old = q->getpri(d);
    q->setpri(d, new_pri);
    size_t posn = q->getpos(d);
    if (q->cmppri(old, new_pri))
        bubble_up(q, posn);
    else
        percolate_down(q, posn);
}

int pqueue_remove(pqueue_t *q, void *d)
{
    size_t posn = q->getpos(d);
    void *last = q->d[--q->size];
    if (posn == q->size)
        return 0; /* it was the last item */
    q->d[posn] = last;
    q->setpos(last, posn);
    if (q->cmppri(q->getpri(d), q->getpri(last)))
        bubble_up(q, posn);
    else
        percolate_down(q, posn);
    return 0;
}

void *pqueue_pop(pqueue_t *q)
{
    if (!q || q->size == 1)
        return nullptr;
    void *head = q->d[1];
    q->d[1] = q->d[--q->size];
    if (q->size > 1)
        percolate_down(q, 1);
    return head;
}

void *pqueue_peek(pqueue_t *q)
{
    if (!q || q->size == 1)
        return nullptr;
    return q->d[1];
}

static void set_pri_noop(void *, pqueue_pri_t) {}
static void set_pos_noop(void *, size_t) {}

void pqueue_iterate(pqueue_t *q, pqueue_iter_f cb, void *user)
{
    if (!q || q->size == 1)
        return;
    pqueue_t *dup = pqueue_init(q->size, q->cmppri, q->getpri, set_pri_noop, q->getpos, set_pos_noop);
    if (!dup)
        return;
    dup->size = q->size;
    memcpy(dup->d, q->d, q->size * sizeof(void *));
    void *e;
    while ((e = pqueue_pop(dup)) != nullptr) {
        if (cb(e, user))
            break;
    }
    pqueue_free(dup);
}

void pqueue_dump(pqueue_t *q, FILE *out, pqueue_print_entry_f print)
{
    fprintf(out, "posn\tleft\tright\tparent\tmaxchild\t...\n");
    for (size_t i = 1; i < q->size; i++) {
        fprintf(out, "%zu\t%zu\t%zu\t%zu\t%zu\t", i, (size_t)left(i), (size_t)right(i), (size_t)parent(i),
                maxchild(q, i));
        print(out, q->d[i]);
    }
}

void pqueue_print(pqueue_t *q, FILE *out, pqueue_print_entry_f print)
{
    pqueue_t *dup = pqueue_init(q->size, q->cmppri, q->getpri, set_pri_noop, q->getpos, set_pos_noop);
    if (!dup)
        return;
    dup->size = q->size;
    memcpy(dup->d, q->d, q->size * sizeof(void *));
    void *e;
    while ((e = pqueue_pop(dup)) != nullptr)
        print(out, e);
    pqueue_free(dup);
}

int pqueue_is_valid(pqueue_t *q)
{
    for (size_t i = 2; i < q->size; i++) {
        if (q->cmppri(q->getpri(q->d[parent(i)]), q->getpri(q->d[i])))
            return 0;
    }
    return 1;
}
