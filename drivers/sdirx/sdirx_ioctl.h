/* Requests and records of the SDI receiver driver (sdirx, /dev/sdirx), shared by the driver
 * and its user programs. Records are native little-endian words. The driver of the SDI
 * transmitter chip (/dev/gv7600, outside the system) takes the same peek/poke request and
 * record, one register per request. */
#ifndef SDIRX_IOCTL_H
#define SDIRX_IOCTL_H

#include <linux/types.h>
#include <linux/ioctl.h>

#define SDIRX_DEVICE "/dev/sdirx"

/* Request 0: one chip register. */
struct j6_spi_peekpoke {
    __u32 flags;   /* J6_SPI_PEEKPOKE_WRITE for a write, 0 for a read */
    __u32 subaddr; /* register number; the low 16 bits count */
    __u32 data;    /* the value to write, or the value read; the low 16 bits count */
};

#define J6_SPI_PEEKPOKE_WRITE 0x1u

/* Request 1: sleep until an STC time (90 kHz ticks), at least min_wait_ns. */
struct sdirx_stc_wait {
    __u64 stc;
    __u32 min_wait_ns;
    __u32 unused;
};

/* Request 2: the STC now (90 kHz ticks) and, in aux, the FPGA driver's second result (the
 * monotonic time of the latch in ns, on the simulated board). */
struct sdirx_stc {
    __u64 stc;
    __u64 aux;
};

/* Request 3: an FPGA register write (the three words go to the FPGA driver unchanged), then a
 * sleep as in request 1. */
struct sdirx_timed_write {
    __u64 stc;
    __u32 min_wait_ns;
    __u32 words[3];
};

/* Request 5: the user data of the first ancillary packet, one byte per word (low 8 bits). */
struct sdirx_anc_read {
    __u32 unused;
    __u32 buf;   /* user address */
    __u32 count; /* bytes, at most SDIRX_ANC_READ_MAX */
};

#define SDIRX_ANC_READ_MAX 512

#define J6_SPI_IOC_MAGIC 'Z'
#define J6_SPI_IOC_PEEKPOKE _IOWR(J6_SPI_IOC_MAGIC, 0, struct j6_spi_peekpoke)     /* 0xC00C5A00 */
#define SDIRX_IOC_STC_WAIT _IOW(J6_SPI_IOC_MAGIC, 1, struct sdirx_stc_wait)        /* 0x40105A01 */
#define SDIRX_IOC_STC_READ _IOR(J6_SPI_IOC_MAGIC, 2, struct sdirx_stc)             /* 0x80105A02 */
#define SDIRX_IOC_TIMED_WRITE _IOW(J6_SPI_IOC_MAGIC, 3, struct sdirx_timed_write)  /* 0x40185A03 */
#define SDIRX_IOC_ANC_READ _IOWR(J6_SPI_IOC_MAGIC, 5, struct sdirx_anc_read)       /* 0xC00C5A05 */

#endif
