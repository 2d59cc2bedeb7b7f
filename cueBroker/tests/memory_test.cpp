/* Arena allocator and hash set: block rounding with the real header, reuse of released blocks,
 * FNV values, buckets shared by different strings and a full bucket. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "arena_allocation.h"
#include "hash_set.h"
#include "log_setup.h"
#include "stringutil.h"
#include "tvo_log_capture.h"

namespace {

/* Takes every released block off the free list: a request bigger than any of them walks
 * through them all before a fresh block is made. The scratch arena is never released, so the
 * list stays empty for the test that follows. */
void drainFreeBlocks(uint32_t scratchArena)
{
    allocate(4u << 20, scratchArena);
}

TEST(ArenaAllocation, FreshBlocksHoldTheRequestBesideTheirHeaderAtEveryBoundary)
{
    const uint32_t scratch = 900;
    drainFreeBlocks(scratch);
    /* the data of a block of n x 8192 bytes is n x 8192 minus the four-word header */
    const size_t header = 4 * sizeof(void *);
    uint32_t arena = 1000;
    for (size_t blocks = 1; blocks <= 4; blocks++) {
        size_t boundary = blocks * ARENA_BLOCK_SIZE - header;
        for (size_t size : {boundary - 9, boundary - 8, boundary - 1, boundary, boundary + 1, boundary + 8,
                            boundary + 15, boundary + 16, boundary + 17}) {
            SCOPED_TRACE(size);
            size_t rounded = (size + 7) & ~size_t(7);
            size_t expected = rounded <= boundary ? blocks * ARENA_BLOCK_SIZE : (blocks + 1) * ARENA_BLOCK_SIZE;
            size_t before = getConsumedMemory();
            char *p = static_cast<char *>(allocate(size, arena));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            EXPECT_EQ(arenaCurrentBlockSize(arena), expected);
            EXPECT_EQ(getConsumedMemory() - before, rounded);
            memset(p, 0xa5, size);  /* the whole request is ours (ASan checks the block's end) */
            arena++;
        }
    }
    for (uint32_t a = 1000; a < arena; a++)
        deallocate(a);
}

TEST(ArenaAllocation, SmallAllocationsRoundToEightAndReleaseAsAWhole)
{
    const uint32_t a = 1100, b = 1101;
    size_t before = getConsumedMemory();
    char *p = static_cast<char *>(allocate(1, a));
    char *q = static_cast<char *>(allocate(1, a));
    EXPECT_EQ(q - p, 8);
    EXPECT_EQ(getConsumedMemory() - before, 16u);
    allocate(13, a);        /* 16 */
    newarray(3, 5, a);      /* 15 -> 16 */
    EXPECT_EQ(allocate(0, a), static_cast<void *>(p + 48));
    EXPECT_EQ(deallocate(a), 48u);
    EXPECT_EQ(getConsumedMemory(), before);
    EXPECT_EQ(deallocate(a), 0u);  /* empty now */
    /* the released block serves the next arena that needs one */
    EXPECT_EQ(allocate(8, b), static_cast<void *>(p));
    EXPECT_EQ(deallocate(b), 8u);
}

TEST(ArenaAllocation, ReleasedBlocksTooSmallForARequestAreSkipped)
{
    const uint32_t small = 1200, big = 1201;
    drainFreeBlocks(1202);
    for (int i = 0; i < 3; i++)
        allocate(8000, small);  /* three blocks of 8192 */
    deallocate(small);
    char *p = static_cast<char *>(allocate(20000, big));
    memset(p, 1, 20000);
    EXPECT_EQ(arenaCurrentBlockSize(big), 3 * ARENA_BLOCK_SIZE);
    EXPECT_EQ(deallocate(big), 20000u);
}

TEST(ArenaAllocation, CurrentArenaIsAProcessSetting)
{
    uint32_t old = setCurrentArena(7);
    EXPECT_EQ(getCurrentArena(), 7u);
    EXPECT_EQ(setCurrentArena(0x10008), 7u);  /* taken as 16 bits */
    EXPECT_EQ(getCurrentArena(), 8u);
    setCurrentArena(old);
}

TEST(ArenaAllocationDeathTest, ExhaustionEndsTheProcessWithStatusOne)
{
    EXPECT_EXIT(allocate(size_t(-1) - 64, 1300), ::testing::ExitedWithCode(1), "");
}

