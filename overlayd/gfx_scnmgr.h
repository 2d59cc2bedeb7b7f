/* The scene manager: owns the running image sequences (a priority queue of up to 20) and,
 * on its thread ("gfxs"), fills every scene the renderer gives back with the images due
 * at the scene's display time. */
#ifndef GFX_SCNMGR_H
#define GFX_SCNMGR_H

#include "gfx_params.h"
#include "gfx_pqueue.h"
#include "gfx_scene.h"
#include "gfx_sceneq.h"

#include <atomic>
#include <pthread.h>
#include <stddef.h>
#include <sys/time.h>

#define GFX_MAX_SEQUENCES 20
#define GFX_SEQ_PATH_LEN 255

/* Frame numbers that are not images. */
#define GFX_FRAME_NOT_STARTED (-1)
#define GFX_FRAME_OVER (-2)
#define GFX_FRAME_HIDDEN (-3)

struct gfx_sequence {
    int prio;
    size_t pos;          /* heap position */
    int dur;             /* duration limit in frames; 0 for none */
    int stframe;
    int rep;             /* repeat count; 0 for none */
    int layer;
    char path[GFX_SEQ_PATH_LEN]; /* "%s/%s/%s" of bugsdir, asset id and pattern */
    int frames;
    int x, y, w, h;
    struct timeval start;
    char seq_id[GFX_SEQ_ID_LEN];
    char cookie[GFX_COOKIE_LEN];
    char assetid[GFX_ASSETID_LEN];
    int stopped;
    int cur_frame;
    int last_frame;
    int loop_dur;        /* frames */
    int liveon;
};

struct gfx_scnmgr {
    pthread_t thread;
    int thread_started;
    pqueue_t *pq;
    struct gfx_sceneq *q;
    pthread_mutex_t mutex;
    struct gfx_scene scenes[GFX_NUM_SCENES];
    double fps;
    std::atomic<int> liveon; /* a single word, written without the mutex */
};

/* Allocates the manager and starts its thread. 0 or -12 (nothing left behind). */
int gfx_scnmgr_create(struct gfx_sceneq *q, struct gfx_scnmgr **manager);
/* Like gfx_scnmgr_create without the thread (tests fill scenes themselves). */
int gfx_scnmgr_create_idle(struct gfx_sceneq *q, struct gfx_scnmgr **manager);
/* Checks and adds a sequence: 0, -22 (invalid), -16 (20 running), -1 (no memory). */
int gfx_scnmgr_add_sequence(struct gfx_scnmgr *m, const struct gfx_seq_params *p);
/* Stops the highest-priority sequence of that name. 0. */
int gfx_scnmgr_remove_sequence(struct gfx_scnmgr *m, const char *seq_id);
int gfx_scnmgr_remove_sequence_all(struct gfx_scnmgr *m);
void gfx_scnmgr_set_mode(struct gfx_scnmgr *m, int liveon);
/* Joins the thread (ended by interrupting the scene queues) and frees. */
void gfx_scnmgr_destroy(struct gfx_scnmgr *m);

/* Copies of the sequences in priority order, highest first; their number (tests). */
int gfx_scnmgr_snapshot(struct gfx_scnmgr *m, struct gfx_sequence *out, int max);

/* Frame number of a sequence at a display time: the image index, or one of the values
 * above. The sequence has frames >= 1 and loop_dur >= 1 (checked when it is added). */
int get_frame_num(const struct timeval *display, const struct gfx_sequence *s, double fps, int liveon);

/* Frees the scene's pixel data and fills it for its display time: steps of one scene. */
void gfx_scnmgr_fill_scene(struct gfx_scnmgr *m, struct gfx_scene *scene);
/* Frees the pixel data of a scene's images and empties it. */
void gfx_scene_release(struct gfx_scene *scene);

#endif
