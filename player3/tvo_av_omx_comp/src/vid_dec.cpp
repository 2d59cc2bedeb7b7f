#include "vid_dec.h"

#include "spotd_bufq.h"
#include "tvo_log.h"
#include "tvo_q.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#define CAT TVO_OMX_COMP_LOG_CATEGORY
#define SRC_PATH "player3/tvo_av_omx_comp/src/vid_dec"

namespace {

constexpr OMX_U32 kInPort = 0;
constexpr OMX_U32 kOutPort = 1;
constexpr int kPadX = 32;
constexpr int kPadY = 24;

struct start_rec {
    int active;
    uint32_t start_ms;
};

void set_header(OMX_U32 *size, OMX_VERSIONTYPE *v, OMX_U32 bytes)
{
    *size = bytes;
    v->nVersion = 0;
    v->s.nVersionMajor = OMX_VERSION_MAJOR;
    v->s.nVersionMinor = OMX_VERSION_MINOR;
}

} // namespace

struct viddec_omx_comp {
    uintptr_t inp_q = 0, out_q = 0;
    void (*out_empty_notify)(void *) = nullptr;
    void *out_empty_arg = nullptr;
    void (*inp_filled_notify)(void *) = nullptr;
    void *inp_filled_arg = nullptr;
    OMX_HANDLETYPE comp = nullptr;
    OMX_CALLBACKTYPE callbacks{};
    OMX_VIDEO_CODINGTYPE coding = OMX_VIDEO_CodingAVC;
    int padx = kPadX, pady = kPadY;
    int width = 0, height = 0, stride = 0;
    int frame_rate = 0;
    tvo_omx_ev_ctxt_t *ev = nullptr;
    OMX_BUFFERHEADERTYPE *inp_hdrs[VIDDEC_MAX_BUFS] = {};
    int num_inp_bufs = 0, inp_buf_size = 0;
    OMX_BUFFERHEADERTYPE *out_hdrs[VIDDEC_MAX_BUFS] = {};
    int num_out_bufs = 0, out_buf_size = 0;
    int take_all = 0;
    int eos_sent = 0;
    int eos_frame_due = 0; /* an end-of-stream unit was fed and its empty frame has not come back */
    int units_in_flight = 0;
    start_rec start{0, 0};
    int next_start = 0;
    tvo_q *start_q = nullptr;
    int decoded_frames = 0;
    pthread_mutex_t lock;
    std::unordered_map<uint8_t *, OMX_BUFFERHEADERTYPE *> by_data; /* both ports */
};

