/* Physically contiguous allocations in the simulated physical memory (tvo_physmem.h).
 *
 * The RAM is split into pools, as the board's memory map splits it between the kernel
 * and the contiguous-memory heap:
 *   TVO_PHYS_POOL_KERNEL  the first eighth of the RAM (at least 16 MB): kernel DMA memory
 *   TVO_PHYS_POOL_CMEM    the rest: the CMEM heap (cmem.h) and other user buffers
 * One allocation table per board root (beside the physical memory file) records every
 * block with its owner process; all processes of the root allocate through it under a
 * file lock, so their blocks never overlap. Blocks of processes that have ended count as
 * free, as the board frees a process's buffers when it exits.
 * Blocks start on page boundaries and cover whole pages. */
#ifndef TVO_PHYSALLOC_H
#define TVO_PHYSALLOC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum tvo_phys_pool {
    TVO_PHYS_POOL_KERNEL = 0,
    TVO_PHYS_POOL_CMEM = 1,
};

/* Start and length of a pool; 0, or -EINVAL for an unknown pool. */
int tvo_phys_pool_range(int pool, uint32_t *start, uint32_t *len);
/* Allocates len bytes (rounded up to pages) aligned to align (a power of two; at least a
 * page) from the pool. 0 and *phys, or -ENOMEM, -EINVAL, or the errno of the table file. */
int tvo_phys_alloc(int pool, size_t len, size_t align, uint32_t *phys);
/* Frees the block that starts at phys. 0, or -EINVAL when no block of this process
 * starts there. */
int tvo_phys_free(uint32_t phys);
/* Length of the block of any process that starts at phys; 0 when none. */
size_t tvo_phys_block_len(uint32_t phys);

/* Virtual-to-physical lookup of this process: mappings of physical memory are
 * registered with their physical start, so any address inside one can be translated. */
int tvo_phys_register_virt(void *virt, uint32_t phys, size_t len);
int tvo_phys_unregister_virt(void *virt);
/* Physical address of virt; 0 when virt lies in no registered mapping. */
uint32_t tvo_virt_to_phys(const void *virt);

#ifdef __cplusplus
}
#endif

#endif
