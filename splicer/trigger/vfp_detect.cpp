#include "vfp_detect.h"

#include "tvo_log.h"
#include "tvo_path.h"

#include <uthash.h>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>

namespace {

constexpr int kShifts[] = {-10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
/* Signature frames compared per shift: a sparse set spread over the promo's first second. */
constexpr int kProbeFrames[] = {0, 1, 2, 3, 5, 8, 13, 21};
constexpr int kLastProbe = 21;
/* Only the process's own threads send on the queue (frame notices name memory of this process). */
constexpr mode_t kQueueMode = 0660;
constexpr unsigned kNewFramePrio = 0, kTerminationPrio = 5;
/* Luma outside this range is clamped before averaging (studio-range picture content). */
constexpr int kLumaLow = 16, kLumaHigh = 230;
/* Notice text: command, 16 hex digits with "0x", two numbers. */
constexpr size_t kNoticeBytes = 96;

void vfp_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vfp_log(int prio, const char *fmt, ...)
{
    static log4c_category_t *const cat = tvo_log_category(VFP_LOG_CAT);
    if (!log4c_category_is_priority_enabled(cat, prio))
        return;
    va_list ap;
    va_start(ap, fmt);
    log4c_category_vlog(cat, prio, fmt, ap);
    va_end(ap);
}

bool starts_with(const char *msg, const char *cmd) { return strncmp(msg, cmd, strlen(cmd)) == 0; }

/* ---- fingerprint ring */
struct ffpQ {
    int capacity;
    int write_index; /* newest entry; -1 when empty */
    int ffp_size;
    int frame_ms;
    int filled; /* entries written since the last reset, at most capacity */
    uint8_t *ffp;
    int32_t *sec, *nsec;
};

int ffpQ_construct(ffpQ *q, int duration_ms, int fps, int ffp_size)
{
    memset(q, 0, sizeof *q);
    q->capacity = (int)((int64_t)duration_ms * fps / 1000);
    q->write_index = -1;
    q->ffp_size = ffp_size;
    q->frame_ms = 1000 / fps;
    q->ffp = static_cast<uint8_t *>(calloc((size_t)q->capacity, (size_t)ffp_size));
    q->sec = static_cast<int32_t *>(calloc((size_t)q->capacity, sizeof(int32_t)));
    q->nsec = static_cast<int32_t *>(calloc((size_t)q->capacity, sizeof(int32_t)));
    if (q->capacity < 1 || !q->ffp || !q->sec || !q->nsec) {
        vfp_log(0, "Malloc failed at %d in %s", __LINE__, "ffpQ_construct");
        return -1;
    }
    return 0;
}

void ffpQ_destruct(ffpQ *q)
{
    free(q->ffp);
    free(q->sec);
    free(q->nsec);
    q->ffp = nullptr;
    q->sec = q->nsec = nullptr;
}

void ffpQ_reset(ffpQ *q)
{
    q->write_index = -1;
    q->filled = 0;
}

/* The next entry to write; it becomes the newest. */
int ffpQ_next(ffpQ *q)
{
    q->write_index = (q->write_index + 1) % q->capacity;
    if (q->filled < q->capacity)
        q->filled++;
    return q->write_index;
}

uint8_t *ffpQ_ffp(const ffpQ *q, int slot) { return q->ffp + (size_t)slot * (size_t)q->ffp_size; }

/* The slot o entries from the newest (o <= 0 looks back), or -1 when that entry is not held:
 * ahead of the newest, or older than what was written. */
int ffpQ_offset_slot(const ffpQ *q, int o)
{
    if (q->write_index < 0 || o > 0 || -o >= q->filled)
        return -1;
    return (q->capacity + q->write_index + o) % q->capacity;
}

/* Frames the entry stamped closest to (sec, nsec) lies behind the newest; -1 without one. */
int ffpQ_get_frame_lag_from_time_stamp(const ffpQ *q, long sec, long nsec)
{
    vfp_log(800, "Calculating delay for frame with time stamp %d and %d\n", (int)sec, (int)nsec);
    const int64_t half = q->frame_ms / 2;
    int match = -1;
    int64_t prev_d = -1;
    /* unwritten slots hold no frame */
    for (int i = 0; i < q->filled; i++) {
        int64_t d = ((int64_t)q->sec[i] - sec) * 1000 + ((int64_t)q->nsec[i] - nsec) / 1000000;
        if (d < 0)
            d = -d;
        if (d <= half) {
            match = i;
            break;
        }
        if (i > 0 && d < q->frame_ms && prev_d >= 0 && prev_d < q->frame_ms && prev_d < d) {
            match = i - 1;
            break;
        }
        prev_d = d;
    }
    if (match < 0)
        return -1;
    vfp_log(700, "Found a ffp with stamp (%ld, %ld) at %p\n", (long)q->sec[match], (long)q->nsec[match],
            (void *)ffpQ_ffp(q, match));
    return (q->write_index + q->capacity - match) % q->capacity;
}

/* ---- signature database */
struct vsig {
    char name[VFP_SIG_NAME_LEN];
    uint32_t ffp_size;
    int32_t duration_ms;
    int32_t fps;
    int32_t num_key_frames;
    int32_t key_frames[VFP_MAX_KEY_FRAMES];
    ffpQ q;
    int num_frames;
    UT_hash_handle hh;
};

struct vsig_database {
    int num_slots;
    int num_used;
    int32_t free_slot[VFP_DB_SLOTS];
    int min_ms, max_ms;
    int ffp_size, fps;
    vsig slots[VFP_DB_SLOTS];
    vsig *by_name;
};

void vsig_database_free(vsig_database *db)
{
    if (!db)
        return;
    HASH_CLEAR(hh, db->by_name);
    for (vsig &s : db->slots)
        ffpQ_destruct(&s.q);
    free(db);
}

vsig_database *vsig_database_construct(int ffp_size, int fps)
{
    vsig_database *db = static_cast<vsig_database *>(calloc(1, sizeof(vsig_database)));
    if (!db) {
        vfp_log(0, "Error: malloc failed in %s\n", "vsig_database_construct");
        return nullptr;
    }
    db->num_slots = VFP_DB_SLOTS;
    db->min_ms = VFP_MIN_SIG_MS;
    db->max_ms = VFP_MAX_SIG_MS;
    db->ffp_size = ffp_size;
    db->fps = fps;
    for (int i = 0; i < VFP_DB_SLOTS; i++) {
        db->free_slot[i] = 1;
        if (ffpQ_construct(&db->slots[i].q, db->max_ms, fps, ffp_size) != 0) {
            vsig_database_free(db);
            return nullptr;
        }
    }
    return db;
}

void vsig_database_reset(vsig_database *db)
{
    HASH_CLEAR(hh, db->by_name);
    for (int i = 0; i < VFP_DB_SLOTS; i++)
        db->free_slot[i] = 1;
    db->num_used = 0;
    vfp_log(600, "Video signature database cleared.\n");
}

bool read_le32(FILE *f, int32_t *v)
{
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4)
        return false;
    *v = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return true;
}

/* Reads "<dir>/<id>_VID.dat" into s; false (logged) when it is refused. */
bool read_vsig_file(const vsig_database *db, vsig *s, const char *dir, const char *id)
{
    char path[PATH_MAX];
    const int n = snprintf(path, sizeof path, "%s/%s_VID.dat", dir, id);
    FILE *f = n > 0 && (size_t)n < sizeof path ? fopen(tvo::path(path).c_str(), "rb") : nullptr;
    if (!f) {
        vfp_log(300, "Failed to open video signature file %s\n", path);
        return false;
    }
    bool ok = false;
    int32_t duration = 0, fps = 0, nkeys = 0;
    if (!read_le32(f, &duration) || !read_le32(f, &fps)) {
        vfp_log(300, "Could not read the header of video signature file %s\n", path);
        goto out;
    }
    if (duration > db->max_ms) {
        vfp_log(300, "Current signature (%s) too long to fit in the slot.Discarding.\n", id);
        goto out;
    }
    if (duration < db->min_ms) {
        vfp_log(300, "Current signature (%s) too short for comparison.Discarding.\n", id);
        goto out;
    }
    {
        const int64_t frames = (int64_t)duration * fps / 1000;
        /* the slot holds max_ms at the database's rate; a faster signature would overrun it */
        if (frames > s->q.capacity) {
            vfp_log(300, "Current signature (%s) too long to fit in the slot.Discarding.\n", id);
            goto out;
        }
        /* every comparison reads the signature's frames up to the last probe */
        if (frames <= kLastProbe) {
            vfp_log(300, "Current signature (%s) too short for comparison.Discarding.\n", id);
            goto out;
        }
        ffpQ_reset(&s->q);
        for (int k = 0; k < (int)frames; k++) {
            const int slot = ffpQ_next(&s->q);
            const size_t got = fread(ffpQ_ffp(&s->q, slot), 1, (size_t)db->ffp_size, f);
            if (got != (size_t)db->ffp_size) {
                vfp_log(300, "Could read only %d FfpBytes from frame #%d (Expected %d FfpBytes).", (int)got, k,
                        db->ffp_size);
                goto out;
            }
        }
        if (!read_le32(f, &nkeys) || nkeys < 0 || nkeys > VFP_MAX_KEY_FRAMES) {
            vfp_log(300, "Current signature (%s) has %d key frames, more than the %d a slot holds.Discarding.\n", id,
                    (int)nkeys, VFP_MAX_KEY_FRAMES);
            goto out;
        }
        for (int k = 0; k < nkeys; k++) {
            if (!read_le32(f, &s->key_frames[k])) {
                vfp_log(300, "Could not read key frame #%d of signature %s.Discarding.\n", k, id);
                goto out;
            }
        }
        /* frame k at position k */
        s->q.write_index = -1;
        s->num_frames = (int)frames;
        s->duration_ms = duration;
        s->fps = fps;
        s->num_key_frames = nkeys;
        s->ffp_size = (uint32_t)db->ffp_size;
        ok = true;
    }
out:
    fclose(f);
    return ok;
}

/* Number of frames loaded, or -1. */
int load_vsig_into_database(vsig_database *db, const char *dir, const char *id)
{
    vfp_log(700, "Loading signature %s from %s\n", id, dir);
    if (strlen(id) >= VFP_SIG_NAME_LEN) {
        vfp_log(300, "Signature name %s is longer than %d characters.\n", id, VFP_SIG_NAME_LEN - 1);
        return -1;
    }
    vsig *found = nullptr;
    HASH_FIND_STR(db->by_name, id, found);
    if (found) {
        vfp_log(300, "A signature with same name already present in the database.\n");
        return -1;
    }
    int slot = -1;
    for (int i = 0; i < VFP_DB_SLOTS && slot < 0; i++)
        if (db->free_slot[i])
            slot = i;
    if (db->num_used >= db->num_slots || slot < 0) {
        vfp_log(300, "Database is already full!\n");
        return -1;
    }
    vsig *s = &db->slots[slot];
    db->free_slot[slot] = 0;
    if (!read_vsig_file(db, s, dir, id)) {
        db->free_slot[slot] = 1;
        return -1;
    }
    snprintf(s->name, sizeof s->name, "%s", id);
    HASH_ADD_STR(db->by_name, name, s);
    db->num_used++;
    vfp_log(500, "Added signature to database.\n\tName: %s\tduration: %d\tfps: %d\t#frames: %d\t#key-frames:%d\n",
            s->name, s->duration_ms, s->fps, s->num_frames, s->num_key_frames);
    return s->num_frames;
}

/* ---- frame areas declared by senders */
struct FrameArea {
    uintptr_t base;
    size_t len;
};
constexpr size_t kMaxAreas = 64;
std::mutex g_areas_lock;
FrameArea g_areas[kMaxAreas];
size_t g_num_areas;

bool area_holds(uintptr_t addr, size_t len)
{
    for (size_t i = 0; i < g_num_areas; i++) {
        const FrameArea &a = g_areas[i];
        if (addr >= a.base && addr - a.base <= a.len && len <= a.len - (addr - a.base))
            return true;
    }
    return false;
}

/* ---- the task */
struct vfp_ctx {
    mqd_t q;
    mqd_t answer_q;
    pthread_t thread;
    bool thread_started;
    vsig_database *db;
    ffpQ live;
    int alive; /* read by other threads: atomic access */
    vfp_geometry geo;
    int frames_added;
    char rx[VFP_MSG_LEN + 1];
};

void answer(vfp_ctx *ctx, const char *text)
{
    if (mq_send(ctx->answer_q, text, strlen(text) + 1, 0) != 0) {
        const int e = errno;
        vfp_log(300, "Failed to send '%s' to trigger detection\n\tError %d (%s)\n", text, e, strerror(e));
    }
}

void handle_new_frame(vfp_ctx *ctx, char *msg)
{
    char *p = msg + strlen("new_frame_in_frameQ");
    char *end = nullptr;
    errno = 0;
    const unsigned long long addr = strtoull(p, &end, 16);
    const bool addr_ok = end != p && errno == 0 && addr <= UINTPTR_MAX;
    p = end;
    const long sec = strtol(p, &end, 10);
    p = end;
    const long nsec = strtol(p, &end, 10);
    std::lock_guard<std::mutex> g(g_areas_lock);
    if (!addr_ok || !area_holds((uintptr_t)addr, ctx->geo.frame_extent)) {
        vfp_log(300, "Dropping frame notice outside the declared frame areas: %.80s\n", msg);
        return;
    }
    /* read under the lock: a withdrawn area is never read afterwards */
    const int slot = ffpQ_next(&ctx->live);
    vfp_fingerprint(&ctx->geo, reinterpret_cast<const uint8_t *>((uintptr_t)addr), ffpQ_ffp(&ctx->live, slot));
    ctx->live.sec[slot] = (int32_t)sec;
    ctx->live.nsec[slot] = (int32_t)nsec;
    vfp_log(700, "Added fingerprint of the of frame %d with stamp (%ld, %09ld) to FFP Queue @ %p\n",
            ctx->frames_added++, sec, nsec, (void *)&ctx->live);
}

/* Sum of absolute differences of two fingerprints (at most 2038 x 2039 bytes: the sum fits
 * 32 bits per lane). */
uint64_t sad(const uint8_t *a, const uint8_t *b, int n)
{
    uint64_t s = 0;
    int i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    /* 16 bytes per instruction: the compiler does not vectorise this reduction at -O2 */
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i))));
    s = (uint64_t)_mm_cvtsi128_si64(acc) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
