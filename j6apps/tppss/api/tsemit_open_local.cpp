/* Opening of /dev/tsemit for the library's initialisation, until the output half brings its own. */
#include "tppss_dmx.h"

#include "tvo_dev.h"

#include <cstdio>
#include <fcntl.h>

static int g_tsemit_open_fd = -1;

extern "C" int tsemit_open(void)
{
    if (g_tsemit_open_fd >= 0)
        return 0;
    g_tsemit_open_fd = tvo_open("/dev/tsemit", O_RDWR);
    if (g_tsemit_open_fd < 0) {
        perror("open of /dev/tsemit failed");
        return -1;
    }
    return 0;
}
