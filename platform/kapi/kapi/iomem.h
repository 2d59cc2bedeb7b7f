/* Memory-mapped registers of the kernel-API layer.
 *
 * A board model registers the physical range of its registers (kapi_iomem_register); a driver
 * maps it with ioremap() and reads and writes 32-bit words with readl()/writel() (or the
 * ioread32/iowrite32 names), which reach the model's read and write. ioremap() of the board's
 * RAM gives the kernel's linear mapping, where readl()/writel() are plain loads and stores.
 * ioremap() of a range that holds neither answers NULL, as a failed mapping does. */
#ifndef KAPI_IOMEM_H
#define KAPI_IOMEM_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

struct kapi_iomem_ops {
    u32 (*read32)(void *ctx, u32 phys);
    void (*write32)(void *ctx, u32 phys, u32 value);
};

/* 0, -EINVAL, or -EBUSY when the range overlaps one registered already. */
int kapi_iomem_register(u32 phys, u32 len, const struct kapi_iomem_ops *ops, void *ctx);
void kapi_iomem_unregister(u32 phys);

void *kapi_ioremap(u32 phys, unsigned long size);
void kapi_iounmap(volatile void *addr);
u32 kapi_readl(const volatile void *addr);
void kapi_writel(u32 value, volatile void *addr);

KAPI_END_DECLS

#endif
