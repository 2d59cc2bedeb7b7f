/* The TI TPPSS demultiplexer kit of the simulated board (see tvo_tppss_dmx.h). */
#include "tvo_tppss_dmx.h"
#include "tppss/ti_dmx.h"
#include "tvo_board.h"
#include "tvo_dev.h"
#include "tvo_physalloc.h"
#include "tvo_physmem.h"
#include "tvo_sim_thread.h"
#include "tvo_tppss.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFramers = 8;
constexpr int64_t kQuietNs = 20 * 1000000LL;
constexpr int64_t kTickNs = 2 * 1000000LL;

int64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

struct Buf {
    uint32_t phys = 0;
    uint32_t size = 0;
    uint8_t *kva = nullptr;
};

struct Filled {
    uint32_t phys, size, val;
};

/* What fills buffers: a record set or a PSI filter instance. */
struct Sink {
    bool running = false, torn = false;
    std::deque<uint32_t> free_q; /* physical addresses of enqueued buffers */
    uint32_t cur = 0, fill = 0;  /* buffer being filled */
    int64_t last_ns = 0;
    std::deque<Filled> filled;
};

struct RecordSet : Sink {
    ti_dmx_record_set rec{};
    std::vector<int32_t> pid_handles;
};

struct FilterInst : Sink {
    int32_t filter_id = 0;
    int32_t pid_handle = 0;
    std::vector<uint8_t> sec; /* PSI section being assembled */
    bool in_sec = false;
};

struct RouteInst {
    ti_dmx_route_assign rec;
};

struct PidInst {
    int32_t pid_id;
    uint16_t pid;
    int32_t route_handle;
};

struct UserMap {
    uint8_t *addr;
    size_t len;
    uint32_t phys;
};

struct Inject {
    int io;
    unsigned nr;
    int err;
    unsigned skip, count;
};

struct Framer {
    bool enabled = false;
    uint64_t cnt[3] = {0, 0, 0};
    /* file playback */
    bool playing = false;
    std::vector<uint8_t> data;
    size_t next = 0;
    double rate = 0;    /* bits per second */
    int64_t t0_ns = 0;
    uint32_t stc0 = 0;  /* STC0 at t0 */
};

struct Kit {
    std::mutex m;
    std::condition_variable cv;
    int32_t next_id = 100;
    std::map<int32_t, ti_dmx_route> rts;
    std::map<int32_t, RouteInst> ris;
    std::map<int32_t, ti_dmx_pid> pts;
    std::map<int32_t, PidInst> pids;
    std::map<int32_t, ti_dmx_filter> fts;
    std::map<int32_t, FilterInst> fis;
    std::map<int32_t, RecordSet> rss;
    std::map<uint32_t, Buf> bufs;
    std::vector<UserMap> umaps;
    std::map<uint32_t, uint32_t> regs;
    std::vector<Inject> injects;
    Framer framer[kFramers];
    std::string input; /* set by tvo_dmx_set_input; empty: the board's */
    unsigned long requests = 0, dropped = 0;
    int last_enabled = -1;
    pid_t thread_pid = 0;
};

Kit &kit()
{
    static Kit *k = new Kit; /* lives as long as its thread */
    return *k;
}

bool loopback_locked(Kit &k)
{
    auto it = k.regs.find(TVO_DMX_LOOPBACK_REG);
    return it != k.regs.end() && it->second == TVO_DMX_LOOPBACK_TSO0;
}

int injected_locked(Kit &k, int io, unsigned nr)
{
    for (auto it = k.injects.begin(); it != k.injects.end(); ++it) {
        if (it->io != io || it->nr != nr)
            continue;
        if (it->skip) {
            it->skip--;
            return 0;
        }
        int err = it->err;
        if (--it->count == 0)
            k.injects.erase(it);
        return -err;
    }
    return 0;
}

/* ---- filling buffers ---- */

void hand_over_locked(Kit &k, Sink &s)
{
    if (!s.cur)
        return;
    if (s.fill) {
        s.filled.push_back({s.cur, k.bufs[s.cur].size, s.fill});
    } else {
        s.free_q.push_front(s.cur);
    }
    s.cur = 0;
    s.fill = 0;
    k.cv.notify_all();
}

