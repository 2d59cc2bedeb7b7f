#include "aud_dec.h"

#include "aud_out_ring.h"
#include "omx_il.h"
#include "spotd_bufq.h"
#include "tvo_log.h"
#include "tvo_omx_ev_handler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#define CAT TVO_OMX_COMP_LOG_CATEGORY

namespace {

constexpr OMX_U32 kInPort = 0;
constexpr OMX_U32 kOutPort = 1;
constexpr int kBytesPerSample = 4; /* 16-bit stereo */

/* ------------------------------------------------------------------ level control */

struct Alc {
    std::atomic<int> delta_db{0};
    std::atomic<int> peak{0};
    std::atomic<int> nw_level{0};
    std::atomic<int> gain{0};
    std::atomic<int> enabled{0};
    std::atomic<int> scales_pcm{0};
};
Alc g_alc;

struct AudDec {
    uintptr_t inq = 0, outq = 0;
    int started = 0;
    OMX_HANDLETYPE handle = nullptr;
    tvo_omx_ev_ctxt_t *ev = nullptr;
    OMX_CALLBACKTYPE callbacks{};
    int sample_rate = 48000;
    int frame_rate = 2500;
    int rate_mode = 1;
    int last_released_ms = 0;
    double carry = 0;
    int in_free = 1, out_free = 1;
    int bytes_left = 0;
    int last_out_bytes = 0;
    int64_t vid_frames = 0;
    aud_out::PlayPos pos;
    int64_t total = 0;
    aud_out::Ring<AUDDEC_RING_SIZE> ring;
    int start_pending = 1;
    int ahead_logged = 0; /* this file's audio was released ahead of its video */
    unsigned start_ms = 0;
    __auddec_out_params_t eof{};
    OMX_BUFFERHEADERTYPE *in_hdr = nullptr, *out_hdr = nullptr;
    int in_handed = 0; /* bytes handed with the input buffer */
    int out_buf_size = 0;
    /* a decoded output not yet wholly in the ring (no empty buffer in the callback): the OMX
     * output buffer stays busy and the step finishes it */
    int pending = 0;
    int64_t pending_silence = 0;
    int pending_pcm_at = 0;
    std::mutex lock;
};

int64_t video_ms(const AudDec *d, int64_t frames) { return aud_out::VideoMs(frames, d->frame_rate); }

void ring_put(AudDec *d, spotd_buf_t b)
{
    d->pos.Advance(b.filled_len / kBytesPerSample, d->sample_rate);
    b.time_ms = d->pos.Ms(d->sample_rate);
    d->ring.Put(b, b.time_ms);
}

void release_front(AudDec *d)
{
    auto &r = d->ring.Front();
    d->total += r.buf.filled_len / kBytesPerSample;
    d->last_released_ms = r.play_ms;
    spotd_bufq_put_filled_buf(d->outq, &r.buf);
    d->ring.Pop();
}

void release_ahead(AudDec *d)
{
    if (!d->ahead_logged) {
        TVO_LOG(CAT, 300, "Audio runs %d ms ahead of the video, more than the decoder holds: released ahead",
                d->ring.Front().play_ms - (int)video_ms(d, d->vid_frames));
        d->ahead_logged = 1;
    }
    release_front(d);
}

void copy_pcm(uint8_t *dst, const uint8_t *src, int bytes)
{
    if (!g_alc.enabled.load() || !g_alc.scales_pcm.load()) {
        memcpy(dst, src, bytes);
        return;
    }
    const int gain = g_alc.gain.load();
    for (int i = 0; i + 1 < bytes; i += 2) {
        int16_t s = (int16_t)(src[i] | (src[i + 1] << 8));
        int16_t o = adp_alc_scale_sample(s, gain);
        dst[i] = (uint8_t)(o & 0xFF);
        dst[i + 1] = (uint8_t)((uint16_t)o >> 8);
    }
}

/* Moves what it can of the pending output into the ring; true when all of it is in. Never
 * waits: without an empty output buffer the rest stays pending. */
bool drain_pending(AudDec *d)
{
    const int max_samples = d->out_buf_size / kBytesPerSample;
    spotd_buf_t b;
    while (d->pending_silence > 0) {
        if (spotd_bufq_get_empty_buf(d->outq, &b) != 0)
            return false;
        int n = (int)std::min<int64_t>(d->pending_silence, std::min(max_samples, b.capacity / kBytesPerSample));
        memset(b.data, 0, (size_t)n * kBytesPerSample);
        b.filled_len = n * kBytesPerSample;
        b.eos = 0;
        ring_put(d, b);
        d->pending_silence -= n;
    }
    const int len = (int)d->out_hdr->nFilledLen;
    while (d->pending_pcm_at < len) {
        if (spotd_bufq_get_empty_buf(d->outq, &b) != 0)
            return false;
        int n = std::min(len - d->pending_pcm_at, b.capacity / kBytesPerSample * kBytesPerSample);
        copy_pcm(b.data, d->out_hdr->pBuffer + d->out_hdr->nOffset + d->pending_pcm_at, n);
        b.filled_len = n;
        b.eos = 0;
        ring_put(d, b);
        d->pending_pcm_at += n;
    }
    d->pending = 0;
    d->out_free = 1;
    return true;
}

bool next_is_eof_marker(AudDec *d, bool *have)
{
    spotd_buf_t b;
    *have = spotd_bufq_peek_next_filled_buf(d->inq, &b) == 0;
    return *have && b.eos && b.filled_len == 0;
}

void submit_failed(const char *what, OMX_ERRORTYPE e)
{
    if (what[0] == 'F') {
        TVO_LOG(CAT, 300, "%s:Error in OMX_FillThisBuffer\n", __FILE__);
        TVO_LOG(CAT, 300, "ABORTING: %s", tvo_omx_ErrorToStr(e));
    } else {
        TVO_LOG(CAT, 300, "%s:%s:Error in OMX_EmptyThisBuffer\n", __FILE__, "auddec_schedule_next_decode_frame");
        TVO_LOG(CAT, 300, "ABORTING");
    }
    abort();
}

/* Hands the next frame to the component when both buffers are free and two empty output
 * buffers are in reserve. Under the lock. */
void schedule(AudDec *d)
{
    if (!d->in_free || !d->out_free || spotd_bufq_get_num_empty_bufs(d->outq) < 2)
        return;
    OMX_BUFFERHEADERTYPE *in = d->in_hdr;
    if (d->bytes_left > 0) {
        in->nFilledLen = (OMX_U32)d->bytes_left;
        in->nOffset = 0;
        in->nTimeStamp += (OMX_TICKS)d->last_out_bytes * 1000 / 192000;
        in->nFlags = 0;
    } else {
        bool have = false;
        if (next_is_eof_marker(d, &have) || !have)
            return;
        spotd_buf_t u;
        if (spotd_bufq_get_filled_buf(d->inq, &u) != 0)
            return;
        int len = u.filled_len < 0 ? 0 : u.filled_len;
        if (len > (int)in->nAllocLen)
            len = (int)in->nAllocLen;
        memcpy(in->pBuffer, u.data, (size_t)len);
        in->nFilledLen = (OMX_U32)len;
        in->nOffset = 0;
        in->nFlags = 0;
        in->nTimeStamp = (OMX_TICKS)(uint32_t)u.time_ms;
        d->vid_frames = u.frame_index;
        spotd_bufq_put_empty_buf(d->inq, &u);
    }
    d->out_hdr->nFilledLen = 0;
    d->out_free = 0;
    OMX_ERRORTYPE e = OMX_FillThisBuffer(d->handle, d->out_hdr);
    if (e != OMX_ErrorNone)
        submit_failed("FillThisBuffer", e);
    d->in_free = 0;
    d->in_handed = (int)in->nFilledLen;
    d->bytes_left = 0;
    e = OMX_EmptyThisBuffer(d->handle, in);
    if (e != OMX_ErrorNone)
        submit_failed("EmptyThisBuffer", e);
}

OMX_ERRORTYPE ev_cb(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE ev, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
{
    tvo_omx_ev_handler(static_cast<AudDec *>(app)->ev, ev, d1, d2);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE empty_done_cb(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    auto *d = static_cast<AudDec *>(app);
    std::lock_guard<std::mutex> g(d->lock);
    d->in_free = 1;
    int left = (int)hdr->nFilledLen;
    if (left > 0 && left <= d->in_handed) {
        /* the bytes the component did not consume go to the front, to be handed in again */
        memmove(hdr->pBuffer, hdr->pBuffer + hdr->nOffset + (d->in_handed - left), (size_t)left);
        d->bytes_left = left;
        schedule(d);
    } else {
        d->bytes_left = 0;
        bool have = false;
        if (!next_is_eof_marker(d, &have) && have)
            schedule(d);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE fill_done_cb(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    auto *d = static_cast<AudDec *>(app);
    std::lock_guard<std::mutex> g(d->lock);
    const uint32_t t = (uint32_t)hdr->nTimeStamp;
    d->last_out_bytes = (int)hdr->nFilledLen;
    int64_t gap = 0;
    if (d->start_pending) {
        if ((int64_t)t < (int64_t)d->start_ms) {
            d->out_free = 1;
            return OMX_ErrorNone;
        }
        d->start_pending = 0;
        gap = (int64_t)t - (int64_t)d->start_ms;
    }
    if (hdr->nFilledLen == 0) {
        d->out_free = 1;
        return OMX_ErrorNone;
    }
    d->pending = 1;
    d->pending_silence = 0;
    d->pending_pcm_at = 0;
    if (gap > 0) {
        int64_t samples = gap * d->sample_rate / 1000;
        printf("Adding silence Dur=%d, %u, %u sz:%u\n", (int)gap, t, d->start_ms, (unsigned)(samples * kBytesPerSample));
        TVO_LOG(CAT, 600, "Adding Silence Duration=%dms", (int)gap);
        d->pending_silence = samples;
    }
    drain_pending(d);
    return OMX_ErrorNone;
}

/* The end of a file: cut or pad to the video length, report, and put the end marker. Under
 * the lock, which it lets go while it waits for empty output buffers. */
void close_file(AudDec *d, std::unique_lock<std::mutex> &g, __auddec_out_params_t *out)
{
    spotd_buf_t marker;
    spotd_bufq_get_filled_buf(d->inq, &marker);
    const int64_t nvf = marker.frame_index;
    const int64_t vms = video_ms(d, nvf);
    while (d->ring.n > 0 && d->ring.Front().play_ms <= vms)
        release_front(d);
    /* the buffer that crosses the video's end goes out cut to it, rather than silence in its
     * place */
    if (d->ring.n > 0) {
        const double t = (double)nvf * aud_out::SamplesPerFrame(d->rate_mode) + (d->rate_mode == 1 ? 0.0 : d->carry);
        const int64_t room = (int64_t)t - d->total;
        auto &r = d->ring.Front();
        if (room > 0 && room < r.buf.filled_len / kBytesPerSample) {
            r.buf.filled_len = (int32_t)(room * kBytesPerSample);
            r.buf.time_ms = (int32_t)vms;
            r.play_ms = vms;
            release_front(d);
        }
    }
    d->ring.Discard(d->outq);
    const int tot_aud_ms = (int)(d->total * 1000 / d->sample_rate);
    if (vms < d->last_released_ms) {
        TVO_LOG(CAT, 600, "AUDDEC_EOS:nvf=%lld, tot_aud_ms=%d, tot_vid_ms=%d, sil_at_end=%d", (long long)nvf, tot_aud_ms,
                (int)vms, 0);
    } else {
        int64_t expected;
        if (d->rate_mode == 1) {
            expected = nvf * 1920;
        } else {
            double t = (double)nvf * aud_out::SamplesPerFrame(d->rate_mode) + d->carry;
            expected = (int64_t)t;
            d->carry = t - (double)expected;
        }
        int64_t silence = expected - d->total;
        TVO_LOG(CAT, 600, "AUDDEC_EOS:nvf=%lld, tot_aud_ms=%d, tot_vid_ms=%d, sil_at_end=%d", (long long)nvf, tot_aud_ms,
                (int)vms, (int)(silence > 0 ? silence * 1000 / d->sample_rate : 0));
        const int max_samples = d->out_buf_size / kBytesPerSample;
        while (silence > 0) {
            spotd_buf_t b = aud_out::TakeEmpty(d->outq, g);
            int n = (int)std::min<int64_t>(silence, std::min(max_samples, b.capacity / kBytesPerSample));
            memset(b.data, 0, (size_t)n * kBytesPerSample);
            b.filled_len = n * kBytesPerSample;
            b.eos = 0;
            d->pos.Advance(n, d->sample_rate);
            b.time_ms = d->pos.Ms(d->sample_rate);
            spotd_bufq_put_filled_buf(d->outq, &b);
            d->total += n;
            silence -= n;
        }
    }
    d->eof.done = 1;
    d->eof.num_vid_frames = nvf;
    d->eof.tot_aud_ms = (int)(d->total * 1000 / d->sample_rate);
    d->eof.tot_vid_ms = (int)vms;
    d->eof.tot_samples = d->total;
    spotd_bufq_put_empty_buf(d->inq, &marker);
    d->total = 0;
    d->pos.Reset();
    d->last_released_ms = 0;
    d->ring.Reset();
    *out = d->eof;
    aud_out::PutEndMarker(d->outq, g);
}

OMX_ERRORTYPE send_and_wait_port(AudDec *d, OMX_COMMANDTYPE cmd, OMX_U32 port)
{
    tvo_omx_ev_begin_command(d->ev);
    OMX_ERRORTYPE e = OMX_SendCommand(d->handle, cmd, port, nullptr);
    return e != OMX_ErrorNone ? e : tvo_omx_wait_for_port_state(d->ev);
}

void free_all(AudDec *d)
{
    if (d->handle)
        OMX_FreeHandle(d->handle);
    if (d->ev)
        tvo_omx_ev_handler_deinit(d->ev);
    if (d->inq)
        spotd_bufq_deinit_with_buf_malloc(d->inq);
    if (d->outq)
        spotd_bufq_deinit_with_buf_malloc(d->outq);
    delete d;
}

} // namespace

/* ------------------------------------------------------------------ level control */

int16_t adp_alc_scale_sample(int16_t s, int gain)
{
    int64_t v = ((int64_t)s * gain) >> 15;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (int16_t)v;
}

static void alc_compute_gain(int level)
{
    const int peak = g_alc.peak.load();
    float nw = (float)level * powf(10.0f, (float)g_alc.delta_db.load() * 0.05f);
    int nw_level = nw >= 32768.0f ? 32768 : (int)nw;
    g_alc.nw_level = nw_level;
    if (peak == 0) {
        TVO_LOG(CAT, 300, "Audio level control: peak PCM of local ads is 0, gain left at %d", g_alc.gain.load());
        return;
    }
    g_alc.gain = (int)((float)nw_level / (float)(unsigned)peak * 32768.0f);
}

void adp_set_alc_params(unsigned enabled, int delta_db, unsigned peak_pcm_local_ad)
{
    g_alc.enabled = (int)enabled;
    g_alc.delta_db = delta_db;
    g_alc.peak = (int)peak_pcm_local_ad;
    if (peak_pcm_local_ad == 0)
        TVO_LOG(CAT, 300, "Audio level control: peak PCM of local ads is 0; no gain can be computed");
}

void adp_set_nw_pcm_level(int level) { alc_compute_gain(level); }

void adp_set_alc_scales_pcm(int on) { g_alc.scales_pcm = on ? 1 : 0; }

int adp_get_alc_gain(void) { return g_alc.gain.load(); }

/* ------------------------------------------------------------------ decoder */

void *auddec_init(__auddec_init_params_t *p)
{
    AudDec *d = new (std::nothrow) AudDec;
    if (!d) {
        printf("Error allocating adec!\n");
        return nullptr;
    }
    d->ev = tvo_omx_ev_handler_init();
    if (!d->ev) {
        delete d;
        return nullptr;
    }
    OMX_AUDIO_CODINGTYPE coding = OMX_AUDIO_CodingUnused;
    if (p->dec_type == AUDDEC_TYPE_AAC) {
        coding = OMX_AUDIO_CodingAAC;
        TVO_LOG(CAT, 600, "Aud Codec Type=AAC");
    } else if (p->dec_type == AUDDEC_TYPE_MPEG) {
        coding = OMX_AUDIO_CodingMP3;
        TVO_LOG(CAT, 600, "Aud Codec Type=MP3");
    } else {
        TVO_LOG(CAT, 600, "ERROR:Aud Codec Type Not Supported");
    }
    d->callbacks.EventHandler = ev_cb;
    d->callbacks.EmptyBufferDone = empty_done_cb;
    d->callbacks.FillBufferDone = fill_done_cb;
    OMX_ERRORTYPE e = OMX_GetHandle(&d->handle, (OMX_STRING) "OMX.TI.DSP.AUDDEC", d, &d->callbacks);
    if (e != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in Get Handle function : %s \n", tvo_omx_ErrorToStr(e));
        d->handle = nullptr;
        free_all(d);
        return nullptr;
    }
    d->sample_rate = p->sample_rate > 0 ? p->sample_rate : 48000;
    d->frame_rate = p->vid_frame_rate;
    d->rate_mode = aud_out::RateMode(p->vid_frame_rate, CAT);
    d->out_buf_size = p->out_buf_size;

    OMX_PORT_PARAM_TYPE ports;
    memset(&ports, 0, sizeof ports);
    OMX_INIT_PARAM(&ports);
    ports.nPorts = 2;
    ports.nStartPortNumber = 0;
    OMX_SetParameter(d->handle, OMX_IndexParamAudioInit, &ports);
    OMX_PARAM_PORTDEFINITIONTYPE def;
    memset(&def, 0, sizeof def);
    OMX_INIT_PARAM(&def);
    def.nPortIndex = kInPort;
    OMX_GetParameter(d->handle, OMX_IndexParamPortDefinition, &def);
    def.nBufferCountActual = 1;
    def.nBufferSize = (OMX_U32)p->inp_buf_size;
    def.format.audio.cMIMEType = (OMX_STRING) "ADEC";
    def.format.audio.eEncoding = coding;
    def.nBufferAlignment = 32;
    OMX_SetParameter(d->handle, OMX_IndexParamPortDefinition, &def);
    memset(&def, 0, sizeof def);
    OMX_INIT_PARAM(&def);
    def.nPortIndex = kOutPort;
    OMX_GetParameter(d->handle, OMX_IndexParamPortDefinition, &def);
    def.nBufferCountActual = 1;
    def.nBufferSize = (OMX_U32)p->out_buf_size;
    def.format.audio.cMIMEType = (OMX_STRING) "PCM";
    OMX_SetParameter(d->handle, OMX_IndexParamPortDefinition, &def);
    if (coding == OMX_AUDIO_CodingAAC) {
        OMX_AUDIO_PARAM_AACPROFILETYPE aac;
        memset(&aac, 0, sizeof aac);
        OMX_INIT_PARAM(&aac);
        aac.nPortIndex = kInPort;
        aac.eAACProfile = OMX_AUDIO_AACObjectLC;
        aac.eAACStreamFormat = (OMX_AUDIO_AACSTREAMFORMATTYPE)6;
        aac.nSampleRate = (OMX_U32)d->sample_rate;
        aac.nChannels = 2;
        aac.eChannelMode = OMX_AUDIO_ChannelModeStereo;
        OMX_SetParameter(d->handle, OMX_IndexParamAudioAac, &aac);
    }

    e = send_and_wait_port(d, OMX_CommandPortEnable, kInPort);
    if (e == OMX_ErrorNone)
        e = send_and_wait_port(d, OMX_CommandPortEnable, kOutPort);
    if (e != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_ErrorToStr(e));
        free_all(d);
        return nullptr;
    }
    tvo_omx_ev_begin_command(d->ev);
    e = OMX_SendCommand(d->handle, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (e != OMX_ErrorNone) {
        printf("Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_ErrorToStr(e));
        free_all(d);
        return nullptr;
    }
    e = OMX_AllocateBuffer(d->handle, &d->in_hdr, kInPort, d, (OMX_U32)p->inp_buf_size);
    if (e != OMX_ErrorNone) {
        printf("Error in OMX_AllocateBuffer()- Input Port State set : %s \n", tvo_omx_ErrorToStr(e));
        free_all(d);
        return nullptr;
    }
    e = OMX_AllocateBuffer(d->handle, &d->out_hdr, kOutPort, d, (OMX_U32)p->out_buf_size);
    if (e != OMX_ErrorNone) {
        printf("Error in OMX_AllocateBuffer()-Output Port State set : %s \n", tvo_omx_ErrorToStr(e));
        free_all(d);
        return nullptr;
    }
    d->in_free = d->out_free = 1;
    if ((e = tvo_omx_wait_state_change(d->ev)) != OMX_ErrorNone) {
        printf("Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_ErrorToStr(e));
        free_all(d);
        return nullptr;
    }

    d->inq = spotd_bufq_init_with_buf_malloc((unsigned)p->num_inp_bufs, (unsigned)p->inp_buf_size, "AUDDEC_INPUT");
    if (p->num_out_bufs > AUDDEC_RING_SIZE) {
        TVO_LOG(CAT, 300, "Auddec num buffers in output bufq is GREATER than max internal Q SIZE. ANORTING");
        abort();
    }
    d->outq = spotd_bufq_init_with_buf_malloc((unsigned)p->num_out_bufs, (unsigned)p->out_buf_size, "AUDDEC_OUTPUT");
    if (!d->inq || !d->outq) {
        TVO_LOG(CAT, 300, "Auddec buffer queues cannot be created");
        free_all(d);
        return nullptr;
    }
    d->start_pending = 1;
    d->start_ms = 0;
    return d;
}

int auddec_start(void *h)
{
    auto *d = static_cast<AudDec *>(h);
    printf("State to execute\n");
    tvo_omx_ev_begin_command(d->ev);
    OMX_ERRORTYPE e = OMX_SendCommand(d->handle, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
    if (e == OMX_ErrorNone)
        e = tvo_omx_wait_state_change(d->ev);
    if (e != OMX_ErrorNone) {
        printf("Error from SendCommand-Executing State set :%s \n", tvo_omx_ErrorToStr(e));
        return -1;
    }
    std::lock_guard<std::mutex> g(d->lock);
    d->pos.Reset();
    d->total = 0;
    d->started = 1;
    return 0;
}

int auddec_omx_comp_process(void *h, __auddec_out_params_t *out)
{
    auto *d = static_cast<AudDec *>(h);
    std::unique_lock<std::mutex> g(d->lock);
    memset(out, 0, sizeof *out);
    out->tot_samples = d->total;
    /* the release first: a pending output may wait for the buffers it gives back */
    const int64_t vms_now = video_ms(d, d->vid_frames);
    while (d->ring.n > 0 && d->ring.Front().play_ms < vms_now)
        release_front(d);
    out->tot_samples = d->total;
    if (spotd_bufq_get_num_empty_bufs(d->outq) < 2 && d->ring.HoldsAll(d->outq, 1))
        release_ahead(d);
    out->tot_samples = d->total;
    if (d->pending && !drain_pending(d))
        return 0;
    bool have = false;
    if (!next_is_eof_marker(d, &have)) {
        schedule(d);
        const int64_t vms = video_ms(d, d->vid_frames);
        while (d->ring.n > 0 && d->ring.Front().play_ms < vms)
            release_front(d);
        out->tot_samples = d->total;
    } else if (d->in_free && d->out_free && d->bytes_left == 0) {
        close_file(d, g, out);
    }
    return 0;
}

int auddec_omx_comp_set_start_time_of_newfile(void *h, unsigned start_ms)
{
    return aud_out::SetStartTime(static_cast<AudDec *>(h), start_ms);
}

int auddec_omx_comp_check_inp_avail(void *h)
{
    auto *d = static_cast<AudDec *>(h);
    std::lock_guard<std::mutex> g(d->lock);
    return spotd_bufq_get_num_filled_bufs(d->inq);
}

int auddec_get_inp_out_bufq_hndls(void *h, uintptr_t *in, uintptr_t *out)
{
    auto *d = static_cast<AudDec *>(h);
    std::lock_guard<std::mutex> g(d->lock);
    *in = d->inq;
    *out = d->outq;
    return 0;
}

void *auddec_omx_handle(void *h) { return static_cast<AudDec *>(h)->handle; }

tvo_omx_ev_ctxt_t *auddec_get_ev_ctxt(void *h) { return static_cast<AudDec *>(h)->ev; }

int auddec_deinit(void *h)
{
    auto *d = static_cast<AudDec *>(h);
    OMX_ERRORTYPE e;
    tvo_omx_ev_begin_command(d->ev);
    e = OMX_SendCommand(d->handle, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (e == OMX_ErrorNone)
        e = tvo_omx_wait_state_change(d->ev);
    if (e != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Idle State set : %s \n", tvo_omx_ErrorToStr(e));
        return -1;
    }
    tvo_omx_ev_begin_command(d->ev);
    e = OMX_SendCommand(d->handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    if (e != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Loaded State set : %s \n", tvo_omx_ErrorToStr(e));
        return -1;
    }
    e = OMX_FreeBuffer(d->handle, kInPort, d->in_hdr);
    if (e == OMX_ErrorNone)
        e = OMX_FreeBuffer(d->handle, kOutPort, d->out_hdr);
    if (e != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in OMX_FreeBuffer : %s \n", tvo_omx_ErrorToStr(e));
        return -1;
    }
    if ((e = tvo_omx_wait_state_change(d->ev)) != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Loaded State set : %s \n", tvo_omx_ErrorToStr(e));
        return -1;
    }
    e = OMX_FreeHandle(d->handle);
    if (e != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in Free Handle function : %s \n", tvo_omx_ErrorToStr(e));
        return -1;
    }
    d->handle = nullptr;
    TVO_LOG(CAT, 600, "In %s: free handle done \n ", "auddec_deinit");
    free_all(d);
    printf("%s Done\n", "auddec_deinit");
    return 0;
}
