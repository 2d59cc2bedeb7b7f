#include "vloop_capture.h"
#include "tvo_time.h"

#include "j6_v4l2_capture.h"
#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_relay.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define VCAP_CAT "com.telvo.rova.vcapture"

namespace {

uint64_t now_ms() { return tvo_monotonic_ms(); }

constexpr unsigned kTurnMs = 17;
constexpr unsigned kDetectRetryMs = 3000;
constexpr unsigned kResetPauseMs = 3000;
constexpr uint64_t kStallMs = 500;
constexpr uint64_t kFirstFrameLimitMs = 6000;
constexpr uint64_t kReportPeriodMs = 30000;
constexpr int kMaxCorrection = 7;
constexpr int kMinPlayoutCaptureBufs = 10;

/* The detected frame interval (whole microseconds, as the driver reports it) belongs to the
 * configured rate when it is the configured period cut to the microsecond: 40000 for 25,
 * 33333 for 30 (29.97), 16666 for 60 (59.94). A comparison of rates in thousandths would turn
 * 16666 us into 60002 and never accept a 720p60 input. */
bool interval_matches(int32_t interval_us, float frame_rate)
{
    if (interval_us <= 0 || frame_rate <= 0)
        return false;
    return std::fabs(1e6 / (double)frame_rate - (double)interval_us) < 1.0;
}

} // namespace

/* ------------------------------------------------------------------------------ life cycle */

void VLoopCapture::VLoopEvDescriptor::callback()
{
    std::lock_guard<std::mutex> g(owner_->lock);
    if (owner_->task)
        owner_->task->HandleEvent(type_);
}

VLoopCapture::VLoopCapture(int state, int first_init, int mode, int keepalive_enabled, EventHandler *event_handler,
                           DisplayController *display, DisplayPortQueue *vloop_q, int num_display_bufs)
    : state_(state), mode_(mode), first_init_(first_init), keepalive_enabled_(keepalive_enabled),
      event_handler_(event_handler), display_(display), vloop_q_(vloop_q), num_display_bufs_(num_display_bufs),
      owner_(std::make_shared<Owner>())
{
    owner_->task = this;
    memset(msg_buf_, 0, sizeof msg_buf_);
}

VLoopCapture::~VLoopCapture()
{
    Stop();
    {
        /* notices still scheduled find no task */
        std::lock_guard<std::mutex> g(owner_->lock);
        owner_->task = nullptr;
    }
    DestroyOmxCapture();
}

int VLoopCapture::Init(tvo_omx_cap_params *params)
{
    state_ = STATE_DETECT;
    stop_ = 0;
    last_capture_time_ = 0;
    correction_counter_ = 0;
    current_live_ = 0;
    requested_live_ = 0;

    width_ = params->width;
    height_ = params->height;
    frame_rate_ = (float)params->frame_rate;
    interlaced_expected_ = params->interlaced == 1;
    snprintf(iface_, sizeof iface_, "%s", params->iface);
    frame_delay_ = params->frame_delay;
    params_ = *params;
    frame_duration_ms_ = frame_rate_ > 0 ? 1000.0 / frame_rate_ : 0;
    delay_ms_ = frame_duration_ms_ * frame_delay_;
    window_ = (int)(frame_rate_ * 60.0);
    if (window_ < 1)
        window_ = 1;
    delay_samples_.clear();
    avg_delay_ = 0;
    last_report_ms_ = now_ms();

    params->num_capture_bufs = GetFrameDelayAtOmx(width_);
    params_.num_capture_bufs = params->num_capture_bufs;

    if (strcmp(iface_, "HD-SDI") == 0) {
        FILE *f = fopen(tvo::path("/proc/fpga/freqlock/input").c_str(), "w");
        if (f) {
            fwrite("sdi", 1, 3, f);
            fclose(f);
        }
        f = fopen(tvo::path("/proc/fpga/freqlock/enable").c_str(), "w");
        if (f) {
            fprintf(f, "%d", 1);
            fclose(f);
        }
    }
    return 0;
}

