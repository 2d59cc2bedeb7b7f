/* Simulated board: the demultiplexer kit's devices are there from the program's start, as the
 * board's start-up scripts leave them after loading the kit's modules. */
#include "tvo_tppss_dmx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
struct DmxBoot {
    DmxBoot()
    {
        int rc = tvo_dmx_register();
        if (rc && rc != -EEXIST)
            fprintf(stderr, "tppss_dmx: %s\n", strerror(-rc));
    }
} dmx_boot;
}
