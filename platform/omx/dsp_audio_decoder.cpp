#include "dsp_audio_decoder.h"

#include "tvo_auddec_fault.h"
#include "tvo_sim_thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstring>
#include <sys/prctl.h>
#include <vector>

namespace tvo_omx {

namespace {

constexpr int kOutRate = 48000;
constexpr int kOutChannels = 2;
constexpr size_t kOutFrameBytes = 2 * kOutChannels; /* one 16-bit stereo sample */
constexpr OMX_U32 kInPort = 0;
constexpr OMX_U32 kOutPort = 1;
constexpr size_t kAdtsHeader = 7;
constexpr size_t kMpaHeader = 4;

const int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

/* kbit/s by bit-rate index 1..14: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I; layers II and III */
const int kMpaRates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
const int kMpaSampleRates[3] = {44100, 48000, 32000}; /* MPEG-1; halved for MPEG-2, quartered for 2.5 */

size_t adts_length(const uint8_t *p, size_t n)
{
    if (n < kAdtsHeader || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) /* sync and layer 0 */
        return 0;
    if (((p[2] >> 2) & 0xF) >= 13)
        return 0;
    size_t len = ((size_t)(p[3] & 3) << 11) | ((size_t)p[4] << 3) | (p[5] >> 5);
    size_t header = (p[1] & 1) ? kAdtsHeader : kAdtsHeader + 2; /* with a CRC when protection_absent is 0 */
    return len > header ? len : 0;
}

/* Layer (1..3) of the MPEG audio header at p, 0 when there is none. */
int mpa_layer(const uint8_t *p) { return 4 - ((p[1] >> 1) & 3); }

size_t mpa_length(const uint8_t *p, size_t n)
{
    if (n < kMpaHeader || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    int version = (p[1] >> 3) & 3; /* 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1 */
    int layer_bits = (p[1] >> 1) & 3;
    int br_index = p[2] >> 4;
    int sr_index = (p[2] >> 2) & 3;
    if (version == 1 || layer_bits == 0 || br_index == 0 || br_index == 15 || sr_index == 3)
        return 0; /* free format is not decoded by the DSP either */
    int layer = 4 - layer_bits;
    bool mpeg1 = version == 3;
    int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    long br = kMpaRates[table][br_index - 1] * 1000L;
    long sr = kMpaSampleRates[sr_index] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    long pad = (p[2] >> 1) & 1;
    if (layer == 1)
        return (size_t)((12 * br / sr + pad) * 4);
    if (layer == 3 && !mpeg1)
        return (size_t)(72 * br / sr + pad);
    return (size_t)(144 * br / sr + pad);
}

} // namespace

size_t AudioFrameLength(OMX_AUDIO_CODINGTYPE coding, const uint8_t *p, size_t n)
{
    if (coding == OMX_AUDIO_CodingAAC)
        return adts_length(p, n);
    if (coding == OMX_AUDIO_CodingMP3)
        return mpa_length(p, n);
    return 0;
}

/* ------------------------------------------------------------------------------ codec */

struct AudioDecoder::Codec {
    OMX_AUDIO_CODINGTYPE coding = OMX_AUDIO_CodingUnused;
    AVCodecID id = AV_CODEC_ID_NONE;
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    SwrContext *swr = nullptr;
    /* what the resampler was set up for */
    int swr_format = -1, swr_rate = 0;
    AVChannelLayout swr_layout{};
    std::vector<uint8_t> packet;  /* the frame, with libavcodec's padding */
    std::vector<uint8_t> pcm;     /* the frame's PCM, 16-bit stereo 48 kHz */

    ~Codec() { Close(); }

    void Close()
    {
        avcodec_free_context(&ctx);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        id = AV_CODEC_ID_NONE;
    }

