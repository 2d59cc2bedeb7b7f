/* The dispatcher's subscription sets (an AVL tree in the dispatcher arena, handles recycled)
 * beside std::set with the same comparator, and the dispatch of queued texts beside a bare
 * mq_send/mq_receive loop on the same queue. */
#include "arena_allocation.h"
#include "red_black_tree.h"
#include "telvogel.h"
#include "telvomq.h"
#include "tvo_log.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <set>
#include <vector>

namespace {

void noteCall(void *userData, const void *, int length)
{
    *(long *)userData += length;
}
void otherCallout(void *, const void *, int) {}

/* n event subscriptions spread over 16 names and two callouts, as handles of the dispatcher */
std::vector<SubscriptionHandle *> makeHandles(int n)
{
    static const char *names[16] = {
        "com.telvo.rova.cueBroker.Event.0",  "com.telvo.rova.cueBroker.Event.1",  "com.telvo.rova.cueBroker.Event.2",
        "com.telvo.rova.cueBroker.Event.3",  "com.telvo.rova.cueBroker.Event.4",  "com.telvo.rova.cueBroker.Event.5",
        "com.telvo.rova.cueBroker.Event.6",  "com.telvo.rova.cueBroker.Event.7",  "com.telvo.rova.cueBroker.Event.8",
        "com.telvo.rova.cueBroker.Event.9",  "com.telvo.rova.cueBroker.Event.10", "com.telvo.rova.cueBroker.Event.11",
        "com.telvo.rova.cueBroker.Event.12", "com.telvo.rova.cueBroker.Event.13", "com.telvo.rova.cueBroker.Event.14",
        EXTERNAL_EVENT};
    std::vector<SubscriptionHandle *> hs;
    static std::vector<char> userData(1 << 16);
    for (int i = 0; i < n; ++i)
        hs.push_back(getEventSubscription(names[(i * 7) % 16], (i & 1) ? noteCall : otherCallout, &userData[i]));
    return hs;
}

struct Less {
    bool operator()(const SubscriptionHandle *a, const SubscriptionHandle *b) const
    {
        return subscriptionComparator(a, b) < 0;
    }
};

void BM_TreeAddFindCancel(benchmark::State &state)
{
    tvo_log_init();
    setupInfrastructure();
    const int n = (int)state.range(0);
    auto hs = makeHandles(n);
    const uint32_t previous = setCurrentArena(DISPATCHER_ARENA);
    RedBlackTree *tree = createRedBlackTree(subscriptionComparator);
    setCurrentArena(previous);
    for (auto _ : state) {
        for (auto *h : hs)
            addToRedBlackTree(tree, h, h);
        long found = 0;
        for (auto *h : hs)
            found += findInRedBlackTree(tree, h) != nullptr;
        for (auto *h : hs)
            removeFromRedBlackTree(tree, h);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
    tearDownInfrastructure();
}
BENCHMARK(BM_TreeAddFindCancel)->Arg(64)->Arg(1024);

void BM_StdSetAddFindCancel(benchmark::State &state)
{
    tvo_log_init();
    setupInfrastructure();
    const int n = (int)state.range(0);
    auto hs = makeHandles(n);
    std::set<SubscriptionHandle *, Less> set;
    for (auto _ : state) {
        for (auto *h : hs)
            set.insert(h);
        long found = 0;
        for (auto *h : hs)
            found += set.find(h) != set.end();
        for (auto *h : hs)
            set.erase(h);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
    tearDownInfrastructure();
}
BENCHMARK(BM_StdSetAddFindCancel)->Arg(64)->Arg(1024);

/* The whole interface: make a handle, subscribe it, cancel it (the handle goes back to the
 * free list and is the next one made). */
void BM_SubscribeCancel(benchmark::State &state)
{
    tvo_log_init();
    setupInfrastructure();
    const int n = (int)state.range(0);
    auto base = makeHandles(n);
    for (auto *h : base)
        subscribeToTelvoGeneralEvents(h);
    long sink = 0;
    for (auto _ : state) {
        SubscriptionHandle *h = getEventSubscription("com.telvo.rova.cueBroker.Event.5", noteCall, &sink);
        subscribeToTelvoGeneralEvents(h);
        cancelSubscriptionToTelvoGeneralEvents(h);
    }
    state.SetItemsProcessed(state.iterations());
    shutdownTelvoEventDispatcher();
    tearDownInfrastructure();
}
BENCHMARK(BM_SubscribeCancel)->Arg(64)->Arg(1024);

const char kText[] = "command=play_started, cookie=AD-0042, seek_offset=1234";

/* 32 texts queued, then drained and dispatched to one subscriber of the external event. */
void BM_DispatchQueuedTexts(benchmark::State &state)
{
    tvo_log_init();
    setupInfrastructure();
    long received = 0;
    subscribeToTelvoGeneralEvents(getExternalEventSubscription(noteCall, &received));
    mqd_t q = getTelvoGeneralEventLibraryQueue();
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i)
            mq_send(q, kText, sizeof kText, 1);
        processOneTick(0);
    }
    if (received != (long)state.iterations() * 32 * (long)sizeof kText)
        state.SkipWithError("texts lost");
    state.SetItemsProcessed(state.iterations() * 32);
    shutdownTelvoEventDispatcher();
    tearDownInfrastructure();
}
BENCHMARK(BM_DispatchQueuedTexts);

/* The same 32 texts through the bare system calls. */
void BM_BareSendReceive(benchmark::State &state)
{
    tvo_log_init();
    setupInfrastructure();
    mqd_t q = getTelvoGeneralEventLibraryQueue();
    char buf[TELVO_GEL_RECEIVE_BUFFER];
    long received = 0;
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i)
            mq_send(q, kText, sizeof kText, 1);
        for (int i = 0; i < 32; ++i)
            received += mq_receive(q, buf, sizeof buf, nullptr);
    }
    benchmark::DoNotOptimize(received);
    state.SetItemsProcessed(state.iterations() * 32);
    tearDownInfrastructure();
}
BENCHMARK(BM_BareSendReceive);

/* Named events posted by the library itself and dispatched (16-byte records, name lookup). */
void BM_PostAndDispatchNamedEvents(benchmark::State &state)
{
    tvo_log_init();
    setupInfrastructure();
    long received = 0;
    subscribeToTelvoGeneralEvents(getEventSubscription("com.telvo.rova.cueBroker.Event.3", noteCall, &received));
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i)
            postEventOccurrence("com.telvo.rova.cueBroker.Event.3");
        processOneTick(0);
    }
    state.SetItemsProcessed(state.iterations() * 32);
    shutdownTelvoEventDispatcher();
    tearDownInfrastructure();
}
BENCHMARK(BM_PostAndDispatchNamedEvents);

} // namespace
