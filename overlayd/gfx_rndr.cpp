#include "gfx_rndr.h"

#include "gfx_conf.h"
#include "gfx_time.h"
#include "tvo_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/select.h>

#define CAT_RNDR "com.telvo.rova.overlayd.rendr"

/* Every this many seconds of frames the pace is taken again from the vertical sync. */
static const double kRealignSeconds = 120.0;

int sleepms_offset(const struct timeval *t0, unsigned ms)
{
    struct timeval until, now, wait;
    gfx_time_add_ms(t0, ms, &until);
    gettimeofday(&now, nullptr);
    if (compare_timeval(&until, &now) <= 0)
        return -1;
    gfx_time_subtract(&until, &now, &wait);
    return select(0, nullptr, nullptr, nullptr, &wait) < 0 ? -1 : 0;
}

int sleepms(unsigned ms)
{
    if (ms == 0)
        return 0;
    struct timeval wait;
    wait.tv_sec = ms / 1000;
    wait.tv_usec = (suseconds_t)(ms % 1000) * 1000;
    return select(0, nullptr, nullptr, nullptr, &wait) < 0 ? -1 : 0;
}

int gfx_rndr_draw_scene(gfx_rndr *r, gfx_scene *scene)
{
    gfx_fb *fb = r->fb;
    int n = scene->num_images;
    if (n > GFX_MAX_IMAGES)
        n = GFX_MAX_IMAGES;
    gfx_fblayers_clearscreen_dmaxfer(fb, scene->redraw);
    int drawn = 0;
    /* Images come in priority order, highest first: drawn from the last, so the highest
     * priority ends on top. */
    for (int i = n - 1; i >= 0; i--) {
        const gfx_image *img = &scene->images[i];
        gfx_draw_rec *rec = &r->recs[i];
        rec->x = img->x;
        rec->y = img->y;
        rec->width = img->width;
        rec->height = img->height;
        rec->pitch = img->width;
        rec->fheight = img->height;
        rec->layer = img->layer;
        rec->surface = nullptr;
        TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_DEBUG, "Creating surface for image %d w %d h %d\n", i, rec->width, rec->height);
        if (gfx_fb_create_surface(fb, &rec->surface, img->pixels, rec->width, rec->height, rec->pitch, rec->fheight) != 0) {
            /* No pixel data (its file could not be loaded) or no memory: the drawing of
             * this scene ends here, so the images after it in drawing order (those of
             * higher priority) are left out of this frame. The layers flagged are still
             * flipped with what was drawn so far. */
            rec->surface = nullptr;
            break;
        }
        TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_DEBUG, "Blitting created surface %d %d\n", rec->x, rec->y);
        if (gfx_fb_blit_surface(fb, rec->surface, rec->x, rec->y, rec->layer) == 0)
            drawn++;
    }
    gfx_fblayers_flip(fb, scene->redraw);
    for (int i = 0; i < n; i++) {
        if (r->recs[i].surface) {
            gfx_fb_destroy_surface(fb, r->recs[i].surface);
            r->recs[i].surface = nullptr;
        }
    }
    return drawn;
}

static void *renderer_thread(void *arg)
{
    auto *r = static_cast<gfx_rndr *>(arg);
    prctl(PR_SET_NAME, "gfxr", 0, 0, 0);
    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = sched_get_priority_max(SCHED_RR) - 50;
    int err = pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    if (err)
        TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_WARN, "Unable to set real-time priority for renderer : %s\n", strerror(err));
    TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_DEBUG, "Starting renderer thread  %p\n", (void *)r);

    unsigned n = 0;
    struct timeval t0;
    gettimeofday(&t0, nullptr);
    for (;;) {
        gfx_scene *scene = nullptr;
        if (gfx_sceneq_in_pop(r->q, &scene) != 0) {
            TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_ERROR, "Scene queue wait interrupted exiting renderer thread\n");
            break;
        }
        TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_DEBUG, "Got one scene num images %d \n", scene->num_images);
        gfx_rndr_draw_scene(r, scene);

        if (n != 0) {
            sleepms_offset(&t0, (unsigned)(n * 1000 / r->fps));
        } else {
            gfx_fb_waitforvsync(r->fb);
            if (gfx_fb_waitforvsync(r->fb) == 0)
                gfx_fb_waitforvsync(r->fb);
            gettimeofday(&t0, nullptr);
        }
        if ((double)n >= r->fps * kRealignSeconds)
            n = 0;
        else
            n++;

        struct timeval now;
        gettimeofday(&now, nullptr);
        gfx_time_add_ms(&now, (unsigned)(4000 / r->fps), &scene->display_time);
        if (gfx_sceneq_out_push(r->q, scene) != 0) {
            TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_ERROR, "Scene queue wait interrupted exiting renderer thread\n");
            break;
        }
    }
    return nullptr;
}

int gfx_rndr_create(gfx_sceneq *q, gfx_rndr **renderer, int argc, char **argv)
{
    auto *r = static_cast<gfx_rndr *>(calloc(1, sizeof(gfx_rndr)));
    if (!r)
        return -1;
    r->q = q;
    r->fps = gfx_conf_fps();
    if (gfx_fb_create(&r->fb, argc, argv) != 0) {
        TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_ERROR, "Error initializing fb module \n");
        free(r);
        return -12;
    }
    if (pthread_create(&r->thread, nullptr, renderer_thread, r) != 0) {
        TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_ERROR, "Error creating thread  \n");
        gfx_fb_destroy(r->fb);
        free(r);
        return -12;
    }
    r->thread_started = 1;
    TVO_LOG(CAT_RNDR, LOG4C_PRIORITY_DEBUG, "Created thread %p \n", (void *)r);
    *renderer = r;
    return 0;
}

void gfx_rndr_destroy(gfx_rndr *r)
{
    if (!r)
        return;
    if (r->thread_started)
        pthread_join(r->thread, nullptr);
    gfx_fb_destroy(r->fb);
    free(r);
}

int gfx_rndr_enable_layer(gfx_rndr *r, int layer)
{
    return gfx_fb_enable_layer(r->fb, layer);
}

int gfx_rndr_disable_layer(gfx_rndr *r, int layer)
{
    return gfx_fb_disable_layer(r->fb, layer);
}
