/* The DMA transfer driver, loaded into the simulated kernel and driven through
 * /dev/dmaxfer0 the way user programs drive it. */
#include "dmaxfer_ioctl.h"

#include <kapi/control.h>
#include <kapi/edma.h>
#include <kapi/fs.h>

#include "tvo_dev.h"
#include "tvo_physalloc.h"
#include "tvo_physmem.h"

#include "kapi_board_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

static_assert(DMAXFER_IOC_ALLOC_MEM == 0xC0047300u, "request 0");
static_assert(DMAXFER_IOC_FREE_MEM == 0xC0047301u, "request 1");
static_assert(DMAXFER_IOC_MEM2MEM == 0xC0047302u, "request 2");
static_assert(DMAXFER_IOC_TO_KERNEL == 0xC0047303u, "request 3");
static_assert(DMAXFER_IOC_TO_USER == 0xC0047304u, "request 4");
static_assert(sizeof(dmaxfer_buf) == 12 && sizeof(dmaxfer_copy_params) == 32 && sizeof(dmaxfer_user_copy) == 12,
              "record sizes");
static_assert(offsetof(dmaxfer_copy_params, src) == 24 && offsetof(dmaxfer_copy_params, dst) == 28, "layout");

namespace {

using Clock = std::chrono::steady_clock;

class Dmaxfer : public KapiBoardTest {
protected:
    Dmaxfer() : KapiBoardTest("dmaxfer") {}
    void TearDown() override
    {
        kapi_fault_clear();
        for (auto &b : blocks) {
            tvo_phys_unmap(b.first, b.second.second);
            tvo_phys_free(b.second.first);
        }
        KapiBoardTest::TearDown();
        EXPECT_EQ(kapi_edma_channels_in_use(), 0);
    }
    void reload(const char *args)
    {
        ASSERT_EQ(kapi_module_unload("dmaxfer"), 0);
        ASSERT_EQ(kapi_module_load("dmaxfer", args), 0);
    }
    /* Physically contiguous memory of the board, mapped here. */
    uint8_t *block(size_t len, uint32_t *phys)
    {
        EXPECT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, len, 0, phys), 0);
        auto *p = static_cast<uint8_t *>(tvo_phys_map(*phys, len));
        EXPECT_NE(p, nullptr);
        blocks.push_back({p, {*phys, len}});
        return p;
    }
    static dmaxfer_copy_params rec(uint32_t src, uint32_t dst, uint32_t acnt, uint32_t bcnt, int32_t sb = 0,
                                   int32_t db = 0)
    {
        dmaxfer_copy_params p{};
        p.acnt = acnt;
        p.src_bidx = sb;
        p.dst_bidx = db;
        p.bcnt = bcnt;
        p.src = src;
        p.dst = dst;
        return p;
    }

    std::vector<std::pair<uint8_t *, std::pair<uint32_t, size_t>>> blocks;
};

} // namespace

TEST_F(Dmaxfer, LoadMakesAnOwnerOnlyNodeAndOpensAndClosesAreLogged)
{
    EXPECT_EQ(kapi_dmesg_count("<4>INFO<dmaxfer_init>:Initializing dmaxfer device successful"), 1);
    kapi_node_stat st{};
    ASSERT_EQ(kapi_stat_node(DMAXFER_DEVICE, &st), 0);
    EXPECT_EQ(st.mode, KAPI_S_IFCHR | 0600u);
    EXPECT_EQ(st.rdev, (kapi_dev_t)MKDEV(254, 0));
    EXPECT_EQ(st.uid, (unsigned)geteuid());

    int fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kapi_dmesg_count("<4>INFO<dmaxfer_open>:opening device successful [filp = 0x"), 1);
    int fd2 = tvo_open(DMAXFER_DEVICE, O_RDWR); /* any number of opens */
    ASSERT_GE(fd2, 0);
    EXPECT_EQ(kapi_module_unload("dmaxfer"), -EBUSY);
    EXPECT_EQ(tvo_close(fd), 0);
    EXPECT_EQ(tvo_close(fd2), 0);
    EXPECT_EQ(kapi_dmesg_count("<4>INFO<dmaxfer_release>:closing device successful [filp = 0x"), 2);

    if (geteuid() == 0) {
        /* the node is the owner's only: a copy reaches any physical address */
        EXPECT_EQ(as_other_user([] {
                      int f = tvo_open(DMAXFER_DEVICE, O_RDWR);
                      return f < 0 && errno == EACCES ? 0 : 1;
                  }),
                  0);
    }

    ASSERT_EQ(kapi_module_unload("dmaxfer"), 0);
    EXPECT_EQ(kapi_dmesg_count("<4>INFO<dmaxfer_exit>:Exiting dmaxfer device successful"), 1);
    EXPECT_EQ(kapi_stat_node(DMAXFER_DEVICE, &st), -ENOENT);
}

