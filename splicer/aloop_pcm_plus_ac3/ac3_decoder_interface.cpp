#include "ac3_decoder_interface.h"

#include "ac3_decode.h"
#include "aud_new_buf.h"
#include "tvo_log.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#define AC3DEC_CAT "com.telvo.rova.audio_classes"

namespace {
constexpr int kPassUs = 17000;
} // namespace

Ac3DecoderInterface::Ac3DecoderInterface(AudioPipe *source, TvoRingBuf *pcm_ring)
    : source_(source), pcm_ring_(pcm_ring)
{
}

Ac3DecoderInterface::~Ac3DecoderInterface()
{
    StopTask();
    delete pcm_ring_;
}

int Ac3DecoderInterface::StartTask()
{
    if (started_)
        return -1;
    stop_ = 0;
    running_ = 1;
    if (pthread_create(&thread_, nullptr, ThreadEntry, this) != 0) {
        running_ = 0;
        return -1;
    }
    started_ = true;
    return 0;
}

void Ac3DecoderInterface::StopTask()
{
    if (!started_)
        return;
    stop_ = 1;
    pthread_join(thread_, nullptr);
    started_ = false;
}

void *Ac3DecoderInterface::ThreadEntry(void *self)
{
    static_cast<Ac3DecoderInterface *>(self)->Ac3DecoderTask();
    return nullptr;
}

void Ac3DecoderInterface::SendAudioToTriggerDetect(const void *data, int bytes, int64_t ts_ms)
{
    if (aud_new_buf_send(data, bytes / 2, ts_ms) == -1)
        printf("%s: Unable to open message q %s\n", "SendAudioToTriggerDetect", ALOOP_FPDETECT_QUEUE);
}

void Ac3DecoderInterface::Ac3DecoderTask()
{
    prctl(PR_SET_NAME, "ac3_decoder", 0, 0, 0);
    while (!stop_) {
        /* the jitter keeps the passes off the capture's period */
        usleep(kPassUs + (useconds_t)(drand48() * 0.6 * 10000));
        if (source_->NumBytesAvailToRead() < kAc3DecodeReadBytes)
            continue;
        AudioBuffer ac3 = {};
        if (source_->ReadBuffer(&ac3, kAc3DecodeReadBytes) != 0)
            continue;
        decode_ac3(ac3.data, ac3.size);
        const int pcm_bytes = pcm_ring_->NumBytesAvailToRead();
        source_->ReadBufferDone(&ac3);
        uint8_t *pcm = nullptr;
        int len = 0;
        if (pcm_ring_->ReadBuffer(pcm_bytes, &pcm, &len) != 0 || len != pcm_bytes) {
            /* detection gets no more audio: say so where the operators look too */
            fprintf(stderr, "ReadBuffer failed in main()... Exiting \n");
            TVO_LOG(AC3DEC_CAT, 0, "ReadBuffer failed in main()... Exiting ");
            break;
        }
        /* the buffer's time is its AC-3's; the decoded audio ends there */
        SendAudioToTriggerDetect(pcm, pcm_bytes, ac3.timestamp_ms - (pcm_bytes / 4) / 48);
        pcm_ring_->ReadBufferDone(pcm_bytes);
    }
    running_ = 0;
}
