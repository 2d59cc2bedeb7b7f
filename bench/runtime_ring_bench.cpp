/* Throughput of TvoRingBuf with 6144-byte blocks (two-channel audio pipe geometry:
 * 768,000-byte ring, largest read or write 6144 bytes). Each iteration writes one block
 * and reads one block back; bytes counted once per block moved through the ring. */
#include "tvo_ring_buf.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kBlock = 6144;
constexpr int kRing = 768000;

/* Keeps the ring half full so reads and writes keep wrapping. */
void prime(TvoRingBuf &r, const std::vector<uint8_t> &src)
{
    while (r.NumBytesAvailToRead() < kRing / 2)
        r.WriteBuffer(src.data(), kBlock);
}

void BM_RingCopyWriteInPlaceRead(benchmark::State &state)
{
    TvoRingBuf r(kRing, kBlock);
    std::vector<uint8_t> src(kBlock, 0x5a);
    prime(r, src);
    uint64_t sum = 0;
    for (auto _ : state) {
        if (r.WriteBuffer(src.data(), kBlock) != 0)
            state.SkipWithError("write refused");
        uint8_t *area;
        int len;
        r.ReadBuffer(kBlock, &area, &len);
        sum += area[len - 1];
        r.ReadBufferDone(len);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_RingCopyWriteInPlaceRead);

void BM_RingInPlaceWriteAndRead(benchmark::State &state)
{
    TvoRingBuf r(kRing, kBlock);
    std::vector<uint8_t> src(kBlock, 0xa5);
    prime(r, src);
    uint64_t sum = 0;
    for (auto _ : state) {
        uint8_t *area;
        int len;
        if (r.GetFreeBufferArea(kBlock, &area, &len) != 0)
            state.SkipWithError("no area");
        memcpy(area, src.data(), kBlock); /* stands for the producer filling the area */
        r.CommitBuffer(area, kBlock);
        r.ReadBuffer(kBlock, &area, &len);
        sum += area[len - 1];
        r.ReadBufferDone(len);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_RingInPlaceWriteAndRead);

} // namespace
