/* The two scene queues between the scene manager and the renderer: blocking FIFO queues of
 * scene pointers (APR-util's thread-safe queue) in one APR pool. The input queue carries
 * scenes to the renderer, the output queue carries drawn scenes back. */
#ifndef GFX_SCENEQ_H
#define GFX_SCENEQ_H

#include <apr_pools.h>
#include <apr_queue.h>

struct gfx_scene;

struct gfx_sceneq {
    apr_pool_t *pool;
    apr_queue_t *in;
    apr_queue_t *out;
};

/* 0, -12 (no handle) or -1 (APR or a queue failed; nothing is left behind). */
int gfx_sceneq_create(unsigned capacity, struct gfx_sceneq **queues);
/* Append, waiting while full; take the oldest, waiting while empty. 0, or -1 when the
 * queue was interrupted or terminated. */
int gfx_sceneq_in_push(struct gfx_sceneq *q, struct gfx_scene *scene);
int gfx_sceneq_out_push(struct gfx_sceneq *q, struct gfx_scene *scene);
int gfx_sceneq_in_pop(struct gfx_sceneq *q, struct gfx_scene **scene);
int gfx_sceneq_out_pop(struct gfx_sceneq *q, struct gfx_scene **scene);
/* Interrupts the output queue, then the input queue: every waiter, and every later push
 * or pop, returns -1. */
int gfx_sceneq_interrupt_all(struct gfx_sceneq *q);
/* Terminates both queues and frees the handle. */
void gfx_sceneq_destroy(struct gfx_sceneq *q);

#endif
