/* The media player engine's main task (see spotd_main_task.h). */
#include "spotd_main_task.h"

#include "spotd_bufq.h"
#include "spotd_components.h"
#include "spotd_island.h"
#include "spotd_player_cmd.h"
#include "spotd_rescue_mgr.h"
#include "spotd_config.h"
#include "splicer_config.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_relay.h"
#include "tvo_time.h"
#include "tvo_util.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <sys/prctl.h>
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

namespace {

struct spotd_main_task_ctxt_t {
    int state; /* first word: the renderer reads it through the context's address */
    mqd_t queue;
    pthread_t thread;
    int read_index;
    int write_index;
    int queued;
    spotd_player_cmd_t ring[SPOTD_RING_ENTRIES];
    uintptr_t ts;
    uintptr_t auddec;
    int num_tracks;
    uintptr_t aud_es_q[SPOTD_MAX_AUD_TRACKS];
    uintptr_t pcm_q[SPOTD_MAX_AUD_TRACKS];
    uintptr_t viddec;
    uintptr_t vid_es_q;
    uintptr_t frame_q;
    uintptr_t av_render;
    uintptr_t aud_render;
    spotd_rescue_mgr_handle rescue_mgr;
    int rescue_for_missing_ads;
    int mode;
    char media_folder[128];
    char rescue_folder[128];
    spotd_island_ctx *islands;
    struct timespec splice_time; /* monotonic */
    int splice_delay;
    int aborting;
    int break_pending;
    char break_cmd[256];
    struct timespec break_time;
    int adjust_last_file;
    int max_island_adjustment;
    EventHandler *event_handler;
    int frame_rate; /* frames per 100 s */
    spotd_squeeze_q_t *squeeze;
};

spotd_main_task_ctxt_t *g_ctx = nullptr;

/* The state word is read by other threads (the renderer through its address, callers through
 * spotd_main_task_get_state) with atomic loads; only the task writes it, through here. */
void set_state(spotd_main_task_ctxt_t *c, int state) { __atomic_store_n(&c->state, state, __ATOMIC_RELAXED); }

const char *queue_name(int mode)
{
    return mode == SPOTD_MODE_LOCALIZATION ? SPOTD_MAIN_TASK_Q_LOCALIZATION : SPOTD_MAIN_TASK_Q_PLAYOUT;
}

/* Opens `name`, sends `len` bytes at `prio`, closes. `open_fail` is logged (with the name)
 * at 300 when the queue cannot be opened; null: lost silently. */
int send_to_queue(const char *name, int oflag, const char *text, int len, unsigned prio, const char *open_fail)
{
    int rc = tvo_mq_post(name, oflag, text, len, prio);
    if (rc == TVO_MQ_POST_NO_QUEUE && open_fail)
        TVO_LOG(CAT, P_ERROR, open_fail, name);
    return rc == 0 ? 0 : -1;
}

const char kSkip[] = "Could not open %s message queue. Skipping sending message.";

int64_t ts_to_ms(const struct timespec &t) { return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000; }

/* "%d.%ld" of a command's time text. */
struct timespec parse_time_text(const char *text)
{
    struct timespec t = {0, 0};
    int s = 0;
    long f = 0;
    if (sscanf(text, "%d.%ld", &s, &f) >= 1) {
        t.tv_sec = s;
        t.tv_nsec = f;
    }
    return t;
}

void tsparse_send(spotd_main_task_ctxt_t *c, const char *text)
{
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", text);
    spotd_tsparse_send_msg(c->ts, buf, (int)strlen(buf) + 1);
}

void handle_liveonoff(spotd_main_task_ctxt_t *c, int on)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t now_ms = (uint64_t)ts_to_ms(now);
    int units = spotd_av_render_get_frames_qed_at_driver(c->av_render);
    if (!on)
        units += spotd_ts_get_vid_frames_qed(c->ts) + tvo_player_sc_GetNumScalarInpOutBufs() + 25;
    int added = (int)((int64_t)units * 100000 / c->frame_rate);
    unsigned long long t = now_ms + (uint64_t)added;
    char msg[128];
    snprintf(msg, sizeof msg, on ? "liveon %llu" : "liveoff %llu", t);
    send_to_queue(SPOTD_VCAPTURE_QUEUE, O_WRONLY, msg, (int)strlen(msg) + 1, 0, kSkip);
    snprintf(msg, sizeof msg, on ? "switch_to_secondary %llu" : "switch_to_primary %llu", t);
    spotd_send_msg_to_aloop(msg, (int)strlen(msg));
    if (on)
        TVO_LOG(CAT, P_INFO, "Received LIVEON cmd at [%d.%d] liveon_ts=%llu, buffering=%d", (int)now.tv_sec,
                (int)(now.tv_nsec / 1000000), t, added);
    else
        TVO_LOG(CAT, P_INFO, "Received LIVEOFF cmd at [%d.%d] liveoff_ts=%llu, buffering=%d", (int)now.tv_sec,
                (int)(now.tv_nsec / 1000000), t, added);
}

