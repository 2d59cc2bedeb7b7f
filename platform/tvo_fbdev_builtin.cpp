/* Simulated board: registers the framebuffer planes /dev/fb0 ... /dev/fb2 at program start,
 * as the board's kernel offers them before the programs run (see tvo_fbdev_register_board
 * for the frame rate and recording settings). */
#include "tvo_fbdev.h"

#include <cstdio>

namespace {
struct FbdevBoot {
    FbdevBoot()
    {
        int rc = tvo_fbdev_register_board();
        if (rc)
            fprintf(stderr, "fbdev: planes not available (%d)\n", rc);
    }
} fbdev_boot;
}
