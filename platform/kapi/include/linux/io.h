#ifndef _KAPI_LINUX_IO_H
#define _KAPI_LINUX_IO_H

#include <kapi/mem.h>

#define virt_to_phys(a) kapi_virt_to_phys(a)
#define phys_to_virt(p) kapi_phys_to_virt(p)
#define virt_to_bus virt_to_phys

#endif