int VLoopCapture::GetFrameDelayAtOmx(int width)
{
    int limit = width <= 720 ? 90 : (mode_ == MODE_PLAYOUT ? 45 : 60);
    if (limit + num_display_bufs_ >= frame_delay_) {
        int n = frame_delay_ - num_display_bufs_ + 10;
        /* In playout the display buffers may outnumber the delay (spotd gives the player all of
         * them), which leaves the capture a handful of buffers or a negative count: every
         * hiccup of the player, which paces the display, would then starve the capture into a
         * reset. It keeps at least ten of its own. */
        if (mode_ == MODE_PLAYOUT && n < kMinPlayoutCaptureBufs) {
            TVO_LOG(VCAP_CAT, 400, "Capture buffers for a delay of %d frames with %d display buffers: %d, raised to %d",
                    frame_delay_, num_display_bufs_, n, kMinPlayoutCaptureBufs);
            n = kMinPlayoutCaptureBufs;
        }
        return n;
    }
    TVO_LOG(VCAP_CAT, 0, "Could not Allocate buffers for %d frames. Max delay possible is %d", frame_delay_,
            limit + num_display_bufs_);
    abort();
}

int VLoopCapture::StartTask()
{
    int rc = pthread_create(&thread_, nullptr, VLoopCaptureTaskWrapper, this);
    if (rc == 0)
        thread_started_ = true;
    return rc;
}

void VLoopCapture::Stop()
{
    stop_ = 1;
    if (thread_started_) {
        pthread_join(thread_, nullptr);
        thread_started_ = false;
    }
}

void VLoopCapture::DestroyOmxCapture()
{
    if (omx_) {
        omx_->Deinit();
        delete omx_;
        omx_ = nullptr;
    }
}

void *VLoopCapture::VLoopCaptureTaskWrapper(void *arg)
{
    static_cast<VLoopCapture *>(arg)->VLoopCaptureTask();
    return nullptr;
}

void VLoopCapture::SleepMs(unsigned ms)
{
    while (ms > 0 && !stop_) {
        unsigned step = ms < 10 ? ms : 10;
        usleep(step * 1000);
        ms -= step;
    }
}

/* ------------------------------------------------------------------------------ the task */

void VLoopCapture::VLoopCaptureTask()
{
    prctl(PR_SET_NAME, "VLoopCaptureTask", 0, 0, 0);
    TVO_LOG(VCAP_CAT, 600, "VLoopCaptureTask ThreadId: %d", (int)syscall(SYS_gettid));
    for (;;) {
        if (stop_) {
            TVO_LOG(VCAP_CAT, 600, "Exiting Vcapture Thread.");
            return;
        }
        ReadCommand();
        switch (state_) {
        case STATE_DETECT:
            if (mode_ == MODE_LOOP_PLAYER || (display_ && display_->GetNumFilledOutputBufs() > 0)) {
                if (DetectInputSignal() == 0) {
                    TVO_LOG(VCAP_CAT, 600, "OmxCaptureInit Called %llu", (unsigned long long)now_ms());
                    /* a component that cannot be set up goes through the reset cycle */
                    state_ = OmxCaptureInit() == 0 ? STATE_CAPTURE : STATE_RESET;
                } else {
                    if (mode_ == MODE_PLAYOUT)
                        CheckAndPerformLiveSwitchInLockState();
                    SleepMs(kDetectRetryMs);
                }
            } else {
                SleepMs(1000);
            }
            break;
        case STATE_CAPTURE: {
            Process();
            SleepMs(kTurnMs);
            capture_time_counter_ += kTurnMs;
            uint64_t now = now_ms();
            if (last_capture_time_ != 0 && now > last_capture_time_ + kStallMs) {
                TVO_LOG(VCAP_CAT, 400, "Capture Stopped !!. Reset %llu %llu", (unsigned long long)now,
                        (unsigned long long)last_capture_time_);
                int rc = DetectInputSignal();
                TVO_LOG(VCAP_CAT, 600, "DetectInputSignal returned %d", rc);
                state_ = STATE_RESET;
                printf("Capture Stopped !!. Reset\n");
                fflush(stdout);
                LogBufStatus();
                if (display_)
                    display_->LogBufStatus();
            } else if (last_capture_time_ == 0 && capture_time_counter_ > kFirstFrameLimitMs) {
                state_ = STATE_RESET;
                TVO_LOG(VCAP_CAT, 600, "Too much time(%d ms) since getting first frame. RESET",
                        (int)capture_time_counter_);
            }
            break;
        }
        case STATE_RESET:
            HandleResetState();
            SleepMs(kResetPauseMs);
            vloop_q_->Reset();
            state_ = STATE_DETECT;
            capture_time_counter_ = 0;
            break;
        default:
            TVO_LOG(VCAP_CAT, 300, "Entered an invalid state %d in Vloop.", (int)state_);
            printf("Entered an invalid state %d in Vloop.\n", (int)state_);
            stop_ = 1;
            TVO_LOG(VCAP_CAT, 600, "Exiting Vcapture Thread.");
            return;
        }
    }
}

