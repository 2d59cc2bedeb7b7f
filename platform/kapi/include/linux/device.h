#ifndef _KAPI_LINUX_DEVICE_H
#define _KAPI_LINUX_DEVICE_H

#include <linux/fs.h>
#include <linux/err.h>

#define class kapi_class
#define class_create(owner, name) kapi_class_create(owner, name)

#endif