void start_playing_new_av(spotd_main_task_ctxt_t *c)
{
    spotd_player_cmd_t e = c->ring[c->read_index];
    c->read_index = (c->read_index + 1) % SPOTD_RING_ENTRIES;
    c->queued--;

    if (c->break_pending == 1) {
        int64_t t = ts_to_ms(parse_time_text(e.timestamp));
        int64_t brk = ts_to_ms(c->break_time);
        if (strcmp(c->break_cmd, "liveon_break") == 0) {
            t += (int64_t)e.seek_offset + e.duration - 20;
            if (brk - t <= 0) {
                handle_liveonoff(c, 1);
                c->break_pending = 0;
            }
        } else if (strcmp(c->break_cmd, "liveoff_break") == 0) {
            if (brk - t <= 0) {
                handle_liveonoff(c, 0);
                c->break_pending = 0;
            }
        }
    }

    char msg[1024];
    snprintf(msg, sizeof msg,
             "command=ts_parse, filename=%s, cookie=%s, byte_offset=%lld, start_timecode_ms=%d, duration=%d, "
             "segment_id=%d, timestamp=%s, last_file_in_island=%d, seek_offset=%d",
             e.filename, e.cookie, (long long)e.byte_offset, e.start_timecode_ms, e.duration, e.segment_id,
             e.timestamp, e.last_file_in_island, e.seek_offset);
    spotd_tsparse_send_msg(c->ts, msg, (int)strlen(msg) + 1);

    snprintf(msg, sizeof msg, "command=play_started, cookie=%s, seek_offset=%d", e.cookie, e.seek_offset);
    send_to_queue(SPOTD_GEL_QUEUE, O_RDWR | O_NONBLOCK, msg, (int)strlen(msg) + 1, 1, nullptr);
}

void start_if_idle(spotd_main_task_ctxt_t *c)
{
    if (c->state == SPOTD_STATE_IDLE && c->queued > 0) {
        start_playing_new_av(c);
        set_state(c, SPOTD_STATE_PLAYING);
    }
}

/* Appends to the ring. A full ring refuses the file: overwriting would drop a file that is
 * still waiting and make the count disagree with the indexes. */
int queue_file(spotd_main_task_ctxt_t *c, const spotd_player_cmd_t *cmd)
{
    if (c->queued >= SPOTD_RING_ENTRIES) {
        TVO_LOG(CAT, P_ERROR, "Play queue full (%d files). Dropping %s", SPOTD_RING_ENTRIES, cmd->filename);
        return -1;
    }
    spotd_player_cmd_t &e = c->ring[c->write_index];
    memset(&e, 0, sizeof e);
    memcpy(e.command, cmd->command, sizeof e.command);
    memcpy(e.filename, cmd->filename, sizeof e.filename);
    e.av_offset_in_ms = cmd->av_offset_in_ms;
    memcpy(e.cookie, cmd->cookie, sizeof e.cookie);
    memcpy(e.type, cmd->type, sizeof e.type);
    e.byte_offset = cmd->byte_offset;
    e.seek_offset = cmd->seek_offset;
    e.segment_id = cmd->segment_id;
    e.start_timecode_ms = cmd->start_timecode_ms;
    e.duration = cmd->duration;
    memcpy(e.timestamp, cmd->timestamp, sizeof e.timestamp);
    e.last_file_in_island = cmd->last_file_in_island;
    c->write_index = (c->write_index + 1) % SPOTD_RING_ENTRIES;
    c->queued++;
    return 0;
}

