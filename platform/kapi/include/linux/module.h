#ifndef _KAPI_LINUX_MODULE_H
#define _KAPI_LINUX_MODULE_H

#include <linux/kernel.h>
#include <linux/init.h>
#include <kapi/module.h>

#endif
