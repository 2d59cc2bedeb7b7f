/* The kernel-API layer's high-resolution timers, procfs read entries, register mappings and
 * latched hardware events. */
#include <kapi/control.h>
#include <kapi/edma.h>
#include <kapi/hrtimer.h>
#include <kapi/iomem.h>
#include <kapi/procfs.h>
#include <kapi/sched.h>

#include "tvo_dev.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Periodic {
    struct hrtimer t;
    std::atomic<int> fired{0};
    std::atomic<int> in_irq{1};
    int stop_after = 1 << 30;
    std::atomic<bool> slow{false};
};

enum hrtimer_restart tick(struct hrtimer *t)
{
    Periodic *p = reinterpret_cast<Periodic *>(t); /* first member */
    if (!kapi_in_interrupt() || !kapi_irqs_disabled())
        p->in_irq = 0;
    if (p->slow)
        std::this_thread::sleep_for(milliseconds(30));
    if (++p->fired >= p->stop_after)
        return HRTIMER_NORESTART;
    hrtimer_forward_now(t, ktime_set(0, 2000000));
    return HRTIMER_RESTART;
}

TEST(KapiHrtimer, PeriodicCallbacksRunAsInterruptsAndCancelWaitsForThem)
{
    Periodic p;
    hrtimer_init(&p.t, KAPI_CLOCK_MONOTONIC, HRTIMER_MODE_REL);
    p.t.function = tick;
    auto t0 = Clock::now();
    EXPECT_EQ(hrtimer_start(&p.t, ktime_set(0, 2000000), HRTIMER_MODE_REL), 0);
    EXPECT_TRUE(hrtimer_active(&p.t));
    std::this_thread::sleep_for(milliseconds(41));
    EXPECT_EQ(hrtimer_cancel(&p.t), 1);
    int n = p.fired;
    auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(n, 15);
    EXPECT_LE(n, elapsed / 2 + 1);
    EXPECT_EQ(p.in_irq, 1);
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(p.fired, n); /* cancelled for good */
    EXPECT_FALSE(hrtimer_active(&p.t));
    EXPECT_EQ(hrtimer_cancel(&p.t), 0);

    /* a cancel meets a running callback: it returns only after it */
    p.slow = true;
    p.fired = 0;
    hrtimer_start(&p.t, ktime_set(0, 1000000), HRTIMER_MODE_REL);
    while (p.fired == 0 && !hrtimer_active(&p.t))
        std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(5)); /* inside the slow callback */
    hrtimer_cancel(&p.t);
    int after = p.fired;
    std::this_thread::sleep_for(milliseconds(40));
    EXPECT_EQ(p.fired, after);

    /* with interrupts disabled a callback cannot run; a cancel then returns at once (the timer
     * is armed inside, so a preemption of this thread cannot let it fire first) */
    p.slow = false;
    p.fired = 0;
    unsigned long flags = kapi_irq_save();
    hrtimer_start(&p.t, ktime_set(0, 1000000), HRTIMER_MODE_REL);
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(p.fired, 0);
    EXPECT_EQ(hrtimer_cancel(&p.t), 1);
    kapi_irq_restore(flags);
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(p.fired, 0);

    /* a one-shot ends by itself */
    p.stop_after = 1;
    hrtimer_start(&p.t, ktime_set(0, 1000000), HRTIMER_MODE_REL);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(p.fired, 1);
    EXPECT_FALSE(hrtimer_active(&p.t));
}

