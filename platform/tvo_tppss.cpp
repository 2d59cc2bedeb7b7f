/* The TPPSS transport-stream block of the simulated board (see tvo_tppss.h). */
#include "tvo_tppss.h"
#include "tvo_path.h"
#include "tvo_sim_thread.h"

#include <kapi/control.h>
#include <kapi/edma.h>
#include <kapi/iomem.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPorts = 2;
constexpr int kEvents = 16;
constexpr int kFirstPortEvent = 14;
constexpr unsigned kChannelBase = 32;
constexpr size_t kAhead = 16; /* the port's FIFO, in slots */

int64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Port {
    int id = 0;
    /* control */
    int to_en = 0;
    int timed = 0;
    int pkt192 = 0;
    bool enabled = false;
    bool outstanding = false; /* an event raised, its slot not yet in */
    /* slots */
    std::vector<uint8_t> partial;
    std::deque<std::vector<uint8_t>> held;
    std::deque<bool> held_timed;     /* each slot keeps the mode it was taken in */
    std::deque<int64_t> held_since;  /* when each slot came in */
    int64_t last_sent_ns = 0;
    /* recording */
    std::string record_path; /* set by tvo_tso_set_record; empty: the default */
    std::string open_path;
    FILE *ts = nullptr;
    FILE *times = nullptr;
    /* The recording's files: written outside the block's lock, since a write may wait for the
     * host's disk, and timers and DMA completions must not wait behind it. Taken after b.m. */
    tvo::PiMutex file_m;
    tvo_tso_tap_fn tap = nullptr;
    void *tap_ctx = nullptr;
    /* counters */
    unsigned long events = 0, packets = 0, bytes_in = 0, slots_in = 0;
    /* faults */
    unsigned long stall_at_ms = 0, stall_ms = 0, lost_at = 0, cc_at = 0;
    bool stall_armed = false, lost_armed = false, cc_armed = false;
    int64_t enabled_since_ns = 0, stall_from_ns = 0, stall_until_ns = 0;
    bool stall_done = false;
};

struct Evt {
    int reset = 1, enable = 0, timed_oe = 0, pkt192 = 0, map = 0, dma = 0;
};

/* The block's lock is taken by programs' threads too (stats, setters): with priority
 * inheritance a preempted holder never keeps the port from its time. */
using PiMutex = tvo::PiMutex;

struct Block {
    PiMutex m;
    std::condition_variable_any cv;
    Port port[kPorts];
    Evt evt[kEvents];
    std::vector<tvo_tppss_call> calls;
    /* STC0 = base + (now - base_ns) x 27 MHz */
    uint32_t stc_base = 0;
    int64_t stc_base_ns = 0;
    pid_t threads_pid = 0;
};

Block &blk()
{
    static Block *b = new Block; /* lives as long as its threads */
    return *b;
}

uint32_t stc_at_locked(Block &b, int64_t ns)
{
    return b.stc_base + (uint32_t)((uint64_t)(ns - b.stc_base_ns) * 27 / 1000);
}

void record_call(Block &b, const char *name, int argc, const int *args, int result)
{
    tvo_tppss_call c{};
    snprintf(c.name, sizeof c.name, "%s", name);
    c.argc = argc;
    for (int i = 0; i < argc && i < 14; i++)
        c.args[i] = args[i];
    c.result = result;
    b.calls.push_back(c);
}

std::string default_record(int p)
{
    const char *root = tvo_path_root();
    char buf[64];
    snprintf(buf, sizeof buf, "out/tso%d.ts", p);
    return root && *root ? std::string(root) + "/" + buf : std::string(buf);
}

void open_record_locked(Port &pt)
{
    std::string path = pt.record_path.empty() ? default_record(pt.id) : pt.record_path;
    if (path == pt.open_path && pt.ts)
        return;
    std::lock_guard<PiMutex> f(pt.file_m);
    if (pt.ts)
        fclose(pt.ts);
    if (pt.times)
        fclose(pt.times);
    pt.ts = pt.times = nullptr;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        tvo::make_dirs(path.substr(0, slash));
    pt.ts = fopen(path.c_str(), "ab");
    pt.times = fopen((path + ".times").c_str(), "a");
    pt.open_path = path;
    pt.packets = 0;
}

