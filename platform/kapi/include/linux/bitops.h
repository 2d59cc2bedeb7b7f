#ifndef _KAPI_LINUX_BITOPS_H
#define _KAPI_LINUX_BITOPS_H

#include <linux/kernel.h>

#endif
