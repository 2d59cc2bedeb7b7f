#include "audio_decoder.h"

#include "aud_new_buf.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_omx_cap_com.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define IRD_CAT "com.telvo.rova.rova_ird"
#define OMX_CAT "com.telvo.rova.omx_comp"

namespace {

/* Decoded bytes a millisecond: 48 kHz, two 16-bit channels. */
constexpr int kPcmBytesPerMs = 192;
constexpr int64_t kPcmRate = 48000;
/* Fronts this far apart are one buffer time apart (a frame and a half of jitter); up to
 * kWrapMs apart a late track waits with silence; beyond that the PTS has wrapped or jumped. */
constexpr int64_t kWrapMs = 10000;
constexpr int kFeedLimitMs = 10000;
constexpr int kPauseFeedLimitMs = 500;
constexpr int kPollUs = 3000;
constexpr int kIdleWaitUs = 30000;
constexpr int kMsgSize = 64;
constexpr int kCmdCompareLen = 17;
/* MPEG-1 layer II bit rates (kbit/s) by index; 0 (free format) and 15 are not frames. */
const int kMpegRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1};
/* An ADTS header without CRC: the shortest frame there is. */
constexpr int kAdtsHeaderBytes = 7;

[[noreturn]] void fatal()
{
    fflush(nullptr);
    abort();
}

const char *state_name(OMX_U32 s)
{
    switch (s) {
    case OMX_StateInvalid:
        return "OMX_StateInvalid \n";
    case OMX_StateLoaded:
        return "OMX_StateLoaded \n";
    case OMX_StateIdle:
        return "OMX_StateIdle \n";
    case OMX_StateExecuting:
        return "OMX_StateExecuting \n";
    case OMX_StatePause:
        return "OMX_StatePause\n";
    case OMX_StateWaitForResources:
        return "OMX_StateWaitForResources\n";
    default:
        return "";
    }
}

} // namespace

/* ------------------------------------------------------------------ AudDecOmx */

AudDecOmx::AudDecOmx(TvoBufQ<AudioBuffer> *out_q) : out_q_(out_q)
{
    input_.reserve(2 * in_buf_size_);
}

AudDecOmx::~AudDecOmx()
{
    if (handle_)
        OMX_FreeHandle(handle_);
    semp_deinit(&state_sem_);
    semp_deinit(&eos_sem_);
    semp_deinit(&port_sem_);
}