/* Enable state of a port from its port control and its event's control; caller holds the lock. */
void update_port_locked(Block &b, int p)
{
    Port &pt = b.port[p];
    Evt &e = b.evt[kFirstPortEvent + p];
    bool on = pt.to_en && e.enable && !e.reset;
    pt.timed = e.timed_oe;
    pt.pkt192 = e.pkt192;
    if (on && !pt.enabled) {
        /* an enable forgets an event the channel dropped (a stop clears it), and ends a stall;
         * bytes on their way into the port stay. An event the channel still holds (kept
         * while its events were off, replayed by the start) is still to be served: asking
         * again would have the controller count a missed event. */
        if (!kapi_edma_event_held(kChannelBase + kFirstPortEvent + p))
            pt.outstanding = false;
        /* a stall counts from the first enable after it was armed; an enable ends it */
        if (pt.stall_armed && !pt.enabled_since_ns)
            pt.enabled_since_ns = mono_ns();
        if (pt.stall_from_ns && !pt.stall_done)
            pt.stall_done = true;
        open_record_locked(pt);
    }
    pt.enabled = on;
    b.cv.notify_all();
}

bool stalled_locked(Port &pt, int64_t now, int64_t *until)
{
    if (!pt.stall_armed || pt.stall_done || !pt.enabled || !pt.enabled_since_ns)
        return false;
    if (!pt.stall_from_ns) {
        int64_t from = pt.enabled_since_ns + (int64_t)pt.stall_at_ms * 1000000;
        if (now < from) {
            *until = from; /* wake when it begins */
            return false;
        }
        pt.stall_from_ns = now;
        pt.stall_until_ns = now + (int64_t)pt.stall_ms * 1000000;
    }
    if (now >= pt.stall_until_ns) {
        pt.stall_done = true;
        return false;
    }
    *until = pt.stall_until_ns;
    return true;
}

/* When the oldest held slot may leave (monotonic ns); caller holds the lock. */
int64_t due_locked(Block &b, Port &pt, int64_t now)
{
    const std::vector<uint8_t> &s = pt.held.front();
    if (pt.held_timed.front() && s.size() == 192) {
        uint32_t stamp = ((uint32_t)s[0] << 24 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 8 | s[3]) & 0x3FFFFFFFu;
        uint32_t stc = stc_at_locked(b, now) & 0x3FFFFFFFu;
        int32_t diff = (int32_t)((stamp - stc) & 0x3FFFFFFFu);
        if (diff >= (1 << 29))
            diff -= (1 << 30);
        return now + (int64_t)diff * 1000 / 27; /* in the past when late */
    }
    int64_t gap = (int64_t)188 * 8 * 1000000000LL / TVO_TSO_LINE_RATE;
    return pt.last_sent_ns + gap;
}

void port_thread(int p)
{
    /* the port's clock paces the output: above the DMA and timer threads it waits for */
    struct sched_param sp;
    sp.sched_priority = tvo::kSimHardwarePriority + 1;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) != 0)
        tvo::sim_hardware_priority();
    Block &b = blk();
    Port &pt = b.port[p];
    std::unique_lock<PiMutex> g(b.m);
    for (;;) {
        int64_t now = mono_ns();
        int64_t wake = now + 1000000000LL;
        int64_t stall_until = 0;
        bool stalled = stalled_locked(pt, now, &stall_until);
        if (stall_until)
            wake = std::min(wake, stall_until);
        if (pt.enabled && !pt.outstanding && !stalled && pt.held.size() < kAhead) {
            pt.outstanding = true;
            pt.events++;
            if (pt.cc_armed && pt.events == pt.cc_at + 1) {
                pt.cc_armed = false;
                kapi_fault_inject("edma_event_miss", 0, 1);
            }
            g.unlock();
            kapi_edma_event(kChannelBase + kFirstPortEvent + p);
            g.lock();
            continue;
        }
        if (!pt.held.empty()) {
            int64_t due = due_locked(b, pt, now);
            if (due <= now) {
                /* The slot left when the port had it and its time had come: this thread's own
                 * wake-up latency on the host is no part of the port's timing. */
                int64_t left = std::max(std::max(due, pt.held_since.front()), pt.last_sent_ns);
                std::vector<uint8_t> s = std::move(pt.held.front());
                pt.held.pop_front();
                pt.held_timed.pop_front();
                pt.held_since.pop_front();
                pt.last_sent_ns = left;
                const uint8_t *pkt = s.data() + (s.size() == 192 ? 4 : 0);
                unsigned long n = pt.packets;
                g.unlock();
                {
                    std::lock_guard<PiMutex> f(pt.file_m);
                    if (pt.ts) {
                        fwrite(pkt, 1, 188, pt.ts);
                        fflush(pt.ts);
                    }
                    if (pt.times) {
                        fprintf(pt.times, "%lu %lld\n", n, (long long)(left / 1000));
                        fflush(pt.times);
                    }
                }
                g.lock();
                pt.packets++; /* counted once it is in the recording */
                if (pt.tap)
                    pt.tap(pt.tap_ctx, pkt, stc_at_locked(b, left));
                b.cv.notify_all();
                continue;
            }
            wake = std::min(wake, due);
        }
        b.cv.wait_for(g, std::chrono::nanoseconds(std::max<int64_t>(wake - mono_ns(), 1000)));
    }
}