    bool Open(AVCodecID want)
    {
        if (ctx && id == want)
            return true;
        Close();
        const AVCodec *c = avcodec_find_decoder(want);
        if (!c)
            return false;
        ctx = avcodec_alloc_context3(c);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
        if (!ctx || !pkt || !frame || avcodec_open2(ctx, c, nullptr) < 0) {
            Close();
            return false;
        }
        id = want;
        return true;
    }

    bool SetUpResampler(const AVFrame *f)
    {
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in, f->ch_layout.nb_channels ? f->ch_layout.nb_channels : 1);
        else
            av_channel_layout_copy(&in, &f->ch_layout);
        if (swr && swr_format == f->format && swr_rate == f->sample_rate &&
            av_channel_layout_compare(&swr_layout, &in) == 0) {
            av_channel_layout_uninit(&in);
            return true;
        }
        swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kOutRate, &in, (AVSampleFormat)f->format,
                                f->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            av_channel_layout_uninit(&in);
            return false;
        }
        swr_format = f->format;
        swr_rate = f->sample_rate;
        swr_layout = in; /* takes it over */
        return true;
    }

    /* Appends up to `in_samples` converted samples of `data` (null: the resampler's tail). */
    bool Convert(const uint8_t **data, int in_samples)
    {
        int room = swr_get_out_samples(swr, in_samples);
        if (room < 0)
            return false;
        size_t at = pcm.size();
        pcm.resize(at + (size_t)room * kOutFrameBytes);
        uint8_t *dst = pcm.data() + at;
        int got = swr_convert(swr, &dst, room, data, in_samples);
        if (got < 0) {
            pcm.resize(at);
            return false;
        }
        pcm.resize(at + (size_t)got * kOutFrameBytes);
        return true;
    }

