/* The engine's TS parse component: one clip at a time from the demultiplexer into the
 * decoders' elementary-stream queues, cut to its segment on whole frames (see
 * spotd_components.h for the entry points the main task uses). */
#include "spotd_components.h"

#include "mpeg2ts_demux.h"
#include "spotd_bufq.h"
#include "spotd_config.h"
#include "spotd_main_task.h"
#include "spotd_tea.h"
#include "spotd_video_probe.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_time.h"
#include "tvo_util.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uthash.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define CAT "com.telvo.rova.player3.spotd"
#define P_FATAL LOG4C_PRIORITY_FATAL /* 0 */
#define P_ERROR LOG4C_PRIORITY_ERROR /* 300 */
#define P_INFO LOG4C_PRIORITY_INFO   /* 600 */

namespace {

const char kQueue[] = "/com.telvo.rova.spotd.tsparse";
const int kQueueMsgs = 16;
const int kQueueMsgSize = 512;
const char kGelQueue[] = "/com.telvo.rova.gel";
const char kAudDecQueue[] = "/com.telvo.rova.spotd.auddec1";
const char kVidDecQueue[] = "/com.telvo.rova.spotd.viddec";
const char kAudRenderQueue[] = "/com.telvo.rova.spotd.audrenderer";
const char kAvRenderQueue[] = "/com.telvo.rova.spotd.avrenderer";

enum { TS_IDLE = 0, TS_PARSING = 1, TS_ENDING = 2 };
enum { KIND_VIDEO = 1, KIND_AUDIO = 2 };

/* One PID of the current file. */
struct ts_pid_node_t {
    int pid;
    int kind;
    uintptr_t queue;
    int done;
    sem_t empty_buf; /* posted by the queue's empty notification */
    std::atomic<bool> *quitting;
    UT_hash_handle hh;
};

struct spotd_ts_parse_component_t {
    int state;
    int num_aud_pids;
    int aud_pids[SPOTD_CONFIG_MAX_AUD_PIDS];
    int vid_pid;
    /* set by the main task once its decoders exist, after this thread started */
    std::atomic<uintptr_t> aud_q[SPOTD_CONFIG_MAX_AUD_PIDS];
    std::atomic<uintptr_t> vid_q;
    ts_pid_node_t *pids; /* the PID table; null while idle */
    mqd_t queue;
    mpeg2ts_demux_t *demux;
    pthread_t thread;
    void (*eof_cb)(void *);
    void *cb_arg;
    std::atomic<int64_t> units_seen;    /* P */
    std::atomic<int64_t> units_counted; /* N */
    char filename[128];
    char cookie[32];
    int duration;   /* D, ms */
    int start_tc;   /* S, ms */
    int frame_rate; /* frames per 100 s */
    int video_done, audio_done;
    int stop_flag;
    struct timespec stop_time; /* monotonic */
    int stop_pending;
    int ff;
    int interlaced;
    int first_video_unit;
    std::atomic<uint32_t> first_vid_pts, last_vid_pts, last_aud_pts;
    uint32_t last_pts; /* of the last unit handled */
    spotd_squeeze_q_t *squeeze;
    std::atomic<bool> quitting; /* set by deinit: a wait for a buffer gives up */
};

typedef spotd_ts_parse_component_t Ctx;

std::atomic<bool> g_stale_table_next_file{false};

Ctx *C(uintptr_t h) { return reinterpret_cast<Ctx *>(h); }

/* Write-only, non-blocking, priority 0: a full or missing queue loses the text. */
void send_text(const char *queue, const char *text)
{
    tvo_mq_post(queue, O_WRONLY | O_NONBLOCK, text, (int)strlen(text) + 1, 0);
}

int64_t frame_index(const Ctx *c) { return c->units_counted.load() / c->ff; }

/* ---- PID table ---- */

void notify_on_empty_buf(void *arg) { sem_post(&static_cast<ts_pid_node_t *>(arg)->empty_buf); }

ts_pid_node_t *find_node(Ctx *c, int pid)
{
    ts_pid_node_t *n = nullptr;
    HASH_FIND_INT(c->pids, &pid, n);
    return n;
}

void add_node(Ctx *c, int pid, int kind, uintptr_t queue)
{
    if (find_node(c, pid))
        return; /* a PID configured twice is one stream */
    auto *n = static_cast<ts_pid_node_t *>(calloc(1, sizeof(ts_pid_node_t)));
    if (!n) {
        TVO_LOG(CAT, P_FATAL, "Alloc failed in %s:%d", __func__, __LINE__);
        exit(-1);
    }
    n->pid = pid;
    n->kind = kind;
    n->queue = queue;
    n->quitting = &c->quitting;
    sem_init(&n->empty_buf, 0, 0);
    HASH_ADD_INT(c->pids, pid, n);
}

void free_nodes(Ctx *c)
{
    ts_pid_node_t *n, *tmp;
    HASH_ITER(hh, c->pids, n, tmp)
    {
        HASH_DEL(c->pids, n);
        sem_destroy(&n->empty_buf);
        free(n);
    }
}

/* ---- buffers ---- */

/* Waits for the empty notification; gives up once the component is being torn down, so that a
 * decoder that stopped returning buffers cannot hold the teardown. */
bool wait_empty_buf(ts_pid_node_t *n)
{
    for (;;) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        tvo_addTime(&until, 100);
        if (sem_timedwait(&n->empty_buf, &until) == 0)
            return true;
        if (n->quitting->load()) {
            /* the node goes with the component: the armed notification must not outlive it */
            spotd_buf_notify_when_empty_buf_avail(n->queue, nullptr, nullptr);
            return false;
        }
    }
}