namespace {

constexpr int kStartQCapacity = 4;

OMX_BUFFERHEADERTYPE *find_hdr(viddec_omx_comp_t *c, uint8_t *data)
{
    auto it = c->by_data.find(data);
    return it == c->by_data.end() ? nullptr : it->second;
}

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
{
    auto *c = static_cast<viddec_omx_comp_t *>(app);
    tvo_omx_ev_handler(c->ev, event, d1, d2);
    if (event == OMX_EventError) {
        pthread_mutex_lock(&c->lock);
        int n = c->decoded_frames;
        pthread_mutex_unlock(&c->lock);
        TVO_LOG(CAT, 300, "Decoded %d frames for current asset", n);
    } else if (event == OMX_EventBufferFlag && d2 == OMX_BUFFERFLAG_EOS) {
        pthread_mutex_lock(&c->lock);
        c->eos_sent = 0;
        pthread_mutex_unlock(&c->lock);
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    auto *c = static_cast<viddec_omx_comp_t *>(app);
    pthread_mutex_lock(&c->lock);
    av_common_EmptyBufferDone(h, &c->inp_q, hdr);
    c->units_in_flight--;
    pthread_mutex_unlock(&c->lock);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    auto *c = static_cast<viddec_omx_comp_t *>(app);
    pthread_mutex_lock(&c->lock);
    c->decoded_frames++;
    if (c->next_start) {
        auto *r = static_cast<start_rec *>(tvo_q_deque(c->start_q));
        if (r)
            c->start = *r;
        c->next_start = 0;
    }
    const uint32_t ts = (uint32_t)hdr->nTimeStamp;
    bool deliver = true;
    if (c->start.active && ts < c->start.start_ms) {
        if (hdr->nFilledLen != 0) {
            /* a reference picture before the start: back to the decoder's side unseen */
            spotd_buf_t b;
            memset(&b, 0, sizeof b);
            b.data = hdr->pBuffer;
            spotd_bufq_put_empty_buf(c->out_q, &b);
            deliver = false;
        } else {
            TVO_LOG(CAT, 300, "Should never come here ===== %u >= %u %d %x", ts, c->start.start_ms,
                    c->decoded_frames, (unsigned)hdr->nFlags);
        }
    } else if (c->start.active) {
        c->start.active = 0;
    }
    if (deliver)
        av_common_FillBufferDone(h, &c->out_q, hdr);
    if (hdr->nFilledLen == 0) {
        TVO_LOG(CAT, 600, "In %s : Got ***EOS ****", __func__);
        c->eos_frame_due = 0;
        c->decoded_frames = 0;
        c->next_start = 1;
    }
    pthread_mutex_unlock(&c->lock);
    return OMX_ErrorNone;
}

void set_params(viddec_omx_comp_t *c)
{
    OMX_PORT_PARAM_TYPE init;
    memset(&init, 0, sizeof init);
    OMX_INIT_PARAM(&init);
    init.nPorts = 2;
    init.nStartPortNumber = 0;
    OMX_SetParameter(c->comp, OMX_IndexParamVideoInit, &init);

    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    OMX_INIT_PARAM(&d);
    d.nPortIndex = kInPort;
    OMX_GetParameter(c->comp, OMX_IndexParamPortDefinition, &d);
    d.nBufferCountActual = (OMX_U32)c->num_inp_bufs;
    d.nBufferSize = (OMX_U32)c->inp_buf_size;
    d.bEnabled = OMX_TRUE;
    d.format.video.cMIMEType = (OMX_STRING) "H264";
    d.format.video.nFrameWidth = (OMX_U32)c->width / 2;
    d.format.video.nFrameHeight = (OMX_U32)c->height / 2;
    d.format.video.nStride = -1;
    d.format.video.xFramerate = 0x3C0000;
    d.format.video.eCompressionFormat = c->coding;
    d.format.video.eColorFormat = OMX_COLOR_FormatYUV420Planar;
    OMX_SetParameter(c->comp, OMX_IndexParamPortDefinition, &d);

    memset(&d, 0, sizeof d);
    OMX_INIT_PARAM(&d);
    d.nPortIndex = kOutPort;
    OMX_GetParameter(c->comp, OMX_IndexParamPortDefinition, &d);
    d.nBufferCountActual = (OMX_U32)c->num_out_bufs;
    d.nBufferSize = (OMX_U32)c->out_buf_size;
    d.bEnabled = OMX_TRUE;
    d.format.video.nFrameWidth = (OMX_U32)c->width;
    d.format.video.nFrameHeight = (OMX_U32)c->height;
    d.format.video.nStride = c->stride;
    d.format.video.xFramerate = 0x3C0000;
    d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
    OMX_SetParameter(c->comp, OMX_IndexParamPortDefinition, &d);

    OMX_PARAM_BUFFER_MEMORYTYPE mem;
    memset(&mem, 0, sizeof mem);
    OMX_INIT_PARAM(&mem);
    mem.nPortIndex = kInPort;
    mem.eBufMemoryType = OMX_BUFFER_MEMORY_DEFAULT;
    if (OMX_SetParameter(c->comp, OMX_TI_IndexParamDecBuffMemType, &mem) != OMX_ErrorNone)
        TVO_LOG(CAT, 300, "input port OMX_SetParameter failed\n");
    mem.nPortIndex = kOutPort;
    if (OMX_SetParameter(c->comp, OMX_TI_IndexParamDecBuffMemType, &mem) != OMX_ErrorNone)
        TVO_LOG(CAT, 300, "output port OMX_SetParameter failed\n");

    if (c->coding == OMX_VIDEO_CodingAVC) {
        OMX_TI_VIDDEC_STATICPARAMS sp;
        memset(&sp, 0, sizeof sp);
        set_header(&sp.nSize, &sp.nVersion, sizeof sp);
        sp.nPortIndex = kOutPort;
        OMX_GetParameter(c->comp, OMX_TI_IndexParamVidDecStaticParams, &sp);
        sp.nPresetLevelIdc = 13; /* level 4.2 */
        OMX_SetParameter(c->comp, OMX_TI_IndexParamVidDecStaticParams, &sp);
    }
}

[[noreturn]] void teardown_failed(const char *func)
{
    TVO_LOG(CAT, 300, "In %s : Deinit Failed. Aborting ...\n", func);
    abort();
}

} // namespace

extern "C" viddec_omx_comp_t *viddec_omx_comp_init(const viddec_init_params_t *p)
{
    auto *c = new (std::nothrow) viddec_omx_comp_t;
    if (!c)
        return nullptr;
    pthread_mutex_init(&c->lock, nullptr);
    c->width = p->width;
    c->height = p->height;
    c->frame_rate = p->frame_rate;
    c->num_inp_bufs = p->num_inp_bufs;
    c->num_out_bufs = p->num_out_bufs;
    c->inp_buf_size = p->inp_buf_size;
    c->out_empty_notify = p->out_empty_notify;
    c->out_empty_arg = p->out_empty_arg;
    c->inp_filled_notify = p->inp_filled_notify;
    c->inp_filled_arg = p->inp_filled_arg;
    c->stride = (c->width + 191) / 128 * 128;
    c->out_buf_size = p->out_buf_size ? p->out_buf_size : (c->height + 4 * kPadY) * c->stride * 3 / 2;

    c->ev = tvo_omx_ev_handler_init();
    c->callbacks.EventHandler = on_event;
    c->callbacks.EmptyBufferDone = on_empty_done;
    c->callbacks.FillBufferDone = on_fill_done;
    OMX_ERRORTYPE err = c->ev ? OMX_GetHandle(&c->comp, (OMX_STRING) "OMX.TI.DUCATI.VIDDEC", c, &c->callbacks)
                              : OMX_ErrorInsufficientResources;
    if (err != OMX_ErrorNone || !c->comp) {
        TVO_LOG(CAT, 300, "Error in Get Handle function : %s \n", tvo_omx_ErrorToStr(err));
        tvo_omx_ev_handler_deinit(c->ev);
        pthread_mutex_destroy(&c->lock);
        delete c;
        return nullptr;
    }
    c->start_q = tvo_q_create(sizeof(start_rec), kStartQCapacity);
    if (!c->start_q) {
        TVO_LOG(CAT, 300, "Unable to create viddec_ctxt internal Q");
        OMX_FreeHandle(c->comp);
        tvo_omx_ev_handler_deinit(c->ev);
        pthread_mutex_destroy(&c->lock);
        delete c;
        return nullptr;
    }
    set_params(c);
    return c;
}

extern "C" int viddec_alloc_inp_out_bufs(viddec_omx_comp_t *c)
{
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE err = OMX_SendCommand(c->comp, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_ErrorToStr(err));
        return -1;
    }
    TVO_LOG(CAT, 600, "Before viddec_inp_buf alloc: size=%d\n", c->inp_buf_size);
    bool fit = c->num_inp_bufs <= VIDDEC_MAX_BUFS && c->num_out_bufs <= VIDDEC_MAX_BUFS;
    for (int i = 0; i < c->num_inp_bufs; i++) {
        OMX_BUFFERHEADERTYPE *h = nullptr;
        err = OMX_AllocateBuffer(c->comp, &h, kInPort, c, (OMX_U32)c->inp_buf_size);
        if (err != OMX_ErrorNone || !h) {
            TVO_LOG(CAT, 300, "Buff:%d Error in OMX_AllocateBuffer()- Input Port State set : %s \n", i,
                    tvo_omx_ErrorToStr(err));
            return -1;
        }
        if (i < VIDDEC_MAX_BUFS)
            c->inp_hdrs[i] = h;
        c->by_data[h->pBuffer] = h;
    }
    for (int i = 0; i < c->num_out_bufs; i++) {
        OMX_BUFFERHEADERTYPE *h = nullptr;
        err = OMX_AllocateBuffer(c->comp, &h, kOutPort, c, (OMX_U32)c->out_buf_size);
        if (err != OMX_ErrorNone || !h) {
            TVO_LOG(CAT, 300, "Error in OMX_AllocateBuffer()-Output Port State set : %s \n", tvo_omx_ErrorToStr(err));
            return -1;
        }
        if (i < VIDDEC_MAX_BUFS)
            c->out_hdrs[i] = h;
        c->by_data[h->pBuffer] = h;
    }
    err = tvo_omx_wait_state_change(c->ev);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_ErrorToStr(err));
        return -1;
    }
    if (fit) {
        spotd_buf_t bufs[VIDDEC_MAX_BUFS];
        memset(bufs, 0, sizeof bufs);
        for (int i = 0; i < c->num_inp_bufs; i++) {
            bufs[i].data = c->inp_hdrs[i]->pBuffer;
            bufs[i].capacity = (int32_t)c->inp_hdrs[i]->nAllocLen;
        }
        c->inp_q = spotd_bufq_init_no_buf_malloc((unsigned)c->num_inp_bufs, (unsigned)c->inp_buf_size, bufs,
                                                 "VIDDEC_INPUT");
        memset(bufs, 0, sizeof bufs);
        for (int i = 0; i < c->num_out_bufs; i++) {
            bufs[i].data = c->out_hdrs[i]->pBuffer;
            bufs[i].capacity = (int32_t)c->out_hdrs[i]->nAllocLen;
        }
        c->out_q = spotd_bufq_init_no_buf_malloc((unsigned)c->num_out_bufs, (unsigned)c->out_buf_size, bufs,
                                                 "VIDDEC_OUTPUT");
    }
    TVO_LOG(CAT, 600, "VIDDEC: inp_bufq_hndl=0x%lx, out_bufq_hnd=0x%lx\n", (unsigned long)c->inp_q,
            (unsigned long)c->out_q);
    for (int i = 0; i < c->num_out_bufs && i < VIDDEC_MAX_BUFS; i++)
        TVO_LOG(CAT, 600, "viddec_out_buf:0x%lx\n", (unsigned long)(uintptr_t)c->out_hdrs[i]->pBuffer);
    if (!c->inp_q || !c->out_q)
        return -1; /* a decoder without its queues cannot be fed */
    pthread_mutex_lock(&c->lock);
    c->take_all = 1;
    c->next_start = 1;
    pthread_mutex_unlock(&c->lock);
    return 0;
}

