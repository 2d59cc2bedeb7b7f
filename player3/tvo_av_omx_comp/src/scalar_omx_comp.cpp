#include "scalar_omx_comp.h"

#include "scalar_squeeze.h"
#include "spotd_bufq.h"
#include "spotd_config.h"
#include "spotd_main_task.h"
#include "tvo_log.h"
#include "tvo_omx_ev_handler.h"
#include "tvo_semp.h"
#include "tvo_time.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#define SC_CAT SCALAR_LOG_CATEGORY
#define SC_SRC "player3/tvo_av_omx_comp/src/scalar_omx_comp"

namespace {

constexpr OMX_U32 kInPort = 0;
constexpr OMX_U32 kOutPort = 16;

} // namespace

struct scalar_omx_comp {
    uintptr_t inq = 0, outq = 0;
    std::atomic<int> frames_given{0}, frames_fed{0}, frames_done{0};
    scalar_init_params_t p{};
    OMX_HANDLETYPE comp = nullptr;
    OMX_CALLBACKTYPE cb{};
    tvo_omx_ev_ctxt_t *ev = nullptr;
    OMX_BUFFERHEADERTYPE *in_hdr[SCALAR_MAX_BUFS] = {};
    int num_in = 0, in_size = 0;
    OMX_BUFFERHEADERTYPE *out_hdr[SCALAR_MAX_BUFS] = {};
    int num_out = 0, out_size = 0;
    std::vector<OMX_BUFFERHEADERTYPE *> dec_hdr;
    std::atomic<int> eos_index{0};
    std::atomic<int> abort_flag{0};
    struct timespec abort_ts {};
    semp eos_sem;
    ScalarSqueeze *squeeze = nullptr;
    int file_frames = 0;
};

namespace {

std::atomic<scalar_omx_comp_t *> g_scalar{nullptr};

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
{
    return tvo_omx_ev_handler(static_cast<scalar_omx_comp_t *>(app)->ev, e, d1, d2);
}

/* Sends a command and waits for its completion (bounded; an error event meanwhile fails it). */
OMX_ERRORTYPE command(scalar_omx_comp_t *c, OMX_COMMANDTYPE cmd, OMX_U32 param)
{
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE e = OMX_SendCommand(c->comp, cmd, param, nullptr);
    if (e != OMX_ErrorNone)
        return e;
    return cmd == OMX_CommandStateSet ? tvo_omx_wait_state_change(c->ev) : tvo_omx_wait_for_port_state(c->ev);
}

OMX_BUFFERHEADERTYPE *find_hdr(OMX_BUFFERHEADERTYPE *const *h, int n, const uint8_t *data)
{
    for (int i = 0; i < n; i++)
        if (h[i] && h[i]->pBuffer == data)
            return h[i];
    return nullptr;
}

OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE comp, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    return av_common_EmptyBufferDone(comp, &static_cast<scalar_omx_comp_t *>(app)->inq, hdr);
}

OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    auto *c = static_cast<scalar_omx_comp_t *>(app);
    spotd_buf_t b{};
    b.data = hdr->pBuffer;
    b.offset = (int32_t)hdr->nOffset;
    b.filled_len = (int32_t)hdr->nFilledLen;
    b.time_ms = (int32_t)(uint32_t)hdr->nTimeStamp;
    int done = ++c->frames_done;
    if (c->eos_index.load() != 0 && done == c->eos_index.load()) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "Scale EOS: [%d %d]\n", c->frames_fed.load(), done);
        spotd_bufq_print_buf_status(c->inq);
        spotd_bufq_print_buf_status(c->outq);
        c->frames_given = 0;
        c->frames_fed = 0;
        c->frames_done = 0;
        c->eos_index = 0;
        c->abort_flag = 0;
        b.filled_len = 0;
        b.eos = 1;
        b.squeeze.active = 0;
        spotd_bufq_put_filled_buf(c->outq, &b);
        semp_post(&c->eos_sem);
        return OMX_ErrorNone;
    }
    b.squeeze = c->squeeze->TakeRecord();
    spotd_bufq_put_filled_buf(c->outq, &b);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_resolution(scalar_omx_comp_t *c, OMX_DIRTYPE dir, int w, int h, int pitch)
{
    OMX_CONFIG_VIDCHANNEL_RESOLUTION r;
    memset(&r, 0, sizeof r);
    OMX_INIT_PARAM(&r);
    r.nPortIndex = dir == OMX_DirInput ? kInPort : kOutPort;
    r.nChId = 0;
    r.eDir = dir;
    r.Frm0Width = (OMX_U32)w;
    r.Frm0Height = (OMX_U32)h;
    r.Frm0Pitch = (OMX_U32)pitch;
    return OMX_SetConfig(c->comp, OMX_TI_IndexConfigVidChResolution, &r);
}

