#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Running out of memory while the PID table grows ends the file, not the process: the record
 * that could not be added is noted and the start fails. */
namespace {
bool g_pid_table_oom = false;
}
#define HASH_NONFATAL_OOM 1
#define uthash_nonfatal_oom(obj) (g_pid_table_oom = true)
#include "mpeg2ts_demux.h"

#include "tvo_log.h"

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
constexpr int kPrioFatal = 0;
constexpr int kPrioError = 300;
constexpr int kPrioNotice = 600;
constexpr int kMaxUnitBytes = 10000000; /* a unit may span at most this many bytes of packets */

} // namespace

struct mpeg2ts_demux {
    mpeg2ts_pid_hash_t *pids;
    mpeg2ts_input_t *in;
    uint8_t *win;     /* next unread window part, as the input returned it */
    int win_bytes;    /* bytes from `win` to the window's end */
    int pos;          /* next packet, from `win` */
    mpeg2ts_buf_cb_t cb;
    void *cb_arg;
    int64_t pkt_pos;  /* of the next packet, from the start offset */
    int failed;       /* the current file cannot be read on */
};

/* ---- input ---- */

mpeg2ts_input_t *mpeg2ts_input_init(mpeg2ts_input_t *h, const char *path, int64_t start)
{
    const bool own = h == nullptr;
    if (own) {
        h = static_cast<mpeg2ts_input_t *>(calloc(1, sizeof *h));
        if (!h)
            return nullptr;
    } else {
        memset(h, 0, sizeof *h);
    }
    h->fd = -1;
    snprintf(h->path, sizeof h->path, "%s", path);

    /* Clips are only ever read: a read-only file (or one on a read-only mount) plays too. */
    int fd = open(path, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        TVO_LOG(kCat, kPrioFatal, "In %s:%d: Could not open file %s %d: %s\n", __func__, 51, path, e, strerror(e));
        if (own)
            free(h);
        return nullptr;
    }
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        TVO_LOG(kCat, kPrioFatal, "In %s:%d: Couldn't determine page size\n", __func__, 58);
        close(fd);
        if (own)
            free(h);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        TVO_LOG(kCat, kPrioFatal, "In %s:%d: fstat  FAILED\n", __func__, 63);
        close(fd);
        if (own)
            free(h);
        return nullptr;
    }
    if (start < 0)
        start = 0;
    const int64_t align = int64_t(MPEG2TS_ALIGN_PAGES) * page;
    const int64_t mapped = start / align * align;
    h->fd = fd;
    h->page_size = int(page);
    h->file_size = st.st_size;
    h->first_offset = int(start - mapped);
    h->window_start = mapped;
    h->window_end = mapped;
    int64_t size = int64_t(MPEG2TS_WINDOW_PAGES) * page;
    if (h->file_size - mapped < size)
        size = h->file_size - mapped > 0 ? h->file_size - mapped : 0;
    h->window_size = int(size);
    if (start > 0)
        TVO_LOG(kCat, kPrioNotice, "In %s: Seek byteoffset=%lld, mapped_start_pos=%lld, offset=%d\n", __func__,
                (long long)start, (long long)mapped, h->first_offset);
    return h;
}

int mpeg2ts_input_read(mpeg2ts_input_t *h, uint8_t **p)
{
    *p = nullptr;
    if (!h || h->fd < 0)
        return 0;
    if (!h->window) {
        if (h->window_size <= 0 || h->window_start + h->first_offset >= h->file_size)
            return 0;
        void *m = mmap(nullptr, size_t(h->window_size), PROT_READ, MAP_SHARED, h->fd, off_t(h->window_start));
        if (m == MAP_FAILED) {
            int e = errno;
            TVO_LOG(kCat, kPrioFatal, "In %s:%d: MMAP_FAILED:%d -> %s ABORTING Size=%d\n", __func__, 104, e,
                    strerror(e), h->window_size);
            return -1;
        }
        h->window = static_cast<uint8_t *>(m);
        h->window_end = h->window_start + h->window_size;
        *p = h->window + h->first_offset;
        return int(h->window_end - h->window_start - h->first_offset);
    }
    const int64_t next = h->window_end;
    if (next >= h->file_size)
        return 0;
    /* The same address range moves on; the last window maps only what is left (the pages of
     * the range beyond it keep the old mapping until the input is closed). */
    int64_t size = h->file_size - next;
    if (size > h->window_size)
        size = h->window_size;
    void *m = mmap(h->window, size_t(size), PROT_READ, MAP_SHARED | MAP_FIXED, h->fd, off_t(next));
    if (m == MAP_FAILED) {
        int e = errno;
        TVO_LOG(kCat, kPrioFatal, "In %s:%d: REMAP_FAILED:%d -> %s ABORTING\n", __func__, 119, e, strerror(e));
        return -1;
    }
    h->window_start = next;
    h->window_end = next + size;
    *p = h->window;
    return int(size);
}

