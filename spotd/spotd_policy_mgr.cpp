/* The playout policy manager of spotd (see spotd_policy_mgr.h). */
#include "spotd_policy_mgr.h"

#include "spotd_main_task.h"
#include "spotd_rescue_mgr.h"
#include "spotd_ts_seek.h"
#include "spotd_config.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_time.h"
#include "tvo_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define CAT "com.telvo.rova.player3.spotd"
#define P_FATAL LOG4C_PRIORITY_FATAL /* 0 */
#define P_ERROR LOG4C_PRIORITY_ERROR /* 300 */
#define P_INFO LOG4C_PRIORITY_INFO   /* 600 */
#define P_DEBUG LOG4C_PRIORITY_DEBUG /* 700 */

namespace {

/* The main task keeps a file name in 128 bytes and cuts a longer one: a cut path would name
 * another file, so such a path counts as missing (as for island files). */
const size_t kMainTaskFilenameSize = 128;
/* Lateness up to which a file with do_seek still plays from its start. */
const int kSeekLatenessMs = 1500;
/* A seek that would leave this little of the file plays the whole file instead. */
const int kMinSeekRestMs = 700;
/* The shortest duration a sought file is given. */
const int kMinSoughtDurationMs = 40;
const size_t kPlayTextSize = 2048;

bool starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

/* Copies `value` into a field of `size` bytes; false (field untouched) when it does not fit. */
bool copy_whole(char *field, size_t size, const char *value)
{
    if (strlen(value) >= size)
        return false;
    memcpy(field, value, strlen(value) + 1);
    return true;
}

/* Copies `value`, cut to the field's size less one. */
void copy_cut(char *field, size_t size, const char *value) { snprintf(field, size, "%s", value); }

int to_int(const char *v) { return (int)strtol(v, nullptr, 10); }

void send_to_main_task(spotd_policy_mgr_ctxt_t *c, const char *text)
{
    spotd_main_task_send_msg(c->main_task, text, (int)strlen(text) + 1);
}

void send_stop_if_pending(spotd_policy_mgr_ctxt_t *c)
{
    if (c->stop_pending) {
        send_to_main_task(c, "command=play_stopi");
        c->stop_pending = 0;
    }
}

bool file_present(const char *path)
{
    return strlen(path) < kMainTaskFilenameSize && access(path, R_OK) == 0;
}

/* ---- the input ring ---- */

bool ring_empty(const spotd_policy_mgr_ctxt_t *c) { return c->head == c->tail; }

/* A 128th waiting entry would make head equal tail: the ring would read empty and the 127
 * waiting ones would be lost. Such an entry is refused instead. */
bool ring_has_room(const spotd_policy_mgr_ctxt_t *c, const spotd_policy_mgr_inp_msg_t *e)
{
    if (c->count < SPOTD_POLICY_MGR_MAX_WAITING)
        return true;
    TVO_LOG(CAT, P_ERROR, "Input ring full (%d waiting). Dropping %s", c->count, e->command);
    return false;
}

void ring_push_tail(spotd_policy_mgr_ctxt_t *c, const spotd_policy_mgr_inp_msg_t *e)
{
    if (!ring_has_room(c, e))
        return;
    c->ring[c->tail] = *e;
    c->tail = (c->tail + 1) % SPOTD_POLICY_MGR_RING_SLOTS;
    c->count++;
}

void ring_push_front(spotd_policy_mgr_ctxt_t *c, const spotd_policy_mgr_inp_msg_t *e)
{
    if (!ring_has_room(c, e))
        return;
    c->head = (c->head + SPOTD_POLICY_MGR_RING_SLOTS - 1) % SPOTD_POLICY_MGR_RING_SLOTS;
    c->ring[c->head] = *e;
    c->count++;
}

/* Takes the head entry out (a copy: its slot may be reused). */
spotd_policy_mgr_inp_msg_t ring_pop(spotd_policy_mgr_ctxt_t *c)
{
    spotd_policy_mgr_inp_msg_t e = c->ring[c->head];
    c->head = (c->head + 1) % SPOTD_POLICY_MGR_RING_SLOTS;
    c->count--;
    return e;
}

/* ---- parsing ---- */

/* Fills `e` from the split pairs. Null, or why the message is refused: values that would be
 * cut (an asset id, a command, a DTMF sequence) or an asset id that leaves its folder. */
const char *fill_entry(__spotd_key_value_t *p, int n, spotd_policy_mgr_inp_msg_t *e)
{
    memset(e, 0, sizeof *e);
    e->segment_id = 1;
    if (!copy_whole(e->command, sizeof e->command, p[0].value))
        return "command longer than 255 characters";
    const bool live_hole = starts_with(e->command, "play_live_hole");
    for (int i = 1; i < n; i++) {
        const char *k = p[i].name, *v = p[i].value;
        if (starts_with(k, "assetid")) {
            /* the id names the file "<folder>/<id>.ts" */
            if (strchr(v, '/') || strstr(v, ".."))
                return "asset id with a path";
            if (!copy_whole(e->asset_id, sizeof e->asset_id, v))
                return "asset id longer than 127 characters";
        } else if (starts_with(k, "av_offset_in_ms")) {
            e->av_offset_ms = to_int(v);
        } else if (starts_with(k, "duration")) {
            e->duration_ms = to_int(v);
        } else if (starts_with(k, "segment_id")) {
            e->segment_id = to_int(v);
        } else if (starts_with(k, "timestamp")) {
            tvo_parseTime(v, &e->timestamp);
        } else if (starts_with(k, "offset_ms")) {
            e->offset_ms = to_int(v);
        } else if (starts_with(k, "offset")) {
            e->av_offset_ms = tvo_parseTimeOffset(v);
        } else if (starts_with(k, "cookie")) {
            copy_cut(e->cookie, sizeof e->cookie, v);
        } else if (starts_with(k, "do_seek")) {
            e->do_seek = to_int(v);
        } else if (starts_with(k, "segment_seek")) {
            e->segment_seek = to_int(v);
        } else if (starts_with(k, "byte_offset")) {
            e->byte_offset = strtoull(v, nullptr, 10);
        } else if (starts_with(k, "start_timecode_ms")) {
            e->start_timecode_ms = to_int(v);
        } else if (starts_with(k, "dtmf_sequence")) {
            if (!copy_whole(e->dtmf_sequence, sizeof e->dtmf_sequence, v))
                return "DTMF sequence longer than 31 characters";
        } else if (starts_with(k, "start_timestamp")) {
            tvo_parseTime(v, &e->start_timestamp);
            if (live_hole)
                e->timestamp = e->start_timestamp;
        } else if (starts_with(k, "end_timestamp")) {
            tvo_parseTime(v, &e->end_timestamp);
        } else if (starts_with(k, "type")) {
            if (starts_with(v, "at_file_bondary"))
                e->type = SPOTD_POLICY_TYPE_AT_FILE_BOUNDARY;
            else if (starts_with(v, "abs_time"))
                e->type = SPOTD_POLICY_TYPE_ABS_TIME;
        }
    }
    return nullptr;
}

/* ---- the play command ---- */

int create_play_new_file_msg(spotd_policy_mgr_ctxt_t *c, spotd_policy_mgr_inp_msg_t *e, char *text, int kind)
{
    char path[512];
    const char *type = "normal";
    snprintf(path, sizeof path, "%s/%s.ts", c->media_folder, e->asset_id);
    if (kind != SPOTD_POLICY_FILE_NORMAL || !file_present(path)) {
        if (kind == SPOTD_POLICY_FILE_LIVE_HOLE) {
            snprintf(path, sizeof path, "%s/%s.ts", c->live_hole_folder, e->asset_id);
            type = "rescue";
            e->segment_seek = 1;
            e->offset_ms = 0;
        } else {
            snprintf(path, sizeof path, "%s/%s.ts", c->rescue_folder, e->asset_id);
            if (kind == SPOTD_POLICY_FILE_RESCUE) {
                type = "rescue";
                e->segment_seek = 1;
                e->offset_ms = 0;
            }
        }
        if (!file_present(path))
            return SPOTD_POLICY_ASSET_MISSING;
    }

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    /* an entry without a time stamp reads -1 here (the difference saturates) */
    int late = (int)tvo_diffTime(&now, &e->timestamp);
    const bool want_seek = e->segment_seek == 1 ||
                           (e->do_seek == 1 && e->timestamp.tv_sec != 0 && late > kSeekLatenessMs);
    if (want_seek) {
        TVO_LOG(CAT, P_INFO, "SEEK to be done. curr_time=%ld, play_time=%ld, do_seek=%d, segment_seek=%d",
                (long)now.tv_sec, (long)e->timestamp.tv_sec, e->do_seek, e->segment_seek);
        clock_gettime(CLOCK_REALTIME, &now);
        int diff = (int)tvo_diffTime(&now, &e->timestamp);
        TVO_LOG(CAT, P_INFO, "Seek to diff_time = %d", diff);
        /* The file's whole slot has passed: playing it from its start would run it late over
         * whatever follows. */
        if (e->do_seek == 1 && e->timestamp.tv_sec != 0 && e->duration_ms > 0 && diff >= e->duration_ms) {
            TVO_LOG(CAT, P_ERROR, "%s: %s is %d ms late, past its duration of %d ms", __func__, e->asset_id, diff,
                    e->duration_ms);
            return SPOTD_POLICY_SEEK_FAILED;
        }
        if ((int64_t)e->duration_ms - diff > kMinSeekRestMs) {
            int base = e->do_seek == 1 ? diff : 0;
            if (e->duration_ms < base)
                return SPOTD_POLICY_SEEK_FAILED;
            int seek_offset = base + (e->segment_seek == 1 ? e->offset_ms : 0);
            TVO_LOG(CAT, P_INFO, "Do Seek: diff_time=%d absolute_time_offset_ms=%d, offset_ms=%d", base, e->offset_ms,
                    seek_offset);
            spotd_ts_seek_params_t sp;
            memset(&sp, 0, sizeof sp);
            snprintf(sp.path, sizeof sp.path, "%s", path);
            sp.start_time_code_ms = e->start_timecode_ms;
            sp.byte_offset = e->byte_offset;
            sp.offset_ms = seek_offset;
            sp.duration_ms = e->duration_ms;
            sp.video_pid = c->vid_pid;
            sp.frame_rate = c->frame_rate;
            sp.segment_flag = e->segment_seek == 1 ? 1 : 0;
            spotd_ts_seek_result sr;
            memset(&sr, 0, sizeof sr);
            uint64_t t0 = tvo_monotonic_ms();
            if (spotd_ts_seek(&sp, &sr) != 0)
                return SPOTD_POLICY_SEEK_FAILED;
            TVO_LOG(CAT, P_INFO, "Seek output: start_timecode=%d byte_offset=%lld time_taken=%dms",
                    sr.start_time_code_ms, (long long)sr.byte_offset, (int)(tvo_monotonic_ms() - t0));
            e->byte_offset = sr.byte_offset;
            e->start_timecode_ms = sr.start_time_code_ms;
            e->seek_offset_ms = base;
            e->duration_ms = e->duration_ms - base > kMinSoughtDurationMs ? e->duration_ms - base
                                                                           : kMinSoughtDurationMs;
        }
    }
    return snprintf(text, kPlayTextSize,
                    "command=play_new_file, filename=%s,cookie=%s,type=%s,byte_offset=%lld,start_timecode_ms=%d,"
                    "segment_id=%d,duration=%d,timestamp=%ld.%ld,seek_offset=%d",
                    path, e->cookie, type, (long long)e->byte_offset, e->start_timecode_ms, e->segment_id,
                    e->duration_ms, (long)e->timestamp.tv_sec, (long)e->timestamp.tv_nsec, e->seek_offset_ms);
}

/* Plays clips of `mgr` for `duration_ms` (-1: unknown) as files of `kind`. */
void policy_mgr_start_rescue_mode(spotd_policy_mgr_ctxt_t *c, int duration_ms, spotd_rescue_mgr_handle mgr, int kind)
{
    if (!mgr)
        return;
    spotd_rescue_mgr_update(mgr);
    spotd_rescue_outparams_t out[SPOTD_RESCUE_MGR_MAX_CLIPS];
    int n = spotd_rescue_mgr_schedule(mgr, duration_ms, out);
    for (int i = 0; i < n; i++) {
        spotd_policy_mgr_inp_msg_t e;
        memset(&e, 0, sizeof e);
        copy_cut(e.asset_id, sizeof e.asset_id, out[i].clip_name);
        copy_cut(e.cookie, sizeof e.cookie, out[i].clip_name);
        e.duration_ms = out[i].duration;
        e.segment_id = 0;
        char text[kPlayTextSize];
        int rc = create_play_new_file_msg(c, &e, text, kind);
        if (rc > 0)
            send_to_main_task(c, text);
        else if (rc == SPOTD_POLICY_SEEK_FAILED)
            TVO_LOG(CAT, P_ERROR, "%s: SEEK_FAILED for %s", __func__, e.asset_id);
        else
            TVO_LOG(CAT, P_ERROR, "%s: %s asset NOT found", __func__, e.asset_id);
    }
}

void send_dtmf(spotd_policy_mgr_ctxt_t *c, const spotd_policy_mgr_inp_msg_t *e)
{
    char text[512];
    if (strcmp(e->command, "play_dtmf_tone_at_time") == 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned ahead = tvo_diffTime(&e->timestamp, &now);
        snprintf(text, sizeof text,
                 "command=play_dtmf_tone_at_time, cookie=%s, dtmf_seq=%s, av_offset_in_ms=%u, timestamp=%ld.%ld",
                 e->cookie, e->dtmf_sequence, ahead, (long)e->timestamp.tv_sec, (long)e->timestamp.tv_nsec);
    } else {
        snprintf(text, sizeof text, "command=play_dtmf_tone, cookie=%s, dtmf_seq=%s, av_offset_in_ms=%d, timestamp=%ld.%ld",
                 e->cookie, e->dtmf_sequence, e->av_offset_ms, (long)e->timestamp.tv_sec, (long)e->timestamp.tv_nsec);
    }
    send_to_main_task(c, text);
}

void send_timed(spotd_policy_mgr_ctxt_t *c, const spotd_policy_mgr_inp_msg_t *e)
{
    char text[512];
    snprintf(text, sizeof text, "command=%s, timestamp=%ld.%ld", e->command, (long)e->timestamp.tv_sec,
             (long)e->timestamp.tv_nsec);
    send_to_main_task(c, text);
}

void policy_mgr_normal_state_hndle_msg(spotd_policy_mgr_ctxt_t *c, spotd_policy_mgr_inp_msg_t *e)
{
    const char *cmd = e->command;
    if (starts_with(cmd, "play_new_file")) {
        send_stop_if_pending(c);
        c->state = SPOTD_POLICY_MGR_PLAYING_MODE;
        char text[kPlayTextSize];
        int rc = create_play_new_file_msg(c, e, text, SPOTD_POLICY_FILE_NORMAL);
        if (rc > 0) {
            send_to_main_task(c, text);
        } else if (rc == SPOTD_POLICY_SEEK_FAILED) {
            TVO_LOG(CAT, P_ERROR, "%s: SEEK_FAILED for %s", __func__, e->asset_id);
        } else {
            TVO_LOG(CAT, P_ERROR, "%s: %s asset NOT found", __func__, e->asset_id);
            TVO_LOG(CAT, P_ERROR, "%s: Entering rescue mode in NORMAL playout", __func__);
            policy_mgr_start_rescue_mode(c, e->duration_ms < 1 ? -1 : e->duration_ms, c->rescue_mgr,
                                         SPOTD_POLICY_FILE_RESCUE);
            c->last_rescue_kind = SPOTD_POLICY_RESCUE_FOLDER;
            c->state = SPOTD_POLICY_MGR_RESCUE_MODE;
        }
    } else if (starts_with(cmd, "play_rescue") || starts_with(cmd, "play_live_hole")) {
        send_stop_if_pending(c);
        struct timespec now, start;
        clock_gettime(CLOCK_REALTIME, &now);
        start = now.tv_sec < e->start_timestamp.tv_sec ? e->start_timestamp : now;
        unsigned span = tvo_diffTime(&e->end_timestamp, &start);
        int duration = span > (unsigned)(INT_MAX - 1000) ? INT_MAX : (int)span + 1000;
        if (starts_with(cmd, "play_rescue")) {
            policy_mgr_start_rescue_mode(c, duration, c->rescue_mgr, SPOTD_POLICY_FILE_RESCUE);
            c->last_rescue_kind = SPOTD_POLICY_RESCUE_FOLDER;
        } else if (c->live_hole_onoff) {
            policy_mgr_start_rescue_mode(c, duration, c->live_hole_rescue_mgr, SPOTD_POLICY_FILE_LIVE_HOLE);
            c->last_rescue_kind = SPOTD_POLICY_RESCUE_LIVE_HOLE;
        } else {
            TVO_LOG(CAT, P_ERROR, "Received play_live_hole when rescue_live_hole_onoff_flag is not set in CONFIG");
        }
    } else if (starts_with(cmd, "play_stopi")) {
        /* the stop goes out at the time of the next waiting command */
        c->state = SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE;
    } else if (starts_with(cmd, "liveon_break") || starts_with(cmd, "liveoff_break")) {
        send_stop_if_pending(c);
        send_timed(c, e);
    } else if (starts_with(cmd, "liveon") || starts_with(cmd, "liveoff")) {
        send_timed(c, e);
    } else if (starts_with(cmd, "play_dtmf_tone")) {
        send_dtmf(c, e);
    } else {
        TVO_LOG(CAT, P_ERROR, "%s: Unexpected Msg Received %s", __func__, cmd);
    }
}

void start_rescue_after_handshake(spotd_policy_mgr_ctxt_t *c)
{
    if (c->last_rescue_kind == SPOTD_POLICY_RESCUE_LIVE_HOLE) {
        policy_mgr_start_rescue_mode(c, -1, c->live_hole_rescue_mgr, SPOTD_POLICY_FILE_LIVE_HOLE);
    } else {
        policy_mgr_start_rescue_mode(c, -1, c->rescue_mgr, SPOTD_POLICY_FILE_RESCUE);
        c->last_rescue_kind = SPOTD_POLICY_RESCUE_FOLDER;
    }
    c->state = SPOTD_POLICY_MGR_RESCUE_MODE;
}

/* Handles the ring from its head while the state lets entries go on. */
void spotd_pol_mgr_handle_inp_message(spotd_policy_mgr_ctxt_t *c)
{
    while (!ring_empty(c)) {
        const spotd_policy_mgr_inp_msg_t *head = &c->ring[c->head];
        const char *cmd = head->command;
        if (strcmp(cmd, "rescue_start_after_handshake") == 0) {
            ring_pop(c);
            TVO_LOG(CAT, P_ERROR, "%s: Entering Rescue", __func__);
            start_rescue_after_handshake(c);
            continue;
        }
        if ((strcmp(cmd, "liveon") == 0 || strcmp(cmd, "liveoff") == 0) && head->type == SPOTD_POLICY_TYPE_ABS_TIME) {
            ring_pop(c);
            TVO_LOG(CAT, P_DEBUG, "In %s: DOING NOTHING", __func__);
            if (c->state == SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE)
                return;
            continue;
        }
        switch (c->state) {
        case SPOTD_POLICY_MGR_NORMAL_MODE:
        case SPOTD_POLICY_MGR_PLAYING_MODE: {
            spotd_policy_mgr_inp_msg_t e = ring_pop(c);
            c->last_rescue_kind = SPOTD_POLICY_RESCUE_NONE;
            policy_mgr_normal_state_hndle_msg(c, &e);
            if (c->state == SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE)
                return;
            break;
        }
        case SPOTD_POLICY_MGR_RESCUE_MODE:
            if (starts_with(cmd, "liveon") || starts_with(cmd, "liveoff") || starts_with(cmd, "play_dtmf_tone")) {
                spotd_policy_mgr_inp_msg_t e = ring_pop(c);
                policy_mgr_normal_state_hndle_msg(c, &e);
            } else if (starts_with(cmd, "play_stopi") || starts_with(cmd, "play_new_file") ||
                       starts_with(cmd, "play_rescue") || starts_with(cmd, "play_live_hole")) {
                c->state = SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE;
                return;
            } else {
                /* neither handled here nor waited for: left at the head it would hold the
                 * ring (and this loop) for good */
                spotd_policy_mgr_inp_msg_t e = ring_pop(c);
                TVO_LOG(CAT, P_ERROR, "%s: Unexpected Msg Received %s", __func__, e.command);
            }
            break;
        default:
            return;
        }
    }
}

void handle_text(spotd_policy_mgr_ctxt_t *c, char *text)
{
    TVO_LOG(CAT, P_INFO, "spotd_policy_mgr: msg: %s", text);
    static thread_local __spotd_key_value_t pairs[SPOTD_POLICY_MGR_MAX_PAIRS];
    int n = spotd_util_parse_key_value(text, pairs, SPOTD_POLICY_MGR_MAX_PAIRS);
    if (n < 1) {
        TVO_LOG(CAT, P_ERROR, "%s: no name=value pair, ignored", __func__);
        return;
    }
    spotd_policy_mgr_inp_msg_t e;
    if (const char *why = fill_entry(pairs, n, &e)) {
        TVO_LOG(CAT, P_ERROR, "%s: Refused %.64s: %s", __func__, pairs[0].value, why);
        return;
    }
    if (strcmp(e.command, "rescue_start") == 0)
        send_to_main_task(c, "command=rescue_start_check_state_for_handshake");
    else if (strcmp(e.command, "rescue_start_after_handshake") == 0)
        ring_push_front(c, &e);
    else
        ring_push_tail(c, &e);
    spotd_pol_mgr_handle_inp_message(c);
}

void *spotd_policy_mgr_task(void *arg)
{
    auto *c = static_cast<spotd_policy_mgr_ctxt_t *>(arg);
    prctl(PR_SET_NAME, "spotd_pol_mgr", 0, 0, 0);
    TVO_LOG(CAT, P_INFO, "Pol Mgr Thrd Id: %d", (int)syscall(SYS_gettid));
    static thread_local char buf[SPOTD_POLICY_MGR_Q_MSG_SIZE + 1];
    for (;;) {
        ssize_t n;
        if (ring_empty(c) || c->state != SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE) {
            n = mq_receive(c->queue, buf, SPOTD_POLICY_MGR_Q_MSG_SIZE, nullptr);
        } else {
            struct timespec deadline = c->ring[c->head].timestamp;
            /* a time before 1970 is as past as any: the receive would refuse it */
            if (deadline.tv_sec < 0)
                deadline = {0, 0};
            n = mq_timedreceive(c->queue, buf, SPOTD_POLICY_MGR_Q_MSG_SIZE, nullptr, &deadline);
        }
        if (n < 0) {
            if (errno == ETIMEDOUT) {
                if (c->state == SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE) {
                    c->stop_pending = 1;
                    c->state = SPOTD_POLICY_MGR_PLAYING_MODE;
                    spotd_pol_mgr_handle_inp_message(c);
                } else {
                    TVO_LOG(CAT, P_ERROR, "Timeout event occurs when STATE is NOT SPOTD_POLICY_MGR_WAIT_FOR_TIMEOUT_MODE");
                }
                continue;
            }
            if (errno == EINTR)
                continue;
            TVO_LOG(CAT, P_ERROR, "%s:mq_receive FAILED: %s", __func__, strerror(errno));
            exit(1);
        }
        buf[n] = '\0';
        if (strcmp(buf, "quit") == 0)
            return nullptr;
        if (buf[0] == '\0')
            continue;
        handle_text(c, buf);
    }
}

} // namespace