void ensure_threads_locked(Block &b)
{
    if (b.threads_pid == getpid())
        return;
    b.threads_pid = getpid();
    for (int p = 0; p < kPorts; p++)
        tvo::sim_thread(port_thread, p).detach();
}

/* Slots written by the channel controller into an event's window. */
int window_write(void *ctx, u32 addr, const void *data, u32 len)
{
    int evt = (int)(intptr_t)ctx;
    Block &b = blk();
    std::unique_lock<PiMutex> g(b.m);
    if (evt < kFirstPortEvent || evt >= kFirstPortEvent + kPorts)
        return 0; /* nothing listens there */
    Port &pt = b.port[evt - kFirstPortEvent];
    (void)addr;
    pt.bytes_in += len;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    size_t slot = pt.pkt192 ? 192 : 188;
    bool whole = false;
    for (u32 i = 0; i < len; i++) {
        pt.partial.push_back(d[i]);
        if (pt.partial.size() == slot) {
            whole = true;
            pt.held.push_back(std::move(pt.partial));
            pt.held_timed.push_back(pt.timed);
            pt.held_since.push_back(mono_ns());
            pt.partial.clear();
            pt.outstanding = false;
            pt.slots_in++;
            if (pt.lost_armed && pt.slots_in == pt.lost_at + 1) {
                pt.lost_armed = false;
                kapi_fault_inject("edma_lost_irq", 0, 1);
            }
        }
    }
    /* Only a whole slot concerns the port (its next event, its FIFO): the arrays of a slot
     * wake it once, after the lock is free, so moving a packet costs the port one wake-up
     * rather than a hand-over of the lock per array. */
    g.unlock();
    if (whole)
        b.cv.notify_all();
    return 0;
}

int window_read(void *, u32, void *data, u32 len)
{
    memset(data, 0xff, len);
    return 0;
}

u32 regs_read(void *, u32 phys)
{
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    switch (phys - TVO_TPPSS_REGS) {
    case TVO_TPPSS_STC0:
        return stc_at_locked(b, mono_ns());
    case TVO_TPPSS_TSO_STATUS: {
        u32 v = 0;
        for (int p = 0; p < kPorts; p++)
            if (b.port[p].held.empty())
                v |= 1u << p;
        return v;
    }
    default:
        return 0;
    }
}

void regs_write(void *, u32 phys, u32 value)
{
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    if (phys - TVO_TPPSS_REGS == TVO_TPPSS_STC0_INIT) {
        b.stc_base = value;
        b.stc_base_ns = mono_ns();
        b.cv.notify_all();
    }
}

struct Boot {
    Boot()
    {
        Block &b = blk();
        b.stc_base_ns = mono_ns();
        for (int p = 0; p < kPorts; p++)
            b.port[p].id = p;
        static const kapi_iomem_ops regs = {regs_read, regs_write};
        kapi_iomem_register(TVO_TPPSS_REGS, 4096, &regs, nullptr);
        static const kapi_edma_window_ops win = {window_write, window_read};
        for (int e = 0; e < kEvents; e++)
            kapi_edma_register_window(TVO_TSO_WINDOW(e), 256, &win, (void *)(intptr_t)e);
        for (int p = 0; p < kPorts; p++)
            kapi_edma_claim_event(kChannelBase + kFirstPortEvent + p);
    }
};
/* in place before any program's start-up loads the modules that map it */
Boot boot __attribute__((init_priority(150)));

int check_evt(int evt_id)
{
    return evt_id >= 0 && evt_id < kEvents;
}

} // namespace

