#include "spotd_audio_playback.h"

#include "ac3_burst.h"
#include "aloop_burst_check.h"
#include "aloop_main.h"
#include "spotd_config.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_time.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#define APB_CAT "com.telvo.rova.audio_classes"

/* The engine's buffer report (the main task). A weak reference: the playback also runs, and is
 * tested, without the engine linked; then a low output just goes without the report. */
extern "C++" void g_spotd_main_task_log_bufstatus(void) __attribute__((weak));

namespace spotd {

namespace {

constexpr int kFramesPerMs = 48;
constexpr int kQueueMaxMsgs = 16;
constexpr int kQueueMsgBytes = 256;
/* Anyone on the board could switch the output or inject tones with a world-writable queue:
 * only the programs' own user and group may send. */
constexpr mode_t kQueueMode = 0660;
constexpr int kSilenceBufMs = 4000;
/* A silence write stays inside the silence buffer and below the render's conversion limit. */
constexpr int kSilencePieceMs = 2000;
constexpr int64_t kTimingLogMs = 5000;
constexpr int64_t kSteadyWaitMs = 3000;
constexpr int kSteadyDiffMs = 21;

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

void log_engine_bufstatus()
{
    if (g_spotd_main_task_log_bufstatus)
        g_spotd_main_task_log_bufstatus();
}

/* The unsigned decimal number that follows the command word; false when there is none. */
bool command_time(const char *msg, size_t word_len, uint64_t *out)
{
    const char *p = msg + word_len;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(p, &end, 10);
    if (errno == ERANGE)
        return false;
    *out = v;
    return true;
}

} // namespace

void split(const std::string &text, char sep, std::vector<std::string> &out)
{
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, sep))
        out.push_back(piece);
}

AudioPlaybackMain::AudioPlaybackMain(AudioPipe *primary_pipe, AudioPipe *secondary_pipe, int loop_delay_ms,
                                     int num_channels, int ac3_enabled, int priming_ms, int aloop_flag,
                                     const char *capture_device)
    : effects_(num_channels, spotd_config_aud_sampling_rate(), spotd_config_dtmf_tone_duration(),
               spotd_config_dtmf_inter_tone_duration(), spotd_config_dtmf_tones_path()),
      compensation_(capture_device && strcmp(capture_device, "plughw:APP32,1") != 0 ? 1 : 0),
      primary_pipe_(primary_pipe), secondary_pipe_(secondary_pipe), loop_delay_ms_(loop_delay_ms),
      num_channels_(num_channels), ac3_enabled_(ac3_enabled), priming_ms_(priming_ms),
      priming_level_frames_(priming_ms * kFramesPerMs), aloop_flag_(aloop_flag),
      dtmf_track_(spotd_config_dtmf_track())
{
    /* 1. the live pipe holds the delay beyond what ALSA keeps queued */
    if (loop_delay_ms - priming_ms < kMinLeadMs) {
        TVO_LOG(APB_CAT, 0, "DelayMS too small. Increase DELAY");
        abort();
    }
    /* 2. */
    silence_buf_ = (unsigned char *)calloc(1, (size_t)num_channels * kSilenceBufMs * kFramesPerMs * 2);
    if (!silence_buf_) {
        TVO_LOG(APB_CAT, 0, "%s:%s silence buffer allocation FAILED.. ABORTING", __FILE__, "AudioPlaybackMain");
        abort();
    }
    /* 3. */
    render_ = new AudioRender(num_channels, ac3_enabled);
    /* 5. */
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
    TVO_LOG(APB_CAT, 600, "AudioPlaybackMainThreadId: %d", (int)syscall(SYS_gettid));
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
    case kPrimary:
        ProcessPrimaryMode();
        break;
    case kSecondary:
        ProcessSecondaryPlayMode();
        break;
    default:
        TVO_LOG(APB_CAT, 0, "%s: Unknown State", "AudioPlaybackMainTask");
        printf("Unknown state\n");
        fflush(stdout);
        abort();
    }
}

void AudioPlaybackMain::ScheduleFade(uint64_t switch_ms)
{
    AudioEffectParams p;
    p.kind = AUDIO_EFFECT_FADE;
    p.time_ms = switch_ms - kFadeMs / 2;
    p.fade.total_duration_ms = kFadeMs;
    p.fade.start_level = 1.0f;
    p.fade.end_level = 0.0f;
    for (int c = 0; c < num_channels_; c++)
        p.fade.channels.push_back(c);
    effects_.SetParams(&p, 0);
}