extern "C" int viddec_start(viddec_omx_comp_t *c)
{
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE err = OMX_SendCommand(c->comp, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
    if (err == OMX_ErrorNone)
        err = tvo_omx_wait_state_change(c->ev);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Executing State set :%s \n", tvo_omx_ErrorToStr(err));
        return -1;
    }
    return 0;
}

extern "C" void viddec_set_idle(viddec_omx_comp_t *c)
{
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE err = OMX_SendCommand(c->comp, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (err == OMX_ErrorNone)
        err = tvo_omx_wait_state_change(c->ev);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Idle State set : %s \n", tvo_omx_ErrorToStr(err));
        teardown_failed(__func__);
    }
}

extern "C" void viddec_deinit(viddec_omx_comp_t *c)
{
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE err = OMX_SendCommand(c->comp, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Loaded State set : %s \n", tvo_omx_ErrorToStr(err));
        teardown_failed(__func__);
    }
    for (int i = 0; i < c->num_inp_bufs && i < VIDDEC_MAX_BUFS; i++) {
        if (!c->inp_hdrs[i])
            continue;
        err = OMX_FreeBuffer(c->comp, kInPort, c->inp_hdrs[i]);
        if (err != OMX_ErrorNone) {
            TVO_LOG(CAT, 300, "Error in OMX_FreeBuffer : %s \n", tvo_omx_ErrorToStr(err));
            teardown_failed(__func__);
        }
        c->inp_hdrs[i] = nullptr;
    }
    for (int i = 0; i < c->num_out_bufs && i < VIDDEC_MAX_BUFS; i++) {
        if (!c->out_hdrs[i])
            continue;
        err = OMX_FreeBuffer(c->comp, kOutPort, c->out_hdrs[i]);
        if (err != OMX_ErrorNone) {
            TVO_LOG(CAT, 300, "Error in OMX_FreeBuffer : %s \n", tvo_omx_ErrorToStr(err));
            teardown_failed(__func__);
        }
        c->out_hdrs[i] = nullptr;
    }
    err = tvo_omx_wait_state_change(c->ev);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error from SendCommand-Loaded State set : %s \n", tvo_omx_ErrorToStr(err));
        teardown_failed(__func__);
    }
    c->by_data.clear();
}

