#ifndef _KAPI_LINUX_INIT_H
#define _KAPI_LINUX_INIT_H

#include <linux/compiler.h>

#define __init
#define __exit
#define __initdata
#define __devinit
#define __devexit
#define __devexit_p(x) x

#endif