void mpeg2ts_input_deinit(mpeg2ts_input_t *h)
{
    if (!h)
        return;
    if (h->window)
        munmap(h->window, size_t(h->window_size));
    h->window = nullptr;
    if (h->fd >= 0)
        close(h->fd);
    h->fd = -1;
}

void mpeg2ts_input_destroy(mpeg2ts_input_t *h)
{
    if (!h)
        return;
    mpeg2ts_input_deinit(h);
    free(h);
}

/* ---- demultiplexer ---- */

mpeg2ts_demux_t *mpeg2ts_demux_init(void)
{
    auto *d = static_cast<mpeg2ts_demux_t *>(calloc(1, sizeof(mpeg2ts_demux_t)));
    return d;
}

void mpeg2ts_demux_deinit(mpeg2ts_demux_t *d)
{
    if (!d)
        return;
    mpeg2ts_demux_end_demux_currfile(d);
    mpeg2ts_input_destroy(d->in);
    free(d);
}

static void clear_pid_table(mpeg2ts_demux_t *d)
{
    mpeg2ts_pid_hash_t *rec, *tmp;
    HASH_ITER(hh, d->pids, rec, tmp)
    {
        HASH_DEL(d->pids, rec);
        free(rec);
    }
    d->pids = nullptr;
}

static void reset_window(mpeg2ts_demux_t *d)
{
    d->win = nullptr;
    d->win_bytes = 0;
    d->pos = 0;
    d->pkt_pos = 0;
    d->failed = 0;
}

int mpeg2ts_demux_start_demux_newfile(mpeg2ts_demux_t *d, const mpeg2ts_demux_newfile_info_t *info)
{
    /* A file still open is closed first: its records would stand in the way of the new ones. */
    clear_pid_table(d);
    mpeg2ts_input_deinit(d->in);
    reset_window(d);
    d->cb = info->cb;
    d->cb_arg = info->cb_arg;

    int n = info->num_pids;
    if (n > MPEG2TS_MAX_PIDS)
        n = MPEG2TS_MAX_PIDS;
    for (int i = 0; i < n; i++) {
        int pid = info->pids[i].pid;
        mpeg2ts_pid_hash_t *rec = nullptr;
        HASH_FIND_INT(d->pids, &pid, rec);
        if (rec)
            continue;
        rec = static_cast<mpeg2ts_pid_hash_t *>(calloc(1, sizeof *rec));
        g_pid_table_oom = false;
        if (rec) {
            rec->pid = pid;
            rec->kind = info->pids[i].kind;
            HASH_ADD_INT(d->pids, pid, rec);
        }
        if (!rec || g_pid_table_oom) {
            if (rec && g_pid_table_oom)
                free(rec);
            TVO_LOG(kCat, kPrioError, "Alloc failed in %s:%d", __func__, __LINE__);
            clear_pid_table(d);
            return -1;
        }
    }

    if (!d->in) {
        d->in = static_cast<mpeg2ts_input_t *>(calloc(1, sizeof(mpeg2ts_input_t)));
        if (!d->in) {
            TVO_LOG(kCat, kPrioError, "Alloc failed in %s:%d", __func__, __LINE__);
            clear_pid_table(d);
            return -1;
        }
        d->in->fd = -1;
    }
    if (!mpeg2ts_input_init(d->in, info->path, info->start_offset)) {
        TVO_LOG(kCat, kPrioFatal, "ts read handle init failed\n");
        clear_pid_table(d);
        return -1;
    }
    return 0;
}

static int fail_file(mpeg2ts_demux_t *d)
{
    d->failed = 1;
    return MPEG2TS_FILE_FAILED;
}

static void fill_unit(const mpeg2ts_pid_hash_t *rec, mpeg2ts_pes_t *unit)
{
    unit->data = rec->buf;
    unit->length = rec->length;
    unit->pid = rec->pid;
    unit->kind = rec->kind;
    unit->pts_ms = rec->pts_ms;
    unit->byte_pos = rec->byte_pos;
    unit->scrambling = rec->scrambling;
}