uint64_t AudioPlaybackMain::FadeableSwitchTime(uint64_t switch_ms)
{
    /* What is queued in ALSA plays before anything written now. A switch announced with less
     * lead than that and half a fade would cut the sound at full level, the fade coming after
     * it: the sound then switches at the bottom of a whole fade, as soon as that can be. */
    if (mode_.load() == kPriming)
        return switch_ms;
    const uint64_t earliest =
        (uint64_t)now_ms() + (uint64_t)(render_->GetNumFramesQueuedInAlsa() / kFramesPerMs) + kFadeMs / 2;
    if (switch_ms >= earliest)
        return switch_ms;
    TVO_LOG(APB_CAT, 300, "Switch at %llu comes %llu ms too soon for its fade: the sound switches at %llu",
            (unsigned long long)switch_ms, (unsigned long long)(earliest - switch_ms), (unsigned long long)earliest);
    return earliest;
}

void AudioPlaybackMain::HandleMsg(const char *msg)
{
    TVO_LOG(APB_CAT, 600, "AudioPlaybackMain::HandleMsg-> %s", msg);
    uint64_t t = 0;
    if (strncmp(msg, "switch_to_primary", 17) == 0) {
        if (!command_time(msg, 17, &t))
            return;
        if (!aloop_flag_) {
            /* without the live loop the output never left the player: nothing to switch or fade */
            TVO_LOG(APB_CAT, 300, "switch_to_primary without the live loop: ignored");
            return;
        }
        t = FadeableSwitchTime(t);
        switch_to_primary_ms_ = (int64_t)t;
        pending_switch_ = kToPrimary;
        ScheduleFade(t);
    } else if (strncmp(msg, "switch_to_secondary", 19) == 0) {
        if (!command_time(msg, 19, &t))
            return;
        if (!aloop_flag_) {
            /* a "liveon" from outside must not take the output down: the player stays on air */
            TVO_LOG(APB_CAT, 300, "Got LIVE transition event when aloop_flag_ is OFF");
            return;
        }
        t = FadeableSwitchTime(t);
        switch_to_secondary_ms_ = (int64_t)t;
        pending_switch_ = kToSecondary;
        ScheduleFade(t);
    } else if (strncmp(msg, "aplay_start", 11) == 0) {
        printf("RcvdMsg: %s\n", msg);
        fflush(stdout);
        if (!command_time(msg, 11, &t))
            return;
        start_ms_ = (int64_t)t;
    } else if (strncmp(msg, "play_dtmf_tone", 14) == 0) {
        std::vector<std::string> words;
        split(msg, ' ', words);
        words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
        if (words.size() < 3 || words[2].empty() || words[2][0] < '0' || words[2][0] > '9')
            return;
        AudioEffectParams p;
        p.kind = AUDIO_EFFECT_DTMF;
        p.time_ms = strtoull(words[2].c_str(), nullptr, 10);
        p.dtmf.sequence = words[1];
        p.dtmf.channels.push_back(dtmf_track_);
        effects_.SetParams(&p, 0);
    }
}

int AudioPlaybackMain::FramesIn(const AudioPipe *pipe)
{
    return pipe->GetSizeInAudFramesForNumBytes(pipe->NumBytesAvailToRead());
}

int64_t AudioPlaybackMain::Discard(AudioPipe *pipe, int64_t frames)
{
    int64_t done = 0;
    const int frame_bytes = pipe->GetNumChannels() * 2;
    while (done < frames) {
        int n = (int)std::min<int64_t>(frames - done, kReadFrames);
        AudioBuffer b;
        memset(&b, 0, sizeof b);
        if (pipe->ReadBuffer(&b, n * frame_bytes) < 0)
            break;
        pipe->ReadBufferDone(&b);
        done += n;
    }
    return done;
}

void AudioPlaybackMain::TrimSecondaryToDelay()
{
    /* the live pipe waits at the loop delay: trimmed in reads, however far over it is */
    int64_t over = (int64_t)FramesIn(secondary_pipe_) - (int64_t)loop_delay_ms_ * kFramesPerMs;
    if (over > 0)
        Discard(secondary_pipe_, over / kFramesPerMs * kFramesPerMs);
}