extern "C" void viddec_free_handle(viddec_omx_comp_t *c)
{
    TVO_LOG(CAT, 600, " free handle \n ");
    OMX_ERRORTYPE err = OMX_FreeHandle(c->comp);
    if (err != OMX_ErrorNone) {
        TVO_LOG(CAT, 300, "Error in Free Handle function : %s \n", tvo_omx_ErrorToStr(err));
        teardown_failed(__func__);
    }
    TVO_LOG(CAT, 600, "In %s: free handle done \n", __func__);
    tvo_omx_ev_handler_deinit(c->ev);
    if (c->inp_q)
        spotd_bufq_deinit_no_buf_malloc(c->inp_q);
    if (c->out_q)
        spotd_bufq_deinit_no_buf_malloc(c->out_q);
    tvo_q_destroy(c->start_q);
    pthread_mutex_destroy(&c->lock);
    delete c;
}

extern "C" int viddec_omx_comp_process(viddec_omx_comp_t *c, int *eos_fed)
{
    pthread_mutex_lock(&c->lock);
    *eos_fed = 0;
    for (;;) {
        bool gave = false, fed = false;
        const int filled = spotd_bufq_get_num_filled_bufs(c->inp_q);
        /* while draining the decoder needs buffers for its last pictures and its end frame even
         * when no further unit waits (the end-of-stream event comes before the end frame) */
        if (spotd_bufq_get_num_empty_bufs(c->out_q) > 0 &&
            (filled > 0 || c->units_in_flight > 0 || c->eos_frame_due)) {
            spotd_buf_t b;
            while (spotd_bufq_get_empty_buf(c->out_q, &b) == 0) {
                OMX_BUFFERHEADERTYPE *h = find_hdr(c, b.data);
                OMX_ERRORTYPE err = h ? OMX_FillThisBuffer(c->comp, h) : OMX_ErrorBadParameter;
                if (err != OMX_ErrorNone) {
                    TVO_LOG(CAT, 300, "%s:%s:Error in OMX_FillThisBuffer", SRC_PATH, __func__);
                    abort();
                }
                gave = true;
                if (!c->take_all)
                    break;
            }
            c->take_all = 0;
        }
        if (!c->eos_sent && filled > 0 && c->units_in_flight < VIDDEC_MAX_UNITS_IN_FLIGHT) {
            spotd_buf_t u;
            if (spotd_bufq_get_filled_buf(c->inp_q, &u) == 0) {
                OMX_BUFFERHEADERTYPE *h = find_hdr(c, u.data);
                if (h) {
                    h->nFilledLen = (OMX_U32)u.filled_len;
                    h->nTimeStamp = (OMX_TICKS)(uint32_t)u.time_ms;
                    h->nOffset = 0;
                    h->nFlags = u.eos ? OMX_BUFFERFLAG_EOS : 0;
                }
                c->units_in_flight++;
                OMX_ERRORTYPE err = h ? OMX_EmptyThisBuffer(c->comp, h) : OMX_ErrorBadParameter;
                if (err != OMX_ErrorNone) {
                    TVO_LOG(CAT, 300, "%s:%s:Error in OMX_EmptyThisBuffer\n", SRC_PATH, __func__);
                    abort();
                }
                fed = true;
                if (u.eos) {
                    c->take_all = 1;
                    c->eos_sent = 1;
                    c->eos_frame_due = 1;
                    spotd_bufq_print_buf_status(c->out_q);
                    *eos_fed = 1;
                    pthread_mutex_unlock(&c->lock);
                    return 0;
                }
            }
        }
        if (!(gave && fed))
            break;
    }
    pthread_mutex_unlock(&c->lock);
    return 0;
}

