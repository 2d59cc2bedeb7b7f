/* Arbitrary files through the WAV reader: opened from memory, then read whole with each of
 * the three sample readers in uneven steps, with and without a channel map. Besides the
 * sanitizers' findings, no reader may give more samples than the data chunk's whole frames,
 * nor more than the input holds. */
#include "wav_reader.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace {

template <typename T, typename Read> void read_whole(const uint8_t *data, size_t size, Read read, bool mapped)
{
    std::vector<uint8_t> copy(data, data + size);
    FILE *f = fmemopen(copy.data(), size, "rb");
    if (!f)
        return;
    wav_t *w = wav_open_read_stream(f, "fuzz");
    if (!w)
        return;
    if (w->channels < 1 || w->bytes_per_sample < 1 || w->frames < 0)
        __builtin_trap();
    std::vector<int> map((size_t)w->channels);
    for (int k = 0; k < w->channels; ++k)
        map[(size_t)k] = w->channels - 1 - k + (k == 0 ? 1 : 0);   /* one entry off the end */
    T out[301];
    int64_t total = 0;
    int step = 1;
    for (;;) {
        int n = read(w, out, step, mapped ? map.data() : nullptr);
        if (n < 0 || n > step)
            __builtin_trap();
        if (n == 0)
            break;
        total += n;
        step = step % 301 + 37;
        if (step > 301)
            step = 301;
    }
    if (total > w->frames * w->channels || total * w->bytes_per_sample > (int64_t)size)
        __builtin_trap();
    wav_close(w);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* a line a refused file would flood the run */
    wav_set_message_stream(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    for (bool mapped : {false, true}) {
        read_whole<short>(data, size, wav_read_int16, mapped);
        read_whole<int>(data, size, wav_read_int24, mapped);
        read_whole<float>(data, size, wav_read_float32, mapped);
    }
    return 0;
}
