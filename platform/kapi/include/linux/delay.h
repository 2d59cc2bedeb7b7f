#ifndef _KAPI_LINUX_DELAY_H
#define _KAPI_LINUX_DELAY_H

#include <kapi/sched.h>

#endif
