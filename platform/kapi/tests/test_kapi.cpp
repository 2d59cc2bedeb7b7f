/* The kernel-API layer, driven through its test driver kapitest (kapitest.c) the way a
 * user program drives a driver, and directly where host code may call it. */
#include "kapitest.h"

#include <kapi/control.h>
#include <kapi/edma.h>
#include <kapi/printk.h>
#include <kapi/sched.h>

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
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string dmesg()
{
    size_t n = kapi_dmesg_read(nullptr, 0);
    std::string s(n + 1, '\0');
    kapi_dmesg_read(&s[0], s.size());
    s.resize(n);
    return s;
}

class Kapi : public KapiBoardTest {
protected:
    Kapi() : KapiBoardTest("kapitest") {}
    int open_dev(int flags = O_RDWR) { return tvo_open("/dev/kapitest0", flags); }

    /* A block of the CMEM pool mapped here. */
    uint8_t *phys_block(size_t len, uint32_t *phys)
    {
        EXPECT_EQ(tvo_phys_alloc(TVO_PHYS_POOL_CMEM, len, 0, phys), 0);
        auto *p = static_cast<uint8_t *>(tvo_phys_map(*phys, len));
        EXPECT_NE(p, nullptr);
        return p;
    }
};

} // namespace

TEST_F(Kapi, UserCallsReachTheDriversOwnFileOperations)
{
    kapi_node_stat st{};
    ASSERT_EQ(kapi_stat_node("/dev/kapitest0", &st), 0);
    EXPECT_EQ(st.mode, KAPI_S_IFCHR | 0600u);
    EXPECT_EQ(st.uid, (unsigned)geteuid());

    int fd = open_dev();
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(tvo_dev_is_simulated(fd));
    EXPECT_EQ(kapi_dmesg_count("<6>kapitest: open minor 0"), 1);

    kt_echo e{21, 0};
    ASSERT_EQ(tvo_ioctl(fd, KT_IOC_ECHO, &e), 0);
    EXPECT_EQ(e.out, 43u); /* 21 * 2 + one open file */

    char buf[32] = {};
    EXPECT_EQ(tvo_read(fd, buf, 4), 4);
    EXPECT_EQ(tvo_read(fd, buf + 4, sizeof buf - 4), 5);
    EXPECT_STREQ(buf, "kapitest\n");
    EXPECT_EQ(tvo_read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(tvo_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL); /* the driver has no write */
    EXPECT_EQ(tvo_ioctl(fd, _IO('k', 99), nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);

    /* a module with open files stays */
    EXPECT_EQ(kapi_module_unload("kapitest"), -EBUSY);
    EXPECT_EQ(tvo_close(fd), 0);
    EXPECT_EQ(kapi_dmesg_count("kapitest: release"), 1);
    EXPECT_EQ(kapi_module_unload("kapitest"), 0);
    EXPECT_EQ(kapi_stat_node("/dev/kapitest0", &st), -ENOENT);
    EXPECT_EQ(tvo_open("/dev/kapitest0", O_RDWR), -1);
}

TEST_F(Kapi, NodeModeIsCheckedAgainstTheCaller)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto try_open = [] {
        int fd = tvo_open("/dev/kapitest0", O_RDWR);
        if (fd >= 0) {
            tvo_close(fd);
            return 0;
        }
        return errno == EACCES ? 1 : 2;
    };
    EXPECT_EQ(as_other_user(try_open), 1); /* 0600: the owner only */
    ASSERT_EQ(kapi_chmod_node("/dev/kapitest0", 0604), 0);
    EXPECT_EQ(as_other_user(try_open), 1); /* readable by others, but not writable */
    ASSERT_EQ(kapi_chmod_node("/dev/kapitest0", 0666), 0);
    EXPECT_EQ(as_other_user(try_open), 0);
    EXPECT_EQ(try_open(), 0);
}

TEST_F(Kapi, NodesWithoutADriverAndModuleParameters)
{
    ASSERT_EQ(kapi_mknod("/dev/kt_orphan", 0600, MKDEV(250, 7), geteuid(), getegid()), 0);
    EXPECT_EQ(tvo_open("/dev/kt_orphan", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(kapi_mknod("/dev/kt_orphan", 0600, MKDEV(250, 7), 0, 0), -EEXIST);
    EXPECT_EQ(kapi_unlink_node("/dev/kt_orphan"), 0);

    EXPECT_EQ(kapi_module_load("kapitest", nullptr), -EEXIST);
    ASSERT_EQ(kapi_module_unload("kapitest"), 0);
    EXPECT_EQ(kapi_module_load("kapitest", "no_such_param=1"), -EINVAL);
    EXPECT_EQ(kapi_module_load("kapitest", "kt_mode=abc"), -EINVAL);
    EXPECT_EQ(kapi_module_load("nosuchmodule", nullptr), -ENOENT);

    ASSERT_EQ(kapi_module_load("kapitest", "kt_label=custom kt_mode=0640 kt_major=240"), 0);
    EXPECT_EQ(kapi_dmesg_count("<6>custom: loaded, major 240"), 1);
    kapi_node_stat st{};
    ASSERT_EQ(kapi_stat_node("/dev/kapitest0", &st), 0);
    EXPECT_EQ(st.mode & 0777u, 0640u);
    EXPECT_EQ(st.rdev, (kapi_dev_t)MKDEV(240, 0));
    /* a second load starts from the initial values again */
    ASSERT_EQ(kapi_module_unload("kapitest"), 0);
    kapi_dmesg_clear();
    ASSERT_EQ(kapi_module_load("kapitest", nullptr), 0);
    EXPECT_EQ(kapi_dmesg_count("<6>kapitest: loaded, major 254"), 1);
    ASSERT_EQ(kapi_stat_node("/dev/kapitest0", &st), 0);
    EXPECT_EQ(st.mode & 0777u, 0600u);
}

TEST_F(Kapi, UserCopiesFaultOnBadAddressesAndOnDemand)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    std::vector<char> good(6000, 'x');
    kt_buf b{(uint64_t)(uintptr_t)good.data(), 6000};
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_COPYIN, &b), 0);

    /* two pages, the second unmapped: the copy stops at the page boundary */
    auto *pages = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(pages + 4096, 4096), 0);
    b = kt_buf{(uint64_t)(uintptr_t)pages, 6000};
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_COPYIN, &b), 6000 - 4096);
    b = kt_buf{0, 100};
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_COPYIN, &b), 100);
    munmap(pages, 4096);

    /* the record itself unreadable */
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_COPYIN, (void *)16), -1);
    EXPECT_EQ(errno, EFAULT);

    /* injected: the record copy passes, the data copy fails */
    b = kt_buf{(uint64_t)(uintptr_t)good.data(), 6000};
    kapi_fault_inject("copy_from_user", 1, 1);
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_COPYIN, &b), 6000);
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_COPYIN, &b), 0);

    kt_echo e{1, 0};
    kapi_fault_inject("copy_to_user", 0, 1);
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_ECHO, &e), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(e.out, 0u);
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_ECHO, &e), 0);
    EXPECT_EQ(e.out, 3u);
    tvo_close(fd);
}

