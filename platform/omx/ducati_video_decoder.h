/* Model of the video decoder "OMX.TI.DUCATI.VIDDEC": input port 0 takes elementary-stream
 * units of the coding the client names on it (OMX_VIDEO_CodingAVC: H.264 byte stream,
 * OMX_VIDEO_CodingMPEG2: MPEG-2 video), output port 1 gives NV12 pictures
 * (OMX_COLOR_FormatYUV420SemiPlanar) in padded buffers.
 *
 * Each input buffer is one unit (nOffset, nFilledLen); a thread of its own decodes it with
 * libavcodec and hands the input back at once (nFilledLen 0). Pictures come out in display
 * order, each with the nTimeStamp of the unit that carried it, whatever the reordering of
 * B-frames; a picture waits in the model until the client hands it an output buffer.
 *
 * Output buffer layout, from the output port's definition (W = nFrameWidth, H = nFrameHeight,
 * S = nStride, or ALIGN128(W + 2 x PADX) when not positive) and the coding's borders (H.264:
 * PADX 32, PADY 24; MPEG-2: none):
 *   - luma plane of S x (H + 4 x PADY) bytes, then the CbCr plane (interleaved, half the
 *     lines) of S x (H + 4 x PADY) / 2 bytes; nFilledLen = the two planes;
 *   - the picture's top left luma sample at line 2 x PADY, column PADX: nOffset = 2 x PADY x S
 *     + PADX; its chroma at line PADY, byte column PADX of the CbCr plane;
 *   - the borders are black (Y 16, CbCr 128); an interlaced (MBAFF or field-coded) picture
 *     comes out as a whole frame, the fields interleaved line by line, with
 *     TVO_OMX_BUFFERFLAG_INTERLACED in nFlags (the decoder's picture structure: the scaler
 *     scales such a frame field by field); nFlags is 0 for a progressive picture.
 * A picture larger than the layout allows (width + 2 x PADX above S, height above H), or not
 * 8-bit 4:2:0, is dropped with OMX_EventError OMX_ErrorOverflow (data2 = 1); the output port's
 * buffers must hold S x (H + 4 x PADY) x 3 / 2 bytes, else the move to Executing raises
 * OMX_EventError OMX_ErrorBadParameter (data2 = 1) and nothing is decoded.
 *
 * End of stream: an input with OMX_BUFFERFLAG_EOS (its bytes decoded first; it may be empty)
 * drains the decoder: the pictures still held come out, then OMX_EventBufferFlag (1, EOS), then
 * an output with nFilledLen 0 and OMX_BUFFERFLAG_EOS. No input is taken until then; the
 * decoder then starts afresh for the next stream.
 *
 * Parameters accepted: the port definitions, OMX_IndexParamVideoInit (2 ports from 0),
 * OMX_TI_IndexParamDecBuffMemType on either port and OMX_TI_IndexParamVidDecStaticParams on
 * port 1 (recorded).
 *
 * A unit libavcodec rejects is consumed without a picture, as the co-processor skips it. */
#ifndef TVO_OMX_VIDEO_DECODER_H
#define TVO_OMX_VIDEO_DECODER_H

#include "omx_component.h"

/* nFlags bit of a decoded frame whose picture is interlaced (two fields, interleaved). */
#define TVO_OMX_BUFFERFLAG_INTERLACED 0x00010000u

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct AVFrame;

namespace tvo_omx {

class VideoDecoder : public WorkerComponent {
public:
    explicit VideoDecoder(const std::string &name);
    ~VideoDecoder() override;

    /* ---- faults (tests); FailNextCommand, StallNextCommand: WorkerComponent ---- */
    /* The next `units` input units raise OMX_EventError `err` (data2 = 0) and are consumed
     * without being decoded (an end-of-stream flag on them still drains). */
    void InjectStreamError(OMX_ERRORTYPE err, int units = 1);
    /* Every decoder of the process holds its empty end frame `ms` after its end-of-stream
     * event (0: at once), as a busy decoder may. */
    static void StallEndFrames(int ms);

    struct Stats {
        uint64_t units;    /* input units taken */
        uint64_t pictures; /* pictures delivered */
        uint64_t rejected; /* units libavcodec refused */
        uint64_t dropped;  /* pictures that did not fit the output layout */
    };
    Stats GetStats() const;

protected:
    void StartProcessing() override;
    void StopProcessing() override;
    OMX_ERRORTYPE CheckParam(OMX_INDEXTYPE index, const void *param) override;
    /* One pass over the queues; true when something moved. */
    bool WorkStep() override;

private:
    struct Codec; /* libavcodec state and the pictures not yet delivered; work thread only */

    void DecodeUnit(OMX_BUFFERHEADERTYPE *in);
    /* Whether a picture fits the output layout. */
    bool Fits(const AVFrame *f) const;
    /* Writes the oldest held picture (one that fits) into `out`. */
    void WritePicture(OMX_BUFFERHEADERTYPE *out);

    std::unique_ptr<Codec> codec_;
    /* below under lock_ (WorkerComponent) */
    int inject_error_ = 0;
    OMX_ERRORTYPE inject_error_code_ = OMX_ErrorNone;
    Stats stats_{};
};

Component *CreateVideoDecoder(const char *name);

} // namespace tvo_omx

#endif
