#ifndef _KAPI_MACH_J6_FPGA_H
#define _KAPI_MACH_J6_FPGA_H

#include <linux/types.h>
#include <linux/time.h>
#include <kapi/j6_fpga.h>

#endif