void VLoopCapture::ReadCommand()
{
    if (cmd_q_ == (mqd_t)-1)
        return;
    char buf[VLOOP_CAPTURE_MSG_SIZE + 1];
    ssize_t n = mq_receive(cmd_q_, buf, VLOOP_CAPTURE_MSG_SIZE, nullptr);
    if (n < 0) {
        if (errno == EAGAIN)
            return;
        TVO_LOG(VCAP_CAT, 300, "%s: mq_receive FAILED: %s", __func__, strerror(errno));
        abort();
    }
    buf[n] = '\0';
    if (n == 0)
        return;
    HandleCommand(buf);
}

void VLoopCapture::HandleCommand(const char *text)
{
    TVO_LOG(VCAP_CAT, 600, "In %s: Rcvd msg %s", "ReadVcaptureMsgQ", text);
    if (strcmp(text, "reset") == 0) {
        if (state_ == STATE_CAPTURE)
            state_ = STATE_RESET;
        else
            TVO_LOG(VCAP_CAT, 600, "Ignoring RESET when in state %d", (int)state_);
        return;
    }
    bool on = strncmp(text, "liveon", 6) == 0;
    bool off = !on && strncmp(text, "liveoff", 7) == 0;
    if (!on && !off)
        return;
    /* "liveon <ms>": the time is the second blank-separated token; without one the switch is
     * due at once */
    uint64_t when = 0;
    const char *p = strchr(text, ' ');
    if (p) {
        while (*p == ' ')
            p++;
        when = strtoull(p, nullptr, 10);
    }
    switch_time_ = when;
    if (on) {
        requested_live_ = 1;
        TVO_LOG(VCAP_CAT, 600, "live_on_off_params_.live_on_off_state_ = LIVEON %d", requested_live_);
    } else {
        requested_live_ = 0;
        if (state_ != STATE_CAPTURE)
            TriggerLiveOff();
    }
}

/* ------------------------------------------------------------------------------ detection */

int VLoopCapture::DetectInputSignal()
{
    j6_v4l2_capture_status_t st;
    uint32_t sx = 0, sy = 0;
    if (j6_v4l2_capture_autodetect(0, iface_, &st, &sx, &sy, 1) != OMX_ErrorNone) {
        printf("Error: autodetect failed\n");
        fflush(stdout);
        TVO_LOG(VCAP_CAT, 400, "Unable to capture frames. Video cable may not be connected");
        return -1;
    }
    float rate = st.frameInterval > 0 ? 1000000.0f / (float)st.frameInterval : 0.0f;
    if (st.frameWidth != width_ || st.frameHeight != height_ || !interval_matches(st.frameInterval, frame_rate_) ||
        (st.isInterlaced != 0) != interlaced_expected_) {
        TVO_LOG(VCAP_CAT, 600, "Got UNEXPECTED input signal. Width:%d, Height:%d FrameRate:%f, IsInterlaced:%d\n",
                st.frameWidth, st.frameHeight, rate, st.isInterlaced);
        return -1;
    }
    TVO_LOG(VCAP_CAT, 600, "Got input signal. Width:%d, Height:%d FrameRate:%f, IsInterlaced:%d\n", st.frameWidth,
            st.frameHeight, rate, st.isInterlaced);
    return 0;
}