#endif
    for (; i < n; i++)
        s += (uint64_t)abs((int)a[i] - (int)b[i]);
    return s;
}

void handle_verify(vfp_ctx *ctx, char *msg)
{
    vfp_log(600, "About to verify the trigger\n");
    char id[VFP_MSG_LEN] = "";
    long sec = 0, nsec = 0;
    sscanf(msg, "verify_trigger %2047s %ld %ld", id, &sec, &nsec);
    vsig *s = nullptr;
    HASH_FIND_STR(ctx->db->by_name, id, s);
    if (!s) {
        vfp_log(300, "Error: Failed to locate the given video signature in database.\n");
        answer(ctx, "404");
        return;
    }
    const ffpQ *live = &ctx->live;
    const int lag = ffpQ_get_frame_lag_from_time_stamp(live, sec, nsec);
    vfp_log(600, "Frame lag = %d\n", lag);
    int best_shift = 0;
    bool compared = false;
    uint64_t best = 0;
    for (int shift : kShifts) {
        vfp_log(600, "Comparing frames with an offset of %d\n", shift);
        /* a shift is compared only on live frames that are held: frames not captured yet (or
         * already overwritten) would be compared with whatever the slot holds */
        uint64_t dist = 0;
        bool held = lag >= 0;
        for (int k : kProbeFrames) {
            const int slot = held ? ffpQ_offset_slot(live, shift - lag + k) : -1;
            if (slot < 0) {
                held = false;
                break;
            }
            dist += sad(ffpQ_ffp(live, slot), ffpQ_ffp(&s->q, k), live->ffp_size);
        }
        if (!held) {
            /* without a frame at the requested time nothing is held for any shift: the lag's
             * line says so once */
            if (lag >= 0)
                vfp_log(300, "What you requested is already overwritten.\n");
            continue;
        }
        vfp_log(600, "computed distance: %ld\n", (long)dist);
        if (!compared || dist < best) {
            best = dist;
            best_shift = shift;
            compared = true;
        }
    }
    const int correction = best_shift * (1000 / ctx->db->fps);
    vfp_log(500, "\n\ncorrection in splicing for %s: %d frames (%d ms)\n", id, best_shift, correction);
    char text[64];
    snprintf(text, sizeof text, "vfp_correction 1 %d", correction);
    answer(ctx, text);
}

