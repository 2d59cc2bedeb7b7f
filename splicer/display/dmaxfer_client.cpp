#include "dmaxfer_client.h"

#include "tvo_dev.h"

#include <cstdio>
#include <fcntl.h>

extern "C" int dmaxfer_init(void)
{
    printf("Opening device %s\n", DMAXFER_DEVICE);
    int fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    if (fd < 0)
        printf("FAILED in opening device %s\n", DMAXFER_DEVICE);
    return fd;
}

extern "C" int dmaxfer_trigger_dma(int fd, struct dmaxfer_copy_params *params)
{
    int ret = tvo_ioctl(fd, DMAXFER_IOC_MEM2MEM, params);
    if (ret == -1)
        puts("FAILED in triggering dma");
    return ret;
}

extern "C" int dmaxfer_exit(int fd)
{
    printf("Closing device %s\n", DMAXFER_DEVICE);
    int ret = tvo_close(fd);
    if (ret != 0)
        printf("FAILED in closing device %s\n", DMAXFER_DEVICE);
    return ret;
}
