/* The EDMA3 channel controller of the kernel-API layer (see kapi/edma.h). */
#include <kapi/control.h>
#include <kapi/edma.h>
#include <kapi/mem.h>
#include <kapi/printk.h>
#include <kapi/sched.h>

#include "kapi_internal.h"
#include "tvo_sim_thread.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/* the set a channel gets when allocated, and a slot when allocated or freed */
const edmacc_param kDummySet = {0, 0, 0, 0, 0, EDMA_LINK_NONE, 0, 1};
/* what a set becomes after its last transfer when it links nowhere */
const edmacc_param kNullSet = {0, 0, 0, 0, 0, EDMA_LINK_NONE, 0, 0};

struct Channel {
    bool allocated = false;
    bool hw_event = false;      /* tied to a peripheral's event */
    bool events_enabled = false;
    bool pending = false;       /* a trigger waits for its transfer controller */
    bool latched = false;       /* a hardware event came while its events were disabled */
    kapi_edma_callback_t callback = nullptr;
    void *data = nullptr;
    int queue = 1;
};

struct Request {
    unsigned channel;
    bool missed; /* report a missed event instead of transferring */
};

struct IoWindow {
    uint32_t len;
    kapi_edma_window_ops ops;
    void *ctx;
};

struct Controller {
    tvo::PiMutex m; /* shared by program threads and the transfer controllers */
    std::condition_variable_any work[EDMA_NUM_QUEUES];
    std::condition_variable_any idle;
    edmacc_param param[EDMA_NUM_SLOTS];
    bool slot_used[EDMA_NUM_SLOTS] = {};
    Channel ch[EDMA_NUM_CHANNELS];
    std::deque<Request> queue[EDMA_NUM_QUEUES];
    int busy[EDMA_NUM_QUEUES];                  /* channel in work per queue, -1 none */
    std::thread::id worker_id[EDMA_NUM_QUEUES];
    pid_t workers_pid = 0;
    unsigned long transfers = 0;
    std::map<uint32_t, IoWindow> windows;

    Controller()
    {
        for (auto &p : param)
            p = kDummySet;
        for (int &b : busy)
            b = -1;
    }
};

Controller &cc()
{
    static Controller *c = new Controller; /* lives as long as its transfer threads */
    return *c;
}

void worker(int qn);

/* Starts the transfer controllers of this process; caller holds the lock. */
void ensure_workers(Controller &c)
{
    if (c.workers_pid == getpid())
        return;
    c.workers_pid = getpid(); /* a forked child starts its own */
    for (int q = 0; q < EDMA_NUM_QUEUES; q++) {
        c.busy[q] = -1;
        std::thread t = tvo::sim_thread(worker, q);
        c.worker_id[q] = t.get_id();
        t.detach();
    }
}

bool valid_channel(unsigned channel)
{
    return EDMA_CTLR(channel) == 0 && EDMA_CHAN_SLOT(channel) < EDMA_NUM_CHANNELS;
}

bool valid_slot(unsigned slot)
{
    return EDMA_CTLR(slot) == 0 && EDMA_CHAN_SLOT(slot) < EDMA_NUM_SLOTS;
}

/* Queues one trigger of the channel; caller holds the lock. */
void trigger_locked(Controller &c, unsigned ch)
{
    ensure_workers(c);
    Channel &chan = c.ch[ch];
    Request r{ch, false};
    if (chan.pending)
        r.missed = true; /* the previous event is still waiting: this one is lost */
    else
        chan.pending = true;
    c.queue[chan.queue].push_back(r);
    c.work[chan.queue].notify_one();
}

void drop_requests_locked(Controller &c, unsigned ch)
{
    for (auto &q : c.queue) {
        for (auto it = q.begin(); it != q.end();) {
            if (it->channel == ch)
                it = q.erase(it);
            else
                ++it;
        }
    }
    c.ch[ch].pending = false;
}

/* One side of a transfer: a range of RAM or of one I/O window. */
struct Side {
    uint8_t *ram = nullptr; /* kernel address of the lowest byte, when in RAM */
    IoWindow win{};         /* when in an I/O window */
    int64_t lo = 0;         /* lowest address touched */
};