void AudDecOmx::Init(int dec_type)
{
    semp_init(&state_sem_, 0);
    semp_init(&eos_sem_, 0);
    semp_init(&port_sem_, 0);
    callbacks_.EventHandler = EventHandlerCb;
    callbacks_.EmptyBufferDone = EmptyBufferDoneCb;
    callbacks_.FillBufferDone = FillBufferDoneCb;
    if (dec_type == 1) {
        TVO_LOG(OMX_CAT, 600, "Aud Codec Type=AAC");
        coding_ = OMX_AUDIO_CodingAAC;
        frame_ms_ = 21;
        samples_per_frame_ = 1024;
    } else if (dec_type == 2) {
        TVO_LOG(OMX_CAT, 600, "Aud Codec Type=MP3");
        coding_ = OMX_AUDIO_CodingMP3;
        frame_ms_ = 24;
        samples_per_frame_ = 1152;
    } else {
        coding_ = OMX_AUDIO_CodingUnused;
        TVO_LOG(OMX_CAT, 0, "\n ERROR:Not Supported");
    }

    OMX_ERRORTYPE err = OMX_GetHandle(&handle_, (OMX_STRING) "OMX.TI.DSP.AUDDEC", this, &callbacks_);
    if (err != OMX_ErrorNone || !handle_) {
        TVO_LOG(OMX_CAT, 0, "Error in Get Handle function : %s \n", tvo_omx_cap_com_ErrorToStr(err));
        fatal();
    }
    printf(" got handle \n");

    OMX_PORT_PARAM_TYPE ports;
    memset(&ports, 0, sizeof ports);
    OMX_INIT_PARAM(&ports);
    ports.nPorts = 2;
    ports.nStartPortNumber = 0;
    err = OMX_SetParameter(handle_, OMX_IndexParamAudioInit, &ports);

    const OMX_U32 sizes[2] = {(OMX_U32)in_buf_size_, (OMX_U32)out_buf_size_};
    for (OMX_U32 port = 0; port < 2 && err == OMX_ErrorNone; port++) {
        OMX_PARAM_PORTDEFINITIONTYPE def;
        memset(&def, 0, sizeof def);
        OMX_INIT_PARAM(&def);
        def.nPortIndex = port;
        OMX_GetParameter(handle_, OMX_IndexParamPortDefinition, &def);
        def.nPortIndex = port;
        def.eDir = port == 0 ? OMX_DirInput : OMX_DirOutput;
        def.nBufferCountActual = 1;
        def.nBufferCountMin = 1;
        def.nBufferSize = sizes[port];
        def.bEnabled = OMX_TRUE;
        def.eDomain = OMX_PortDomainAudio;
        def.format.audio.cMIMEType = (OMX_STRING)(port == 0 ? "ADEC" : "PCM");
        def.format.audio.eEncoding = port == 0 ? (OMX_AUDIO_CODINGTYPE)coding_ : OMX_AUDIO_CodingUnused;
        def.nBufferAlignment = 32;
        err = OMX_SetParameter(handle_, OMX_IndexParamPortDefinition, &def);
        if (err != OMX_ErrorNone && port == 1)
            err = OMX_ErrorBadParameter;
    }
    if (err == OMX_ErrorNone && coding_ == OMX_AUDIO_CodingAAC) {
        OMX_AUDIO_PARAM_AACPROFILETYPE aac;
        memset(&aac, 0, sizeof aac);
        OMX_INIT_PARAM(&aac);
        aac.nPortIndex = 0;
        aac.nSampleRate = 48000;
        aac.eAACProfile = OMX_AUDIO_AACObjectLC;
        aac.eAACStreamFormat = (OMX_AUDIO_AACSTREAMFORMATTYPE)6;
        aac.eChannelMode = OMX_AUDIO_ChannelModeStereo;
        err = OMX_SetParameter(handle_, OMX_IndexParamAudioAac, &aac);
    }
    if (err != OMX_ErrorNone) {
        TVO_LOG(OMX_CAT, 0, "Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_cap_com_ErrorToStr(err));
        fatal();
    }

    OMX_SendCommand(handle_, OMX_CommandPortEnable, 0, nullptr);
    semp_pend(&port_sem_);
    OMX_SendCommand(handle_, OMX_CommandPortEnable, 1, nullptr);
    semp_pend(&port_sem_);
    err = OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (err != OMX_ErrorNone) {
        TVO_LOG(OMX_CAT, 0, "Error in SendCommand()-OMX_StateIdle State set : %s \n", tvo_omx_cap_com_ErrorToStr(err));
        fatal();
    }
    err = OMX_AllocateBuffer(handle_, &in_hdr_, 0, this, in_buf_size_);
    if (err != OMX_ErrorNone) {
        TVO_LOG(OMX_CAT, 0, "Error in OMX_AllocateBuffer()- Input Port State set : %s \n",
                tvo_omx_cap_com_ErrorToStr(err));
        fatal();
    }
    err = OMX_AllocateBuffer(handle_, &out_hdr_, 1, this, out_buf_size_);
    if (err != OMX_ErrorNone) {
        TVO_LOG(OMX_CAT, 0, "Error in OMX_AllocateBuffer()-Output Port State set : %s \n",
                tvo_omx_cap_com_ErrorToStr(err));
        fatal();
    }
    semp_pend(&state_sem_);
    err = OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
    if (err != OMX_ErrorNone) {
        TVO_LOG(OMX_CAT, 0, "Error in SendCommand()-OMX_StateExecuting State set : %s \n",
                tvo_omx_cap_com_ErrorToStr(err));
        fatal();
    }
    semp_pend(&state_sem_);
    std::lock_guard<std::mutex> g(lock_);
    state_ = ADEC_STATE_IDLE;
}

int AudDecOmx::State()
{
    std::lock_guard<std::mutex> g(lock_);
    return state_;
}

int AudDecOmx::LastFrameLength()
{
    std::lock_guard<std::mutex> g(lock_);
    return last_frame_len_;
}

void AudDecOmx::SetBypass(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    bypass_ = on ? 1 : 0;
}

bool AudDecOmx::WaitingForOutput()
{
    std::lock_guard<std::mutex> g(lock_);
    return waiting_out_ != 0;
}

void AudDecOmx::DropInput()
{
    std::lock_guard<std::mutex> g(lock_);
    if (state_ != ADEC_STATE_IDLE && !waiting_out_)
        return; /* a frame is with the component: its callbacks finish it */
    input_.clear();
    resync_ = 1;
    waiting_out_ = 0;
    state_ = ADEC_STATE_IDLE;
}

void AudDecOmx::ResumeIfWaiting()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!waiting_out_ || out_q_->count_empty() == 0)
        return;
    waiting_out_ = 0;
    if (ScheduleLocked() != 0)
        state_ = ADEC_STATE_IDLE;
}

