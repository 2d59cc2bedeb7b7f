/* /dev/dmaxfer<N>: requests and records of the DMA transfer driver, shared by the driver
 * and its user programs. Records are 32-bit words, native little-endian.
 * The size field of every request code is 4 (that of an int), whatever the record's
 * size: the driver copies the record's real size. */
#ifndef DMAXFER_IOCTL_H
#define DMAXFER_IOCTL_H

#include <linux/types.h>
#include <linux/ioctl.h>

#define DMAXFER_DEVICE "/dev/dmaxfer0"

#define DMAXFER_IOC_MAGIC 's'
#define DMAXFER_IOC_ALLOC_MEM _IOWR(DMAXFER_IOC_MAGIC, 0, int) /* 0xC0047300, struct dmaxfer_buf */
#define DMAXFER_IOC_FREE_MEM _IOWR(DMAXFER_IOC_MAGIC, 1, int)  /* 0xC0047301, struct dmaxfer_buf */
#define DMAXFER_IOC_MEM2MEM _IOWR(DMAXFER_IOC_MAGIC, 2, int)   /* 0xC0047302, struct dmaxfer_copy_params */
#define DMAXFER_IOC_TO_KERNEL _IOWR(DMAXFER_IOC_MAGIC, 3, int) /* 0xC0047303, struct dmaxfer_user_copy */
#define DMAXFER_IOC_TO_USER _IOWR(DMAXFER_IOC_MAGIC, 4, int)   /* 0xC0047304, struct dmaxfer_user_copy */
#define DMAXFER_IOC_MAXNR 4

/* A coherent buffer of the driver (requests 0 and 1). */
struct dmaxfer_buf {
    __u32 size; /* bytes */
    __u32 virt; /* kernel address, filled by request 0 */
    __u32 phys; /* physical (bus) address, filled by request 0 */
};

/* One two-dimensional copy (request 2): bcnt lines of acnt bytes from src to dst.
 * acnt and bcnt: the low 16 bits count. A line starts acnt + *_bidx bytes after the
 * previous one (taken as a signed 16-bit value). */
struct dmaxfer_copy_params {
    __u32 acnt;      /* bytes per line */
    __s32 src_bidx;  /* bytes skipped after each source line */
    __s32 dst_bidx;  /* bytes skipped after each destination line */
    __u32 bcnt;      /* lines */
    __u32 src_vaddr; /* not used by the driver: callers note an address of theirs */
    __u32 dst_vaddr; /* not used by the driver */
    __u32 src;       /* physical address of the first source byte */
    __u32 dst;       /* physical address of the first destination byte */
};

/* A copy between user memory and a buffer of request 0 (requests 3 and 4). */
struct dmaxfer_user_copy {
    __u32 length; /* bytes */
    __u32 kernel; /* kernel address inside a buffer of request 0 */
    __u32 user;   /* user-space address */
};

#endif
