#include "ducati_video_decoder.h"

#include "tvo_sim_thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <sys/prctl.h>
#include <vector>

namespace tvo_omx {

namespace {

constexpr OMX_U32 kInPort = 0;
constexpr OMX_U32 kOutPort = 1;
/* Pictures decoded ahead of the client's output buffers before input stops being taken. */
constexpr size_t kMaxHeld = 32;
std::atomic<int> g_end_frame_stall_ms{0};

OMX_S32 align128(OMX_S32 v) { return (v + 127) / 128 * 128; }

} // namespace

/* ------------------------------------------------------------------------------ codec */

struct VideoDecoder::Codec {
    OMX_VIDEO_CODINGTYPE coding = OMX_VIDEO_CodingUnused;
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    std::vector<uint8_t> packet;
    std::deque<AVFrame *> held; /* decoded, in display order, not yet delivered */
    /* output layout, fixed at the move to Executing */
    bool usable = false;
    int padx = 0, pady = 0;
    OMX_S32 stride = 0;
    OMX_U32 height = 0; /* the port's picture lines */
    size_t frame_bytes = 0;
    /* end of stream: 1 drained and pictures still to deliver, 2 the event sent */
    int eos = 0;

    ~Codec() { Close(); }

    void DropHeld()
    {
        for (AVFrame *f : held)
            av_frame_free(&f);
        held.clear();
    }

    void Close()
    {
        DropHeld();
        avcodec_free_context(&ctx);
        av_packet_free(&pkt);
        coding = OMX_VIDEO_CodingUnused;
    }

    bool Open(OMX_VIDEO_CODINGTYPE want)
    {
        if (ctx && coding == want)
            return true;
        Close();
        AVCodecID id = want == OMX_VIDEO_CodingAVC     ? AV_CODEC_ID_H264
                       : want == OMX_VIDEO_CodingMPEG2 ? AV_CODEC_ID_MPEG2VIDEO
                                                       : AV_CODEC_ID_NONE;
        const AVCodec *c = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
        if (!c)
            return false;
        ctx = avcodec_alloc_context3(c);
        pkt = av_packet_alloc();
        if (!ctx || !pkt) {
            Close();
            return false;
        }
        ctx->thread_count = 1; /* pictures and their stamps in the order of a single decoder */
        if (avcodec_open2(ctx, c, nullptr) < 0) {
            Close();
            return false;
        }
        coding = want;
        return true;
    }

    /* Takes every picture the decoder has ready. */
    void Receive()
    {
        for (;;) {
            AVFrame *f = av_frame_alloc();
            if (!f)
                return;
            if (avcodec_receive_frame(ctx, f) < 0) {
                av_frame_free(&f);
                return;
            }
            held.push_back(f);
        }
    }

    /* Decodes one unit; false when the decoder refused it. */
    bool Send(const uint8_t *data, size_t len, OMX_TICKS ts)
    {
        packet.assign(data, data + len);
        packet.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref(pkt);
        pkt->data = packet.data();
        pkt->size = (int)len;
        pkt->pts = ts;
        pkt->dts = AV_NOPTS_VALUE;
        int r = avcodec_send_packet(ctx, pkt);
        Receive();
        return r >= 0;
    }

