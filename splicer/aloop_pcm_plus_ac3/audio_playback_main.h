/* Playback thread of splicer's audio loop. Reads the programme audio from the live pipe and
 * writes it to the audio render so that every sample airs exactly the loop delay after its
 * capture: priming first, then the loop, keeping the delay with silence insertion, sample
 * discarding and the output clock compensation. From a splice time announced on
 * "/com.telvo.rova.splicer.aloop" ("aloop_play_offset <ms>") it drains just enough live audio
 * that the media player engine's audio (the player pipe) starts airing then; when the player
 * has completed and its pipe runs low, the programme comes back.
 *
 * All times are monotonic milliseconds. A buffer's deviation is (its time stamp + loop delay)
 * - (now + frames queued in ALSA / 48): positive when it would air early.
 * Log lines go to "com.telvo.rova.audio_classes". */
#ifndef ALOOP_AUDIO_PLAYBACK_MAIN_H
#define ALOOP_AUDIO_PLAYBACK_MAIN_H

#include "aloop_playback.h"
#include "aud_render.h"
#include "audio_compensation.h"
#include "audio_pipe.h"

#include <mqueue.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#define ALOOP_COMMAND_QUEUE "/com.telvo.rova.splicer.aloop"

class AudioPlaybackMain : public AloopPlayback {
public:
    enum Mode { kPriming = 1, kLoop = 2, kLocalPlayback = 3 };
    static constexpr int kReadFrames = 1536;      /* one AC-3 burst period, 32 ms */
    static constexpr int kPrimingToleranceMs = 16;
    static constexpr int kSteadyDiffMs = 21;

    /* input: the capture device, "TS_IP_AUD_INP" or null; it decides whether the output
     * clock is steered. */
    AudioPlaybackMain(AudioPipe *live_pipe, AudioPipe *player_pipe, int loop_delay_ms, int num_channels,
                      int ac3_enabled, int priming_ms, const char *input);
    ~AudioPlaybackMain() override;
    AudioPlaybackMain(const AudioPlaybackMain &) = delete;
    AudioPlaybackMain &operator=(const AudioPlaybackMain &) = delete;

    /* Starts "AudioPlaybackMainTask"; 0 or -1. */
    int StartTask() override;
    /* Sets the stop flag and waits for the thread. */
    void StopTask() override;
    static void *ThreadEntry(void *self);
    void AudioPlaybackMainTask();

    /* One turn of the thread without its sleep: a command, if any, then a pass of the mode. */
    void RunOnce();
    void HandleMsg(const char *msg);
    void ProcessPrimingMode();
    void ProcessAloopMode();
    void ProcessLocPlaybackMode();
    void HandleSilenceInsertion();

    /* The player's audio has ended (any thread). */
    void SetPlayerComplete() override { pb_complete_.store(1); }
    /* Frames queued in ALSA (any thread). */
    int GetNumFramesQueuedInAlsa() override { return render_->GetNumFramesQueuedInAlsa(); }
    int GetMode() const { return mode_.load(); }
    int FramesToDrainBeforePlay() const { return nf_cap_to_alsa_before_play_; }
    int64_t SpliceTime() const { return splice_time_; }
    AudioCompensation &Compensation() { return compensation_; }
    AudioRender *Render() { return render_; }
    /* Milliseconds of silence written since construction. */
    int64_t SilenceWrittenMs() const { return silence_written_frames_ / 48; }

    /* The AC-3 aware write: in AC-3 mode a buffer is written up to the next burst preamble, so
     * that the following read starts at a burst. The bytes of buf written. */
    int WriteAudioToAudRender(AudioBuffer *buf);

private:
    int ReadFramesOf(AudioPipe *pipe) const;
    int ReadBytes() const { return kReadFrames * num_channels_ * 2; }
    /* Queues ms of silence; what the device has no room for now is written by later passes
     * before anything else. */
    void AddSilence(int ms);
    /* Writes owed silence as far as the device has room; true when none is left. */
    bool PayOwedSilence();
    void TimingLog(int64_t expected, int64_t actual, int64_t now);

    AudioCompensation compensation_;
    pthread_t thread_{};
    bool started_ = false;
    AudioPipe *live_pipe_;
    AudioPipe *player_pipe_;
    AudioRender *render_;
    mqd_t mq_ = (mqd_t)-1;
    std::atomic<int> mode_{kPriming};
    std::atomic<int> stop_{0};
    int loop_delay_ms_;
    int64_t priming_start_ms_ = -1;
    int priming_level_frames_;
    std::atomic<int> pb_complete_{0};
    std::atomic<int> nf_cap_to_alsa_before_play_{0}; /* read by other threads (tests) */
    int num_channels_;
    int64_t last_timing_log_ms_ = 0;
    int ac3_enabled_;
    unsigned char *silence_buf_;
    int silence_buf_bytes_;
    int64_t splice_time_ = 0;
    int64_t silence_owed_frames_ = 0;
    std::atomic<int64_t> silence_written_frames_{0}; /* read by other threads (tests) */
    /* silence handling: one playback per process */
    int64_t last_steady_ts_ = 0;
    int log_silence_add_ = 0;
    int hysterisis_count_ = 0;
};

#endif