TEST_F(Dmaxfer, ModuleParametersChooseTheDeviceNumbers)
{
    reload("g_dmaxfer_major=240 g_dmaxfer_minor=3 g_dmaxfer_nr_devs=2");
    kapi_node_stat st{};
    ASSERT_EQ(kapi_stat_node("/dev/dmaxfer0", &st), 0);
    EXPECT_EQ(st.rdev, (kapi_dev_t)MKDEV(240, 3));
    ASSERT_EQ(kapi_stat_node("/dev/dmaxfer1", &st), 0);
    EXPECT_EQ(st.rdev, (kapi_dev_t)MKDEV(240, 4));
    int fd = tvo_open("/dev/dmaxfer1", O_RDWR);
    EXPECT_GE(fd, 0);
    tvo_close(fd);

    ASSERT_EQ(kapi_module_unload("dmaxfer"), 0);
    ASSERT_EQ(register_chrdev_region(MKDEV(241, 0), 1, "other"), 0);
    EXPECT_EQ(kapi_module_load("dmaxfer", "g_dmaxfer_major=241"), -EBUSY);
    EXPECT_EQ(kapi_dmesg_count("<4>ERROR<dmaxfer_init>:DMAXFER: can't get major 241"), 1);
    unregister_chrdev_region(MKDEV(241, 0), 1);
    EXPECT_EQ(kapi_module_load("dmaxfer", "g_dmaxfer_nr_devs=0"), -EINVAL);
    ASSERT_EQ(kapi_module_load("dmaxfer", nullptr), 0);
}

TEST_F(Dmaxfer, RequestsOfAnotherTypeNumberOrSizeAreRefused)
{
    int fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    dmaxfer_copy_params p{};
    struct {
        unsigned long cmd;
        void *arg;
        int err;
    } cases[] = {
        {_IOWR('s', 5, int), &p, ENOTTY},
        {_IOWR('x', 2, int), &p, ENOTTY},
        {_IOWR('s', 2, long long), &p, ENOTTY}, /* another size field */
        {_IOW('s', 2, int), &p, ENOTTY},
        {DMAXFER_IOC_MEM2MEM, nullptr, EFAULT},
        {DMAXFER_IOC_MEM2MEM, (void *)0xffff800000000000ull, EFAULT}, /* not a user address */
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(tvo_ioctl(fd, c.cmd, c.arg), -1);
        EXPECT_EQ(errno, c.err);
    }
    tvo_close(fd);
}

TEST_F(Dmaxfer, CopiesLinesWithTheCallersStrides)
{
    int fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    const size_t kLen = 1 << 20;
    uint32_t sp, dp;
    uint8_t *src = block(kLen, &sp);
    uint8_t *dst = block(kLen, &dp);
    for (size_t i = 0; i < kLen; i++)
        src[i] = (uint8_t)(i * 13 + (i >> 9));

    struct Case {
        const char *name;
        uint32_t acnt, bcnt;
        int32_t sb, db;
        uint32_t line; /* bytes per line actually moved */
    } cases[] = {
        {"contiguous", 1000, 50, 0, 0, 1000},
        {"destination lines 256 apart", 300, 20, 0, 256, 300},
        {"source window of a wider frame", 720 * 2, 16, (1920 - 720) * 2, 0, 1440},
        {"acnt taken modulo 65536", 70000, 3, 0, 0, 70000 - 65536},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        memset(dst, 0xEE, kLen);
        dmaxfer_copy_params p = rec(sp, dp, k.acnt, k.bcnt, k.sb, k.db);
        ASSERT_EQ(tvo_ioctl(fd, DMAXFER_IOC_MEM2MEM, &p), 0);
        std::vector<uint8_t> want(kLen, 0xEE);
        int64_t sstride = (int16_t)(k.acnt + k.sb), dstride = (int16_t)(k.acnt + k.db);
        for (uint32_t b = 0; b < k.bcnt; b++)
            memcpy(&want[b * dstride], &src[b * sstride], k.line);
        EXPECT_EQ(memcmp(dst, want.data(), kLen), 0);
    }

    dmaxfer_copy_params empty = rec(sp, dp, 0x10000, 4);
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_MEM2MEM, &empty), -1);
    EXPECT_EQ(errno, EINVAL);
    tvo_close(fd);
}

