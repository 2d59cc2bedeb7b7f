#ifndef _KAPI_ASM_ATOMIC_H
#define _KAPI_ASM_ATOMIC_H

#include <linux/atomic.h>

#endif
