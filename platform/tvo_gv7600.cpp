#include "tvo_gv7600.h"

#include "sdirx_ioctl.h"
#include "tvo_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <time.h>

namespace {

struct Chip {
    std::mutex lock;
    uint16_t regs[65536] = {};
    tvo_gv7600_fault fault = TVO_GV7600_OK;
    int fault_count = -1; /* requests still to fault; < 0: every one */
    FILE *log = nullptr;
    unsigned reads = 0, writes = 0;
};

Chip &chip()
{
    static Chip *c = new Chip; /* never destroyed: closed from atexit paths too */
    return *c;
}

long long mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Takes one request out of the fault when it applies to it. Called with the lock. */
bool faulted(Chip &c, tvo_gv7600_fault kind)
{
    if (c.fault != kind || c.fault_count == 0)
        return false;
    if (c.fault_count > 0 && --c.fault_count == 0)
        c.fault = TVO_GV7600_OK;
    return true;
}

long gv_ioctl(tvo_dev_file *, unsigned long cmd, void *arg)
{
    if (cmd != J6_SPI_IOC_PEEKPOKE)
        return -ENOTTY;
    if (!arg)
        return -EFAULT;
    j6_spi_peekpoke *r = (j6_spi_peekpoke *)arg;
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    bool write = r->flags & J6_SPI_PEEKPOKE_WRITE;
    uint16_t reg = (uint16_t)r->subaddr;
    const char *note = "";
    long rc = 0;
    if (faulted(c, TVO_GV7600_FAIL)) {
        note = " failed";
        rc = -EIO;
    } else if (write && faulted(c, TVO_GV7600_DROP_WRITES)) {
        note = " dropped";
    } else if (write) {
        c.regs[reg] = (uint16_t)r->data;
        c.writes++;
    } else {
        r->data = c.regs[reg];
        c.reads++;
    }
    if (c.log) {
        fprintf(c.log, "%lld %c 0x%x 0x%x%s\n", mono_ms(), write ? 'w' : 'r', reg,
                write ? (unsigned)(uint16_t)r->data : (rc ? 0u : (unsigned)r->data), note);
        fflush(c.log);
    }
    return rc;
}

const tvo_dev_ops kOps = {nullptr, nullptr, nullptr, nullptr, gv_ioctl, nullptr, nullptr};

} // namespace

extern "C" int tvo_gv7600_register(const char *path) { return tvo_dev_register(path, &kOps, nullptr); }

extern "C" int tvo_gv7600_unregister(const char *path) { return tvo_dev_unregister(path); }

extern "C" void tvo_gv7600_set_fault(enum tvo_gv7600_fault fault, int count)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    c.fault = fault;
    c.fault_count = fault == TVO_GV7600_OK ? -1 : count;
}

extern "C" int tvo_gv7600_set_fault_text(const char *text)
{
    char kind[32] = "";
    int count = -1;
    int n = text ? sscanf(text, " %31s %d", kind, &count) : 0;
    if (n < 1 || (n == 2 && count < 0))
        return -EINVAL;
    if (strcmp(kind, "fail") == 0)
        tvo_gv7600_set_fault(TVO_GV7600_FAIL, count);
    else if (strcmp(kind, "drop_writes") == 0)
        tvo_gv7600_set_fault(TVO_GV7600_DROP_WRITES, count);
    else if (strcmp(kind, "none") == 0)
        tvo_gv7600_set_fault(TVO_GV7600_OK, -1);
    else
        return -EINVAL;
    return 0;
}

extern "C" int tvo_gv7600_set_log(const char *path)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.log)
        fclose(c.log);
    c.log = nullptr;
    if (path && *path) {
        c.log = fopen(path, "a");
        if (!c.log)
            return -errno;
    }
    return 0;
}

extern "C" uint16_t tvo_gv7600_peek(unsigned reg)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    return c.regs[reg & 0xffff];
}

extern "C" void tvo_gv7600_counts(unsigned *reads, unsigned *writes)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    if (reads)
        *reads = c.reads;
    if (writes)
        *writes = c.writes;
}

extern "C" void tvo_gv7600_reset(void)
{
    tvo_gv7600_set_log(nullptr);
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.lock);
    memset(c.regs, 0, sizeof c.regs);
    c.fault = TVO_GV7600_OK;
    c.fault_count = -1;
    c.reads = c.writes = 0;
}