    void Drain()
    {
        avcodec_send_packet(ctx, nullptr);
        Receive();
        avcodec_flush_buffers(ctx); /* the next unit starts a new stream */
    }
};

/* ------------------------------------------------------------------------------ component */

VideoDecoder::VideoDecoder(const std::string &name) : WorkerComponent(name, "ducati-viddec"), codec_(new Codec)
{
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    d.nPortIndex = kInPort;
    d.eDir = OMX_DirInput;
    d.nBufferCountActual = 1;
    d.nBufferCountMin = 1;
    d.nBufferSize = 1 << 20;
    d.bEnabled = OMX_TRUE;
    d.eDomain = OMX_PortDomainVideo;
    d.format.video.cMIMEType = (OMX_STRING) "H264";
    d.format.video.nFrameWidth = 1920;
    d.format.video.nFrameHeight = 1080;
    d.format.video.nStride = -1;
    d.format.video.eCompressionFormat = OMX_VIDEO_CodingAVC;
    d.format.video.eColorFormat = OMX_COLOR_FormatYUV420Planar;
    d.nBufferAlignment = 32;
    AddPort(d);
    d.nPortIndex = kOutPort;
    d.eDir = OMX_DirOutput;
    d.format.video.cMIMEType = (OMX_STRING) "YUV";
    d.format.video.nStride = align128(1920 + 2 * OMX_TI_VIDDEC_H264_PADX);
    d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
    d.nBufferSize = (OMX_U32)d.format.video.nStride * (1080 + 4 * OMX_TI_VIDDEC_H264_PADY) * 3 / 2;
    AddPort(d);
    AcceptParam(OMX_IndexParamVideoInit, sizeof(OMX_PORT_PARAM_TYPE), false);
    AcceptParam(OMX_TI_IndexParamDecBuffMemType, sizeof(OMX_PARAM_BUFFER_MEMORYTYPE), true);
    AcceptParam(OMX_TI_IndexParamVidDecStaticParams, sizeof(OMX_TI_VIDDEC_STATICPARAMS), true);
}

VideoDecoder::~VideoDecoder()
{
    StopProcessing();
}

OMX_ERRORTYPE VideoDecoder::CheckParam(OMX_INDEXTYPE index, const void *param)
{
    if (index == OMX_IndexParamVideoInit) {
        const auto *p = static_cast<const OMX_PORT_PARAM_TYPE *>(param);
        return p->nPorts == 2 && p->nStartPortNumber == 0 ? OMX_ErrorNone : OMX_ErrorBadParameter;
    }
    if (index == OMX_TI_IndexParamVidDecStaticParams) {
        const auto *p = static_cast<const OMX_TI_VIDDEC_STATICPARAMS *>(param);
        return p->nPortIndex == kOutPort ? OMX_ErrorNone : OMX_ErrorBadPortIndex;
    }
    if (index == OMX_IndexParamPortDefinition) {
        const auto *d = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE *>(param);
        if (d->eDomain != OMX_PortDomainVideo)
            return OMX_ErrorBadParameter;
        if (d->nPortIndex == kOutPort && d->format.video.eColorFormat != OMX_COLOR_FormatYUV420SemiPlanar)
            return OMX_ErrorUnsupportedSetting;
    }
    return OMX_ErrorNone;
}

void VideoDecoder::InjectStreamError(OMX_ERRORTYPE err, int units)
{
    std::lock_guard<std::mutex> g(lock_);
    inject_error_ = units > 0 ? units : 0;
    inject_error_code_ = err;
}

VideoDecoder::Stats VideoDecoder::GetStats() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stats_;
}

void VideoDecoder::StartProcessing()
{
    OMX_PARAM_PORTDEFINITIONTYPE in = PortDef(kInPort);
    OMX_PARAM_PORTDEFINITIONTYPE out = PortDef(kOutPort);
    OMX_VIDEO_CODINGTYPE coding = in.format.video.eCompressionFormat;
    if (WorkRunning())
        return;
    /* the thread is not running: the codec is ours here */
    Codec &c = *codec_;
    bool opened = c.Open(coding);
    c.DropHeld();
    if (opened)
        avcodec_flush_buffers(c.ctx); /* pictures of an interrupted stream are gone */
    c.eos = 0;
    c.padx = coding == OMX_VIDEO_CodingAVC ? OMX_TI_VIDDEC_H264_PADX : 0;
    c.pady = coding == OMX_VIDEO_CodingAVC ? OMX_TI_VIDDEC_H264_PADY : 0;
    c.stride = out.format.video.nStride > 0 ? out.format.video.nStride
                                            : align128((OMX_S32)out.format.video.nFrameWidth + 2 * c.padx);
    c.height = out.format.video.nFrameHeight;
    c.frame_bytes = (size_t)c.stride * (c.height + 4 * (OMX_U32)c.pady) * 3 / 2;
    c.usable = opened && c.frame_bytes <= out.nBufferSize;
    if (!opened)
        SendEvent(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting, kInPort);
    else if (!c.usable)
        SendEvent(OMX_EventError, (OMX_U32)OMX_ErrorBadParameter, kOutPort);
    StartWork();
}

void VideoDecoder::StopProcessing()
{
    StopWork();
}

void VideoDecoder::StallEndFrames(int ms) { g_end_frame_stall_ms = ms > 0 ? ms : 0; }

