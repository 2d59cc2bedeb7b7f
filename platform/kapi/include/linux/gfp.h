#ifndef _KAPI_LINUX_GFP_H
#define _KAPI_LINUX_GFP_H

#include <linux/types.h>
#include <kapi/mem.h>

#endif
