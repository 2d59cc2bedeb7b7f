/* Shared by the demultiplexer and video benchmarks: the 1080i clip and one pass over it. */
#ifndef TSDEMUX_BENCH_H
#define TSDEMUX_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tsdemux_bench {

/* The clip's path, made by ffmpeg on first use; "" when ffmpeg failed. */
const std::string &Clip();

/* Demultiplexes the whole clip (video and audio PIDs), calling `each` on every completed unit;
 * returns the units, -1 on failure. */
int64_t OnePass(const std::function<void(uint8_t *data, int length)> &each);

/* The benchmark loop: passes until the state stops, with bytes and units counted. */
void RunPasses(benchmark::State &state, const std::function<void(uint8_t *data, int length)> &each);

} // namespace tsdemux_bench

#endif
