/* Kernel memory of the kernel-API layer.
 *
 * The board's RAM is the simulated physical memory (platform/tvo_physmem.h). The layer
 * maps all of it once, like the kernel's linear mapping, at a host address whose low
 * 32 bits are PAGE_OFFSET + (physical address - PHYS_OFFSET): a kernel address
 * truncated to 32 bits reads as it would on the board (0xC0000000 upwards).
 * - kmalloc with GFP_DMA and dma_alloc_coherent take physically contiguous memory from
 *   the kernel pool of that RAM (platform/tvo_physalloc.h, shared by every process of
 *   the board root), so virt_to_phys() works on them.
 * - Other kmalloc memory is ordinary host memory without a physical address. */
#ifndef KAPI_MEM_H
#define KAPI_MEM_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)
#define PAGE_OFFSET 0xC0000000UL
#define PHYS_OFFSET 0x80000000UL

#define GFP_ATOMIC 0x20u
#define GFP_KERNEL 0xD0u
#define GFP_DMA 0x01u
#define __GFP_ZERO 0x8000u

void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void kfree(const void *p);

struct device;
void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t flags);
void dma_free_coherent(struct device *dev, size_t size, void *cpu_addr, dma_addr_t handle);

/* Physical address of a kernel address in the linear mapping; 0 (and a warning) for
 * memory that has none. */
phys_addr_t kapi_virt_to_phys(const volatile void *addr);
/* Kernel address of a physical address of the RAM; NULL outside it. */
void *kapi_phys_to_virt(phys_addr_t phys);

KAPI_END_DECLS

#endif