void clear_ring(spotd_main_task_ctxt_t *c)
{
    c->read_index = c->write_index = c->queued = 0;
    memset(c->ring, 0, sizeof c->ring);
}

void stop_play_immediate(spotd_main_task_ctxt_t *c) { tsparse_send(c, "command=ts_stop_parse"); }

void island_queue_file(void *ctx, const spotd_player_cmd_t *e) { queue_file((spotd_main_task_ctxt_t *)ctx, e); }
void island_start_if_idle(void *ctx) { start_if_idle((spotd_main_task_ctxt_t *)ctx); }

void on_ts_parse_eof(spotd_main_task_ctxt_t *c)
{
    if (c->queued > 0) {
        start_playing_new_av(c);
        set_state(c, SPOTD_STATE_PLAYING);
        return;
    }
    set_state(c, SPOTD_STATE_IDLE);
    if (c->mode == SPOTD_MODE_PLAYOUT) {
        TVO_LOG(CAT, P_ERROR, "No file queued to PLAY. RESCUE");
        const char msg[] = "command=rescue_start";
        send_to_queue(SPOTD_POLICY_MGR_QUEUE, O_WRONLY, msg, (int)sizeof msg, 0, kSkip);
    } else {
        tsparse_send(c, "command=ts_reset_local_parse");
        if (splicer_config_ts_ip_input_flag()) {
            const char msg[] = "adec_start_decode";
            spotd_send_msg_to_rova_ird_decoder_comp(msg, (int)sizeof msg);
        }
    }
}

void set_splice_time(spotd_main_task_ctxt_t *c, const spotd_player_cmd_t *cmd)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t now_ms = ts_to_ms(now);
    /* 64-bit throughout: the monotonic milliseconds pass 32 bits after 49 days up */
    int64_t d = (int64_t)cmd->splice_clock_ts - now_ms;
    if ((uint64_t)cmd->splice_clock_ts > (uint64_t)INT64_MAX || d < 0)
        d = 0;
    if (d > INT_MAX)
        d = INT_MAX;
    int delay = (int)d;
    TVO_LOG(CAT, P_INFO, "Splice after %d ms. Got time %llu, curr_time %llu", delay,
            (unsigned long long)cmd->splice_clock_ts, (unsigned long long)now_ms);
    c->splice_delay = delay;
    c->splice_time = now;
    tvo_addTime(&c->splice_time, (unsigned)delay);
    adp_set_nw_pcm_level(cmd->max_nw_pcm_val);
}

void handle_stopi(spotd_main_task_ctxt_t *c)
{
    if (c->mode != SPOTD_MODE_LOCALIZATION) {
        TVO_LOG(CAT, P_ERROR, "STOPI receved when spotd mode is NOT localization");
    } else if (c->state == SPOTD_STATE_PLAYING) {
        spotd_av_render_set_abort_offset_time(c->av_render, &c->splice_time);
        if (c->splice_time.tv_sec < 1) {
            stop_play_immediate(c);
            set_state(c, SPOTD_STATE_STOPPING);
        } else {
            char msg[256];
            snprintf(msg, sizeof msg, "command=ts_stop_local_parse, timestamp=%d.%ld", (int)c->splice_time.tv_sec,
                     c->splice_time.tv_nsec);
            tsparse_send(c, msg);
            snprintf(msg, sizeof msg, "viddec_stop_local_pb %d.%ld", (int)c->splice_time.tv_sec,
                     c->splice_time.tv_nsec);
            send_to_queue(SPOTD_VIDDEC_QUEUE, O_WRONLY, msg, (int)strlen(msg) + 1, 0, kSkip);
            const char ab[] = "aloop_abort_play";
            spotd_send_msg_to_aloop(ab, (int)strlen(ab));
        }
        c->aborting = 1;
    }
    clear_ring(c);
    c->splice_time = {0, 0};
}

