#include "spotd_ts_seek.h"

#include "spotd_tea.h"
#include "tvo_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
constexpr int kPrioFatal = 0;
constexpr int kPrioError = 300;
constexpr int kPrioNotice = 600;
constexpr int kPrioDebug = 700;

constexpr int64_t kPkt = 188;
constexpr uint8_t kSync = 0x47;
constexpr int kSyncSearch = 187;          /* bytes after a lost sync in which the next one is looked for */
constexpr int64_t kReach = 2 * kPkt;      /* a packet read around an offset touches at most this far from it */
constexpr int kUnitBufferBytes = 8192;    /* a unit whose first 8192 payload bytes hold no slice is no I-frame */
constexpr long kWindowPages = 10000;      /* window length in pages: 40,960,000 bytes with 4096-byte pages */
constexpr int64_t kWalkMs = 3000;         /* closer than this to a bound, walk I-frame by I-frame */
constexpr int kMaxProbes = 64;            /* far more than interpolation needs on any file with ordered times */

/* What one search found: the packet in which the I-frame was recognised (a walk forwards goes
 * on after it), the packet that starts its unit (where the file is entered: a parse that starts
 * later misses the PES header with the PTS and the parameter sets; a walk backwards goes on
 * before it), its time. */
struct iframe {
    int64_t off;
    int64_t unit_off;
    int32_t time;
};

struct seek_context {
    uint64_t window_start, window_end;
    uint64_t lower_offset, upper_offset;
    int32_t lower_time, upper_time;
    int32_t target;
    int pid;
    uint8_t *map;
    int fd;
    uint64_t window_length;
    long page_size;
    uint64_t file_size;
    int direction;
    int32_t start_time;
    uint8_t *unit;
    int unit_length;
    int scrambling;
    /* the unit being examined */
    int unit_plain;       /* bytes of it that can be read: deciphered whole blocks, or all when clear */
    int32_t unit_time;
    int64_t unit_off;
    bool key_tried;       /* the media key was looked for during this seek */
    /* the bounds' unit starts (the walk backwards goes on from before them) */
    int64_t lower_unit, upper_unit;
};

seek_context g_ctx;
std::mutex g_seek_lock; /* one context for the process: one seek at a time */

