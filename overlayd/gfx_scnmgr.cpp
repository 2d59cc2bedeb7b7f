#include "gfx_scnmgr.h"

#include "gfx_conf.h"
#include "gfx_tga.h"
#include "gfx_time.h"
#include "tvo_log.h"
#include "tvo_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>

#define CAT_SCN "com.telvo.rova.overlayd.scnmgr"
#define CAT_OPS_SCN "com.telvo.rova.ops.overlayd.scnmgr"
#define CAT_MAIN "com.telvo.rova.overlayd.main"

namespace {

int cmp_pri(pqueue_pri_t next, pqueue_pri_t curr)
{
    return next < curr;
}

pqueue_pri_t get_pri(void *a)
{
    return static_cast<gfx_sequence *>(a)->prio;
}

void set_pri(void *a, pqueue_pri_t pri)
{
    static_cast<gfx_sequence *>(a)->prio = (int)pri;
}

size_t get_pos(void *a)
{
    return static_cast<gfx_sequence *>(a)->pos;
}

void set_pos(void *a, size_t pos)
{
    static_cast<gfx_sequence *>(a)->pos = pos;
}

unsigned long long mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000ull + (unsigned long long)ts.tv_nsec / 1000000ull;
}

/* The file of image n: the pattern (checked to hold exactly one integer conversion when
 * the sequence was added) formatted with the file number. */
bool image_file(const gfx_sequence *s, int n, char *file, size_t len)
{
    int number = (n % s->frames) + s->stframe;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int w = snprintf(file, len, s->path, number);
#pragma GCC diagnostic pop
    return w > 0 && (size_t)w < len;
}

/* The second pass over the sequences, highest priority first (on a copy of the heap, so
 * a sequence may be removed from the real one here). */
int pqueue_callback(void *item, void *user)
{
    auto *s = static_cast<gfx_sequence *>(item);
    auto *scene = static_cast<gfx_scene *>(user);
    gfx_scnmgr *m = scene->mgr;
    if (s->layer < 0 || s->layer >= GFX_MAX_LAYERS || !scene->redraw[s->layer])
        return 0;
    TVO_LOG(CAT_SCN, LOG4C_PRIORITY_DEBUG, "S %s F%d \n", s->seq_id, s->cur_frame);
    if (s->cur_frame >= 0) {
        if (scene->num_images >= GFX_MAX_IMAGES)
            return 0;
        gfx_image *img = &scene->images[scene->num_images++];
        memset(img, 0, sizeof *img);
        img->layer = s->layer;
        char file[512];
        if (!image_file(s, s->cur_frame, file, sizeof file)) {
            TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Image file name too long [seq_id %s]\n", s->seq_id);
            return 0;
        }
        if (!gfx_conf_in_bugsdir(file)) {
            /* missing, or (through a link) outside the graphics folder: not opened */
            TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Image %s not found in the graphics folder [seq_id %s]\n", file,
                    s->seq_id);
            return 0;
        }
        uint32_t *px = nullptr;
        int w = 0, h = 0, x = 0, y = 0;
        if (gfx_tga_load_file(tvo::path(file).c_str(), &px, &w, &h, &x, &y) == 0) {
            img->pixels = px;
            img->width = w;
            img->height = h;
            img->x = x;
            img->y = y;
            TVO_LOG(CAT_MAIN, LOG4C_PRIORITY_DEBUG, "loading tga done %p [w=%d] [h=%d] [x=%d] [y=%d]\n", (void *)px,
                    s->w, s->h, s->x, s->y);
        }
    } else if (s->cur_frame == GFX_FRAME_OVER) {
        TVO_LOG(CAT_OPS_SCN, LOG4C_PRIORITY_INFO, "Seq Id %s played. Cookie %s Asset Id %s\n", s->seq_id, s->cookie,
                s->assetid);
        pqueue_remove(m->pq, s);
        free(s);
    }
    return 0;
}

void *scene_manager(void *arg)
{
    auto *m = static_cast<gfx_scnmgr *>(arg);
    struct timeval now;
    gettimeofday(&now, nullptr);
    for (int i = 0; i < GFX_NUM_SCENES; i++) {
        gfx_scene *s = &m->scenes[i];
        s->num_images = 0;
        memset(s->redraw, 0, sizeof s->redraw);
        gfx_time_add_ms(&now, (unsigned)(1000 / m->fps * i), &s->display_time);
        if (gfx_sceneq_in_push(m->q, s) != 0)
            return nullptr;
    }
    prctl(PR_SET_NAME, "gfxs", 0, 0, 0);
    for (;;) {
        gfx_scene *scene = nullptr;
        if (gfx_sceneq_out_pop(m->q, &scene) != 0) {
            TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "sceneq pop interrupted exiting thread \n");
            break;
        }
        gfx_scnmgr_fill_scene(m, scene);
        if (gfx_sceneq_in_push(m->q, scene) != 0) {
            TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "sceneq pop interrupted exiting thread \n");
            break;
        }
    }
    return nullptr;
}

