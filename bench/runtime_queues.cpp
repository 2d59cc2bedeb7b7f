/* Two-thread hand-off rate of TvoBufQ and BufMsgExcgQ<VideoBufferInfo, DisplayEngineMsgInterface>.
 * The benchmark thread is the producer; a second thread consumes and gives every record back.
 * One iteration = one frame handed from producer to consumer (items_per_second). */
#include "tvo_display_msg.h"
#include "tvo_msg_excg.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

typedef TvoBufQ<VideoBufferInfo> VQ;
typedef BufMsgExcgQ<VideoBufferInfo, DisplayEngineMsgInterface> DisplayQ;

/* Producer GetEmpty (waiting) / PutFilled; consumer GetFilled (waiting) / PutEmpty. */
void BM_TvoBufQ_HandOff(benchmark::State &state)
{
    const int nbufs = (int)state.range(0);
    const VQ::QueueOrder order = state.range(1) ? VQ::ANY_ORDER : VQ::FIFO_ORDER;
    std::vector<unsigned char> mem(nbufs * 64);
    VQ q("V4L2_DISPLAY_Q", compare_display_nodes, order);
    for (int i = 0; i < nbufs; i++)
        q.empty.push_back(VideoBufferInfo{&mem[i * 64], 64, 0}); /* seeded quietly */

    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            VideoBufferInfo *r = q.WaitGetFilled(10);
            if (r)
                q.PutEmpty(r);
        }
    });
    uint64_t seq = 0;
    for (auto _ : state) {
        VideoBufferInfo *e = q.WaitGetEmpty();
        e->timestamp_ms = ++seq;
        q.PutFilled(e);
    }
    stop = true;
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TvoBufQ_HandOff)
    ->ArgNames({"bufs", "any_order"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({16, 1})
    ->UseRealTime();

/* The display-queue protocol: the producer recycles the records the consumer gives back
 * (PeekBackwardKind / GetEmptyBuf) and sends frames with PutFilledBuf, plus one display message
 * every `msg_every` frames (0: none); the consumer follows WaitForwardKind. */
void BM_BufMsgExcgQ_HandOff(benchmark::State &state)
{
    const int nbufs = (int)state.range(0);
    const int msg_every = (int)state.range(1);
    std::vector<unsigned char> mem(nbufs * 64);
    VQ bq("VLoop_Display_Q", compare_display_nodes, VQ::FIFO_ORDER);
    DisplayQ q(&bq);
    for (int i = 0; i < nbufs; i++) { /* seeded quietly, as if given back once */
        bq.empty.push_back(VideoBufferInfo{&mem[i * 64], 64, 0});
        q.backward_kinds.push_back(DisplayQ::KIND_EMPTY_BUF);
    }
    const DisplayEngineMsgInterface stop = DisplayEngineMsgInterface::Make(-1);
    const DisplayEngineMsgInterface skip = DisplayEngineMsgInterface::SkipFrames(0);

    std::thread consumer([&] {
        for (;;) {
            if (q.WaitForwardKind() == DisplayQ::KIND_MSG) {
                bool end = q.FrontMsg()->kind == stop.kind;
                q.PopMsg();
                if (end)
                    break;
                continue;
            }
            q.PutEmptyBuf(q.GetFilledBuf());
        }
    });

    std::vector<VideoBufferInfo *> ready;
    size_t next = 0;
    uint64_t seq = 0;
    int64_t msgs = 0;
    for (auto _ : state) {
        if (next == ready.size()) {
            ready.clear();
            next = 0;
            int kind;
            q.WaitBackwardKind(&kind);
            while (q.PeekBackwardKind(&kind))
                ready.push_back(q.GetEmptyBuf());
        }
        VideoBufferInfo *e = ready[next++];
        e->timestamp_ms = ++seq;
        q.PutFilledBuf(e);
        if (msg_every && seq % msg_every == 0) {
            q.PutMsg(skip);
            msgs++;
        }
    }
    q.PutMsg(stop);
    consumer.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["msgs_per_second"] = benchmark::Counter((double)msgs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BufMsgExcgQ_HandOff)
    ->ArgNames({"bufs", "msg_every"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({16, 8})
    ->UseRealTime();

} // namespace
