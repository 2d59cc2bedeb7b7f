/* OMXCapture: the client of the capture component "OMX.TI.VPSSM3.VFCC". It allocates the frame
 * buffers, keeps the component supplied with at most ten of them, time-stamps each captured frame
 * on arrival and queues it for the capture task (VLoopCapture), which hands the buffers back by
 * address once the display has shown them. A frame that comes back short or out of order makes
 * it ask the capture task for a reset, once per instance.
 *
 * The component's callbacks run on its own threads; the capture task calls GetFilledBuffer,
 * FillThisBuffer and FillAvailableEmptyBuffer. One mutex guards the three buffer lists, the reset
 * flag and the address map. */
#ifndef OMX_CAPTURE_H
#define OMX_CAPTURE_H

#include "omx_il.h"
#include "tvo_omx_cap_params.h"
#include "tvo_semp.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#define VCAPTURE_MSGQ "/com.telvo.rova.vcapture"

class OMXCapture {
public:
    struct CaptureBufInfo {
        uint64_t capture_time_ms; /* monotonic ms at which the frame completed (filled list) */
        OMX_BUFFERHEADERTYPE *header;
    };

    /* Buffers with the component at most; the rest wait in the empty list. */
    static constexpr int kMaxWithComponent = 10;

    OMXCapture();
    ~OMXCapture();
    OMXCapture(const OMXCapture &) = delete;
    OMXCapture &operator=(const OMXCapture &) = delete;

    /* Creates the component, sets it up and brings it to Idle with its buffers. 0, or -1 after
     * undoing what was done (the component is then freed). */
    int Init(const tvo_omx_cap_params *params);
    int Start();
    /* Hands every buffer to the component (at most ten at a time, the rest wait). */
    int Prime();
    /* The oldest captured frame: 0, or -1 when none is waiting. */
    int GetFilledBuffer(OMX_BUFFERHEADERTYPE **header, uint64_t *capture_time_ms);
    /* Gives a buffer back by its address and hands waiting buffers to the component. */
    int FillThisBuffer(unsigned char *address);
    void FillAvailableEmptyBuffer();
    /* Stops and frees the component; harmless after a failed Init. */
    int Deinit();
    void LogBufStatus();
    void SendMsgToVcaptureMain(const char *text, int length);

    static OMX_ERRORTYPE omx_EventHandler(OMX_HANDLETYPE component, OMX_PTR app_data, OMX_EVENTTYPE event,
                                          OMX_U32 data1, OMX_U32 data2, OMX_PTR event_data);
    static OMX_ERRORTYPE omx_EmptyBufferDone(OMX_HANDLETYPE component, OMX_PTR app_data, OMX_BUFFERHEADERTYPE *buf);
    static OMX_ERRORTYPE omx_FillBufferDone(OMX_HANDLETYPE component, OMX_PTR app_data, OMX_BUFFERHEADERTYPE *buf);

    /* Snapshots of the lists (tests, status). */
    int NumFilled();
    int NumEmpty();
    int NumToBeFilled();
    int NumBuffers() const { return num_buffers_; }
    bool ResetRequested();
    OMX_HANDLETYPE Handle() const { return handle_; }
    uint32_t FrameLength() const { return frame_len_; }

private:
    OMX_ERRORTYPE EventHandler(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2);
    void FillBufferDone(OMX_BUFFERHEADERTYPE *buf);
    void SetCaptureParams();
    void RequestReset(); /* with the mutex held */
    void LogBufStatusLocked();
    void Teardown();     /* undoes a part-done Init */

    OMX_HANDLETYPE handle_ = nullptr;
    OMX_CALLBACKTYPE callbacks_{};

    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t frame_len_ = 0;
    int32_t iface_kind_ = 0;
    int32_t frame_rate_ = 0;
    char mode_[16] = "";
    char iface_[32] = "";
    int num_buffers_ = 0;

    std::vector<OMX_BUFFERHEADERTYPE *> headers_;           /* allocation order */
    std::map<unsigned char *, OMX_BUFFERHEADERTYPE *> by_address_;
    std::list<CaptureBufInfo> filled_;
    std::list<OMX_BUFFERHEADERTYPE *> to_be_filled_;
    std::list<OMX_BUFFERHEADERTYPE *> empty_;
    bool reset_requested_ = false;
    bool stopping_ = false; /* Deinit has begun */
    std::mutex lock_;

    semp state_sem_;
    semp port_sem_;
    semp eos_sem_;
    bool sems_ = false;
    bool ready_ = false; /* Init succeeded and Deinit has not run */

    /* video fingerprint feed: kept off (no capture frame goes to the fingerprint task) */
    int vfp_enabled_ = 0;
    int vfp_mqd_ = -1;
};

#endif