uint8_t *spotd_ts_get_media_buf_cb(void *component, int pid, int *size)
{
    Ctx *c = static_cast<Ctx *>(component);
    ts_pid_node_t *n = find_node(c, pid);
    if (!n) {
        TVO_LOG(CAT, P_FATAL, "%s: HASH_FIND_INT failed. ABORTING", __func__);
        abort();
    }
    spotd_buf_t b;
    /* the look and the arming are one locked step: a buffer given back in between fires it */
    if (spotd_bufq_get_empty_buf_or_notify(n->queue, &b, notify_on_empty_buf, n) != 0) {
        if (!wait_empty_buf(n))
            return nullptr;
        if (spotd_bufq_get_empty_buf(n->queue, &b) != 0) {
            TVO_LOG(CAT, P_ERROR, "BUFQ_BUG: get empty buf_failed %s:%d", __func__, __LINE__);
            return nullptr; /* that unit passes uncollected */
        }
    }
    *size = b.capacity;
    return b.data;
}

void put_back_empty(uintptr_t q, uint8_t *data)
{
    spotd_buf_t b;
    memset(&b, 0, sizeof b);
    b.data = data;
    spotd_bufq_put_empty_buf(q, &b);
}

void put_filled(Ctx *c, uintptr_t q, const mpeg2ts_pes_t &u)
{
    spotd_buf_t b;
    memset(&b, 0, sizeof b);
    b.data = u.data;
    b.filled_len = u.length;
    b.time_ms = (int32_t)u.pts_ms;
    b.frame_index = frame_index(c);
    spotd_bufq_put_filled_buf(q, &b);
}

void put_end_marker(Ctx *c, uintptr_t q)
{
    spotd_buf_t b;
    while (spotd_bufq_get_empty_buf(q, &b) != 0) {
        if (c->quitting.load())
            return;
        usleep(30 * 1000);
    }
    b.filled_len = 0;
    b.eos = 1;
    b.frame_index = frame_index(c);
    spotd_bufq_put_filled_buf(q, &b);
}

/* An end marker into every output queue of the file. */
void put_end_markers(Ctx *c)
{
    for (int i = 0; i < c->num_aud_pids; i++)
        put_end_marker(c, c->aud_q[i]);
    put_end_marker(c, c->vid_q);
}

void spotd_ts_stop(Ctx *c)
{
    free_nodes(c);
    mpeg2ts_demux_end_demux_currfile(c->demux);
}

/* ---- one file ---- */