int VLoopCapture::OmxCaptureInit()
{
    TVO_LOG(VCAP_CAT, 600, "Create OMXCapture object");
    omx_ = new OMXCapture();
    if (omx_->Init(&params_) != 0) {
        TVO_LOG(VCAP_CAT, 300, "Creation of OMXCapture object failed");
        delete omx_;
        omx_ = nullptr;
        return -1;
    }
    TVO_LOG(VCAP_CAT, 600, "Creation of OMXCapture object succeeded");
    TVO_LOG(VCAP_CAT, 600, "OMXCapture Start");
    omx_->Start();
    TVO_LOG(VCAP_CAT, 600, "OMXCapture Started");
    uint64_t started = now_ms();
    TVO_LOG(VCAP_CAT, 600, "OMXCapture Prime");
    omx_->Prime();
    TVO_LOG(VCAP_CAT, 600, "OMXCapture PrimeD !! ");

    uint64_t t = mode_ == MODE_LOOP_PLAYER ? 0 : (uint64_t)delay_ms_ + started - 100;
    vloop_q_->PutMsg(GetEnablePortMsg(t));
    if (mode_ == MODE_LOOP_PLAYER) {
        vloop_q_->PutMsg(GetModifyPortMsg(0));
    } else if (first_init_) {
        TriggerLiveOff();
        current_live_ = 0;
    }
    frame_counter_ = 0;
    first_init_ = 0;
    return 0;
}

/* ------------------------------------------------------------------------------ capturing */

void VLoopCapture::Process()
{
    /* Every frame waiting is taken: at 59.94 frames a second a frame arrives faster than one
     * 17 ms turn, and each frame keeps its own capture time. */
    OMX_BUFFERHEADERTYPE *h = nullptr;
    uint64_t t = 0;
    while (omx_ && omx_->GetFilledBuffer(&h, &t) == 0) {
        last_capture_time_ = t;
        VideoBufferInfo rec;
        rec.buffer = h->pBuffer;
        rec.filled_len = h->nFilledLen;
        rec.timestamp_ms = t + (uint64_t)delay_ms_;
        if (mode_ == MODE_PLAYOUT && requested_live_ != current_live_ && rec.timestamp_ms >= switch_time_) {
            if (requested_live_) {
                TVO_LOG(VCAP_CAT, 600, "Triggering LiveOn: curr_ts:%llu, liveon_ts:%llu",
                        (unsigned long long)rec.timestamp_ms, (unsigned long long)switch_time_);
                TriggerLiveOn();
            } else {
                TVO_LOG(VCAP_CAT, 600, "Triggering LiveOff: curr_ts:%llu, liveoff_ts:%llu",
                        (unsigned long long)rec.timestamp_ms, (unsigned long long)switch_time_);
                TriggerLiveOff();
            }
        }
        vloop_q_->PutFilledBuf(&rec);
        frame_counter_++;
        ComputeAverage();
        if (keepalive_enabled_)
            VLOOP_relayKeepaliveSend();
    }
    ReturnBuffers();
    VideoCompensation();
    uint64_t now = now_ms();
    if (now - last_report_ms_ > kReportPeriodMs) {
        last_report_ms_ = now;
        TVO_LOG(VCAP_CAT, 600, "Expected Delay = %d frames. Current Delay = %d (%d+%d+%d) frames.", frame_delay_,
                (int)avg_delay_, vloop_q_->count_filled(), vloop_q_->count_to_be_emptied(),
                display_ ? display_->GetNumFilledOutputBufs() : 0);
        LogBufStatus();
    }
}

void VLoopCapture::ReturnBuffers()
{
    if (!omx_)
        return;
    int kind;
    if (!vloop_q_->PeekBackwardKind(&kind) || kind == DisplayPortQueue::KIND_NO_BUF) {
        omx_->FillAvailableEmptyBuffer();
        return;
    }
    if (kind != DisplayPortQueue::KIND_EMPTY_BUF) {
        TVO_LOG(VCAP_CAT, 0, "MSG type is not supported on sink queue. Aborting");
        abort();
    }
    while (vloop_q_->PeekBackwardKind(&kind) && kind == DisplayPortQueue::KIND_EMPTY_BUF) {
        VideoBufferInfo *e = vloop_q_->GetEmptyBuf();
        if (e)
            omx_->FillThisBuffer(e->buffer);
    }
}

