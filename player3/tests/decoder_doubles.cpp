/* Test doubles of the decoder components, the scaler's count and the level control (see
 * component_doubles.h). */
#include "component_doubles.h"
#include "spotd_bufq.h"
#include "spotd_components.h"

#include <atomic>

namespace {

std::atomic<int> g_scaler_bufs{0};
doubles::EsQueues g_es_cfg;

void record(const char *name) { doubles::Record(name); }

struct AudDec {
    doubles::OwnQueue q;
    int tracks;
    uintptr_t es[8], pcm[8];
} g_aud;
struct VidDec {
    doubles::OwnQueue q;
    uintptr_t es, frames;
} g_vid;

} // namespace

namespace doubles {

void ResetDecoders()
{
    std::lock_guard<std::mutex> g(Lock());
    g_scaler_bufs = 0;
    g_es_cfg = EsQueues();
}
void SetEsQueues(const EsQueues &cfg) { g_es_cfg = cfg; }
uintptr_t AudioEsQueue(int track) { return g_aud.es[track]; }
uintptr_t VideoEsQueue() { return g_vid.es; }
void SetScalerBufs(int n) { g_scaler_bufs = n; }
std::vector<const OwnQueue *> DecoderQueues() { return {&g_aud.q, &g_vid.q}; }

} // namespace doubles

uintptr_t spotd_auddec_init(void)
{
    record("spotd_auddec_init");
    g_aud.q.create("/com.telvo.rova.spotd.auddec1", 16, 256, 0);
    g_aud.tracks = g_es_cfg.audio_tracks;
    for (int i = 0; i < g_aud.tracks; i++) {
        g_aud.es[i] = spotd_bufq_init_with_buf_malloc(g_es_cfg.audio_bufs, g_es_cfg.audio_size, "aud_es");
        g_aud.pcm[i] = spotd_bufq_init_with_buf_malloc(4, 1024, "pcm");
    }
    return (uintptr_t)&g_aud;
}
int auddec_comp_start_play(uintptr_t)
{
    record("auddec_comp_start_play");
    return 0;
}
int auddec_comp_get_inp_out_bufq_hndls(uintptr_t, int *count, uintptr_t *in, uintptr_t *out)
{
    record("auddec_comp_get_inp_out_bufq_hndls");
    *count = g_aud.tracks;
    for (int i = 0; i < g_aud.tracks; i++) {
        in[i] = g_aud.es[i];
        out[i] = g_aud.pcm[i];
    }
    return g_aud.tracks;
}
void spotd_auddec_deinit(uintptr_t)
{
    record("spotd_auddec_deinit");
    for (int i = 0; i < g_aud.tracks; i++) {
        spotd_bufq_deinit_with_buf_malloc(g_aud.es[i]);
        spotd_bufq_deinit_with_buf_malloc(g_aud.pcm[i]);
    }
    g_aud.q.destroy();
}

uintptr_t spotd_viddec_init(spotd_squeeze_q_t *)
{
    record("spotd_viddec_init");
    g_vid.q.create("/com.telvo.rova.spotd.viddec", 16, 256, 0);
    g_vid.es = spotd_bufq_init_with_buf_malloc(g_es_cfg.video_bufs, g_es_cfg.video_size, "vid_es");
    g_vid.frames = spotd_bufq_init_with_buf_malloc(4, 4096, "frames");
    return (uintptr_t)&g_vid;
}
int viddec_comp_start_play(uintptr_t)
{
    record("viddec_comp_start_play");
    return 0;
}
int viddec_comp_get_inp_out_bufq_hndls(uintptr_t, uintptr_t *in, uintptr_t *out)
{
    record("viddec_comp_get_inp_out_bufq_hndls");
    *in = g_vid.es;
    *out = g_vid.frames;
    return 0;
}
int viddec_get_out_frame_buf_params(uintptr_t, int *w, int *h, int *preload)
{
    record("viddec_get_out_frame_buf_params");
    *w = 1920;
    *h = 1088;
    *preload = 4;
    return 0;
}
int spotd_viddec_set_scalar_resize_height(uintptr_t, int, int)
{
    record("spotd_viddec_set_scalar_resize_height");
    return 0;
}
void spotd_viddec_deinit(uintptr_t)
{
    record("spotd_viddec_deinit");
    spotd_bufq_deinit_with_buf_malloc(g_vid.es);
    spotd_bufq_deinit_with_buf_malloc(g_vid.frames);
    g_vid.q.destroy();
}

int tvo_player_sc_GetNumScalarInpOutBufs(void) { return g_scaler_bufs; }

void adp_set_alc_params(unsigned, int, unsigned) { record("adp_set_alc_params"); }
void adp_set_nw_pcm_level(int) { record("adp_set_nw_pcm_level"); }
void adp_set_alc_scales_pcm(int on) { record(on ? "adp_set_alc_scales_pcm 1" : "adp_set_alc_scales_pcm 0"); }