TEST_F(Kapi, WaitQueuesTimeOutWakeAndTakeSignals)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);

    kt_wait w{50, -99};
    auto t0 = Clock::now();
    ASSERT_EQ(tvo_ioctl(fd, KT_IOC_WAIT, &w), 0);
    EXPECT_EQ(w.result, 0);
    EXPECT_GE(ms_since(t0), 50);
    EXPECT_LT(ms_since(t0), 1000);

    /* woken by another task long before its time */
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tvo_ioctl(fd, KT_IOC_WAKE, nullptr);
    });
    w = kt_wait{5000, -99};
    t0 = Clock::now();
    ASSERT_EQ(tvo_ioctl(fd, KT_IOC_WAIT, &w), 0);
    waker.join();
    EXPECT_EQ(w.result, 1);
    EXPECT_LT(ms_since(t0), 2000);

    /* a signal ends an interruptible wait */
    std::atomic<task_struct *> task{nullptr};
    kt_wait ws{5000, -99};
    std::thread sleeper([&] {
        task = kapi_current();
        tvo_ioctl(fd, KT_IOC_WAIT, &ws);
        kapi_task_clear_signal(kapi_current());
    });
    while (!task)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t0 = Clock::now();
    kapi_task_signal(task);
    sleeper.join();
    EXPECT_EQ(ws.result, -512);
    EXPECT_LT(ms_since(t0), 2000);

    /* poll sleeps on the driver's queue until it is woken */
    pollfd p{fd, POLLIN, 0};
    t0 = Clock::now();
    EXPECT_EQ(tvo_poll(&p, 1, 30), 0);
    EXPECT_GE(ms_since(t0), 30);
    std::thread waker2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tvo_ioctl(fd, KT_IOC_WAKE, nullptr);
    });
    t0 = Clock::now();
    EXPECT_EQ(tvo_poll(&p, 1, 5000), 1);
    waker2.join();
    EXPECT_TRUE(p.revents & POLLIN);
    EXPECT_LT(ms_since(t0), 2000);
    tvo_close(fd);
}