int32_t pts_to_ms(const uint8_t *p)
{
    uint64_t pts = (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
                   uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
    return int32_t(uint32_t(pts)) / 90;
}

const uint8_t *at(const seek_context &c, int64_t pos)
{
    return c.map + (uint64_t(pos) - c.window_start);
}

/* Moves the window so that it is centred on `offset` (from the file start when that is near);
 * the same address range is mapped anew onto the file's pages. */
int mmap_new_part_of_file(seek_context &c, int64_t offset)
{
    const uint64_t half = c.window_length / 2;
    uint64_t start = 0;
    if (uint64_t(offset) >= half)
        start = (uint64_t(offset) - half) / uint64_t(c.page_size) * uint64_t(c.page_size);
    void *m;
    if (c.map)
        m = mmap64(c.map, c.window_length, PROT_READ, MAP_SHARED | MAP_FIXED, c.fd, off64_t(start));
    else
        m = mmap64(nullptr, c.window_length, PROT_READ, MAP_SHARED, c.fd, off64_t(start));
    if (m == MAP_FAILED) {
        int e = errno;
        TVO_LOG(kCat, kPrioError, "MMAP_FAILED:%d -> %s ABORTING", e, strerror(e));
        return -1;
    }
    c.map = static_cast<uint8_t *>(m);
    c.window_start = start;
    c.window_end = start + c.window_length < c.file_size ? start + c.window_length : c.file_size;
    return 0;
}

bool in_window(const seek_context &c, int64_t offset)
{
    const uint64_t lo = offset > kReach ? uint64_t(offset - kReach) : 0;
    uint64_t hi = uint64_t(offset + kReach);
    if (hi > c.file_size)
        hi = c.file_size;
    return c.map && lo >= c.window_start && hi <= c.window_end;
}

/* Everything a packet read at `offset` may touch lies in the window afterwards. */
int cover(seek_context &c, int64_t offset)
{
    return in_window(c, offset) ? 0 : mmap_new_part_of_file(c, offset);
}

/* A 0x47 at `p` that starts a whole packet of the file, with a neighbour packet where one can
 * be: a payload byte of 0x47 rarely has another 188 bytes before or after it. */
bool sync_at(const seek_context &c, int64_t p, bool *confirmed)
{
    const int64_t size = int64_t(c.file_size);
    if (p < 0 || p + kPkt > size || *at(c, p) != kSync)
        return false;
    *confirmed = p == 0 || p + kPkt == size || (p + 2 * kPkt <= size && *at(c, p + kPkt) == kSync) ||
                 (p >= kPkt && *at(c, p - kPkt) == kSync);
    return true;
}

/* The start of the packet to read at `offset`: the offset itself when it holds a sync byte,
 * else the nearest sync within 187 bytes ahead (dir > 0) or behind (dir < 0), a confirmed one
 * before any other; -1 when there is none. Never a packet that runs past the file's end. */
int64_t find_packet(const seek_context &c, int64_t offset, int dir)
{
    bool confirmed = false;
    if (sync_at(c, offset, &confirmed))
        return offset;
    int64_t first = -1;
    for (int s = 1; s <= kSyncSearch; s++) {
        const int64_t p = offset + (dir > 0 ? s : -s);
        if (sync_at(c, p, &confirmed)) {
            if (confirmed)
                return p;
            if (first < 0)
                first = p;
        }
    }
    return first;
}

void decipher_ready(seek_context &c)
{
    if (c.scrambling != 1) {
        c.unit_plain = c.unit_length;
        return;
    }
    if (!c.key_tried && !tea_key_loaded()) {
        c.key_tried = true;
        tea_load_key_file(nullptr);
    }
    const int whole = (c.unit_length - c.unit_plain) / 8 * 8;
    if (whole > 0 && tea_decrypt(c.unit + c.unit_plain, whole) == 0)
        c.unit_plain += whole;
}

void append_payload(seek_context &c, const uint8_t *p, int n)
{
    if (n > kUnitBufferBytes - c.unit_length)
        n = kUnitBufferBytes - c.unit_length;
    if (n > 0) {
        memcpy(c.unit + c.unit_length, p, size_t(n));
        c.unit_length += n;
    }
    decipher_ready(c);
}

/* Frame type of the unit so far; 0 when it is known to be no I-frame (passed over). */
int unit_type(const seek_context &c)
{
    int t = mpeg2ts_h264_get_frame_type(reinterpret_cast<const char *>(c.unit), c.unit_plain);
    if (t == -1 && c.unit_length >= kUnitBufferBytes)
        return 0;
    return t;
}

struct packet_read {
    int64_t at;       /* where the packet starts (after resynchronising) */
    bool of_pid;      /* of the video PID */
    bool unit_start;
    int type;         /* of the unit after this packet: 1..3, -1 more needed, 0 passed over */
};

/* Reads the packet at `offset` (searching for the sync byte in direction `dir` when it is lost)
 * and, for the video PID, a unit start or, while `continuing`, a further part of the unit.
 * 0, or -1 when no packet starts near the offset. */
int ts_parse_pkt(seek_context &c, int64_t offset, int dir, bool continuing, packet_read *r)
{
    r->at = find_packet(c, offset, dir);
    r->of_pid = r->unit_start = false;
    r->type = 0;
    if (r->at < 0)
        return -1;
    const uint8_t *pkt = at(c, r->at);
    const int pid = (pkt[1] & 0x1F) << 8 | pkt[2];
    if (pid != c.pid)
        return 0;
    r->of_pid = true;
    int payload = 4;
    if (!(pkt[3] & 0x10))
        payload = int(kPkt);
    else if (pkt[3] & 0x20)
        payload = 5 + pkt[4];
    if (payload > int(kPkt))
        payload = int(kPkt); /* an adaptation field claiming more than the packet: no payload */
    const uint8_t *pl = pkt + payload;
    const int n = int(kPkt) - payload;

    if (pkt[1] & 0x40) {
        r->unit_start = true;
        c.unit_length = c.unit_plain = 0;
        c.scrambling = 0;
        c.unit_off = r->at;
        /* A unit without a PES header or without a PTS has no time to offer: passed over. */
        if (n < 9 || pl[0] != 0 || pl[1] != 0 || pl[2] != 1 || pl[3] < 0xBC)
            return 0;
        c.scrambling = (pl[6] >> 4) & 3;
        const int header = 9 + pl[8];
        if (!(pl[7] & 0x80) || n < 14 || header > n)
            return 0;
        c.unit_time = pts_to_ms(pl + 9);
        append_payload(c, pl + header, n - header);
        r->type = unit_type(c);
        return 0;
    }
    if (continuing) {
        append_payload(c, pl, n);
        r->type = unit_type(c);
    }
    return 0;
}

int spotd_seek_forward_toIframe(seek_context &c, int64_t offset, iframe *found)
{
    if (offset < 0)
        offset = 0;
    offset = offset / kPkt * kPkt;
    bool continuing = false;
    for (;;) {
        if (offset + kPkt > int64_t(c.file_size)) {
            TVO_LOG(kCat, kPrioError, "Could not seek to the desired");
            return -1;
        }
        if (cover(c, offset) != 0)
            return -1;
        packet_read r;
        if (ts_parse_pkt(c, offset, 1, continuing, &r) != 0)
            return -1;
        if (r.of_pid && (r.unit_start || continuing)) {
            if (r.type == 1) {
                *found = {r.at, c.unit_off, c.unit_time};
                return 0;
            }
            continuing = r.type == -1;
            if (continuing && r.unit_start)
                TVO_LOG(kCat, kPrioNotice,
                        "========Frame type was not available in ts packet having pes header.So continue reading the "
                        "pes till we get frame type.");
        }
        offset = r.at + kPkt;
    }
}

/* A unit whose type its first packet does not tell, met walking backwards: its further packets
 * lie after it, so it is read forward from its start until its type is known. */
int finish_unit_forward(seek_context &c, int64_t unit_at, iframe *found)
{
    for (int64_t offset = unit_at + kPkt; offset + kPkt <= int64_t(c.file_size);) {
        if (cover(c, offset) != 0)
            return -1;
        packet_read r;
        if (ts_parse_pkt(c, offset, 1, true, &r) != 0 || (r.of_pid && r.unit_start))
            return 0;
        if (r.of_pid) {
            if (r.type == 1) {
                *found = {r.at, unit_at, c.unit_time};
                return 1;
            }
            if (r.type != -1)
                return 0;
        }
        offset = r.at + kPkt;
    }
    return 0;
}

int spotd_seek_backward_toIframe(seek_context &c, int64_t offset, iframe *found)
{
    if (offset >= 0) {
        offset = offset / kPkt * kPkt;
        if (!in_window(c, offset))
            TVO_LOG(kCat, kPrioDebug, "Need remap: %lld, %lld, %lld\n", (long long)offset, (long long)c.window_start,
                    (long long)c.window_end);
    }
    for (;;) {
        if (offset < 0) {
            TVO_LOG(kCat, kPrioError, "Could not seek to the desired");
            return -1;
        }
        if (cover(c, offset) != 0)
            return -1;
        packet_read r;
        if (ts_parse_pkt(c, offset, -1, false, &r) != 0) {
            TVO_LOG(kCat, kPrioError, "%s:%d ->ts_parse_pkt FAILED\n", __func__, __LINE__);
            return -1;
        }
        if (r.of_pid && r.unit_start) {
            if (r.type == 1) {
                *found = {r.at, r.at, c.unit_time};
                return 0;
            }
            if (r.type == -1) {
                TVO_LOG(kCat, kPrioNotice,
                        "Frame type was not available in ts packet having pes header.So continue reading the pes till "
                        "we get frame type.");
                const int got = finish_unit_forward(c, r.at, found);
                if (got != 0)
                    return got > 0 ? 0 : -1;
            }
        }
        offset = r.at - kPkt;
    }
}

void set_lower(seek_context &c, const iframe &f)
{
    c.lower_offset = uint64_t(f.off);
    c.lower_unit = f.unit_off;
    c.lower_time = f.time;
}

void set_upper(seek_context &c, const iframe &f)
{
    c.upper_offset = uint64_t(f.off);
    c.upper_unit = f.unit_off;
    c.upper_time = f.time;
}

constexpr int kNoIframeBetween = -2;

/* One interpolation probe: the I-frame nearest to the estimate narrows one bound. 0, -1 when a
 * search failed, kNoIframeBetween. */
int spotd_check_curr_offset_pos(seek_context &c, int64_t offset)
{
    iframe f;
    if (spotd_seek_forward_toIframe(c, offset, &f) != 0) {
        TVO_LOG(kCat, kPrioError, "%s: Call to spotd_seek_forward_toIframe FAILED", __func__);
        return -1;
    }
    /* nothing new after the estimate: look before it */
    if (f.time == c.upper_time || f.time == c.lower_time) {
        if (spotd_seek_backward_toIframe(c, offset - kPkt, &f) != 0) {
            TVO_LOG(kCat, kPrioError, "%s: Call to spotd_seek_backward_toIframe FAILED", __func__);
            return -1;
        }
        if (f.time == c.lower_time || f.time == c.upper_time) {
            /* The bounds lie at least 6 s apart with no I-frame between: the file cannot be
             * entered there, but it is a valid file and the daemon goes on. */
            TVO_LOG(kCat, kPrioError, "Ts not OK. No I frame for +- 6 seconds.. ABORTING");
            return kNoIframeBetween;
        }
    }
    if (f.time > c.target)
        set_upper(c, f);
    else
        set_lower(c, f);
    return 0;
}

int32_t align_to_frame_boundary(int32_t iframe_time, int32_t target, int32_t frame_rate)
{
    if (target < iframe_time) {
        TVO_LOG(kCat, kPrioNotice, "In %s: diff_from_start_pts < 0", __func__);
        return iframe_time;
    }
    if (frame_rate <= 0)
        return iframe_time; /* no frame length to round to */
    const double d = 100000.0 / frame_rate;
    const unsigned n = unsigned(double(int64_t(target) - iframe_time) / d);
    return int32_t(int64_t(iframe_time) + int64_t(n * d));
}

int run_seek(seek_context &c, const spotd_ts_seek_params_t &p, spotd_ts_seek_result *result)
{
    iframe f;
    if (p.segment_flag == 1) {
        if (spotd_seek_forward_toIframe(c, 0, &f) != 0)
            return -1;
        set_lower(c, f);
        c.start_time = f.time;
    } else {
        c.lower_time = p.start_time_code_ms;
        c.lower_unit = int64_t(p.byte_offset > uint64_t(INT64_MAX) ? INT64_MAX : p.byte_offset);
        c.start_time = p.start_time_code_ms;
    }
    const int64_t target = int64_t(c.start_time) + p.offset_ms;
    if (spotd_seek_backward_toIframe(c, int64_t(c.file_size) - kPkt, &f) != 0)
        return -1;
    set_upper(c, f);
    c.target = int32_t(target < INT32_MIN ? INT32_MIN : target > INT32_MAX ? INT32_MAX : target);
    if (c.upper_time < target || target < c.lower_time) {
        TVO_LOG(kCat, kPrioError, "Seek offset ms %d does lie within bounds %d to %d.", c.target, c.lower_time,
                c.upper_time);
        return -1;
    }

    for (int probes = 0;; probes++) {
        if (target - c.lower_time < kWalkMs) {
            c.direction = 1;
            break;
        }
        if (int64_t(c.upper_time) - target < kWalkMs) {
            c.direction = 2;
            break;
        }
        const __int128 span = __int128(int64_t(c.upper_offset)) - int64_t(c.lower_offset);
        const int64_t estimate = int64_t(int64_t(c.lower_offset) +
                                         __int128(target - c.lower_time) * span / (int64_t(c.upper_time) - c.lower_time));
        const int rc = probes == kMaxProbes ? -1 : spotd_check_curr_offset_pos(c, estimate);
        if (rc == -1)
            TVO_LOG(kCat, kPrioFatal, "%s:%d: spotd_check_curr_offset_pos Failed. cfp=%lld.", __func__, __LINE__,
                    (long long)estimate);
        if (rc != 0)
            return -1;
    }

    iframe kept;
    if (c.direction == 1) {
        kept = {int64_t(c.lower_offset), c.lower_unit, c.lower_time};
        /* the walk ends at the first I-frame past the target, or at the file's end */
        while (spotd_seek_forward_toIframe(c, kept.off + kPkt, &f) == 0 && f.time <= target)
            kept = f;
    } else {
        kept = {int64_t(c.upper_offset), c.upper_unit, c.upper_time};
        while (kept.time > target)
            if (spotd_seek_backward_toIframe(c, kept.unit_off - kPkt, &kept) != 0)
                return -1;
    }
    result->byte_offset = uint64_t(kept.unit_off);
    result->start_time_code_ms = align_to_frame_boundary(kept.time, c.target, p.frame_rate);
    return 0;
}

} // namespace