/* Finds where [addr, ...) of `lines` arrays lies; caller holds the lock. */
bool resolve(Controller &c, uint32_t addr, int64_t bidx, uint32_t acnt, uint32_t lines, Side *s)
{
    int64_t span = lines > 1 ? (int64_t)(lines - 1) * bidx : 0;
    int64_t lo = (int64_t)addr + (span < 0 ? span : 0);
    int64_t hi = (int64_t)addr + (span > 0 ? span : 0) + acnt;
    if (lo < 0 || hi > 0x100000000LL)
        return false;
    s->lo = lo;
    uint8_t *p = static_cast<uint8_t *>(kapi_phys_to_virt((uint32_t)lo));
    uint8_t *q = static_cast<uint8_t *>(kapi_phys_to_virt((uint32_t)(hi - 1)));
    if (p && q && q - p == hi - 1 - lo) {
        s->ram = p;
        return true;
    }
    auto it = c.windows.upper_bound((uint32_t)lo);
    if (it == c.windows.begin())
        return false;
    --it;
    if ((uint64_t)hi > (uint64_t)it->first + it->second.len)
        return false;
    s->win = it->second;
    return true;
}

/* Moves `lines` arrays of acnt bytes; false on a bus error. */
bool move(const Side &src, uint32_t saddr, int64_t sbidx, const Side &dst, uint32_t daddr, int64_t dbidx,
          uint32_t acnt, uint32_t lines)
{
    std::vector<uint8_t> bounce;
    for (uint32_t b = 0; b < lines; b++) {
        int64_t sa = (int64_t)saddr + (int64_t)b * sbidx;
        int64_t da = (int64_t)daddr + (int64_t)b * dbidx;
        const uint8_t *from;
        if (src.ram) {
            from = src.ram + (sa - src.lo);
        } else {
            bounce.resize(acnt);
            if (!src.win.ops.read || src.win.ops.read(src.win.ctx, (uint32_t)sa, bounce.data(), acnt))
                return false;
            from = bounce.data();
        }
        if (dst.ram) {
            memmove(dst.ram + (da - dst.lo), from, acnt);
        } else if (!dst.win.ops.write || dst.win.ops.write(dst.win.ctx, (uint32_t)da, from, acnt)) {
            return false;
        }
    }
    return true;
}

/* One transfer request on a copy of a channel's set. */
struct Transfer {
    edmacc_param p;
    uint32_t acnt, bcnt, ccnt, bcntrld, lines;
    int64_t sbidx, dbidx, scidx, dcidx;
    bool absync;
    bool moves; /* false for a dummy set */
    Side src, dst;
};

/* Decodes the set and finds its memory; caller holds the lock. 0 or DMA_CC_ERROR. */
int plan(Controller &c, const edmacc_param &p, Transfer *t)
{
    t->p = p;
    t->acnt = p.a_b_cnt & 0xffff;
    t->bcnt = p.a_b_cnt >> 16;
    t->ccnt = p.ccnt & 0xffff;
    t->bcntrld = p.link_bcntrld >> 16;
    t->sbidx = (int16_t)(p.src_dst_bidx & 0xffff);
    t->dbidx = (int16_t)(p.src_dst_bidx >> 16);
    t->scidx = (int16_t)(p.src_dst_cidx & 0xffff);
    t->dcidx = (int16_t)(p.src_dst_cidx >> 16);
    t->absync = p.opt & SYNCDIM;
    t->lines = t->absync ? t->bcnt : 1;
    if (t->acnt == 0 && t->bcnt == 0 && t->ccnt == 0)
        return DMA_CC_ERROR; /* a trigger on a null set */
    t->moves = t->acnt && t->bcnt && t->ccnt; /* a dummy set moves nothing but completes and links */
    if (!t->moves)
        return 0;
    if (!resolve(c, p.src, t->sbidx, t->acnt, t->lines, &t->src) ||
        !resolve(c, p.dst, t->dbidx, t->acnt, t->lines, &t->dst))
        return DMA_CC_ERROR;
    return 0;
}

/* Moves the data (without the lock) and advances the set's copy. DMA_COMPLETE after the
 * set's last transfer, 0 after an intermediate one, DMA_CC_ERROR on a bus error. */
int execute(Transfer *t)
{
    edmacc_param *p = &t->p;
    if (!t->moves) {
        p->ccnt = 0;
        return DMA_COMPLETE;
    }
    if (!move(t->src, p->src, t->sbidx, t->dst, p->dst, t->dbidx, t->acnt, t->lines))
        return DMA_CC_ERROR;
    uint32_t bcnt = t->bcnt, ccnt = t->ccnt;
    if (t->absync) {
        p->src += (uint32_t)t->scidx;
        p->dst += (uint32_t)t->dcidx;
        ccnt--;
    } else if (bcnt > 1) {
        p->src += (uint32_t)t->sbidx;
        p->dst += (uint32_t)t->dbidx;
        bcnt--;
    } else {
        p->src += (uint32_t)t->scidx;
        p->dst += (uint32_t)t->dcidx;
        bcnt = t->bcntrld;
        ccnt--;
    }
    p->a_b_cnt = (bcnt << 16) | t->acnt;
    p->ccnt = ccnt;
    return ccnt == 0 ? DMA_COMPLETE : 0;
}

