/* Model of the capture component "OMX.TI.VPSSM3.VFCC": one output port of YUYV frames captured
 * from the simulated HD-SDI input (tvo_sdi_input.h).
 *
 * While executing, a thread of its own waits for each programme frame of the input's standard
 * (25, 29.97 or 59.94 a second; frame k due at the programme's start + k periods) and captures it
 * into the oldest buffer the client has handed in: the numbered picture of tvo_frame_stamp.h at
 * the port's width and height, nFilledLen = width x height x 2, nTimeStamp = the frame's due time
 * in monotonic microseconds, then FillBufferDone. A frame that finds no buffer, falls into a
 * stall or has no signal is lost, as the hardware loses it. Injected faults of the input come out
 * here: a short frame (nFilledLen one byte short) or a swap (the second buffer completes first).
 * Buffers live in the simulated physical memory. */
#ifndef TVO_OMX_VFCC_CAPTURE_H
#define TVO_OMX_VFCC_CAPTURE_H

#include "omx_component.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tvo_omx {

class VfccCapture : public Component {
public:
    explicit VfccCapture(const std::string &name);
    ~VfccCapture() override;

    struct Stats {
        uint64_t delivered;   /* FillBufferDone with a frame */
        uint64_t no_buffer;   /* frames lost for want of a buffer */
        uint64_t stalled;     /* frames lost to a stall or a missing signal */
        uint64_t short_frames;
        uint64_t swapped;
        uint32_t last_number; /* programme number of the last frame delivered */
    };
    Stats GetStats() const;

protected:
    void StartProcessing() override;
    void StopProcessing() override;

private:
    void FrameThread();

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;

    mutable std::mutex stats_lock_;
    Stats stats_{};
};

Component *CreateVfccCapture(const char *name);

} // namespace tvo_omx

#endif
