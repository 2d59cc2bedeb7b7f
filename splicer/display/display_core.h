/* DisplayCore: feeds the composed frames of V4L2_DISPLAY_Q to the video output device and
 * gives each buffer back once the device has shown it. Streaming starts at the first frame's
 * due time, so the configured loop delay is reached before anything goes to air; after that
 * the device's own frame clock sets the pace. */
#ifndef DISPLAY_CORE_H
#define DISPLAY_CORE_H

#include "tvo_bufq.h"
#include "v4l2_display.h"

#include <atomic>
#include <cstdint>
#include <vector>
#include <pthread.h>

class DisplayCore {
public:
    enum State {
        STATE_IDLE = 0,
        STATE_PRIME = 1,
        STATE_WAIT = 2, /* for the first frame's due time */
        STATE_RUN = 3,
        STATE_RESET = 4,
    };

    /* Opens the display for the buffers of `q` (its record count) and starts the core thread
     * in the prime state. */
    DisplayCore(TvoBufQ<VideoBufferInfo> *q, int width, int height);
    /* Stops and joins the thread, closes the display. */
    ~DisplayCore();
    DisplayCore(const DisplayCore &) = delete;
    DisplayCore &operator=(const DisplayCore &) = delete;

    static void *DisplayCoreTaskWrapper(void *arg);

    /* Stops streaming and returns once the core thread has gone idle. */
    void ResetDiplayCore();
    /* Lets the core prime new frames again after a reset. */
    void PullDisplayCoreOutofReset();
    void LogBufStatus();

    int GetState() const { return state; }
    uint64_t GetFramesShown() const { return frames_shown; }
    /* A vsync instant: when the buffer last given back went on air; 0 while not streaming. */
    uint64_t GetVsyncAnchor() const { return vsync_anchor_ms; }
    /* Odd while the anchor moves on to a shown buffer and that buffer goes back to the display
     * queue; read before and after, it tells a reader whether the anchor and the queue's counts
     * it read belong together. */
    uint32_t GetGiveBackSequence() const { return give_back_sequence; }
    uint64_t GetFirstFrameTime() const { return first_frame_time; }
    bool IsDisplayOpen() const { return handle != nullptr; }

private:
    void DisplayCoreTask();
    void PrimeV4l2();
    void DisplayProcessFrames();
    void QueueRecord(const VideoBufferInfo *rec);
    void GiveBackShown(unsigned char *buffer);
    void GiveBackRefused();
    bool WaitShownBuffer();

    TvoBufQ<VideoBufferInfo> *display_q;
    pthread_t thread;
    bool thread_started = false;
    v4l2_display_handle *handle = nullptr;
    int width;
    int height;
    std::atomic<int> stop{0};
    std::atomic<int> state{STATE_IDLE};
    std::atomic<uint64_t> first_frame_time{0};
    int next_index = 0;
    int num_bufs = 0;
    std::atomic<uint64_t> frames_shown{0};
    std::atomic<uint64_t> vsync_anchor_ms{0};
    std::atomic<uint32_t> give_back_sequence{0};
    uint64_t last_status_time = 0;
    /* Buffers handed to the device since the last reset, in the order V4L2_DISPLAY_Q handed
     * them out; `refused` marks one that the device would not queue. At most the queue's
     * records, room made once. Core thread only. */
    struct Queued {
        unsigned char *buffer;
        bool refused;
    };
    std::vector<Queued> in_device;
};

#endif