void end_file(Ctx *c)
{
    put_end_markers(c);
    c->state = TS_IDLE;
    spotd_ts_stop(c);
    c->eof_cb(c->cb_arg);
    c->video_done = c->audio_done = 0;
}

struct ParseRequest {
    char filename[128];
    char cookie[32];
    long long byte_offset;
    int seek_offset;
    int start_tc;
    int duration;
    int segment_id;
    char timestamp[64];
    int last_file_in_island;
};

void start_file(Ctx *c, const ParseRequest &r)
{
    snprintf(c->filename, sizeof c->filename, "%s", r.filename);
    snprintf(c->cookie, sizeof c->cookie, "%s", r.cookie);
    c->start_tc = r.start_tc;
    c->duration = r.duration;

    mpeg2ts_demux_newfile_info_t info;
    memset(&info, 0, sizeof info);
    snprintf(info.path, sizeof info.path, "%s", c->filename);
    info.cb = spotd_ts_get_media_buf_cb;
    info.cb_arg = c;
    info.start_offset = r.byte_offset;
    for (int i = 0; i < c->num_aud_pids; i++) {
        info.pids[info.num_pids].pid = c->aud_pids[i];
        info.pids[info.num_pids++].kind = KIND_AUDIO;
    }
    info.pids[info.num_pids].pid = c->vid_pid;
    info.pids[info.num_pids++].kind = KIND_VIDEO;

    /* A PTS step of 20 ms or less is a field at 25 or 29.97 frames a second; at 59.94 the output
     * is progressive and every frame steps about 16.7 ms, so no file there is a field per PES */
    if (c->frame_rate != 5994 && is_field_encoded(c->filename, c->vid_pid)) {
        c->ff = 2;
        c->interlaced = 1;
        TVO_LOG(CAT, P_INFO, "Interlace Field Encoded file");
    } else {
        c->ff = 1;
        c->interlaced = 0;
    }

    DynamicSqueezeMsgParams sq;
    sq.kind = SQUEEZE_MSG_START_OF_FILE;
    sq.cookie = c->cookie;
    c->squeeze->PutMsg(sq);

    char msg[kQueueMsgSize];
    snprintf(msg, sizeof msg, "command=ts_parse_started, cookie=%s, seek_offset=%d", c->cookie, r.seek_offset);
    send_text(kGelQueue, msg);
    snprintf(msg, sizeof msg, "ts_start_of_file_event  %s %d", c->filename, c->start_tc);
    send_text(kAudDecQueue, msg);
    send_text(kVidDecQueue, msg);
    snprintf(msg, sizeof msg, "av_start_of_file_event  %s %s %d %d %s %d %d", c->filename, c->cookie, r.segment_id,
             c->duration, r.timestamp, r.last_file_in_island, r.seek_offset);
    send_text(kAudRenderQueue, msg);
    send_text(kAvRenderQueue, msg);

    c->units_counted = 0;
    c->first_video_unit = 1;
    c->video_done = c->audio_done = 0;
    if (g_stale_table_next_file.exchange(false))
        add_node(c, 0x1FFF, KIND_AUDIO, 0);
    if (c->pids) {
        /* a table left from an earlier file would mix its records into this one: refuse the
         * file and close it, so that the decoders and the main task go on; the stale table
         * holds no buffer and is dropped, so the next file plays */
        TVO_LOG(CAT, P_ERROR, "ERROR: Pid hash should have been NULL");
        put_end_markers(c);
        free_nodes(c);
        c->eof_cb(c->cb_arg);
        return;
    }
    for (int i = 0; i < c->num_aud_pids; i++)
        add_node(c, c->aud_pids[i], KIND_AUDIO, c->aud_q[i]);
    add_node(c, c->vid_pid, KIND_VIDEO, c->vid_q);
    if (mpeg2ts_demux_start_demux_newfile(c->demux, &info) != 0) {
        /* the clip is gone or unreadable (logged): it ends before its first unit */
        end_file(c);
        TVO_LOG(CAT, P_INFO, "2. BACK to IDLE STATE nvf=%lld parsed:%lld", (long long)c->units_counted.load(),
                (long long)c->units_seen.load());
        return;
    }
    c->state = TS_PARSING;
}

