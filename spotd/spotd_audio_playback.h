/* Playback thread of spotd's audio output. The output normally carries the media player
 * engine's audio (the primary pipe, the player pipe) and, when the live programme is looped,
 * switches to the live audio (the secondary pipe) for the windows the main task opens with
 * "switch_to_secondary <ms>" and closes with "switch_to_primary <ms>" on
 * "/com.telvo.rova.splicer.aloop". Playing starts at the time the audio render announces
 * ("aplay_start <ms>"); while one stream is on air the other is kept in step (the live pipe at
 * the loop delay, the player pipe drained by what the live window took); every switch is
 * softened by a fade, and DTMF tones ("play_dtmf_tone <sequence> <ms>") are mixed in on the
 * DTMF track through AudioEffects. The live audio steers the output clock compensation.
 *
 * All times are monotonic milliseconds. A live buffer's deviation is its time stamp + loop
 * delay - the time its first sample will play. Log lines go to "com.telvo.rova.audio_classes". */
#ifndef SPOTD_AUDIO_PLAYBACK_H
#define SPOTD_AUDIO_PLAYBACK_H

#include "aloop_playback.h"
#include "aud_render.h"
#include "audio_compensation.h"
#include "audio_effects.h"
#include "audio_pipe.h"

#include <mqueue.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace spotd {

/* Appends to `out` the pieces of `text` between `sep` characters, as a line reader splitting at
 * `sep` yields them (a trailing separator ends the last piece; it adds no empty one). */
void split(const std::string &text, char sep, std::vector<std::string> &out);

class AudioPlaybackMain : public AloopPlayback {
public:
    enum Mode { kPriming = 1, kPrimary = 2, kSecondary = 3 };
    enum Pending { kNoSwitch = 0, kToPrimary = 2, kToSecondary = 3 };
    static constexpr int kReadFrames = 1536;   /* one AC-3 burst period, 32 ms */
    static constexpr int kMinLeadMs = 300;     /* loop delay - priming ms, at least */
    static constexpr int kFadeMs = 1000;       /* the switch fade, centred on the switch */
    static constexpr int kSyncToleranceMs = 20;
    static constexpr int64_t kLiveSyncMs = 60000;

    /* aloop_flag: 1 when a capture feeds the secondary pipe. capture_device: the loop's input
     * (it decides whether the output clock is steered), or null. Ends the process when the loop
     * delay leaves less than 300 ms beyond the priming. */
    AudioPlaybackMain(AudioPipe *primary_pipe, AudioPipe *secondary_pipe, int loop_delay_ms, int num_channels,
                      int ac3_enabled, int priming_ms, int aloop_flag, const char *capture_device);
    ~AudioPlaybackMain() override;
    AudioPlaybackMain(const AudioPlaybackMain &) = delete;
    AudioPlaybackMain &operator=(const AudioPlaybackMain &) = delete;

    int StartTask() override;
    void StopTask() override;
    void SetPlayerComplete() override {}
    int GetNumFramesQueuedInAlsa() override { return render_->GetNumFramesQueuedInAlsa(); }

    static void *ThreadEntry(void *self);
    void AudioPlaybackMainTask();
    /* One turn of the thread without its sleep: a command, if any, then a pass of the mode. */
    void RunOnce();
    void HandleMsg(const char *msg);
    void ProcessPrimingMode();
    void ProcessPrimaryMode();
    void ProcessSecondaryPlayMode();

    int GetMode() const { return mode_.load(); }
    int PendingSwitch() const { return pending_switch_.load(); }
    int64_t StartTime() const { return start_ms_.load(); }
    int64_t FramesAddedInLive() const { return frames_added_in_live_.load(); }
    int64_t PlayerFramesDiscarded() const { return num_player_aud_frames_discarded_.load(); }
    int Balance() const { return balance_.load(); }
    int Hold() const { return hold_; }
    int DtmfTrack() const { return dtmf_track_; }
    AudioEffects &Effects() { return effects_; }
    AudioRender *Render() { return render_; }

private:
    int ReadBytes() const { return kReadFrames * num_channels_ * 2; }
    static int FramesIn(const AudioPipe *pipe);
    /* Reads and releases up to `frames` frames in reads of at most kReadFrames; the frames
     * released (fewer when the pipe runs short). */
    static int64_t Discard(AudioPipe *pipe, int64_t frames);
    /* Process the effects for the buffer's play time, then write it (up to a burst preamble in
     * AC-3 mode, without effects); the bytes written. */
    int WriteAudioToAudRender(AudioBuffer *buf);
    void CheckBurst(const AudioBuffer *buf) const;
    void DrainSecondaryPipe();
    void DrainPrimaryPipe();
    /* Drops what the balance still owes from the player pipe; true when none is owed. */
    bool DrainBalance();
    void SynchronizeSecondaryPipeData();
    /* The silence frames written (0 when none, or when samples were discarded instead). */
    int HandleSilenceInsertion();
    void TrimSecondaryToDelay();
    void Compensate(const AudioBuffer *buf, int64_t at_ms, int fab);
    void TimingLog(int64_t expected, int64_t actual, int64_t now);
    void AddSilence(int ms);
    bool PayOwedSilence();
    uint64_t FadeableSwitchTime(uint64_t switch_ms);
    void ScheduleFade(uint64_t switch_ms);

    AudioEffects effects_;
    AudioCompensation compensation_;
    pthread_t thread_{};
    bool started_ = false;
    AudioPipe *primary_pipe_;
    AudioPipe *secondary_pipe_;
    AudioRender *render_ = nullptr;
    mqd_t mq_ = (mqd_t)-1;
    std::atomic<int> stop_{0};
    std::atomic<int> mode_{kPriming};
    std::atomic<int> pending_switch_{kNoSwitch};
    int loop_delay_ms_;
    int num_channels_;
    int ac3_enabled_;
    unsigned char *silence_buf_ = nullptr;
    std::atomic<int64_t> start_ms_{-1};
    int64_t switch_to_primary_ms_ = -1;
    int64_t switch_to_secondary_ms_ = -1;
    std::atomic<int64_t> frames_added_in_live_{0};
    std::atomic<int64_t> num_player_aud_frames_discarded_{0};
    std::atomic<int> balance_{0};
    int hold_ = 0;
    int priming_ms_;
    int priming_level_frames_;
    int aloop_flag_;
    int64_t last_timing_log_ms_ = 0;
    int64_t last_live_sync_ms_ = 0;
    int dtmf_track_;
    int64_t silence_owed_frames_ = 0;
    /* silence handling */
    int64_t last_steady_ts_ = 0;
    int log_silence_add_ = 0;
};

} // namespace spotd

#endif
