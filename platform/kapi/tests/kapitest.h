/* ioctl records of the kapitest driver (the kernel-API layer's own test driver). */
#ifndef KAPITEST_H
#define KAPITEST_H

#include <linux/types.h>
#include <linux/ioctl.h>

struct kt_echo {
    __u32 in;
    __u32 out; /* in * 2 + number of files open */
};

struct kt_wait {
    __s32 timeout_ms;
    __s32 result; /* 1 woken, 0 timed out, -512 interrupted */
};

struct kt_buf {
    __u64 user_ptr;
    __u32 len;
};

struct kt_dma {
    __u32 src, dst;
    __u32 acnt, bcnt, ccnt;
    __s32 src_bidx, dst_bidx, src_cidx, dst_cidx;
    __u32 absync;
    __u32 timeout_ms;
    __s32 status[4]; /* per frame: 1 complete, 2 error, 0 no interrupt in time */
};

struct kt_link {
    __u32 src_a, dst_a, src_b, dst_b, len;
    __s32 status[2];
};

#define KT_IOC_ECHO _IOWR('k', 1, struct kt_echo)
#define KT_IOC_WAIT _IOWR('k', 2, struct kt_wait)
#define KT_IOC_WAKE _IO('k', 3)
#define KT_IOC_COPYIN _IOW('k', 4, struct kt_buf)  /* result: bytes not copied */
#define KT_IOC_DMA _IOWR('k', 5, struct kt_dma)
#define KT_IOC_LINK _IOWR('k', 6, struct kt_link)
#define KT_IOC_KTHREAD _IO('k', 7)                /* result: loops run by a kthread before its stop */
struct kt_phys {
    __u32 phys;
};
#define KT_IOC_DMABUF _IOR('k', 8, struct kt_phys) /* physical address of the driver's DMA buffer */

#define KT_DMABUF_SIZE 8192

#endif
