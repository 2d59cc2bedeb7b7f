/* AVL tree and skip list: shapes, deletes, neighbours, node reuse, and long random runs of
 * operations checked step by step against std::map. */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "arena_allocation.h"
#include "log_setup.h"
#include "red_black_tree.h"
#include "skip_list.h"
#include "tvo_log_capture.h"

namespace {

void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t value(const void *p) { return reinterpret_cast<uintptr_t>(p); }

int wordComparator(const void *stored, const void *given)
{
    return value(stored) < value(given) ? -1 : value(stored) > value(given) ? 1 : 0;
}

/* keys that are pointers to ints: equal keys may be different pointers */
int intComparator(const void *stored, const void *given)
{
    int a = *static_cast<const int *>(stored), b = *static_cast<const int *>(given);
    return a < b ? -1 : a > b;
}

int unsignedComparator(uint32_t searched, uint32_t nodeKey)
{
    return searched < nodeKey ? -1 : searched > nodeKey ? 1 : 0;
}

RedBlackTree *newTree(RedBlackTreeComparator c, uint32_t arena = 2000)
{
    uint32_t old = setCurrentArena(arena);
    RedBlackTree *t = createRedBlackTree(c);
    setCurrentArena(old);
    return t;
}

SkipList *newList(uint32_t arena = 2001)
{
    uint32_t old = setCurrentArena(arena);
    SkipList *l = createSkipList(unsignedComparator);
    setCurrentArena(old);
    return l;
}

std::vector<uintptr_t> treeKeys(RedBlackTree *t)
{
    std::vector<uintptr_t> keys;
    forEachMemberOfRedBlackTree(t, &keys, [](void *c, void *k, void *) {
        static_cast<std::vector<uintptr_t> *>(c)->push_back(value(k));
        return 1;
    });
    return keys;
}

TEST(RedBlackTree, ShapesAndDeletes)
{
    TvoLogCapture asserts("com.telvo.rova.assert.utils.RedBlackTree");
    struct Case {
        const char *what;
        std::vector<uintptr_t> inserts, removes;
        uintptr_t root;
        uint32_t height;
        std::vector<uintptr_t> keys;
    } cases[] = {
        {"ascending 1..7: perfect", {1, 2, 3, 4, 5, 6, 7}, {}, 4, 3, {1, 2, 3, 4, 5, 6, 7}},
        {"descending 7..1: perfect", {7, 6, 5, 4, 3, 2, 1}, {}, 4, 3, {1, 2, 3, 4, 5, 6, 7}},
        {"left-right turn", {3, 1, 2}, {}, 2, 2, {1, 2, 3}},
        {"right-left turn", {1, 3, 2}, {}, 2, 2, {1, 2, 3}},
        {"balance +1, two children: successor", {2, 1, 3, 4}, {2}, 3, 2, {1, 3, 4}},
        {"balance -1, two children: predecessor", {3, 4, 2, 1}, {3}, 2, 2, {1, 2, 4}},
        {"one child moves up", {2, 1}, {2}, 1, 1, {1}},
        {"leaf", {2, 1, 3}, {3}, 2, 2, {1, 2}},
        {"absent key", {2, 1, 3}, {9}, 2, 2, {1, 2, 3}},
        {"delete rebalances", {4, 2, 6, 1, 3, 5, 7, 8}, {1, 3, 2}, 6, 3, {4, 5, 6, 7, 8}},
        {"down to empty", {1, 2, 3}, {2, 1, 3}, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RedBlackTree *t = newTree(wordComparator);
        for (uintptr_t k : c.inserts)
            addToRedBlackTree(t, word(k), word(k * 10));
        for (uintptr_t k : c.removes)
            removeFromRedBlackTree(t, word(k));
        EXPECT_EQ(value(rootKeyOfRedBlackTree(t)), c.root);
        EXPECT_EQ(heightOfRedBlackTree(t), c.height);
        EXPECT_EQ(treeKeys(t), c.keys);
        EXPECT_EQ(memberCountOfRedBlackTree(t), (int32_t)c.keys.size());
        for (uintptr_t k : c.keys)
            EXPECT_EQ(value(findInRedBlackTree(t, word(k))), k * 10);
    }
    EXPECT_TRUE(asserts.Lines().empty());
    deallocate(2000);
}

TEST(RedBlackTree, AnEqualKeyKeepsItsStoredKeyAndTakesTheNewData)
{
    RedBlackTree *t = newTree(intComparator);
    static int one = 1, two = 2, alsoTwo = 2, three = 3, four = 4;
    addToRedBlackTree(t, &two, word(20));
    addToRedBlackTree(t, &one, word(10));
    addToRedBlackTree(t, &alsoTwo, word(21));
    EXPECT_EQ(memberCountOfRedBlackTree(t), 2);
    EXPECT_EQ(value(findInRedBlackTree(t, &two)), 21u);
    EXPECT_EQ(getNextInRedBlackTree(t, &one), static_cast<void *>(&two));
    EXPECT_EQ(getFirstInRedBlackTree(t), static_cast<void *>(&one));
    EXPECT_EQ(getLastInRedBlackTree(t), static_cast<void *>(&two));
    /* neighbours of keys that are not members */
    EXPECT_EQ(getNextInRedBlackTree(t, &two), nullptr);
    EXPECT_EQ(getPrevInRedBlackTree(t, &three), static_cast<void *>(&two));
    addToRedBlackTree(t, &four, word(40));
    EXPECT_EQ(getNextInRedBlackTree(t, &three), static_cast<void *>(&four));
    EXPECT_EQ(getPrevInRedBlackTree(t, &one), nullptr);
    deallocate(2000);
}

TEST(RedBlackTree, PurgedNodesAreReused)
{
    RedBlackTree *t = newTree(wordComparator);
    for (uintptr_t k = 1; k <= 100; k++)
        addToRedBlackTree(t, word(k), word(k));
    purgeRedBlackTree(t);
    EXPECT_EQ(memberCountOfRedBlackTree(t), 0);
    EXPECT_EQ(getFirstInRedBlackTree(t), nullptr);
    size_t before = getConsumedMemory();
    for (uintptr_t k = 1; k <= 100; k++)
        addToRedBlackTree(t, word(k + 500), word(k));
    EXPECT_EQ(getConsumedMemory(), before);
    EXPECT_EQ(memberCountOfRedBlackTree(t), 100);
    deallocate(2000);
}

TEST(RedBlackTree, RandomOperationsAgreeWithStdMap)
{
    TvoLogCapture asserts("com.telvo.rova.assert.utils.RedBlackTree");
    RedBlackTree *t = newTree(wordComparator);
    std::map<uintptr_t, uintptr_t> m;
    std::mt19937 rng(26);
    const uintptr_t range = 600;
    for (int step = 0; step < 30000; step++) {
        uintptr_t k = 1 + rng() % range, d = rng() % 100000 + 1;
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            addToRedBlackTree(t, word(k), word(d));
            m[k] = d;
            break;
        case 3:
        case 4:
            removeFromRedBlackTree(t, word(k));
            m.erase(k);
            break;
        case 5: {
            auto it = m.upper_bound(k);
            ASSERT_EQ(value(getNextInRedBlackTree(t, word(k))), it == m.end() ? 0 : it->first) << step;
            auto lo = m.lower_bound(k);
            ASSERT_EQ(value(getPrevInRedBlackTree(t, word(k))), lo == m.begin() ? 0 : std::prev(lo)->first) << step;
            break;
        }
        case 6: {
            std::vector<uintptr_t> seen;
            forEachMemberOfRedBlackTreeNotLessThanKey(t, word(k), &seen, [](void *c, void *key, void *) {
                auto *v = static_cast<std::vector<uintptr_t> *>(c);
                v->push_back(value(key));
                return v->size() < 5 ? 1 : 0;  /* stops after five */
            });
            std::vector<uintptr_t> want;
            for (auto it = m.lower_bound(k); it != m.end() && want.size() < 5; ++it)
                want.push_back(it->first);
            ASSERT_EQ(seen, want) << step;
            break;
        }
        default:
            ASSERT_EQ(existsInRedBlackTree(t, word(k)), (int)m.count(k)) << step;
            ASSERT_EQ(value(findInRedBlackTree(t, word(k))), m.count(k) ? m[k] : 0) << step;
        }
        ASSERT_EQ(memberCountOfRedBlackTree(t), (int32_t)m.size());
        if (step % 1000 == 0) {
            std::vector<uintptr_t> keys;
            for (auto &p : m)
                keys.push_back(p.first);
            ASSERT_EQ(treeKeys(t), keys);
            /* the AVL height bound */
            EXPECT_LE(heightOfRedBlackTree(t), 1.4405 * std::log2(m.size() + 2) - 0.3277 + 1);
            ASSERT_EQ(value(getFirstInRedBlackTree(t)), m.empty() ? 0 : m.begin()->first);
            ASSERT_EQ(value(getLastInRedBlackTree(t)), m.empty() ? 0 : m.rbegin()->first);
        }
    }
    EXPECT_TRUE(asserts.Lines().empty());
    deallocate(2000);
}

TEST(SkipList, Results)
{
    SkipList *l = newList();
    EXPECT_EQ(getNextInSkipList(l, 5), 0u);
    EXPECT_EQ(getPrevInSkipList(l, 5), 0u);
    EXPECT_EQ(getFirstInSkipList(l), 0u);
    EXPECT_EQ(getLastInSkipList(l), 0u);
    EXPECT_EQ(findInSkipList(l, 5), nullptr);
    EXPECT_EQ(levelOfSkipList(l), 1);
    EXPECT_EQ(addToSkipList(l, 10, word(100)), nullptr);
    EXPECT_EQ(addToSkipList(l, 20, word(200)), nullptr);
    EXPECT_EQ(addToSkipList(l, 10, word(101)), word(100));
    EXPECT_EQ(memberCountOfSkipList(l), 2);
    struct {
        uint32_t key, next, prev;
    } neighbours[] = {{5, 10, 0}, {10, 20, 0}, {15, 20, 10}, {20, 0, 10}, {25, 0, 20}};
    for (const auto &n : neighbours) {
        EXPECT_EQ(getNextInSkipList(l, n.key), n.next) << n.key;
        EXPECT_EQ(getPrevInSkipList(l, n.key), n.prev) << n.key;
    }
    EXPECT_EQ(findInSkipList(l, 10), word(101));
    EXPECT_EQ(existsInSkipList(l, 15), 0);
    EXPECT_EQ(removeFromSkipList(l, 15), nullptr);
    EXPECT_EQ(removeFromSkipList(l, 10), word(101));
    EXPECT_EQ(getFirstInSkipList(l), 20u);
    EXPECT_EQ(getLastInSkipList(l), 20u);
    EXPECT_EQ(maxLevel(), 20);
    deallocate(2001);
}

TEST(SkipList, PurgeResetsTheLevelAndFreedNodesKeepTheirs)
{
    TvoLogCapture asserts("com.telvo.rova.assert.utils.SkipsList");
    SkipList *l = newList();
    for (uint32_t k = 1; k <= 300; k++)
        addToSkipList(l, k, word(k));
    int32_t level = levelOfSkipList(l);
    EXPECT_GT(level, 1);  /* 300 draws at 1/4: a second level is all but certain */
    purgeSkipList(l);
    EXPECT_EQ(levelOfSkipList(l), 1);
    EXPECT_EQ(memberCountOfSkipList(l), 0);
    EXPECT_EQ(getNextInSkipList(l, 0), 0u);
    size_t before = getConsumedMemory();
    for (uint32_t k = 1; k <= 300; k++)
        addToSkipList(l, 1000 + k, word(k));
    EXPECT_EQ(getConsumedMemory(), before);  /* no new node */
    EXPECT_EQ(levelOfSkipList(l), level);    /* the same levels came back */
    EXPECT_TRUE(asserts.Lines().empty());
    deallocate(2001);
}

TEST(SkipList, RandomOperationsAgreeWithStdMap)
{
    SkipList *l = newList();
    std::map<uint32_t, uintptr_t> m;
    std::mt19937 rng(2601);
    const uint32_t range = 1000;
    for (int step = 0; step < 30000; step++) {
        uint32_t k = 1 + rng() % range;
        uintptr_t d = rng() % 100000 + 1;
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
            auto it = m.find(k);
            uintptr_t old = it == m.end() ? 0 : it->second;
            ASSERT_EQ(value(addToSkipList(l, k, word(d))), old) << step;
            m[k] = d;
            break;
        }
        case 3:
        case 4: {
            auto it = m.find(k);
            uintptr_t old = it == m.end() ? 0 : it->second;
            ASSERT_EQ(value(removeFromSkipList(l, k)), old) << step;
            m.erase(k);
            break;
        }
        case 5: {
            auto it = m.upper_bound(k);
            ASSERT_EQ(getNextInSkipList(l, k), it == m.end() ? 0 : it->first) << step;
            auto lo = m.lower_bound(k);
            ASSERT_EQ(getPrevInSkipList(l, k), lo == m.begin() ? 0 : std::prev(lo)->first) << step;
            break;
        }
        case 6: {
            std::vector<uint32_t> seen;
            forEachMemberOfSkipListNotLessThanKey(l, k, &seen, [](void *c, uint32_t key, void *) {
                auto *v = static_cast<std::vector<uint32_t> *>(c);
                v->push_back(key);
                return v->size() < 5 ? 1 : 0;
            });
            std::vector<uint32_t> want;
            for (auto it = m.lower_bound(k); it != m.end() && want.size() < 5; ++it)
                want.push_back(it->first);
            ASSERT_EQ(seen, want) << step;
            break;
        }
        default:
            ASSERT_EQ(existsInSkipList(l, k), (int)m.count(k)) << step;
            ASSERT_EQ(value(findInSkipList(l, k)), m.count(k) ? m[k] : 0) << step;
        }
        ASSERT_EQ(memberCountOfSkipList(l), (int32_t)m.size());
        if (step % 1000 == 0) {
            std::vector<uint32_t> keys, want;
            forEachMemberOfSkipList(l, &keys, [](void *c, uint32_t key, void *) {
                static_cast<std::vector<uint32_t> *>(c)->push_back(key);
                return 1;
            });
            for (auto &p : m)
                want.push_back(p.first);
            ASSERT_EQ(keys, want);
            ASSERT_EQ(getFirstInSkipList(l), m.empty() ? 0 : m.begin()->first);
            ASSERT_EQ(getLastInSkipList(l), m.empty() ? 0 : m.rbegin()->first);
        }
    }
    deallocate(2001);
}

} // namespace
