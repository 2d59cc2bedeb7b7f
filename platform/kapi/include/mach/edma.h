#ifndef _KAPI_MACH_EDMA_H
#define _KAPI_MACH_EDMA_H

#include <linux/types.h>
#include <kapi/edma.h>

#endif
