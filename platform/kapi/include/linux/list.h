#ifndef _KAPI_LINUX_LIST_H
#define _KAPI_LINUX_LIST_H

#include <kapi/list.h>

#endif