/* Room for `len` more bytes in the sink's current buffer, taking a free one when needed; NULL
 * when there is none. */
uint8_t *room_locked(Kit &k, Sink &s, uint32_t len)
{
    if (s.cur && s.fill + len > k.bufs[s.cur].size)
        hand_over_locked(k, s);
    while (!s.cur) {
        if (s.free_q.empty())
            return nullptr;
        uint32_t p = s.free_q.front();
        s.free_q.pop_front();
        auto it = k.bufs.find(p);
        if (it == k.bufs.end() || it->second.size < len)
            continue; /* freed meanwhile, or too small for one unit */
        s.cur = p;
        s.fill = 0;
    }
    uint8_t *at = k.bufs[s.cur].kva + s.fill;
    s.fill += len;
    return at;
}

bool pid_of_handle_locked(Kit &k, int32_t h, uint16_t *pid)
{
    auto it = k.pids.find(h);
    if (it == k.pids.end())
        return false;
    *pid = it->second.pid;
    return true;
}

bool route_takes_port_locked(Kit &k, int32_t route_handle, int port)
{
    auto ri = k.ris.find(route_handle);
    if (ri == k.ris.end() || ri->second.rec.in_num != port)
        return false;
    auto rt = k.rts.find(ri->second.rec.route_id);
    return rt != k.rts.end() && rt->second.ip_node == TI_DMX_IN_FRAMER;
}

/* Record sets of PES and video-frame filters deliver nothing here. */
bool rs_delivers_locked(Kit &k, const RecordSet &rs)
{
    for (const auto &fi : k.fis)
        for (int32_t h : rs.pid_handles)
            if (fi.second.pid_handle == h) {
                auto ft = k.fts.find(fi.second.filter_id);
                if (ft != k.fts.end() &&
                    (ft->second.ftype == TI_DMX_FT_PES || ft->second.ftype == TI_DMX_FT_VFRAME))
                    return false;
            }
    return true;
}

bool psi_match(const ti_dmx_psi_filter &f, const std::vector<uint8_t> &sec)
{
    for (size_t i = 0; i < 16; i++) {
        size_t at = i == 0 ? 0 : i + 2;
        if (at >= sec.size())
            break;
        if ((sec[at] ^ f.pattern[i]) & (uint8_t)~f.mask[i])
            return false;
    }
    return true;
}

void section_done_locked(Kit &k, FilterInst &fi)
{
    fi.in_sec = false;
    auto ft = k.fts.find(fi.filter_id);
    if (ft == k.fts.end() || !psi_match(ft->second.f.psi, fi.sec))
        return;
    uint8_t *at = room_locked(k, fi, (uint32_t)fi.sec.size());
    if (!at) {
        k.dropped++;
        return;
    }
    memcpy(at, fi.sec.data(), fi.sec.size());
    hand_over_locked(k, fi); /* one section a buffer */
}

/* Takes payload bytes [p, end) of a PSI packet into the filter's section. Returns bytes used. */
size_t section_take_locked(Kit &k, FilterInst &fi, const uint8_t *p, const uint8_t *end)
{
    const uint8_t *start = p;
    while (p < end && fi.in_sec) {
        size_t want = 3;
        if (fi.sec.size() >= 3)
            want = 3 + (((size_t)(fi.sec[1] & 0x0F) << 8) | fi.sec[2]);
        size_t n = std::min<size_t>(want - fi.sec.size(), (size_t)(end - p));
        fi.sec.insert(fi.sec.end(), p, p + n);
        p += n;
        if (fi.sec.size() >= 3 && fi.sec.size() == 3 + ((((size_t)fi.sec[1] & 0x0F) << 8) | fi.sec[2]))
            section_done_locked(k, fi);
    }
    return (size_t)(p - start);
}