void set_port(scalar_omx_comp_t *c, OMX_U32 port, int w, int h, int stride, OMX_COLOR_FORMATTYPE color, int count,
              int size)
{
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    OMX_INIT_PARAM(&d);
    d.nPortIndex = port;
    OMX_GetParameter(c->comp, OMX_IndexParamPortDefinition, &d);
    d.format.video.nFrameWidth = (OMX_U32)w;
    d.format.video.nFrameHeight = (OMX_U32)h;
    d.format.video.nStride = stride;
    d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    d.format.video.eColorFormat = color;
    d.nBufferCountActual = (OMX_U32)count;
    d.nBufferSize = (OMX_U32)size;
    OMX_SetParameter(c->comp, OMX_IndexParamPortDefinition, &d);
}

[[noreturn]] void deinit_failed(const char *fn)
{
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_FATAL, "In %s: Deinit failed. Aborting...\n", fn);
    abort();
}

} // namespace

tvo_omx_ev_ctxt_t *scalar_get_ev_ctxt(scalar_omx_comp_t *c) { return c ? c->ev : nullptr; }
OMX_HANDLETYPE scalar_omx_get_handle(scalar_omx_comp_t *c) { return c ? c->comp : nullptr; }
scalar_omx_comp_t *scalar_omx_current(void) { return g_scalar.load(); }