TEST_F(Kapi, CompletionsSemaphoresAndKernelThreads)
{
    completion c;
    init_completion(&c);
    auto t0 = Clock::now();
    EXPECT_EQ(wait_for_completion_timeout(&c, 5), 0u);
    EXPECT_GE(ms_since(t0), 50);
    complete(&c);
    EXPECT_GT(wait_for_completion_timeout(&c, 5), 0u);
    EXPECT_FALSE(completion_done(&c));

    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        complete(&c);
    });
    t0 = Clock::now();
    EXPECT_GT(wait_for_completion_timeout(&c, msecs_to_jiffies(5000)), 0u);
    EXPECT_LT(ms_since(t0), 2000);
    t.join();

    semaphore s;
    sema_init(&s, 1);
    EXPECT_EQ(down_timeout(&s, 1), 0);
    t0 = Clock::now();
    EXPECT_EQ(down_timeout(&s, 3), -ETIME);
    EXPECT_GE(ms_since(t0), 30);
    std::thread u([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        up(&s);
    });
    EXPECT_EQ(down_timeout(&s, msecs_to_jiffies(5000)), 0);
    u.join();
    EXPECT_EQ(down_trylock(&s), 1);

    int fd = open_dev();
    ASSERT_GE(fd, 0);
    EXPECT_GT(tvo_ioctl(fd, KT_IOC_KTHREAD, nullptr), 0); /* the thread ran until it was stopped */
    tvo_close(fd);
}

TEST_F(Kapi, EdmaMovesLinesWithTheSetsStrides)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    uint32_t sp, dp;
    uint8_t *src = phys_block(65536, &sp);
    uint8_t *dst = phys_block(65536, &dp);
    for (int i = 0; i < 65536; i++)
        src[i] = (uint8_t)(i * 7 + i / 256);

    struct Case {
        const char *name;
        uint32_t acnt, bcnt, ccnt;
        int32_t sb, db, sc, dc;
        uint32_t dst_off;
    } cases[] = {
        {"plain lines", 100, 10, 1, 160, 120, 0, 0, 0},
        {"bottom-up", 64, 8, 1, 64, -100, 0, 0, 7 * 100},
        {"three frames", 32, 4, 3, 40, 32, 1000, 200, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        memset(dst, 0xEE, 65536);
        kt_dma d{};
        d.src = sp;
        d.dst = dp + k.dst_off;
        d.acnt = k.acnt;
        d.bcnt = k.bcnt;
        d.ccnt = k.ccnt;
        d.src_bidx = k.sb;
        d.dst_bidx = k.db;
        d.src_cidx = k.sc;
        d.dst_cidx = k.dc;
        d.absync = 1;
        d.timeout_ms = 2000;
        ASSERT_EQ(tvo_ioctl(fd, KT_IOC_DMA, &d), 0);
        std::vector<uint8_t> want(65536, 0xEE);
        for (uint32_t c = 0; c < k.ccnt; c++) {
            EXPECT_EQ(d.status[c], DMA_COMPLETE) << "frame " << c;
            for (uint32_t b = 0; b < k.bcnt; b++)
                for (uint32_t a = 0; a < k.acnt; a++)
                    want[k.dst_off + c * k.dc + (int64_t)b * k.db + a] = src[c * k.sc + b * k.sb + a];
        }
        EXPECT_EQ(memcmp(dst, want.data(), want.size()), 0);
    }
    EXPECT_EQ(kapi_edma_channels_in_use(), 0);

    /* a linked set takes over after the first transfer */
    memset(dst, 0, 65536);
    kt_link l{sp, dp, sp + 1000, dp + 2000, 300, {0, 0}};
    ASSERT_EQ(tvo_ioctl(fd, KT_IOC_LINK, &l), 0);
    EXPECT_EQ(l.status[0], DMA_COMPLETE);
    EXPECT_EQ(l.status[1], DMA_COMPLETE);
    EXPECT_EQ(memcmp(dst, src, 300), 0);
    EXPECT_EQ(memcmp(dst + 2000, src + 1000, 300), 0);
    EXPECT_EQ(dst[300], 0);
    EXPECT_EQ(kapi_edma_channels_in_use(), 0);
    tvo_close(fd);
}