void handle_register(vfp_ctx *ctx, char *msg)
{
    vfp_log(500, "Clearing old video signature database.\n");
    vsig_database_reset(ctx->db);
    vfp_log(500, "Registering new signatures into the database.\n");
    char *save = nullptr;
    strtok_r(msg, " \t\n", &save); /* the command */
    const char *dir = strtok_r(nullptr, " \t\n", &save);
    const char *count = strtok_r(nullptr, " \t\n", &save);
    if (!dir || !count)
        return;
    const long n = strtol(count, nullptr, 10);
    for (long i = 0; i < n; i++) {
        const char *id = strtok_r(nullptr, " \t\n", &save);
        if (!id)
            break;
        strtok_r(nullptr, " \t\n", &save); /* plays */
        if (load_vsig_into_database(ctx->db, dir, id) < 0)
            vfp_log(400, "Warning: Failed to the register signature named %s\n", id);
    }
}

void *vfp_detect_task(void *arg)
{
    vfp_ctx *ctx = static_cast<vfp_ctx *>(arg);
    if (prctl(PR_SET_NAME, "vfp_detect", 0, 0, 0) != 0) {
        const int e = errno;
        vfp_log(400, "Failed to set thread name.\n\tError %d (%s)", e, strerror(e));
    }
    vfp_log(600, "- - - vfp thread spawned! - - -\n");
    for (;;) {
        const ssize_t n = mq_receive(ctx->q, ctx->rx, VFP_MSG_LEN, nullptr);
        if (n <= 0)
            continue;
        ctx->rx[n] = '\0';
        char *msg = ctx->rx;
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        vfp_log(700, "---- Received a message with %d bytes. ---\n Message: %s \n", (int)n, msg);
        vfp_log(800, "msg@vfp_verify_thread: %s\n", msg);
        if (starts_with(msg, "new_frame_in_frameQ"))
            handle_new_frame(ctx, msg);
        else if (starts_with(msg, "verify_trigger"))
            handle_verify(ctx, msg);
        else if (starts_with(msg, "fp_register_signatures"))
            handle_register(ctx, msg);
        else if (starts_with(msg, "fp_unregister_signatures"))
            vsig_database_reset(ctx->db);
        else if (starts_with(msg, "lets_call_it_a_day"))
            break;
        else
            vfp_log(200, "Don't know what to do with the received message:\n\t'%s'\n", msg);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        vfp_log(700, "loop time = %09ld ns\n",
                (long)((t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec)));
    }
    vfp_log(500, "\\(-_-)/  tata!!\n");
    __atomic_store_n(&ctx->alive, 0, __ATOMIC_RELEASE);
    return nullptr;
}