int VLoopCapture::FramesInFlight()
{
    return vloop_q_->count_filled() + vloop_q_->count_to_be_emptied() +
           (display_ ? display_->GetNumFilledOutputBufs() : 0);
}

void VLoopCapture::ComputeAverage()
{
    AddDelaySample(FramesInFlight());
}

void VLoopCapture::AddDelaySample(int sample)
{
    float w = (float)window_;
    if ((int)delay_samples_.size() < window_) {
        avg_delay_ += (float)sample / w;
        delay_samples_.push_back(sample);
    } else {
        avg_delay_ = (w * avg_delay_ - (float)delay_samples_.front() + (float)sample) / w;
        delay_samples_.push_back(sample);
        delay_samples_.pop_front();
    }
}

void VLoopCapture::VideoCompensation()
{
    float diff = avg_delay_ - (float)frame_delay_;
    if (diff >= -1.0f && diff <= 1.0f)
        return;
    if (!(frame_counter_ - correction_counter_ > (uint64_t)window_))
        return;
    correction_counter_ = frame_counter_;
    TVO_LOG(VCAP_CAT, 400, "Expected Delay = %d frames. Current Delay = %f frames.", frame_delay_, avg_delay_);
    int e = (int)avg_delay_ - frame_delay_;
    if (e <= 0) {
        TVO_LOG(VCAP_CAT, 400, "Repeating %d frame(s) to compensate for delay [%d %d]", -e, (int)avg_delay_,
                frame_delay_);
        vloop_q_->PutMsg(DisplayEngineMsgInterface::RepeatFrames(std::min(-e, kMaxCorrection)));
    } else {
        TVO_LOG(VCAP_CAT, 400, "Dropping %d frame(s) to compensate for delay.", e);
        vloop_q_->PutMsg(DisplayEngineMsgInterface::SkipFrames(std::min(e, kMaxCorrection)));
    }
}

/* ------------------------------------------------------------------------------ display messages */

DisplayEngineMsgInterface VLoopCapture::GetEnablePortMsg(uint64_t time_ms)
{
    return DisplayEngineMsgInterface::TogglePort(time_ms, 1, 0);
}

DisplayEngineMsgInterface VLoopCapture::GetModifyPortMsg(int32_t tag)
{
    CompositingParamsType p;
    memset(&p, 0, sizeof p);
    p.line_length = width_ * 2;
    p.num_areas = 1;
    CompositingArea &a = p.areas[0];
    a.w = width_;
    a.h = height_;
    a.mpd = 0;
    a.cw = width_;
    a.ch = height_;
    a.ix = a.iy = a.ox = a.oy = 0;
    a.area_tag = tag;
    a.bf = 0;
    return DisplayEngineMsgInterface::ModifyPort(p);
}

DisplayEngineMsgInterface VLoopCapture::GetLiveOffMsg()
{
    CompositingParamsType p;
    memset(&p, 0, sizeof p);
    p.line_length = width_ * 2;
    p.num_areas = 0;
    return DisplayEngineMsgInterface::ModifyPort(p);
}

/* ------------------------------------------------------------------------------ live switching */

void VLoopCapture::ScheduleSwitchNotice(EvenType type, const char *what)
{
    /* the moment the switch reaches the screen: the frames queued before it, less five */
    double ahead = frame_duration_ms_ * (double)(FramesInFlight() - 5);
    uint64_t now = now_ms();
    uint64_t due = ahead > 0 ? now + (uint64_t)ahead : now;
    TVO_LOG(VCAP_CAT, 600, "%s:Schedule GFX switch at %llu", what, (unsigned long long)due);
    if (event_handler_) {
        VLoopEvDescriptor ev(due, owner_, type);
        event_handler_->ScheduleEvent(&ev);
    }
}

void VLoopCapture::TriggerLiveOn()
{
    vloop_q_->PutMsg(GetModifyPortMsg(2));
    current_live_ = 1;
    ScheduleSwitchNotice(EVENT_LIVE_ON, "In TriggerLiveOn");
    TVO_LOG(VCAP_CAT, 600, "In TriggerLiveOn");
}

void VLoopCapture::TriggerLiveOff()
{
    vloop_q_->PutMsg(GetLiveOffMsg());
    current_live_ = 0;
    ScheduleSwitchNotice(EVENT_LIVE_OFF, "In TriggerLiveOFF");
}

