#include "tvo_path.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace {
struct RootGuard {
    explicit RootGuard(const char *root)
    {
        const char *old = getenv("TVO_ROOT");
        had = old != nullptr;
        if (had)
            saved = old;
        if (root)
            setenv("TVO_ROOT", root, 1);
        else
            unsetenv("TVO_ROOT");
    }
    ~RootGuard()
    {
        if (had)
            setenv("TVO_ROOT", saved.c_str(), 1);
        else
            unsetenv("TVO_ROOT");
    }
    bool had;
    std::string saved;
};
} // namespace

TEST(PathSeam, ResolvesUnderRootOrLeavesUnchanged)
{
    struct Case {
        const char *root, *in, *out;
    } cases[] = {
        {nullptr, "/etc/board.conf", "/etc/board.conf"},
        {"", "/etc/board.conf", "/etc/board.conf"},
        {"/tmp/b", "/etc/board.conf", "/tmp/b/etc/board.conf"},
        {"/tmp/b/", "/proc/fpga/lock", "/tmp/b/proc/fpga/lock"},
        {"/tmp/b", "relative/x", "relative/x"},
        {"/tmp/b", "/tmp/b/etc/x", "/tmp/b/etc/x"},   /* resolving twice changes nothing */
        {"/tmp/b", "/tmp/bb/etc/x", "/tmp/b/tmp/bb/etc/x"},
    };
    for (const Case &c : cases) {
        RootGuard g(c.root);
        char buf[128];
        ASSERT_NE(tvo_path_r(c.in, buf, sizeof buf), nullptr) << c.in;
        EXPECT_STREQ(buf, c.out) << "root=" << (c.root ? c.root : "(unset)");
        EXPECT_EQ(tvo::path(c.in), c.out);
    }
}

TEST(PathSeam, RefusesTooSmallBuffer)
{
    RootGuard g("/tmp/board");
    char buf[10];
    EXPECT_EQ(tvo_path_r("/etc/board.conf", buf, sizeof buf), nullptr);
    char exact[sizeof("/tmp/board/etc/x")];
    EXPECT_NE(tvo_path_r("/etc/x", exact, sizeof exact), nullptr);
}
