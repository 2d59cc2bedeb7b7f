#include "aloop_capture.h"

#include "aud_new_buf.h"
#include "tvo_log.h"
#include "tvo_relay.h"
#include "tvo_time.h"

#include <sys/prctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ACAP_CAT "com.telvo.rova.audio_classes"

namespace {

/* The ALSA buffer holds this many seconds per channel: the notices to trigger detection point
 * into it, so it must outlive the detection queue by far. */
constexpr unsigned kBufferSecondsPerChannel = 12;
constexpr snd_pcm_uframes_t kPeriodFrames = 1024;
/* Pace of the capture thread: about 800 frames a pass at 48 kHz. */
constexpr useconds_t kPassUs = 17000;

int64_t wall_ms()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

int64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void fatal_abort()
{
    SPLICER_relayKeepaliveSendFatalSate();
    abort();
}

/* Hardware set-up of an open capture device; 0 or the first error. */
int setup_device(aloop_capture_ctxt_t *ctx)
{
    snd_pcm_t *pcm = ctx->pcm;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    int e;
    if ((e = snd_pcm_hw_params_any(pcm, hw)) < 0)
        return e;
    /* The results of these are seen in snd_pcm_hw_params below, as on the board. */
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_MMAP_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    snd_pcm_hw_params_set_channels(pcm, hw, (unsigned)ctx->num_channels);
    unsigned rate = ctx->rate;
    snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);

    snd_pcm_uframes_t buffer = (snd_pcm_uframes_t)ctx->rate * (snd_pcm_uframes_t)ctx->num_channels *
                               kBufferSecondsPerChannel;
    if ((e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0) {
        TVO_LOG(ACAP_CAT, 300, "set buffer size failed with error code %d", e);
        return e;
    }
    TVO_LOG(ACAP_CAT, 600, "%s: capture buffer size set to %d \n", "open_device", (int)buffer);
    snd_pcm_uframes_t period = kPeriodFrames;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    ctx->period_size = period;
    TVO_LOG(ACAP_CAT, 600, "period size set is %d bytes", (int)(ctx->num_channels * period * 2));
    if ((e = snd_pcm_hw_params(pcm, hw)) < 0) {
        TVO_LOG(ACAP_CAT, 300, "In %s: snd_pcm_hw_params FAILED", "open_device");
        return e;
    }
    snd_pcm_hw_params_get_buffer_size(hw, &ctx->buffer_size);
    snd_pcm_hw_params_get_period_size(hw, &ctx->period_size, nullptr);
    TVO_LOG(ACAP_CAT, 600, "capture:%s bufsize=%d \n", ctx->dev_name,
            (int)(ctx->num_channels * ctx->buffer_size * 2));
    if ((e = snd_pcm_prepare(pcm)) < 0) {
        TVO_LOG(ACAP_CAT, 300, "snd_pcm_prepare for capture failed with error code %d", e);
        return e;
    }
    return 0;
}

/* Opens (or reopens) the device; a device that cannot be opened ends the process. */
int open_device(aloop_capture_ctxt_t *ctx)
{
    ctx->pcm = nullptr;
    int e = snd_pcm_open(&ctx->pcm, ctx->dev_name, SND_PCM_STREAM_CAPTURE, 0);
    if (e < 0) {
        TVO_LOG(ACAP_CAT, 300, "snd_pcm_open for %s FAILED.. ABORTING", ctx->dev_name);
        fatal_abort();
    }
    return setup_device(ctx);
}

void reopen_device(aloop_capture_ctxt_t *ctx)
{
    snd_pcm_close(ctx->pcm);
    ctx->pcm = nullptr;
    open_device(ctx);
    ctx->start = 1;
}

/* An overrun lost audio the loop can never give back: the process ends. */
[[noreturn]] void overrun_abort(aloop_capture_ctxt_t *ctx, snd_pcm_state_t state)
{
    TVO_LOG(ACAP_CAT, 300, "%s: pcm state is %d line no.: %d\n", "aloop_capture_audio", (int)state, 233);
    TVO_LOG(ACAP_CAT, 300, "OverRun:%s:Audio Capture", ctx->dev_name);
    abort();
}

} // namespace