void psi_packet_locked(Kit &k, FilterInst &fi, const uint8_t *pkt)
{
    int afc = (pkt[3] >> 4) & 3;
    if (!(afc & 1))
        return; /* no payload */
    size_t off = 4;
    if (afc & 2)
        off += 1 + (size_t)pkt[4];
    if (off >= 188)
        return;
    const uint8_t *p = pkt + off, *end = pkt + 188;
    bool pusi = pkt[1] & 0x40;
    if (!pusi) {
        section_take_locked(k, fi, p, end);
        return;
    }
    size_t pointer = *p++;
    if ((size_t)(end - p) < pointer)
        return;
    section_take_locked(k, fi, p, p + pointer);
    fi.in_sec = false; /* a section cut short is lost */
    p += pointer;
    while (p < end && *p != 0xFF) {
        fi.sec.clear();
        fi.in_sec = true;
        p += section_take_locked(k, fi, p, end);
        if (fi.in_sec)
            break; /* goes on in the next packet */
    }
}

void deliver_locked(Kit &k, int port, const uint8_t *pkt, uint32_t stamp, int64_t now)
{
    k.framer[port].cnt[0]++;
    uint16_t pid = (uint16_t)(((pkt[1] & 0x1F) << 8) | pkt[2]);
    for (auto &e : k.rss) {
        RecordSet &rs = e.second;
        if (!rs.running || rs.torn || !route_takes_port_locked(k, rs.rec.route_handle, port))
            continue;
        bool want = rs.rec.all_pass != 0;
        for (int32_t h : rs.pid_handles) {
            uint16_t p;
            if (!want && pid_of_handle_locked(k, h, &p) && p == pid)
                want = true;
        }
        if (!want || !rs_delivers_locked(k, rs))
            continue;
        uint32_t slot = rs.rec.ts_size == 192 ? 192 : 188;
        uint8_t *at = room_locked(k, rs, slot);
        if (!at) {
            k.dropped++;
            continue;
        }
        if (slot == 192) {
            at[0] = (uint8_t)(stamp >> 24);
            at[1] = (uint8_t)(stamp >> 16);
            at[2] = (uint8_t)(stamp >> 8);
            at[3] = (uint8_t)stamp;
            at += 4;
        }
        memcpy(at, pkt, 188);
        rs.last_ns = now;
    }
    for (auto &e : k.fis) {
        FilterInst &fi = e.second;
        if (!fi.running || fi.torn)
            continue;
        auto ft = k.fts.find(fi.filter_id);
        auto pi = k.pids.find(fi.pid_handle);
        if (ft == k.fts.end() || ft->second.ftype != TI_DMX_FT_PSI || pi == k.pids.end() || pi->second.pid != pid ||
            !route_takes_port_locked(k, pi->second.route_handle, port))
            continue;
        psi_packet_locked(k, fi, pkt);
    }
}

/* ---- input ---- */

/* Bits per second of a TS from the PCRs of its first PCR PID; 0 without two of them. */
double pcr_rate(const std::vector<uint8_t> &d)
{
    size_t n = d.size() / 188;
    int pcr_pid = -1;
    size_t i0 = 0, i1 = 0;
    uint64_t p0 = 0, p1 = 0;
    bool seen = false;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = &d[i * 188];
        if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
            continue;
        int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pcr_pid < 0)
            pcr_pid = pid;
        if (pid != pcr_pid)
            continue;
        uint64_t base = ((uint64_t)p[6] << 25) | ((uint64_t)p[7] << 17) | ((uint64_t)p[8] << 9) |
                        ((uint64_t)p[9] << 1) | (p[10] >> 7);
        uint64_t pcr = base * 300 + (((uint64_t)(p[10] & 1) << 8) | p[11]);
        if (!seen) {
            seen = true;
            i0 = i;
            p0 = pcr;
        }
        i1 = i;
        p1 = pcr;
    }
    if (i1 <= i0 || p1 <= p0)
        return 0;
    return (double)(i1 - i0) * 188 * 8 * 27000000.0 / (double)(p1 - p0);
}