void handle_playi(spotd_main_task_ctxt_t *c, spotd_localization_msg_t *isl)
{
    if (c->aborting) {
        TVO_LOG(CAT, P_INFO, "Ignoring PLAYI in ABORTING state");
        return;
    }
    if (isl->island_duration > 0) {
        char msg[64];
        snprintf(msg, sizeof msg, "set_idle_duration %d", isl->island_duration);
        send_to_queue(SPOTD_FPDETECT_QUEUE, O_RDWR | O_NONBLOCK, msg, (int)strlen(msg) + 1, 0, nullptr);
    }
    spotd_av_render_set_play_offset_time(c->av_render, &c->splice_time);
    spotd_localization_msg_handler(c->islands, isl);
    if (isl->num_ads > 0) {
        if (splicer_config_ts_ip_input_flag()) {
            const char msg[] = "adec_pause_decode";
            spotd_send_msg_to_rova_ird_decoder_comp(msg, (int)sizeof msg);
        }
        spotd_island_enqueue(c->islands, isl);
    }
    c->splice_time = {0, 0};
}

void handle_dtmf(spotd_main_task_ctxt_t *c, const spotd_player_cmd_t *cmd)
{
    (void)c;
    char msg[256];
    snprintf(msg, sizeof msg, "play_dtmf_tone %s %d %s", cmd->dtmf_seq, cmd->av_offset_in_ms, cmd->cookie);
    if (strcmp(cmd->command, "play_dtmf_tone_at_time") == 0)
        spotd_send_msg_to_aloop(msg, (int)strlen(msg));
    else
        send_to_queue(SPOTD_AUDRENDER_QUEUE, O_WRONLY, msg, (int)strlen(msg) + 1, 0, kSkip);
}

void handle_play_dve(spotd_main_task_ctxt_t *c, const spotd_player_cmd_t *cmd)
{
    DynamicSqueezeMsgParams p;
    p.kind = SQUEEZE_MSG_DVE;
    p.offset = (int32_t)((int64_t)cmd->offset * c->frame_rate / 100000);
    p.duration = (int32_t)((int64_t)cmd->duration * c->frame_rate / 100000);
    p.crop.x = cmd->squeeze_x;
    p.crop.y = cmd->squeeze_y;
    p.crop.target_width = cmd->squeeze_width;
    p.crop.target_height = cmd->squeeze_height;
    p.cookie = cmd->cookie;
    p.primary_cookie = cmd->primary_cookie;
    char asset[256] = {0};
    get_assetid(cmd->filename, asset);
    p.asset_id = asset;
    c->squeeze->PutMsg(p);
}

#define TEARDOWN(call, name)                 \
    do {                                     \
        printf("Do " name "\n");             \
        call;                                \
        printf(name " Done.\n");             \
        fflush(stdout);                      \
    } while (0)

/* Stops and frees the components, each after the ones that feed on it: the TS parse, the
 * renderer, the audio render (the renderer drives it; it reads the decoders' PCM queues and
 * writes into the audio loop's pipe), the decoders. */
void teardown_components(spotd_main_task_ctxt_t *c)
{
    TEARDOWN(spotd_ts_deinit(c->ts), "spotd_ts_deinit");
    c->ts = 0;
    TEARDOWN(av_render_deinit(c->av_render), "av_render_deinit");
    c->av_render = 0;
    TEARDOWN(aud_render_comp_deinit(c->aud_render), "aud_render_comp_deinit");
    c->aud_render = 0;
    TEARDOWN(spotd_auddec_deinit(c->auddec), "spotd_auddec_deinit");
    c->auddec = 0;
    TEARDOWN(spotd_viddec_deinit(c->viddec), "spotd_viddec_deinit");
    c->viddec = 0;
}

