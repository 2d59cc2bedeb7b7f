#ifndef _KAPI_ASM_IO_H
#define _KAPI_ASM_IO_H

#include <linux/io.h>

#endif
