#include "audio_playback_main.h"

#include "aloop_main.h"

#include "ac3_burst.h"
#include "aloop_burst_check.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_time.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#define APB_CAT "com.telvo.rova.audio_classes"

namespace {

constexpr int kFramesPerMs = 48;
constexpr int kQueueMaxMsgs = 16;
constexpr int kQueueMsgBytes = 256;
/* Anyone on the board could switch the output to the player with a world-writable queue:
 * only the programs' own user and group may send. */
constexpr mode_t kQueueMode = 0660;
constexpr int64_t kTimingLogMs = 5000;
constexpr int64_t kSteadyWaitMs = 3000;
constexpr int kHysteresisPasses = 4;
/* A silence write stays below the render's conversion limit (channels x 384000 bytes of its
 * widest device) and inside the silence buffer: half of that buffer, 2000 ms. */
constexpr int kSilencePieceMs = 2000;

int64_t now_ms()
{
    return (int64_t)tvo_monotonic_ms();
}

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

} // namespace

AudioPlaybackMain::AudioPlaybackMain(AudioPipe *live_pipe, AudioPipe *player_pipe, int loop_delay_ms,
                                     int num_channels, int ac3_enabled, int priming_ms, const char *input)
    : compensation_(input && strcmp(input, "plughw:APP32,1") != 0 ? 1 : 0), live_pipe_(live_pipe),
      player_pipe_(player_pipe), render_(new AudioRender(num_channels, ac3_enabled)), loop_delay_ms_(loop_delay_ms),
      priming_level_frames_(priming_ms * kFramesPerMs), num_channels_(num_channels), ac3_enabled_(ac3_enabled),
      silence_buf_bytes_(num_channels * 384000)
{
    silence_buf_ = (unsigned char *)calloc(1, (size_t)silence_buf_bytes_);
    if (!silence_buf_) {
        TVO_LOG(APB_CAT, 0, "%s:%s silence buffer allocation FAILED.. ABORTING", __FILE__, "AudioPlaybackMain");
        abort();
    }
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = kQueueMaxMsgs;
    attr.mq_msgsize = kQueueMsgBytes;
    mq_ = tvo_mq_create(ALOOP_COMMAND_QUEUE, O_NONBLOCK | O_CREAT | O_RDWR, kQueueMode, &attr);
    if (mq_ == (mqd_t)-1)
        TVO_LOG(APB_CAT, 0, "%s:%s Failed to create mq", __FILE__, "AudioPlaybackMain");
}

AudioPlaybackMain::~AudioPlaybackMain()
{
    StopTask();
    if (mq_ != (mqd_t)-1)
        mq_close(mq_);
    delete render_;
    free(silence_buf_);
}

int AudioPlaybackMain::StartTask()
{
    if (started_)
        return 0;
    stop_.store(0);
    if (pthread_create(&thread_, nullptr, ThreadEntry, this) != 0)
        return -1;
    started_ = true;
    return 0;
}

void AudioPlaybackMain::StopTask()
{
    if (!started_)
        return;
    stop_.store(1);
    pthread_join(thread_, nullptr);
    started_ = false;
}

void *AudioPlaybackMain::ThreadEntry(void *self)
{
    prctl(PR_SET_NAME, "AudioPlaybackMainTask", 0, 0, 0);
    static_cast<AudioPlaybackMain *>(self)->AudioPlaybackMainTask();
    return nullptr;
}

void AudioPlaybackMain::AudioPlaybackMainTask()
{
    while (!stop_.load()) {
        sleep_ms(mode_.load() == kPriming ? 3 : 13);
        RunOnce();
    }
}

