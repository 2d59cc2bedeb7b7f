#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
pid_t spawn(const std::string &tag)
{
    std::string launcher = std::string(getenv("TVO_SOURCE_DIR")) + "/platform/tools/ipcns-run";
    std::string probe = std::string(getenv("TVO_BINARY_DIR")) + "/platform/ipcns_probe";
    pid_t pid = fork();
    if (pid == 0) {
        execl(launcher.c_str(), launcher.c_str(), probe.c_str(), tag.c_str(), (char *)nullptr);
        _exit(127);
    }
    return pid;
}
} // namespace

TEST(IpcNamespaceLauncher, TwoRunsUseTheSameQueueNamesWithoutInterference)
{
    ASSERT_NE(getenv("TVO_SOURCE_DIR"), nullptr);
    pid_t a = spawn("first"), b = spawn("second");
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << "status " << sa;
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << "status " << sb;
    /* nothing leaked into the namespace this test runs in */
    EXPECT_EQ(mq_open("/com.telvo.rova.mediaPlayer", O_RDONLY), (mqd_t)-1);
    EXPECT_EQ(errno, ENOENT);
}

namespace {
/* Exit status of `ipcns-run sh -c script`. */
int run_script(const char *script)
{
    std::string launcher = std::string(getenv("TVO_SOURCE_DIR")) + "/platform/tools/ipcns-run";
    pid_t pid = fork();
    if (pid == 0) {
        execl(launcher.c_str(), launcher.c_str(), "/bin/sh", "-c", script, (char *)nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
} // namespace

/* Programs ask for SCHED_RR as on the board and get it inside a run; the command itself starts
 * at normal priority, so a test binary and its peers do not compete with the programs. */
TEST(IpcNamespaceLauncher, GrantsRealTimePriorityToWhatAsksForIt)
{
    ASSERT_NE(getenv("TVO_SOURCE_DIR"), nullptr);
    if (getuid() != 0)
        GTEST_SKIP() << "only a run started as root can keep the right to real-time priority";
    EXPECT_EQ(run_script("chrt -p $$ | grep -q SCHED_OTHER"), 0) << "the command starts at normal priority";
    EXPECT_EQ(run_script("chrt -r 49 chrt -r 80 true"), 0) << "SCHED_RR granted and raised";
    EXPECT_EQ(run_script("test \"$TVO_IPCNS\" = 1"), 0);
}

TEST(IpcNamespaceLauncher, WithoutACommandPrintsItsUsage)
{
    std::string launcher = std::string(getenv("TVO_SOURCE_DIR")) + "/platform/tools/ipcns-run";
    std::string out;
    FILE *p = popen((launcher + " 2>&1; echo status=$?").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    EXPECT_NE(out.find("usage: ipcns-run command"), std::string::npos) << out;
    EXPECT_NE(out.find("status=2"), std::string::npos) << out;
}