extern "C" int mpeg2ts_h264_get_frame_type(const char *data, int length)
{
    const uint8_t *d = reinterpret_cast<const uint8_t *>(data);
    for (int i = 0; i + 3 < length; i++) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        switch (d[i + 3]) {
        case 0x25: case 0x45: case 0x65:
            return 1;
        case 0x21: case 0x41: case 0x61:
            return 2;
        case 0x01:
            return 3;
        default:
            i += 2; /* another NAL unit: its start code cannot overlap the next one */
        }
    }
    return -1;
}

extern "C" int spotd_ts_seek(spotd_ts_seek_params_t *params, spotd_ts_seek_result *result)
{
    if (!params || !result)
        return -1;
    std::lock_guard<std::mutex> lock(g_seek_lock);
    seek_context &c = g_ctx;
    c = seek_context{};
    c.fd = -1;
    c.lower_offset = params->byte_offset;
    c.upper_offset = ~uint64_t(0);
    c.pid = params->video_pid;
    c.unit = static_cast<uint8_t *>(malloc(kUnitBufferBytes));
    if (!c.unit) {
        TVO_LOG(kCat, kPrioFatal, "Unable to allocate buffer for Storing PES");
        abort();
    }
    char path[sizeof params->path];
    memcpy(path, params->path, sizeof path);
    path[sizeof path - 1] = '\0';

    int rc = -1;
    struct stat st;
    /* clips are only read: a read-only file or mount seeks as well */
    c.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (c.fd < 0) {
        TVO_LOG(kCat, kPrioFatal, "Could not open file %s", path);
    } else if ((c.page_size = sysconf(_SC_PAGESIZE)) <= 0) {
        TVO_LOG(kCat, kPrioFatal, "Couldn't determine page size");
    } else if (fstat(c.fd, &st) != 0) {
        TVO_LOG(kCat, kPrioFatal, "fstat  FAILED");
    } else {
        c.file_size = uint64_t(st.st_size);
        c.window_length = uint64_t(c.page_size) * kWindowPages;
        rc = run_seek(c, *params, result);
    }

    if (c.map)
        munmap(c.map, c.window_length);
    if (c.fd >= 0)
        close(c.fd);
    free(c.unit);
    c.map = nullptr;
    c.unit = nullptr;
    c.fd = -1;
    return rc;
}