int mpeg2ts_get_new_es_unit(mpeg2ts_demux_t *d, mpeg2ts_pes_t *unit)
{
    if (d->failed || !d->in || d->in->fd < 0)
        return MPEG2TS_FILE_FAILED;
    for (int npkts = 0; npkts < MPEG2TS_MAX_PKTS_PER_UNIT;) {
        if (d->win_bytes - d->pos < MPEG2TS_PKT_SIZE) {
            int left = d->win_bytes - d->pos;
            if (left > 0) {
                TVO_LOG(kCat, kPrioFatal,
                        "Remaining bytes %d is not a multiple of 188. Ideally this should never happen.", left);
                return fail_file(d);
            }
            uint8_t *p = nullptr;
            int got = mpeg2ts_input_read(d->in, &p);
            if (got < 0) {
                TVO_LOG(kCat, kPrioError, "ERROR_FROM_TSPARSER: Error reading ts file\n");
                return fail_file(d);
            }
            if (got == 0 || !p)
                return MPEG2TS_EOF;
            d->win = p;
            d->win_bytes = got;
            d->pos = 0;
            continue;
        }
        const uint8_t *pkt = d->win + d->pos;
        const int64_t pkt_pos = d->pkt_pos;
        d->pos += MPEG2TS_PKT_SIZE;
        d->pkt_pos += MPEG2TS_PKT_SIZE;
        npkts++;
        if (pkt[0] != 0x47)
            continue; /* no resynchronisation: the packet is lost */
        int pid = ((pkt[1] & 0x1F) << 8) | pkt[2];
        mpeg2ts_pid_hash_t *rec = nullptr;
        HASH_FIND_INT(d->pids, &pid, rec);
        if (!rec)
            continue;

        int start;
        if (!(pkt[3] & 0x10))
            start = MPEG2TS_PKT_SIZE;
        else if (pkt[3] & 0x20)
            start = 5 + pkt[4];
        else
            start = 4;

        bool completed = false;
        if (pkt[1] & 0x40) {
            if (rec->buf) {
                fill_unit(rec, unit);
                rec->units++;
                completed = true;
            }
            rec->byte_pos = pkt_pos;
            rec->capacity = 0;
            rec->buf = d->cb ? d->cb(d->cb_arg, pid, &rec->capacity) : nullptr;
            rec->length = 0;
            rec->overrun_logged = 0;
            if (start < MPEG2TS_PKT_SIZE) {
                /* The header must lie whole inside the packet; a payload too short for it is
                 * taken as a unit without a header (and without payload bytes here). */
                const int avail = MPEG2TS_PKT_SIZE - start;
                const int hdr_len = avail >= 9 ? 9 + pkt[start + 8] : MPEG2TS_PKT_SIZE;
                if (hdr_len <= avail) {
                    if (avail >= 14) {
                        pes_hdr_parse(pkt + start, rec);
                    } else {
                        uint8_t hdr[14] = {0};
                        memcpy(hdr, pkt + start, size_t(avail));
                        pes_hdr_parse(hdr, rec);
                    }
                    start += hdr_len;
                } else {
                    start = MPEG2TS_PKT_SIZE;
                }
            }
        }

        if (rec->buf && start < MPEG2TS_PKT_SIZE) {
            int n = MPEG2TS_PKT_SIZE - start;
            const int room = rec->capacity > rec->length ? rec->capacity - rec->length : 0;
            if (n > room) {
                /* The rest of the unit is dropped: the buffer ends at its capacity. */
                if (!rec->overrun_logged) {
                    TVO_LOG(kCat, kPrioError, "TS unit of PID %d cut at %d bytes (capacity %d, unit reached %d)",
                            pid, rec->capacity, rec->capacity, rec->length + n);
                    rec->overrun_logged = 1;
                }
                n = room;
            }
            if (n > 0) {
                memcpy(rec->buf + rec->length, pkt + start, size_t(n));
                rec->length += n;
            }
        }
        if (completed)
            return MPEG2TS_UNIT;
    }
    TVO_LOG(kCat, kPrioError, "ERROR_FROM_TSPARSER: Total bytes parsed without reaching complete pes exceeds %d\n",
            kMaxUnitBytes);
    return fail_file(d);
}

int mpeg2ts_get_last_es_buf(mpeg2ts_demux_t *d, int pid, mpeg2ts_pes_t *unit)
{
    mpeg2ts_pid_hash_t *rec = nullptr;
    HASH_FIND_INT(d->pids, &pid, rec);
    if (!rec)
        return -1;
    fill_unit(rec, unit);
    return 0;
}

int mpeg2ts_demux_end_demux_currfile(mpeg2ts_demux_t *d)
{
    clear_pid_table(d);
    mpeg2ts_input_deinit(d->in);
    reset_window(d);
    return 0;
}

int mpeg2ts_demux_num_pids(const mpeg2ts_demux_t *d)
{
    return int(HASH_COUNT(d->pids));
}

int pes_hdr_parse(const uint8_t *hdr, mpeg2ts_pid_hash_t *rec)
{
    if (hdr[0] != 0 || hdr[1] != 0 || hdr[2] != 1 || hdr[3] < 0xBC)
        return -1;
    rec->scrambling = (hdr[6] >> 4) & 3;
    const int flags = hdr[7] >> 6;
    if (flags == 2 || flags == 3) {
        const uint64_t pts = (uint64_t(hdr[9] >> 1) & 7) << 30 | uint64_t(hdr[10]) << 22 |
                             uint64_t(hdr[11] >> 1) << 15 | uint64_t(hdr[12]) << 7 | uint64_t(hdr[13] >> 1);
        rec->pts_ms = uint32_t(pts) / 90u;
    }
    return 0;
}
