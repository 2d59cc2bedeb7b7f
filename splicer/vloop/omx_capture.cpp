#include "omx_capture.h"
#include "tvo_time.h"

#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_omx_cap_com.h"

#include <fcntl.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#define VCAP_CAT "com.telvo.rova.vcapture"

namespace {

uint64_t now_ms() { return tvo_monotonic_ms(); }

const char *state_name(OMX_U32 s)
{
    switch (s) {
    case OMX_StateInvalid: return "OMX_StateInvalid \n";
    case OMX_StateLoaded: return "OMX_StateLoaded \n";
    case OMX_StateIdle: return "OMX_StateIdle \n";
    case OMX_StateExecuting: return "OMX_StateExecuting \n";
    case OMX_StatePause: return "OMX_StatePause\n";
    case OMX_StateWaitForResources: return "OMX_StateWaitForResources\n";
    default: return "";
    }
}

} // namespace

OMXCapture::OMXCapture() {}

OMXCapture::~OMXCapture()
{
    Deinit();
}

/* ------------------------------------------------------------------------------- set-up */

int OMXCapture::Init(const tvo_omx_cap_params *params)
{
    width_ = params->width;
    height_ = params->height;
    frame_len_ = (uint32_t)width_ * (uint32_t)height_ * 2;
    iface_kind_ = params->iface_kind;
    frame_rate_ = params->frame_rate;
    snprintf(mode_, sizeof mode_, "%s", params->mode);
    snprintf(iface_, sizeof iface_, "%s", params->iface);
    num_buffers_ = params->num_capture_bufs + 10;
    reset_requested_ = false;
    callbacks_.EventHandler = omx_EventHandler;
    callbacks_.EmptyBufferDone = omx_EmptyBufferDone;
    callbacks_.FillBufferDone = omx_FillBufferDone;
    /* the fingerprint feed is taken from the parameters and then switched off */
    vfp_enabled_ = params->vfp_method;
    vfp_enabled_ = 0;
    vfp_mqd_ = -1;

    OMX_ERRORTYPE err = OMX_GetHandle(&handle_, (OMX_STRING) "OMX.TI.VPSSM3.VFCC", this, &callbacks_);
    TVO_LOG(VCAP_CAT, 600, " capture component is created \n");
    if (err != OMX_ErrorNone || !handle_) {
        TVO_LOG(VCAP_CAT, 300, "Error in Get Handle function : %s \n", tvo_omx_cap_com_ErrorToStr(err));
        handle_ = nullptr;
        return -1;
    }

    semp_init(&state_sem_, 0);
    semp_init(&port_sem_, 0);
    semp_init(&eos_sem_, 0);
    sems_ = true;

    SetCaptureParams();

    OMX_SendCommand(handle_, OMX_CommandPortEnable, 0, nullptr);
    semp_pend(&port_sem_);

    printf("OMX_SendCommand OMX_CommandStateSet  OMX_StateIdle\n");
    err = OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    if (err != OMX_ErrorNone) {
        TVO_LOG(VCAP_CAT, 300, "Error in SendCommand()-OMX_StateIdle State set : %s \n",
                tvo_omx_cap_com_ErrorToStr(err));
        Teardown();
        return -1;
    }

    printf("Allocating buffers====== ");
    fflush(stdout);
    for (int i = 0; i < num_buffers_; i++) {
        OMX_BUFFERHEADERTYPE *h = nullptr;
        err = OMX_AllocateBuffer(handle_, &h, 0, this, frame_len_);
        if (err != OMX_ErrorNone || !h) {
            TVO_LOG(VCAP_CAT, 300, "Capture: Error in OMX_AllocateBuffer() : %s \n", tvo_omx_cap_com_ErrorToStr(err));
            Teardown();
            return -1;
        }
        std::lock_guard<std::mutex> g(lock_);
        headers_.push_back(h);
        by_address_[h->pBuffer] = h;
    }
    TVO_LOG(VCAP_CAT, 600, " Capture outport buffers allocated %d buffers \n", num_buffers_);
    semp_pend(&state_sem_);
    TVO_LOG(VCAP_CAT, 600, " Capture is in IDLE state \n");
    ready_ = true;
    return 0;
}

