/* Contiguous physical memory: the cross-process allocator, CMEM and the DOMX lookup. */
#include "cmem.h"
#include "domx_core.h"
#include "tvo_physalloc.h"
#include "tvo_physmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class PhysAlloc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
        setenv("TVO_PHYSMEM_MB", "64", 1);
        ASSERT_EQ(tvo_phys_pool_range(TVO_PHYS_POOL_CMEM, &cmem_start, &cmem_len), 0);
    }
    void TearDown() override
    {
        unsetenv("TVO_PHYSMEM_MB");
        unsetenv("TVO_ROOT");
        std::string cmd = std::string("rm -rf ") + dir;
        (void)system(cmd.c_str());
    }
    char dir[32] = "/tmp/tvo_palloc_XXXXXX";
    uint32_t cmem_start = 0, cmem_len = 0;
};

} // namespace

TEST_F(PhysAlloc, PoolsBlocksAlignmentAndExhaustion)
{
    uint32_t kstart, klen;
    ASSERT_EQ(tvo_phys_pool_range(TVO_PHYS_POOL_KERNEL, &kstart, &klen), 0);
    EXPECT_EQ(kstart, TVO_PHYS_BASE);
    EXPECT_EQ(kstart + klen, cmem_start);
    EXPECT_EQ(cmem_start + cmem_len, TVO_PHYS_BASE + tvo_physmem_size());
    EXPECT_EQ(tvo_phys_pool_range(7, &kstart, &klen), -EINVAL);

    uint32_t a, b, c;
    ASSERT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, 100, 0, &a), 0);
    ASSERT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, 5000, 0, &b), 0);
    ASSERT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, 4096, 1 << 20, &c), 0);
    EXPECT_EQ(a % 4096, 0u);
    EXPECT_EQ(tvo_phys_block_len(a), 4096u);
    EXPECT_EQ(tvo_phys_block_len(b), 8192u);
    EXPECT_GE(b, a + 4096);
    EXPECT_EQ(c % (1u << 20), 0u);
    EXPECT_GE(a, cmem_start);
    EXPECT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, 4096, 3000, &c), -EINVAL);
    EXPECT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, cmem_len, 0, &c), -ENOMEM);

    ASSERT_EQ(tvo_phys_free(a), 0);
    EXPECT_EQ(tvo_phys_free(a), -EINVAL);
    EXPECT_EQ(tvo_phys_free(b + 4096), -EINVAL);
    uint32_t again;
    ASSERT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, 4096, 0, &again), 0);
    EXPECT_EQ(again, a); /* first fit takes the hole back */
}

TEST_F(PhysAlloc, CmemBlocksHavePhysicalAddressesForEveryByte)
{
    EXPECT_EQ(CMEM_alloc(4096, nullptr), nullptr); /* not initialised */
    ASSERT_EQ(CMEM_init(), 0);
    CMEM_AllocParams params = {CMEM_HEAP, CMEM_CACHED, 32};
    auto *a = static_cast<uint8_t *>(CMEM_alloc(3 * 1920 * 1080 * 2, &params));
    auto *b = static_cast<uint8_t *>(CMEM_alloc(100, nullptr));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    unsigned long pa = CMEM_getPhys(a);
    ASSERT_NE(pa, 0ul);
    EXPECT_TRUE(tvo_phys_valid((uint32_t)pa, 3 * 1920 * 1080 * 2));
    EXPECT_EQ(CMEM_getPhys(a + 1920 * 1080 * 2 + 7), pa + 1920 * 1080 * 2 + 7);
    EXPECT_EQ(DomxCore_mapUsrVirtualAddr2phy(a + 12345), pa + 12345);
    int on_stack = 0;
    EXPECT_EQ(CMEM_getPhys(&on_stack), 0ul);
    EXPECT_EQ(DomxCore_mapUsrVirtualAddr2phy(&on_stack), 0u);

    /* the block is the physical memory: another mapping sees the bytes */
    a[5000] = 0x77;
    auto *view = static_cast<uint8_t *>(tvo_phys_map((uint32_t)pa + 5000, 1));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(*view, 0x77);
    tvo_phys_unmap(view, 1);

    EXPECT_EQ(CMEM_free(a + 1, nullptr), -1);
    unsigned long pb = CMEM_getPhys(b);
    EXPECT_EQ(CMEM_free(b, nullptr), 0);
    EXPECT_EQ(CMEM_getPhys(b), 0ul);
    EXPECT_EQ(tvo_phys_block_len((uint32_t)pb), 0u);
    /* the last CMEM_exit gives back what is left */
    EXPECT_EQ(CMEM_exit(), 0);
    EXPECT_EQ(tvo_phys_block_len((uint32_t)pa), 0u);
    EXPECT_EQ(CMEM_getPhys(a), 0ul);
    EXPECT_EQ(CMEM_exit(), -1);
}

TEST_F(PhysAlloc, ProcessesOfOneBoardNeverShareBlocks)
{
    uint32_t mine;
    ASSERT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, 65536, 0, &mine), 0);
    auto *mp = static_cast<uint32_t *>(tvo_phys_map(mine, 65536));
    ASSERT_NE(mp, nullptr);
    std::fill(mp, mp + 16384, 0xABCDEF01u);

    const int kChildren = 6;
    std::vector<pid_t> kids;
    for (int k = 0; k < kChildren; k++) {
        pid_t pid = fork();
        if (pid == 0) {
            /* allocate, tag every word with the pid, give others time to write, check */
            std::vector<std::pair<uint32_t *, size_t>> blocks;
            for (int i = 0; i < 25; i++) {
                size_t len = 4096u * (1 + (unsigned)((getpid() * 31 + i * 17) % 40));
                uint32_t phys;
                if (tvo_phys_alloc(TVO_PHYS_POOL_CMEM, len, 0, &phys) != 0)
                    _exit(2);
                auto *p = static_cast<uint32_t *>(tvo_phys_map(phys, len));
                if (!p)
                    _exit(3);
                std::fill(p, p + len / 4, (uint32_t)getpid());
                blocks.push_back({p, len});
            }
            usleep(50000);
            for (auto &b : blocks)
                for (size_t w = 0; w < b.second / 4; w++)
                    if (b.first[w] != (uint32_t)getpid())
                        _exit(4);
            _exit(0); /* blocks not freed: the process ends with them */
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
    }
    EXPECT_EQ(std::count(mp, mp + 16384, 0xABCDEF01u), 16384);
    tvo_phys_unmap(mp, 65536);

    /* the children's blocks went with them: all but this process's block is free */
    uint32_t big;
    EXPECT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, cmem_len - 65536, 0, &big), 0);
}