void AudioPlaybackMain::ProcessPrimingMode()
{
    int64_t now = now_ms();
    int64_t start = start_ms_.load();
    if (start < 0 || now < start)
        TrimSecondaryToDelay();
    int fab = render_->GetNumFramesQueuedInAlsa();
    if (start >= 0 && now >= start && fab >= priming_level_frames_) {
        if (now != start) {
            /* started late: the audio due by now is taken back, so the rest plays on time; at
             * least one read stays queued, as a device does not start empty */
            int64_t want = (now - start) * kFramesPerMs;
            int ask = (int)std::min<int64_t>(want, fab - kReadFrames);
            int got = render_->RewindAlsaAudFrames(ask);
            TVO_LOG(APB_CAT, 600, "Start Rewind: %d %d %llu %llu", ask, got, (unsigned long long)now,
                    (unsigned long long)start);
        }
        render_->RenderStart();
        TVO_LOG(APB_CAT, 600, "State change to aloop mode Rendering start %llu", (unsigned long long)now);
        mode_ = kPrimary;
        return;
    }
    if (fab >= priming_level_frames_)
        return;
    AudioBuffer buf;
    memset(&buf, 0, sizeof buf);
    if (primary_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
        return;
    buf.size = WriteAudioToAudRender(&buf);
    primary_pipe_->ReadBufferDone(&buf);
}

bool AudioPlaybackMain::DrainBalance()
{
    int owed = balance_.load();
    if (owed <= 0)
        return true;
    /* the player's audio that aired late behind the live window is dropped as it arrives */
    int64_t n = std::min<int64_t>(owed, FramesIn(primary_pipe_));
    n = Discard(primary_pipe_, n);
    balance_ = owed - (int)n;
    TVO_LOG(APB_CAT, 600, "DEBUG: In %s: to_drop=%dms", "DrainPrimaryPipeInPrimaryMode", owed / kFramesPerMs);
    if (balance_.load() > 0) {
        TVO_LOG(APB_CAT, 600, "DEBUG: Unable to DrainPrimaryPipe : to_drop=%dms", balance_.load() / kFramesPerMs);
        return false;
    }
    return true;
}

void AudioPlaybackMain::CheckBurst(const AudioBuffer *buf) const
{
    if (buf->data[0] == 0x72 && buf->data[1] == 0xF8) {
        if (!aloop_burst_crc_ok(buf, num_channels_))
            TVO_LOG(APB_CAT, 300, "CRC check Fail");
    } else {
        TVO_LOG(APB_CAT, 300, "In aloop_playback: %d %d", (int)(signed char)buf->data[0],
                (int)(signed char)buf->data[1]);
    }
}

void AudioPlaybackMain::ProcessPrimaryMode()
{
    if (!DrainBalance())
        return;
    int fab = render_->GetNumFramesQueuedInAlsa();
    if (fab >= priming_level_frames_)
        return;
    if (fab < priming_level_frames_ / 2) {
        TVO_LOG(APB_CAT, 300, "ProcessPrimaryMode: fab=%d **LOW** playPipeFA=%d, %llu", fab, FramesIn(primary_pipe_),
                (unsigned long long)now_ms());
        log_engine_bufstatus();
    }
    while (render_->GetNumFramesQueuedInAlsa() < priming_level_frames_) {
        if (render_->GetNumAudFramesAvailToWrite() < kReadFrames)
            break;
        AudioBuffer buf;
        memset(&buf, 0, sizeof buf);
        if (primary_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
            break;
        if (ac3_enabled_)
            CheckBurst(&buf);
        buf.size = WriteAudioToAudRender(&buf);
        primary_pipe_->ReadBufferDone(&buf);
        if (aloop_flag_)
            DrainSecondaryPipe();
    }
    fab = render_->GetNumFramesQueuedInAlsa();
    int64_t now = now_ms();
    if (pending_switch_.load() == kToSecondary && now >= switch_to_secondary_ms_ - fab / kFramesPerMs) {
        if (!aloop_flag_) {
            /* never set without the loop (HandleMsg); kept on the player all the same */
            TVO_LOG(APB_CAT, 300, "Got LIVE transition event when aloop_flag_ is OFF");
            pending_switch_ = kNoSwitch;
            return;
        }
        frames_added_in_live_ = 0;
        num_player_aud_frames_discarded_ = 0;
        hold_ = 0;
        mode_ = kSecondary;
        SynchronizeSecondaryPipeData();
        TVO_LOG(APB_CAT, 600,
                "STATE CHANGE to LIVEON fab = %d inPipeFA=%d, playPipeFA=%d curr_time=%llu, deviation_ms=%d", fab,
                FramesIn(primary_pipe_), FramesIn(secondary_pipe_), (unsigned long long)now,
                (int)(now - switch_to_secondary_ms_ + fab / kFramesPerMs));
    }
}

void AudioPlaybackMain::ProcessSecondaryPlayMode()
{
    frames_added_in_live_ += HandleSilenceInsertion();
    int fab = render_->GetNumFramesQueuedInAlsa();
    if (fab < priming_level_frames_) {
        int64_t now = now_ms();
        if (fab < priming_level_frames_ / 2) {
            TVO_LOG(APB_CAT, 300, "ProcessSecondaryPlayMode: fab=%d **LOW** inPipeFA=%d playPipeFA=%d, %lld", fab,
                    FramesIn(primary_pipe_), FramesIn(secondary_pipe_), (long long)now);
            log_engine_bufstatus();
        }
        if (pending_switch_.load() == kToPrimary && now >= switch_to_primary_ms_ - fab / kFramesPerMs) {
            TVO_LOG(APB_CAT, 600, "STATE CHANGE to ALOOP fab = %d nfRB=%d curr_time=%llu, deviation=%d", fab,
                    FramesIn(primary_pipe_), (unsigned long long)now,
                    (int)(now - switch_to_primary_ms_ + fab / kFramesPerMs));
            TVO_LOG(APB_CAT, 600, "Total frames added in LIVE=%llu num_player_aud_frames_discarded_=%llu",
                    (unsigned long long)frames_added_in_live_.load(),
                    (unsigned long long)num_player_aud_frames_discarded_.load());
            mode_ = kPrimary;
            while (num_player_aud_frames_discarded_.load() < frames_added_in_live_.load()) {
                int n = (int)std::min<int64_t>(frames_added_in_live_ - num_player_aud_frames_discarded_, kReadFrames);
                if (Discard(primary_pipe_, n) < n)
                    break;
                num_player_aud_frames_discarded_ += n;
                TVO_LOG(APB_CAT, 600, "Discarded %d [%d %llu] frames", n, kReadFrames,
                        (unsigned long long)num_player_aud_frames_discarded_.load());
            }
            int64_t left = frames_added_in_live_ - num_player_aud_frames_discarded_;
            if (left <= 0) {
                TVO_LOG(APB_CAT, 600, "Total frames added in LIVE=%llu num_player_aud_frames_discarded_=%llu",
                        (unsigned long long)frames_added_in_live_.load(),
                        (unsigned long long)num_player_aud_frames_discarded_.load());
            } else {
                TVO_LOG(APB_CAT, 300, "NOT able to discard BALANCE audio frames in LiveOn state: [%llu %llu] %dms",
                        (unsigned long long)frames_added_in_live_.load(),
                        (unsigned long long)num_player_aud_frames_discarded_.load(), (int)(left / kFramesPerMs));
                balance_ += (int)left;
            }
            return;
        }
        if (render_->GetNumAudFramesAvailToWrite() < kReadFrames)
            return;
        while (render_->GetNumFramesQueuedInAlsa() < priming_level_frames_) {
            AudioBuffer buf;
            memset(&buf, 0, sizeof buf);
            if (secondary_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
                break;
            AudioBuffer stamp = buf;
            int written = WriteAudioToAudRender(&buf);
            buf.size = written;
            secondary_pipe_->ReadBufferDone(&buf);
            int64_t t = now_ms();
            int after = render_->GetNumFramesQueuedInAlsa();
            Compensate(&stamp, t, after);
            frames_added_in_live_ += written / (num_channels_ * 2);
        }
    }
    DrainPrimaryPipe();
}

void AudioPlaybackMain::Compensate(const AudioBuffer *buf, int64_t at_ms, int fab)
{
    int64_t expected = buf->timestamp_ms + loop_delay_ms_;
    int64_t actual = at_ms + fab / kFramesPerMs;
    int64_t after = now_ms();
    compensation_.Compensate((int)(expected - actual), after);
    TimingLog(expected, actual, after);
}

void AudioPlaybackMain::TimingLog(int64_t expected, int64_t actual, int64_t now)
{
    if (now - last_timing_log_ms_ <= kTimingLogMs)
        return;
    TVO_LOG(APB_CAT, 600, "Aloop: Exp: %lld Act: %lld diff = %d, ad = %f, sd=%f, nfi=%d, nfa=%d", (long long)expected,
            (long long)actual, (int)(expected - actual), (double)compensation_.AverageDeviation(),
            (double)compensation_.PreviousAverageDeviation(), FramesIn(secondary_pipe_),
            render_->GetNumFramesQueuedInAlsa());
    last_timing_log_ms_ = now;
}

void AudioPlaybackMain::DrainPrimaryPipe()
{
    while (num_player_aud_frames_discarded_.load() < frames_added_in_live_.load()) {
        int64_t diff = frames_added_in_live_ - num_player_aud_frames_discarded_;
        int n = (int)std::min<int64_t>(diff, kReadFrames);
        if (Discard(primary_pipe_, n) < n) {
            TVO_LOG(APB_CAT, 600, "DEBUG: Unable to DrainPrimaryPipe : to drop=%dms", (int)(diff / kFramesPerMs));
            return;
        }
        num_player_aud_frames_discarded_ += n;
    }
}

void AudioPlaybackMain::DrainSecondaryPipe()
{
    int64_t start = now_ms();
    AudioBuffer buf;
    memset(&buf, 0, sizeof buf);
    if (secondary_pipe_->ReadBuffer(&buf, ReadBytes()) == 0) {
        AudioBuffer stamp = buf;
        if (hold_ == 0)
            secondary_pipe_->ReadBufferDone(&buf);
        else
            hold_ = std::max(0, hold_ - kReadFrames);
        Compensate(&stamp, start, render_->GetNumFramesQueuedInAlsa());
    }
    int64_t now = now_ms();
    if (now - last_live_sync_ms_ > kLiveSyncMs) {
        last_live_sync_ms_ = now;
        SynchronizeSecondaryPipeData();
    }
}

void AudioPlaybackMain::SynchronizeSecondaryPipeData()
{
    AudioBuffer buf;
    memset(&buf, 0, sizeof buf);
    if (secondary_pipe_->ReadBuffer(&buf, ReadBytes()) < 0) {
        TVO_LOG(APB_CAT, 300, "Secondary Pipe has no data. Possibly NO input");
        return;
    }
    int fab = render_->GetNumFramesQueuedInAlsa();
    int64_t diff = buf.timestamp_ms + loop_delay_ms_ - now_ms() - fab / kFramesPerMs;
    if (diff >= -kSyncToleranceMs && diff <= kSyncToleranceMs)
        return;
    if (diff <= 0) {
        int64_t want = -diff * kFramesPerMs;
        int64_t got = Discard(secondary_pipe_, want);
        TVO_LOG(APB_CAT, 300, "%s: Discarding Audio samples C_Diff=%d Diff = %d, RemFrms=%d",
                "SynchronizeSecondaryPipeData", (int)diff, (int)(got / kFramesPerMs), (int)(want - got));
        return;
    }
    int ms = (int)std::min<int64_t>(diff, INT32_MAX / kFramesPerMs / 2);
    if (mode_.load() == kPrimary) {
        hold_ += ms * kFramesPerMs;
        TVO_LOG(APB_CAT, 400, "%s: Syncing Secondary pipe, Hold %dms", "SynchronizeSecondaryPipeData", ms);
    } else {
        AddSilence(ms);
        frames_added_in_live_ += (int64_t)ms * kFramesPerMs;
        TVO_LOG(APB_CAT, 400, "%s: Adding Silence = %dms", "SynchronizeSecondaryPipeData", ms);
    }
}

int AudioPlaybackMain::HandleSilenceInsertion()
{
    int64_t now = now_ms();
    if (last_steady_ts_ == 0)
        last_steady_ts_ = now;
    int fab = render_->GetNumFramesQueuedInAlsa();
    int total = FramesIn(secondary_pipe_) + fab;
    if (total < priming_level_frames_) {
        if (log_silence_add_ == 0)
            TVO_LOG(APB_CAT, 400, "Tot duration qed very low. Adding Silence [%d] [%d %d]ms ", total,
                    total / kFramesPerMs, priming_ms_);
        log_silence_add_ = (log_silence_add_ + 1) % 100;
        int ms = (priming_level_frames_ - total) / kFramesPerMs + 100;
        AddSilence(ms);
        return ms * kFramesPerMs;
    }
    AudioBuffer buf;
    memset(&buf, 0, sizeof buf);
    if (secondary_pipe_->ReadBuffer(&buf, ReadBytes()) < 0)
        return 0;
    int64_t diff = buf.timestamp_ms + loop_delay_ms_ - now - fab / kFramesPerMs;
    if (diff > -kSteadyDiffMs && diff < kSteadyDiffMs) {
        log_silence_add_ = 0;
        last_steady_ts_ = now;
        return 0;
    }
    if (now - last_steady_ts_ <= kSteadyWaitMs)
        return 0;
    if (diff <= 0) {
        TVO_LOG(APB_CAT, 300, "SilenceCompensation: Discarding Audio samples Diff = %d", (int)diff);
        secondary_pipe_->ReadBufferDone(&buf);
        return 0;
    }
    int ms = (int)std::min<int64_t>(diff, INT32_MAX / kFramesPerMs / 2);
    TVO_LOG(APB_CAT, 400, "Possible Signal Loss. Compensating by adding Silence = %dms", ms);
    AddSilence(ms);
    return ms * kFramesPerMs;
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
    /* in pieces: a long silence is more than the silence buffer holds and more than the render
     * converts at once */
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
        if (render_->WriteAudio(&buf) != 0) {
            TVO_LOG(APB_CAT, 0, "%s:%s: Write Audio FAILED", __FILE__, "AddSilence");
            abort();
        }
        silence_owed_frames_ -= piece;
    }
    return true;
}

int AudioPlaybackMain::WriteAudioToAudRender(AudioBuffer *buf)
{
    int written = buf->size;
    if (ac3_enabled_) {
        int at = aloop_burst_preamble_frame(buf, num_channels_);
        if (at > 0) {
            TVO_LOG(APB_CAT, 400, "Preamble not found at offset 0. off=%d", at);
            written = at * num_channels_ * 2;
        } else if (at < 0) {
            TVO_LOG(APB_CAT, 400, "Ac3_SYNC NOT FOUND ac3_offset=%d", buf->size / (num_channels_ * 2));
        }
    } else {
        /* the play time of its first sample: before the start, the queue airs from the start */
        int64_t base = now_ms();
        int64_t start = start_ms_.load();
        if (mode_.load() == kPriming && start > base)
            base = start;
        effects_.Process((uint64_t)(base + render_->GetNumFramesQueuedInAlsa() / kFramesPerMs), buf);
    }
    AudioBuffer out = *buf;
    out.size = written;
    if (written > 0 && render_->WriteAudio(&out) != 0) {
        TVO_LOG(APB_CAT, 0, "%s:%s: Write Audio FAILED", __FILE__, "WriteAudioToAudRender");
        abort();
    }
    return written;
}

} // namespace spotd

/* spotd's side of the audio loop owner's playback seam: the primary/secondary playback, for
 * the player-only and the looped modes */
bool aloop_playback_serves_mode(int mode)
{
    return mode == ALOOP_MODE_SPOTD_PLAYER || mode == ALOOP_MODE_SPOTD_LOOP;
}

AloopPlayback *aloop_playback_create(int mode, AudioPipe *live_pipe, AudioPipe *player_pipe, int delay_ms,
                                     int num_channels, int ac3_enabled, int priming_ms, const char *input)
{
    const bool loop = mode == ALOOP_MODE_SPOTD_LOOP;
    return new spotd::AudioPlaybackMain(player_pipe, live_pipe, delay_ms, num_channels, ac3_enabled, priming_ms,
                                        loop ? 1 : 0, loop ? input : nullptr);
}
