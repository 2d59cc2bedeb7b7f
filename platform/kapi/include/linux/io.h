#ifndef _KAPI_LINUX_IO_H
#define _KAPI_LINUX_IO_H

#include <kapi/mem.h>
#include <kapi/iomem.h>

#define virt_to_phys(a) kapi_virt_to_phys(a)
#define phys_to_virt(p) kapi_phys_to_virt(p)
#define virt_to_bus virt_to_phys

#define ioremap(phys, size) kapi_ioremap((phys), (size))
#define ioremap_nocache(phys, size) kapi_ioremap((phys), (size))
#define iounmap(addr) kapi_iounmap(addr)
#define readl(addr) kapi_readl(addr)
#define writel(v, addr) kapi_writel((v), (addr))
#define __raw_readl(addr) kapi_readl(addr)
#define __raw_writel(v, addr) kapi_writel((v), (addr))
#define ioread32(addr) kapi_readl(addr)
#define iowrite32(v, addr) kapi_writel((v), (addr))

#endif