void vfp_ctx_free(vfp_ctx *ctx)
{
    if (ctx->q != (mqd_t)-1)
        mq_close(ctx->q);
    if (ctx->answer_q != (mqd_t)-1)
        mq_close(ctx->answer_q);
    vsig_database_free(ctx->db);
    ffpQ_destruct(&ctx->live);
    free(ctx);
}

} // namespace

int init_vsig_module(vfp_geometry *g, int width, int height, int cache_width, const char *pix_fmt)
{
    memset(g, 0, sizeof *g);
    if (strcmp(pix_fmt, "uyvy422") == 0) {
        g->bytes_per_pixel = 2;
        g->luma_offset = 1;
    } else if (strcmp(pix_fmt, "yuyv422") == 0) {
        g->bytes_per_pixel = 2;
    } else if (strcmp(pix_fmt, "nv12") == 0) {
        g->bytes_per_pixel = 1;
    } else {
        vfp_log(200, "Let me tell you a secret. I am color blind!\n");
        return -1;
    }
    if (cache_width < 1) {
        vfp_log(200, "cache_width is %d: the line pitch is a multiple of it, at least 1\n", cache_width);
        return -1;
    }
    /* the fingerprinted region leaves 40 pixels left and right, 32 lines top and bottom */
    if (width < 88 || height < 72 || width > 16384 || height > 16384) {
        vfp_log(200, "A frame of %d x %d has no room for a block inside its margins\n", width, height);
        return -1;
    }
    const int b = g->bytes_per_pixel;
    g->width = width;
    g->height = height;
    g->pitch = (width * b + cache_width - 1) / cache_width * cache_width;
    g->frame_size = (int)((b == 2 ? 2.0 : 1.5) * width * height + 0.5);
    g->roi_offset = 40 * b + 32 * g->pitch;
    /* a partial block at the region's right or bottom edge is left out */
    g->blocks_x = (width - 80) / 8;
    g->blocks_y = (height - 64) / 8;
    g->ffp_size = g->blocks_x * g->blocks_y;
    g->read_end = (size_t)g->roi_offset + (size_t)(g->blocks_y * 8 - 1) * (size_t)g->pitch +
                  (size_t)g->blocks_x * 8 * (size_t)b;
    const size_t line = (size_t)width * (size_t)b, pitch = (size_t)g->pitch;
    /* NV12: the luma plane, then half as many lines of chroma at the same pitch */
    g->frame_extent = b == 2 ? pitch * (size_t)(height - 1) + line
                             : pitch * (size_t)height + pitch * (size_t)(height / 2 - 1) + line;
    return 0;
}