void *task_main(void *arg)
{
    auto *c = static_cast<spotd_main_task_ctxt_t *>(arg);
    prctl(PR_SET_NAME, "spotd-main_task", 0, 0, 0);
    TVO_LOG(CAT, P_INFO, "Spotd Main Task: %d", (int)syscall(SYS_gettid));
    static thread_local char buf[SPOTD_MAIN_TASK_Q_MSG_SIZE + 1];
    for (;;) {
        ssize_t n = mq_receive(c->queue, buf, SPOTD_MAIN_TASK_Q_MSG_SIZE, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            TVO_LOG(CAT, P_ERROR, "%s:mq_receive FAILED: %s", __func__, strerror(errno));
            exit(1);
        }
        buf[n] = '\0';
        TVO_LOG(CAT, P_INFO, "RCVD_MSG in %s:%s", __func__, buf);
        spotd_player_cmd_t cmd;
        spotd_localization_msg_t isl;
        int id = spotd_player_cmd_parse(buf, (size_t)n, &cmd, &isl);
        switch (id) {
        case SPOTD_CMD_PLAY_NEW_FILE:
            queue_file(c, &cmd);
            start_if_idle(c);
            break;
        case SPOTD_CMD_LIVEON_BREAK:
        case SPOTD_CMD_LIVEOFF_BREAK:
            c->break_pending = 1;
            snprintf(c->break_cmd, sizeof c->break_cmd, "%s",
                     id == SPOTD_CMD_LIVEON_BREAK ? "liveon_break" : "liveoff_break");
            c->break_time = parse_time_text(cmd.timestamp);
            break;
        case SPOTD_CMD_LIVEON:
            handle_liveonoff(c, 1);
            break;
        case SPOTD_CMD_LIVEOFF:
            handle_liveonoff(c, 0);
            break;
        case SPOTD_CMD_SET_AFP_DETECT_OFFSET:
            set_splice_time(c, &cmd);
            break;
        case SPOTD_CMD_RESCUE_START_CHECK_STATE_FOR_HANDSHAKE:
            if (c->state == SPOTD_STATE_IDLE) {
                const char msg[] = "command=rescue_start_after_handshake";
                send_to_queue(SPOTD_POLICY_MGR_QUEUE, O_WRONLY | O_NONBLOCK, msg, (int)sizeof msg, 0, nullptr);
            }
            break;
        case SPOTD_CMD_TS_PARSE_EOF:
            on_ts_parse_eof(c);
            break;
        case SPOTD_CMD_STOPI:
            handle_stopi(c);
            break;
        case SPOTD_CMD_PLAY_STOPI: {
            if (c->state == SPOTD_STATE_PLAYING) {
                stop_play_immediate(c);
                set_state(c, SPOTD_STATE_STOPPING);
            } else {
                set_state(c, SPOTD_STATE_IDLE);
            }
            clear_ring(c);
            DynamicSqueezeMsgParams p;
            p.kind = SQUEEZE_MSG_STOP;
            c->squeeze->PutMsg(p);
            break;
        }
        case SPOTD_CMD_QUIT_PLAY:
            teardown_components(c);
            return nullptr;
        case SPOTD_CMD_PLAYI:
            handle_playi(c, &isl);
            break;
        case SPOTD_CMD_VID_DISP_COMPLETED:
            spotd_localization_send_msg_to_asrund(c->islands, cmd.filename, cmd.timestamp, cmd.tot_vid_milliseconds,
                                                  cmd.cookie, c->aborting);
            c->aborting = 0;
            break;
        case SPOTD_CMD_PLAY_DTMF_TONE:
            handle_dtmf(c, &cmd);
            break;
        case SPOTD_CMD_CROP_RESIZE:
            spotd_av_render_set_crop_height(c->av_render, cmd.height);
            spotd_viddec_set_scalar_resize_height(c->viddec, cmd.resize, cmd.squeeze_height);
            break;
        case SPOTD_CMD_PLAY_DVE:
            handle_play_dve(c, &cmd);
            break;
        default:
            break;
        }
    }
}

[[noreturn]] void fail(int prio, const char *text)
{
    TVO_LOG(CAT, prio, "%s", text);
    abort();
}

