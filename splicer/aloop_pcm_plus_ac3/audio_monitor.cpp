/* Level monitor of the captured network programme: two minutes of silence on either
 * monitored channel are logged, and the network peak of the level estimator is kept in a file
 * that carries it into the next run. Fed by the capture thread only. */
#include "aloop_capture.h"

#include "gain_estimator.h"
#include "tvo_log.h"
#include "tvo_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#define ACAP_CAT "com.telvo.rova.audio_classes"

namespace {

constexpr uint32_t kAmInitialized = 0xc0ffeeee;
constexpr int kSampleRate = 48000;
/* Samples of a monitored channel below this are silence. */
constexpr int kSilencePeak = 800;
constexpr int64_t kSilenceFrames = 120LL * kSampleRate; /* 2 minutes */
constexpr int64_t kPeakWriteFrames = 60LL * kSampleRate;

struct AudioMonitor {
    gain_estimator_t *est;
    FILE *peak_file;             /* open for writing; null when it cannot be */
    int64_t frames_since_write;
    int64_t silence_first;       /* frames of silence on channel 0 */
    int64_t silence_second;      /* frames of silence on channel channels / 2 */
};

AudioMonitor gs_am;
std::atomic<uint32_t> g_am_initialized{0};
/* The estimator's network peak, published for the trigger-detection thread. */
std::atomic<int> g_am_nw_peak{0};

int read_stored_peak(const std::string &path)
{
    int v = 0;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return 0;
    if (fscanf(f, "%d", &v) != 1)
        v = 0;
    fclose(f);
    return v;
}

void monitor_init()
{
    gs_am.frames_since_write = 0;
    gs_am.silence_first = 0;
    gs_am.silence_second = 0;
    const std::string path = tvo::path(AUDIO_MONITOR_PEAK_FILE);
    const int params[2] = {kSampleRate, read_stored_peak(path)};
    gs_am.est = gain_estimator_init(params);
    /* Not emptied here: the stored peak must survive a restart before the first write. */
    gs_am.peak_file = nullptr;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        gs_am.peak_file = fdopen(fd, "w");
        if (!gs_am.peak_file)
            close(fd);
    }
    TVO_LOG(AUDIO_MONITOR_CATEGORY, 600, "Aud Monitor INITIALIZED");
    g_am_initialized = kAmInitialized;
}

void write_peak(int peak)
{
    if (!gs_am.peak_file)
        return;
    /* Left-aligned in 5 characters, which covers every 16-bit peak, so the value always
     * replaces the previous one whole. */
    rewind(gs_am.peak_file);
    fprintf(gs_am.peak_file, "%-5d", peak);
    fflush(gs_am.peak_file);
}

} // namespace

int audio_monitor_update(const int16_t *samples, int num_channels, int num_samples)
{
    if (g_am_initialized != kAmInitialized)
        monitor_init();
    if (num_channels < 1 || num_samples < 0 || !gs_am.est)
        return 0;

    /* Frames of all channels: the sample count holds every channel's samples. */
    const int frames = num_samples / num_channels;
    gs_am.frames_since_write += frames;

    int peak_first = 0, peak_second = 0;
    const int second = num_channels / 2;
    for (int f = 0; f < frames; f++) {
        const int a = abs((int)samples[(size_t)f * num_channels]);
        const int b = abs((int)samples[(size_t)f * num_channels + second]);
        if (a > peak_first)
            peak_first = a;
        if (b > peak_second)
            peak_second = b;
    }

    if (frames == 0 || peak_first < kSilencePeak)
        gs_am.silence_first += frames;
    else
        gs_am.silence_first = 0;
    if (peak_second < kSilencePeak)
        gs_am.silence_second += frames;
    else
        gs_am.silence_second = 0;

    if (gs_am.silence_first > kSilenceFrames) {
        TVO_LOG(ACAP_CAT, 300, "AUD_MONITOR: Left audio input is silence for last 2 minutes\n");
        gs_am.silence_first = 0;
    }
    if (gs_am.silence_second > kSilenceFrames) {
        TVO_LOG(ACAP_CAT, 300, "AUD_MONITOR: Right audio input is silence for last 2 minutes\n");
        gs_am.silence_second = 0;
    }

    gain_estimator_register_peak_in_block(gs_am.est, peak_first > peak_second ? peak_first : peak_second, frames);
    g_am_nw_peak = ge_get_curr_nw_peak_pcm(gs_am.est);

    if (gs_am.frames_since_write > kPeakWriteFrames) {
        write_peak(ge_get_curr_nw_peak_pcm(gs_am.est));
        gs_am.frames_since_write = 0;
    }
    return 0;
}

int audio_monitor_get_curr_nw_peak() { return g_am_initialized == kAmInitialized ? g_am_nw_peak.load() : 0; }

void audio_monitor_reset()
{
    if (g_am_initialized != kAmInitialized)
        return;
    g_am_initialized = 0;
    g_am_nw_peak = 0;
    if (gs_am.peak_file)
        fclose(gs_am.peak_file);
    gain_estimator_deinit(gs_am.est);
    gs_am = AudioMonitor{};
}
