#include "vfcc_capture.h"

#include "tvo_frame_stamp.h"
#include "tvo_sdi_input.h"
#include "tvo_sim_thread.h"

#include <chrono>
#include <cstring>
#include <sys/prctl.h>
#include <time.h>

namespace tvo_omx {

namespace {

uint64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* How far behind the input the capture thread may fall and still deliver every frame. */
constexpr uint64_t kCatchUpNs = 200000000;

std::chrono::steady_clock::time_point at_ns(uint64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

} // namespace

VfccCapture::VfccCapture(const std::string &name) : Component(name)
{
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0, sizeof d);
    d.nPortIndex = 0;
    d.eDir = OMX_DirOutput;
    d.nBufferCountActual = 4;
    d.nBufferCountMin = 1;
    d.nBufferSize = 1920 * 1080 * 2;
    d.bEnabled = OMX_TRUE;
    d.eDomain = OMX_PortDomainVideo;
    d.format.video.nFrameWidth = 1920;
    d.format.video.nFrameHeight = 1080;
    d.format.video.nStride = 1920 * 2;
    d.format.video.eColorFormat = OMX_COLOR_FormatYCbYCr;
    d.bBuffersContiguous = OMX_TRUE;
    d.nBufferAlignment = 32;
    AddPort(d);
    AcceptParam(OMX_TI_IndexParamBuffMemType, sizeof(OMX_PARAM_BUFFER_MEMORYTYPE), true);
    AcceptParam(OMX_TI_IndexParamVFCCHwPortID, sizeof(OMX_PARAM_VFCC_HWPORT_ID), false);
    AcceptParam(OMX_TI_IndexParamVFCCHwPortProperties, sizeof(OMX_PARAM_VFCC_HWPORT_PROPERTIES), true);
}

VfccCapture::~VfccCapture()
{
    StopProcessing();
}

VfccCapture::Stats VfccCapture::GetStats() const
{
    std::lock_guard<std::mutex> g(stats_lock_);
    return stats_;
}

void VfccCapture::StartProcessing()
{
    std::lock_guard<std::mutex> g(lock_);
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = tvo::sim_thread(&VfccCapture::FrameThread, this);
}

void VfccCapture::StopProcessing()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void VfccCapture::FrameThread()
{
    prctl(PR_SET_NAME, "vfcc-capture", 0, 0, 0);
    tvo::sim_hardware_priority();
    std::unique_lock<std::mutex> g(lock_);
    uint64_t last_due = 0;
    while (!stop_) {
        uint32_t number = 0;
        uint64_t due = 0;
        /* The frame after the last one handled: never the same frame twice, and none skipped
         * because this thread was held up: the hardware wrote it on time, so it is delivered
         * late. Only after a hold-up longer than the capture could ride out does the model start
         * again from the present. */
        uint64_t from = mono_ns();
        if (from <= last_due || (last_due != 0 && from - last_due < kCatchUpNs))
            from = last_due + 1;
        if (!tvo_sdi_input_next_frame(from, &number, &due)) {
            cv_.wait_for(g, std::chrono::milliseconds(10), [this] { return stop_; });
            std::lock_guard<std::mutex> s(stats_lock_);
            stats_.stalled++;
            continue;
        }
        if (cv_.wait_until(g, at_ns(due), [this] { return stop_; }))
            break;
        last_due = due;
        g.unlock();

        if (tvo_sdi_input_stalled(due) || !tvo_sdi_input_standard()) {
            {
                std::lock_guard<std::mutex> s(stats_lock_); /* a leaf: never held while taking lock_ */
                stats_.stalled++;
            }
            g.lock();
            continue;
        }
        size_t pos = 0;
        bool swap = QueuedBuffers(0) >= 2 && tvo_sdi_input_take_swap();
        if (swap)
            pos = 1;
        OMX_BUFFERHEADERTYPE *h = TakeBuffer(0, pos);
        if (!h) {
            {
                std::lock_guard<std::mutex> s(stats_lock_);
                stats_.no_buffer++;
            }
            g.lock();
            continue;
        }
        OMX_PARAM_PORTDEFINITIONTYPE d = PortDef(0);
        int w = (int)d.format.video.nFrameWidth;
        int ht = (int)d.format.video.nFrameHeight;
        uint32_t frame_len = (uint32_t)w * (uint32_t)ht * 2;
        size_t room = h->nAllocLen < frame_len ? h->nAllocLen : frame_len;
        tvo_frame_draw(h->pBuffer, room, w, ht, number);
        bool shortened = tvo_sdi_input_take_short() != 0;
        h->nOffset = 0;
        h->nFilledLen = (uint32_t)room - (shortened ? 1 : 0);
        h->nTimeStamp = (OMX_TICKS)(due / 1000);
        h->nFlags = 0;
        tvo_sdi_input_log_capture(due, number); /* when the frame was complete at the input */
        {
            std::lock_guard<std::mutex> s(stats_lock_);
            stats_.delivered++;
            stats_.last_number = number;
            if (shortened)
                stats_.short_frames++;
            if (swap)
                stats_.swapped++;
        }
        ReturnBuffer(h);
        g.lock();
    }
}

Component *CreateVfccCapture(const char *name)
{
    return new VfccCapture(name);
}

} // namespace tvo_omx