int AudDecOmx::SeekToAudFrameStart(const unsigned char *data, int len, int *offset)
{
    const unsigned char second = coding_ == OMX_AUDIO_CodingAAC ? 0xF0 : 0xE0;
    for (int i = 0; i + 1 < len; i++) {
        if (data[i] == 0xFF && data[i + 1] >= second) {
            *offset = i;
            return 0;
        }
    }
    return -1;
}

int AudDecOmx::CountFrames(const unsigned char *data, int len)
{
    int frames = 0, pos = 0;
    while (pos < len) {
        int flen = -1;
        const unsigned char *p = data + pos;
        const int left = len - pos;
        if (coding_ == OMX_AUDIO_CodingAAC && left >= 7 && p[0] == 0xFF && p[1] >= 0xF0)
            flen = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
        else if (coding_ == OMX_AUDIO_CodingMP3 && left >= 4 && p[0] == 0xFF && p[1] >= 0xE0 &&
                 kMpegRates[p[2] >> 4] > 0)
            flen = 3 * kMpegRates[p[2] >> 4] + ((p[2] >> 1) & 1);
        if (flen < kAdtsHeaderBytes)
            return pos == 0 ? 0 : frames + 1; /* not on a header: the rest is one more frame at most */
        frames++;
        pos += flen;
    }
    return frames;
}

int AudDecOmx::CheckIfFullAudFramePresent(const unsigned char *data, int len)
{
    int flen;
    if (coding_ == OMX_AUDIO_CodingAAC) {
        if (len < 8)
            return -1;
        flen = data[0] == 0xFF && data[1] >= 0xF0 ? ((data[3] & 3) << 11) | (data[4] << 3) | (data[5] >> 5) : -1;
        /* a length inside the header would never move the input on */
        if (flen < kAdtsHeaderBytes)
            flen = -1;
    } else if (coding_ == OMX_AUDIO_CodingMP3) {
        if (len < 5)
            return -1;
        int rate = data[0] == 0xFF && data[1] >= 0xE0 ? kMpegRates[data[2] >> 4] : -1;
        flen = rate > 0 ? 3 * rate + ((data[2] >> 1) & 1) : -1;
    } else {
        return -1;
    }
    if (flen < 0) {
        TVO_LOG(OMX_CAT, 300, "%p:CheckIfFullAudFramePresent FAILED in ScheduleNextAudFrameDecode", (void *)this);
        resync_ = 1;
        return -1;
    }
    return len < flen ? -1 : flen;
}

void AudDecOmx::AudDecOmx_Process(AudioBuffer *unit)
{
    std::lock_guard<std::mutex> g(lock_);
    if (state_ != ADEC_STATE_IDLE) {
        TVO_LOG(OMX_CAT, 0, "AudDecOmx::AudDecOmx_Process can never be called in state != ADEC_STATE_IDLE. Aborting");
        fatal();
    }
    const unsigned char *data = unit->data;
    const int len = unit->size;
    if (resync_) {
        consumed_ = 0;
        cur_ = {-1, 0};
        prev_ = {0, 0};
        cur_frames_ = 0;
        prev_frames_ = 0;
        int o = 0;
        if (SeekToAudFrameStart(data, len, &o) != 0) {
            TVO_LOG(OMX_CAT, 300, "%p:AudDecOmx_Process: Start of audio frame NOT FOUND", (void *)this);
            return;
        }
        TVO_LOG(OMX_CAT, 600, "%p:AudDecOmx_Process: Found Start of audio frame Offset:%d, size:%d", (void *)this, o,
                len);
        consumed_ = o;
        input_.assign(data + o, data + len);
        resync_ = 0;
    } else {
        input_.insert(input_.end(), data, data + len);
    }
    if (cur_.pos < 0) {
        cur_.pos = 0;
    } else {
        prev_ = cur_;
        prev_frames_ = cur_frames_;
        cur_.pos = prev_.pos + last_unit_len_;
    }
    cur_frames_ = 0;
    cur_.pts_ms = (uint64_t)unit->timestamp_ms;
    last_unit_len_ = len;
    if (ScheduleLocked() == 0)
        state_ = ADEC_STATE_BUSY;
}

