/* The renderer: its thread ("gfxr") takes scenes from the input scene queue, clears the
 * layers that change, draws the images onto their layers' back buffers, flips those
 * layers, keeps the pace of the video and hands the scene back through the output queue. */
#ifndef GFX_RNDR_H
#define GFX_RNDR_H

#include "gfx_fb.h"
#include "gfx_scene.h"
#include "gfx_sceneq.h"

#include <pthread.h>
#include <sys/time.h>

struct gfx_draw_rec {
    int x, y;
    int width, height;
    int pitch;   /* row pitch in pixels: the file's width */
    int fheight; /* the file's height */
    int layer;
    struct gfx_surface *surface;
};

struct gfx_rndr {
    struct gfx_fb *fb;
    struct gfx_sceneq *q;
    pthread_t thread;
    int thread_started;
    struct gfx_draw_rec recs[GFX_MAX_IMAGES];
    double fps;
};

/* Opens the layers and starts the thread. 0, -12 (layers or thread), -1 (no memory). */
int gfx_rndr_create(struct gfx_sceneq *q, struct gfx_rndr **renderer, int argc, char **argv);
/* Joins the thread (ended by interrupting the scene queues), closes the layers, frees. */
void gfx_rndr_destroy(struct gfx_rndr *r);
int gfx_rndr_enable_layer(struct gfx_rndr *r, int layer);
int gfx_rndr_disable_layer(struct gfx_rndr *r, int layer);

/* Draws one scene: clears and flips the flagged layers, draws the images from the last to
 * the first, stopping at the first image without pixels (those after it are not drawn in
 * this frame), releases the surfaces. Number of images drawn. */
int gfx_rndr_draw_scene(struct gfx_rndr *r, struct gfx_scene *scene);

/* Sleeps until t0 + ms: 0, or -1 when that moment has passed or the wait failed. */
int sleepms_offset(const struct timeval *t0, unsigned ms);
/* Sleeps ms milliseconds (0 does not wait): 0 or -1. */
int sleepms(unsigned ms);

#endif
