#ifndef _KAPI_LINUX_CDEV_H
#define _KAPI_LINUX_CDEV_H

#include <linux/fs.h>

#endif
