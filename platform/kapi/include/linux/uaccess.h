#ifndef _KAPI_LINUX_UACCESS_H
#define _KAPI_LINUX_UACCESS_H

#include <linux/types.h>
#include <linux/errno.h>
#include <kapi/uaccess.h>

#define access_ok(type, addr, size) kapi_access_ok(type, (const void *)(addr), (unsigned long)(size))

#define get_user(x, ptr)                                                           \
    ({                                                                             \
        __typeof__(*(ptr)) __gu_v;                                                 \
        int __gu_r = copy_from_user(&__gu_v, (ptr), sizeof(__gu_v)) ? -EFAULT : 0; \
        (x) = __gu_r ? (__typeof__(*(ptr)))0 : __gu_v;                             \
        __gu_r;                                                                    \
    })
#define put_user(x, ptr)                                                           \
    ({                                                                             \
        __typeof__(*(ptr)) __pu_v = (x);                                           \
        copy_to_user((ptr), &__pu_v, sizeof(__pu_v)) ? -EFAULT : 0;                \
    })

#endif
