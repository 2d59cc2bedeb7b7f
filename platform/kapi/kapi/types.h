/* Kernel-API layer of the simulated board: basic types.
 * The kapi/ headers are shared by the layer's own implementation (C++, with the C
 * library) and by the drivers (kernel-style C, through include/linux/...). They use
 * only compiler-provided headers and never a name that clashes with the C library;
 * names that would (dev_t, loff_t, mode_t, bool) are given by include/linux/types.h. */
#ifndef KAPI_TYPES_H
#define KAPI_TYPES_H

#include <stddef.h>
#include <stdarg.h>

#ifdef __cplusplus
#define KAPI_BEGIN_DECLS extern "C" {
#define KAPI_END_DECLS }
#else
#define KAPI_BEGIN_DECLS
#define KAPI_END_DECLS
#endif

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;
typedef signed long long s64;

typedef unsigned char __u8;
typedef signed char __s8;
typedef unsigned short __u16;
typedef signed short __s16;
typedef unsigned int __u32;
typedef signed int __s32;
typedef unsigned long long __u64;
typedef signed long long __s64;

typedef __PTRDIFF_TYPE__ ssize_t;
typedef u32 kapi_dev_t;          /* major in the upper 12 bits, minor in the lower 20 */
typedef long long kapi_loff_t;
typedef unsigned int kapi_mode_t;
typedef unsigned int gfp_t;
typedef u32 dma_addr_t;          /* bus addresses of the board are 32-bit */
typedef u32 phys_addr_t;

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

#define KAPI_PASTE_(a, b) a##b
#define KAPI_PASTE(a, b) KAPI_PASTE_(a, b)

#endif
