#include "gfx_main.h"

#include "gfx_conf.h"
#include "gfx_msghandler.h"
#include "gfx_rndr.h"
#include "gfx_scnmgr.h"
#include "gfx_sceneq.h"
#include "tvo_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <unistd.h>

#define CAT_OPS_MAIN "com.telvo.rova.ops.overlayd.main"

int overlayd_main(int argc, char **argv)
{
    if (tvo_log_init() != 0) {
        printf("log4c_init() failed");
        return 1;
    }
    gfx_init_conf();

    struct sched_param sp;
    memset(&sp, 0, sizeof sp);
    sp.sched_priority = sched_get_priority_max(SCHED_RR) - 60;
    if (sched_setscheduler(0, SCHED_RR, &sp) != 0)
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_WARN, "Unable to set real-time priority : %s\n", strerror(errno));

    gfx_sceneq *q = nullptr;
    gfx_rndr *rndr = nullptr;
    gfx_scnmgr *scnmgr = nullptr;
    gfx_msghandler *handler = nullptr;
    int status = 1;
    if (gfx_sceneq_create(GFX_SCENEQ_CAPACITY, &q) != 0) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Problem creating sceneq \n");
    } else if (gfx_rndr_create(q, &rndr, argc, argv) != 0) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Problem creating renderer \n");
    } else if (gfx_scnmgr_create(q, &scnmgr) != 0) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Problem creating scene manager\n");
    } else if (gfx_msghandler_create(&handler, scnmgr, rndr) != 0) {
        TVO_LOG(CAT_OPS_MAIN, LOG4C_PRIORITY_ERROR, "Problem creating message handler \n");
    } else {
        /* a failed receive is a failure of the daemon, not a normal end */
        status = gfx_message_handler(handler) == 0 ? 0 : 1;
    }

    if (q)
        gfx_sceneq_interrupt_all(q);
    if (rndr || scnmgr)
        sleep(GFX_SHUTDOWN_GRACE_S);
    /* threads first: the queues they wait on must outlive them. The renderer first of all:
     * it may still be drawing a scene whose images the scene manager frees. */
    gfx_rndr_destroy(rndr);
    gfx_scnmgr_destroy(scnmgr);
    gfx_msghandler_destroy(handler);
    if (q)
        gfx_sceneq_destroy(q);
    gfx_deinit_conf();
    log4c_fini();
    return status;
}
