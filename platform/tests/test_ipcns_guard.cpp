/* A test binary meant for an IPC namespace of its own, started directly, says that it needs
 * ipcns-run (and how to start it) instead of failing on mq_open; through ipcns-run it runs. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

/* Runs argv with TVO_IPCNS removed from the environment; exit status and what it wrote. */
int run(std::vector<std::string> args, std::string *out)
{
    char tmpl[] = "/tmp/tvo_ipcns_guard_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("TVO_IPCNS");
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(fd);
    std::ifstream f(tmpl);
    std::stringstream s;
    s << f.rdbuf();
    *out = s.str();
    unlink(tmpl);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(IpcnsGuard, StartedDirectlyItSaysItNeedsIpcnsRun)
{
    std::string out;
    EXPECT_EQ(run({IPCNS_GUARD_PROBE}, &out), 2);
    EXPECT_NE(out.find("this test needs an IPC namespace of its own"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(TVO_IPCNS_RUN_PATH) + " " + IPCNS_GUARD_PROBE), std::string::npos) << out;
    EXPECT_EQ(out.find("CreatesAQueueBeyondTheDefaultLimits"), std::string::npos) << "no test ran";

    /* listing the tests needs no namespace */
    EXPECT_EQ(run({IPCNS_GUARD_PROBE, "--gtest_list_tests"}, &out), 0);
    EXPECT_NE(out.find("CreatesAQueueBeyondTheDefaultLimits"), std::string::npos) << out;
}

TEST(IpcnsGuard, ThroughIpcnsRunItRuns)
{
    std::string out;
    EXPECT_EQ(run({TVO_IPCNS_RUN_PATH, IPCNS_GUARD_PROBE}, &out), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