int AudDecOmx::ScheduleNextAudFrameDecode()
{
    std::lock_guard<std::mutex> g(lock_);
    return ScheduleLocked();
}

int AudDecOmx::AudDecBypass()
{
    std::lock_guard<std::mutex> g(lock_);
    return ScheduleLocked();
}

void AudDecOmx::ConsumeLocked(int n)
{
    n = std::min<int>(std::max(n, 0), (int)input_.size());
    input_.erase(input_.begin(), input_.begin() + n);
    consumed_ += n;
}

/* The time of the frame that starts at consumed-byte position frame_pos: its unit's PTS plus
 * the frames of that unit before it. Called once for every frame, in order. Frames are counted,
 * not bytes: AAC frames vary in size, and a byte share of the unit would put a frame tens of
 * milliseconds off its time. */
int64_t AudDecOmx::StampLocked(int64_t frame_pos)
{
    const bool in_cur = cur_.pos >= 0 && frame_pos >= cur_.pos;
    const Anchor &a = in_cur ? cur_ : prev_;
    const int64_t index = in_cur ? cur_frames_++ : prev_frames_++;
    return (int64_t)a.pts_ms + index * samples_per_frame_ * 1000 / kPcmRate;
}

/* The frame at the front of the input goes to the component (or, in pause mode, every whole
 * frame becomes a silent buffer). A frame waits while the track's output queue has no free
 * buffer: the mux gives them back. */
int AudDecOmx::ScheduleLocked()
{
    if (bypass_) {
        for (;;) {
            int flen = CheckIfFullAudFramePresent(input_.data(), (int)input_.size());
            if (flen < 0)
                return -1;
            AudioBuffer *rec = out_q_->GetEmpty();
            if (!rec) {
                waiting_out_ = 1;
                return 0;
            }
            const int bytes = std::min(frame_ms_ * kPcmBytesPerMs, rec->area_size);
            memset(rec->data, 0, bytes);
            rec->size = bytes;
            rec->offset = 0;
            rec->num_channels = 2;
            last_frame_len_ = flen;
            rec->timestamp_ms = StampLocked(consumed_);
            out_q_->PutFilled(rec);
            ConsumeLocked(flen);
        }
    }
    int flen = CheckIfFullAudFramePresent(input_.data(), (int)input_.size());
    if (flen < 0)
        return -1;
    last_frame_len_ = flen;
    if (out_q_->count_empty() == 0) {
        waiting_out_ = 1;
        return 0;
    }
    const int n = std::min((int)input_.size(), in_buf_size_);
    memcpy(in_hdr_->pBuffer, input_.data(), n);
    in_hdr_->nFilledLen = n;
    in_hdr_->nOffset = 0;
    in_hdr_->nFlags = 0;
    handed_ = n;
    frame_ts_ = StampLocked(consumed_);

    out_returned_ = 0;
    OMX_ERRORTYPE err = OMX_FillThisBuffer(handle_, out_hdr_);
    if (err != OMX_ErrorNone) {
        char tag[96];
        snprintf(tag, sizeof tag, "ABORTING: %s", tvo_omx_cap_com_ErrorToStr(err));
        TVO_LOG(OMX_CAT, 300, "%s:Error in OMX_FillThisBuffer\n", tag);
        fatal();
    }
    in_returned_ = 0;
    err = OMX_EmptyThisBuffer(handle_, in_hdr_);
    if (err != OMX_ErrorNone) {
        TVO_LOG(OMX_CAT, 300, "%s:%s:Error in OMX_EmptyThisBuffer\n", __func__, "ABORTING");
        fatal();
    }
    return 0;
}