void handle_video(Ctx *c, ts_pid_node_t *n, const mpeg2ts_pes_t &u)
{
    int64_t N = c->units_counted.load();
    const int64_t E = N * 100000 / ((int64_t)c->ff * c->frame_rate);
    int64_t P = c->units_seen.load() + 1;
    if (c->first_video_unit) {
        c->first_vid_pts = u.pts_ms;
        P = 1;
        if (!c->interlaced) {
            int flag = 0;
            if (is_mbaff(u.data, u.length, &flag)) {
                c->interlaced = 1;
                TVO_LOG(CAT, P_INFO, "Interlace Frame Encoded file");
            } else {
                TVO_LOG(CAT, P_INFO, "Progressive Encoded file");
            }
        }
        char msg[kQueueMsgSize];
        snprintf(msg, sizeof msg, "is_interlaced %d %s %s", c->interlaced, c->filename, c->cookie);
        send_text(kAvRenderQueue, msg);
        c->first_video_unit = 0;
    }
    c->units_seen = P;
    c->last_vid_pts = u.pts_ms;
    const bool second_field = c->ff == 2 && P % 2 == 0;
    if ((int64_t)u.pts_ms >= c->start_tc && !n->done && (E < c->duration || second_field)) {
        /* the second field of the first frame goes out with it, uncounted */
        if (!(N == 0 && second_field))
            c->units_counted = ++N;
    }
    if (!n->done && (N == 0 || E < c->duration || second_field)) {
        put_filled(c, n->queue, u);
    } else {
        put_back_empty(n->queue, u.data);
        c->duration = (int)E;
        c->video_done = 1;
        n->done = 1;
    }
}

void handle_audio(Ctx *c, ts_pid_node_t *n, const mpeg2ts_pes_t &u)
{
    c->last_aud_pts = u.pts_ms;
    const int64_t pts = u.pts_ms;
    if (pts < c->start_tc) {
        put_back_empty(n->queue, u.data);
    } else if (pts < (int64_t)c->start_tc + c->duration) {
        put_filled(c, n->queue, u);
    } else {
        put_back_empty(n->queue, u.data);
        n->done = 1;
        bool all = true;
        for (ts_pid_node_t *a = c->pids; a; a = static_cast<ts_pid_node_t *>(a->hh.next))
            if (a->kind == KIND_AUDIO && !a->done)
                all = false;
        if (all)
            c->audio_done = 1;
    }
}

/* Both ends reached: the units still gathering go back, the queues are closed. */
void finish_segment(Ctx *c)
{
    for (ts_pid_node_t *n = c->pids; n; n = static_cast<ts_pid_node_t *>(n->hh.next)) {
        mpeg2ts_pes_t u;
        if (mpeg2ts_get_last_es_buf(c->demux, n->pid, &u) == 0 && u.data)
            put_back_empty(n->queue, u.data);
    }
    c->state = TS_ENDING;
    end_file(c);
    TVO_LOG(CAT, P_INFO, "*********** Stopping to Parse at frames = %lld %u", (long long)c->units_counted.load(),
            c->last_pts);
    TVO_LOG(CAT, P_INFO, "1. BACK to IDLE STATE nvf=%lld parsed:%lld", (long long)c->units_counted.load(),
            (long long)c->units_seen.load());
}

