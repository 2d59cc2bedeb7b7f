/* DisplayController: turns two input streams of frames into one output stream.
 *
 * Port 0 (in splicer the live loop, VLoop_Display_Q) sets the pace: one output frame is
 * composed per port-0 frame and carries that frame's due time. Port 1 (in splicer the player,
 * Player_Display_Q) is composed on top when it is on. Each producer sends display messages in
 * order with its frames (toggle, modify, skip, repeat, blackout, reset). The VideoCompositor
 * copies the frames into an empty display buffer, and the DisplayCore shows it. */
#ifndef DISPLAY_CONTROLLER_H
#define DISPLAY_CONTROLLER_H

#include "display_core.h"
#include "tvo_bufq.h"
#include "tvo_display_msg.h"
#include "tvo_msg_excg.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

class VideoCompositor;

typedef BufMsgExcgQ<VideoBufferInfo, DisplayEngineMsgInterface> DisplayPortQueue;

class DisplayController {
public:
    enum PortStatusType {
        PORT_INACTIVE = 0,
        PORT_ACTIVE = 1,
        PORT_BLACK = 2,
    };

    struct RepeatParams {
        VideoBufferInfo *last_frame; /* the frame fetched last, held while repeats remain */
        int32_t frames_to_repeat;
    };

    /* Builds the compositor, the display buffers and the display core, and starts the
     * threads. `frame_rate` is in frames per second (25, 30, 60); spotd passes 2500, which
     * gives a frame duration of 0. A frame rate of 0 or less ends the process. */
    DisplayController(DisplayPortQueue *port0, DisplayPortQueue *port1, int width, int height, int num_bufs,
                      int frame_rate);
    /* Stops and joins the threads and frees the display buffers. */
    ~DisplayController();
    DisplayController(const DisplayController &) = delete;
    DisplayController &operator=(const DisplayController &) = delete;

    static void *DisplayControllerTaskWrapper(void *arg);

    /* Composed frames not yet given back by the display. */
    int GetNumFilledOutputBufs();
    /* Waits for an empty display buffer and hands it out for filling. */
    VideoBufferInfo *GetEmptyOutputBuffer();
    void LogBufStatus();

    PortStatusType GetPortStatus(int port) const { return (PortStatusType)port_status[port & 1].load(); }
    uint64_t GetFramesComposed() const { return frames_composed; }
    uint64_t GetNextOutputTime() const { return next_output_time; }
    double GetFrameDuration() const { return frame_duration; }
    DisplayCore *GetDisplayCore() { return display_core; }
    VideoCompositor *GetCompositor() { return compositor; }
    TvoBufQ<VideoBufferInfo> *GetDisplayQueue() { return &display_q; }
    /* Holds a port's frames to their due times when another port sets the pace (spotd: the
     * player on port 0, the live loop on port 1): a frame whose due time has passed the slot
     * the next composed frame airs in is given back unseen, also while port 0 keeps the
     * controller waiting, so the frames between capture and screen stay at the loop's delay
     * and the producer never runs out of buffers. `frame_ms` is the port's frame period; 0
     * turns the hold off. Call before frames flow. */
    void HoldPortToDueTimes(int port, double frame_ms);
    uint64_t GetLateFramesDropped(int port) const { return late_dropped[port & 1]; }

private:
    void DisplayControllerTask();
    int HandleMsg(DisplayPortQueue *q, int port);
    VideoBufferInfo *FetchPortFrame(int port);
    VideoBufferInfo *ActiveFetch(int port);
    VideoBufferInfo *BlackFetch(int port);
    void InactiveFetch(int port);
    bool WaitKind(DisplayPortQueue *q, int *kind);
    void SetBlackoutMode(int port);
    void ResetSkipRepeatParams(int port);
    void VideoReset();
    int AllocateV4L2Buffers(int count);
    void PutDisplayBuffersBack();
    void GenerateBlackFrame();
    void PutBuffers(VideoBufferInfo *f0, VideoBufferInfo *f1, VideoBufferInfo *out);
    bool IsPortFrame(const VideoBufferInfo *f) const;
    bool IsLate(int port, const VideoBufferInfo &f, uint64_t now);
    double NextAirSlot(double period, uint64_t now);
    void DropLateFrames(int port);

    DisplayPortQueue *port_q[2];
    int width;
    int height;
    int num_bufs;
    uint32_t frame_len;
    double frame_duration;

    std::atomic<int> port_status[2];
    int32_t frames_to_skip[2];
    RepeatParams repeat[2];
    /* A frame held for repeating when its repeats were cancelled: given back at the end of
     * the cycle, so the producer gets every buffer back. */
    VideoBufferInfo *release_pending[2];

    std::atomic<uint64_t> next_output_time{0};
    VideoBufferInfo black_frame;
    uint32_t black_phys = 0;

    unsigned char *cmem_block = nullptr;
    uint32_t cmem_phys = 0;

    VideoCompositor *compositor = nullptr;
    TvoBufQ<VideoBufferInfo> display_q;
    DisplayCore *display_core = nullptr;

    pthread_t thread;
    bool thread_started = false;
    std::atomic<int> stop{0};
    std::atomic<uint64_t> frames_composed{0};
    std::atomic<double> hold_frame_ms[2] = {{0}, {0}};
    std::atomic<uint64_t> late_dropped[2] = {{0}, {0}};
};

#endif