bool VideoDecoder::WorkStep()
{
    Codec &c = *codec_;
    /* pictures first: they free the decoder's room for more input */
    if (!c.held.empty()) {
        if (!Fits(c.held.front())) {
            AVFrame *f = c.held.front();
            c.held.pop_front();
            av_frame_free(&f);
            {
                std::lock_guard<std::mutex> g(lock_);
                stats_.dropped++;
            }
            SendEvent(OMX_EventError, (OMX_U32)OMX_ErrorOverflow, kOutPort);
            return true;
        }
        OMX_BUFFERHEADERTYPE *out = TakeBuffer(kOutPort);
        if (!out)
            return false;
        WritePicture(out);
        ReturnBuffer(out);
        return true;
    }
    if (c.eos == 1) {
        c.eos = 2;
        SendEvent(OMX_EventBufferFlag, kOutPort, OMX_BUFFERFLAG_EOS);
        if (const int ms = g_end_frame_stall_ms.load()) {
            std::unique_lock<std::mutex> g(lock_);
            cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_; });
        }
        return true;
    }
    if (c.eos == 2) {
        OMX_BUFFERHEADERTYPE *out = TakeBuffer(kOutPort);
        if (!out)
            return false;
        out->nFilledLen = 0;
        out->nOffset = 0;
        out->nFlags = OMX_BUFFERFLAG_EOS;
        out->nTimeStamp = 0;
        c.eos = 0;
        ReturnBuffer(out);
        return true;
    }
    if (c.held.size() >= kMaxHeld)
        return false;
    OMX_BUFFERHEADERTYPE *in = TakeBuffer(kInPort);
    if (!in)
        return false;
    DecodeUnit(in);
    return true;
}

void VideoDecoder::DecodeUnit(OMX_BUFFERHEADERTYPE *in)
{
    Codec &c = *codec_;
    size_t len = in->nFilledLen;
    if (in->nOffset > in->nAllocLen)
        len = 0;
    else if (len > in->nAllocLen - in->nOffset)
        len = in->nAllocLen - in->nOffset;
    const uint8_t *data = in->pBuffer + in->nOffset;

    OMX_ERRORTYPE error = OMX_ErrorNone;
    {
        std::lock_guard<std::mutex> g(lock_);
        stats_.units++;
        if (inject_error_ > 0) {
            inject_error_--;
            error = inject_error_code_;
        }
    }
    bool refused = false;
    if (error == OMX_ErrorNone && c.usable && len > 0)
        refused = !c.Send(data, len, in->nTimeStamp);
    bool eos = (in->nFlags & OMX_BUFFERFLAG_EOS) != 0;
    if (eos) {
        if (c.ctx)
            c.Drain();
        if (!c.usable)
            c.DropHeld();
        c.eos = 1;
    }
    if (!c.usable)
        c.DropHeld();
    if (refused) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.rejected++;
    }
    if (error != OMX_ErrorNone)
        SendEvent(OMX_EventError, (OMX_U32)error, 0);
    in->nFilledLen = 0;
    ReturnBuffer(in);
}

bool VideoDecoder::Fits(const AVFrame *f) const
{
    const Codec &c = *codec_;
    return (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) && f->width > 0 && f->height > 0 &&
           f->width + 2 * c.padx <= c.stride && (OMX_U32)f->height <= c.height;
}

void VideoDecoder::WritePicture(OMX_BUFFERHEADERTYPE *out)
{
    Codec &c = *codec_;
    AVFrame *f = c.held.front();
    c.held.pop_front();
    const size_t luma_lines = c.height + 4 * (size_t)c.pady;
    const size_t luma_bytes = (size_t)c.stride * luma_lines;
    uint8_t *y = out->pBuffer;
    uint8_t *uv = out->pBuffer + luma_bytes;
    memset(y, 16, luma_bytes);
    memset(uv, 128, luma_bytes / 2);
    const size_t yoff = (size_t)2 * c.pady * c.stride + c.padx;
    const size_t uvoff = (size_t)c.pady * c.stride + c.padx;
    for (int r = 0; r < f->height; r++)
        memcpy(y + yoff + (size_t)r * c.stride, f->data[0] + (ptrdiff_t)r * f->linesize[0], (size_t)f->width);
    const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
    for (int r = 0; r < ch; r++) {
        uint8_t *d = uv + uvoff + (size_t)r * c.stride;
        const uint8_t *cb = f->data[1] + (ptrdiff_t)r * f->linesize[1];
        const uint8_t *cr = f->data[2] + (ptrdiff_t)r * f->linesize[2];
        for (int x = 0; x < cw; x++) {
            d[2 * x] = cb[x];
            d[2 * x + 1] = cr[x];
        }
    }
    int64_t ts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    out->nTimeStamp = ts != AV_NOPTS_VALUE ? ts : 0;
    out->nOffset = (OMX_U32)yoff;
    out->nFilledLen = (OMX_U32)c.frame_bytes;
#ifdef AV_FRAME_FLAG_INTERLACED
    const bool interlaced = (f->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    const bool interlaced = f->interlaced_frame != 0;
#endif
    out->nFlags = interlaced ? TVO_OMX_BUFFERFLAG_INTERLACED : 0;
    av_frame_free(&f);
    std::lock_guard<std::mutex> g(lock_);
    stats_.pictures++;
}

Component *CreateVideoDecoder(const char *name)
{
    return new VideoDecoder(name);
}

} // namespace tvo_omx