TEST_F(Dmaxfer, FailedCopiesReturnErrorsInsteadOfSuccess)
{
    reload("g_dmaxfer_timeout_ms=50");
    int fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t sp, dp;
    uint8_t *src = block(4096, &sp);
    uint8_t *dst = block(4096, &dp);
    memset(src, 0x11, 4096);
    dmaxfer_copy_params p = rec(sp, dp, 4096, 1);

    struct Case {
        const char *name;
        const char *fault;
        uint32_t src;
        int err;
        const char *log;
    } cases[] = {
        {"missed event", "edma_event_miss", sp, EIO, "<4>ERROR<dmaxfer_mem_to_mem_copy>:Event Miss Occured!!!"},
        {"address outside the RAM", nullptr, 0x10000000u, EIO, "Event Miss Occured!!!"},
        {"completion never comes", "edma_lost_irq", sp, ETIMEDOUT, "DMA copy not completed within 50 ms"},
        {"no free channel", "edma_alloc_channel", sp, EBUSY, "edma_alloc_channel FAILED for dma_ch, error:-16"},
        {"start refused", "edma_start", sp, EIO, "davinci_start_dma failed"},
        {"record unreadable", "copy_from_user", sp, EFAULT, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        kapi_dmesg_clear();
        if (k.fault)
            kapi_fault_inject(k.fault, 0, 1);
        p.src = k.src;
        auto t0 = Clock::now();
        EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_MEM2MEM, &p), -1);
        EXPECT_EQ(errno, k.err);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2000);
        if (k.log) {
            EXPECT_EQ(kapi_dmesg_count(k.log), 1);
        }
        EXPECT_EQ(kapi_edma_channels_in_use(), 0);
        kapi_fault_clear();
    }
    /* and the device works on */
    p.src = sp;
    memset(dst, 0, 4096);
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_MEM2MEM, &p), 0);
    EXPECT_EQ(dst[4095], 0x11);
    tvo_close(fd);
}

TEST_F(Dmaxfer, ConcurrentCopiesEachWaitForTheirOwnCompletion)
{
    const int kThreads = 8, kCopies = 40;
    const size_t kSlot = 256 * 1024;
    uint32_t sp, dp;
    uint8_t *src = block(kSlot * kThreads, &sp);
    uint8_t *dst = block(kSlot * kThreads, &dp);
    int shared_fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    ASSERT_GE(shared_fd, 0);

    /* one copy somewhere in the middle misses its event: only that one may fail */
    kapi_fault_inject("edma_event_miss", kThreads * kCopies / 2, 1);
    std::atomic<int> bad_data{0}, failed{0}, other_errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            int fd = t % 2 ? shared_fd : tvo_open(DMAXFER_DEVICE, O_RDWR);
            std::mt19937 rng(1234 + t);
            uint8_t *s = src + t * kSlot, *d = dst + t * kSlot;
            for (int i = 0; i < kCopies; i++) {
                uint32_t acnt = 64 + rng() % 4000, bcnt = 1 + rng() % 48;
                int32_t gap = (int32_t)(rng() % 1000);
                uint8_t tag = (uint8_t)(t * 40 + i);
                memset(s, tag, kSlot);
                memset(d, 0, kSlot);
                dmaxfer_copy_params p = rec(sp + t * kSlot, dp + t * kSlot, acnt, bcnt, 0, gap);
                if (tvo_ioctl(fd, DMAXFER_IOC_MEM2MEM, &p) != 0) {
                    (errno == EIO ? failed : other_errors)++;
                    continue;
                }
                /* when the call returns, this copy is complete: every line is there */
                for (uint32_t b = 0; b < bcnt; b++) {
                    const uint8_t *line = d + b * (acnt + gap);
                    if (line[0] != tag || line[acnt - 1] != tag || (gap && line[acnt] != 0))
                        bad_data++;
                }
            }
            if (fd != shared_fd)
                tvo_close(fd);
        });
    }
    for (auto &th : threads)
        th.join();
    tvo_close(shared_fd);
    EXPECT_EQ(bad_data, 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(other_errors, 0);
}