void VLoopCapture::CheckAndPerformLiveSwitchInLockState()
{
    if (requested_live_ == current_live_)
        return;
    uint64_t now = now_ms();
    double ahead = frame_duration_ms_ * (double)(vloop_q_->count_to_be_filled() + vloop_q_->count_to_be_emptied());
    if ((double)now + ahead < (double)switch_time_)
        return;
    if (requested_live_) {
        TVO_LOG(VCAP_CAT, 600, "Triggering LiveOn: curr_ts:%llu, liveon_ts:%llu", (unsigned long long)now,
                (unsigned long long)switch_time_);
        vloop_q_->PutMsg(GetEnablePortMsg(0));
        vloop_q_->PutMsg(DisplayEngineMsgInterface::Blackout());
        TriggerLiveOn();
    } else {
        TVO_LOG(VCAP_CAT, 600, "Triggering LiveOff: curr_ts:%llu, liveoff_ts:%llu", (unsigned long long)now,
                (unsigned long long)switch_time_);
        TriggerLiveOff();
    }
}

void VLoopCapture::HandleEvent(EvenType type)
{
    int liveon = type == EVENT_LIVE_ON ? 1 : 0;
    SwitchGraphics(liveon);
    InformPlayerVideoRenderer(liveon);
}

void VLoopCapture::SendText(const char *queue, const char *text)
{
    mqd_t q = mq_open(queue, O_RDWR | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return;
    mq_send(q, text, strlen(text) + 1, 1);
    mq_close(q);
}

void VLoopCapture::SwitchGraphics(int liveon)
{
    snprintf(msg_buf_, sizeof msg_buf_, "action=set_liveon_mode, liveon=%d", liveon);
    TVO_LOG(VCAP_CAT, 600, "%s:Sending msg to Graphicsd: %s", __func__, msg_buf_);
    SendText(VLOOP_OVERLAYD_MSGQ, msg_buf_);
}

void VLoopCapture::InformPlayerVideoRenderer(int liveon)
{
    snprintf(msg_buf_, sizeof msg_buf_, "set_liveon_mode %d", liveon);
    TVO_LOG(VCAP_CAT, 600, "%s:Sending msg to PlayerVideoRenderer: %s", __func__, msg_buf_);
    SendText(VLOOP_AVRENDERER_MSGQ, msg_buf_);
}

/* ------------------------------------------------------------------------------ reset */

void VLoopCapture::HandleResetState()
{
    TVO_LOG(VCAP_CAT, 600, "============Vloop Reset===============");
    if (keepalive_enabled_)
        VLOOP_relayKeepaliveSendFatalSate();

    /* Every buffer the display still holds comes back before the component goes; returned ones
     * leave circulation. */
    int sleeps = 0;
    while (!stop_) {
        int kind;
        if (vloop_q_->PeekBackwardKind(&kind) && kind == DisplayPortQueue::KIND_EMPTY_BUF) {
            vloop_q_->GetEmptyBuf();
            continue;
        }
        if (vloop_q_->count_empty() == 0 && vloop_q_->count_filled() == 0 && vloop_q_->count_to_be_emptied() == 0)
            break;
        if (sleeps % 200 == 0) {
            TVO_LOG(VCAP_CAT, 600, "RESET State: Buffers with display are:");
            LogBufStatus();
        }
        sleeps++;
        usleep(5000);
    }
    LogBufStatus();
    vloop_q_->PutMsg(DisplayEngineMsgInterface::Blackout());
    DestroyOmxCapture();
    last_capture_time_ = 0;
    TVO_LOG(VCAP_CAT, 600, "============Vloop Reset Completed ===============");
}

void VLoopCapture::LogBufStatus()
{
    if (omx_)
        omx_->LogBufStatus();
    TVO_LOG(VCAP_CAT, 600, "display_q: f=%d, e=%d, tbf=%d, tbe=%d, t=%d\n", vloop_q_->count_filled(),
            vloop_q_->count_empty(), vloop_q_->count_to_be_filled(), vloop_q_->count_to_be_emptied(),
            vloop_q_->count_total());
}