/* The file ended (or cannot be read on): its last video unit may still belong to the segment. */
void finish_file(Ctx *c)
{
    int64_t N = c->units_counted.load();
    const int64_t E = (N * 100000 / c->frame_rate) / c->ff;
    for (ts_pid_node_t *n = c->pids; n; n = static_cast<ts_pid_node_t *>(n->hh.next)) {
        mpeg2ts_pes_t u;
        if (mpeg2ts_get_last_es_buf(c->demux, n->pid, &u) != 0 || !u.data)
            continue;
        if (n->kind == KIND_VIDEO) {
            int64_t P = c->units_seen.load() + 1;
            c->units_seen = P;
            if ((int64_t)u.pts_ms < c->start_tc || n->done || (E >= c->duration && (c->ff == 1 || P % 2 == 1))) {
                put_back_empty(n->queue, u.data);
            } else {
                /* the last unit of an enciphered clip is enciphered like the others */
                if (u.scrambling == 1)
                    tea_decrypt(u.data, u.length);
                c->units_counted = ++N;
                put_filled(c, n->queue, u);
            }
        } else {
            put_back_empty(n->queue, u.data);
        }
    }
    c->stop_flag = 0;
    c->state = TS_ENDING;
    put_end_markers(c);
    c->state = TS_IDLE;
    TVO_LOG(CAT, P_INFO, "2. BACK to IDLE STATE nvf=%lld parsed:%lld", (long long)c->units_counted.load(),
            (long long)c->units_seen.load());
    spotd_ts_stop(c);
    c->eof_cb(c->cb_arg);
    c->video_done = c->audio_done = 0;
}

ts_pid_node_t *video_node(Ctx *c) { return find_node(c, c->vid_pid); }

void deferred_stop_check(Ctx *c)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ahead = tvo_diffTime(&c->stop_time, &now);
    const int64_t frames = (int64_t)c->frame_rate * ahead / 100000;
    const int waiting = spotd_bufq_get_num_filled_bufs(c->vid_q);
    const int queued = waiting + tvo_player_sc_GetNumScalarInpOutBufs() + spotd_main_getvdisp_frames_qed(c->cb_arg);
    if (frames < queued) {
        static const char abort_msg[] = "abort_local_pb";
        send_text(kAvRenderQueue, abort_msg);
        int64_t excess = queued - frames;
        int64_t removable = waiting < 3 ? 0 : waiting - 2;
        int64_t take = excess < removable ? excess : removable;
        int64_t N = c->units_counted.load();
        for (int64_t i = 0; i < take; i++) {
            spotd_buf_t b;
            if (spotd_bufq_get_last_filled_buf(c->vid_q, &b) != 0)
                break;
            spotd_bufq_put_empty_buf(c->vid_q, &b);
            if (N > 0)
                N--;
        }
        c->units_counted = N;
        c->stop_pending = 0;
        ts_pid_node_t *v = video_node(c);
        if (N == 0)
            c->stop_flag = 1;
        else if (v)
            v->done = 1;
    } else if (c->state != TS_PARSING) {
        TVO_LOG(CAT, P_ERROR, "Received stop when NOT in TS_PASE_PARSING state nf_qed=%d", queued);
        c->stop_pending = 0;
    }
}

void parse_step(Ctx *c)
{
    if (c->stop_pending)
        deferred_stop_check(c);
    mpeg2ts_pes_t u;
    int rc = mpeg2ts_get_new_es_unit(c->demux, &u);
    if (rc == MPEG2TS_UNIT) {
        if (u.scrambling == 1)
            tea_decrypt(u.data, u.length);
        c->last_pts = u.pts_ms;
        ts_pid_node_t *n = find_node(c, u.pid);
        if (n && n->kind == KIND_VIDEO)
            handle_video(c, n, u);
        else if (n)
            handle_audio(c, n, u);
        if (c->audio_done && c->video_done) {
            finish_segment(c);
            return;
        }
    } else if (rc == MPEG2TS_EOF || rc == MPEG2TS_FILE_FAILED) {
        finish_file(c);
        return;
    }
    const int64_t N = c->units_counted.load();
    if (c->stop_flag && N > 0 && N % c->ff == 0) {
        if (ts_pid_node_t *v = video_node(c))
            v->done = 1;
        c->stop_flag = 0;
    }
}

void ts_stop_parse(Ctx *c)
{
    if (c->state != TS_PARSING)
        return;
    const int64_t N = c->units_counted.load();
    if (N == 0 || N % c->ff != 0) {
        TVO_LOG(CAT, P_INFO, "%s: ts_stop_parse, num_video_frames = %lld, Set flag.", __func__, (long long)N);
        c->stop_flag = 1;
    } else {
        TVO_LOG(CAT, P_INFO, "%s: ts_stop_parse, num_video_frames = %lld, Stop it right away", __func__,
                (long long)N);
        if (ts_pid_node_t *v = video_node(c))
            v->done = 1;
    }
}