namespace {
/* Column sums over a block row's 8 lines first (a loop over whole lines that the compiler
 * turns into vector clamps and adds), then 8 columns per block. B: bytes per luma sample. */
template <int B>
void block_means(const vfp_geometry *g, const uint8_t *frame, uint8_t *out)
{
    const int cols = g->blocks_x * 8;
    const uint8_t *roi = frame + g->roi_offset + g->luma_offset;
    uint16_t acc[16384 / 8 * 8]; /* 8 clamped bytes of at most 230 per column */
    for (int by = 0; by < g->blocks_y; by++) {
        memset(acc, 0, sizeof acc[0] * (size_t)cols);
        for (int y = 0; y < 8; y++) {
            const uint8_t *line = roi + ((size_t)by * 8 + (size_t)y) * (size_t)g->pitch;
            for (int x = 0; x < cols; x++) {
                const uint8_t v = line[x * B];
                acc[x] = (uint16_t)(acc[x] + (v < kLumaLow ? kLumaLow : v > kLumaHigh ? kLumaHigh : v));
            }
        }
        for (int bx = 0; bx < g->blocks_x; bx++) {
            const uint16_t *a = acc + bx * 8;
            *out++ = (uint8_t)((a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7]) >> 6);
        }
    }
}
} // namespace

