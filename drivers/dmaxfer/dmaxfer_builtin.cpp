/* Simulated board: loads the dmaxfer module at program start, as the board's start-up
 * scripts do before the programs run, so /dev/dmaxfer0 answers in this process.
 * TVO_DMAXFER_ARGS, when set, gives the module's parameters ("name=value ..."). */
#include <kapi/control.h>

#include <cstdio>
#include <cstdlib>

namespace {
struct DmaxferBoot {
    DmaxferBoot()
    {
        if (kapi_module_loaded("dmaxfer"))
            return;
        int rc = kapi_module_load("dmaxfer", std::getenv("TVO_DMAXFER_ARGS"));
        if (rc)
            fprintf(stderr, "dmaxfer: module load failed (%d)\n", rc);
    }
} dmaxfer_boot;
}
