#ifndef _KAPI_LINUX_SLAB_H
#define _KAPI_LINUX_SLAB_H

#include <linux/types.h>
#include <kapi/mem.h>

#endif
