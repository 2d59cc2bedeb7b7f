#include "ac3_burst.h"
#include "audio_pipe.h"

#include "tvo_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#define APIPE_CAT "com.telvo.rova.audio_classes"

namespace {

/* Bytes of one frame of the kept AES3 pair: two 16-bit samples. */
constexpr int kPairFrameBytes = 4;
/* The search leaves this much of the AES3 stream unlooked at: a preamble that has only just
 * begun arriving is found whole on the next write. */
constexpr int kSearchKeepBytes = 64;

int aes3_ring_bytes(int num_channels, int depth_ms)
{
    const long long b = (long long)depth_ms * (kAudioPipeSampleRate / 1000) * num_channels * kAudioPipeBytesPerSample;
    return (b > 0 && b <= 0x7fffffffLL) ? (int)b : -1;
}

} // namespace

AudioAes3ToAc3Pipe::AudioAes3ToAc3Pipe(int num_channels, int depth_ms, int ac3_ring_bytes, int ac3_max_read_bytes)
    : aes3_ring_(aes3_ring_bytes(num_channels, depth_ms), kAudioPipeMaxRwFrames * num_channels * kAudioPipeBytesPerSample),
      ac3_ring_(ac3_ring_bytes, ac3_max_read_bytes), num_channels_(num_channels), depth_ms_(depth_ms)
{
}

int AudioAes3ToAc3Pipe::GetFreeBufferArea(AudioBuffer *)
{
    TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_FATAL, "Get Free Buffer Area is not imeplemented. ABorting");
    abort();
}

int AudioAes3ToAc3Pipe::CommitBuffer(AudioBuffer *)
{
    TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_FATAL, "AudioAes3ToAc3Pipe::CommitBuffer is not imeplemented. ABorting");
    abort();
}

int64_t AudioAes3ToAc3Pipe::PairDurationMs(int bytes) const
{
    return (int64_t)(bytes / kPairFrameBytes) * 1000 / sample_rate_;
}

int AudioAes3ToAc3Pipe::WriteBuffer(AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    const int e = buf->num_channels;
    if (buf->size < 0 || e < 1 || (buf->size > 0 && !buf->data)) {
        TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "AudioAes3ToAc3Pipe::WriteBuffer: unusable record (size %d, channels %d)",
                buf->size, e);
        return -1;
    }
    const int frames = buf->size / (e * kAudioPipeBytesPerSample);
    if (frames == 0)
        return 0;
    /* Only the pair is stored: ask for its bytes, not for the record's. */
    const int bytes = frames * kPairFrameBytes;
    uint8_t *area = nullptr;
    int len = 0;
    if (aes3_ring_.GetFreeBufferArea(bytes, &area, &len) != 0) {
        /* The reader may have made room on the AC-3 side since the last write. */
        ConvertBursts();
        if (aes3_ring_.GetFreeBufferArea(bytes, &area, &len) != 0) {
            if (dropped_run_++ == 0)
                TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR,
                        "AudioAes3ToAc3Pipe::WriteBuffer: AES3 ring full (%d bytes free, %d wanted), input dropped",
                        aes3_ring_.NumBytesAvailToWrite(), bytes);
            dropped_inputs_++;
            return -1;
        }
    }
    if (dropped_run_) {
        TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_WARN,
                "AudioAes3ToAc3Pipe::WriteBuffer: input stored again after %u dropped (%u in all)", dropped_run_,
                dropped_inputs_);
        dropped_run_ = 0;
    }
    in_end_ts_ms_ = buf->timestamp_ms + PairDurationMs(bytes);

    const int left = 0, right = e / 2;
    const uint8_t *in = buf->data;
    for (int f = 0; f < frames; f++) {
        const uint8_t *frame = in + (size_t)f * e * kAudioPipeBytesPerSample;
        memcpy(area + f * kPairFrameBytes, frame + left * 2, 2);
        memcpy(area + f * kPairFrameBytes + 2, frame + right * 2, 2);
    }
    aes3_ring_.CommitBuffer(area, bytes);
    ConvertBursts();
    return 0;
}

int AudioAes3ToAc3Pipe::SynchToAc3BurstStart()
{
    for (;;) {
        const int avail = aes3_ring_.NumBytesAvailToRead();
        if (avail <= kSearchKeepBytes)
            return 0;
        const int win = std::min(avail, aes3_ring_.MaxRwNumBytes());
        uint8_t *p = nullptr;
        int len = 0;
        if (aes3_ring_.ReadBuffer(win, &p, &len) != 0 || len != win)
            return 0;
        int i = 0;
        for (; avail - i > kSearchKeepBytes && i + kIec61937HeaderBytes <= win; i += 2) {
            int frame_bytes = 0, code = 0;
            const Iec61937Burst b = iec61937_ac3_burst_at(p + i, win - i, &frame_bytes, &code);
            if (b == IEC61937_AC3_BURST) {
                aes3_ring_.ReadBufferDone(i);
                ac3_frame_size_ = frame_bytes;
                return 1;
            }
            if (b == IEC61937_BAD_CODE) {
                /* No frame size for this code: not a burst we can take apart. */
                bad_bursts_++;
                TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "AudioAes3ToAc3Pipe: burst with frame size code %d skipped",
                        code);
            }
        }
        if (i == 0)
            return 0;
        aes3_ring_.ReadBufferDone(i);
    }
}

