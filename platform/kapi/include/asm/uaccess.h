#ifndef _KAPI_ASM_UACCESS_H
#define _KAPI_ASM_UACCESS_H

#include <linux/uaccess.h>

#endif