TEST_F(Kapi, EdmaErrorsMissedEventsAndLostInterrupts)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    uint32_t sp, dp;
    uint8_t *src = phys_block(4096, &sp);
    uint8_t *dst = phys_block(4096, &dp);
    memset(src, 0x5A, 4096);

    auto run = [&](uint32_t from, uint32_t timeout_ms) {
        memset(dst, 0, 4096);
        kt_dma d{};
        d.src = from;
        d.dst = dp;
        d.acnt = 256;
        d.bcnt = 4;
        d.ccnt = 1;
        d.src_bidx = 256;
        d.dst_bidx = 256;
        d.absync = 1;
        d.timeout_ms = timeout_ms;
        EXPECT_EQ(tvo_ioctl(fd, KT_IOC_DMA, &d), 0);
        return d.status[0];
    };
    EXPECT_EQ(run(sp, 2000), DMA_COMPLETE);
    EXPECT_EQ(dst[1023], 0x5A);

    EXPECT_EQ(run(0x1000, 2000), DMA_CC_ERROR); /* below the RAM */
    EXPECT_EQ(dst[0], 0);

    kapi_fault_inject("edma_event_miss", 0, 1);
    EXPECT_EQ(run(sp, 2000), DMA_CC_ERROR);
    EXPECT_EQ(dst[0], 0);

    kapi_fault_inject("edma_lost_irq", 0, 1);
    EXPECT_EQ(run(sp, 60), 0); /* moved, but its interrupt never came */
    EXPECT_EQ(dst[1023], 0x5A);

    kapi_fault_inject("edma_alloc_channel", 0, 1);
    kt_dma d{};
    EXPECT_EQ(tvo_ioctl(fd, KT_IOC_DMA, &d), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(kapi_edma_channels_in_use(), 0);
    tvo_close(fd);
}

namespace {
struct Sink {
    std::vector<uint8_t> bytes;
    uint32_t last_addr = 0;
};
int sink_write(void *ctx, u32 addr, const void *data, u32 len)
{
    auto *s = static_cast<Sink *>(ctx);
    s->bytes.insert(s->bytes.end(), (const uint8_t *)data, (const uint8_t *)data + len);
    s->last_addr = addr;
    return 0;
}
struct Done {
    completion c;
    int status = 0;
};
void on_done(unsigned, u16 status, void *data)
{
    auto *d = static_cast<Done *>(data);
    d->status = status;
    EXPECT_TRUE(kapi_in_interrupt());
    complete(&d->c);
}
} // namespace

