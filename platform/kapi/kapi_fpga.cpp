/* The board FPGA driver's exports (kapi/j6_fpga.h). */
#include <kapi/j6_fpga.h>
#include <kapi/sched.h>

#include "tvo_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <time.h>
#include <vector>

static_assert(sizeof(struct timespec) == 2 * sizeof(long), "the drivers' timespec is two longs");

namespace {

constexpr long kERESTARTSYS = 512;
constexpr u64 kNsPerSec = 1000000000ull;
/* Longest slice of a sleep between looks at pending signals. */
constexpr u64 kSignalPollNs = 1000000;

struct Fpga {
    std::mutex m;
    u64 stc_base = 0;    /* STC at mono_base */
    u64 mono_base = 0;
    bool started = false;
    u32 seq = 0;
    std::vector<kapi_fpga_write> writes;
    int si_mode = -1;
    unsigned si_calls = 0;
    unsigned sleeps = 0;
    u64 last_sleep_ns = 0;
};

Fpga &fpga()
{
    static Fpga *f = new Fpga;
    return *f;
}

u64 mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * kNsPerSec + (u64)ts.tv_nsec;
}

/* Called with the lock: the STC in 27 MHz cycles now. */
u64 stc27_locked(Fpga &f, u64 now)
{
    if (!f.started) {
        f.started = true;
        f.mono_base = now;
        f.stc_base = 0;
    }
    unsigned __int128 cyc = (unsigned __int128)(now - f.mono_base) * 27000000u / kNsPerSec;
    return f.stc_base * 300 + (u64)cyc;
}

void board_log(const char *fmt, unsigned long long us, unsigned a, unsigned b, unsigned c)
{
    const char *root = getenv("TVO_ROOT");
    if (!root || !*root)
        return;
    FILE *fp = fopen(tvo::path("/.board/fpga.log").c_str(), "a");
    if (!fp)
        return;
    fprintf(fp, fmt, us, a, b, c);
    fclose(fp);
}

void sleep_until(u64 deadline)
{
    struct timespec ts = {(time_t)(deadline / kNsPerSec), (long)(deadline % kNsPerSec)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

extern "C" {

int j6_fpga_stc_read(u64 *stc, u64 *latch_ns, u32 *ext, u32 *status, u32 *seq)
{
    Fpga &f = fpga();
    std::lock_guard<std::mutex> g(f.m);
    u64 now = mono_ns();
    u64 c27 = stc27_locked(f, now);
    f.seq++;
    if (stc)
        *stc = c27 / 300;
    if (latch_ns)
        *latch_ns = now;
    if (ext)
        *ext = (u32)(c27 % 300);
    if (status)
        *status = 1;
    if (seq)
        *seq = f.seq;
    return 0;
}

int j6_fpga_writev(u32 offset, u32 value, u32 mask)
{
    if (!mask)
        return -EINVAL;
    Fpga &f = fpga();
    u64 now;
    {
        std::lock_guard<std::mutex> g(f.m);
        now = mono_ns();
        f.writes.push_back(kapi_fpga_write{offset, value, mask, stc27_locked(f, now) / 300, now});
    }
    board_log("%llu writev 0x%x 0x%x 0x%x\n", (unsigned long long)(now / 1000), offset, value, mask);
    return 0;
}

int j6_fpga_hrtimer_nanosleep(struct timespec *rqtp, struct timespec *rmtp, int mode, int clockid)
{
    if (!rqtp || clockid != 1 || (mode != 0 && mode != 1) || rqtp->tv_sec < 0 || rqtp->tv_nsec < 0 ||
        rqtp->tv_nsec >= (long)kNsPerSec)
        return -EINVAL;
    u64 req = (u64)rqtp->tv_sec * kNsPerSec + (u64)rqtp->tv_nsec;
    u64 start = mono_ns();
    u64 deadline = mode == 1 ? start + req : req;
    {
        Fpga &f = fpga();
        std::lock_guard<std::mutex> g(f.m);
        f.sleeps++;
        f.last_sleep_ns = deadline > start ? deadline - start : 0;
    }
    struct task_struct *me = kapi_current();
    for (;;) {
        u64 now = mono_ns();
        if (now >= deadline)
            return 0;
        if (signal_pending(me)) {
            if (rmtp) {
                rmtp->tv_sec = (long)((deadline - now) / kNsPerSec);
                rmtp->tv_nsec = (long)((deadline - now) % kNsPerSec);
            }
            return -kERESTARTSYS;
        }
        sleep_until(deadline - now > kSignalPollNs ? now + kSignalPollNs : deadline);
    }
}

void j6_fpga_si_20bit(int enable)
{
    Fpga &f = fpga();
    {
        std::lock_guard<std::mutex> g(f.m);
        f.si_mode = enable ? 1 : 0;
        f.si_calls++;
    }
    board_log("%llu si_20bit %u\n", (unsigned long long)(mono_ns() / 1000), enable ? 1u : 0u, 0, 0);
}

void kapi_fpga_set_stc(u64 stc)
{
    Fpga &f = fpga();
    std::lock_guard<std::mutex> g(f.m);
    f.started = true;
    f.mono_base = mono_ns();
    f.stc_base = stc;
}

size_t kapi_fpga_writes(struct kapi_fpga_write *out, size_t max)
{
    Fpga &f = fpga();
    std::lock_guard<std::mutex> g(f.m);
    for (size_t i = 0; out && i < max && i < f.writes.size(); i++)
        out[i] = f.writes[i];
    return f.writes.size();
}

int kapi_fpga_si_mode(unsigned *calls)
{
    Fpga &f = fpga();
    std::lock_guard<std::mutex> g(f.m);
    if (calls)
        *calls = f.si_calls;
    return f.si_mode;
}

unsigned kapi_fpga_sleeps(u64 *last_ns)
{
    Fpga &f = fpga();
    std::lock_guard<std::mutex> g(f.m);
    if (last_ns)
        *last_ns = f.last_sleep_ns;
    return f.sleeps;
}

void kapi_fpga_reset(void)
{
    Fpga &f = fpga();
    std::lock_guard<std::mutex> g(f.m);
    f.started = false;
    f.seq = 0;
    f.writes.clear();
    f.si_mode = -1;
    f.si_calls = 0;
    f.sleeps = 0;
    f.last_sleep_ns = 0;
}

} /* extern "C" */
