/* libFuzzer target: arbitrary AES3 audio through the AC-3 pipe, the way the capture writes
 * it and the AC-3 decoder reads it. Input: byte 0 picks the record's channel count (1-8) and
 * the pipe's depth, byte 1 the record length, the read size and the AC-3 side's size; the rest is the
 * two-channel burst stream, spread over the record's channels 0 and channels / 2 (the other
 * channels carry the stream shifted by one word, to tempt a reader of the wrong pair).
 * Every area the pipe hands out is read whole, so the sanitizers see any byte outside. */
#include "audio_pipe.h"

#include <cstring>
#include <memory>

namespace {

void touch(const uint8_t *p, int n)
{
    volatile uint8_t sink = 0;
    for (int i = 0; i < n; i++)
        sink ^= p[i];
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int channels = 1 + (data[0] & 7);
    const int depth_ms = 20 + 2 * (data[0] >> 3); /* 20-82 ms: bursts lie across the ring's end */
    const int chunk = 1 + data[1] * 4;            /* frames per record */
    const int read_bytes = 1 + (data[1] & 0x3f) * 65;
    const uint8_t *stream = data + 2;
    const int pairs = (int)((size - 2) / 4);

    /* A small AC-3 side, so that it fills and the AES3 side backs up and drops input. */
    AudioAes3ToAc3Pipe pipe(channels, depth_ms, 6000 + 40 * data[1], 4096);
    for (int f = 0; f < pairs; f += chunk) {
        const int n = pairs - f < chunk ? pairs - f : chunk;
        const size_t bytes = (size_t)n * channels * 2;
        std::unique_ptr<uint8_t[]> rec(new uint8_t[bytes]);
        for (int k = 0; k < n; k++) {
            const uint8_t *s = stream + (size_t)(f + k) * 4;
            uint8_t *o = rec.get() + (size_t)k * channels * 2;
            for (int c = 0; c < channels; c++)
                memcpy(o + 2 * c, s + 2 * (c & 1), 2);
            memcpy(o, s, 2);
            memcpy(o + 2 * (channels / 2), s + 2, 2);
        }
        AudioBuffer b = {};
        b.data = rec.get();
        b.size = (int32_t)bytes;
        b.num_channels = channels;
        b.timestamp_ms = 1000 + f / 48;
        pipe.WriteBuffer(&b);
        if (pipe.Aes3BytesAvailToRead() < 0 || pipe.NumBytesAvailToRead() < 0)
            __builtin_trap();

        /* The decoder's reads, then every whole frame. */
        AudioBuffer r = {};
        while (pipe.ReadBuffer(&r, read_bytes) == 0) {
            if (r.size != read_bytes || r.area_size != read_bytes)
                __builtin_trap();
            touch(r.data, r.size);
            pipe.ReadBufferDone(&r);
        }
        if (r.size != 0 || r.timestamp_ms != 0)
            __builtin_trap();
    }
    const int left = pipe.NumBytesAvailToRead();
    AudioBuffer r = {};
    if (left > 0) {
        if (pipe.ReadBuffer(&r, left) != 0)
            __builtin_trap();
        touch(r.data, r.size);
        pipe.ReadBufferDone(&r);
    }
    return 0;
}