scalar_omx_comp_t *scalar_omx_comp_init(scalar_init_params_t *params)
{
    auto *c = new scalar_omx_comp_t;
    g_scalar = c;
    c->p = *params;
    scalar_init_params_t &p = c->p;
    /* The output buffers are filled at the output geometry: a picture smaller than the output
     * (a 576-line ad on a 1080-line output) must not get buffers sized from the input. */
    int out_frame = 2 * p.out_width * (p.out_height + p.top_padding);
    p.out_buf_size = std::max(p.out_buf_size, out_frame);
    p.out_stride = std::max(p.out_stride, 2 * p.out_width);
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "ScalarInit: w:%d h:%d 576:%d 476:%d", p.out_width, p.out_height,
            ScalarSqueeze::MiddlePadding(576), ScalarSqueeze::MiddlePadding(476));
    semp_init(&c->eos_sem, 0);
    c->ev = tvo_omx_ev_handler_init();
    if (!c->ev) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Scaler: no memory for its event context");
        scalar_free_handle(c);
        return nullptr;
    }

    ScalarSqueeze::Settings s;
    s.out_width = p.out_width;
    s.out_height = p.out_height;
    s.top_padding = p.top_padding;
    s.frame_rate = p.frame_rate;
    s.enabled = p.squeeze_enabled;
    s.queue = p.squeeze_q;
    c->squeeze = new ScalarSqueeze(
        s, [](int w, int h) { return spotd_set_scalar_output_params(w, h); },
        [c] { return spotd_main_get_display_frames_qed() + spotd_bufq_get_num_filled_bufs(c->outq); });

    c->cb.EventHandler = on_event;
    c->cb.EmptyBufferDone = on_empty_done;
    c->cb.FillBufferDone = on_fill_done;
    OMX_ERRORTYPE e = OMX_GetHandle(&c->comp, (OMX_STRING) "OMX.TI.VPSSM3.VFPC.INDTXSCWB", c, &c->cb);
    if (e != OMX_ErrorNone) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error in Get Handle function : %s ", tvo_omx_ErrorToStr(e));
        c->comp = nullptr;
        scalar_free_handle(c);
        return nullptr;
    }
    const char *fail = nullptr;
    OMX_PARAM_BUFFER_MEMORYTYPE mem;
    memset(&mem, 0, sizeof mem);
    OMX_INIT_PARAM(&mem);
    mem.eBufMemoryType = 1;
    mem.nPortIndex = kInPort;
    if ((e = OMX_SetParameter(c->comp, OMX_TI_IndexParamBuffMemType, &mem)) != OMX_ErrorNone)
        fail = "failed to set memory Type at input port";
    mem.nPortIndex = kOutPort;
    if (!fail && (e = OMX_SetParameter(c->comp, OMX_TI_IndexParamBuffMemType, &mem)) != OMX_ErrorNone)
        fail = "failed to set memory Type at output port";
    if (!fail) {
        set_port(c, kInPort, p.in_width, p.in_frame_height, p.in_stride, OMX_COLOR_FormatYUV420SemiPlanar, p.num_in_bufs,
                 p.in_buf_size);
        set_port(c, kOutPort, p.out_width, p.out_height + p.top_padding, p.out_stride, OMX_COLOR_FormatYCbYCr,
                 p.num_out_bufs, p.out_buf_size);
        OMX_PARAM_VFPC_NUMCHANNELPERHANDLE ch;
        memset(&ch, 0, sizeof ch);
        OMX_INIT_PARAM(&ch);
        ch.nNumChannelsPerHandle = 1;
        if ((e = OMX_SetParameter(c->comp, OMX_TI_IndexParamVFPCNumChPerHandle, &ch)) != OMX_ErrorNone)
            fail = "failed to set num of channels";
    }
    if (!fail && (e = set_resolution(c, OMX_DirInput, p.in_width, p.in_frame_height, p.in_stride)) != OMX_ErrorNone)
        fail = "failed to set input channel resolution";
    if (!fail && (e = set_resolution(c, OMX_DirOutput, p.out_width, p.out_height + p.top_padding,
                                     2 * p.out_width)) != OMX_ErrorNone)
        fail = "failed to set output channel resolution";
    if (!fail) {
        OMX_CONFIG_ALG_ENABLE a;
        memset(&a, 0, sizeof a);
        OMX_INIT_PARAM(&a);
        a.nChId = 0;
        const char *fin = spotd_config_vid_in_format(), *fout = spotd_config_vid_out_format();
        bool same = fin && fout && strcmp(fin, fout) == 0;
        a.bAlgBypass = same && !p.squeeze_enabled ? OMX_TRUE : OMX_FALSE;
        if ((e = OMX_SetConfig(c->comp, OMX_TI_IndexConfigAlgEnable, &a)) != OMX_ErrorNone)
            fail = "failed to disable algo by pass mode";
    }
    if (fail) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "%s", fail);
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Video Scalar Set PARAMS failed : %s ", tvo_omx_ErrorToStr(e));
        scalar_free_handle(c);
        return nullptr;
    }
    for (OMX_U32 port : {kInPort, kOutPort}) {
        e = command(c, OMX_CommandPortEnable, port);
        if (e != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Video Scalar Set PARAMS failed : %s ", tvo_omx_ErrorToStr(e));
            scalar_free_handle(c);
            return nullptr;
        }
    }
    return c;
}

