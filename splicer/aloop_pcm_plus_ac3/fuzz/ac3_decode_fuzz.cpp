/* libFuzzer target: arbitrary AES3 audio through the AC-3 pipe and then through the decode
 * loop, as the capture writes it and the AC-3 decoder thread reads it; the same bytes also go
 * straight into the decode loop, cut into pieces of the input's choosing, so that the frame
 * gathering sees unaligned and broken streams. Input: byte 0 picks the record's channel count
 * (1-8) and the driver, byte 1 the record length and the piece length; the rest is the
 * two-channel burst stream, spread over channels 0 and channels / 2. The gathering must stay
 * within its frame buffer; the sanitizers see every byte it and the drivers touch. */
#include "ac3_decode.h"
#include "audio_pipe.h"

#include <sanitizer/common_interface_defs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

/* The decode loop prints a line per dropped byte: while an input runs, standard error is
 * /dev/null; the sanitizers report on a copy of the real one. */
int g_real_stderr = 2;
int g_null = -1;

/* Standard error back (for libFuzzer's own report), then the finding. */
[[noreturn]] void fail()
{
    fflush(stderr);
    dup2(g_real_stderr, 2);
    __builtin_trap();
}

void check_gathering()
{
    const int pos = ac3_decode_gathered(), target = ac3_decode_target();
    if (pos < 0 || pos > target || target > kAc3MaxFrameBytes)
        fail();
}

/* Takes every decoded byte out of the ring, as the decoder thread does after each pass. */
void drain(TvoRingBuf &ring)
{
    const int n = ring.NumBytesAvailToRead();
    uint8_t *area = nullptr;
    int len = 0;
    if (ring.ReadBuffer(n, &area, &len) != 0 || len != n || n % kAc3PcmBlockBytes != 0)
        fail();
    volatile uint8_t sink = 0;
    for (int i = 0; i < n; i++)
        sink ^= area[i];
    (void)sink;
    ring.ReadBufferDone(n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_real_stderr = dup(2);
    g_null = open("/dev/null", O_WRONLY);
    if (g_real_stderr < 0 || g_null < 0)
        __builtin_trap();
    __sanitizer_set_report_fd(reinterpret_cast<void *>((intptr_t)g_real_stderr));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int channels = 1 + (data[0] & 7);
    const char *driver = (data[0] & 8) ? "pcmdolby" : "pcm";
    const int chunk = 1 + data[1] * 4; /* frames per record */
    const int piece = 1 + (data[1] & 0x3f) * 61;
    const uint8_t *stream = data + 2;
    const size_t stream_bytes = size - 2;
    const int pairs = (int)(stream_bytes / 4);

    /* room for a few passes of the smallest frames: a fuller ring only loses blocks */
    TvoRingBuf ring(64 * kAc3PcmBlockBytes, 64 * kAc3PcmBlockBytes);
    char name[64] = {};
    strncpy(name, driver, sizeof name - 1);
    if (ac3_decode_init(name, &ring) != 0)
        __builtin_trap();

    /* rings little larger than the input, so that an input costs little */
    AudioAes3ToAc3Pipe pipe(channels, 100, 16000, 4096);
    fflush(stderr);
    dup2(g_null, 2);
    for (int f = 0; f < pairs; f += chunk) {
        const int n = pairs - f < chunk ? pairs - f : chunk;
        const size_t bytes = (size_t)n * channels * 2;
        std::unique_ptr<uint8_t[]> rec(new uint8_t[bytes]);
        for (int k = 0; k < n; k++) {
            const uint8_t *s = stream + (size_t)(f + k) * 4;
            uint8_t *o = rec.get() + (size_t)k * channels * 2;
            memset(o, 0, (size_t)channels * 2);
            memcpy(o, s, 2);
            memcpy(o + 2 * (channels / 2), s + 2, 2);
        }
        AudioBuffer b = {};
        b.data = rec.get();
        b.size = (int32_t)bytes;
        b.num_channels = channels;
        b.timestamp_ms = 1000 + f / 48;
        pipe.WriteBuffer(&b);
        /* the decoder's passes: 3072 bytes while there are so many, then what is left */
        AudioBuffer r = {};
        while (pipe.ReadBuffer(&r, 3072) == 0) {
            decode_ac3(r.data, r.size);
            check_gathering();
            pipe.ReadBufferDone(&r);
            drain(ring);
        }
    }
    const int left = pipe.NumBytesAvailToRead();
    AudioBuffer r = {};
    if (left > 0 && pipe.ReadBuffer(&r, left) == 0) {
        decode_ac3(r.data, r.size);
        check_gathering();
        pipe.ReadBufferDone(&r);
        drain(ring);
    }

    /* the raw bytes, in pieces */
    for (size_t at = 0; at < stream_bytes; at += (size_t)piece) {
        const size_t n = stream_bytes - at < (size_t)piece ? stream_bytes - at : (size_t)piece;
        /* a copy of exactly the piece: a read past it is seen */
        std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
        memcpy(p.get(), stream + at, n);
        decode_ac3(p.get(), (int)n);
        check_gathering();
        drain(ring);
    }
    ac3_decode_deinit();
    fflush(stderr);
    dup2(g_real_stderr, 2);
    return 0;
}
