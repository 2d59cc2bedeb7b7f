#ifndef _KAPI_LINUX_PROC_FS_H
#define _KAPI_LINUX_PROC_FS_H

#include <linux/types.h>
#include <linux/fs.h>
#include <kapi/procfs.h>

typedef kapi_read_proc_t read_proc_t;

#endif