int scalar_alloc_inp_out_bufs(scalar_omx_comp_t *c, const scalar_dec_buf_info_t *dec, uintptr_t dec_out_q)
{
    c->num_in = dec->num_bufs;
    c->in_size = dec->buf_size;
    c->num_out = c->p.num_out_bufs;
    c->out_size = c->p.out_buf_size;
    if (c->num_in > SCALAR_MAX_BUFS || c->num_out > SCALAR_MAX_BUFS || c->num_in < 1 || c->num_out < 1) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Scaler buffers: %d in, %d out (1 to %d each)", c->num_in, c->num_out,
                SCALAR_MAX_BUFS);
        return -1;
    }
    c->dec_hdr.assign(dec->headers, dec->headers + dec->num_bufs);
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE e = OMX_SendCommand(c->comp, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (e != OMX_ErrorNone) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error in SendCommand()-OMX_StateIdle State set : %s ", tvo_omx_ErrorToStr(e));
        return -1;
    }
    for (int i = 0; i < c->num_in; i++) {
        e = OMX_UseBuffer(c->comp, &c->in_hdr[i], kInPort, c, (OMX_U32)c->in_size, dec->headers[i]->pBuffer);
        if (e != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error in OMX_UseBuffer()-input Port State set : %s ", tvo_omx_ErrorToStr(e));
            return -1;
        }
    }
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, " Scalar input port use buffer done \n ");
    for (int i = 0; i < c->num_out; i++) {
        e = OMX_AllocateBuffer(c->comp, &c->out_hdr[i], kOutPort, c, (OMX_U32)c->out_size);
        if (e != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error in OMX_AllocateBuffer()-Output Port State set : %s ",
                    tvo_omx_ErrorToStr(e));
            return -1;
        }
    }
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "SCALAR_OUTPUT allocated num bufs = %d", c->num_out);
    if ((e = tvo_omx_wait_state_change(c->ev)) != OMX_ErrorNone) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error in SendCommand()-OMX_StateIdle State set : %s ", tvo_omx_ErrorToStr(e));
        return -1;
    }
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "scalar state IDLE \n ");
    c->inq = dec_out_q;
    std::vector<spotd_buf_t> bufs(c->num_out);
    for (int i = 0; i < c->num_out; i++) {
        bufs[i] = spotd_buf_t{};
        bufs[i].data = c->out_hdr[i]->pBuffer;
        bufs[i].capacity = c->out_size;
    }
    c->outq = spotd_bufq_init_no_buf_malloc(c->num_out, c->out_size, bufs.data(), "VIDDEC_SCALAR_OUTPUT");
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "SCALAR: inp_bufq_hndl=0x%lx, out_bufq_hnd=0x%lx out_num_bufs=%d",
            (unsigned long)c->inq, (unsigned long)c->outq, c->num_out);
    return c->outq ? 0 : -1;
}

int scalar_start(scalar_omx_comp_t *c)
{
    OMX_ERRORTYPE e = command(c, OMX_CommandStateSet, OMX_StateExecuting);
    if (e != OMX_ErrorNone)
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error from SendCommand-Executing State set :%s ", tvo_omx_ErrorToStr(e));
    return (int)e;
}

void scalar_set_idle(scalar_omx_comp_t *c)
{
    OMX_ERRORTYPE e = command(c, OMX_CommandStateSet, OMX_StateIdle);
    if (e != OMX_ErrorNone) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error from SendCommand-Idle State set : %s \n", tvo_omx_ErrorToStr(e));
        deinit_failed("scalar_set_idle");
    }
}

void scalar_deinit(scalar_omx_comp_t *c)
{
    tvo_omx_ev_begin_command(c->ev);
    OMX_ERRORTYPE e = OMX_SendCommand(c->comp, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    if (e != OMX_ErrorNone) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error from SendCommand-Loaded State set : %s \n", tvo_omx_ErrorToStr(e));
        deinit_failed("scalar_deinit");
    }
    for (int i = 0; i < c->num_in; i++) {
        if ((e = OMX_FreeBuffer(c->comp, kInPort, c->in_hdr[i])) != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "in %s:%d Error in OMX_FreeBuffer : %s \n", "scalar_deinit", 1264,
                    tvo_omx_ErrorToStr(e));
            deinit_failed("scalar_deinit");
        }
        c->in_hdr[i] = nullptr;
    }
    for (int i = 0; i < c->num_out; i++) {
        if ((e = OMX_FreeBuffer(c->comp, kOutPort, c->out_hdr[i])) != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "in %s:%d loop %d  Error in OMX_FreeBuffer : %s \n",
                    "scalar_deinit", 1275, i, tvo_omx_ErrorToStr(e));
            deinit_failed("scalar_deinit");
        }
        c->out_hdr[i] = nullptr;
    }
    if ((e = tvo_omx_wait_state_change(c->ev)) != OMX_ErrorNone) {
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error from SendCommand-Loaded State set : %s \n", tvo_omx_ErrorToStr(e));
        deinit_failed("scalar_deinit");
    }
}

