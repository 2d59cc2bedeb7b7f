/* Model of the DSP audio decoder "OMX.TI.DSP.AUDDEC": input port 0 takes ADTS AAC (coding
 * OMX_AUDIO_CodingAAC) or MPEG audio layer I, II or III (OMX_AUDIO_CodingMP3); output port 1
 * gives 16-bit interleaved stereo PCM at 48 kHz, whatever the stream's rate and channels.
 *
 * The client hands it an output buffer (FillThisBuffer) and an input buffer that starts on a
 * frame and may hold several (EmptyThisBuffer). Once it has one of each, a thread of its own
 * decodes exactly one frame from the start of the input with libavcodec (the decoder kept from
 * frame to frame, as AAC needs) and returns the output (nFilledLen = PCM bytes, nTimeStamp = the
 * input's, nOffset 0), then the input with nFilledLen = the bytes it did not consume (handed minus
 * the frame's length), its nOffset, flags and contents untouched: the client moves the rest to the
 * front and hands it in again. The output comes back first so that a client stamping the PCM from
 * its count of consumed bytes sees the count before this frame. Decoding is as fast as the machine
 * allows, as the DSP is many times faster than real time.
 *
 * Input it cannot decode, as the DSP answers it (output nFilledLen 0 in each case):
 *   - no frame header at the start: it searches for the next header and consumes the bytes
 *     before it (all bytes when there is none), so the client's next buffer starts on a frame;
 *   - a header whose frame runs past the bytes handed: the truncated frame is dropped, all
 *     bytes consumed (a client that resubmits the rest would otherwise loop on it);
 *   - a frame the decoder rejects: that frame consumed, the decoder goes on with the next;
 *   - PCM larger than the output buffer: OMX_EventError OMX_ErrorOverflow (data2 = 1), frame
 *     consumed;
 *   - a coding other than AAC or MPEG audio: OMX_EventError OMX_ErrorUnsupportedSetting at the
 *     move to Executing; every buffer then comes back empty with all its bytes consumed.
 * An input carrying OMX_BUFFERFLAG_EOS whose last byte is consumed (or that is empty) gives an
 * output with OMX_BUFFERFLAG_EOS (the resampler's tail added) and then OMX_EventBufferFlag
 * (1, EOS); the decoder then starts afresh. An input with bytes left keeps the flag for the
 * client to hand in again with the rest.
 *
 * Parameters accepted: the port definitions, OMX_IndexParamAudioInit (2 ports from 0) and
 * OMX_IndexParamAudioAac on port 0 (recorded; the rate and channels come from the ADTS headers).
 *
 * Faults for tests, set on an instance here or for the board (tvo_auddec_fault.h, taken after
 * the instance's own). Each instance has its own decoder and thread. */
#ifndef TVO_OMX_AUDIO_DECODER_H
#define TVO_OMX_AUDIO_DECODER_H

#include "omx_component.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tvo_omx {

/* Length of the frame whose header starts at `p` (n bytes there), or 0 when no valid header of
 * the coding starts there. Needs the header's bytes only (7 for ADTS, 4 for MPEG audio). */
size_t AudioFrameLength(OMX_AUDIO_CODINGTYPE coding, const uint8_t *p, size_t n);

class AudioDecoder : public WorkerComponent {
public:
    explicit AudioDecoder(const std::string &name);
    ~AudioDecoder() override;

    /* ---- faults (tests) ---- */
    /* The next `frames` frames come back with nFilledLen 0 (their input consumed). */
    void InjectEmptyOutput(int frames);
    /* Every frame from now takes `ms` before its buffers come back; 0 ends it. */
    void SetDelayMs(int ms);
    /* The next `frames` frames give OMX_EventError `err` (data2 = 0) and come back empty, their
     * input consumed. */
    void InjectError(OMX_ERRORTYPE err, int frames = 1);
    /* StallStart (WorkerComponent): a stalled DSP; the move to Executing waits until it is
     * turned off or the component is stopped. */

    struct Stats {
        uint64_t frames;     /* frames decoded into an output */
        uint64_t empty;      /* outputs returned with nFilledLen 0 */
        uint64_t skipped;    /* input bytes consumed without a frame (resync, truncation) */
        uint64_t pcm_bytes;  /* PCM bytes delivered */
    };
    Stats GetStats() const;

protected:
    void StartProcessing() override;
    void StopProcessing() override;
    OMX_ERRORTYPE CheckParam(OMX_INDEXTYPE index, const void *param) override;
    bool WorkStep() override;

private:
    struct Codec; /* libavcodec and libswresample state, used by the work thread only */

    void DecodeOne(OMX_BUFFERHEADERTYPE *in, OMX_BUFFERHEADERTYPE *out);
    /* Waits `ms` unless stopped; true when stopped. */
    bool Wait(int ms);

    std::unique_ptr<Codec> codec_;
    /* below under lock_ (WorkerComponent) */
    int inject_empty_ = 0;
    int inject_error_ = 0;
    OMX_ERRORTYPE inject_error_code_ = OMX_ErrorNone;
    int delay_ms_ = 0;
    Stats stats_{};
};

Component *CreateAudioDecoder(const char *name);

} // namespace tvo_omx

#endif
