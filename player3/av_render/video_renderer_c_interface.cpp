/* Handle-based entry points of the A/V renderer, as the main task calls them. The handle is
 * the address of a heap cell holding the renderer. */
#include <stdlib.h>
#include <string.h>

#include "spotd_components.h"
#include "tvo_log.h"
#include "tvo_relay.h"
#include "video_renderer.h"

#define CAT AVRENDER_LOG_CATEGORY

namespace {

struct AvRenderCell {
    VideoRenderer *renderer;
};

VideoRenderer *renderer_of(uintptr_t h) { return h ? reinterpret_cast<AvRenderCell *>(h)->renderer : nullptr; }

} // namespace

uintptr_t av_render_init(av_render_init_params_t *params)
{
    AvRenderCell *cell = static_cast<AvRenderCell *>(calloc(1, sizeof(AvRenderCell)));
    if (!cell) {
        if (params->mode == AVRENDER_MODE_PLAYOUT)
            spotd_relayKeepaliveFatalState();
        TVO_LOG(CAT, 0, "In %s : MAlloc for context allocation.", "av_render_init");
        abort();
    }
    VideoRendererInitParamsType p;
    memset(&p, 0, sizeof p);
    p.frame_width = params->frame_width;
    p.frame_height = params->frame_height;
    p.num_scaler_out_bufs = params->num_scaler_out_bufs;
    p.num_display_bufs = 10;
    p.aud_render = params->aud_render;
    p.main_task_state = params->state;
    memcpy(p.rescue_path, params->rescue_folder, sizeof p.rescue_path);
    p.rescue_path[sizeof p.rescue_path - 1] = '\0';
    p.mode = (unsigned)params->mode;
    p.display_controller = static_cast<DisplayController *>(params->display_controller);
    p.display_queue = static_cast<AvRenderDisplayQueue *>(params->display_queue);
    cell->renderer = new VideoRenderer(&p);
    return reinterpret_cast<uintptr_t>(cell);
}

void av_render_deinit(uintptr_t h)
{
    AvRenderCell *cell = reinterpret_cast<AvRenderCell *>(h);
    if (!cell)
        return;
    TVO_LOG(CAT, 600, "De-init VideoRenderer");
    cell->renderer->Stop();
    spotd_relayKeepaliveFatalState();
    spotd_bypassd_deinit();
    TVO_LOG(CAT, 600, "De-init VideoRenderer - Thread exited.");
    delete cell->renderer;
    free(cell);
}

int spotd_av_render_set_inpbufq_hndls(uintptr_t h, uintptr_t bufq)
{
    if (VideoRenderer *r = renderer_of(h))
        r->SetInpbufqHndls(bufq);
    return 0;
}

int spotd_av_render_set_play_offset_time(uintptr_t h, struct timespec *t)
{
    if (VideoRenderer *r = renderer_of(h))
        r->SetSpliceTimeStamp(t);
    return 0;
}

int spotd_av_render_set_abort_offset_time(uintptr_t h, struct timespec *t)
{
    if (VideoRenderer *r = renderer_of(h))
        r->SetAbortTimeStamp(t);
    return 0;
}

int spotd_av_render_set_crop_height(uintptr_t h, int height)
{
    if (VideoRenderer *r = renderer_of(h))
        r->SetDisplayCropHeight(height);
    return 0;
}

int spotd_av_render_get_frames_qed_at_driver(uintptr_t h)
{
    VideoRenderer *r = renderer_of(h);
    return r ? r->GetFramesQedAtDriver() : 0;
}

void spotd_av_render_log_buf_status(uintptr_t h)
{
    if (VideoRenderer *r = renderer_of(h))
        r->LogBufStatus();
}

void spotd_enable_disable_alpha_blending(uintptr_t, int)
{
    TVO_LOG(CAT, 0, "In %s:%d, %s is DEPRICATED.", "player3/src/video_renderer_c_interface", 101,
            "spotd_enable_disable_alpha_blending");
}