void scalar_free_handle(scalar_omx_comp_t *c)
{
    if (!c)
        return;
    if (c->comp) {
        OMX_ERRORTYPE e = OMX_FreeHandle(c->comp);
        if (e != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Error from OMX_FreeHandle State set : %s \n\n", tvo_omx_ErrorToStr(e));
            deinit_failed("scalar_free_handle");
        }
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "In %s: free handle done.\n", "scalar_free_handle");
    }
    if (c->outq)
        spotd_bufq_deinit_no_buf_malloc(c->outq);
    tvo_omx_ev_handler_deinit(c->ev);
    semp_deinit(&c->eos_sem);
    delete c->squeeze;
    scalar_omx_comp_t *expected = c;
    g_scalar.compare_exchange_strong(expected, nullptr);
    delete c;
}

void scalar_omx_comp_process(scalar_omx_comp_t *c)
{
    for (;;) {
        if (c->frames_fed - c->frames_done >= 2)
            return;
        if (spotd_bufq_get_num_empty_bufs(c->outq) == 0 || spotd_bufq_get_num_filled_bufs(c->inq) == 0)
            return;
        spotd_buf_t ob, ib;
        if (spotd_bufq_get_empty_buf(c->outq, &ob) != 0)
            return;
        if (spotd_bufq_get_filled_buf(c->inq, &ib) != 0) {
            spotd_bufq_put_empty_buf(c->outq, &ob);
            return;
        }
        OMX_BUFFERHEADERTYPE *oh = find_hdr(c->out_hdr, c->num_out, ob.data);
        if (!oh || OMX_FillThisBuffer(c->comp, oh) != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_FATAL, "%s:%s:Error in OMX_FillThisBuffer", SC_SRC, "scalar_omx_comp_process");
            abort();
        }
        c->frames_given++;
        OMX_BUFFERHEADERTYPE *ih = find_hdr(c->in_hdr, c->num_in, ib.data);
        OMX_BUFFERHEADERTYPE *dh = find_hdr(c->dec_hdr.data(), (int)c->dec_hdr.size(), ib.data);
        if (!ih) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_FATAL, "%s:%s:Error in OMX_EmptyThisBuffer", SC_SRC,
                    "scalar_omx_comp_process");
            abort();
        }
        if (dh) {
            ih->nFilledLen = dh->nFilledLen;
            ih->nOffset = dh->nOffset;
            ih->nTimeStamp = dh->nTimeStamp;
            ih->nFlags = dh->nFlags;
        } else {
            ih->nFilledLen = (OMX_U32)ib.filled_len;
            ih->nOffset = (OMX_U32)ib.offset;
            ih->nTimeStamp = (OMX_TICKS)(uint32_t)ib.time_ms;
            ih->nFlags = ib.eos ? OMX_BUFFERFLAG_EOS : 0;
        }
        if (ih->nFlags & OMX_BUFFERFLAG_EOS) {
            if (c->file_frames == 0) {
                /* A file without a picture still ends with a marker, in both programs: the
                 * renderer drops the file's announcement on it instead of pairing it with the
                 * next file's frames. */
                TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "%s: ZEROOOOOOO EOS Flag Set, size=%d, nf=%d [%d %d] %llu",
                        "scalar_omx_comp_process", (int)ih->nFilledLen, c->file_frames, c->frames_fed.load(),
                        c->frames_done.load(), (unsigned long long)tvo_monotonic_ms());
            } else {
                TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "%s: EOS Flag Set, size=%d, nf=%d [%d %d] %llu",
                        "scalar_omx_comp_process", (int)ih->nFilledLen, c->file_frames, c->frames_fed.load(),
                        c->frames_done.load(), (unsigned long long)tvo_monotonic_ms());
            }
            c->file_frames = 0;
        } else {
            c->file_frames++;
            c->squeeze->OnFrame(c->file_frames);
        }
        ih->nFlags &= ~OMX_BUFFERFLAG_EOS;
        if (dh)
            dh->nFlags &= ~OMX_BUFFERFLAG_EOS;
        if (ih->nFilledLen != 0) {
            if (OMX_EmptyThisBuffer(c->comp, ih) != OMX_ErrorNone) {
                TVO_LOG(SC_CAT, LOG4C_PRIORITY_FATAL, "%s:%s:Error in OMX_EmptyThisBuffer", SC_SRC,
                        "scalar_omx_comp_process");
                abort();
            }
            c->frames_fed++;
            continue;
        }
        /* the decoder's end of stream: a dummy frame behind every fed one carries it */
        const unsigned bound = tvo_omx_ev_get_timeout_ms(c->ev);
        uint64_t deadline = tvo_monotonic_ms() + bound;
        while (c->frames_done < c->frames_fed && tvo_monotonic_ms() < deadline)
            usleep(4000);
        if (c->frames_done < c->frames_fed)
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Scaler: %d frames still out after %u ms at the end of stream",
                    c->frames_fed - c->frames_done, bound);
        ih->nFilledLen = (OMX_U32)(c->p.in_width * c->p.in_frame_height * 3 / 2);
        /* counted before it goes: its completion resets the counts for the next file and may
         * run before OMX_EmptyThisBuffer returns */
        c->eos_index = c->frames_fed + 1;
        c->frames_fed++;
        if (OMX_EmptyThisBuffer(c->comp, ih) != OMX_ErrorNone) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_FATAL, "%s:%s:Error in OMX_EmptyThisBuffer", SC_SRC,
                    "scalar_omx_comp_process");
            abort();
        }
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "Before EOS semp_pend [%d %d]", c->frames_fed.load(),
                c->frames_done.load());
        uint64_t eos_deadline = tvo_monotonic_ms() + bound;
        bool passed = false;
        for (uint64_t now; !passed && (now = tvo_monotonic_ms()) < eos_deadline;)
            passed = semp_pend_timeout_msec(&c->eos_sem, (unsigned)(eos_deadline - now)) == 0;
        if (!passed) {
            TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "Scaler: end of stream not through in %u ms", bound);
            return;
        }
    }
}