    /* Decodes one whole frame into pcm; false when the decoder rejects it. */
    bool Decode(const uint8_t *data, size_t len, bool flush_tail)
    {
        pcm.clear();
        AVCodecID want = AV_CODEC_ID_AAC;
        if (coding == OMX_AUDIO_CodingMP3) {
            int layer = mpa_layer(data);
            want = layer == 1 ? AV_CODEC_ID_MP1 : layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
        }
        if (!Open(want))
            return false;
        packet.assign(data, data + len);
        packet.resize(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref(pkt);
        pkt->data = packet.data();
        pkt->size = (int)len;
        if (avcodec_send_packet(ctx, pkt) < 0)
            return false;
        bool any = false;
        for (;;) {
            int r = avcodec_receive_frame(ctx, frame);
            if (r < 0)
                break;
            bool ok = SetUpResampler(frame) && Convert((const uint8_t **)frame->extended_data, frame->nb_samples);
            av_frame_unref(frame);
            if (!ok)
                return false;
            any = true;
        }
        if (any && flush_tail)
            Convert(nullptr, 0);
        return any;
    }

    /* The resampler's tail alone (an end of stream that brings no frame). */
    bool Tail()
    {
        pcm.clear();
        return swr && Convert(nullptr, 0) && !pcm.empty();
    }

    /* After the end of a stream: the next frame starts a new one. */
    void Restart()
    {
        if (ctx)
            avcodec_flush_buffers(ctx);
        swr_free(&swr);
        av_channel_layout_uninit(&swr_layout);
        swr_format = -1;
        swr_rate = 0;
    }
};

/* ------------------------------------------------------------------------------ component */

AudioDecoder::AudioDecoder(const std::string &name) : WorkerComponent(name, "dsp-auddec"), codec_(new Codec)
{
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    d.nPortIndex = kInPort;
    d.eDir = OMX_DirInput;
    d.nBufferCountActual = 1;
    d.nBufferCountMin = 1;
    d.nBufferSize = 20480;
    d.bEnabled = OMX_TRUE;
    d.eDomain = OMX_PortDomainAudio;
    d.format.audio.cMIMEType = (OMX_STRING) "ADEC";
    d.format.audio.eEncoding = OMX_AUDIO_CodingUnused; /* the client names its coding */
    d.nBufferAlignment = 32;
    AddPort(d);
    d.nPortIndex = kOutPort;
    d.eDir = OMX_DirOutput;
    d.nBufferSize = 8192;
    d.format.audio.cMIMEType = (OMX_STRING) "PCM";
    d.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    AddPort(d);
    AcceptParam(OMX_IndexParamAudioInit, sizeof(OMX_PORT_PARAM_TYPE), false);
    AcceptParam(OMX_IndexParamAudioAac, sizeof(OMX_AUDIO_PARAM_AACPROFILETYPE), true);
}

AudioDecoder::~AudioDecoder()
{
    StopProcessing();
}

OMX_ERRORTYPE AudioDecoder::CheckParam(OMX_INDEXTYPE index, const void *param)
{
    if (index == OMX_IndexParamAudioInit) {
        const auto *p = static_cast<const OMX_PORT_PARAM_TYPE *>(param);
        return p->nPorts == 2 && p->nStartPortNumber == 0 ? OMX_ErrorNone : OMX_ErrorBadParameter;
    }
    if (index == OMX_IndexParamAudioAac) {
        const auto *p = static_cast<const OMX_AUDIO_PARAM_AACPROFILETYPE *>(param);
        return p->nPortIndex == kInPort ? OMX_ErrorNone : OMX_ErrorBadPortIndex;
    }
    if (index == OMX_IndexParamPortDefinition) {
        const auto *d = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE *>(param);
        /* the output is always 16-bit PCM; buffers smaller than a frame are reported per frame */
        if (d->eDomain != OMX_PortDomainAudio)
            return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
}

void AudioDecoder::InjectEmptyOutput(int frames)
{
    std::lock_guard<std::mutex> g(lock_);
    inject_empty_ = frames > 0 ? frames : 0;
}

void AudioDecoder::SetDelayMs(int ms)
{
    std::lock_guard<std::mutex> g(lock_);
    delay_ms_ = ms > 0 ? ms : 0;
}

void AudioDecoder::InjectError(OMX_ERRORTYPE err, int frames)
{
    std::lock_guard<std::mutex> g(lock_);
    inject_error_ = frames > 0 ? frames : 0;
    inject_error_code_ = err;
}

AudioDecoder::Stats AudioDecoder::GetStats() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stats_;
}

void AudioDecoder::StartProcessing()
{
    {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait(g, [this] { return !stall_start_ || stop_; });
    }
    OMX_AUDIO_CODINGTYPE coding = PortDef(kInPort).format.audio.eEncoding;
    if (coding != OMX_AUDIO_CodingAAC && coding != OMX_AUDIO_CodingMP3)
        SendEvent(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting, kInPort);
    if (WorkRunning())
        return;
    if (codec_->coding != coding) { /* the thread is not running: the codec is ours here */
        codec_->Close();
        codec_->Restart();
        codec_->coding = coding;
    }
    StartWork();
}

void AudioDecoder::StopProcessing()
{
    StopWork();
}

bool AudioDecoder::Wait(int ms)
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_; });
}

bool AudioDecoder::WorkStep()
{
    /* every pair queued, one frame each */
    if (QueuedBuffers(kInPort) == 0 || QueuedBuffers(kOutPort) == 0)
        return false;
    OMX_BUFFERHEADERTYPE *out = TakeBuffer(kOutPort);
    if (!out)
        return false; /* no longer executing */
    OMX_BUFFERHEADERTYPE *in = TakeBuffer(kInPort);
    if (!in) {
        /* left with the core, which gives it back when leaving Executing */
        return false;
    }
    DecodeOne(in, out);
    return true;
}