extern "C" {

int tppss_set_toxctl(int tso_id, int src, int tpp_num, int to_en, int ser, int lsb, int dclk_edge, int pval_pol,
                     int bstrt_pol, int pacerr_pol, int ts_ins, int timed_out, int bstrt_len, int null_insert)
{
    int args[14] = {tso_id, src, tpp_num, to_en, ser, lsb, dclk_edge, pval_pol, bstrt_pol, pacerr_pol, ts_ins,
                    timed_out, bstrt_len, null_insert};
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    int rc = (tso_id < 0 || tso_id >= kPorts || kapi_fault_hit("tppss_set_toxctl")) ? -1 : 0;
    record_call(b, "toxctl", 14, args, rc);
    if (rc == 0) {
        ensure_threads_locked(b);
        b.port[tso_id].to_en = to_en;
        update_port_locked(b, tso_id);
    }
    return rc;
}

int tppss_set_i2t_evtctl(int evt_id, int reset, int enable, int timed_oe, int pkt_192)
{
    int args[5] = {evt_id, reset, enable, timed_oe, pkt_192};
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    int rc = (!check_evt(evt_id) || kapi_fault_hit("tppss_set_i2t_evtctl")) ? -1 : 0;
    record_call(b, "i2t_evtctl", 5, args, rc);
    if (rc == 0) {
        Evt &e = b.evt[evt_id];
        e.reset = reset;
        e.enable = enable;
        e.timed_oe = timed_oe;
        e.pkt192 = pkt_192;
        if (evt_id >= kFirstPortEvent && evt_id < kFirstPortEvent + kPorts)
            update_port_locked(b, evt_id - kFirstPortEvent);
    }
    return rc;
}

int tppss_set_i2t_evtmap(int evt_id, int evt_map)
{
    int args[2] = {evt_id, evt_map};
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    int rc = (!check_evt(evt_id) || kapi_fault_hit("tppss_set_i2t_evtmap")) ? -1 : 0;
    record_call(b, "i2t_evtmap", 2, args, rc);
    if (rc == 0)
        b.evt[evt_id].map = evt_map;
    return rc;
}

int tppss_set_dma_evtctl(int evt_id, int value)
{
    int args[2] = {evt_id, value};
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    int rc = (!check_evt(evt_id) || kapi_fault_hit("tppss_set_dma_evtctl")) ? -1 : 0;
    record_call(b, "dma_evtctl", 2, args, rc);
    if (rc == 0)
        b.evt[evt_id].dma = value;
    return rc;
}

size_t tvo_tppss_calls(struct tvo_tppss_call *out, size_t max)
{
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    for (size_t i = 0; i < max && i < b.calls.size(); i++)
        out[i] = b.calls[i];
    return b.calls.size();
}

void tvo_tppss_calls_clear(void)
{
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    b.calls.clear();
}

uint32_t tvo_tppss_stc0(void)
{
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    return stc_at_locked(b, mono_ns());
}

void tvo_tso_set_record(int port, const char *path)
{
    if (port < 0 || port >= kPorts)
        return;
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    b.port[port].record_path = path ? path : "";
}

void tvo_tso_stats(int port, struct tvo_tso_stats *st)
{
    memset(st, 0, sizeof *st);
    if (port < 0 || port >= kPorts)
        return;
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    Port &pt = b.port[port];
    st->events = pt.events;
    st->packets = pt.packets;
    st->bytes_in = pt.bytes_in;
    st->enabled = pt.enabled;
    st->held = (int)pt.held.size();
}

void tvo_tso_set_tap(int port, tvo_tso_tap_fn fn, void *ctx)
{
    if (port < 0 || port >= kPorts)
        return;
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    b.port[port].tap = fn;
    b.port[port].tap_ctx = ctx;
}

void tvo_tso_reset(int port)
{
    if (port < 0 || port >= kPorts)
        return;
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    Port &pt = b.port[port];
    pt.held.clear();
    pt.held_timed.clear();
    pt.held_since.clear();
    pt.last_sent_ns = 0;
    pt.partial.clear();
    pt.outstanding = false;
    pt.events = pt.packets = pt.bytes_in = pt.slots_in = 0;
    {
        std::lock_guard<PiMutex> f(pt.file_m);
        if (pt.ts)
            fclose(pt.ts);
        if (pt.times)
            fclose(pt.times);
        pt.ts = pt.times = nullptr;
    }
    pt.open_path.clear();
    pt.stall_armed = pt.lost_armed = pt.cc_armed = false;
    b.cv.notify_all();
}

void tvo_tso_fault(int port, enum tvo_tso_fault kind, unsigned long at, unsigned long arg)
{
    if (port < 0 || port >= kPorts)
        return;
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    Port &pt = b.port[port];
    switch (kind) {
    case TVO_TSO_STALL:
        pt.stall_armed = true;
        pt.stall_done = false;
        pt.stall_from_ns = 0;
        pt.enabled_since_ns = 0;
        pt.stall_at_ms = at;
        pt.stall_ms = arg;
        break;
    case TVO_TSO_LOST_COMPLETION:
        pt.lost_armed = true;
        pt.lost_at = pt.slots_in + at;
        break;
    case TVO_TSO_CC_ERROR:
        pt.cc_armed = true;
        pt.cc_at = pt.events + at;
        break;
    }
    b.cv.notify_all();
}

void tvo_tso_fault_clear(int port)
{
    if (port < 0 || port >= kPorts)
        return;
    Block &b = blk();
    std::lock_guard<PiMutex> g(b.m);
    Port &pt = b.port[port];
    pt.stall_armed = pt.lost_armed = pt.cc_armed = false;
}

} /* extern "C" */
