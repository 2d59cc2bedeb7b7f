#include "vpss_scaler.h"

#include "tvo_sim_thread.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <sys/prctl.h>

namespace tvo_omx {

namespace {

constexpr OMX_U32 kInPort = 0;
constexpr OMX_U32 kOutPort = 16;
constexpr int kDecoderPadLines = 4 * OMX_TI_VIDDEC_H264_PADY; /* the decoder's border lines */

struct Pad {
    int height, padding;
};
const Pad kMiddlePadding[] = {{450, 38}, {470, 39}, {476, 40}, {500, 42}, {550, 46},
                              {576, 48}, {850, 41}, {900, 43}, {950, 46}, {1080, 52}};

OMX_PARAM_PORTDEFINITIONTYPE port_def(OMX_U32 index, OMX_DIRTYPE dir, OMX_COLOR_FORMATTYPE color)
{
    OMX_PARAM_PORTDEFINITIONTYPE d{};
    d.nPortIndex = index;
    d.eDir = dir;
    d.nBufferCountActual = 1;
    d.nBufferCountMin = 1;
    d.nBufferSize = 1;
    d.bEnabled = OMX_TRUE;
    d.eDomain = OMX_PortDomainVideo;
    d.format.video.eColorFormat = color;
    return d;
}

void fill_black(uint8_t *p, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        p[i] = 0x10;
        p[i + 1] = 0x80;
    }
}

} // namespace

int ScalerPictureHeight(int frame_height)
{
    for (const Pad &p : kMiddlePadding)
        if (p.height + p.padding == frame_height)
            return p.height;
    for (int h = frame_height - 48; h >= frame_height - 56 && h > 0; h--)
        if (h + 48 + (((h + 15) & ~15) - h) / 2 == frame_height)
            return h;
    return frame_height;
}

struct VpssScaler::Sws {
    SwsContext *ctx = nullptr;
    int sw = 0, sh = 0, dw = 0, dh = 0;
    ~Sws() { sws_freeContext(ctx); }
    SwsContext *Get(int w, int h, int ow, int oh)
    {
        if (!ctx || sw != w || sh != h || dw != ow || dh != oh) {
            sws_freeContext(ctx);
            ctx = sws_getContext(w, h, AV_PIX_FMT_NV12, ow, oh, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr,
                                 nullptr);
            sw = w, sh = h, dw = ow, dh = oh;
        }
        return ctx;
    }
};

VpssScaler::VpssScaler(const std::string &name) : WorkerComponent(name, "vpss-scaler"), sws_(new Sws)
{
    AddPort(port_def(kInPort, OMX_DirInput, OMX_COLOR_FormatYUV420SemiPlanar));
    AddPort(port_def(kOutPort, OMX_DirOutput, OMX_COLOR_FormatYCbYCr));
    AcceptParam(OMX_TI_IndexParamBuffMemType, sizeof(OMX_PARAM_BUFFER_MEMORYTYPE), true);
    AcceptParam(OMX_TI_IndexParamVFPCNumChPerHandle, sizeof(OMX_PARAM_VFPC_NUMCHANNELPERHANDLE), false);
}

VpssScaler::~VpssScaler()
{
    Shutdown();
    StopProcessing();
}

