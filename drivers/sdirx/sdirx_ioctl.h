/* Register peek and poke of the SDI receiver driver (sdirx), shared by the driver and its user
 * programs. The driver of the SDI transmitter chip (/dev/gv7600, outside the system) takes the
 * same request and record, one register per request. */
#ifndef SDIRX_IOCTL_H
#define SDIRX_IOCTL_H

#include <linux/types.h>
#include <linux/ioctl.h>

struct j6_spi_peekpoke {
    __u32 flags;   /* J6_SPI_PEEKPOKE_WRITE for a write, 0 for a read */
    __u32 subaddr; /* register number; the low 16 bits count */
    __u32 data;    /* the value to write, or the value read; the low 16 bits count */
};

#define J6_SPI_PEEKPOKE_WRITE 0x1u

#define J6_SPI_IOC_MAGIC 'Z'
#define J6_SPI_IOC_PEEKPOKE _IOWR(J6_SPI_IOC_MAGIC, 0, struct j6_spi_peekpoke) /* 0xC00C5A00 */

#endif