void OMXCapture::SetCaptureParams()
{
    OMX_PARAM_PORTDEFINITIONTYPE def;
    memset(&def, 0, sizeof def);
    OMX_INIT_PARAM(&def);
    def.nPortIndex = 0;
    OMX_ERRORTYPE err = OMX_GetParameter(handle_, OMX_IndexParamPortDefinition, &def);
    if (err != OMX_ErrorNone)
        TVO_LOG(VCAP_CAT, 300, "failed to read the capture port definition: %s", tvo_omx_cap_com_ErrorToStr(err));
    def.nBufferCountActual = (OMX_U32)num_buffers_;
    def.nBufferSize = frame_len_;
    TVO_LOG(VCAP_CAT, 600, "Buffer Size computed: %u\n", (unsigned)def.nBufferSize);
    def.format.video.nFrameWidth = (OMX_U32)width_;
    def.format.video.nFrameHeight = (OMX_U32)height_;
    def.format.video.nStride = width_ * 2;
    def.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
    def.format.video.eColorFormat = OMX_COLOR_FormatYCbYCr;
    err = OMX_SetParameter(handle_, OMX_IndexParamPortDefinition, &def);
    if (err != OMX_ErrorNone)
        TVO_LOG(VCAP_CAT, 300, "failed to set the capture port definition: %s", tvo_omx_cap_com_ErrorToStr(err));
    TVO_LOG(VCAP_CAT, 600, "set input port params (width = %u, height = %u)", (unsigned)width_, (unsigned)height_);

    OMX_PARAM_BUFFER_MEMORYTYPE mem;
    memset(&mem, 0, sizeof mem);
    OMX_INIT_PARAM(&mem);
    mem.nPortIndex = 0;
    mem.eBufMemoryType = OMX_BUFFER_MEMORY_TILED;
    if (OMX_SetParameter(handle_, OMX_TI_IndexParamBuffMemType, &mem) != OMX_ErrorNone)
        TVO_LOG(VCAP_CAT, 300, "failed to set memory Type at output port\n");

    OMX_PARAM_VFCC_HWPORT_ID hw;
    memset(&hw, 0, sizeof hw);
    OMX_INIT_PARAM(&hw);
    hw.eHwPortId = (OMX_U32)iface_kind_;
    err = OMX_SetParameter(handle_, OMX_TI_IndexParamVFCCHwPortID, &hw);
    if (err != OMX_ErrorNone)
        TVO_LOG(VCAP_CAT, 300, "failed to set the capture hardware port: %s", tvo_omx_cap_com_ErrorToStr(err));

    OMX_PARAM_VFCC_HWPORT_PROPERTIES props;
    memset(&props, 0, sizeof props);
    OMX_INIT_PARAM(&props);
    props.nPortIndex = 0;
    props.eCaptMode = 1;
    bool sd = strcmp(mode_, "576i") == 0 || strcmp(mode_, "480i") == 0;
    props.eVifMode = (sd && strcmp(iface_, "HD-SDI") == 0) ? 1 : 2;
    props.eInColorFormat = OMX_COLOR_FormatYCbYCr;
    props.eScanType = strcmp(mode_, "720p60") == 0 ? OMX_VIDEO_SCAN_PROGRESSIVE : OMX_VIDEO_SCAN_INTERLACED;
    props.nMaxWidth = (OMX_U32)width_;
    props.nMaxHeight = (OMX_U32)height_;
    props.nMaxChnlsPerHwPort = 1;
    props.bFieldMerged = 1;
    err = OMX_SetParameter(handle_, OMX_TI_IndexParamVFCCHwPortProperties, &props);
    if (err != OMX_ErrorNone)
        TVO_LOG(VCAP_CAT, 300, "failed to set the capture port properties: %s", tvo_omx_cap_com_ErrorToStr(err));
}

/* A failed Init leaves nothing behind: the buffers and the component go, so that no later call
 * reaches a component in a half-made state. */