int create(gfx_sceneq *q, gfx_scnmgr **manager, bool thread)
{
    auto *m = static_cast<gfx_scnmgr *>(calloc(1, sizeof(gfx_scnmgr)));
    if (!m)
        return -12;
    m->q = q;
    m->fps = gfx_conf_fps();
    for (auto &s : m->scenes)
        s.mgr = m;
    pthread_mutex_init(&m->mutex, nullptr);
    m->pq = pqueue_init(GFX_MAX_SEQUENCES, cmp_pri, get_pri, set_pri, get_pos, set_pos);
    if (!m->pq) {
        pthread_mutex_destroy(&m->mutex);
        free(m);
        return -12;
    }
    if (thread) {
        if (pthread_create(&m->thread, nullptr, scene_manager, m) != 0) {
            pqueue_free(m->pq);
            pthread_mutex_destroy(&m->mutex);
            free(m);
            return -12;
        }
        m->thread_started = 1;
    }
    *manager = m;
    return 0;
}

} // namespace

int get_frame_num(const struct timeval *display, const gfx_sequence *s, double fps, int liveon)
{
    int n;
    struct timeval d;
    if (gfx_time_subtract(display, &s->start, &d) != 0) {
        n = GFX_FRAME_NOT_STARTED;
    } else {
        long long elapsed = (long long)d.tv_sec * 1000 + d.tv_usec / 1000;
        double fd = (double)elapsed * fps * 0.001;
        int f = fd >= (double)INT_MAX ? INT_MAX : (int)fd;
        int m = f % s->loop_dur;
        int loops = f / s->loop_dur + 1;
        if (s->stopped || (s->dur != 0 && f >= s->dur))
            n = GFX_FRAME_OVER;
        else if (s->rep != 0 && loops > s->rep)
            n = s->dur != 0 ? s->frames - 1 : GFX_FRAME_OVER;
        else
            n = m < s->frames ? m : s->frames - 1;
    }
    if (s->liveon == liveon || n < 0)
        return n;
    return GFX_FRAME_HIDDEN;
}

void gfx_scene_release(gfx_scene *scene)
{
    for (int i = 0; i < scene->num_images && i < GFX_MAX_IMAGES; i++) {
        free(scene->images[i].pixels);
        scene->images[i].pixels = nullptr;
    }
    scene->num_images = 0;
    memset(scene->redraw, 0, sizeof scene->redraw);
}

void gfx_scnmgr_fill_scene(gfx_scnmgr *m, gfx_scene *scene)
{
    gfx_scene_release(scene);
    scene->mgr = m;
    int liveon = m->liveon;
    pthread_mutex_lock(&m->mutex);
    /* first pass: which layers change */
    for (size_t i = 1; i < m->pq->size; i++) {
        auto *s = static_cast<gfx_sequence *>(m->pq->d[i]);
        int n = get_frame_num(&scene->display_time, s, m->fps, liveon);
        if (n != s->last_frame) {
            if (s->layer >= 0 && s->layer < GFX_MAX_LAYERS)
                scene->redraw[s->layer] = 1;
            s->last_frame = n;
            s->cur_frame = n;
        }
    }
    /* second pass, in priority order: every sequence of a changed layer is drawn again */
    pqueue_iterate(m->pq, pqueue_callback, scene);
    pthread_mutex_unlock(&m->mutex);
}

int gfx_scnmgr_create(gfx_sceneq *q, gfx_scnmgr **manager)
{
    return create(q, manager, true);
}

int gfx_scnmgr_create_idle(gfx_sceneq *q, gfx_scnmgr **manager)
{
    return create(q, manager, false);
}

