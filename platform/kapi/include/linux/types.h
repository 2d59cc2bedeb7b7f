/* Kernel-style types for drivers built against the kernel-API layer. */
#ifndef _KAPI_LINUX_TYPES_H
#define _KAPI_LINUX_TYPES_H

#include <kapi/types.h>

typedef kapi_dev_t dev_t;
typedef kapi_loff_t loff_t;
typedef kapi_mode_t mode_t;
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef long off_t;

#ifndef __cplusplus
typedef _Bool bool;
#define true 1
#define false 0
#endif

#endif
