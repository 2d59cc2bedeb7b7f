#include "hash_set.h"

#include "arena_allocation.h"
#include "performance_meter.h"
#include "skip_list.h"
#include "telvolog.h"
#include "twister.h"

struct HashSet {
    HashSetEqualityFunction equal;
    HashSetHashFunction hash;
    SkipList *list;
};

namespace {

const uint32_t BUCKET_SLOTS = 255;

int slotComparator(uint32_t searched, uint32_t nodeKey)
{
    return searched < nodeKey ? -1 : searched > nodeKey ? 1 : 0;
}

/* The slot of the stored element equal to `element` (and that element in *stored), or 0. */
uint32_t findHash(HashSet *set, const void *element, void **stored)
{
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite("com.telvo.rova.utils.HashSet.findHash", &site);
    uint32_t bucket = narrowHash(set->hash(element));
    uint32_t position = bucket, found = 0;
    int32_t collisions = 0;
    *stored = nullptr;
    for (;;) {
        void *candidate;
        uint32_t k = getNextInSkipListWithData(set->list, position, &candidate);
        if (k == 0 || k > bucket + BUCKET_SLOTS)
            break;
        collisions++;
        if (set->equal(element, candidate)) {
            found = k;
            *stored = candidate;
            break;
        }
        position = k;
    }
    registerPerformanceMetric(meter, "Number of collisions", collisions);
    stopPerformanceMeter(meter);
    return found;
}

/* A free slot of the element's bucket, or 0 when all 255 are taken. */
uint32_t getNextHash(HashSet *set, const void *element)
{
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite("com.telvo.rova.utils.HashSet.getNextHash", &site);
    uint32_t bucket = narrowHash(set->hash(element));
    uint32_t offset = telvoRandom() % BUCKET_SLOTS, slot = 0;
    int32_t collisions = 0;
    for (int probe = 0; probe < 256; probe++) {
        offset = offset == BUCKET_SLOTS ? 1 : offset + 1;
        if (!existsInSkipList(set->list, bucket + offset)) {
            slot = bucket + offset;
            break;
        }
        collisions++;
    }
    registerPerformanceMetric(meter, "Number of collisions", collisions);
    stopPerformanceMeter(meter);
    assertLog(slot != 0, "com.telvo.rova.utils.HashSet", "Reached the maximum permissible collisions limit");
    return slot;
}

} // namespace

uint32_t fnvHash32(const void *data, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t h = fnvInit;
    for (size_t i = 0; i < length; i++) {
        h *= fnvPrime;
        h ^= p[i];
    }
    return h;
}

uint32_t fnvHash32a(const void *text, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(text);
    uint32_t h = fnvInit;
    for (size_t i = 0; i < length; i++) {
        h ^= p[i];
        h *= fnvPrime;
    }
    return h;
}

uint32_t narrowHash(uint32_t hash) { return ((hash >> 24) ^ (hash & 0x00ffffffu)) << 8; }

HashSet *createHashSet(HashSetHashFunction hash, HashSetEqualityFunction equal)
{
    HashSet *set = static_cast<HashSet *>(allocate(sizeof(HashSet), getCurrentArena()));
    set->equal = equal;
    set->hash = hash;
    set->list = createSkipList(slotComparator);
    return set;
}

void *putIntoHashSet(HashSet *set, void *element)
{
    void *stored;
    uint32_t slot = findHash(set, element, &stored);
    if (slot)
        return addToSkipList(set->list, slot, element);
    slot = getNextHash(set, element);
    /* A full bucket keeps what it holds; the element itself comes back to say it was not stored. */
    if (!slot)
        return element;
    addToSkipList(set->list, slot, element);
    return nullptr;
}

void *getFromHashSet(HashSet *set, const void *element)
{
    void *stored;
    findHash(set, element, &stored);
    return stored;
}

void *removeFromHashSet(HashSet *set, const void *element)
{
    void *stored;
    uint32_t slot = findHash(set, element, &stored);
    return slot ? removeFromSkipList(set->list, slot) : nullptr;
}

int existsInHashSet(HashSet *set, const void *element)
{
    void *stored;
    return findHash(set, element, &stored) != 0;
}

void purgeHashSet(HashSet *set) { purgeSkipList(set->list); }

int32_t sizeOfHashSet(HashSet *set) { return memberCountOfSkipList(set->list); }
