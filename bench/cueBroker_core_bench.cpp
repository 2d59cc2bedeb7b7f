/* Interning and the ordered containers of the event library against the standard library.
 * Both containers measure every operation with a performance meter, as in the program. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "arena_allocation.h"
#include "red_black_tree.h"
#include "skip_list.h"
#include "stringutil.h"

namespace {

std::vector<std::string> eventNames(size_t n)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++)
        names.push_back("com.telvo.rova.cueBroker.Trigger" + std::to_string(i) + ".fired");
    return names;
}

/* Looks up texts already interned, from buffers of the caller's (as event names arrive). */
void BM_InternStringDuplicate(benchmark::State &state)
{
    auto names = eventNames(state.range(0));
    for (auto &n : names)
        stringDuplicate(n.c_str());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stringDuplicate(names[i].c_str()));
        if (++i == names.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternStringDuplicate)->Arg(64)->Arg(1024)->Arg(16384);

void BM_InternUnorderedSet(benchmark::State &state)
{
    auto names = eventNames(state.range(0));
    std::unordered_set<std::string> set;
    for (auto &n : names)
        set.insert(n);
    size_t i = 0;
    for (auto _ : state) {
        const char *text = names[i].c_str();
        benchmark::DoNotOptimize(set.insert(std::string(text)).first->c_str());
        if (++i == names.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternUnorderedSet)->Arg(64)->Arg(1024)->Arg(16384);

std::vector<uint32_t> shuffledKeys(size_t n, unsigned seed)
{
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; i++)
        keys[i] = (uint32_t)(i + 1) * 7919u;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
    return keys;
}

int wordComparator(const void *stored, const void *given)
{
    uintptr_t a = (uintptr_t)stored, b = (uintptr_t)given;
    return a < b ? -1 : a > b;
}

int unsignedComparator(uint32_t searched, uint32_t nodeKey) { return searched < nodeKey ? -1 : searched > nodeKey; }

/* One iteration: add n keys, find each, remove each (three shuffled orders). */
void BM_RedBlackTree(benchmark::State &state)
{
    size_t n = state.range(0);
    auto add = shuffledKeys(n, 1), find = shuffledKeys(n, 2), remove = shuffledKeys(n, 3);
    uint32_t old = setCurrentArena(3000);
    RedBlackTree *t = createRedBlackTree(wordComparator);
    setCurrentArena(old);
    for (auto _ : state) {
        for (uint32_t k : add)
            addToRedBlackTree(t, (void *)(uintptr_t)k, (void *)(uintptr_t)k);
        for (uint32_t k : find)
            benchmark::DoNotOptimize(findInRedBlackTree(t, (void *)(uintptr_t)k));
        for (uint32_t k : remove)
            removeFromRedBlackTree(t, (void *)(uintptr_t)k);
    }
    state.SetItemsProcessed(state.iterations() * 3 * n);
    deallocate(3000);
}
BENCHMARK(BM_RedBlackTree)->Arg(64)->Arg(1024)->Arg(16384);

void BM_SkipList(benchmark::State &state)
{
    size_t n = state.range(0);
    auto add = shuffledKeys(n, 1), find = shuffledKeys(n, 2), remove = shuffledKeys(n, 3);
    uint32_t old = setCurrentArena(3001);
    SkipList *l = createSkipList(unsignedComparator);
    setCurrentArena(old);
    for (auto _ : state) {
        for (uint32_t k : add)
            addToSkipList(l, k, (void *)(uintptr_t)k);
        for (uint32_t k : find)
            benchmark::DoNotOptimize(findInSkipList(l, k));
        for (uint32_t k : remove)
            removeFromSkipList(l, k);
    }
    state.SetItemsProcessed(state.iterations() * 3 * n);
    deallocate(3001);
}
BENCHMARK(BM_SkipList)->Arg(64)->Arg(1024)->Arg(16384);

void BM_StdSet(benchmark::State &state)
{
    size_t n = state.range(0);
    auto add = shuffledKeys(n, 1), find = shuffledKeys(n, 2), remove = shuffledKeys(n, 3);
    std::set<uintptr_t> s;
    for (auto _ : state) {
        for (uint32_t k : add)
            s.insert(k);
        for (uint32_t k : find)
            benchmark::DoNotOptimize(s.find(k));
        for (uint32_t k : remove)
            s.erase(k);
    }
    state.SetItemsProcessed(state.iterations() * 3 * n);
}
BENCHMARK(BM_StdSet)->Arg(64)->Arg(1024)->Arg(16384);

} // namespace