void vfp_fingerprint(const vfp_geometry *g, const uint8_t *frame, uint8_t *out)
{
    if (g->bytes_per_pixel == 2)
        block_means<2>(g, frame, out);
    else
        block_means<1>(g, frame, out);
}

int vfp_log_init(const char *threshold)
{
    log4c_category_t *cat = tvo_log_category(VFP_LOG_CAT);
    if (threshold && threshold[0]) {
        const int prio = log4c_priority_to_int(threshold);
        if (prio != LOG4C_PRIORITY_UNKNOWN)
            log4c_category_set_priority(cat, prio);
    }
    return 0;
}

int vfp_detect_init(int width, int height, int cache_width, const char *pix_fmt, int fps, const char *queue,
                    const char *answer_queue, void **handle)
{
    *handle = nullptr;
    vfp_ctx *ctx = static_cast<vfp_ctx *>(calloc(1, sizeof(vfp_ctx)));
    if (!ctx) {
        vfp_log(0, "malloc failed in %s\n", "vfp_detect_init");
        return -1;
    }
    ctx->q = ctx->answer_q = (mqd_t)-1;
    if (init_vsig_module(&ctx->geo, width, height, cache_width, pix_fmt) != 0) {
        vfp_log(200, "Initialization of Video Signature module failed!\n");
        vfp_ctx_free(ctx);
        return -1;
    }
    /* the frame duration and the history's length are counted in frames of this rate */
    if (fps < 1 || fps > 1000) {
        vfp_log(200, "fps is %d: the frame rate must be 1 to 1000 frames per second\n", fps);
        vfp_log(200, "Initialization of Video Signature module failed!\n");
        vfp_ctx_free(ctx);
        return -1;
    }
    if (ffpQ_construct(&ctx->live, VFP_LIVE_MS, fps, ctx->geo.ffp_size) != 0) {
        vfp_log(0, "Failed to construct Live FFP queue.\n");
        vfp_ctx_free(ctx);
        return -1;
    }
    ctx->db = vsig_database_construct(ctx->geo.ffp_size, fps);
    if (!ctx->db) {
        vfp_log(0, "Failed to construct video signature database.\n");
        vfp_ctx_free(ctx);
        return -1;
    }
    /* notices left by an earlier run name memory of that run */
    if (mq_unlink(queue) != 0 && errno != ENOENT) {
        const int e = errno;
        vfp_log(600, "Could not remove queue %s\n\tError %d (%s)\n", queue, e, strerror(e));
    }
    struct mq_attr attr = {};
    attr.mq_maxmsg = VFP_QUEUE_MSGS;
    attr.mq_msgsize = VFP_MSG_LEN;
    ctx->q = mq_open(queue, O_CREAT | O_RDWR, kQueueMode, &attr);
    if (ctx->q == (mqd_t)-1) {
        const int e = errno;
        vfp_log(200, "Failed to open VFP message queue\n\tError %d (%s)\n", e, strerror(e));
        vfp_ctx_free(ctx);
        return -1;
    }
    ctx->answer_q = mq_open(answer_queue, O_WRONLY);
    if (ctx->answer_q == (mqd_t)-1) {
        const int e = errno;
        vfp_log(200, "Failed to open trigger detect message queue for VFP response.\n\tError %d (%s)\n", e,
                strerror(e));
        vfp_ctx_free(ctx);
        return -1;
    }
    __atomic_store_n(&ctx->alive, 1, __ATOMIC_RELEASE);
    const int rc = pthread_create(&ctx->thread, nullptr, vfp_detect_task, ctx);
    if (rc != 0) {
        vfp_log(0, "Thread spawning failed\n\tError %d (%s)\n", rc, strerror(rc));
        vfp_ctx_free(ctx);
        return -1;
    }
    *handle = ctx;
    return 0;
}

