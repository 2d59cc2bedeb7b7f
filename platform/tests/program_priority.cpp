/* Linked into the tests that run a program's threads inside the test binary (display core and
 * controller, capture task, overlay renderer): the binary takes the real-time priority the
 * programs ask for at their start, before any thread exists, so the threads it starts run as they
 * would in the program. Where real-time priority is not granted the tests run at normal
 * priority and say so once. */
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct ProgramPriority {
    ProgramPriority()
    {
        struct sched_param sp;
        memset(&sp, 0, sizeof sp);
        sp.sched_priority = sched_get_priority_max(SCHED_RR) - 50; /* as splicer and overlayd */
        if (sched_setscheduler(0, SCHED_RR, &sp) != 0)
            fprintf(stderr, "test: real-time priority not granted (%s): timing is not the board's\n",
                    strerror(errno));
    }
} g_program_priority;

} // namespace