TEST_F(Kapi, EdmaWritesDeviceWindowsAndANullSetFails)
{
    uint32_t sp;
    uint8_t *src = phys_block(4096, &sp);
    for (int i = 0; i < 4096; i++)
        src[i] = (uint8_t)i;
    Sink sink;
    kapi_edma_window_ops ops{sink_write, nullptr};
    ASSERT_EQ(kapi_edma_register_window(0x4A100000u, 0x100, &ops, &sink), 0);

    Done done;
    init_completion(&done.c);
    int ch = edma_alloc_channel(EDMA_CHANNEL_ANY, on_done, &done, EVENTQ_2);
    ASSERT_GE(ch, 0);
    /* three packets of 188 bytes to one FIFO address, one frame */
    edma_set_src(ch, sp, INCR, W8BIT);
    edma_set_dest(ch, 0x4A100000u, FIFO, W32BIT);
    edma_set_src_index(ch, 188, 0);
    edma_set_dest_index(ch, 0, 0);
    edma_set_transfer_params(ch, 188, 3, 1, 3, ABSYNC);
    edmacc_param p;
    edma_read_slot(ch, &p);
    p.opt |= TCINTEN | EDMA_TCC(EDMA_CHAN_SLOT(ch));
    edma_write_slot(ch, &p);
    ASSERT_EQ(edma_start(ch), 0);
    ASSERT_GT(wait_for_completion_timeout(&done.c, msecs_to_jiffies(2000)), 0u);
    EXPECT_EQ(done.status, DMA_COMPLETE);
    ASSERT_EQ(sink.bytes.size(), 564u);
    EXPECT_EQ(memcmp(sink.bytes.data(), src, 564), 0);
    EXPECT_EQ(sink.last_addr, 0x4A100000u);

    /* the set is now null: another start is an error, not a transfer */
    ASSERT_EQ(edma_start(ch), 0);
    ASSERT_GT(wait_for_completion_timeout(&done.c, msecs_to_jiffies(2000)), 0u);
    EXPECT_EQ(done.status, DMA_CC_ERROR);
    EXPECT_EQ(sink.bytes.size(), 564u);
    edma_free_channel(ch);
    kapi_edma_unregister_window(0x4A100000u);
    EXPECT_EQ(edma_start(ch), -EINVAL); /* freed */
}

TEST(KapiLog, LevelsContinuationsAndPointers)
{
    kapi_dmesg_clear();
    printk(KERN_ERR "first part");
    printk(" second part\n");
    printk("no level\n");
    int x;
    printk("<6>ptr 0x%p %d%%\n", (void *)&x, 5);
    std::string s = dmesg();
    EXPECT_NE(s.find("<3>first part second part\n"), std::string::npos) << s;
    EXPECT_NE(s.find("<4>no level\n"), std::string::npos) << s;
    char want[64];
    snprintf(want, sizeof want, "<6>ptr 0x%lx 5%%\n", (unsigned long)(uintptr_t)&x);
    EXPECT_NE(s.find(want), std::string::npos) << s;
    EXPECT_EQ(kapi_dmesg_count("part"), 1);
}

TEST_F(Kapi, DriverMemoryCanBeMappedByUsers)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    kt_phys ph{};
    ASSERT_EQ(tvo_ioctl(fd, KT_IOC_DMABUF, &ph), 0);
    ASSERT_TRUE(tvo_phys_valid(ph.phys, KT_DMABUF_SIZE));
    auto *m = static_cast<uint8_t *>(tvo_mmap(nullptr, KT_DMABUF_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, ph.phys));
    ASSERT_NE(m, MAP_FAILED);
    memset(m, 0x42, KT_DMABUF_SIZE);
    auto *view = static_cast<uint8_t *>(tvo_phys_map(ph.phys, KT_DMABUF_SIZE));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[KT_DMABUF_SIZE - 1], 0x42);
    tvo_munmap(m, KT_DMABUF_SIZE);
    tvo_phys_unmap(view, KT_DMABUF_SIZE);
    EXPECT_EQ(tvo_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, ph.phys + KT_DMABUF_SIZE), MAP_FAILED);
    EXPECT_EQ(errno, EAGAIN);
    tvo_close(fd);
}
