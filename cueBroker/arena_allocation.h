/* ArenaAllocation: every record, node and string of the event library comes from a numbered
 * arena, and memory is given back only a whole arena at a time. Blocks of released arenas are
 * kept on a free list for any arena; they never go back to the system. Single thread. */
#ifndef CUEBROKER_ARENA_ALLOCATION_H
#define CUEBROKER_ARENA_ALLOCATION_H

#include <stddef.h>
#include <stdint.h>

/* The arenas of the program. */
enum TelvoArena : uint32_t {
    WEAK_ASSERTION_LOG_ARENA = 1,
    INTERNED_STRINGS_ARENA = 2,
    SELF_TEST_ARENA = 3,
    PERFORMANCE_METER_ARENA = 4,
    DISPATCHER_ARENA = 5,
    CONFIGURATION_ARENA = 6,
    FILTER_ARENA = 7,
    TRIGGER_ARENA = 8,
    SINK_ARENA = 9,
};

/* 65535 arenas, numbered 0..65534; the number is taken as 16 bits. */
#define ARENA_COUNT 65535u
/* Blocks are multiples of this size. */
#define ARENA_BLOCK_SIZE 8192u

/* size bytes, 8-byte aligned, from the arena. Memory exhaustion ends the process. */
void *allocate(size_t size, uint32_t arena);
void *newarray(size_t count, size_t size, uint32_t arena);
/* Releases the arena's whole chain to the free-block list; returns the bytes it had handed out. */
size_t deallocate(uint32_t arena);
/* The arena containers take at their creation; returns the previous one. */
uint32_t setCurrentArena(uint32_t arena);
uint32_t getCurrentArena(void);
/* Bytes handed out (after rounding) and not yet released. */
size_t getConsumedMemory(void);
/* For tests: the size of the arena's current block, header included (0 when it has none). */
size_t arenaCurrentBlockSize(uint32_t arena);

#endif