/* "seconds.nanoseconds" of the monotonic clock. */
struct timespec parse_stop_time(const char *text)
{
    struct timespec t = {0, 0};
    long long s = 0, ns = 0;
    if (sscanf(text, "%lld.%lld", &s, &ns) >= 1) {
        t.tv_sec = (time_t)s;
        t.tv_nsec = (long)ns;
    }
    return t;
}

void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

/* Handles one queue message; false for quit. `*just_started` tells the loop to look again in
 * 1 ms. */
bool handle_message(Ctx *c, char *text, bool *just_started)
{
    TVO_LOG(CAT, P_INFO, "SPOTD_TSPARSE: Recvd msg: %s", text);
    __spotd_key_value_t kv[16];
    int n = spotd_util_parse_key_value(text, kv, 16);
    if (n < 1 || strcmp(kv[0].name, "command") != 0)
        return true;
    const char *cmd = kv[0].value;
    if (strcmp(cmd, "ts_parse") == 0) {
        if (c->state != TS_IDLE) {
            TVO_LOG(CAT, P_ERROR, "ts_parse message recvd when curr_state not SPOTD_TS_PARSE_IDLE");
            return true;
        }
        ParseRequest r;
        memset(&r, 0, sizeof r);
        for (int i = 1; i < n; i++) {
            const char *k = kv[i].name, *v = kv[i].value;
            if (!strcmp(k, "filename"))
                copy_text(r.filename, sizeof r.filename, v);
            else if (!strcmp(k, "cookie"))
                copy_text(r.cookie, sizeof r.cookie, v);
            else if (!strcmp(k, "byte_offset"))
                r.byte_offset = atoll(v);
            else if (!strcmp(k, "seek_offset"))
                r.seek_offset = atoi(v);
            else if (!strcmp(k, "start_timecode_ms"))
                r.start_tc = atoi(v);
            else if (!strcmp(k, "duration"))
                r.duration = atoi(v);
            else if (!strcmp(k, "segment_id"))
                r.segment_id = atoi(v);
            else if (!strcmp(k, "timestamp"))
                copy_text(r.timestamp, sizeof r.timestamp, v);
            else if (!strcmp(k, "last_file_in_island"))
                r.last_file_in_island = atoi(v);
        }
        start_file(c, r);
        *just_started = true;
    } else if (strcmp(cmd, "ts_stop_local_parse") == 0) {
        for (int i = 1; i < n; i++)
            if (!strcmp(kv[i].name, "timestamp"))
                c->stop_time = parse_stop_time(kv[i].value);
        c->stop_pending = 1;
        deferred_stop_check(c);
    } else if (strcmp(cmd, "ts_reset_local_parse") == 0) {
        c->stop_pending = 0;
    } else if (strcmp(cmd, "ts_stop_parse") == 0) {
        ts_stop_parse(c);
    } else if (strcmp(cmd, "quit_ts_parse") == 0) {
        return false;
    }
    return true;
}

void *task_main(void *arg)
{
    Ctx *c = static_cast<Ctx *>(arg);
    prctl(PR_SET_NAME, "spotd-tsparse_task", 0, 0, 0);
    TVO_LOG(CAT, P_INFO, "Spotd TsParse ThreadId: %d", (int)syscall(SYS_gettid));
    char buf[kQueueMsgSize + 1];
    bool just_started = false;
    for (;;) {
        struct timeval tv = {0, (c->state == TS_PARSING || just_started) ? 1000 : 50000};
        just_started = false;
        int n = tvo_mq_timedreceive((int)c->queue, buf, kQueueMsgSize, nullptr, &tv);
        if (n >= 0) {
            buf[n] = '\0';
            if (!handle_message(c, buf, &just_started))
                return nullptr;
            continue;
        }
        if (errno != ETIMEDOUT) {
            TVO_LOG(CAT, P_ERROR, "%s: tvo_mq_timedreceive FAILED: %s", __func__, strerror(errno));
            continue;
        }
        if (c->state == TS_PARSING)
            parse_step(c);
    }
}

} // namespace

