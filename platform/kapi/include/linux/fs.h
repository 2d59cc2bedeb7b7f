#ifndef _KAPI_LINUX_FS_H
#define _KAPI_LINUX_FS_H

#include <linux/types.h>
#include <linux/kernel.h>
#include <kapi/fs.h>

#endif