spotd_policy_mgr_ctxt_t *spotd_policy_mgr_init(uintptr_t main_task)
{
    auto *c = static_cast<spotd_policy_mgr_ctxt_t *>(calloc(1, sizeof(spotd_policy_mgr_ctxt_t)));
    if (!c)
        return nullptr;
    struct timeval tv = {0, 500 * 1000};
    select(0, nullptr, nullptr, nullptr, &tv);
    c->main_task = main_task;

    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = SPOTD_POLICY_MGR_Q_MSGS;
    attr.mq_msgsize = SPOTD_POLICY_MGR_Q_MSG_SIZE;
    /* owner and group only: the asset ids it takes name files to play */
    c->queue = tvo_mq_create(SPOTD_POLICY_MGR_QUEUE_NAME, 0, 0660, &attr);
    if (c->queue == (mqd_t)-1) {
        TVO_LOG(CAT, P_ERROR, "Unable to open msgq %s in %s", SPOTD_POLICY_MGR_QUEUE_NAME, __func__);
        free(c);
        return nullptr;
    }

    int pids[8] = {0};
    int np = spotd_config_aud_pids(pids);
    c->num_aud_pids = np < 8 ? np : 8;
    memcpy(c->aud_pids, pids, sizeof c->aud_pids);
    c->vid_pid = spotd_config_vid_pid();
    copy_cut(c->media_folder, sizeof c->media_folder, spotd_config_avfiles_path());
    copy_cut(c->rescue_folder, sizeof c->rescue_folder, spotd_config_rescue_files_path());
    c->live_hole_onoff = spotd_config_rescue_live_hole_onoff_flag();
    if (c->live_hole_onoff == 1) {
        copy_cut(c->live_hole_folder, sizeof c->live_hole_folder, spotd_config_rescue_live_hole_filespath());
        c->live_hole_rescue_mgr = spotd_rescue_mgr_init(c->live_hole_folder);
        if (!c->live_hole_rescue_mgr) {
            TVO_LOG(CAT, P_FATAL, "Live Rescue Folder does not have any clips. ABORTING");
            abort();
        }
    }
    c->rescue_mgr = spotd_rescue_mgr_init(c->rescue_folder);
    if (!c->rescue_mgr) {
        TVO_LOG(CAT, P_FATAL, "Rescue Folder does not have any clips");
        abort();
    }
    c->state = SPOTD_POLICY_MGR_NORMAL_MODE;
    int fr = 0;
    spotd_util_get_vid_params_from_outvidtype(spotd_config_vid_out_format(), nullptr, nullptr, &fr);
    c->frame_rate = fr > 0 ? fr : 2500;

    if (pthread_create(&c->thread, nullptr, spotd_policy_mgr_task, c) != 0) {
        TVO_LOG(CAT, P_ERROR, "Unable to create policy manager thread ");
        mq_close(c->queue);
        mq_unlink(SPOTD_POLICY_MGR_QUEUE_NAME);
        spotd_rescue_mgr_deinit(c->live_hole_rescue_mgr);
        spotd_rescue_mgr_deinit(c->rescue_mgr);
        free(c);
        return nullptr;
    }
    return c;
}

void spotd_policy_mgr_deinit(spotd_policy_mgr_ctxt_t *c)
{
    if (!c)
        return;
    const char quit[] = "quit";
    mq_send(c->queue, quit, sizeof quit, 0);
    pthread_join(c->thread, nullptr);
    mq_close(c->queue);
    mq_unlink(SPOTD_POLICY_MGR_QUEUE_NAME);
    spotd_rescue_mgr_deinit(c->live_hole_rescue_mgr);
    spotd_rescue_mgr_deinit(c->rescue_mgr);
    free(c);
}