OMX_ERRORTYPE VpssScaler::SetConfig(OMX_INDEXTYPE index, OMX_PTR config)
{
    if (!config)
        return OMX_ErrorBadParameter;
    if (index == OMX_TI_IndexConfigVidChResolution) {
        auto *r = static_cast<OMX_CONFIG_VIDCHANNEL_RESOLUTION *>(config);
        if (r->nSize != sizeof *r || r->nChId != 0 || (r->eDir != OMX_DirInput && r->eDir != OMX_DirOutput))
            return OMX_ErrorBadParameter;
        OMX_U32 min_pitch = r->eDir == OMX_DirInput ? r->Frm0Width : 2 * r->Frm0Width;
        if (r->Frm0Width == 0 || r->Frm0Height == 0 || r->Frm0Pitch < min_pitch)
            return OMX_ErrorBadParameter;
        std::lock_guard<std::mutex> g(lock_);
        (r->eDir == OMX_DirInput ? in_res_ : out_res_) = *r;
        return OMX_ErrorNone;
    }
    if (index == OMX_TI_IndexConfigAlgEnable) {
        auto *a = static_cast<OMX_CONFIG_ALG_ENABLE *>(config);
        if (a->nSize != sizeof *a || a->nChId != 0)
            return OMX_ErrorBadParameter;
        std::lock_guard<std::mutex> g(lock_);
        bypass_ = a->bAlgBypass == OMX_TRUE;
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE VpssScaler::GetConfig(OMX_INDEXTYPE index, OMX_PTR config)
{
    if (!config)
        return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> g(lock_);
    if (index == OMX_TI_IndexConfigVidChResolution) {
        auto *r = static_cast<OMX_CONFIG_VIDCHANNEL_RESOLUTION *>(config);
        if (r->nSize != sizeof *r)
            return OMX_ErrorBadParameter;
        OMX_DIRTYPE dir = r->eDir;
        *r = dir == OMX_DirInput ? in_res_ : out_res_;
        r->nSize = sizeof *r;
        r->eDir = dir;
        return OMX_ErrorNone;
    }
    if (index == OMX_TI_IndexConfigAlgEnable) {
        auto *a = static_cast<OMX_CONFIG_ALG_ENABLE *>(config);
        if (a->nSize != sizeof *a)
            return OMX_ErrorBadParameter;
        a->bAlgBypass = bypass_ ? OMX_TRUE : OMX_FALSE;
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

void VpssScaler::InjectError(OMX_ERRORTYPE err, int frames)
{
    std::lock_guard<std::mutex> g(lock_);
    inject_error_ = frames > 0 ? frames : 0;
    inject_error_code_ = err;
}

void VpssScaler::FailStartWith(OMX_ERRORTYPE err)
{
    std::lock_guard<std::mutex> g(lock_);
    fail_start_ = err;
}

int VpssScaler::FramesDone() const
{
    std::lock_guard<std::mutex> g(lock_);
    return frames_done_;
}

void VpssScaler::StartProcessing()
{
    OMX_ERRORTYPE fail;
    {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait(g, [this] { return !stall_start_; });
        fail = fail_start_;
    }
    if (fail != OMX_ErrorNone)
        SendEvent(OMX_EventError, (OMX_U32)fail, 0);
    StartWork();
}

void VpssScaler::StopProcessing()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
        /* leaving Executing, flushing or disabling a port hands every queued input back */
        latched_.clear();
    }
    StopWork();
}

void VpssScaler::BufferQueued(OMX_U32 port)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (port == kInPort)
            latched_.emplace_back(out_res_, bypass_);
        kick_ = true;
    }
    cv_.notify_all();
}

bool VpssScaler::WorkStep()
{
    if (QueuedBuffers(kInPort) == 0 || QueuedBuffers(kOutPort) == 0)
        return false;
    {
        /* an input is queued before its settings are latched (BufferQueued runs after the
         * core's queueing): taken before that, it would take the previous input's settings and
         * every later frame would lag one behind */
        std::lock_guard<std::mutex> g(lock_);
        if (latched_.empty())
            return false;
    }
    OMX_BUFFERHEADERTYPE *out = TakeBuffer(kOutPort);
    if (!out)
        return false;
    OMX_BUFFERHEADERTYPE *in = TakeBuffer(kInPort);
    if (!in)
        return false; /* the core gives the output back when leaving Executing */
    OMX_CONFIG_VIDCHANNEL_RESOLUTION o;
    bool bypass;
    OMX_ERRORTYPE inject = OMX_ErrorNone;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stop_)
            return false;
        if (latched_.empty()) {
            o = out_res_;
            bypass = bypass_;
        } else {
            o = latched_.front().first;
            bypass = latched_.front().second;
            latched_.pop_front();
        }
        if (inject_error_ > 0) {
            inject_error_--;
            inject = inject_error_code_;
        }
    }
    if (inject != OMX_ErrorNone) {
        out->nFilledLen = 0;
        SendEvent(OMX_EventError, (OMX_U32)inject, 0);
    } else {
        ScaleOne(in, out, o, bypass);
    }
    out->nTimeStamp = in->nTimeStamp;
    out->nFlags = in->nFlags;
    {
        std::lock_guard<std::mutex> g(lock_);
        frames_done_++;
    }
    ReturnBuffer(out);
    ReturnBuffer(in);
    return true;
}

