#ifndef _KAPI_LINUX_MODULEPARAM_H
#define _KAPI_LINUX_MODULEPARAM_H

#include <linux/module.h>

#endif