void destruct_vfp_handle(void *handle)
{
    vfp_ctx *ctx = static_cast<vfp_ctx *>(handle);
    if (!ctx)
        return;
    static const char bye[] = "lets_call_it_a_day";
    if (mq_send(ctx->q, bye, sizeof bye, kTerminationPrio) != 0) {
        const int e = errno;
        vfp_log(300, "Failed to send termination message via message queue\n\tError %d (%s)\n", e, strerror(e));
    }
    pthread_join(ctx->thread, nullptr);
    vfp_ctx_free(ctx);
}

int is_thread_alive(void *handle)
{
    return handle ? __atomic_load_n(&static_cast<vfp_ctx *>(handle)->alive, __ATOMIC_ACQUIRE) : 0;
}

int vfp_frame_area_declare(const void *base, size_t len)
{
    const uintptr_t a = (uintptr_t)base;
    if (len == 0 || a > UINTPTR_MAX - len)
        return -1;
    std::lock_guard<std::mutex> g(g_areas_lock);
    if (g_num_areas == kMaxAreas)
        return -1;
    g_areas[g_num_areas++] = {a, len};
    return 0;
}

void vfp_frame_area_withdraw(const void *base)
{
    std::lock_guard<std::mutex> g(g_areas_lock);
    for (size_t i = 0; i < g_num_areas; i++) {
        if (g_areas[i].base == (uintptr_t)base) {
            g_areas[i] = g_areas[--g_num_areas];
            return;
        }
    }
}

int vfp_new_frame_format(char *out, size_t len, const void *frame, long sec, long nsec)
{
    const int n = snprintf(out, len, "new_frame_in_frameQ 0x%" PRIxPTR " %ld %09ld", (uintptr_t)frame, sec, nsec);
    if (n < 0 || (size_t)n >= len)
        return -1;
    return n + 1;
}

int vfp_new_frame_send(const void *frame, long sec, long nsec)
{
    char text[kNoticeBytes];
    const int n = vfp_new_frame_format(text, sizeof text, frame, sec, nsec);
    const mqd_t q = mq_open(VFP_VERIFY_QUEUE, O_WRONLY);
    if (n < 0 || q == (mqd_t)-1) {
        if (q != (mqd_t)-1)
            mq_close(q);
        return -1;
    }
    const int rc = mq_send(q, text, (size_t)n, kNewFramePrio);
    mq_close(q);
    return rc == 0 ? 0 : -1;
}
