#include "gfx_sceneq.h"

#include <apr_general.h>

#include <cstdlib>

namespace {

int push(apr_queue_t *q, gfx_scene *scene)
{
    return apr_queue_push(q, scene) == APR_SUCCESS ? 0 : -1;
}

int pop(apr_queue_t *q, gfx_scene **scene)
{
    void *v = nullptr;
    apr_status_t rv = apr_queue_pop(q, &v);
    if (rv != APR_SUCCESS)
        return -1;
    *scene = static_cast<gfx_scene *>(v);
    return 0;
}

} // namespace

int gfx_sceneq_create(unsigned capacity, gfx_sceneq **queues)
{
    auto *q = static_cast<gfx_sceneq *>(calloc(1, sizeof(gfx_sceneq)));
    if (!q)
        return -12;
    if (apr_initialize() != APR_SUCCESS) {
        free(q);
        return -1;
    }
    if (apr_pool_create(&q->pool, nullptr) != APR_SUCCESS) {
        apr_terminate();
        free(q);
        return -1;
    }
    apr_pool_tag(q->pool, "apr-util global test pool");
    if (apr_queue_create(&q->in, capacity, q->pool) != APR_SUCCESS ||
        apr_queue_create(&q->out, capacity, q->pool) != APR_SUCCESS) {
        apr_pool_destroy(q->pool);
        apr_terminate();
        free(q);
        return -1;
    }
    *queues = q;
    return 0;
}

int gfx_sceneq_in_push(gfx_sceneq *q, gfx_scene *scene)
{
    return push(q->in, scene);
}

int gfx_sceneq_out_push(gfx_sceneq *q, gfx_scene *scene)
{
    return push(q->out, scene);
}

int gfx_sceneq_in_pop(gfx_sceneq *q, gfx_scene **scene)
{
    return pop(q->in, scene);
}

int gfx_sceneq_out_pop(gfx_sceneq *q, gfx_scene **scene)
{
    return pop(q->out, scene);
}

int gfx_sceneq_interrupt_all(gfx_sceneq *q)
{
    /* Terminating wakes every waiter like an interrupt and also refuses later waits, so a
     * thread that was busy at this moment ends at its next push or pop instead of
     * blocking for ever. */
    apr_queue_term(q->out);
    apr_queue_term(q->in);
    return 0;
}

void gfx_sceneq_destroy(gfx_sceneq *q)
{
    if (!q)
        return;
    apr_queue_term(q->in);
    apr_queue_term(q->out);
    apr_pool_destroy(q->pool);
    apr_terminate();
    free(q);
}
