#ifndef _KAPI_LINUX_SPI_SPI_H
#define _KAPI_LINUX_SPI_SPI_H

#include <linux/types.h>
#include <linux/device.h>
#include <kapi/spi.h>

#endif
