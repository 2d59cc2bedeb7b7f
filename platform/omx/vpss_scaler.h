/* Model of the video scaler "OMX.TI.VPSSM3.VFPC.INDTXSCWB": one channel that converts the video
 * decoder's padded 4:2:0 semi-planar frames (port 0, buffers used in place) into 4:2:2 YUYV
 * frames (port 16), scaled with libswscale (bicubic) to the channel's output resolution.
 *
 * Geometry comes from OMX_TI_IndexConfigVidChResolution, channel 0:
 *   - input: Frm0Width = picture width, Frm0Height = picture height + the player's top padding,
 *     Frm0Pitch = the decoder's line stride. The decoder is set up for the same frame height
 *     (its nFrameHeight), so its buffer holds a luma plane of Frm0Height + 96 lines (its
 *     border lines, 48 above the picture), then the interleaved chroma plane, both at that
 *     stride; nOffset of the input header is the picture's first luma byte, the chroma is at
 *     the same column, half the rows down. The picture is the first ScalerPictureHeight(
 *     Frm0Height) lines from there.
 *   - output: Frm0Width = picture width, Frm0Height = the frame's lines (picture and padding),
 *     Frm0Pitch = bytes a line. The picture height is the frame height less the padding the
 *     player's compositing expects (ScalerPictureHeight).
 * The output geometry can change between frames: each input frame is scaled at the output
 * resolution set when it was handed in (EmptyThisBuffer).
 *
 * Output layout: a progressive picture at the top of the frame (line 0); a picture the decoder
 * marked interlaced (TVO_OMX_BUFFERFLAG_INTERLACED in nFlags, its fields interleaved line by
 * line) as two fields, each scaled on its own: the first (even lines) from line 0, the second
 * from line H/2 + padding, the padding (frame height - picture height) between them. That is
 * where the compositor's interlaced mode reads them. Lines outside the picture are black.
 * nFilledLen = pitch x frame height, nOffset 0; time stamp and flags are the input's.
 * OMX_TI_IndexConfigAlgEnable with bAlgBypass 1: converted at the input's size, not scaled.
 *
 * Faults it reports as the board does: an output frame larger than the output buffer, or an
 * input picture beyond its buffer, give OMX_EventError (OMX_ErrorOverflow, port 16; or
 * OMX_ErrorBadParameter, port 0), the output back with nFilledLen 0 and nothing written.
 * Faults for tests below. */
#ifndef TVO_OMX_VPSS_SCALER_H
#define TVO_OMX_VPSS_SCALER_H

#include "ducati_video_decoder.h" /* the layout and flags of its input frames */
#include "omx_component.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>


namespace tvo_omx {

/* Picture lines in an output frame of `frame_height` lines: the frame less the padding between
 * the fields (the player's middle-padding table) or below the picture (48 lines plus half the
 * rounding of the height up to 16); the frame height itself when neither fits. */
int ScalerPictureHeight(int frame_height);

class VpssScaler : public WorkerComponent {
public:
    explicit VpssScaler(const std::string &name);
    ~VpssScaler() override;

    OMX_ERRORTYPE GetConfig(OMX_INDEXTYPE index, OMX_PTR config) override;
    OMX_ERRORTYPE SetConfig(OMX_INDEXTYPE index, OMX_PTR config) override;

    /* ---- faults (tests) ---- */
    /* The next `frames` frames give OMX_EventError `err` (data2 0) and come back unwritten. */
    void InjectError(OMX_ERRORTYPE err, int frames = 1);
    /* StallStart (WorkerComponent): the move to Executing does not complete until
     * StallStart(false). */
    /* With `err`, the move to Executing raises OMX_EventError err before it completes. */
    void FailStartWith(OMX_ERRORTYPE err);
    int FramesDone() const;

protected:
    void StartProcessing() override;
    void StopProcessing() override;
    void BufferQueued(OMX_U32 port) override;
    bool WorkStep() override;

private:
    struct Sws;
    void ScaleOne(OMX_BUFFERHEADERTYPE *in, OMX_BUFFERHEADERTYPE *out, const OMX_CONFIG_VIDCHANNEL_RESOLUTION &o,
                  bool bypass);

    std::unique_ptr<Sws> sws_;
    /* below under lock_ (WorkerComponent) */
    OMX_ERRORTYPE fail_start_ = OMX_ErrorNone;
    int inject_error_ = 0;
    OMX_ERRORTYPE inject_error_code_ = OMX_ErrorNone;
    int frames_done_ = 0;
    OMX_CONFIG_VIDCHANNEL_RESOLUTION in_res_{};
    OMX_CONFIG_VIDCHANNEL_RESOLUTION out_res_{};
    bool bypass_ = false;
    /* output geometry and bypass of each input handed in and not yet scaled, in order */
    std::deque<std::pair<OMX_CONFIG_VIDCHANNEL_RESOLUTION, bool>> latched_;
};

Component *CreateVpssScaler(const char *name);

} // namespace tvo_omx

#endif