void AudioPlaybackMain::RunOnce()
{
    if (mq_ != (mqd_t)-1) {
        char msg[kQueueMsgBytes + 1];
        ssize_t n = mq_receive(mq_, msg, kQueueMsgBytes, nullptr);
        if (n > 0) {
            msg[n] = '\0';
            HandleMsg(msg);
        }
    }
    /* silence the device had no room for goes first, as if written before */
    if (!PayOwedSilence())
        return;
    switch (mode_.load()) {
    case kPriming:
        ProcessPrimingMode();
        break;
    case kLoop:
        ProcessAloopMode();
        break;
    case kLocalPlayback:
        ProcessLocPlaybackMode();
        break;
    default:
        TVO_LOG(APB_CAT, 0, "%s: Unknown State", "AudioPlaybackMainTask");
        printf("Unknown state\n");
        fflush(stdout);
        abort();
    }
}

void AudioPlaybackMain::HandleMsg(const char *msg)
{
    if (strncmp(msg, "aloop_play_offset", 17) == 0) {
        const char *p = msg + 17;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p < '0' || *p > '9')
            return; /* no number: ignored */
        char *end = nullptr;
        errno = 0;
        unsigned long long s = strtoull(p, &end, 10);
        if (errno == ERANGE)
            return;
        splice_time_ = (int64_t)s;
        int64_t now = now_ms();
        if ((unsigned long long)now >= s) {
            TVO_LOG(APB_CAT, 300, "Splice time %llu is less than curr_timestamp %llu", s, (unsigned long long)now);
            return;
        }
        int64_t wait = (int64_t)s - now;
        /* a splice beyond what an int counts in frames is no splice this loop could reach */
        if (wait > INT32_MAX / kFramesPerMs)
            wait = INT32_MAX / kFramesPerMs;
        TVO_LOG(APB_CAT, 600, "Splice after %d ms. Got time %llu, curr_time %llu", (int)wait, s,
                (unsigned long long)now);
        int fab = render_->GetNumFramesQueuedInAlsa();
        nf_cap_to_alsa_before_play_ = (int)wait * kFramesPerMs - fab;
        if (nf_cap_to_alsa_before_play_ < 0) {
            TVO_LOG(APB_CAT, 300, "nf_cap_to_alsa_before_play_ = %d. NEGATIVE NOT HANDLED",
                    nf_cap_to_alsa_before_play_.load());
            nf_cap_to_alsa_before_play_ = 0;
        }
        TVO_LOG(APB_CAT, 600, "On aloop_play_offset rcv: fab = %d, wait_ms_before_splicing=%d, frames_to_drain=%d", fab,
                (int)wait, nf_cap_to_alsa_before_play_.load());
    } else if (strncmp(msg, "log_aloop_delay", 15) == 0) {
        TVO_LOG(APB_CAT, 600, "On log_aloop_delay rcv: fab = %d, readable_frames_inp_pipe = %d",
                render_->GetNumFramesQueuedInAlsa(), ReadFramesOf(live_pipe_));
    }
}

int AudioPlaybackMain::ReadFramesOf(AudioPipe *pipe) const
{
    return pipe->GetSizeInAudFramesForNumBytes(pipe->NumBytesAvailToRead());
}

