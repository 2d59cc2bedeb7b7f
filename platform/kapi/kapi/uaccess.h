/* Access to user memory from the kernel-API layer.
 * User programs of the simulation run in the same host process, so "user memory" is the
 * process's memory. Copies go through process_vm_readv/process_vm_writev on the process
 * itself: an address that is not mapped faults the copy (bytes left uncopied are
 * reported, as on the board) instead of crashing. The fault points "copy_from_user" and
 * "copy_to_user" (kapi/control.h) make a copy fail on demand. */
#ifndef KAPI_UACCESS_H
#define KAPI_UACCESS_H

#include <kapi/types.h>

KAPI_BEGIN_DECLS

#define VERIFY_READ 0
#define VERIFY_WRITE 1

/* 1 when [addr, addr + size) may be a user range (no wrap, not the null page, below the
 * top of the user address space). */
int kapi_access_ok(int type, const void *addr, unsigned long size);

/* Both return the number of bytes NOT copied (0 on success). copy_from_user zero-fills
 * the uncopied tail of `to`. */
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
unsigned long __copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __copy_to_user(void *to, const void *from, unsigned long n);
unsigned long clear_user(void *to, unsigned long n);

KAPI_END_DECLS

#endif
