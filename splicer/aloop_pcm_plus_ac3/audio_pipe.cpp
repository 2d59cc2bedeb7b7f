#include "audio_pipe.h"

#include "tvo_log.h"

#define APIPE_CAT "com.telvo.rova.audio_classes"

namespace {

int ring_bytes(int num_channels, int depth_ms)
{
    const long long b = (long long)depth_ms * (kAudioPipeSampleRate / 1000) * num_channels * kAudioPipeBytesPerSample;
    /* Out of range counts reach the ring as 0 or -1, which it refuses by ending the process. */
    return (b > 0 && b <= 0x7fffffffLL) ? (int)b : -1;
}

int max_rw_bytes(int num_channels)
{
    return kAudioPipeMaxRwFrames * num_channels * kAudioPipeBytesPerSample;
}

void clear_read(AudioBuffer *buf)
{
    buf->size = 0;
    buf->area_size = 0;
    buf->offset = 0;
    buf->timestamp_ms = 0;
}

} // namespace

AudioAes3ToAes3Pipe::AudioAes3ToAes3Pipe(int num_channels, int depth_ms)
    : ring_(ring_bytes(num_channels, depth_ms), max_rw_bytes(num_channels)), num_channels_(num_channels),
      depth_ms_(depth_ms)
{
}

int64_t AudioAes3ToAes3Pipe::DurationMs(int bytes) const
{
    const int frames = bytes / (num_channels_ * 2);
    return (int64_t)((double)frames * 1000.0 / (double)sample_rate_);
}

int AudioAes3ToAes3Pipe::GetFreeBufferArea(AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    uint8_t *area = nullptr;
    int len = 0;
    const int rc = buf->size != 0 ? ring_.GetFreeBufferArea(buf->size, &area, &len)
                                  : ring_.GetFreeBufferArea(&area, &len);
    buf->size = 0;
    buf->offset = 0;
    if (rc != 0 || len <= 0) {
        buf->area_size = 0;
        return -2;
    }
    buf->data = area;
    buf->area_size = len;
    return 0;
}

int AudioAes3ToAes3Pipe::CommitBuffer(AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    if (ring_.CommitBuffer(buf->data, buf->size) != 0)
        return -1;
    last_byte_ts_ = buf->timestamp_ms + DurationMs(buf->size);
    return 0;
}

int AudioAes3ToAes3Pipe::WriteBuffer(AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    if ((buf->size > 0 && !buf->data) || ring_.WriteBuffer(buf->data, buf->size) != 0)
        return -1;
    last_byte_ts_ = buf->timestamp_ms + DurationMs(buf->size);
    return 0;
}

int AudioAes3ToAes3Pipe::ReadBuffer(AudioBuffer *buf, int num_bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    buf->num_channels = num_channels_;
    const int avail = ring_.NumBytesAvailToRead();
    uint8_t *area = nullptr;
    int len = 0;
    if (num_bytes < 0 || avail < num_bytes || ring_.ReadBuffer(num_bytes, &area, &len) != 0 || len != num_bytes) {
        clear_read(buf);
        return -1;
    }
    buf->data = area;
    buf->size = len;
    buf->area_size = len;
    buf->offset = 0;
    buf->timestamp_ms = last_byte_ts_ - DurationMs(avail);
    return 0;
}

void AudioAes3ToAes3Pipe::ReadBufferDone(AudioBuffer *buf)
{
    std::lock_guard<std::mutex> g(lock_);
    ring_.ReadBufferDone(buf->size);
}

/* The counts take the lock too: they are snapshots either way, but the ring's positions
 * must not be read while the other thread moves them. */
int AudioAes3ToAes3Pipe::NumBytesAvailToRead() const
{
    std::lock_guard<std::mutex> g(lock_);
    return ring_.NumBytesAvailToRead();
}

int AudioAes3ToAes3Pipe::NumBytesAvailToWrite() const
{
    std::lock_guard<std::mutex> g(lock_);
    return ring_.NumBytesAvailToWrite();
}

int AudioAes3ToAes3Pipe::GetSizeInBytesForNumAudFrames(int frames)
{
    return frames * num_channels_ * bytes_per_sample_;
}

int AudioAes3ToAes3Pipe::GetSizeInAudFramesForNumBytes(int bytes) const
{
    return bytes / (num_channels_ * 2);
}

int AudioAes3ToAes3Pipe::DebugPrintStatus() const
{
    std::lock_guard<std::mutex> g(lock_);
    TVO_LOG(APIPE_CAT, LOG4C_PRIORITY_INFO, "last_byte_ts_: %lld, nf=%d", (long long)last_byte_ts_,
            ring_.NumBytesAvailToRead() / (num_channels_ * 2));
    return 0;
}

/* ------------------------------------------------------------------ plain functions */

int audio_pipe_get_free_buffer_area(AudioPipe *pipe, AudioBuffer *buf)
{
    if (!pipe || !buf)
        return -1;
    AudioBuffer copy = *buf;
    const int rc = pipe->GetFreeBufferArea(&copy);
    *buf = copy;
    return rc;
}

int audio_pipe_commit_buffer(AudioPipe *pipe, AudioBuffer *buf)
{
    if (!pipe || !buf)
        return -1;
    AudioBuffer copy = *buf;
    const int rc = pipe->CommitBuffer(&copy);
    *buf = copy;
    return rc;
}

int audio_pipe_get_filled_size(AudioPipe *pipe)
{
    return pipe ? pipe->NumBytesAvailToRead() : 0;
}