void OMXCapture::Teardown()
{
    if (handle_) {
        for (OMX_BUFFERHEADERTYPE *h : headers_)
            OMX_FreeBuffer(handle_, 0, h);
        OMX_FreeHandle(handle_);
        handle_ = nullptr;
    }
    std::lock_guard<std::mutex> g(lock_);
    headers_.clear();
    by_address_.clear();
    filled_.clear();
    to_be_filled_.clear();
    empty_.clear();
}

int OMXCapture::Start()
{
    OMX_ERRORTYPE err = OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
    if (err != OMX_ErrorNone) {
        TVO_LOG(VCAP_CAT, 300, "Error from SendCommand-Executing State set :%s \n", tvo_omx_cap_com_ErrorToStr(err));
        return -1;
    }
    semp_pend(&state_sem_);
    TVO_LOG(VCAP_CAT, 600, " capture state execute \n ");
    return 0;
}

int OMXCapture::Prime()
{
    TVO_LOG(VCAP_CAT, 600, "Priming initial buffers = %d\n", kMaxWithComponent);
    std::vector<OMX_BUFFERHEADERTYPE *> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        all = headers_;
    }
    for (OMX_BUFFERHEADERTYPE *h : all)
        FillThisBuffer(h->pBuffer);
    return 0;
}

/* ------------------------------------------------------------------------------- buffers */

int OMXCapture::GetFilledBuffer(OMX_BUFFERHEADERTYPE **header, uint64_t *capture_time_ms)
{
    std::lock_guard<std::mutex> g(lock_);
    if (filled_.empty())
        return -1;
    *header = filled_.front().header;
    *capture_time_ms = filled_.front().capture_time_ms;
    filled_.pop_front();
    return 0;
}

int OMXCapture::FillThisBuffer(unsigned char *address)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = by_address_.find(address);
        if (it == by_address_.end() || !it->second) {
            if (it == by_address_.end())
                TVO_LOG(VCAP_CAT, 300, "Buffer is not allocated by me #$@^#$");
            TVO_LOG(VCAP_CAT, 300, "PUTTING A NULL NODE buf=0x%lx !", (unsigned long)(uintptr_t)address);
            for (OMX_BUFFERHEADERTYPE *h : headers_)
                TVO_LOG(VCAP_CAT, 300, "Buf: 0x%lx Node: 0x%lx", (unsigned long)(uintptr_t)h->pBuffer,
                        (unsigned long)(uintptr_t)h);
            /* an address the component never gave out must not reach it */
        } else {
            empty_.push_back(it->second);
        }
    }
    FillAvailableEmptyBuffer();
    return 0;
}

void OMXCapture::FillAvailableEmptyBuffer()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!handle_)
        return;
    while ((int)to_be_filled_.size() < kMaxWithComponent && !empty_.empty()) {
        OMX_BUFFERHEADERTYPE *h = empty_.front();
        empty_.pop_front();
        to_be_filled_.push_back(h);
        OMX_ERRORTYPE err = OMX_FillThisBuffer(handle_, h);
        if (err != OMX_ErrorNone) {
            TVO_LOG(VCAP_CAT, 300, "ERROR: OMX_FillThisBuffer call failed in capture.");
            TVO_LOG(VCAP_CAT, 300, "Error in Free Handle function : %s", tvo_omx_cap_com_ErrorToStr(err));
            TVO_LOG(VCAP_CAT, 300, "Nodeptr 0x%lx", (unsigned long)(uintptr_t)h);
            TVO_LOG(VCAP_CAT, 300, "Bufptr 0x%lx ", (unsigned long)(uintptr_t)h->pBuffer);
            auto it = by_address_.find(h->pBuffer);
            if (it != by_address_.end() && it->second == h)
                TVO_LOG(VCAP_CAT, 600, "Bufptr 0x%lx is matching Nodeptr 0x%lx", (unsigned long)(uintptr_t)h->pBuffer,
                        (unsigned long)(uintptr_t)h);
            else
                TVO_LOG(VCAP_CAT, 300, "CRITCIAL_ERROR: Bufptr 0x%lx is NOT matching Nodeptr 0x%lx",
                        (unsigned long)(uintptr_t)h->pBuffer, (unsigned long)(uintptr_t)h);
            LogBufStatusLocked();
        }
    }
}

