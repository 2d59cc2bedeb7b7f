#include "tvo_physmem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

class PhysMem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
    }
    void TearDown() override
    {
        unlink(tvo_physmem_path());
        unsetenv("TVO_ROOT");
        std::string cmd = std::string("rm -rf ") + dir;
        (void)system(cmd.c_str());
    }
    char dir[32] = "/tmp/tvo_phys_XXXXXX";
};

TEST_F(PhysMem, RangeChecks)
{
    uint32_t size = tvo_physmem_size();
    EXPECT_TRUE(tvo_phys_valid(TVO_PHYS_BASE, 1));
    EXPECT_TRUE(tvo_phys_valid(TVO_PHYS_BASE + size - 16, 16));
    EXPECT_FALSE(tvo_phys_valid(TVO_PHYS_BASE + size - 16, 17));
    EXPECT_FALSE(tvo_phys_valid(TVO_PHYS_BASE - 1, 2));
    EXPECT_FALSE(tvo_phys_valid(0xFFFFFFF0u, 0x20));
    EXPECT_EQ(tvo_phys_map(0x1000, 16), nullptr);
}

TEST_F(PhysMem, TwoMappingsAndTwoProcessesSeeTheSameBytes)
{
    const uint32_t phys = TVO_PHYS_BASE + 0x123456; /* not page aligned on purpose */
    auto *a = static_cast<uint8_t *>(tvo_phys_map(phys, 8192));
    auto *b = static_cast<uint8_t *>(tvo_phys_map(phys + 4096, 16));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    memset(a, 0, 8192);
    a[4096] = 0x5a;
    EXPECT_EQ(b[0], 0x5a);

    pid_t pid = fork();
    if (pid == 0) {
        /* a child with a fresh mapping of the same root writes where the parent reads */
        auto *c = static_cast<uint8_t *>(tvo_phys_map(phys + 100, 4));
        if (!c)
            _exit(1);
        c[0] = 0xa5;
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(a[100], 0xa5);
    tvo_phys_unmap(a, 8192);
    tvo_phys_unmap(b, 16);
}

/* Threads that name the file at the same time (the DMA worker, the capture thread) each keep a
 * text that stays whole: no call frees what another call handed out. */
TEST_F(PhysMem, PathStaysValidWhileOtherThreadsAskForIt)
{
    const std::string want = std::string(dir) + "/.board/physmem";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                const char *p = tvo_physmem_path();
                if (want != p)
                    wrong++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

