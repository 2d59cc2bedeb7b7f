/* Two-thread hand-off rate of TvoBufQ, BufMsgExcgQ<VideoBufferInfo, DisplayEngineMsgInterface>,
 * the media player engine's component queue (spotd_bufq) and netview's data lists.
 * The benchmark thread is the producer; a second thread consumes and gives every record back.
 * One iteration = one frame handed from producer to consumer (items_per_second). */
#include "dl.h"
#include "spotd_bufq.h"
#include "tvo_display_msg.h"
#include "tvo_msg_excg.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <semaphore.h>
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

/* A component waiting the engine's way: arm the queue's one-shot notification, try again, then
 * wait for the notification's post (at most timeout_ms; -1: no limit). False on a timeout. */
struct SpotdWaiter {
    sem_t sem;
    SpotdWaiter() { sem_init(&sem, 0, 0); }
    ~SpotdWaiter() { sem_destroy(&sem); }
    static void post(void *arg) { sem_post(&static_cast<SpotdWaiter *>(arg)->sem); }

    bool take(uintptr_t q, int (*get)(uintptr_t, spotd_buf_t *), int (*arm)(uintptr_t, void (*)(void *), void *),
              spotd_buf_t *out, int timeout_ms)
    {
        while (get(q, out) != 0) {
            arm(q, post, this);
            if (get(q, out) == 0)
                return true;
            if (timeout_ms < 0) {
                sem_wait(&sem);
                continue;
            }
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_nsec += (long)timeout_ms * 1000000;
            ts.tv_sec += ts.tv_nsec / 1000000000;
            ts.tv_nsec %= 1000000000;
            if (sem_timedwait(&sem, &ts) != 0)
                return get(q, out) == 0;
        }
        return true;
    }
};

/* The same shape as BM_TvoBufQ_HandOff: producer get empty (waiting) / put filled; consumer get
 * filled (waiting) / put empty. */
void BM_SpotdBufQ_HandOff(benchmark::State &state)
{
    const int nbufs = (int)state.range(0);
    uintptr_t q = spotd_bufq_init_with_buf_malloc(nbufs, 64, "spotd_bench_q");
    if (!q) {
        state.SkipWithError("queue not created");
        return;
    }
    std::atomic<bool> stop{false};
    SpotdWaiter pw, cw;
    std::thread consumer([&] {
        spotd_buf_t r;
        while (!stop.load(std::memory_order_relaxed)) {
            if (cw.take(q, spotd_bufq_get_filled_buf, spotd_buf_notify_when_filled_buf_avail, &r, 10))
                spotd_bufq_put_empty_buf(q, &r);
        }
    });
    int32_t seq = 0;
    spotd_buf_t e;
    for (auto _ : state) {
        pw.take(q, spotd_bufq_get_empty_buf, spotd_buf_notify_when_empty_buf_avail, &e, -1);
        e.time_ms = ++seq;
        spotd_bufq_put_filled_buf(q, &e);
    }
    stop = true;
    consumer.join();
    /* the consumer stopped between takes: bring home what it left filled */
    while (spotd_bufq_get_filled_buf(q, &e) == 0)
        spotd_bufq_put_empty_buf(q, &e);
    spotd_bufq_deinit_with_buf_malloc(q);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpotdBufQ_HandOff)->ArgNames({"bufs"})->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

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

/* The same shape on netview's data lists, as its audio stages use them: the producer takes a
 * buffer from the source list (waiting), queues it and drops its reference; the consumer takes it
 * from the queue (waiting 10 ms at a time) and releases it, which sends it home. */
void BM_DataList_HandOff(benchmark::State &state)
{
    const int nbufs = (int)state.range(0);
    dl_attrs src_attrs = {nbufs, 64, 32, DL_SOURCE_LIST}, q_attrs = {nbufs, 0, 0, DL_QUEUE};
    dl_handle src = nullptr, q = nullptr;
    if (dl_create(&src, &src_attrs) != 0 || dl_create(&q, &q_attrs) != 0) {
        state.SkipWithError("lists not created");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            dl_bh b;
            if (dl_deq_wait(q, &b, 10) == 0)
                dl_buf_release(b);
        }
    });
    uint64_t seq = 0;
    for (auto _ : state) {
        dl_bh b;
        while (dl_deq_wait(src, &b, -1) != 0) {
        }
        dl_buf_info info;
        dl_buf_get_info(b, &info);
        *static_cast<uint64_t *>(info.md) = ++seq;
        dl_enq(q, b);
        dl_buf_release(b);
    }
    stop = true;
    consumer.join();
    dl_destroy(q);
    dl_destroy(src);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataList_HandOff)->ArgNames({"bufs"})->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

} // namespace
