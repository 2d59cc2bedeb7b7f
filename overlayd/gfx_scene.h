/* A scene: the images of one output frame, passed between the scene manager (which fills
 * it) and the renderer (which draws it). Five circulate. */
#ifndef GFX_SCENE_H
#define GFX_SCENE_H

#include "gfx_fb.h"

#include <stdint.h>
#include <sys/time.h>

#define GFX_MAX_IMAGES 20
#define GFX_NUM_SCENES 5
#define GFX_SCENEQ_CAPACITY 5

struct gfx_image {
    uint32_t *pixels; /* owned by the scene until it comes back; NULL when the file failed */
    int x, y;
    int width, height;
    int layer;
};

struct gfx_scnmgr;

struct gfx_scene {
    struct gfx_image images[GFX_MAX_IMAGES];
    int num_images;
    struct timeval display_time;  /* when the scene is expected on screen */
    int redraw[GFX_MAX_LAYERS];
    struct gfx_scnmgr *mgr;
};

#endif