void scalar_get_inp_out_bufq_hndls(scalar_omx_comp_t *c, uintptr_t *in, uintptr_t *out)
{
    *in = c->inq;
    *out = c->outq;
}

int scalar_omx_get_num_inp_frms_avail(scalar_omx_comp_t *c)
{
    return c->inq ? spotd_bufq_get_num_filled_bufs(c->inq) : 0;
}

int spotd_set_scalar_output_params(int width, int height)
{
    scalar_omx_comp_t *c = g_scalar.load();
    if (!c || !c->comp)
        return (int)OMX_ErrorInvalidComponent;
    OMX_ERRORTYPE e = set_resolution(c, OMX_DirOutput, width, height, 2 * c->p.out_width);
    if (e != OMX_ErrorNone)
        TVO_LOG(SC_CAT, LOG4C_PRIORITY_ERROR, "failed to set output channel resolution");
    return (int)e;
}

int spotd_set_scalar_output_height(int height)
{
    scalar_omx_comp_t *c = g_scalar.load();
    return spotd_set_scalar_output_params(c ? c->p.out_width : 0, height);
}

void scalar_omx_set_abort_ts(scalar_omx_comp_t *c, struct timespec *t)
{
    c->abort_ts = *t;
    c->abort_flag = 1;
    TVO_LOG(SC_CAT, LOG4C_PRIORITY_INFO, "SCALAR_OMX_ABORT: %d.%ld\n", (int)t->tv_sec, (long)t->tv_nsec);
}

void spotd_scalar_squeeze(const DynamicCropParams *crop, int duration)
{
    scalar_omx_comp_t *c = g_scalar.load();
    if (c && crop)
        c->squeeze->Squeeze(*crop, duration);
}

void spotd_scalar_stop_squeeze(void)
{
    scalar_omx_comp_t *c = g_scalar.load();
    if (c)
        c->squeeze->Stop();
}