OMX_ERRORTYPE AudDecOmx::EmptyBufferDone(OMX_BUFFERHEADERTYPE *hdr)
{
    std::lock_guard<std::mutex> g(lock_);
    const int left = std::min<int>((int)hdr->nFilledLen, handed_);
    ConsumeLocked(handed_ - left);
    handed_ = 0;
    in_returned_ = 1;
    if (!out_returned_)
        return OMX_ErrorNone;
    if (drop_input_) {
        ConsumeLocked((int)input_.size());
        drop_input_ = 0;
        state_ = ADEC_STATE_IDLE;
        return OMX_ErrorNone;
    }
    if (input_.empty() || ScheduleLocked() != 0)
        state_ = ADEC_STATE_IDLE;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AudDecOmx::FillBufferDone(OMX_BUFFERHEADERTYPE *hdr)
{
    std::lock_guard<std::mutex> g(lock_);
    if (hdr->nFilledLen > 0) {
        AudioBuffer *rec = out_q_->GetEmpty();
        if (!rec) {
            TVO_LOG(OMX_CAT, 0, "CB:FBD::aud_out_q_->GetEmpty is NULL. Aborting...\n");
            fatal();
        }
        const int n = std::min<int>((int)hdr->nFilledLen, rec->area_size);
        memcpy(rec->data, hdr->pBuffer + hdr->nOffset, n);
        rec->size = n;
        rec->offset = 0;
        rec->num_channels = 2;
        /* stamped when it was scheduled, whichever of the two buffers came back first */
        rec->timestamp_ms = frame_ts_;
        out_q_->PutFilled(rec);
    } else {
        TVO_LOG(OMX_CAT, 0, "CB:FBD::Len:%d. %p Discarding....", (int)hdr->nFilledLen, (void *)this);
        /* The input goes as consumed, so that the time anchors of the units to come stay in
         * step with the bytes; bytes still at the component go when it gives them back. */
        out_returned_ = 1;
        drop_input_ = 1;
        if (!in_returned_)
            return OMX_ErrorNone;
        ConsumeLocked((int)input_.size());
        drop_input_ = 0;
        state_ = ADEC_STATE_IDLE;
        return OMX_ErrorNone;
    }
    out_returned_ = 1;
    if (!in_returned_)
        return OMX_ErrorNone;
    if (input_.empty() || ScheduleLocked() != 0)
        state_ = ADEC_STATE_IDLE;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AudDecOmx::EventHandler(OMX_EVENTTYPE ev, OMX_U32 d1, OMX_U32 d2)
{
    switch (ev) {
    case OMX_EventCmdComplete:
        if (d1 == OMX_CommandStateSet) {
            printf("State changed to: %s", state_name(d2));
            TVO_LOG(OMX_CAT, 600, "State changed to: %s", state_name(d2));
            semp_post(&state_sem_);
        } else if (d1 == OMX_CommandPortEnable || d1 == OMX_CommandPortDisable) {
            TVO_LOG(OMX_CAT, 600, "Enable/Disable Event \n");
            semp_post(&port_sem_);
        }
        break;
    case OMX_EventError:
        TVO_LOG(OMX_CAT, 600, "*** unrecoverable error: %s (0x%lx) \n",
                tvo_omx_cap_com_ErrorToStr((OMX_ERRORTYPE)d1), (unsigned long)d1);
        TVO_LOG(OMX_CAT, 600, "Press a key to proceed\n");
        break;
    case OMX_EventBufferFlag:
        TVO_LOG(OMX_CAT, 600, "OMX_EventBufferFlag \n");
        if (d2 & OMX_BUFFERFLAG_EOS) {
            TVO_LOG(OMX_CAT, 600, "got eos_ event \n");
            semp_post(&eos_sem_);
        }
        break;
    default:
        TVO_LOG(OMX_CAT, 600, "unhandled event, param1 = %i, param2 = %i \n", (int)d1, (int)d2);
        break;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AudDecOmx::EventHandlerCb(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE ev, OMX_U32 d1, OMX_U32 d2,
                                        OMX_PTR)
{
    return static_cast<AudDecOmx *>(app)->EventHandler(ev, d1, d2);
}

OMX_ERRORTYPE AudDecOmx::EmptyBufferDoneCb(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    return static_cast<AudDecOmx *>(app)->EmptyBufferDone(hdr);
}

OMX_ERRORTYPE AudDecOmx::FillBufferDoneCb(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr)
{
    return static_cast<AudDecOmx *>(app)->FillBufferDone(hdr);
}

/* ------------------------------------------------------------------ AudioDecoder */

AudioDecoder::AudioDecoder(int num_tracks, GenericTelvoSource<EsInfo> **sources, RovaIrdClockBase *clock,
                           AudioPipe *pipe, int dec_type, int max_tracks)
    : clock_(clock), pipe_(pipe), max_tracks_(max_tracks)
{
    /* The interleaver takes at most 8 channels: four stereo tracks. */
    if (max_tracks < 1 || max_tracks > AudioBufferFormatConverter::kMaxChannels / 2) {
        TVO_LOG(IRD_CAT, 0, "AudioDecoder: %d tracks of 2 channels; 1 to %d are supported. ABORTING", max_tracks,
                AudioBufferFormatConverter::kMaxChannels / 2);
        fatal();
    }
    if (dec_type != 1 && dec_type != 2) {
        TVO_LOG(IRD_CAT, 0, "AudioDecoder: decoder type %d not supported (1 AAC, 2 MPEG audio). ABORTING", dec_type);
        fatal();
    }
    if (num_tracks > max_tracks) {
        TVO_LOG(IRD_CAT, 300,
                "AudioDecoder:Num tracks(pids) to decode is greater than the max number of tracks configured");
        num_tracks = max_tracks;
    }
    num_tracks_ = std::max(num_tracks, 0);
    silence_.assign((size_t)std::max(num_tracks * kOutBufBytes, kOutBufBytes), 0);
    feed_limit_ms_ = kFeedLimitMs;
    out_storage_.resize((size_t)max_tracks * kNumOutBufs, std::vector<unsigned char>(kOutBufBytes));
    for (int i = 0; i < max_tracks; i++) {
        TrackRec &t = tracks_[i];
        t.source = sources[i];
        char name[32];
        snprintf(name, sizeof name, "AUD_TRACK_%d", i);
        t.out_q = new TvoBufQ<AudioBuffer>(name, compare_nodes, TvoBufQOrder::FIFO_ORDER);
        for (int b = 0; b < kNumOutBufs; b++) {
            AudioBuffer rec = {};
            rec.data = out_storage_[(size_t)i * kNumOutBufs + b].data();
            rec.area_size = kOutBufBytes;
            rec.num_channels = 2;
            std::lock_guard<std::mutex> g(t.out_q->lock);
            t.out_q->empty.push_back(rec); /* the queue's own supply, never handed out */
        }
        t.dec = new AudDecOmx(t.out_q);
        t.dec->Init(dec_type);
    }
    codec_ = dec_type == 1 ? 0 : 1;
    frame_ms_ = dec_type == 1 ? 21 : 24;
    converter_ = init_audio_buffer_format_converter(2 * max_tracks);

    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = 8;
    attr.mq_msgsize = kMsgSize;
    /* Its senders are this program's own threads and the engine: owner and group only. */
    mq_ = tvo_mq_create(ROVA_IRD_ADEC_MSGQ, O_NONBLOCK, 0660, &attr);
    if (mq_ == (mqd_t)-1) {
        TVO_LOG(IRD_CAT, 0, "%s:%s Failed to create mq", __FILE__, "AudioDecoder");
        fatal();
    }
}

AudioDecoder::~AudioDecoder()
{
    Stop();
    for (int i = 0; i < max_tracks_; i++) {
        delete tracks_[i].dec;
        delete tracks_[i].out_q;
    }
    delete converter_;
    if (mq_ != (mqd_t)-1)
        mq_close(mq_);
}

int AudioDecoder::Start()
{
    int r = pthread_create(&thread_, nullptr, ThreadEntryFunc, this);
    started_ = r == 0;
    return r;
}

void AudioDecoder::Stop()
{
    stop_ = 1;
    if (started_)
        pthread_join(thread_, nullptr);
    started_ = false;
}

void *AudioDecoder::ThreadEntryFunc(void *self)
{
    static_cast<AudioDecoder *>(self)->AudioDecoderTask();
    return nullptr;
}

void AudioDecoder::AudioDecoderTask()
{
    prctl(PR_SET_NAME, "rova-adec", 0, 0, 0);
    while (!stop_) {
        usleep(kPollUs);
        RunOnce();
    }
}

void AudioDecoder::RunOnce()
{
    char msg[kMsgSize + 1];
    ssize_t n = mq_receive(mq_, msg, kMsgSize, nullptr);
    if (n > 0) {
        msg[n] = '\0';
        HandleMsg(msg);
    }
    ProcByAudDecoding();
}

void AudioDecoder::HandleMsg(const char *msg)
{
    TVO_LOG(IRD_CAT, 600, "AudioDecoder::HandleMsg IP Decoder rcvd_msg:%s", msg);
    const int n = num_tracks_;
    if (strncmp(msg, "adec_pause_decode", kCmdCompareLen) == 0) {
        for (int i = 0; i < n; i++)
            tracks_[i].dec->SetBypass(true);
        feed_limit_ms_ = kPauseFeedLimitMs;
    } else if (strncmp(msg, "adec_start_decode", kCmdCompareLen) == 0) {
        for (int i = 0; i < n; i++)
            tracks_[i].dec->SetBypass(false);
        feed_limit_ms_ = kFeedLimitMs;
    } else if (strncmp(msg, "adec_reset_tracks", kCmdCompareLen) == 0) {
        int count = 0;
        if (sscanf(msg + kCmdCompareLen, "%d", &count) != 1)
            count = 0;
        ResetTracks(count);
    }
}

void AudioDecoder::SetNumTracks(int n)
{
    if (n > max_tracks_) {
        TVO_LOG(IRD_CAT, 300,
                "AudioDecoder:Num tracks(pids) to decode is greater than the max number of tracks configured");
        n = max_tracks_;
    }
    num_tracks_ = std::max(n, 0);
}

void AudioDecoder::ResetTracks(int n)
{
    TVO_LOG(IRD_CAT, 600, "AudDec:adec_reset_tracks Waiting for omx instances to become idle");
    const int cur = num_tracks_;
    for (int i = 0; i < cur; i++) {
        AudDecOmx *d = tracks_[i].dec;
        for (;;) {
            /* a frame that waits for an output buffer would wait for ever: the flush below
             * drops the outputs anyway */
            if (d->WaitingForOutput())
                d->DropInput();
            if (d->State() == ADEC_STATE_IDLE)
                break;
            usleep(kIdleWaitUs);
        }
    }
    TVO_LOG(IRD_CAT, 600, "AudDec:adec_reset_tracks Waiting for omx instances COMPLETE");
    for (int i = 0; i < max_tracks_; i++) {
        TrackRec &t = tracks_[i];
        DrainUnits(*t.source, [](unsigned char *, int, const EsInfo &) {});
        while (AudioBuffer *rec = t.out_q->GetFilled())
            t.out_q->PutEmpty(rec);
        /* a partial frame of the old PID must not be joined to the new one's data */
        t.dec->DropInput();
    }
    SetNumTracks(n);
}

void AudioDecoder::ProcByAudDecoding()
{
    const int pipe_ms = pipe_->GetSizeInAudFramesForNumBytes(pipe_->NumBytesAvailToRead()) / 48;
    const int n = num_tracks_;
    for (int i = 0; i < n; i++) {
        TrackRec &t = tracks_[i];
        t.dec->ResumeIfWaiting();
        if (t.dec->State() != ADEC_STATE_IDLE)
            continue;
        if (t.source->GetNumFilledAvail() <= 0 || pipe_ms >= feed_limit_ms_)
            continue;
        unsigned char *data = nullptr;
        int len = 0;
        EsInfo info = {};
        t.source->GetFilledBuffer(&data, &len, info);
        if (!data)
            continue;
        int64_t duration;
        const int flen = t.dec->LastFrameLength();
        const int frames = t.dec->CountFrames(data, len);
        if (frames > 0) {
            /* the unit's own headers: AAC frames vary in size (a silent one is a few bytes), so
             * the last frame's length says little about how many this unit holds */
            duration = (int64_t)frames * frame_ms_;
        } else if (flen > 0) {
            duration = (int64_t)(len / flen + 1) * frame_ms_;
        } else {
            /* Before the first header only the PES times tell; a jump between them (a wrap,
             * a cut) would hold the unit back for ever. */
            duration = (int64_t)(info.next_pts_ms - info.pts_ms);
            if (duration <= 0 || duration > (int64_t)num_out_bufs_ * frame_ms_)
                duration = frame_ms_;
        }
        const int empties = t.out_q->count_empty();
        /* A unit with more frames than the queue holds at all goes once every buffer is
         * free: its frames then wait for the mux one by one. */
        if (duration / frame_ms_ < empties || empties == num_out_bufs_) {
            AudioBuffer unit = {};
            unit.data = data;
            unit.size = len;
            unit.timestamp_ms = (int64_t)info.pts_ms;
            t.dec->AudDecOmx_Process(&unit);
            t.source->ReturnEmptyBuffer(data, len);
        }
    }
    MuxAudToOutPipe();
}

/* A front ahead of the others waits for them (a track that started late, jitter), unless a
 * later buffer of the same track lies well before it: then the stream went back in time (cut
 * or restarted), the front is of the old timeline, and waiting for the others to reach it
 * would silence the track for the length of the jump and fill its queue. */
bool AudioDecoder::TimelineRestartedBehind(int track, int64_t front_ts)
{
    TvoBufQ<AudioBuffer> *q = tracks_[track].out_q;
    const int64_t before = front_ts - (frame_ms_ + frame_ms_ / 2);
    std::lock_guard<std::mutex> g(q->lock);
    for (auto it = std::next(q->filled.begin(), q->filled.empty() ? 0 : 1); it != q->filled.end(); ++it)
        if (it->timestamp_ms < before)
            return true;
    return false;
}

void AudioDecoder::MuxAudToOutPipe()
{
    while (MuxOnce()) {
    }
}

bool AudioDecoder::MuxOnce()
{
    const int n = num_tracks_;
    if (n == 0)
        return false;
    AudioBuffer front[kMaxTracks];
    int t_min_track = 0;
    for (int i = 0; i < n; i++) {
        if (!tracks_[i].out_q->PeekFilled(&front[i]))
            return false;
        if (front[i].timestamp_ms < front[t_min_track].timestamp_ms)
            t_min_track = i;
    }
    const int64_t t_min = front[t_min_track].timestamp_ms;
    const int len = front[t_min_track].size;
    const int bytes = max_tracks_ * len;
    if (bytes >= pipe_->NumBytesAvailToWrite())
        return false;
    /* The area first: a pipe that cannot give one now is full, and the fronts wait. */
    AudioBuffer area = {};
    area.size = bytes;
    if (pipe_->GetFreeBufferArea(&area) != 0)
        return false;

    AudioBuffer *taken[kMaxTracks] = {};
    const int64_t near_ms = frame_ms_ + frame_ms_ / 2;
    for (int i = 0; i < n; i++) {
        const int64_t diff = (int64_t)(uint32_t)(front[i].timestamp_ms - t_min);
        if (diff > near_ms && diff <= kWrapMs && !TimelineRestartedBehind(i, front[i].timestamp_ms)) {
            TVO_LOG(IRD_CAT, 600, "*******Coming here due to time stamp jitters or at boot up %d [%lld %lld] ", i,
                    (long long)t_min, (long long)front[i].timestamp_ms);
            out_[i] = AudioBuffer{};
            out_[i].data = silence_.data();
            out_[i].size = len;
            out_[i].num_channels = 2;
            out_[i].timestamp_ms = t_min;
            continue;
        }
        if (diff > near_ms)
            TVO_LOG(IRD_CAT, 600, "*******Coming here due to possible PTS loopback %d [%lld %lld] ", i,
                    (long long)t_min, (long long)front[i].timestamp_ms);
        taken[i] = tracks_[i].out_q->GetFilled();
        out_[i] = *taken[i];
    }
    for (int i = n; i < max_tracks_; i++) {
        out_[i] = AudioBuffer{};
        out_[i].data = silence_.data();
        out_[i].size = len;
        out_[i].num_channels = 2;
        out_[i].timestamp_ms = t_min;
    }
    AudioBuffer out = {};
    out.data = area.data;
    out.num_channels = 2 * max_tracks_;
    converter_->ConvertAudioBuffer(len / 4, out_, &out);

    const int64_t ts = clock_->GetClockTsFromPts((uint64_t)t_min);
    if (ts > 0) {
        area.size = bytes;
        area.timestamp_ms = ts;
        area.num_channels = 2 * max_tracks_;
        pipe_->CommitBuffer(&area);
        if (aud_new_buf_send(area.data, bytes / 2, ts) == -1)
            TVO_LOG(IRD_CAT, 0, "%s: Unable to open message q %s", "SendAudioToTriggerDetect", ALOOP_FPDETECT_QUEUE);
        muxed_++;
    } else {
        TVO_LOG(IRD_CAT, 300, "Discarding decoded audio %llu", (unsigned long long)t_min);
        discarded_++;
    }
    for (int i = 0; i < n; i++)
        if (taken[i])
            tracks_[i].out_q->PutEmpty(taken[i]);
    return true;
}
