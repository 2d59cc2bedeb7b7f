#include "arena_allocation.h"

#include <stdlib.h>

#include "telvolog.h"

namespace {

/* Four words in front of every block's data. */
struct ArenaBlock {
    ArenaBlock *next;  /* next block of the chain, or of the free-block list */
    char *end;         /* one past the block's last byte */
    char *nextFree;    /* next byte to hand out */
    void *spare;
};

struct Arena {
    ArenaBlock *first;
    ArenaBlock *current;
};

Arena arenas[ARENA_COUNT + 1];
ArenaBlock *freeBlocks;
size_t consumedMemory;
uint32_t currentArena;

const char *const CATEGORY = "com.telvo.rova.utils.ArenaAllocation";

char *dataOf(ArenaBlock *b) { return reinterpret_cast<char *>(b + 1); }

/* A block for `size` bytes of data: a released one when there is any, whatever its size (the
 * caller moves on when it is too small), else a fresh one that the data and the real header fit. */
ArenaBlock *getNewBlock(size_t size)
{
    ArenaBlock *b = freeBlocks;
    if (b) {
        freeBlocks = b->next;
    } else {
        size_t blockSize = (size + sizeof(ArenaBlock) + ARENA_BLOCK_SIZE - 1) / ARENA_BLOCK_SIZE * ARENA_BLOCK_SIZE;
        if (size > blockSize)  /* the rounding wrapped */
            blockSize = 0;
        void *m = blockSize ? malloc(blockSize) : nullptr;
        fatalLog(m != nullptr, CATEGORY, "Could not allocate %d bytes", (int)blockSize);
        b = static_cast<ArenaBlock *>(m);
        b->end = static_cast<char *>(m) + blockSize;
        b->spare = nullptr;
    }
    b->nextFree = dataOf(b);
    b->next = nullptr;
    return b;
}

} // namespace

void *allocate(size_t size, uint32_t arena)
{
    Arena &a = arenas[arena & 0xffff];
    size_t rounded = (size + 7) & ~(size_t)7;
    if (rounded < size)
        rounded = (size_t)-1;  /* unrepresentable: getNewBlock fails it */
    if (!a.first)
        a.first = a.current = getNewBlock(rounded);
    while ((size_t)(a.current->end - a.current->nextFree) < rounded) {
        ArenaBlock *b = getNewBlock(rounded);
        a.current->next = b;
        a.current = b;
    }
    char *p = a.current->nextFree;
    a.current->nextFree += rounded;
    consumedMemory += rounded;
    return p;
}

void *newarray(size_t count, size_t size, uint32_t arena)
{
    size_t total = count * size;
    if (size && total / size != count)
        total = (size_t)-1;
    return allocate(total, arena);
}

size_t deallocate(uint32_t arena)
{
    Arena &a = arenas[arena & 0xffff];
    size_t released = 0;
    ArenaBlock *last = nullptr;
    for (ArenaBlock *b = a.first; b; b = b->next) {
        released += (size_t)(b->nextFree - dataOf(b));
        last = b;
    }
    consumedMemory -= released;
    if (last) {
        last->next = freeBlocks;
        freeBlocks = a.first;
    }
    a.first = a.current = nullptr;
    return released;
}

uint32_t setCurrentArena(uint32_t arena)
{
    uint32_t previous = currentArena;
    currentArena = arena & 0xffff;
    return previous;
}

uint32_t getCurrentArena(void) { return currentArena; }

size_t getConsumedMemory(void) { return consumedMemory; }

size_t arenaCurrentBlockSize(uint32_t arena)
{
    Arena &a = arenas[arena & 0xffff];
    return a.current ? (size_t)(a.current->end - reinterpret_cast<char *>(a.current)) : 0;
}
