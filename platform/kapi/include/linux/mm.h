#ifndef _KAPI_LINUX_MM_H
#define _KAPI_LINUX_MM_H

#include <linux/types.h>
#include <kapi/mem.h>
#include <kapi/fs.h>

#define VM_IO 0x00004000
#define VM_RESERVED 0x00080000
#define pgprot_noncached(prot) (prot)
#define io_remap_pfn_range remap_pfn_range

#endif