TEST(KapiHrtimer, ForwardSkipsWholeIntervals)
{
    struct hrtimer t;
    memset(&t, 0, sizeof t);
    hrtimer_init(&t, KAPI_CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
    t._expires.tv64 = 1000;
    EXPECT_EQ(hrtimer_forward(&t, ns_to_ktime(3500), ns_to_ktime(1000)), 3u);
    EXPECT_EQ(t._expires.tv64, 4000);
    EXPECT_EQ(hrtimer_forward(&t, ns_to_ktime(3500), ns_to_ktime(1000)), 0u);
}

int g_reads;
int text_proc(char *page, char **start, long off, int count, int *eof, void *data)
{
    (void)start;
    (void)off;
    g_reads++;
    *eof = 1;
    return snprintf(page, (size_t)count, "%s: line one\nline two\n", static_cast<const char *>(data));
}

std::string read_all(const char *path, size_t chunk)
{
    int fd = tvo_open(path, O_RDONLY);
    if (fd < 0)
        return "open failed";
    std::string s;
    char buf[64];
    ssize_t n;
    while ((n = tvo_read(fd, buf, chunk)) > 0)
        s.append(buf, (size_t)n);
    tvo_close(fd);
    return s;
}

TEST(KapiProcfs, ReadEntriesGiveTheirTextFromThePosition)
{
    kapi_fault_clear();
    struct proc_dir_entry *dir = proc_mkdir("kt_dir", nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(proc_mkdir("kt_dir", nullptr), nullptr); /* once */
    static char label[] = "kt";
    ASSERT_NE(create_proc_read_entry("entry", 0444, dir, text_proc, label), nullptr);
    EXPECT_TRUE(kapi_proc_exists("/proc/kt_dir/entry"));
    EXPECT_EQ(read_all("/proc/kt_dir/entry", 64), "kt: line one\nline two\n");
    EXPECT_EQ(read_all("/proc/kt_dir/entry", 5), "kt: line one\nline two\n"); /* small reads */
    errno = 0;
    EXPECT_LT(tvo_open("/proc/kt_dir/entry", O_WRONLY), 0);
    EXPECT_EQ(errno, EACCES);

    /* removal: an open file reads -EIO afterwards, the path is gone */
    int fd = tvo_open("/proc/kt_dir/entry", O_RDONLY);
    ASSERT_GE(fd, 0);
    remove_proc_entry("entry", dir);
    remove_proc_entry("kt_dir", nullptr);
    char b[8];
    EXPECT_EQ(tvo_read(fd, b, sizeof b), -1);
    EXPECT_EQ(errno, EIO);
    tvo_close(fd);
    EXPECT_FALSE(kapi_proc_exists("/proc/kt_dir"));
    EXPECT_LT(tvo_open("/proc/kt_dir/entry", O_RDONLY), 0);

    kapi_fault_inject("proc_create", 0, 1);
    EXPECT_EQ(proc_mkdir("kt_dir", nullptr), nullptr);
    EXPECT_NE(dir = proc_mkdir("kt_dir", nullptr), nullptr);
    remove_proc_entry("kt_dir", nullptr);
    kapi_fault_clear();
}

struct Regs {
    u32 last_addr = 0, last_value = 0;
    int reads = 0;
};

u32 regs_read(void *ctx, u32 phys)
{
    Regs *r = static_cast<Regs *>(ctx);
    r->reads++;
    return phys ^ 0xA5A5A5A5u;
}

void regs_write(void *ctx, u32 phys, u32 v)
{
    Regs *r = static_cast<Regs *>(ctx);
    r->last_addr = phys;
    r->last_value = v;
}

TEST(KapiIomem, MappedRegistersReachTheirModel)
{
    Regs r;
    const kapi_iomem_ops ops = {regs_read, regs_write};
    ASSERT_EQ(kapi_iomem_register(0x4C000000, 0x1000, &ops, &r), 0);
    EXPECT_EQ(kapi_iomem_register(0x4C000800, 0x1000, &ops, &r), -EBUSY);
    EXPECT_EQ(kapi_ioremap(0x4C000800, 0x1000), nullptr); /* past the model */
    EXPECT_EQ(kapi_ioremap(0x4D000000, 4), nullptr);      /* nothing there */
    auto *base = static_cast<volatile char *>(kapi_ioremap(0x4C000000, 0x1000));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(kapi_readl(base + 0x818), 0x4C000818u ^ 0xA5A5A5A5u);
    kapi_writel(0xFFFFFE80u, base + 0x80C);
    EXPECT_EQ(r.last_addr, 0x4C00080Cu);
    EXPECT_EQ(r.last_value, 0xFFFFFE80u);
    kapi_iounmap(base);
    kapi_iomem_unregister(0x4C000000);
    EXPECT_EQ(kapi_ioremap(0x4C000000, 4), nullptr);
}

std::atomic<int> g_done{0};
void done_cb(unsigned, u16 status, void *)
{
    if (status == DMA_COMPLETE)
        g_done++;
}

TEST(KapiEdma, AnEventBeforeTheStartWaitsForIt)
{
    const unsigned ch = 60;
    kapi_edma_claim_event(ch);
    int c = edma_alloc_channel(ch, done_cb, nullptr, EVENTQ_0);
    ASSERT_GE(c, 0);
    edmacc_param p{};
    p.opt = TCINTEN | EDMA_TCC(ch);
    p.link_bcntrld = EDMA_LINK_NONE;
    p.ccnt = 1; /* a dummy set: completes without moving */
    edma_write_slot(c, &p);
    g_done = 0;
    EXPECT_EQ(kapi_edma_event_held(c), 0);
    kapi_edma_event(c); /* kept in the event register */
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(g_done, 0);
    EXPECT_EQ(kapi_edma_event_held(c), 1); /* its peripheral must not ask again */
    ASSERT_EQ(edma_start(c), 0);
    for (int i = 0; i < 200 && g_done == 0; i++)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(g_done, 1);
    EXPECT_EQ(kapi_edma_event_held(c), 0); /* served */

    /* a stop clears a kept event */
    edma_stop(c);
    edma_write_slot(c, &p);
    kapi_edma_event(c);
    edma_stop(c);
    EXPECT_EQ(kapi_edma_event_held(c), 0);
    ASSERT_EQ(edma_start(c), 0);
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(g_done, 1);
    edma_free_channel(c);
}

} // namespace