void create_components(spotd_main_task_ctxt_t *c, void *display_controller, void *display_queue)
{
    __spotd_bypassd_init_params_t st;
    st.playing_state = spotd_config_bypassd_player_playing_state();
    st.rescue_state = spotd_config_bypassd_player_rescue_state();
    st.timeout_state = spotd_config_bypassd_player_timeout_state();
    st.fatal_state = spotd_config_bypassd_player_fatal_state();
    st.liveon_state = spotd_config_bypassd_liveon_state();
    if (spotd_bypassd_init(&st) < 0) {
        TVO_LOG(CAT, P_FATAL, "In %s:%s:%d: Bypassd init failed. ABORTING.", __FILE__, __func__, __LINE__);
        abort();
    }
    c->ts = spotd_ts_init(spotd_on_ts_parse_eof, c, c->squeeze);
    /* every file goes through the TS parse: an engine without it cannot play anything */
    if (!c->ts)
        fail(P_ERROR, "ts_hndl init FAILED");

    TVO_LOG(CAT, P_INFO, "Doing audio dec inint \n");
    c->auddec = spotd_auddec_init();
    if (!c->auddec)
        fail(P_ERROR, "spotd_auddec_init init FAILED");
    TVO_LOG(CAT, P_INFO, "Doing  auddec_comp_start_play\n");
    auddec_comp_start_play(c->auddec);

    TVO_LOG(CAT, P_INFO, "Doing  spotd_viddec_init\n");
    c->viddec = spotd_viddec_init(c->squeeze);
    snprintf(c->media_folder, sizeof c->media_folder, "%s", spotd_config_avfiles_path());
    snprintf(c->rescue_folder, sizeof c->rescue_folder, "%s", spotd_config_rescue_files_path());
    c->rescue_for_missing_ads = spotd_config_rescue_for_missing_ads();
    if (!c->viddec)
        fail(P_ERROR, "spotd_viddec_init FAILED");
    printf("Doing  viddec_comp_start_play\n");
    viddec_comp_start_play(c->viddec);

    __aud_render_init_params_t ar;
    ar.aud_inp_type = spotd_config_aud_inp_type();
    ar.num_aud_pids = spotd_config_num_aud_pids();
    ar.silence_adj_in_ms = spotd_config_silence_adj_in_ms();
    ar.dtmf_track = spotd_config_dtmf_track();
    c->aud_render = audio_render_init(&ar);

    av_render_init_params_t av;
    memset(&av, 0, sizeof av);
    viddec_get_out_frame_buf_params(c->viddec, &av.frame_width, &av.frame_height, &av.num_scaler_out_bufs);
    av.aud_render = c->aud_render;
    av.mode = c->mode == SPOTD_MODE_LOCALIZATION ? 2 : 1;
    av.state = &c->state;
    memcpy(av.rescue_folder, c->rescue_folder, sizeof av.rescue_folder);
    av.display_controller = display_controller;
    av.display_queue = display_queue;
    /* the TS parse's thread, already running, asks the renderer for its frames (deferred stop) */
    __atomic_store_n(&c->av_render, av_render_init(&av), __ATOMIC_RELEASE);
    if (!c->av_render)
        fail(P_ERROR, "av_render_init FAILED");
    TVO_LOG(CAT, P_INFO, "==================Av render Init done successfully");

    auddec_comp_get_inp_out_bufq_hndls(c->auddec, &c->num_tracks, c->aud_es_q, c->pcm_q);
    viddec_comp_get_inp_out_bufq_hndls(c->viddec, &c->vid_es_q, &c->frame_q);
    spotd_av_render_set_inpbufq_hndls(c->av_render, c->frame_q);
    spotd_aud_render_set_inpbufq_hndls(c->aud_render, c->num_tracks, c->pcm_q);
    if (spotd_ts_set_tsout_bufq_hndls(c->ts, c->num_tracks, c->aud_es_q, c->vid_es_q) == -1)
        fail(P_ERROR, "spotd_ts_set_tsout_bufq_hndls FAILED.. ABORTING");

    if (c->mode == SPOTD_MODE_LOCALIZATION && c->rescue_for_missing_ads == 1) {
        c->rescue_mgr = spotd_rescue_mgr_init(c->rescue_folder);
        if (!c->rescue_mgr)
            fail(P_ERROR, "spotd_rescue_mgr_init FAILED.. ABORTING");
    }
}

/* A start that cannot be completed: the components' threads already run and the caller goes on
 * to tear down what they use (display, audio loop), so they are stopped and joined here, and the
 * queue and the context go too. */
void abandon_init(spotd_main_task_ctxt_t *c)
{
    teardown_components(c);
    spotd_island_destroy(c->islands);
    spotd_rescue_mgr_deinit(c->rescue_mgr);
    if (c->queue != (mqd_t)-1) {
        mq_close(c->queue);
        mq_unlink(queue_name(c->mode));
    }
    delete c->squeeze;
    if (g_ctx == c)
        g_ctx = nullptr;
    free(c);
}

} // namespace