void OMXCapture::RequestReset()
{
    if (reset_requested_)
        return;
    reset_requested_ = true;
    SendMsgToVcaptureMain("reset", 6);
}

void OMXCapture::FillBufferDone(OMX_BUFFERHEADERTYPE *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_) {
        /* the component gives its buffers back on the way to Idle: not a capture fault */
        to_be_filled_.remove(buf);
        return;
    }
    if (to_be_filled_.empty()) {
        TVO_LOG(VCAP_CAT, 300, "Capture : Got FBD even though no buffer was given to fill !!");
        printf("Capture : Got FBD even though no buffer was given to fill !!\n");
        return;
    }
    if (to_be_filled_.front() == buf) {
        to_be_filled_.pop_front();
        if (buf->nFilledLen >= frame_len_) {
            filled_.push_back(CaptureBufInfo{now_ms(), buf});
            return;
        }
        /* a short frame stays out of circulation until the next reset */
        TVO_LOG(VCAP_CAT, 300, "Capture : Got FBD with buffer size %u less than expected %d, Reset = %d",
                (unsigned)buf->nFilledLen, (int)frame_len_, reset_requested_ ? 1 : 0);
        printf("Capture : Got FBD with buffer size %u less than expected %d, Reset = %d\n", (unsigned)buf->nFilledLen,
               (int)frame_len_, reset_requested_ ? 1 : 0);
    } else {
        TVO_LOG(VCAP_CAT, 600, "Num bufs in Q: ");
        TVO_LOG(VCAP_CAT, 300, "Capture FBD: Got buffer out of order. Reset %d", reset_requested_ ? 1 : 0);
        printf("\n\n\t\tOUT of orderrrrrrrrrrrrrrrr %d \n\n", reset_requested_ ? 1 : 0);
    }
    RequestReset();
}

/* ------------------------------------------------------------------------------- callbacks */