void AudioDecoder::DecodeOne(OMX_BUFFERHEADERTYPE *in, OMX_BUFFERHEADERTYPE *out)
{
    Codec &c = *codec_;
    const uint8_t *data = in->pBuffer + in->nOffset;
    size_t handed = in->nFilledLen;
    if (in->nOffset > in->nAllocLen || handed > in->nAllocLen - in->nOffset)
        handed = in->nOffset > in->nAllocLen ? 0 : in->nAllocLen - in->nOffset;

    int delay = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        delay = delay_ms_;
    }
    /* the fault a frame takes: the instance's, else the board's */
    OMX_ERRORTYPE fault_error = OMX_ErrorStreamCorrupt;
    auto take_fault = [&]() {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (inject_error_ > 0) {
                inject_error_--;
                fault_error = inject_error_code_;
                return TVO_AUDDEC_ERROR;
            }
            if (inject_empty_ > 0) {
                inject_empty_--;
                return TVO_AUDDEC_EMPTY;
            }
        }
        int board_delay = 0;
        tvo_auddec_fault f = tvo_auddec_take_fault(&board_delay);
        if (f == TVO_AUDDEC_DELAY)
            delay += board_delay;
        return f;
    };

    size_t consumed = 0;
    size_t skipped = 0;
    bool decoded = false;
    bool injected = false;
    OMX_ERRORTYPE error = OMX_ErrorNone;
    OMX_U32 error_port = kInPort;
    c.pcm.clear();

    if (c.coding != OMX_AUDIO_CodingAAC && c.coding != OMX_AUDIO_CodingMP3) {
        consumed = skipped = handed;
    } else if (size_t len = AudioFrameLength(c.coding, data, handed)) {
        if (len > handed) {
            consumed = skipped = handed; /* truncated frame */
        } else {
            consumed = len;
            bool last = (in->nFlags & OMX_BUFFERFLAG_EOS) && consumed == handed;
            tvo_auddec_fault fault = take_fault();
            if (fault == TVO_AUDDEC_ERROR) {
                error = fault_error;
                injected = true;
            } else {
                decoded = c.Decode(data, len, last);
                if (decoded && c.pcm.size() > out->nAllocLen) {
                    error = OMX_ErrorOverflow;
                    error_port = kOutPort;
                    decoded = false;
                }
                if (fault == TVO_AUDDEC_EMPTY)
                    decoded = false;
            }
        }
    } else if (handed > 0) {
        /* not on a frame: skip to the next header so that the client's next buffer starts on one */
        size_t o = 1;
        while (o < handed && !AudioFrameLength(c.coding, data + o, handed - o))
            o++;
        consumed = skipped = o;
    }
    bool eos = (in->nFlags & OMX_BUFFERFLAG_EOS) && consumed == handed;
    if (eos && handed == 0)
        decoded = c.Tail() && c.pcm.size() <= out->nAllocLen;
    if (eos)
        c.Restart();

    if (delay > 0)
        Wait(delay); /* cut short by a stop: the frame in flight then completes at once */

    if (error != OMX_ErrorNone)
        SendEvent(OMX_EventError, (OMX_U32)error, injected ? 0 : error_port);

    out->nOffset = 0;
    out->nFlags = 0;
    out->nTimeStamp = in->nTimeStamp;
    out->nFilledLen = 0;
    if (decoded) {
        memcpy(out->pBuffer, c.pcm.data(), c.pcm.size());
        out->nFilledLen = (OMX_U32)c.pcm.size();
    }
    if (eos)
        out->nFlags |= OMX_BUFFERFLAG_EOS;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (decoded) {
            stats_.frames++;
            stats_.pcm_bytes += out->nFilledLen;
        } else {
            stats_.empty++;
        }
        stats_.skipped += skipped;
    }
    in->nFilledLen = (OMX_U32)(handed - consumed);
    ReturnBuffer(out);
    ReturnBuffer(in);
    if (eos)
        SendEvent(OMX_EventBufferFlag, kOutPort, OMX_BUFFERFLAG_EOS);
}

Component *CreateAudioDecoder(const char *name)
{
    return new AudioDecoder(name);
}

} // namespace tvo_omx