uintptr_t spotd_main_task_init(int mode, void *display_controller, void *display_queue, EventHandler *event_handler)
{
    auto *c = static_cast<spotd_main_task_ctxt_t *>(calloc(1, sizeof(spotd_main_task_ctxt_t)));
    if (!c)
        return 0;
    g_ctx = c;
    c->queue = (mqd_t)-1;
    c->mode = mode;
    c->event_handler = event_handler;
    int w = 0, h = 0, fr = 0;
    spotd_util_get_vid_params_from_outvidtype(spotd_config_vid_out_format(), &w, &h, &fr);
    c->frame_rate = fr > 0 ? fr : 2500;
    c->squeeze = new spotd_squeeze_q_t();

    create_components(c, display_controller, display_queue);

    /* the island queue (4 islands) lives in the island module */
    spotd_island_config_t icfg;
    memset(&icfg, 0, sizeof icfg);
    icfg.localization = mode == SPOTD_MODE_LOCALIZATION;
    memcpy(icfg.media_folder, c->media_folder, sizeof icfg.media_folder);
    memcpy(icfg.rescue_folder, c->rescue_folder, sizeof icfg.rescue_folder);
    icfg.rescue_for_missing_ads = c->rescue_for_missing_ads;
    icfg.rescue_mgr = c->rescue_mgr;
    icfg.start_timecode_ms = spotd_config_localization_start_timestamp();

    adp_set_alc_params((unsigned)spotd_config_audio_level_controller_flag(), spotd_config_delta_db_wrto_nw_peak(),
                       (unsigned)spotd_config_peak_pcm_value_local_ad());
    /* the ads are brought to the network's level only where they replace the network's sound:
     * in the localization mode (splicer) */
    adp_set_alc_scales_pcm(mode == SPOTD_MODE_LOCALIZATION);
    if (mode == SPOTD_MODE_LOCALIZATION) {
        c->adjust_last_file = spotd_config_adjust_last_file_in_island();
        if (c->adjust_last_file)
            c->max_island_adjustment = spotd_config_max_island_dur_adjustment_ms();
    }
    icfg.adjust_last_file_in_island = c->adjust_last_file;
    icfg.max_island_dur_adjustment_ms = c->max_island_adjustment;
    spotd_island_ops_t ops = {c, island_queue_file, island_start_if_idle, nullptr};
    c->islands = spotd_island_create(&icfg, &ops);
    if (!c->islands)
        fail(P_FATAL, "Unable to create av_info_loc_q Queue.");

    usleep(500 * 1000);

    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = SPOTD_MAIN_TASK_Q_MSGS;
    attr.mq_msgsize = SPOTD_MAIN_TASK_Q_MSG_SIZE;
    /* owner and group only: any local user could otherwise drive the playout */
    /* the TS parse's thread, already running, posts its end of file here */
    __atomic_store_n(&c->queue, tvo_mq_create(queue_name(mode), 0, 0660, &attr), __ATOMIC_RELEASE);
    if (c->queue == (mqd_t)-1) {
        TVO_LOG(CAT, P_ERROR, "Unable to open msgq %s in %s", queue_name(mode), "spotd_main_task_init");
        abandon_init(c);
        return 0;
    }
    set_state(c, SPOTD_STATE_IDLE);
    if (pthread_create(&c->thread, nullptr, task_main, c) != 0) {
        TVO_LOG(CAT, P_ERROR, "Unable to start the main task thread");
        abandon_init(c);
        return 0;
    }
    return (uintptr_t)c;
}

void spotd_main_task_deinit(uintptr_t handle)
{
    auto *c = reinterpret_cast<spotd_main_task_ctxt_t *>(handle);
    if (!c)
        return;
    TVO_LOG(CAT, P_INFO, "Main task deinit");
    printf("Main task deinit.\n");
    const char quit[] = "command=quit_play";
    spotd_main_task_send_msg(handle, quit, (int)sizeof quit);
    pthread_join(c->thread, nullptr);
    printf("Main task deinit DONE\n");
    fflush(stdout);
    spotd_island_destroy(c->islands);
    spotd_rescue_mgr_deinit(c->rescue_mgr);
    mq_close(c->queue);
    mq_unlink(queue_name(c->mode));
    delete c->squeeze;
    if (g_ctx == c)
        g_ctx = nullptr;
    free(c);
}

int spotd_main_task_send_msg(uintptr_t handle, const char *text, int length)
{
    auto *c = reinterpret_cast<spotd_main_task_ctxt_t *>(handle);
    if (!c)
        return -1;
    return mq_send(__atomic_load_n(&c->queue, __ATOMIC_ACQUIRE), text, (size_t)length, 0);
}

