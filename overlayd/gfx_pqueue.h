/* Binary-heap priority queue of item pointers (the sequences of the scene manager).
 * The heap lives in an array indexed from 1; callbacks read and write each item's
 * priority and its stored heap position, so an item can be removed in place. With a
 * comparison answering "a < b" the item of the largest priority is at the top. */
#ifndef GFX_PQUEUE_H
#define GFX_PQUEUE_H

#include <stddef.h>
#include <stdio.h>

typedef long long pqueue_pri_t;
typedef int (*pqueue_cmp_pri_f)(pqueue_pri_t next, pqueue_pri_t curr);
typedef pqueue_pri_t (*pqueue_get_pri_f)(void *a);
typedef void (*pqueue_set_pri_f)(void *a, pqueue_pri_t pri);
typedef size_t (*pqueue_get_pos_f)(void *a);
typedef void (*pqueue_set_pos_f)(void *a, size_t pos);
typedef void (*pqueue_print_entry_f)(FILE *out, void *a);
/* Non-zero ends an iteration. */
typedef int (*pqueue_iter_f)(void *a, void *user);

typedef struct pqueue_t {
    size_t size;  /* next free slot: the queue holds size - 1 items */
    size_t avail; /* slots allocated */
    size_t step;  /* growth */
    pqueue_cmp_pri_f cmppri;
    pqueue_get_pri_f getpri;
    pqueue_set_pri_f setpri;
    pqueue_get_pos_f getpos;
    pqueue_set_pos_f setpos;
    void **d;
} pqueue_t;

/* Room for n items at the start; grows by n + 1 slots when full. NULL without memory. */
pqueue_t *pqueue_init(size_t n, pqueue_cmp_pri_f cmppri, pqueue_get_pri_f getpri, pqueue_set_pri_f setpri,
                      pqueue_get_pos_f getpos, pqueue_set_pos_f setpos);
/* Frees the array and the queue, not the items. */
void pqueue_free(pqueue_t *q);
size_t pqueue_size(pqueue_t *q);
/* 0, or 1 when the queue is missing or cannot grow. */
int pqueue_insert(pqueue_t *q, void *d);
void pqueue_change_priority(pqueue_t *q, pqueue_pri_t new_pri, void *d);
void *pqueue_pop(pqueue_t *q);
/* 0; the item must be in the queue. */
int pqueue_remove(pqueue_t *q, void *d);
void *pqueue_peek(pqueue_t *q);
/* Visits the items from the highest priority down until the callback returns non-zero.
 * Works on a copy of the heap, so the callback may remove the item it gets from q. */
void pqueue_iterate(pqueue_t *q, pqueue_iter_f cb, void *user);
void pqueue_print(pqueue_t *q, FILE *out, pqueue_print_entry_f print);
void pqueue_dump(pqueue_t *q, FILE *out, pqueue_print_entry_f print);
/* 1 when the heap order holds. */
int pqueue_is_valid(pqueue_t *q);

#endif