TEST(Fnv, KnownValuesAndBucket)
{
    struct Case {
        const char *text;
        uint32_t fnv1, fnv1a;
    } cases[] = {
        {"", 0x811c9dc5u, 0x811c9dc5u},
        {"a", 0x050c5d7eu, 0xe40c292cu},
        {"abc", 0x439c2f4bu, 0x1a47e90bu},
        {"foobar", 0x31f0b262u, 0xbf9cf968u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fnvHash32(c.text, strlen(c.text)), c.fnv1);
        EXPECT_EQ(fnvHash32a(c.text, strlen(c.text)), c.fnv1a);
    }
    EXPECT_EQ(narrowHash(0x439c2f4bu), 0x9c2f0800u);
    /* bytes above 0x7f are taken unsigned */
    const char high[] = "\xff";
    EXPECT_EQ(fnvHash32(high, 1), (0x811c9dc5u * 0x01000193u) ^ 0xffu);
}

uint32_t stringHash(const void *e) { return fnvHash32(e, strlen(static_cast<const char *>(e))); }
int stringEqual(const void *a, const void *b) { return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0; }
uint32_t constantHash(const void *) { return 0x12345678u; }

TEST(HashSet, StringsSharingABucketAreBothKept)
{
    /* two different texts whose hashes fold to one bucket */
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (int i = 0; second.empty(); i++) {
        std::string s = "event" + std::to_string(i);
        uint32_t b = narrowHash(fnvHash32(s.data(), s.size()));
        auto it = seen.find(b);
        if (it != seen.end()) {
            first = it->second;
            second = s;
        } else {
            seen.emplace(b, s);
        }
    }
    uint32_t old = setCurrentArena(1400);
    HashSet *set = createHashSet(stringHash, stringEqual);
    setCurrentArena(old);
    std::string firstCopy = first, secondCopy = second;
    EXPECT_EQ(putIntoHashSet(set, &first[0]), nullptr);
    EXPECT_EQ(putIntoHashSet(set, &second[0]), nullptr);
    EXPECT_EQ(sizeOfHashSet(set), 2);
    EXPECT_EQ(getFromHashSet(set, firstCopy.c_str()), static_cast<void *>(&first[0]));
    EXPECT_EQ(getFromHashSet(set, secondCopy.c_str()), static_cast<void *>(&second[0]));
    /* an equal element replaces the stored one and comes back; the size stays */
    EXPECT_EQ(putIntoHashSet(set, &firstCopy[0]), static_cast<void *>(&first[0]));
    EXPECT_EQ(sizeOfHashSet(set), 2);
    EXPECT_EQ(getFromHashSet(set, first.c_str()), static_cast<void *>(&firstCopy[0]));
    EXPECT_EQ(removeFromHashSet(set, second.c_str()), static_cast<void *>(&second[0]));
    EXPECT_EQ(existsInHashSet(set, second.c_str()), 0);
    EXPECT_EQ(existsInHashSet(set, first.c_str()), 1);
    purgeHashSet(set);
    EXPECT_EQ(sizeOfHashSet(set), 0);
    EXPECT_EQ(getFromHashSet(set, first.c_str()), nullptr);
    deallocate(1400);
}

TEST(HashSet, AFullBucketKeepsItsElementsAndSaysSo)
{
    TvoLogCapture capture("com.telvo.rova.assert.utils.HashSet");
    uint32_t old = setCurrentArena(1401);
    HashSet *set = createHashSet(constantHash, stringEqual);
    setCurrentArena(old);
    std::vector<std::string> texts;
    for (int i = 0; i < 256; i++)
        texts.push_back("t" + std::to_string(i));
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(putIntoHashSet(set, &texts[i][0]), nullptr) << i;
    EXPECT_FALSE(capture.Has(LOG4C_PRIORITY_ERROR, "Reached the maximum permissible collisions limit"));
    EXPECT_EQ(putIntoHashSet(set, &texts[255][0]), static_cast<void *>(&texts[255][0]));
    EXPECT_TRUE(capture.Has(LOG4C_PRIORITY_ERROR, "Reached the maximum permissible collisions limit"));
    EXPECT_EQ(sizeOfHashSet(set), 255);
    for (int i = 0; i < 255; i++)
        EXPECT_EQ(getFromHashSet(set, texts[i].c_str()), static_cast<void *>(&texts[i][0])) << i;
    EXPECT_EQ(getFromHashSet(set, texts[255].c_str()), nullptr);
    deallocate(1401);
}

TEST(StringInterning, EqualTextsShareOneInstance)
{
    char a[] = "com.telvo.rova.cueBroker.ExternalEvent";
    std::string b = a;
    const char *x = stringDuplicate(a);
    const char *y = stringDuplicate(b.c_str());
    EXPECT_EQ(x, y);
    EXPECT_NE(x, static_cast<const char *>(a));
    EXPECT_STREQ(x, a);
    a[0] = 'C';  /* the stored copy is the library's own */
    EXPECT_STREQ(x, b.c_str());
    const char *empty = stringDuplicate("");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(stringDuplicate(std::string().c_str()), empty);
    EXPECT_NE(stringDuplicate("fp_detected"), x);
    stringFree(x);
    EXPECT_EQ(stringDuplicate(b.c_str()), x);
}

} // namespace