OMX_ERRORTYPE OMXCapture::EventHandler(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2)
{
    switch (event) {
    case OMX_EventCmdComplete:
        if (data1 != OMX_CommandStateSet) {
            TVO_LOG(VCAP_CAT, 600, "Enable/Disable Event \n");
            semp_post(&port_sem_);
        } else {
            printf("State changed to: ");
            TVO_LOG(VCAP_CAT, 600, "State changed to: ");
            const char *name = state_name(data2);
            if (*name) {
                printf("%s", name);
                TVO_LOG(VCAP_CAT, 600, "%s", name);
            }
            fflush(stdout);
            semp_post(&state_sem_);
        }
        break;
    case OMX_EventError:
        TVO_LOG(VCAP_CAT, 300, "*** unrecoverable error: %s (0x%lx) \n", tvo_omx_cap_com_ErrorToStr((OMX_ERRORTYPE)data1),
                (unsigned long)data1);
        TVO_LOG(VCAP_CAT, 300, "Press a key to proceed\n");
        break;
    case OMX_EventBufferFlag:
        TVO_LOG(VCAP_CAT, 600, "OMX_EventBufferFlag \n");
        if (data2 == OMX_BUFFERFLAG_EOS) {
            TVO_LOG(VCAP_CAT, 600, "got eos_ event \n");
            semp_post(&eos_sem_);
        }
        break;
    default:
        TVO_LOG(VCAP_CAT, 600, "unhandled event, param1 = %i, param2 = %i \n", (int)data1, (int)data2);
        break;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMXCapture::omx_EventHandler(OMX_HANDLETYPE, OMX_PTR app_data, OMX_EVENTTYPE event, OMX_U32 data1,
                                           OMX_U32 data2, OMX_PTR)
{
    return static_cast<OMXCapture *>(app_data)->EventHandler(event, data1, data2);
}

OMX_ERRORTYPE OMXCapture::omx_EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *)
{
    TVO_LOG(VCAP_CAT, 600, "Empty Buf done recvd\n");
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMXCapture::omx_FillBufferDone(OMX_HANDLETYPE, OMX_PTR app_data, OMX_BUFFERHEADERTYPE *buf)
{
    static_cast<OMXCapture *>(app_data)->FillBufferDone(buf);
    return OMX_ErrorNone;
}

/* ------------------------------------------------------------------------------- teardown */

int OMXCapture::Deinit()
{
    if (ready_) {
        ready_ = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        do {
            printf("======== IDLE\n");
            OMX_ERRORTYPE err;
            OMX_STATETYPE state = OMX_StateInvalid;
            OMX_GetState(handle_, &state);
            /* a component that never started is in Idle already: asking again would be refused
             * and the wait below would never end */
            if (state != OMX_StateIdle) {
                err = OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
                if (err != OMX_ErrorNone) {
                    TVO_LOG(VCAP_CAT, 300, "Error from SendCommand-Idle State set :%s \n",
                            tvo_omx_cap_com_ErrorToStr(err));
                    break;
                }
                semp_pend(&state_sem_);
            }
            printf(" capture state idle \n ");
            err = OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
            if (err != OMX_ErrorNone) {
                TVO_LOG(VCAP_CAT, 300, "Error from SendCommand-Loaded State set :%s \n",
                        tvo_omx_cap_com_ErrorToStr(err));
                break;
            }
            printf(" capture state OMX_StateLoaded \n ");
            bool freed = true;
            for (size_t i = 0; i < headers_.size(); i++) {
                OMX_BUFFERHEADERTYPE *h = headers_[i];
                printf("%d) De-allocated: node:0x%lx buf:0x%lx\n", (int)i, (unsigned long)(uintptr_t)h,
                       (unsigned long)(uintptr_t)h->pBuffer);
                err = OMX_FreeBuffer(handle_, 0, h);
                if (err != OMX_ErrorNone) {
                    TVO_LOG(VCAP_CAT, 300, "Error in OMX_FreeBuffer : %s \n", tvo_omx_cap_com_ErrorToStr(err));
                    freed = false;
                    break;
                }
            }
            if (!freed)
                break;
            semp_pend(&state_sem_);
            printf(" DONE OMX_FreeBuffer \n ");
            err = OMX_FreeHandle(handle_);
            if (err == OMX_ErrorNone) {
                printf(" capture free handle ");
                handle_ = nullptr;
            } else {
                TVO_LOG(VCAP_CAT, 300, "Error in Free Handle function : %s \n", tvo_omx_cap_com_ErrorToStr(err));
            }
        } while (0);
        fflush(stdout);
        std::lock_guard<std::mutex> g(lock_);
        headers_.clear();
        by_address_.clear();
        filled_.clear();
        to_be_filled_.clear();
        empty_.clear();
    }
    if (sems_) {
        semp_deinit(&state_sem_);
        semp_deinit(&port_sem_);
        semp_deinit(&eos_sem_);
        sems_ = false;
    }
    return 0;
}

/* ------------------------------------------------------------------------------- status */

void OMXCapture::LogBufStatusLocked()
{
    TVO_LOG(VCAP_CAT, 600, "Vcapture buf status: Filled = %d Empty = %d To be Filled = %d Total Exp: %d",
            (int)filled_.size(), (int)empty_.size(), (int)to_be_filled_.size(), num_buffers_);
}

void OMXCapture::LogBufStatus()
{
    std::lock_guard<std::mutex> g(lock_);
    LogBufStatusLocked();
}

void OMXCapture::SendMsgToVcaptureMain(const char *text, int length)
{
    TVO_LOG(VCAP_CAT, 600, "Sending msg to VCAPTURE_MSGQ: %s", text);
    tvo_mq_post(VCAPTURE_MSGQ, O_RDWR | O_NONBLOCK, text, length, 1);
}

int OMXCapture::NumFilled()
{
    std::lock_guard<std::mutex> g(lock_);
    return (int)filled_.size();
}

int OMXCapture::NumEmpty()
{
    std::lock_guard<std::mutex> g(lock_);
    return (int)empty_.size();
}

int OMXCapture::NumToBeFilled()
{
    std::lock_guard<std::mutex> g(lock_);
    return (int)to_be_filled_.size();
}

bool OMXCapture::ResetRequested()
{
    std::lock_guard<std::mutex> g(lock_);
    return reset_requested_;
}
