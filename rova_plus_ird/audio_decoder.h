/* The IP input's audio decoder: one stereo track per selected audio PID, each decoded by its
 * own instance of the DSP audio decoder ("OMX.TI.DSP.AUDDEC"); the decoded frames of all
 * tracks are lined up by presentation time, interleaved into the IP audio pipe that the audio
 * loop plays, and announced to trigger detection ("aud_new_buf") with their time on the
 * monotonic clock, which the IRD clock gives for their PTS.
 *
 * One thread ("AudioDecoderTask") feeds the decoders and muxes; the component's callbacks
 * come on the component's threads. Commands arrive on "/com.telvo.rova.rova_ird.adec":
 * "adec_pause_decode" (silent frames with the same timing, during an ad island),
 * "adec_start_decode" and "adec_reset_tracks <n>" (after a new PID selection).
 *
 * Log lines go to "com.telvo.rova.rova_ird" and, for the component, "com.telvo.rova.omx_comp". */
#ifndef ROVA_AUDIO_DECODER_H
#define ROVA_AUDIO_DECODER_H

#include "audio_buffer_format_converter.h"
#include "audio_pipe.h"
#include "omx_il.h"
#include "rova_ird_clock.h"
#include "telvo_source_sink.h"
#include "tvo_bufq.h"
#include "tvo_semp.h"

#include <mqueue.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#define ROVA_IRD_ADEC_MSGQ "/com.telvo.rova.rova_ird.adec"

enum {
    ADEC_STATE_IDLE = 0, /* no decode in flight */
    ADEC_STATE_BUSY = 1, /* a frame is with the component, or waits for an output buffer */
};

/* Frames are taken from the input and stamped here; the component decodes one frame per
 * input buffer and reports the bytes it left. */
class AudDecOmx {
public:
    static constexpr int kInBufSize = 20480;
    static constexpr int kOutBufSize = 8192;

    explicit AudDecOmx(TvoBufQ<AudioBuffer> *out_q);
    ~AudDecOmx();
    AudDecOmx(const AudDecOmx &) = delete;
    AudDecOmx &operator=(const AudDecOmx &) = delete;

    /* Creates and starts the component; any failure ends the process. */
    void Init(int dec_type);
    /* Hands one elementary-stream unit (data, size, timestamp_ms = PTS in ms) to the decoder.
     * Only in ADEC_STATE_IDLE; the bytes are copied. */
    void AudDecOmx_Process(AudioBuffer *unit);
    /* 0 when a frame was scheduled (or emitted, in pause mode); -1 without a whole frame. */
    int ScheduleNextAudFrameDecode();
    int AudDecBypass();
    /* Length of the frame at data (0 .. len), or -1 for a bad header or too few bytes. */
    int CheckIfFullAudFramePresent(const unsigned char *data, int len);
    /* Frames of a unit by its headers (a frame cut at its end counts); 0 when it does not start
     * on a header. */
    int CountFrames(const unsigned char *data, int len);
    /* Offset of the first frame start in data, or -1. */
    int SeekToAudFrameStart(const unsigned char *data, int len, int *offset);

    int State();
    void SetBypass(bool on);
    /* A decoder that waits for a free output buffer goes on when one is there. */
    void ResumeIfWaiting();
    /* Forgets the buffered input and the time anchors: the next unit is searched for a frame
     * start. Only while idle or waiting for an output buffer. */
    void DropInput();
    /* Waiting for an output buffer with no frame at the component. */
    bool WaitingForOutput();

    /* For tests. */
    OMX_HANDLETYPE Handle() const { return handle_; }
    int LastFrameLength();

    static OMX_ERRORTYPE EventHandlerCb(OMX_HANDLETYPE h, OMX_PTR app, OMX_EVENTTYPE ev, OMX_U32 d1, OMX_U32 d2,
                                        OMX_PTR data);
    static OMX_ERRORTYPE EmptyBufferDoneCb(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr);
    static OMX_ERRORTYPE FillBufferDoneCb(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE *hdr);

private:
    struct Anchor {
        int64_t pos; /* consumed-byte position of the unit's first byte; -1: none */
        uint64_t pts_ms;
    };

    OMX_ERRORTYPE EventHandler(OMX_EVENTTYPE ev, OMX_U32 d1, OMX_U32 d2);
    OMX_ERRORTYPE EmptyBufferDone(OMX_BUFFERHEADERTYPE *hdr);
    OMX_ERRORTYPE FillBufferDone(OMX_BUFFERHEADERTYPE *hdr);
    /* Both under lock_. */
    int ScheduleLocked();
    int64_t StampLocked(int64_t frame_pos);
    void ConsumeLocked(int n);

