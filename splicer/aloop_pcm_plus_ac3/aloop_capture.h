/* Audio capture of the audio loop: reads the programme audio from an ALSA capture device,
 * stamps each piece with its capture time, writes it into the live pipe (and the AC-3 pipe in
 * AC-3 mode) and, in splicer, hands the same samples to trigger detection and the level
 * monitor. Log lines go to "com.telvo.rova.audio_classes". */
#ifndef ALOOP_ALOOP_CAPTURE_H
#define ALOOP_ALOOP_CAPTURE_H

#include "audio_pipe.h"
#include "tvo_buf_records.h"

#include <alsa/asoundlib.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>

typedef struct _aloop_capture_ctxt_t {
    snd_pcm_t *pcm;
    char dev_name[128];
    int num_channels;
    snd_pcm_uframes_t buffer_size;
    int start; /* 1: start the device before the next read */
    unsigned rate;
    snd_pcm_uframes_t period_size;
    int64_t total_frames;
    int64_t start_wall_ms;
} aloop_capture_ctxt_t;

/* Opens the device (ends the process when it cannot be opened); null when memory is short. */
aloop_capture_ctxt_t *aloop_capture_init(unsigned rate, int num_channels, const char *dev_name);
void aloop_capture_deinit(aloop_capture_ctxt_t *ctx);
/* Describes up to max_frames captured frames in place in buf, with the capture time of the
 * first of them (monotonic ms) in timestamp_ms; 0, or a negative error. */
int aloop_capture_audio(aloop_capture_ctxt_t *ctx, int max_frames, AudioBuffer *buf);

class AudioCaptureMain {
public:
    /* ac3_pipe: null outside AC-3 mode. announce: splicer feeds the level monitor and trigger
     * detection ("aud_new_buf"); spotd does not. The context stays the caller's. */
    AudioCaptureMain(int num_channels, aloop_capture_ctxt_t *ctx, AudioPipe *live_pipe, AudioPipe *ac3_pipe,
                     bool announce);
    ~AudioCaptureMain();

    /* Starts "AudioCaptureMainTask"; 0 or -1. */
    int StartTask();
    /* Sets the stop flag and waits for the thread. */
    void StopTask();
    static void *ThreadEntry(void *self);
    void AudioCaptureMainTask();
    bool Running() const;

private:
    std::atomic<int> stop_{0};
    int num_channels_;
    pthread_t thread_{};
    bool started_ = false;
    aloop_capture_ctxt_t *ctx_;
    AudioPipe *live_pipe_;
    AudioPipe *ac3_pipe_;
    bool announce_;
    std::atomic<int> running_{0};
};

/* Network level monitor of the captured programme. */
#define AUDIO_MONITOR_PEAK_FILE "/etc/curr_nw_aud_peak"
#define AUDIO_MONITOR_CATEGORY "com.telvo.rova.splicer.am"
/* Feeds one captured buffer: num_samples 16-bit samples of all channels. 0. */
int audio_monitor_update(const int16_t *samples, int num_channels, int num_samples);
/* The network peak PCM value, 0 before the first update. */
int audio_monitor_get_curr_nw_peak();
/* Forgets the monitor (tests). */
void audio_monitor_reset();

#endif