int gfx_scnmgr_add_sequence(gfx_scnmgr *m, const gfx_seq_params *p)
{
    if (p->frames == -1 && (p->stframe == -1 || p->enframe == -1)) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Invalid parameters seq_length %d stframe %d enframe %d \n", p->frames,
                p->stframe, p->enframe);
        return -22;
    }
    if (p->layer < 0 || p->layer > 2) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Invalid parameter. layer %d\n", p->layer);
        return -22;
    }
    pthread_mutex_lock(&m->mutex);
    size_t count = pqueue_size(m->pq);
    pthread_mutex_unlock(&m->mutex);
    if (count >= GFX_MAX_SEQUENCES) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Maximum number of sequnces reached; rejecting new sequence \n");
        return -16;
    }
    int frames = p->frames == -1 ? p->enframe - p->stframe + 1 : p->frames;
    int stframe = p->stframe == -1 ? 0 : p->stframe;
    int loop_dur = p->loop_dur == -1 ? frames : p->loop_dur;
    /* The frame computation divides by both: a sequence without images or with a loop
     * shorter than one frame cannot be shown. */
    if (frames < 1 || loop_dur < 1) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Invalid sequence length. frames %d loop_dur %d [seq_id %s]\n", frames,
                loop_dur, p->seq_id);
        return -22;
    }
    if (!gfx_pattern_is_safe(p->path) || strlen(p->path) >= GFX_SEQ_PATH_LEN) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Invalid file name pattern [seq_id %s]\n", p->seq_id);
        return -22;
    }
    auto *s = static_cast<gfx_sequence *>(calloc(1, sizeof(gfx_sequence)));
    if (!s) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Error allocating memory \n");
        return -1;
    }
    s->prio = p->prio;
    s->dur = p->dur;
    s->rep = p->rep;
    s->layer = p->layer;
    memcpy(s->path, p->path, strlen(p->path) + 1);
    s->frames = frames;
    s->stframe = stframe;
    s->x = p->x;
    s->y = p->y;
    s->w = p->w;
    s->h = p->h;
    snprintf(s->seq_id, sizeof s->seq_id, "%s", p->seq_id);
    snprintf(s->cookie, sizeof s->cookie, "%s", p->cookie);
    snprintf(s->assetid, sizeof s->assetid, "%s", p->assetid);
    s->loop_dur = loop_dur;
    s->liveon = p->liveon;
    s->stopped = 0;
    s->last_frame = -1;
    s->cur_frame = 0;
    TVO_LOG(CAT_OPS_SCN, LOG4C_PRIORITY_INFO, "loop_dur = %d\n", s->loop_dur);

    struct timeval start;
    if (p->start_sec != 0) {
        long usec = p->start_usec < 0 ? 0 : p->start_usec;
        start.tv_sec = (time_t)(p->start_sec + usec / 1000000);
        start.tv_usec = (suseconds_t)(usec % 1000000);
    } else {
        gettimeofday(&start, nullptr);
    }
    gfx_time_add_ms(&start, (unsigned)(4000 / m->fps), &s->start);

    pthread_mutex_lock(&m->mutex);
    int rc = 0;
    if (pqueue_size(m->pq) >= GFX_MAX_SEQUENCES) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Maximum number of sequnces reached; rejecting new sequence \n");
        rc = -16;
    } else if (pqueue_insert(m->pq, s) != 0) {
        TVO_LOG(CAT_SCN, LOG4C_PRIORITY_ERROR, "Error allocating memory \n");
        rc = -1;
    } else {
        TVO_LOG(CAT_OPS_SCN, LOG4C_PRIORITY_INFO, "Playing Seq Id %s Cookie %s Asset Id %s\n", s->seq_id, s->cookie,
                s->assetid);
    }
    pthread_mutex_unlock(&m->mutex);
    if (rc)
        free(s);
    return rc;
}

namespace {
struct StopCtx {
    const char *seq_id;
    bool done;
};

int stop_first(void *item, void *user)
{
    auto *s = static_cast<gfx_sequence *>(item);
    auto *c = static_cast<StopCtx *>(user);
    if (strcmp(s->seq_id, c->seq_id) == 0) {
        s->stopped = 1;
        c->done = true;
        return 1;
    }
    return 0;
}
} // namespace

int gfx_scnmgr_remove_sequence(gfx_scnmgr *m, const char *seq_id)
{
    StopCtx c{seq_id ? seq_id : "", false};
    pthread_mutex_lock(&m->mutex);
    pqueue_iterate(m->pq, stop_first, &c);
    pthread_mutex_unlock(&m->mutex);
    return 0;
}

int gfx_scnmgr_remove_sequence_all(gfx_scnmgr *m)
{
    pthread_mutex_lock(&m->mutex);
    for (size_t i = 1; i < m->pq->size; i++)
        static_cast<gfx_sequence *>(m->pq->d[i])->stopped = 1;
    pthread_mutex_unlock(&m->mutex);
    return 0;
}

void gfx_scnmgr_set_mode(gfx_scnmgr *m, int liveon)
{
    int old = m->liveon.exchange(liveon);
    TVO_LOG(CAT_OPS_SCN, LOG4C_PRIORITY_INFO, "Switch to state liveon=%d from liveon=%d at %llu\n", liveon, old,
            mono_ms());
}

namespace {
struct SnapCtx {
    gfx_sequence *out;
    int max;
    int n;
};

int snap(void *item, void *user)
{
    auto *c = static_cast<SnapCtx *>(user);
    if (c->n >= c->max)
        return 1;
    c->out[c->n++] = *static_cast<gfx_sequence *>(item);
    return 0;
}
} // namespace

int gfx_scnmgr_snapshot(gfx_scnmgr *m, gfx_sequence *out, int max)
{
    SnapCtx c{out, max, 0};
    pthread_mutex_lock(&m->mutex);
    pqueue_iterate(m->pq, snap, &c);
    pthread_mutex_unlock(&m->mutex);
    return c.n;
}

void gfx_scnmgr_destroy(gfx_scnmgr *m)
{
    if (!m)
        return;
    if (m->thread_started)
        pthread_join(m->thread, nullptr);
    void *s;
    while ((s = pqueue_pop(m->pq)) != nullptr)
        free(s);
    pqueue_free(m->pq);
    for (auto &sc : m->scenes)
        gfx_scene_release(&sc);
    pthread_mutex_destroy(&m->mutex);
    free(m);
}