    OMX_HANDLETYPE handle_ = nullptr;
    int state_ = ADEC_STATE_IDLE;
    int in_buf_size_ = kInBufSize;
    int out_buf_size_ = kOutBufSize;
    int handed_ = 0; /* bytes handed to the component with the input buffer */
    int in_returned_ = 1;
    int out_returned_ = 1;
    OMX_BUFFERHEADERTYPE *in_hdr_ = nullptr;
    OMX_BUFFERHEADERTYPE *out_hdr_ = nullptr;
    TvoBufQ<AudioBuffer> *out_q_;
    semp state_sem_{};
    semp eos_sem_{};
    semp port_sem_{};
    std::mutex lock_;
    OMX_CALLBACKTYPE callbacks_{};
    int64_t consumed_ = 0;
    int frame_ms_ = 0;
    int coding_ = OMX_AUDIO_CodingUnused;
    int resync_ = 1;
    /* the units a frame may belong to: the one it starts in has the PTS */
    Anchor cur_{-1, 0};
    Anchor prev_{0, 0};
    int64_t cur_frames_ = 0;  /* frames of the current anchor's unit stamped so far */
    int64_t prev_frames_ = 0; /* and of the previous one's */
    int64_t frame_ts_ = 0;    /* time of the frame in flight */
    int samples_per_frame_ = 0;
    int last_unit_len_ = 0;
    int last_frame_len_ = 0; /* 0 until the first header */
    int bypass_ = 0;
    int waiting_out_ = 0;
    int drop_input_ = 0; /* the component failed a frame: drop the input once both buffers are back */
    /* The input not yet consumed: the component's buffer holds at most in_buf_size_ of it. */
    std::vector<unsigned char> input_;
};

class AudioDecoder {
public:
    static constexpr int kMaxTracks = 16;
    static constexpr int kNumOutBufs = 16;
    static constexpr int kOutBufBytes = 8192;

    /* num_tracks: tracks decoded now; sources: max_tracks elementary-stream queues (source
     * side); dec_type 1 AAC, 2 MPEG audio. An unsupported type, more tracks than the
     * converter takes, or a queue that cannot be created end the process. */
    AudioDecoder(int num_tracks, GenericTelvoSource<EsInfo> **sources, RovaIrdClockBase *clock, AudioPipe *pipe,
                 int dec_type, int max_tracks);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    static void *ThreadEntryFunc(void *self);
    void AudioDecoderTask();
    /* One pass of the thread: a pending command, then the decode step. */
    void RunOnce();
    void HandleMsg(const char *msg);
    void ProcByAudDecoding();
    void MuxAudToOutPipe();

    /* Starts the thread ("adec-task"); 0, or the pthread error. Stop ends it (tests). */
    int Start();
    void Stop();

    int NumTracks() const { return num_tracks_.load(); }
    int MaxTracks() const { return max_tracks_; }
    int FrameMs() const { return frame_ms_; }
    int FeedLimitMs() const { return feed_limit_ms_; }
    AudDecOmx *Decoder(int i) { return tracks_[i].dec; }
    TvoBufQ<AudioBuffer> *TrackQueue(int i) { return tracks_[i].out_q; }
    /* Buffers muxed into the pipe, and buffers discarded for want of a clock time. */
    uint64_t BuffersMuxed() const { return muxed_.load(); }
    uint64_t BuffersDiscarded() const { return discarded_.load(); }

private:
    struct TrackRec {
        GenericTelvoSource<EsInfo> *source = nullptr;
        TvoBufQ<AudioBuffer> *out_q = nullptr;
        AudDecOmx *dec = nullptr;
    };
    /* One step of the mux; false when nothing more can be muxed now. */
    bool MuxOnce();
    bool TimelineRestartedBehind(int track, int64_t front_ts);
    void SetNumTracks(int n);
    void ResetTracks(int n);

    std::atomic<int> num_tracks_{0};
    RovaIrdClockBase *clock_;
    AudioPipe *pipe_;
    mqd_t mq_ = (mqd_t)-1;
    int max_tracks_;
    int num_out_bufs_ = kNumOutBufs;
    TrackRec tracks_[kMaxTracks];
    pthread_t thread_{};
    bool started_ = false;
    std::atomic<int> stop_{0};
    AudioBuffer out_[kMaxTracks] = {};
    int frame_ms_ = 0;
    int codec_ = 0;
    int feed_limit_ms_ = 10000;
    std::vector<unsigned char> silence_;
    AudioBufferFormatConverter *converter_ = nullptr;
    std::vector<std::vector<unsigned char>> out_storage_;
    std::atomic<uint64_t> muxed_{0};
    std::atomic<uint64_t> discarded_{0};
};

#endif
