/* Simulated board: loads the sdirx module at program start, as the board's start-up
 * scripts do before the programs run, so /dev/sdirx and the receiver's V4L2 subdevice answer in this process.
 * TVO_SDIRX_ARGS, when set, gives the module's parameters ("name=value ..."). */
#include <kapi/control.h>

#include <cstdio>
#include <cstdlib>

namespace {
struct SdirxBoot {
    SdirxBoot()
    {
        if (kapi_module_loaded("sdirx"))
            return;
        int rc = kapi_module_load("sdirx", std::getenv("TVO_SDIRX_ARGS"));
        if (rc)
            fprintf(stderr, "sdirx: module load failed (%d)\n", rc);
    }
} sdirx_boot;
}
