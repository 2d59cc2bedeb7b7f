/* VLoopCapture: the capture side of the live loop.
 *
 * Its thread ("VLoopCaptureTask") detects the input signal, sets up the capture component
 * (OMXCapture), and then every 17 ms moves the captured frames into VLoop_Display_Q with a due
 * time of capture time + the configured delay, gives displayed buffers back to the component,
 * keeps the frames between capture and output at the configured delay by asking the display
 * controller to skip or repeat frames, sends the loop keepalive, and resets the whole capture
 * path when frames stop coming. It owns the display port VLoop_Display_Q feeds: it enables it,
 * sets its area and switches the live picture on and off, and tells the overlay daemon and the
 * player's renderer when a switch reaches the screen.
 *
 * Mode 0 is the loop player (splicer), mode 1 the playout daemon (spotd, live picture switched by
 * time-stamped commands on /com.telvo.rova.vcapture).
 *
 * After StartTask the thread owns the object; the owner only sets the stop flag and joins. */
#ifndef VLOOP_CAPTURE_H
#define VLOOP_CAPTURE_H

#include "display_controller.h"
#include "omx_capture.h"
#include "tvo_event_handler.h"
#include "tvo_omx_cap_params.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>

#define VLOOP_OVERLAYD_MSGQ "/com.telvo.rova.overlayd"
#define VLOOP_AVRENDERER_MSGQ "/com.telvo.rova.spotd.avrenderer"
#define VLOOP_CAPTURE_MSG_SIZE 512

class VLoopCapture {
public:
    enum State {
        STATE_DETECT = 0,
        STATE_CAPTURE = 2,
        STATE_RESET = 3,
    };
    enum Mode {
        MODE_LOOP_PLAYER = 0,
        MODE_PLAYOUT = 1,
    };
    enum EvenType {
        EVENT_LIVE_ON = 0,
        EVENT_LIVE_OFF = 1,
    };

    /* Lets scheduled notices reach the task only while it exists. */
    struct Owner {
        std::mutex lock;
        VLoopCapture *task;
    };

    class VLoopEvDescriptor : public EventDescriptor {
    public:
        VLoopEvDescriptor(uint64_t due, std::shared_ptr<Owner> owner, EvenType type)
            : EventDescriptor(due), owner_(std::move(owner)), type_(type)
        {
        }
        void callback() override;
        EventDescriptor *create_copy_event() override { return new VLoopEvDescriptor(due_ms, owner_, type_); }
        EvenType Type() const { return type_; }

    private:
        std::shared_ptr<Owner> owner_;
        EvenType type_;
    };

    VLoopCapture(int state, int first_init, int mode, int keepalive_enabled, EventHandler *event_handler,
                 DisplayController *display, DisplayPortQueue *vloop_q, int num_display_bufs);
    ~VLoopCapture();
    VLoopCapture(const VLoopCapture &) = delete;
    VLoopCapture &operator=(const VLoopCapture &) = delete;

    /* Before the thread starts: derives the delay values and writes the capture buffer count
     * into `params` (aborts when the delay cannot be buffered); on HD-SDI switches the FPGA's
     * frequency lock to the SDI input. 0. */
    int Init(tvo_omx_cap_params *params);
    /* The owner's copy of the parameters (after Init). */
    void SetParams(const tvo_omx_cap_params &params) { params_ = params; }
    void SetFrameCounter(uint64_t n) { frame_counter_ = n; }
    /* The descriptor of /com.telvo.rova.vcapture, created by the owner. */
    void SetCommandQueue(mqd_t q) { cmd_q_ = q; }
    /* Starts "VLoopCaptureTask". 0, or the pthread_create error. */
    int StartTask();
    /* Sets the stop flag and joins the thread. */
    void Stop();

    static void *VLoopCaptureTaskWrapper(void *arg);

    /* 1 in the capture state, else 0. */
    int HasVcaptureStarted() const { return state_ == STATE_CAPTURE ? 1 : 0; }
    int GetState() const { return state_; }
    OMXCapture *GetOmxCapture() { return omx_; }
    /* Deinitialises and destroys the capture component the task holds (after Stop). */
    void DestroyOmxCapture();

    /* Capture buffer count for the delay: D - N + 10; aborts when it cannot be held. */
    int GetFrameDelayAtOmx(int width);
    /* 0 when the signal on the input is the configured one, else -1. */
    int DetectInputSignal();
    void LogBufStatus();
    /* Runs the graphics and renderer notices of a live switch (event handler thread). */
    void HandleEvent(EvenType type);

    uint64_t GetFrameCounter() const { return frame_counter_; }
    float GetAverageDelay() const { return avg_delay_; }

private:
    friend class VLoopCaptureTestAccess;

    void VLoopCaptureTask();
    void HandleCommand(const char *text);
    void ReadCommand();
    int OmxCaptureInit();
    void Process();
    void ReturnBuffers();
    void ComputeAverage();
    void AddDelaySample(int sample);
    void VideoCompensation();
    void TriggerLiveOn();
    void TriggerLiveOff();
    void ScheduleSwitchNotice(EvenType type, const char *what);
    void CheckAndPerformLiveSwitchInLockState();
    void HandleResetState();
    void SwitchGraphics(int liveon);
    void InformPlayerVideoRenderer(int liveon);
    void SendText(const char *queue, const char *text);
    int FramesInFlight();
    DisplayEngineMsgInterface GetEnablePortMsg(uint64_t time_ms);
    DisplayEngineMsgInterface GetModifyPortMsg(int32_t tag);
    DisplayEngineMsgInterface GetLiveOffMsg();
    /* Sleeps `ms`, returning early once the stop flag is set. */
    void SleepMs(unsigned ms);

    std::atomic<int> state_;
    int mode_;
    int first_init_;
    std::atomic<int> stop_{0};
    int keepalive_enabled_;

    /* from the parameters */
    tvo_omx_cap_params params_{};
    int32_t width_ = 0;
    int32_t height_ = 0;
    float frame_rate_ = 0;
    bool interlaced_expected_ = true;
    char iface_[32] = "";
    int32_t frame_delay_ = 0;
    double frame_duration_ms_ = 0;
    double delay_ms_ = 0;
    int window_ = 0;

    std::deque<int> delay_samples_;
    float avg_delay_ = 0;
    std::atomic<uint64_t> frame_counter_{0}; /* read by other threads (GetFrameCounter) */
    uint64_t correction_counter_ = 0;
    uint64_t last_capture_time_ = 0;
    uint64_t capture_time_counter_ = 0;
    int requested_live_ = 0;
    uint64_t switch_time_ = 0;
    int current_live_ = 0;
    uint64_t last_report_ms_ = 0;

    EventHandler *event_handler_;
    DisplayController *display_;
    DisplayPortQueue *vloop_q_;
    int num_display_bufs_;
    OMXCapture *omx_ = nullptr;
    mqd_t cmd_q_ = (mqd_t)-1;
    char msg_buf_[256];
    std::shared_ptr<Owner> owner_;

    pthread_t thread_{};
    bool thread_started_ = false;
};

#endif