void deliver(kapi_edma_callback_t cb, unsigned ch, u16 status, void *data)
{
    kapi_irq_enter();
    cb(ch, status, data);
    kapi_irq_exit();
}

void worker(int qn)
{
    tvo::sim_hardware_priority();
    Controller &c = cc();
    std::unique_lock<tvo::PiMutex> g(c.m);
    for (;;) {
        c.work[qn].wait(g, [&] { return !c.queue[qn].empty(); });
        Request r = c.queue[qn].front();
        c.queue[qn].pop_front();
        unsigned ch = r.channel;
        c.busy[qn] = (int)ch;

        kapi_edma_callback_t cb = nullptr;
        void *data = nullptr;
        unsigned cb_ch = ch;
        u16 status = 0;
        if (r.missed) {
            cb = c.ch[ch].callback;
            data = c.ch[ch].data;
            status = DMA_CC_ERROR;
        } else {
            c.ch[ch].pending = false;
            Transfer t{};
            int rc = kapi_fault_hit("edma_event_miss") ? DMA_CC_ERROR : plan(c, c.param[ch], &t);
            if (rc == 0) {
                g.unlock();
                rc = execute(&t);
                g.lock();
            }
            edmacc_param &p = t.p;
            c.transfers++;
            if (rc == DMA_CC_ERROR) {
                cb = c.ch[ch].callback;
                data = c.ch[ch].data;
                status = DMA_CC_ERROR;
            } else if (c.ch[ch].allocated) {
                unsigned opt = p.opt;
                bool final = rc == DMA_COMPLETE;
                if (!(opt & STATIC)) {
                    if (final) {
                        unsigned link = p.link_bcntrld & 0xffff;
                        if (link != EDMA_LINK_NONE && link >= EDMA_PARM_OFFSET &&
                            (link - EDMA_PARM_OFFSET) / 32 < EDMA_NUM_SLOTS)
                            c.param[ch] = c.param[(link - EDMA_PARM_OFFSET) / 32];
                        else
                            c.param[ch] = kNullSet;
                    } else {
                        c.param[ch] = p;
                    }
                }
                if ((final && (opt & TCINTEN)) || (!final && (opt & ITCINTEN))) {
                    cb_ch = (opt >> 12) & 0x3f; /* the transfer-complete code names the channel */
                    if (c.ch[cb_ch].allocated && !kapi_fault_hit("edma_lost_irq")) {
                        cb = c.ch[cb_ch].callback;
                        data = c.ch[cb_ch].data;
                        status = DMA_COMPLETE;
                    }
                }
            }
        }
        if (status == DMA_CC_ERROR)
            printk(KERN_DEBUG "edma: channel %u: event missed or transfer error\n", ch);
        if (cb) {
            g.unlock();
            deliver(cb, cb_ch, status, data);
            g.lock();
        }
        c.busy[qn] = -1;
        c.idle.notify_all();
    }
}

} // namespace