aloop_capture_ctxt_t *aloop_capture_init(unsigned rate, int num_channels, const char *dev_name)
{
    auto *ctx = (aloop_capture_ctxt_t *)calloc(1, sizeof(aloop_capture_ctxt_t));
    if (!ctx)
        return nullptr;
    TVO_LOG(ACAP_CAT, 600, "%s: num_cha=%d", "aloop_capture_init", num_channels);
    TVO_LOG(ACAP_CAT, 600, "%s: dev_name=%s", "aloop_capture_init", dev_name ? dev_name : "");
    ctx->num_channels = num_channels;
    ctx->rate = rate;
    snprintf(ctx->dev_name, sizeof ctx->dev_name, "%s", dev_name ? dev_name : "");
    TVO_LOG(ACAP_CAT, 600, "%s: Before open_device", "aloop_capture_init");
    /* A set-up failure shows at the first read (the device does not run). */
    (void)open_device(ctx);
    TVO_LOG(ACAP_CAT, 600, "%s: After open_device", "aloop_capture_init");
    ctx->start = 1;
    return ctx;
}

void aloop_capture_deinit(aloop_capture_ctxt_t *ctx)
{
    if (!ctx)
        return;
    if (ctx->pcm)
        snd_pcm_close(ctx->pcm);
    free(ctx);
}

int aloop_capture_audio(aloop_capture_ctxt_t *ctx, int max_frames, AudioBuffer *buf)
{
    if (ctx->start) {
        int e = snd_pcm_start(ctx->pcm);
        if (e < 0) {
            TVO_LOG(ACAP_CAT, 0, "start failed for capture pcm with error code %d..ABORTING", e);
            fatal_abort();
        }
        ctx->start = 0;
        ctx->start_wall_ms = wall_ms();
    }

    snd_pcm_sframes_t avail = snd_pcm_avail_update(ctx->pcm);
    if (avail < 0) {
        /* An overrun shows first here, as the query's -EPIPE: it must end the process like
         * one seen in the state below, not pass for a query error. */
        const snd_pcm_state_t state = snd_pcm_state(ctx->pcm);
        if (state == SND_PCM_STATE_XRUN)
            overrun_abort(ctx, state);
        reopen_device(ctx);
        TVO_LOG(ACAP_CAT, 300, "playback avail update failed with error %d", (int)avail);
        return (int)avail;
    }
    const snd_pcm_state_t state = snd_pcm_state(ctx->pcm);
    if (state != SND_PCM_STATE_RUNNING) {
        if (state == SND_PCM_STATE_XRUN)
            overrun_abort(ctx, state);
        TVO_LOG(ACAP_CAT, 300, "%s: pcm state is %d line no.: %d\n", "aloop_capture_audio", (int)state, 233);
        reopen_device(ctx);
        return -32;
    }

    avail = snd_pcm_avail_update(ctx->pcm);
    /* The oldest waiting frame was captured avail frames before now: that is the time of
     * the first frame handed out. */
    const int64_t now_ns = mono_ns();
    if (avail < 0) {
        TVO_LOG(ACAP_CAT, 300, "In %s: snd_pcm_avail_update FAILED %d line no.: %d ", "aloop_capture_audio",
                (int)avail, 246);
        return (int)avail;
    }

    const snd_pcm_channel_area_t *areas = nullptr;
    snd_pcm_uframes_t offset = 0;
    snd_pcm_uframes_t frames = max_frames > 0 ? (snd_pcm_uframes_t)max_frames : 0;
    int e = snd_pcm_mmap_begin(ctx->pcm, &areas, &offset, &frames);
    if (e < 0) {
        TVO_LOG(ACAP_CAT, 300, "mmap begin for capture pcm with error code %d line no.: %d\n", e, 253);
        return e;
    }

    const int frame_bytes = ctx->num_channels * 2;
    buf->data = (unsigned char *)areas[0].addr + areas[0].first / 8 + offset * (areas[0].step / 8);
    buf->offset = 0;
    buf->size = (int32_t)(frames * (snd_pcm_uframes_t)frame_bytes);
    buf->num_channels = ctx->num_channels;
    buf->timestamp_ms = (now_ns - (int64_t)avail * 1000000000 / (int64_t)ctx->rate) / 1000000;
    ctx->total_frames += (int64_t)frames;

    const snd_pcm_sframes_t done = snd_pcm_mmap_commit(ctx->pcm, offset, frames);
    if (done < 0 || (snd_pcm_uframes_t)done != frames) {
        TVO_LOG(ACAP_CAT, 300, "mmap commit for capture failed with error code %d", (int)done);
        return (int)done;
    }
    return 0;
}

