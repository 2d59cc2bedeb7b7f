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
