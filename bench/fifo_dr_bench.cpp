/* Packets per second through rbus_fifo_dr: 100,000 TS packets written as FIFO records into
 * the running program, timed from the first record to the program's exit after the end
 * record (its teardown included). */
#include "app/fifo_dr/tests/fifo_dr_harness.h"

#include <benchmark/benchmark.h>

using namespace fifo_dr_test;

namespace {

const size_t kPackets = 100000;

RbusOutMessage post(const std::string &uri, size_t bytes, uint32_t pipe)
{
    RbusOutMessage m;
    m.method = ROVABUS_METHOD_POST;
    m.pipe_num = pipe;
    m.uri = uri;
    m.session_name = "bench";
    m.transaction_id = 1;
    m.seek_every = 1000;
    m.content = std::vector<unsigned char>(bytes, 0x5A);
    return m;
}

/* Packets of messages of `per_message` packets each, up to kPackets in all. */
std::vector<RbusTsPacket> traffic(Box &box, size_t per_message)
{
    std::vector<RbusTsPacket> all;
    for (uint32_t n = 0; all.size() < kPackets; n++) {
        auto one = box.encode(post("/box/42/in/f" + std::to_string(n) + ".bin", per_message * 169, n % 4096));
        all.insert(all.end(), one.begin(), one.end());
    }
    all.resize(kPackets);
    return all;
}

void run(benchmark::State &state, size_t per_message, bool drop)
{
    for (auto _ : state) {
        state.PauseTiming();
        Box box;
        if (drop)
            box.env["ROVABUS_ROVA_FIFO_DR_DROP_INPUT"] = "1";
        auto packets = traffic(box, per_message);
        box.start();
        if (!box.connect()) {
            state.SkipWithError("rbus_fifo_dr did not start");
            break;
        }
        state.ResumeTiming();
        box.send(packets);
        int status = box.finish();
        state.PauseTiming();
        if (status != 0)
            state.SkipWithError("rbus_fifo_dr failed");
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kPackets));
    state.counters["packets_per_s"] =
        benchmark::Counter((double)(state.iterations() * kPackets), benchmark::Counter::kIsRate);
}

/* One message of 100,000 packets: joined and stored as one 16 MB file. */
void BM_FifoDr_OneLargePost(benchmark::State &state)
{
    run(state, kPackets, false);
}
/* 1,000 messages of 100 packets: a file, an acknowledgement and a notification each. */
void BM_FifoDr_MessagesOf100Packets(benchmark::State &state)
{
    run(state, 100, false);
}
/* The read loop alone: records read and dropped. */
void BM_FifoDr_DroppedInput(benchmark::State &state)
{
    run(state, kPackets, true);
}

BENCHMARK(BM_FifoDr_OneLargePost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FifoDr_MessagesOf100Packets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FifoDr_DroppedInput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
