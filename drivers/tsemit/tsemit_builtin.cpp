/* Simulated board: loads the tsemit module at program start and makes its node /dev/tsemit
 * (character 234, 0, owner-only), as the board's start-up scripts do before the programs run.
 * TVO_TSEMIT_ARGS, when set, gives the module's parameters ("name=value ..."). */
#include <kapi/control.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
struct TsemitBoot {
    TsemitBoot()
    {
        if (!kapi_module_loaded("tsemit")) {
            int rc = kapi_module_load("tsemit", std::getenv("TVO_TSEMIT_ARGS"));
            if (rc)
                fprintf(stderr, "tsemit: module load failed (%d)\n", rc);
        }
        struct kapi_node_stat st;
        if (kapi_stat_node("/dev/tsemit", &st) != 0)
            kapi_mknod("/dev/tsemit", KAPI_S_IFCHR | 0600, (234u << 20) | 0, geteuid(), getegid());
    }
} tsemit_boot;
}
