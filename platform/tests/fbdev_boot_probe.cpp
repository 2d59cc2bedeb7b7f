/* A program of the simulated board with the graphics planes registered from its start
 * (tvo_fbdev_builtin), as overlayd has them. Reaches main, opens each plane, reads its
 * description and prints one line per plane; exit 0 when all three are there. */
#include "tvo_dev.h"
#include "tvo_fbdev.h"
#include "tvo_physmem.h"

#include <cstdio>
#include <fcntl.h>

int main()
{
    int status = 0;
    for (unsigned i = 0; i < 3; i++) {
        char dev[16];
        snprintf(dev, sizeof dev, "/dev/fb%u", i);
        int fd = tvo_open(dev, O_RDWR);
        tvo_fbdev_info info;
        if (fd < 0 || tvo_fbdev_read_info(i, &info) != 0) {
            printf("%s missing\n", dev);
            status = 1;
        } else {
            printf("%s %ux%u\n", dev, info.xres, info.yres);
        }
        if (fd >= 0)
            tvo_close(fd);
    }
    printf("%s\n", tvo_physmem_path());
    return status;
}