void spotd_on_ts_parse_eof(void *ctx)
{
    const char msg[] = "command=ts_parse_eof";
    spotd_main_task_send_msg((uintptr_t)ctx, msg, (int)sizeof msg);
}

int spotd_main_task_set_aud_pb_hndl(uintptr_t handle, void *pipe)
{
    auto *c = reinterpret_cast<spotd_main_task_ctxt_t *>(handle);
    if (!c)
        return -1;
    aud_render_set_pb_hndl(c->aud_render, pipe);
    return 0;
}

int spotd_main_task_get_audout_vidout_bufq_hndls(uintptr_t h, int *n, uintptr_t *pcm_queues, uintptr_t *frame_queue)
{
    auto *c = reinterpret_cast<spotd_main_task_ctxt_t *>(h);
    for (int i = 0; i < c->num_tracks && i < SPOTD_MAX_AUD_TRACKS; i++)
        pcm_queues[i] = c->pcm_q[i];
    *frame_queue = c->frame_q;
    *n = c->num_tracks;
    return c->num_tracks;
}

uintptr_t spotd_main_task_get_aud_render_hndl(uintptr_t h)
{
    return reinterpret_cast<spotd_main_task_ctxt_t *>(h)->aud_render;
}

uintptr_t spotd_main_get_av_render_comp_hndl(uintptr_t h)
{
    return reinterpret_cast<spotd_main_task_ctxt_t *>(h)->av_render;
}

int spotd_main_task_free_player_out_buf(uintptr_t h, unsigned char *data)
{
    auto *c = reinterpret_cast<spotd_main_task_ctxt_t *>(h);
    spotd_buf_t b;
    memset(&b, 0, sizeof b);
    b.data = data;
    return spotd_bufq_put_empty_buf(c->frame_q, &b);
}

int spotd_main_task_chk_if_play_state(void *state) { return *static_cast<int *>(state) == SPOTD_STATE_PLAYING; }

int spotd_main_task_get_state(uintptr_t h)
{
    return __atomic_load_n(&reinterpret_cast<spotd_main_task_ctxt_t *>(h)->state, __ATOMIC_RELAXED);
}

int spotd_main_getvdisp_frames_qed(void *ctx)
{
    return spotd_av_render_get_frames_qed_at_driver(
        __atomic_load_n(&static_cast<spotd_main_task_ctxt_t *>(ctx)->av_render, __ATOMIC_ACQUIRE));
}

int spotd_main_get_display_frames_qed(void) { return g_ctx ? spotd_main_getvdisp_frames_qed(g_ctx) : 0; }

void spotd_main_task_log_bufstatus(void *ctx)
{
    auto *c = static_cast<spotd_main_task_ctxt_t *>(ctx);
    if (!c)
        return;
    spotd_bufq_print_buf_status(c->aud_es_q[0]);
    spotd_bufq_print_buf_status(c->pcm_q[0]);
    spotd_bufq_print_buf_status(c->vid_es_q);
    spotd_bufq_print_buf_status(c->frame_q);
}

void spotd_main_task_log_bufstatus_with_hndl(uintptr_t h) { spotd_main_task_log_bufstatus((void *)h); }
void spotd_global_print_bufstatus(void) { spotd_main_task_log_bufstatus(g_ctx); }

void g_spotd_main_task_log_bufstatus(void)
{
    if (!g_ctx)
        return;
    spotd_main_task_log_bufstatus(g_ctx);
    spotd_tsparse_log_curr_ts(g_ctx->ts);
    spotd_av_render_log_buf_status(g_ctx->av_render);
}

int spotd_send_msg_to_aloop(const char *text, int len)
{
    (void)len;
    return send_to_queue(SPOTD_ALOOP_QUEUE, O_WRONLY | O_NONBLOCK, text, (int)strlen(text) + 1, 0, kSkip);
}

int spotd_send_msg_to_overlayd(const char *text, int len)
{
    return send_to_queue(SPOTD_OVERLAYD_QUEUE, O_WRONLY | O_NONBLOCK, text, len, 0, "mq_open FAILED: %s");
}

int spotd_send_msg_to_rova_ird_decoder_comp(const char *text, int len)
{
    return send_to_queue(SPOTD_IRD_ADEC_QUEUE, O_WRONLY, text, len, 0, "mq_open FAILED: %s");
}