void start_playing_locked(Kit &k, int f, int64_t now, uint32_t stc)
{
    Framer &fr = k.framer[f];
    fr.playing = false;
    std::string path = k.input;
    if (path.empty()) {
        char buf[4096];
        if (tvo_board_tppss_in(buf, sizeof buf))
            path = buf;
    }
    if (path.empty())
        return; /* nothing on the input */
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        fprintf(stderr, "tppss_dmx: input %s: %s\n", path.c_str(), strerror(errno));
        return;
    }
    fr.data.clear();
    uint8_t b[65536];
    size_t n;
    while ((n = fread(b, 1, sizeof b, in)) > 0)
        fr.data.insert(fr.data.end(), b, b + n);
    fclose(in);
    fr.data.resize(fr.data.size() / 188 * 188);
    fr.rate = pcr_rate(fr.data);
    if (fr.rate <= 0)
        fr.rate = 27000000.0;
    fr.next = 0;
    fr.t0_ns = now;
    fr.stc0 = stc;
    fr.playing = true;
}

void tick_locked(Kit &k, int64_t now, uint32_t stc_now)
{
    bool loop = loopback_locked(k);
    for (int f = 0; f < kFramers; f++) {
        Framer &fr = k.framer[f];
        if (!fr.enabled || !fr.playing || loop)
            continue;
        size_t total = fr.data.size() / 188;
        double per_pkt_ns = 188 * 8 * 1e9 / fr.rate;
        while (fr.next < total) {
            int64_t due = fr.t0_ns + (int64_t)(fr.next * per_pkt_ns);
            if (due > now)
                break;
            /* stamped when it came in, which is its due time */
            uint32_t stamp = fr.stc0 + (uint32_t)(uint64_t)(fr.next * per_pkt_ns * 27 / 1000 + 0.5);
            deliver_locked(k, f, &fr.data[fr.next * 188], stamp, due);
            fr.next++;
        }
        if (fr.next >= total)
            fr.playing = false;
    }
    (void)stc_now;
    auto quiet = [&](Sink &s) {
        if (s.cur && s.fill && now - s.last_ns >= kQuietNs)
            hand_over_locked(k, s);
    };
    for (auto &e : k.rss)
        quiet(e.second);
}

void kit_thread()
{
    Kit &k = kit();
    for (;;) {
        uint32_t stc = tvo_tppss_stc0(); /* before the kit's lock: the port's tap takes them the other way */
        std::unique_lock<std::mutex> g(k.m);
        tick_locked(k, mono_ns(), stc);
        k.cv.wait_for(g, std::chrono::nanoseconds(kTickNs));
    }
}

void ensure_thread_locked(Kit &k)
{
    if (k.thread_pid == getpid())
        return;
    k.thread_pid = getpid();
    tvo::sim_thread(kit_thread).detach();
}

void tso0_tap(void *, const uint8_t *pkt, uint32_t stc)
{
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    if (!loopback_locked(k))
        return;
    int64_t now = mono_ns();
    for (int f = 0; f < kFramers; f++)
        if (k.framer[f].enabled)
            deliver_locked(k, f, pkt, stc, now);
}

/* ---- requests ---- */

template <typename T>
bool id_known(const std::map<int32_t, T> &m, int32_t id)
{
    return m.find(id) != m.end();
}

Sink *sink_locked(Kit &k, uint32_t htype, int32_t h)
{
    if (htype == TI_DMX_EVENT_RS) {
        auto it = k.rss.find(h);
        return it == k.rss.end() ? nullptr : &it->second;
    }
    if (htype == TI_DMX_EVENT_FILTER) {
        auto it = k.fis.find(h);
        return it == k.fis.end() ? nullptr : &it->second;
    }
    return nullptr;
}