/* ------------------------------------------------------------------------ capture thread */

AudioCaptureMain::AudioCaptureMain(int num_channels, aloop_capture_ctxt_t *ctx, AudioPipe *live_pipe,
                                   AudioPipe *ac3_pipe, bool announce)
    : num_channels_(num_channels), ctx_(ctx), live_pipe_(live_pipe), ac3_pipe_(ac3_pipe), announce_(announce)
{
}

AudioCaptureMain::~AudioCaptureMain() { StopTask(); }

int AudioCaptureMain::StartTask()
{
    if (started_)
        return -1;
    stop_ = 0;
    running_ = 1;
    if (pthread_create(&thread_, nullptr, ThreadEntry, this) != 0) {
        running_ = 0;
        return -1;
    }
    started_ = true;
    return 0;
}

void AudioCaptureMain::StopTask()
{
    if (!started_)
        return;
    stop_ = 1;
    pthread_join(thread_, nullptr);
    started_ = false;
}

void *AudioCaptureMain::ThreadEntry(void *self)
{
    static_cast<AudioCaptureMain *>(self)->AudioCaptureMainTask();
    return nullptr;
}

bool AudioCaptureMain::Running() const { return running_ != 0; }

void AudioCaptureMain::AudioCaptureMainTask()
{
    prctl(PR_SET_NAME, "AudioCaptureMainTask", 0, 0, 0);
    TVO_LOG(ACAP_CAT, 600, "*** Starting thread AudioCaptureMain");
    while (!stop_) {
        usleep(kPassUs);

        const int room = live_pipe_->NumBytesAvailToWrite();
        AudioBuffer buf = {};
        if (aloop_capture_audio(ctx_, live_pipe_->GetSizeInAudFramesForNumBytes(room), &buf) < 0) {
            TVO_LOG(ACAP_CAT, 300, "Unhandled ERROR. aloop_capture_audio call returned error in AudioCaptureMainTask");
            break;
        }
        /* buf.timestamp_ms: the capture time of its first frame, set by the read */
        buf.num_channels = num_channels_;
        if (room < buf.size)
            TVO_LOG(ACAP_CAT, 0, "%s: SOME MAJOR ERROR CAPTURE MAIN. %d>%d-available", "AudioCaptureMainTask",
                    buf.size, room);
        if (buf.size <= 0)
            continue;

        live_pipe_->WriteBuffer(&buf);
        if (!ac3_pipe_) {
            if (announce_) {
                const int values = buf.size / 2;
                audio_monitor_update((const int16_t *)buf.data, buf.num_channels, values);
                if (aud_new_buf_send(buf.data, values, buf.timestamp_ms) == -1)
                    printf("%s: Unable to open message q %s\n", "SendAudioToTriggerDetect", ALOOP_FPDETECT_QUEUE);
            }
        } else {
            ac3_pipe_->WriteBuffer(&buf);
        }
    }
    running_ = 0;
}
