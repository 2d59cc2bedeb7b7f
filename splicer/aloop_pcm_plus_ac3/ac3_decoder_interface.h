/* The AC-3 decoder thread for trigger detection ("ac3_decoder"): takes the AC-3 frames the
 * AC-3 pipe recovered from the looped bursts, decodes them into its PCM ring through the
 * decoding layer (ac3_decode.h, set up by the owner with ac3_decode_init on the same ring)
 * and tells trigger detection where each decoded piece lies ("aud_new_buf"). Detection reads
 * the samples in place; the ring holds about 32 s, so they outlive the read. */
#ifndef ALOOP_AC3_DECODER_INTERFACE_H
#define ALOOP_AC3_DECODER_INTERFACE_H

#include "audio_pipe.h"
#include "tvo_ring_buf.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

/* The decoded PCM ring the owner creates: 6144000 bytes, read up to 1536000 at a time. */
constexpr int kAc3PcmRingBytes = 6144000;
constexpr int kAc3PcmRingMaxRwBytes = 1536000;
/* AC-3 bytes decoded per pass. */
constexpr int kAc3DecodeReadBytes = 3072;

class Ac3DecoderInterface {
public:
    /* source: the AC-3 pipe (the caller's); pcm_ring: taken over, freed with the object. */
    Ac3DecoderInterface(AudioPipe *source, TvoRingBuf *pcm_ring);
    ~Ac3DecoderInterface();
    Ac3DecoderInterface(const Ac3DecoderInterface &) = delete;
    Ac3DecoderInterface &operator=(const Ac3DecoderInterface &) = delete;

    /* Starts "ac3_decoder"; 0 or -1. */
    int StartTask();
    /* Sets the stop flag and waits for the thread. */
    void StopTask();
    /* Notice of `bytes` of PCM at `data`, timed ts_ms, on the detection queue. */
    void SendAudioToTriggerDetect(const void *data, int bytes, int64_t ts_ms);
    static void *ThreadEntry(void *self);
    void Ac3DecoderTask();

    TvoRingBuf *PcmRing() const { return pcm_ring_; }
    /* False once the thread has ended on its own (or before it starts). */
    bool Running() const { return running_ != 0; }

private:
    AudioPipe *source_;
    TvoRingBuf *pcm_ring_;
    pthread_t thread_{};
    std::atomic<int> stop_{0};
    std::atomic<int> running_{0};
    bool started_ = false;
};

#endif