TEST_F(Dmaxfer, CoherentBuffersAndCopiesToAndFromUserMemory)
{
    int fd = tvo_open(DMAXFER_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    LowBuffer user(4096);
    ASSERT_NE(user.p, MAP_FAILED);

    dmaxfer_buf b{16, 0, 0};
    ASSERT_EQ(tvo_ioctl(fd, DMAXFER_IOC_ALLOC_MEM, &b), 0);
    EXPECT_GE(b.virt, 0xC0000000u); /* a kernel address, as on the board */
    EXPECT_TRUE(tvo_phys_valid(b.phys, 16));

    memset(user.p, 0, 64);
    dmaxfer_user_copy uc{16, b.virt, user.addr()};
    ASSERT_EQ(tvo_ioctl(fd, DMAXFER_IOC_TO_USER, &uc), 0);
    EXPECT_EQ(std::string((char *)user.p, 16), std::string(16, '0')); /* sixteen 0x30 */

    /* a kernel address outside every buffer: refused, nothing written */
    memcpy(user.p, "ABCDEFGHIJKLMNOP", 16);
    dmaxfer_user_copy out{16, b.virt + 4096, user.addr()};
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_TO_KERNEL, &out), -1);
    EXPECT_EQ(errno, EINVAL);
    dmaxfer_user_copy over{10, b.virt + 10, user.addr()};
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_TO_KERNEL, &over), -1);
    EXPECT_EQ(errno, EINVAL);
    auto *view = static_cast<uint8_t *>(tvo_phys_map(b.phys, 16));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0x30);

    dmaxfer_user_copy in{6, b.virt + 10, user.addr()};
    ASSERT_EQ(tvo_ioctl(fd, DMAXFER_IOC_TO_KERNEL, &in), 0);
    EXPECT_EQ(std::string((char *)view, 16), "0000000000ABCDEF");
    tvo_phys_unmap(view, 16);

    kapi_fault_inject("copy_to_user", 0, 1);
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_TO_USER, &uc), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(kapi_dmesg_count("populating user space buf with kernel space buf FAILED"), 1);

    dmaxfer_buf wrong = b;
    wrong.size = 32;
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_FREE_MEM, &wrong), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(tvo_ioctl(fd, DMAXFER_IOC_FREE_MEM, &b), 0);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.virt, 0u);
    EXPECT_EQ(b.phys, 0u);
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_TO_USER, &uc), -1);
    EXPECT_EQ(errno, EINVAL);

    /* allocation failures */
    kapi_fault_inject("dma_alloc_coherent", 0, 1);
    dmaxfer_buf c{4096, 0, 0};
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_ALLOC_MEM, &c), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(kapi_dmesg_count("dma_alloc_coherent failed for dmaphyssrc"), 1);
    EXPECT_EQ(kapi_dmesg_count("<4>ERROR<dmaxfer_ioctl>:dmaxfer_alloc_mem FAILED"), 1);
    kapi_fault_inject("copy_to_user", 0, 1);
    EXPECT_EQ(tvo_ioctl(fd, DMAXFER_IOC_ALLOC_MEM, &c), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(kapi_dmesg_count("__copy_to_user FAILED after Allocating Memory"), 1);

    /* a buffer left allocated is given back when the module goes */
    dmaxfer_buf left{8192, 0, 0};
    ASSERT_EQ(tvo_ioctl(fd, DMAXFER_IOC_ALLOC_MEM, &left), 0);
    EXPECT_EQ(tvo_phys_block_len(left.phys), 8192u);
    tvo_close(fd);
    ASSERT_EQ(kapi_module_unload("dmaxfer"), 0);
    EXPECT_EQ(tvo_phys_block_len(left.phys), 0u);
}
