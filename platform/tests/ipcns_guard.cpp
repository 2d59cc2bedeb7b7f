/* Linked into every test that runs in an IPC namespace of its own (tvo_add_test IPCNS).
 * Started directly, such a test would meet the machine's queue limits, or the queues of other
 * runs, and fail on mq_open; it says what it needs instead. ipcns-run sets TVO_IPCNS=1. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class IpcnsRequired : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char *v = getenv("TVO_IPCNS");
        if (v && strcmp(v, "1") == 0)
            return;
        fprintf(stderr,
                "%s: this test needs an IPC namespace of its own, with the queue limits raised; run it as\n"
                "  %s %s [gtest options]\n",
                program_invocation_short_name, TVO_IPCNS_RUN_PATH, program_invocation_name);
        exit(2);
    }
};

/* Environments set up only when tests run: --gtest_list_tests still works anywhere. */
::testing::Environment *const g_ipcns_required = ::testing::AddGlobalTestEnvironment(new IpcnsRequired);

} // namespace
