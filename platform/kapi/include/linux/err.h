#ifndef _KAPI_LINUX_ERR_H
#define _KAPI_LINUX_ERR_H

#include <linux/errno.h>
#include <kapi/err.h>

#endif