extern "C" int viddec_omx_comp_end_frame_due(viddec_omx_comp_t *c)
{
    pthread_mutex_lock(&c->lock);
    const int due = c->eos_frame_due;
    pthread_mutex_unlock(&c->lock);
    return due;
}

extern "C" void viddec_omx_comp_set_start_time_of_newfile(viddec_omx_comp_t *c, uint32_t start_ms)
{
    TVO_LOG(CAT, 600, "ENQUEUE : %u", start_ms);
    start_rec r{1, start_ms};
    pthread_mutex_lock(&c->lock);
    /* the ring keeps one slot free: a fourth pending start would overwrite the oldest */
    if (tvo_q_get_num_queued_elements(c->start_q) < kStartQCapacity - 1)
        tvo_q_enqueue(c->start_q, &r);
    else
        TVO_LOG(CAT, 300, "viddec start queue full, start %u dropped", start_ms);
    pthread_mutex_unlock(&c->lock);
}

extern "C" void viddec_get_inp_out_bufq_hndls(viddec_omx_comp_t *c, uintptr_t *inp_q, uintptr_t *out_q)
{
    *inp_q = c->inp_q;
    *out_q = c->out_q;
}

extern "C" int viddec_omx_comp_check_inp_avail(viddec_omx_comp_t *c)
{
    return spotd_bufq_get_num_filled_bufs(c->inp_q);
}

extern "C" void viddec_get_output_buf_info(viddec_omx_comp_t *c, viddec_out_buf_info_t *info, int *stride)
{
    memset(info, 0, sizeof *info);
    info->num_bufs = c->num_out_bufs < VIDDEC_MAX_BUFS ? c->num_out_bufs : VIDDEC_MAX_BUFS;
    info->buf_size = c->out_buf_size;
    for (int i = 0; i < info->num_bufs; i++)
        info->hdrs[i] = c->out_hdrs[i];
    *stride = c->stride;
}

extern "C" OMX_HANDLETYPE viddec_get_component(viddec_omx_comp_t *c) { return c->comp; }

extern "C" tvo_omx_ev_ctxt_t *viddec_get_ev_ctxt(viddec_omx_comp_t *c) { return c->ev; }