void AudioPlaybackMain::ProcessPrimingMode()
{
    AudioBuffer buf;
    memset(&buf, 0, sizeof buf);
    if (priming_start_ms_ < 0) {
        if (live_pipe_->ReadBuffer(&buf, ReadBytes()) < 0) {
            TVO_LOG(APB_CAT, 600, "Waiting for input audio");
            return;
        }
        priming_start_ms_ = buf.timestamp_ms;
        TVO_LOG(APB_CAT, 600, "Priming start %lld", (long long)priming_start_ms_);
        printf("Priming start %lld\n", (long long)priming_start_ms_);
        fflush(stdout);
    }
    int64_t now = now_ms();
    int fab = render_->GetNumFramesQueuedInAlsa();
    if (now >= priming_start_ms_ + loop_delay_ms_) {
        if (fab >= priming_level_frames_) {
            render_->RenderStart();
            TVO_LOG(APB_CAT, 600, "State change to aloop mode Rendering start %llu", (unsigned long long)now);
            mode_.store(kLoop);
            return;
        }
        priming_start_ms_ = -1; /* taken again on the next pass */
    }
    if (fab >= priming_level_frames_)
        return;
    if (live_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
        return;
    if (fab > 0) {
        buf.size = WriteAudioToAudRender(&buf);
        live_pipe_->ReadBufferDone(&buf);
        return;
    }
    /* a start time forgotten above admits any buffer; it is taken again on the next pass */
    if (priming_start_ms_ < 0 || buf.timestamp_ms > priming_start_ms_ - kPrimingToleranceMs) {
        if (!ac3_enabled_) {
            render_->WriteAudio(&buf);
        } else {
            int at = aloop_burst_preamble_frame(&buf, num_channels_);
            if (at >= 0) {
                int64_t lead = priming_start_ms_ < 0 ? 0 : buf.timestamp_ms - priming_start_ms_;
                if (lead > 0)
                    AddSilence((int)lead);
                AudioBuffer rest = buf;
                size_t skip = (size_t)at * num_channels_ * 2;
                rest.data = buf.data + skip;
                rest.size = buf.size - (int)skip;
                if (rest.size > 0)
                    render_->WriteAudio(&rest);
            }
        }
    }
    live_pipe_->ReadBufferDone(&buf); /* the whole buffer, written or not */
}

void AudioPlaybackMain::ProcessAloopMode()
{
    int fab = render_->GetNumFramesQueuedInAlsa();
    if (fab >= priming_level_frames_)
        return;
    if (fab < priming_level_frames_ / 2)
        TVO_LOG(APB_CAT, 300, "ProcessAloopMode: fab=%d **LOW** inPipeFA=%d %lld", fab, ReadFramesOf(live_pipe_),
                (long long)now_ms());
    HandleSilenceInsertion();
    while ((fab = render_->GetNumFramesQueuedInAlsa()) < priming_level_frames_) {
        if (render_->GetNumAudFramesAvailToWrite() < kReadFrames)
            break;
        AudioBuffer buf;
        memset(&buf, 0, sizeof buf);
        if (live_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
            break;
        if (nf_cap_to_alsa_before_play_ > 0)
            nf_cap_to_alsa_before_play_ -= kReadFrames;
        if (ac3_enabled_) {
            if (buf.data[0] == 0x72 && buf.data[1] == 0xF8) {
                if (!aloop_burst_crc_ok(&buf, num_channels_))
                    TVO_LOG(APB_CAT, 300, "CRC check Fail");
            } else {
                TVO_LOG(APB_CAT, 300, "In aloop_playback: %d %d", (int)(signed char)buf.data[0],
                        (int)(signed char)buf.data[1]);
            }
        }
        int64_t now = now_ms();
        int64_t expected = buf.timestamp_ms + loop_delay_ms_;
        int64_t actual = now + fab / kFramesPerMs;
        buf.size = WriteAudioToAudRender(&buf);
        live_pipe_->ReadBufferDone(&buf);
        int64_t after = now_ms();
        compensation_.Compensate((int)(expected - actual), after);
        TimingLog(expected, actual, after);
        if (player_pipe_->NumBytesAvailToRead() > 0 && nf_cap_to_alsa_before_play_ < 1) {
            mode_.store(kLocalPlayback);
            int q = render_->GetNumFramesQueuedInAlsa();
            TVO_LOG(APB_CAT, 600,
                    "STATE CHANGE to Local Playback fab = %d inPipeFA=%d, playPipeFA=%d, splice_time=%lld, "
                    "exp_splice_time=%llu",
                    q, ReadFramesOf(live_pipe_), ReadFramesOf(player_pipe_), (long long)(after + q / kFramesPerMs),
                    (unsigned long long)splice_time_);
        }
    }
}

void AudioPlaybackMain::TimingLog(int64_t expected, int64_t actual, int64_t now)
{
    if (now - last_timing_log_ms_ <= kTimingLogMs)
        return;
    TVO_LOG(APB_CAT, 600, "Aloop: Exp: %lld Act: %lld diff = %d, ad = %f, sd=%f, nfi=%d, nfa=%d", (long long)expected,
            (long long)actual, (int)(expected - actual), (double)compensation_.AverageDeviation(),
            (double)compensation_.PreviousAverageDeviation(), ReadFramesOf(live_pipe_),
            render_->GetNumFramesQueuedInAlsa());
    last_timing_log_ms_ = now;
}

void AudioPlaybackMain::ProcessLocPlaybackMode()
{
    int fab = render_->GetNumFramesQueuedInAlsa();
    if (fab >= priming_level_frames_)
        return;
    if (fab < priming_level_frames_ / 2)
        TVO_LOG(APB_CAT, 300, "ProcessLocPlaybackMode: fab=%d **LOW** inPipeFA=%d playPipeFA=%d, %lld", fab,
                ReadFramesOf(live_pipe_), ReadFramesOf(player_pipe_), (long long)now_ms());
    bool ran_low = false;
    while ((fab = render_->GetNumFramesQueuedInAlsa()) < priming_level_frames_) {
        if (render_->GetNumAudFramesAvailToWrite() < kReadFrames) {
            if (ReadFramesOf(player_pipe_) >= kReadFrames)
                return;
            ran_low = true;
            break;
        }
        if (ReadFramesOf(player_pipe_) < kReadFrames) {
            ran_low = true;
            break;
        }
        AudioBuffer buf;
        memset(&buf, 0, sizeof buf);
        if (live_pipe_->ReadBuffer(&buf, ReadBytes()) == 0) {
            /* the programme is dropped at the player's pace, so the live pipe keeps its delay */
            int64_t now = now_ms();
            int64_t expected = buf.timestamp_ms + loop_delay_ms_;
            int64_t actual = now + fab / kFramesPerMs;
            live_pipe_->ReadBufferDone(&buf);
            int64_t after = now_ms();
            compensation_.Compensate((int)(expected - actual), after);
            TimingLog(expected, actual, after);
        }
        AudioBuffer pb;
        memset(&pb, 0, sizeof pb);
        if (player_pipe_->ReadBuffer(&pb, kReadFrames * player_pipe_->GetNumChannels() * 2) == 0) {
            if (render_->WriteAudio(&pb) != 0) {
                TVO_LOG(APB_CAT, 0, "%s:%s: Write Audio FAILED", __FILE__, "ProcessLocPlaybackMode");
                abort();
            }
            player_pipe_->ReadBufferDone(&pb);
        }
    }
    if (!ran_low)
        return;
    /* the end check: only once the player's audio has run low */
    if (!pb_complete_.load())
        return;
    pb_complete_.store(0);
    for (;;) {
        int left = player_pipe_->NumBytesAvailToRead();
        if (left <= 0)
            break;
        AudioBuffer rest;
        memset(&rest, 0, sizeof rest);
        int n = std::min(left, kReadFrames * player_pipe_->GetNumChannels() * 2);
        if (player_pipe_->ReadBuffer(&rest, n) < 0)
            break;
        player_pipe_->ReadBufferDone(&rest);
    }
    TVO_LOG(APB_CAT, 600, "STATE CHANGE to ALOOP fab = %d nfRB=%d", render_->GetNumFramesQueuedInAlsa(),
            ReadFramesOf(live_pipe_));
    mode_.store(kLoop);
}

void AudioPlaybackMain::HandleSilenceInsertion()
{
    int64_t now = now_ms();
    if (last_steady_ts_ == 0)
        last_steady_ts_ = now;
    int fab = render_->GetNumFramesQueuedInAlsa();
    int total = ReadFramesOf(live_pipe_) + fab;
    if (total < priming_level_frames_) {
        if (log_silence_add_ == 0)
            TVO_LOG(APB_CAT, 400, "Tot duration qed very low. Adding Silence [%d] ", total);
        log_silence_add_ = (log_silence_add_ + 1) % 100;
        AddSilence((priming_level_frames_ - total) / kFramesPerMs + 100);
        return;
    }
    AudioBuffer buf;
    memset(&buf, 0, sizeof buf);
    if (live_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
        return;
    int64_t diff = buf.timestamp_ms + loop_delay_ms_ - now - fab / kFramesPerMs;
    if (diff > -kSteadyDiffMs && diff < kSteadyDiffMs) {
        log_silence_add_ = 0;
        hysterisis_count_ = 0;
        last_steady_ts_ = now;
        return;
    }
    hysterisis_count_++;
    if (now - last_steady_ts_ > kSteadyWaitMs && hysterisis_count_ > kHysteresisPasses) {
        if (diff <= 0) {
            TVO_LOG(APB_CAT, 300, "SilenceCompensation: Discarding Audio samples Diff = %d", (int)diff);
            live_pipe_->ReadBufferDone(&buf);
        } else {
            /* the deviation of a buffer stamped far ahead is bounded by what the pipe can hold */
            int ms = (int)std::min<int64_t>(diff, INT32_MAX / kFramesPerMs);
            TVO_LOG(APB_CAT, 400, "Possible Signal Loss Compensation. Adding Silence = %dms", ms);
            AddSilence(ms);
        }
    }
}

void AudioPlaybackMain::AddSilence(int ms)
{
    if (ms <= 0)
        return;
    silence_owed_frames_ += (int64_t)ms * kFramesPerMs;
    PayOwedSilence();
}

bool AudioPlaybackMain::PayOwedSilence()
{
    /* in pieces: a long silence (a signal loss with a long loop delay) is more than the silence
     * buffer holds and more than the render converts at once */
    while (silence_owed_frames_ > 0) {
        int room = render_->GetNumAudFramesAvailToWrite();
        int64_t piece = std::min<int64_t>({silence_owed_frames_, (int64_t)kSilencePieceMs * kFramesPerMs, room});
        if (piece <= 0)
            return false;
        AudioBuffer buf;
        memset(&buf, 0, sizeof buf);
        buf.data = silence_buf_;
        buf.size = (int)piece * num_channels_ * 2;
        buf.num_channels = num_channels_;
        render_->WriteAudio(&buf);
        silence_owed_frames_ -= piece;
        silence_written_frames_ += piece;
    }
    return true;
}

int AudioPlaybackMain::WriteAudioToAudRender(AudioBuffer *buf)
{
    int written = buf->size;
    AudioBuffer out = *buf;
    if (ac3_enabled_) {
        int at = aloop_burst_preamble_frame(buf, num_channels_);
        if (at > 0) {
            TVO_LOG(APB_CAT, 400, "Preamble not found at offset 0. off=%d", at);
            written = at * num_channels_ * 2;
        } else if (at < 0) {
            TVO_LOG(APB_CAT, 400, "Ac3_SYNC NOT FOUND ac3_offset=%d", buf->size / (num_channels_ * 2));
        }
    }
    out.size = written;
    if (written > 0 && render_->WriteAudio(&out) != 0) {
        TVO_LOG(APB_CAT, 0, "%s:%s: Write Audio FAILED", __FILE__, "WriteAudioToAudRender");
        abort();
    }
    return written;
}

/* splicer's side of the owner's playback seam: the loop playback, for the splicer mode only */
bool aloop_playback_serves_mode(int mode)
{
    return mode == ALOOP_MODE_SPLICER;
}

AloopPlayback *aloop_playback_create(int mode, AudioPipe *live_pipe, AudioPipe *player_pipe, int delay_ms,
                                     int num_channels, int ac3_enabled, int priming_ms, const char *input)
{
    (void)mode;
    return new AudioPlaybackMain(live_pipe, player_pipe, delay_ms, num_channels, ac3_enabled, priming_ms, input);
}

AudioPlaybackMain *AloopPlaybackRef::operator->() const
{
    return static_cast<AudioPlaybackMain *>(p);
}
