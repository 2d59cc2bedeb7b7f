/* Simulated physical address space of the board: 32-bit physical addresses over a
 * shared memory file, where a physical address is the file offset. Every process of
 * the simulated board maps the same file, so a DMA copy between two physical
 * addresses lands where any process's mapping sees it.
 * RAM lies at TVO_PHYS_BASE for TVO_PHYSMEM_MB megabytes (environment, default 512). */
#ifndef TVO_PHYSMEM_H
#define TVO_PHYSMEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_PHYS_BASE 0x80000000u

/* Size of the simulated RAM in bytes. */
uint32_t tvo_physmem_size(void);
/* Descriptor of the backing file (created on first use), or -1 with errno. */
int tvo_physmem_fd(void);
/* Path of the backing file: $TVO_ROOT/.board/physmem, or /dev/shm/tvo-physmem-<uid>.
 * The text stays valid until the process ends, whatever other threads call meanwhile. */
const char *tvo_physmem_path(void);
/* 1 when [phys, phys + len) lies inside the simulated RAM. */
int tvo_phys_valid(uint32_t phys, size_t len);
/* Maps [phys, phys + len) shared and read-write; NULL with errno when outside RAM. */
void *tvo_phys_map(uint32_t phys, size_t len);
/* The same for a mapping read or written once and unmapped at once (a recording of a plane, a
 * clear): its pages are not faulted in ahead, as that would cost as much as the use itself. */
void *tvo_phys_map_once(uint32_t phys, size_t len);
/* Undoes tvo_phys_map or tvo_phys_map_once with the same address and length. */
int tvo_phys_unmap(void *addr, size_t len);

/* Makes every page of [addr, addr + len), a mapping of simulated RAM, ready for use without
 * changing its content. tvo_phys_map does it for its own mappings. */
void tvo_phys_prefault(void *addr, size_t len);
/* Another view of the RAM in this process (the kernel's linear mapping) asks to have the ranges
 * this process maps made ready in it too: the hook runs, with no lock of this module held, for
 * each range tvo_phys_map maps from now on. One hook per process; NULL removes it. */
void tvo_phys_set_map_hook(void (*hook)(uint32_t phys, size_t len));
/* Calls fn for every range this process has mapped with tvo_phys_map and not unmapped. */
void tvo_phys_for_each_mapping(void (*fn)(uint32_t phys, size_t len, void *ctx), void *ctx);

#ifdef __cplusplus
}
#endif

#endif
