#ifndef _KAPI_LINUX_STDDEF_H
#define _KAPI_LINUX_STDDEF_H

#include <kapi/types.h>

#endif