void AudioAes3ToAc3Pipe::ConvertBursts()
{
    while (SynchToAc3BurstStart()) {
        const int burst = ac3_frame_size_ + kIec61937PreambleBytes;
        const int avail = aes3_ring_.NumBytesAvailToRead();
        if (avail <= burst)
            return;
        uint8_t *in = nullptr;
        int len = 0;
        if (aes3_ring_.ReadBuffer(burst, &in, &len) != 0 || len != burst)
            return;
        /* The burst's period ends 32 ms after its first sample. */
        const int64_t end_ts = in_end_ts_ms_ + kAc3FrameMs - PairDurationMs(avail);
        uint8_t *out = nullptr;
        int out_len = 0;
        if (ac3_ring_.GetFreeBufferArea(ac3_frame_size_, &out, &out_len) != 0) {
            if (!drain_stalled_)
                TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "AudioAes3ToAc3Pipe: No BUF available. Drain too SLOW");
            drain_stalled_ = true;
            return;
        }
        drain_stalled_ = false;
        ConvertAes3ToAc3(reinterpret_cast<const uint16_t *>(in + kIec61937PreambleBytes), ac3_frame_size_,
                         reinterpret_cast<uint16_t *>(out));
        if (CheckCrc(out, ac3_frame_size_) != 0) {
            crc_failures_++;
            TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "AudioAes3ToAc3Pipe::ConvertAes3ToAc3 CRC check Fail %d %d %p", avail,
                    len, (void *)in);
            aes3_ring_.DebugDumpParams();
        }
        /* A damaged frame goes on all the same: the decoder may still use most of it. */
        ac3_ring_.CommitBuffer(out, ac3_frame_size_);
        out_ts_ms_ = end_ts;
        aes3_ring_.ReadBufferDone(burst);
    }
}

void AudioAes3ToAc3Pipe::ConvertAes3ToAc3(const uint16_t *in, int bytes, uint16_t *out)
{
    const uint8_t *src = reinterpret_cast<const uint8_t *>(in);
    uint8_t *dst = reinterpret_cast<uint8_t *>(out);
    const int words = bytes / 2;
    for (int k = 0; k < words; k++) {
        dst[2 * k] = src[2 * k + 1];
        dst[2 * k + 1] = src[2 * k];
    }
    const int sync = words > 0 ? (src[0] | src[1] << 8) : 0;
    const int header_size = ac3_frame_bytes(dst, 2 * words);
    if (sync != kAc3SyncWord || header_size != ac3_frame_size_)
        TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "AudioAes3ToAc3Pipe::ConvertAes3ToAc3 Error=%x size=%d Ac3FrameSize=%d",
                sync, ac3_frame_size_, header_size);
}

int AudioAes3ToAc3Pipe::CheckCrc(const uint8_t *frame, int len)
{
    uint16_t crc1 = 0, crc2 = 0;
    const Ac3CrcResult r = ac3_check_crc(frame, len, &crc1, &crc2);
    if (r == AC3_CRC_BAD_SIZE) {
        TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "Crc check size problem [%d %d]\n", ac3_frame_bytes(frame, len), len);
        return -1;
    }
    if (r != AC3_CRC_OK) {
        TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_ERROR, "AudioAes3ToAc3Pipe::CheckCrc b0=%x b1=%x b2=%x b3=%x %x %x", frame[0],
                frame[1], frame[2], frame[3], crc1, crc2);
        return -1;
    }
    return 0;
}

int AudioAes3ToAc3Pipe::GetAc3FrameSize(const uint8_t *frame) const
{
    return ac3_frame_bytes(frame, 5);
}

int AudioAes3ToAc3Pipe::ReadBuffer(AudioBuffer *buf, int num_bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    buf->num_channels = num_channels_;
    buf->offset = 0;
    const int avail = ac3_ring_.NumBytesAvailToRead();
    uint8_t *area = nullptr;
    int len = 0;
    if (num_bytes < 0 || avail < num_bytes || ac3_ring_.ReadBuffer(num_bytes, &area, &len) != 0 || len != num_bytes) {
        buf->size = 0;
        buf->area_size = 0;
        buf->timestamp_ms = 0;
        return -1;
    }
    buf->data = area;
    buf->size = len;
    buf->area_size = len;
    /* 32 ms for every frame still queued, the ones handed out included. */
    const int queued = ac3_ring_.NumBytesAvailToRead();
    buf->timestamp_ms = out_ts_ms_ - (ac3_frame_size_ > 0 ? (int64_t)queued * kAc3FrameMs / ac3_frame_size_ : 0);
    return 0;
}

void AudioAes3ToAc3Pipe::ReadBufferDone(AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    ac3_ring_.ReadBufferDone(buf->size);
}

int AudioAes3ToAc3Pipe::NumBytesAvailToRead() const
{
    std::lock_guard<std::mutex> g(lock_);
    return ac3_ring_.NumBytesAvailToRead();
}

int AudioAes3ToAc3Pipe::NumBytesAvailToWrite() const
{
    std::lock_guard<std::mutex> g(lock_);
    return aes3_ring_.NumBytesAvailToWrite();
}

int AudioAes3ToAc3Pipe::Aes3BytesAvailToRead() const
{
    std::lock_guard<std::mutex> g(lock_);
    return aes3_ring_.NumBytesAvailToRead();
}

int AudioAes3ToAc3Pipe::GetSizeInBytesForNumAudFrames(int frames)
{
    return frames * num_channels_ * bytes_per_sample_;
}

int AudioAes3ToAc3Pipe::GetSizeInAudFramesForNumBytes(int bytes) const
{
    return bytes / (num_channels_ * 2);
}

unsigned AudioAes3ToAc3Pipe::CrcFailures() const
{
    std::lock_guard<std::mutex> g(lock_);
    return crc_failures_;
}

unsigned AudioAes3ToAc3Pipe::DroppedInputs() const
{
    std::lock_guard<std::mutex> g(lock_);
    return dropped_inputs_;
}

unsigned AudioAes3ToAc3Pipe::BadBursts() const
{
    std::lock_guard<std::mutex> g(lock_);
    return bad_bursts_;
}