long dmx_request_locked(Kit &k, unsigned long cmd, void *arg)
{
    if (!arg)
        return -EFAULT;
    int32_t h = 0;
    if (_IOC_SIZE(cmd) == sizeof(int32_t))
        memcpy(&h, arg, sizeof h);
    switch (cmd) {
    case DMXIOC_CREATE_ROUTE_TEMPLATE: {
        auto *r = static_cast<ti_dmx_route *>(arg);
        if (r->tpp > 3 || r->n_hops < 0 || r->n_hops > 2)
            return -EINVAL;
        r->route_id = k.next_id++;
        k.rts[r->route_id] = *r;
        return 0;
    }
    case DMXIOC_CREATE_ROUTE_INSTANCE: {
        auto *r = static_cast<ti_dmx_route_assign *>(arg);
        if (!id_known(k.rts, r->route_id))
            return -EINVAL;
        r->route_handle = k.next_id++;
        k.ris[r->route_handle] = RouteInst{*r};
        return 0;
    }
    case DMXIOC_CREATE_PID_TEMPLATE: {
        auto *r = static_cast<ti_dmx_pid *>(arg);
        r->pid_id = k.next_id++;
        k.pts[r->pid_id] = *r;
        return 0;
    }
    case DMXIOC_ADD_PID: {
        auto *r = static_cast<ti_dmx_pid_add *>(arg);
        if (!r->n_pids || !r->pid_ids || !r->pids || !r->pid_handles)
            return -EFAULT;
        if (!id_known(k.ris, r->route_handle))
            return -EINVAL;
        for (unsigned i = 0; i < r->n_pids; i++)
            if (!id_known(k.pts, r->pid_ids[i]) || r->pids[i] > 0x1FFF)
                return -EINVAL;
        for (unsigned i = 0; i < r->n_pids; i++) {
            r->pid_handles[i] = k.next_id++;
            k.pids[r->pid_handles[i]] = PidInst{r->pid_ids[i], r->pids[i], r->route_handle};
        }
        return 0;
    }
    case DMXIOC_CREATE_FILTER_TEMPLATE: {
        auto *r = static_cast<ti_dmx_filter *>(arg);
        if ((unsigned)r->ftype > TI_DMX_FT_PSI)
            return -EINVAL;
        r->filter_id = k.next_id++;
        k.fts[r->filter_id] = *r;
        return 0;
    }
    case DMXIOC_ADD_FILTER: {
        auto *r = static_cast<ti_dmx_filter_add *>(arg);
        if (!r->n_pids || !r->pid_handles || !r->filter_handles)
            return -EFAULT;
        if (!id_known(k.fts, r->filter_id))
            return -EINVAL;
        for (unsigned i = 0; i < r->n_pids; i++)
            if (!id_known(k.pids, r->pid_handles[i]))
                return -EINVAL;
        for (unsigned i = 0; i < r->n_pids; i++) {
            r->filter_handles[i] = k.next_id++;
            FilterInst &fi = k.fis[r->filter_handles[i]];
            fi.filter_id = r->filter_id;
            fi.pid_handle = r->pid_handles[i];
        }
        return 0;
    }
    case DMXIOC_CREATE_RECORD_SET: {
        auto *r = static_cast<ti_dmx_record_set *>(arg);
        if (!id_known(k.ris, r->route_handle) || (r->ts_size != 188 && r->ts_size != 192))
            return -EINVAL;
        if (r->n_pids && !r->pid_handles)
            return -EFAULT;
        for (unsigned i = 0; i < r->n_pids; i++)
            if (!id_known(k.pids, r->pid_handles[i]))
                return -EINVAL;
        r->rs_handle = k.next_id++;
        RecordSet &rs = k.rss[r->rs_handle];
        rs.rec = *r;
        rs.rec.pid_handles = nullptr;
        rs.pid_handles.assign(r->pid_handles, r->pid_handles + r->n_pids);
        return 0;
    }
    case DMXIOC_SBUF_ENQ: {
        auto *r = static_cast<ti_dmx_sbuf_enq *>(arg);
        Sink *s = sink_locked(k, r->htype, r->handle);
        if (!s)
            return -EINVAL;
        const uint8_t *a = static_cast<const uint8_t *>(r->sbuf);
        for (const UserMap &um : k.umaps)
            if (a >= um.addr && a < um.addr + um.len) {
                uint32_t phys = um.phys + (uint32_t)(a - um.addr);
                auto b = k.bufs.find(phys);
                if (b == k.bufs.end() || r->size > b->second.size || !r->size)
                    return -EINVAL;
                s->free_q.push_back(phys);
                return 0;
            }
        return -EFAULT;
    }
    case DMXIOC_FILTER_START:
    case DMXIOC_FILTER_STOP:
    case DMXIOC_FILTER_TEARDOWN:
    case DMXIOC_RECORD_SET_START:
    case DMXIOC_RECORD_SET_STOP:
    case DMXIOC_RECORD_SET_TEARDOWN:
    case DMXIOC_RECORD_SET_FLUSH_FREE_BUFS: {
        bool rs = cmd == DMXIOC_RECORD_SET_START || cmd == DMXIOC_RECORD_SET_STOP ||
                  cmd == DMXIOC_RECORD_SET_TEARDOWN || cmd == DMXIOC_RECORD_SET_FLUSH_FREE_BUFS;
        Sink *s = sink_locked(k, rs ? TI_DMX_EVENT_RS : TI_DMX_EVENT_FILTER, h);
        if (!s)
            return -EINVAL;
        if (cmd == DMXIOC_FILTER_START || cmd == DMXIOC_RECORD_SET_START) {
            if (s->torn)
                return -EINVAL;
            s->running = true;
            ensure_thread_locked(k);
        } else if (cmd == DMXIOC_FILTER_STOP || cmd == DMXIOC_RECORD_SET_STOP) {
            s->running = false;
        } else if (cmd == DMXIOC_RECORD_SET_FLUSH_FREE_BUFS) {
            s->free_q.clear();
        } else {
            s->running = false;
            hand_over_locked(k, *s);
            s->torn = true;
        }
        return 0;
    }
    case DMXIOC_READ_HEVENT: {
        auto *r = static_cast<ti_dmx_read_hevent *>(arg);
        Sink *s = sink_locked(k, r->event.htype, r->event.handle);
        if (!s)
            return -EINVAL;
        ti_dmx_event ev{};
        ev.htype = r->event.htype;
        ev.handle = r->event.handle;
        if (!s->filled.empty()) {
            Filled f = s->filled.front();
            s->filled.pop_front();
            ev.sbuf_val_size = f.val;
            ev.sbuf_size = f.size;
            ev.sbuf = reinterpret_cast<void *>((uintptr_t)f.phys);
        } else if (s->torn) {
            ev.flags = TI_DMX_EVENT_FLAG_TEARDOWN;
        }
        r->event = ev;
        return 0;
    }
    case DMXIOC_DELETE_FILTER:
        return k.fis.erase(h) ? 0 : -EINVAL;
    case DMXIOC_DELETE_PID: {
        if (!id_known(k.pids, h))
            return -EINVAL;
        for (const auto &fi : k.fis)
            if (fi.second.pid_handle == h)
                return -EBUSY;
        for (const auto &rs : k.rss)
            for (int32_t p : rs.second.pid_handles)
                if (p == h)
                    return -EBUSY;
        k.pids.erase(h);
        return 0;
    }
    case DMXIOC_DELETE_ROUTE_INSTANCE: {
        if (!id_known(k.ris, h))
            return -EINVAL;
        for (const auto &p : k.pids)
            if (p.second.route_handle == h)
                return -EBUSY;
        for (const auto &rs : k.rss)
            if (rs.second.rec.route_handle == h)
                return -EBUSY;
        k.ris.erase(h);
        return 0;
    }
    case DMXIOC_DELETE_FILTER_TEMPLATE: {
        if (!id_known(k.fts, h))
            return -EINVAL;
        for (const auto &fi : k.fis)
            if (fi.second.filter_id == h)
                return -EBUSY;
        k.fts.erase(h);
        return 0;
    }
    case DMXIOC_DELETE_PID_TEMPLATE: {
        if (!id_known(k.pts, h))
            return -EINVAL;
        for (const auto &p : k.pids)
            if (p.second.pid_id == h)
                return -EBUSY;
        k.pts.erase(h);
        return 0;
    }
    case DMXIOC_DELETE_ROUTE_TEMPLATE: {
        if (!id_known(k.rts, h))
            return -EINVAL;
        for (const auto &ri : k.ris)
            if (ri.second.rec.route_id == h)
                return -EBUSY;
        k.rts.erase(h);
        return 0;
    }
    case DMXIOC_DELETE_RECORD_SET:
        return k.rss.erase(h) ? 0 : -EINVAL;
    case DMXIOC_ALLOC_BUFFER: {
        auto *r = static_cast<ti_dmx_buf_desc *>(arg);
        if (!r->buf_size)
            return -EINVAL;
        uint32_t phys;
        if (int e = tvo_phys_alloc(TVO_PHYS_POOL_KERNEL, r->buf_size, 4096, &phys))
            return e;
        void *kva = tvo_phys_map(phys, r->buf_size);
        if (!kva) {
            tvo_phys_free(phys);
            return -ENOMEM;
        }
        k.bufs[phys] = Buf{phys, r->buf_size, static_cast<uint8_t *>(kva)};
        r->buf_ptr = phys;
        return 0;
    }
    case DMXIOC_FREE_BUFFER: {
        auto *r = static_cast<ti_dmx_buf_desc *>(arg);
        auto it = k.bufs.find(r->buf_ptr);
        if (it == k.bufs.end())
            return -EINVAL;
        auto forget = [&](Sink &s) {
            s.free_q.erase(std::remove(s.free_q.begin(), s.free_q.end(), r->buf_ptr), s.free_q.end());
            if (s.cur == r->buf_ptr)
                s.cur = s.fill = 0;
            s.filled.erase(std::remove_if(s.filled.begin(), s.filled.end(),
                                          [&](const Filled &f) { return f.phys == r->buf_ptr; }),
                           s.filled.end());
        };
        for (auto &e : k.rss)
            forget(e.second);
        for (auto &e : k.fis)
            forget(e.second);
        tvo_phys_unmap(it->second.kva, it->second.size);
        tvo_phys_free(it->first);
        k.bufs.erase(it);
        return 0;
    }
    case DMXIOC_REG_WRITE: {
        auto *r = static_cast<ti_dmx_reg_write *>(arg);
        if (r->offset >= 0x1000 || (r->offset & 3))
            return -EINVAL;
        k.regs[r->offset] = r->val;
        if (r->offset == TVO_DMX_LOOPBACK_REG)
            ensure_thread_locked(k);
        return 0;
    }
    case DMXIOC_REG_READ: {
        auto *r = static_cast<ti_dmx_reg_write *>(arg);
        if (r->offset >= 0x1000 || (r->offset & 3))
            return -EINVAL;
        r->val = k.regs[r->offset];
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

long io_request_locked(Kit &k, unsigned long cmd, void *arg, int64_t now, uint32_t stc)
{
    if (!arg)
        return -EFAULT;
    switch (cmd) {
    case DMXIOC_CONFIG_FRAMER: {
        auto *r = static_cast<ti_dmx_framer_cfg *>(arg);
        return r->framer < kFramers ? 0 : -EINVAL;
    }
    case DMXIOC_ENABLE_FRAMER: {
        uint8_t f = *static_cast<uint8_t *>(arg);
        if (f >= kFramers)
            return -EINVAL;
        k.framer[f].enabled = true;
        k.last_enabled = f;
        start_playing_locked(k, f, now, stc);
        ensure_thread_locked(k);
        k.cv.notify_all();
        return 0;
    }
    case DMXIOC_RESET_FRAMER_CNTR: {
        auto *r = static_cast<ti_dmx_framer_resetcntr *>(arg);
        if (r->framer >= kFramers || r->which_cntr > 2)
            return -EINVAL;
        k.framer[r->framer].cnt[r->which_cntr] = 0;
        return 0;
    }
    case DMXIOC_READ_FRAMER_CNTR: {
        auto *r = static_cast<ti_dmx_framer_readcntr *>(arg);
        if (r->framer >= kFramers || r->which_cntr > 2)
            return -EINVAL;
        uint64_t v = k.framer[r->framer].cnt[r->which_cntr];
        r->cnt64.lsb = (uint32_t)v;
        r->cnt64.msb = (uint32_t)(v >> 32);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

long dmx_ioctl(struct tvo_dev_file *f, unsigned long cmd, void *arg)
{
    int io = f->model != nullptr;
    uint32_t stc = io ? tvo_tppss_stc0() : 0;
    int64_t now = mono_ns();
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    k.requests++;
    if (_IOC_TYPE(cmd) != TI_DMX_IOC_MAGIC)
        return -ENOTTY;
    if (int e = injected_locked(k, io, _IOC_NR(cmd)))
        return e;
    return io ? io_request_locked(k, cmd, arg, now, stc) : dmx_request_locked(k, cmd, arg);
}

int unmap_user(void *, void *addr, size_t len)
{
    Kit &k = kit();
    {
        std::lock_guard<std::mutex> g(k.m);
        k.umaps.erase(std::remove_if(k.umaps.begin(), k.umaps.end(),
                                     [&](const UserMap &u) { return u.addr == addr; }),
                      k.umaps.end());
    }
    return tvo_phys_unmap(addr, len);
}

void *dmx_mmap(struct tvo_dev_file *f, size_t len, int, int, off_t off, int *err)
{
    if (f->model) {
        *err = -ENODEV;
        return nullptr;
    }
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    auto it = k.bufs.find((uint32_t)off);
    if (off < 0 || it == k.bufs.end() || !len || len > it->second.size) {
        *err = -EINVAL;
        return nullptr;
    }
    void *p = tvo_phys_map((uint32_t)off, len);
    if (!p) {
        *err = -ENOMEM;
        return nullptr;
    }
    k.umaps.push_back({static_cast<uint8_t *>(p), len, (uint32_t)off});
    tvo_dev_track_mapping(p, len, unmap_user, nullptr);
    return p;
}

const tvo_dev_ops kDmxOps = {nullptr, nullptr, nullptr, nullptr, dmx_ioctl, dmx_mmap, nullptr};
int g_io_tag;

} // namespace

extern "C" {

int tvo_dmx_register(void)
{
    int e = tvo_dev_register(TVO_DMX_DEVICE, &kDmxOps, nullptr);
    if (e)
        return e;
    e = tvo_dev_register(TVO_DMX_IO_DEVICE, &kDmxOps, &g_io_tag);
    if (e) {
        tvo_dev_unregister(TVO_DMX_DEVICE);
        return e;
    }
    tvo_tso_set_tap(0, tso0_tap, nullptr);
    return 0;
}

int tvo_dmx_unregister(void)
{
    int a = tvo_dev_unregister(TVO_DMX_DEVICE);
    int b = tvo_dev_unregister(TVO_DMX_IO_DEVICE);
    return a ? a : b;
}

void tvo_dmx_reset(void)
{
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    for (auto &b : k.bufs) {
        tvo_phys_unmap(b.second.kva, b.second.size);
        tvo_phys_free(b.first);
    }
    k.bufs.clear();
    k.rts.clear();
    k.ris.clear();
    k.pts.clear();
    k.pids.clear();
    k.fts.clear();
    k.fis.clear();
    k.rss.clear();
    k.regs.clear();
    k.injects.clear();
    for (Framer &f : k.framer)
        f = Framer{};
    k.input.clear();
    k.requests = k.dropped = 0;
    k.last_enabled = -1;
}

void tvo_dmx_set_input(const char *path)
{
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    k.input = path ? path : "";
}

void tvo_dmx_inject(int io, unsigned nr, int err, unsigned skip, unsigned count)
{
    if (!count)
        return;
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    k.injects.push_back({io ? 1 : 0, nr, err, skip, count});
}

void tvo_dmx_counts(struct tvo_dmx_counts *c)
{
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    c->route_templates = (int)k.rts.size();
    c->route_instances = (int)k.ris.size();
    c->pid_templates = (int)k.pts.size();
    c->pids = (int)k.pids.size();
    c->filter_templates = (int)k.fts.size();
    c->filters = (int)k.fis.size();
    c->record_sets = (int)k.rss.size();
    c->buffers = (int)k.bufs.size();
    c->mappings = (int)k.umaps.size();
    c->requests = k.requests;
    c->dropped = k.dropped;
    c->last_enabled_framer = k.last_enabled;
    c->playing = 0;
    for (const Framer &f : k.framer)
        c->playing += f.playing;
}

uint32_t tvo_dmx_reg(uint32_t offset)
{
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    auto it = k.regs.find(offset);
    return it == k.regs.end() ? 0 : it->second;
}

uint64_t tvo_dmx_framer_counter(int framer, int which)
{
    if (framer < 0 || framer >= kFramers || which < 0 || which > 2)
        return 0;
    Kit &k = kit();
    std::lock_guard<std::mutex> g(k.m);
    return k.framer[framer].cnt[which];
}

} /* extern "C" */