extern "C" {

int edma_alloc_channel(int channel, kapi_edma_callback_t callback, void *data, enum dma_event_q eventq_no)
{
    int q = eventq_no == EVENTQ_DEFAULT ? 1 : (int)eventq_no;
    if (q < 0 || q >= EDMA_NUM_QUEUES)
        return -EINVAL;
    if (kapi_fault_hit("edma_alloc_channel"))
        return -EBUSY;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    int found = -1;
    if (channel == EDMA_CHANNEL_ANY) {
        for (int i = 0; i < EDMA_NUM_CHANNELS && found < 0; i++)
            if (!c.ch[i].allocated && !c.ch[i].hw_event)
                found = i;
        if (found < 0)
            return -EBUSY;
    } else {
        if (channel < 0 || !valid_channel((unsigned)channel))
            return -EINVAL;
        found = EDMA_CHAN_SLOT(channel);
        if (c.ch[found].allocated)
            return -EBUSY;
    }
    Channel &ch = c.ch[found];
    bool hw = ch.hw_event;
    ch = Channel();
    ch.hw_event = hw;
    ch.allocated = true;
    ch.callback = callback;
    ch.data = data;
    ch.queue = q;
    c.param[found] = kDummySet;
    return EDMA_CTLR_CHAN(0, found);
}

void edma_free_channel(unsigned channel)
{
    if (!valid_channel(channel))
        return;
    unsigned ch = EDMA_CHAN_SLOT(channel);
    Controller &c = cc();
    std::unique_lock<tvo::PiMutex> g(c.m);
    if (!c.ch[ch].allocated)
        return;
    drop_requests_locked(c, ch);
    c.ch[ch].events_enabled = false;
    c.ch[ch].callback = nullptr;
    c.ch[ch].data = nullptr;
    /* Wait for a transfer or callback of the channel in progress, unless this is that
     * very callback or the caller holds the interrupt lock the callback needs. */
    bool mine = false;
    for (int q = 0; q < EDMA_NUM_QUEUES; q++)
        mine |= c.busy[q] == (int)ch && c.worker_id[q] == std::this_thread::get_id();
    if (!mine && !kapi_irqs_disabled()) {
        c.idle.wait(g, [&] {
            for (int q = 0; q < EDMA_NUM_QUEUES; q++)
                if (c.busy[q] == (int)ch)
                    return false;
            return true;
        });
    }
    c.param[ch] = kDummySet;
    c.ch[ch].allocated = false;
}

int edma_alloc_slot(unsigned ctlr, int slot)
{
    if (ctlr != 0)
        return -EINVAL;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    if (slot == EDMA_SLOT_ANY) {
        for (int i = EDMA_NUM_CHANNELS; i < EDMA_NUM_SLOTS; i++) {
            if (!c.slot_used[i]) {
                c.slot_used[i] = true;
                c.param[i] = kDummySet;
                return EDMA_CTLR_CHAN(0, i);
            }
        }
        return -ENOMEM;
    }
    if (slot < EDMA_NUM_CHANNELS || slot >= EDMA_NUM_SLOTS)
        return -EINVAL;
    if (c.slot_used[slot])
        return -EBUSY;
    c.slot_used[slot] = true;
    c.param[slot] = kDummySet;
    return EDMA_CTLR_CHAN(0, slot);
}

void edma_free_slot(unsigned slot)
{
    unsigned s = EDMA_CHAN_SLOT(slot);
    if (!valid_slot(slot) || s < EDMA_NUM_CHANNELS)
        return;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    c.param[s] = kDummySet;
    c.slot_used[s] = false;
}

#define WITH_SLOT(slot, body)                   \
    do {                                        \
        if (!valid_slot(slot))                  \
            return;                             \
        Controller &c = cc();                   \
        std::lock_guard<tvo::PiMutex> g(c.m);   \
        edmacc_param &p = c.param[EDMA_CHAN_SLOT(slot)]; \
        body;                                   \
    } while (0)

void edma_set_src(unsigned slot, dma_addr_t src_port, enum address_mode mode, enum fifo_width width)
{
    WITH_SLOT(slot, {
        if (mode == FIFO)
            p.opt = (p.opt & ~EDMA_FWID) | SAM | (((unsigned)width & 7) << 8);
        else
            p.opt &= ~SAM;
        p.src = src_port;
    });
}

void edma_set_dest(unsigned slot, dma_addr_t dest_port, enum address_mode mode, enum fifo_width width)
{
    WITH_SLOT(slot, {
        if (mode == FIFO)
            p.opt = (p.opt & ~EDMA_FWID) | DAM | (((unsigned)width & 7) << 8);
        else
            p.opt &= ~DAM;
        p.dst = dest_port;
    });
}

void edma_get_position(unsigned slot, dma_addr_t *src, dma_addr_t *dst)
{
    WITH_SLOT(slot, {
        if (src)
            *src = p.src;
        if (dst)
            *dst = p.dst;
    });
}

void edma_set_src_index(unsigned slot, s16 src_bidx, s16 src_cidx)
{
    WITH_SLOT(slot, {
        p.src_dst_bidx = (p.src_dst_bidx & 0xffff0000u) | (u16)src_bidx;
        p.src_dst_cidx = (p.src_dst_cidx & 0xffff0000u) | (u16)src_cidx;
    });
}

void edma_set_dest_index(unsigned slot, s16 dest_bidx, s16 dest_cidx)
{
    WITH_SLOT(slot, {
        p.src_dst_bidx = (p.src_dst_bidx & 0x0000ffffu) | ((unsigned)(u16)dest_bidx << 16);
        p.src_dst_cidx = (p.src_dst_cidx & 0x0000ffffu) | ((unsigned)(u16)dest_cidx << 16);
    });
}

void edma_set_transfer_params(unsigned slot, u16 acnt, u16 bcnt, u16 ccnt, u16 bcnt_rld, enum sync_dimension sync_mode)
{
    WITH_SLOT(slot, {
        p.link_bcntrld = (p.link_bcntrld & 0xffffu) | ((unsigned)bcnt_rld << 16);
        if (sync_mode == ASYNC)
            p.opt &= ~SYNCDIM;
        else
            p.opt |= SYNCDIM;
        p.a_b_cnt = ((unsigned)bcnt << 16) | acnt;
        p.ccnt = ccnt;
    });
}

void edma_link(unsigned from, unsigned to)
{
    if (!valid_slot(to))
        return;
    WITH_SLOT(from, { p.link_bcntrld = (p.link_bcntrld & 0xffff0000u) | (EDMA_PARM_OFFSET + 32 * EDMA_CHAN_SLOT(to)); });
}

void edma_unlink(unsigned from)
{
    WITH_SLOT(from, { p.link_bcntrld |= EDMA_LINK_NONE; });
}

void edma_write_slot(unsigned slot, const struct edmacc_param *param)
{
    WITH_SLOT(slot, { p = *param; });
}

void edma_read_slot(unsigned slot, struct edmacc_param *param)
{
    WITH_SLOT(slot, { *param = p; });
}

int edma_start(unsigned channel)
{
    if (!valid_channel(channel))
        return -EINVAL;
    unsigned ch = EDMA_CHAN_SLOT(channel);
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    if (!c.ch[ch].allocated)
        return -EINVAL;
    if (kapi_fault_hit("edma_start"))
        return -EIO;
    if (c.ch[ch].hw_event) {
        c.ch[ch].events_enabled = true;
        if (c.ch[ch].latched) {
            c.ch[ch].latched = false;
            trigger_locked(c, ch);
        }
        return 0;
    }
    trigger_locked(c, ch);
    return 0;
}

void edma_stop(unsigned channel)
{
    if (!valid_channel(channel))
        return;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    unsigned ch = EDMA_CHAN_SLOT(channel);
    c.ch[ch].events_enabled = false;
    c.ch[ch].latched = false;
    drop_requests_locked(c, ch);
}

void edma_clean_channel(unsigned channel)
{
    edma_stop(channel);
}

void edma_clear_event(unsigned channel)
{
    if (!valid_channel(channel))
        return;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    drop_requests_locked(c, EDMA_CHAN_SLOT(channel));
}

void kapi_edma_event(unsigned channel)
{
    if (!valid_channel(channel))
        return;
    unsigned ch = EDMA_CHAN_SLOT(channel);
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    if (c.ch[ch].allocated && c.ch[ch].events_enabled)
        trigger_locked(c, ch);
    else if (c.ch[ch].allocated)
        c.ch[ch].latched = true; /* the event register keeps it until the events are enabled */
}

int kapi_edma_event_held(unsigned channel)
{
    if (!valid_channel(channel))
        return 0;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    const Channel &ch = c.ch[EDMA_CHAN_SLOT(channel)];
    return ch.allocated && (ch.pending || ch.latched);
}

void kapi_edma_claim_event(unsigned channel)
{
    if (!valid_channel(channel))
        return;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    c.ch[EDMA_CHAN_SLOT(channel)].hw_event = true;
}

int kapi_edma_register_window(u32 start, u32 len, const struct kapi_edma_window_ops *ops, void *ctx)
{
    if (!ops || len == 0 || (uint64_t)start + len > 0x100000000ULL)
        return -EINVAL;
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    for (auto &w : c.windows)
        if (start < w.first + w.second.len && w.first < start + len)
            return -EBUSY;
    c.windows[start] = IoWindow{len, *ops, ctx};
    return 0;
}

void kapi_edma_unregister_window(u32 start)
{
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    c.windows.erase(start);
}

int kapi_edma_channels_in_use(void)
{
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    int n = 0;
    for (auto &ch : c.ch)
        n += ch.allocated;
    return n;
}

unsigned long kapi_edma_transfers(void)
{
    Controller &c = cc();
    std::lock_guard<tvo::PiMutex> g(c.m);
    return c.transfers;
}

} /* extern "C" */
