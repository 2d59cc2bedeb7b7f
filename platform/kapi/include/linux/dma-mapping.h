#ifndef _KAPI_LINUX_DMA_MAPPING_H
#define _KAPI_LINUX_DMA_MAPPING_H

#include <linux/types.h>
#include <linux/device.h>
#include <kapi/mem.h>

#endif