void spotd_ts_test_stale_pid_table_next_file(void) { g_stale_table_next_file = true; }

uintptr_t spotd_ts_init(void (*eof_cb)(void *), void *cb_arg, spotd_squeeze_q_t *squeeze)
{
    Ctx *c = new (std::nothrow) Ctx();
    if (!c) {
        TVO_LOG(CAT, P_ERROR, "Alloc failed in %s:%d", __func__, __LINE__);
        return 0;
    }
    c->queue = (mqd_t)-1;
    c->eof_cb = eof_cb;
    c->cb_arg = cb_arg;
    c->squeeze = squeeze;
    c->ff = 1;
    c->demux = mpeg2ts_demux_init();
    if (!c->demux) {
        delete c;
        return 0;
    }
    mq_unlink(kQueue);
    struct mq_attr a;
    memset(&a, 0, sizeof a);
    a.mq_maxmsg = kQueueMsgs;
    a.mq_msgsize = kQueueMsgSize;
    /* owner and group only: any local user could otherwise steer the playout */
    c->queue = tvo_mq_create(kQueue, O_NONBLOCK, 0660, &a);
    if (c->queue == (mqd_t)-1) {
        TVO_LOG(CAT, P_ERROR, "Unable to open msgq %s in %s", kQueue, __func__);
        abort();
    }
    /* the media key is read once, before any clip; without it enciphered units stay as they
     * are (the loader logs why, never the key) */
    if (!tea_key_loaded())
        tea_load_key_file(nullptr);
    c->vid_pid = spotd_config_vid_pid();
    c->num_aud_pids = spotd_config_get_unique_pids(c->aud_pids);
    if (spotd_util_get_vid_params_from_outvidtype(spotd_config_vid_out_format(), nullptr, nullptr, &c->frame_rate) !=
            0 ||
        c->frame_rate <= 0)
        c->frame_rate = 2500; /* the counting divides by it; the settings log the bad format */
    c->state = TS_IDLE;
    if (pthread_create(&c->thread, nullptr, task_main, c) != 0) {
        TVO_LOG(CAT, P_ERROR, "Unable to create TS-Parser thread ");
        mq_close(c->queue);
        mq_unlink(kQueue);
        mpeg2ts_demux_deinit(c->demux);
        delete c;
        return 0;
    }
    TVO_LOG(CAT, P_INFO, "SPOTD TS COMPONENT SUCESS");
    return reinterpret_cast<uintptr_t>(c);
}

void spotd_ts_deinit(uintptr_t h)
{
    Ctx *c = C(h);
    if (!c)
        return;
    char quit[] = "command=quit_ts_parse";
    c->quitting = true;
    spotd_tsparse_send_msg(h, quit, (int)sizeof quit);
    pthread_join(c->thread, nullptr);
    mq_close(c->queue);
    mq_unlink(kQueue);
    free_nodes(c);
    mpeg2ts_demux_deinit(c->demux);
    delete c;
}

int spotd_tsparse_send_msg(uintptr_t h, char *text, int len)
{
    Ctx *c = C(h);
    if (tvo_mq_send((int)c->queue, text, len, 0) < 0) {
        TVO_LOG(CAT, P_ERROR, "tvo_mq_send FAILED: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int spotd_ts_set_tsout_bufq_hndls(uintptr_t h, int n, uintptr_t *audio_queues, uintptr_t video_queue)
{
    Ctx *c = C(h);
    if (n != c->num_aud_pids)
        return -1;
    for (int i = 0; i < n; i++)
        c->aud_q[i] = audio_queues[i];
    c->vid_q = video_queue;
    return 0;
}

int spotd_ts_get_vid_frames_qed(uintptr_t h) { return spotd_bufq_get_num_filled_bufs(C(h)->vid_q); }

void spotd_tsparse_log_curr_ts(uintptr_t h)
{
    Ctx *c = C(h);
    TVO_LOG(CAT, P_INFO, "TSPARSER::num_video_frames_parsed=%lld, vid_pts=%u, aud_pts=%u",
            (long long)c->units_seen.load(), c->last_vid_pts.load(), c->last_aud_pts.load());
}