void VpssScaler::ScaleOne(OMX_BUFFERHEADERTYPE *in, OMX_BUFFERHEADERTYPE *out,
                          const OMX_CONFIG_VIDCHANNEL_RESOLUTION &o, bool bypass)
{
    OMX_CONFIG_VIDCHANNEL_RESOLUTION i;
    {
        std::lock_guard<std::mutex> g(lock_);
        i = in_res_;
    }
    out->nOffset = 0;
    out->nFilledLen = 0;
    const int w = (int)i.Frm0Width;
    const int h = ScalerPictureHeight((int)i.Frm0Height);
    const size_t stride = i.Frm0Pitch;
    const int frame_h = (int)o.Frm0Height;
    const size_t pitch = o.Frm0Pitch;
    const int ow = bypass ? w : (int)o.Frm0Width;
    const int oh = bypass ? h : ScalerPictureHeight(frame_h);
    const bool interlaced = (in->nFlags & TVO_OMX_BUFFERFLAG_INTERLACED) != 0;

    if (w == 0 || frame_h == 0 || ow > (int)(pitch / 2) || oh > frame_h || pitch * frame_h > out->nAllocLen) {
        SendEvent(OMX_EventError, (OMX_U32)OMX_ErrorOverflow, kOutPort);
        return;
    }
    /* the decoder lays its frames out for the same frame height (the picture and the player's
     * top padding), with its border lines besides: its chroma plane starts after them all */
    size_t luma_plane = stride * (size_t)(i.Frm0Height + kDecoderPadLines);
    size_t row = in->nOffset / stride, col = in->nOffset % stride;
    size_t chroma_off = luma_plane + row / 2 * stride + col;
    if (col + w > stride || in->nOffset + stride * (h - 1) + w > luma_plane ||
        chroma_off + stride * (h / 2 - 1) + w > in->nAllocLen) {
        SendEvent(OMX_EventError, (OMX_U32)OMX_ErrorBadParameter, kInPort);
        return;
    }
    const uint8_t *y = in->pBuffer + in->nOffset;
    const uint8_t *uv = in->pBuffer + chroma_off;
    uint8_t *dst = out->pBuffer;
    fill_black(dst, pitch * frame_h);

    if (!interlaced) {
        const uint8_t *src[4] = {y, uv, nullptr, nullptr};
        int src_ls[4] = {(int)stride, (int)stride, 0, 0};
        uint8_t *d[4] = {dst, nullptr, nullptr, nullptr};
        int d_ls[4] = {(int)pitch, 0, 0, 0};
        sws_scale(sws_->Get(w, h, ow, oh), src, src_ls, 0, h, d, d_ls);
    } else {
        /* each field scaled on its own; the second below the first and the padding */
        for (int f = 0; f < 2; f++) {
            const uint8_t *src[4] = {y + f * stride, uv + f * stride, nullptr, nullptr};
            int src_ls[4] = {(int)(2 * stride), (int)(2 * stride), 0, 0};
            int line = f == 0 ? 0 : oh / 2 + (frame_h - oh);
            uint8_t *d[4] = {dst + (size_t)line * pitch, nullptr, nullptr, nullptr};
            int d_ls[4] = {(int)pitch, 0, 0, 0};
            sws_scale(sws_->Get(w, h / 2, ow, oh / 2), src, src_ls, 0, h / 2, d, d_ls);
        }
    }
    out->nFilledLen = (OMX_U32)(pitch * frame_h);
}

Component *CreateVpssScaler(const char *name)
{
    return new VpssScaler(name);
}

} // namespace tvo_omx
