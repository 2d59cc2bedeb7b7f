#include "video_renderer.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "display_controller.h"
#include "spotd_bufq.h"
#include "spotd_config.h"
#include "spotd_frame_layout.h"
#include "spotd_main_task.h"
#include "tvo_log.h"
#include "tvo_msgq.h"
#include "tvo_relay.h"
#include "tvo_time.h"
#include "tvo_util.h"

#define CAT AVRENDER_LOG_CATEGORY

namespace {

const char *const kGelQueue = "/com.telvo.rova.gel";
const char *const kSubtitleQueue = "/com.telvo.rova.subtitle";
const char *const kDvbSubQueue = "/com.telvo.rova.dvbsubtitlesd";
const char *const kAudRenderQueue = "/com.telvo.rova.spotd.audrenderer";

/* One time stamp shared by the process: the last periodic A/V sync log. */
std::atomic<uint64_t> g_last_sync_log{0};

void send_once(const char *queue, int flags, unsigned prio, const char *text, int len, const char *who)
{
    if (tvo_mq_post(queue, flags, text, len, prio) == TVO_MQ_POST_NO_QUEUE && who)
        TVO_LOG(CAT, 300, "%s: Unable to open message q %s", who, queue);
}

void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

/* Due times are computed in double; one before the clock's start is due at once. */
uint64_t to_due(double t) { return t <= 0 ? 0 : (uint64_t)t; }

} // namespace

VideoRenderer::VideoRenderer(VideoRendererInitParamsType *params)
{
    TVO_LOG(CAT, 600, "Entering %s", "VideoRenderer");
    VideoRendererInit(params);
    TVO_LOG(CAT, 600, "%s:Number of nodes at Scalar Output & VIDEO RENDERER = %d", "VideoRenderer",
            (int)(spotd_config_preload_size_in_ms() / frame_period));
    fab_ring.assign(3000, 0);
    diff_ring.assign((size_t)(60 * ceil(frame_period)), 0);
    saved_squeeze.width = out_width;
    saved_squeeze.height = out_height;
    saved_squeeze.frame_height = spotd_viddec_padded_height(out_height);
    saved_squeeze.x = 0;
    saved_squeeze.y = 0;
    if (pthread_create(&thread, nullptr, TaskWrapper, this) == 0)
        thread_started = true;
    if (mode == AVRENDER_MODE_PLAYOUT)
        EnablePlayerPort(0);
    TVO_LOG(CAT, 600, "Exiting %s", "VideoRenderer");
}

VideoRenderer::~VideoRenderer() { Stop(); }

void VideoRenderer::Stop()
{
    quit.store(1);
    if (thread_started) {
        pthread_join(thread, nullptr);
        thread_started = false;
    }
}

void VideoRenderer::VideoRendererInit(VideoRendererInitParamsType *p)
{
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = AVRENDER_QUEUE_MSGS;
    attr.mq_msgsize = AVRENDER_QUEUE_MSG_SIZE;
    /* readable and writable by the player's own user and group only */
    own_q = mq_open(AVRENDER_QUEUE, O_CREAT | O_RDWR | O_NONBLOCK, 0660, &attr);
    if (own_q == (mqd_t)-1)
        TVO_LOG(CAT, 300, "%s: mq_open %s FAILED: %s", "VideoRendererInit", AVRENDER_QUEUE, strerror(errno));

    copy_text(video_out_format, sizeof video_out_format, spotd_config_vid_out_format());
    spotd_config_get_final_out_vid_wxh(&out_width, &out_height);
    int rate = 2500;
    spotd_util_get_vid_params_from_outvidtype(video_out_format, nullptr, nullptr, &rate);
    frame_rate = rate;
    if (rate % 100 == 0)
        frame_period = 40.0;
    else if (rate == 2997)
        frame_period = 1001.0 / 30.0;
    else if (rate == 5994)
        frame_period = 1001.0 / 60.0;
    TVO_LOG(CAT, 600, "Framerate(per 100frames) = %d, framerate=%lf", frame_rate, frame_period);

    copy_text(rescue_path, sizeof rescue_path, p->rescue_path);
    mode = p->mode;
    main_task_state = p->main_task_state;
    aud_render = p->aud_render;
    display_controller = p->display_controller;
    display_queue = p->display_queue;
    state.store(STATE_IDLE);
    quit.store(0);
    liveon_mode = 0;
}

void VideoRenderer::SetSpliceTimeStamp(const struct timespec *t)
{
    splice_time.store((uint64_t)t->tv_sec * 1000 + (uint64_t)t->tv_nsec / 1000000);
}

void VideoRenderer::SetAbortTimeStamp(const struct timespec *t)
{
    abort_time.store((uint64_t)t->tv_sec * 1000 + (uint64_t)t->tv_nsec / 1000000);
}

int VideoRenderer::GetFramesQedAtDriver()
{
    int n = display_controller ? display_controller->GetNumFilledOutputBufs() : 0;
    if (display_queue)
        n += display_queue->count_filled() + display_queue->count_to_be_emptied();
    return n;
}

void VideoRenderer::LogQueueLine(const char *fmt)
{
    AvRenderDisplayQueue *q = display_queue;
    TVO_LOG(CAT, 600, fmt, q->count_filled(), q->count_empty(), q->count_to_be_filled(), q->count_to_be_emptied(),
            q->count_total());
}

void VideoRenderer::LogBufStatus()
{
    if (display_controller)
        display_controller->LogBufStatus();
    LogQueueLine("Video_Renderer_Q: f=%d, e=%d, tbf=%d, tbe=%d, t=%d");
    LogAVSync();
}

bool VideoRenderer::MainTaskPlaying() const
{
    return main_task_state && __atomic_load_n(main_task_state, __ATOMIC_RELAXED) == SPOTD_STATE_PLAYING;
}

uint64_t VideoRenderer::Due(uint64_t n) const { return (uint64_t)((double)n * frame_period + (double)play_start_time); }

/* ---- task ---- */

void *VideoRenderer::TaskWrapper(void *arg)
{
    static_cast<VideoRenderer *>(arg)->VideoRendererTask();
    return nullptr;
}

void VideoRenderer::VideoRendererTask()
{
    prctl(PR_SET_NAME, "VideoRendererTask", 0, 0, 0);
    TVO_LOG(CAT, 600, "VideoRendererTask ThreadId: %d", (int)syscall(SYS_gettid));
    while (!quit.load()) {
        ReadMsg();
        RunEvent();
        unsigned sleep_ms = 1;
        switch (state.load()) {
        case STATE_IDLE: {
            uintptr_t q = input_q.load();
            if (q && spotd_bufq_get_num_filled_bufs(q) > 0) {
                if (mode == AVRENDER_MODE_PLAYOUT)
                    play_start_time = (uint64_t)((double)tvo_monotonic_ms() + 15.0 * frame_period);
                else
                    play_start_time = splice_time.load();
                TVO_LOG(CAT, 600, "%s: Moving to SPOTD_STATE_PRELOADING state", "VideoRendererTask");
                state.store(STATE_PRELOADING);
            } else {
                sleep_ms = 5;
            }
            break;
        }
        case STATE_PRELOADING:
            Process();
            if (tvo_monotonic_ms() >= play_start_time && audio_ready) {
                StartPlayback();
                TVO_LOG(CAT, 600, "%s: Moving to SPOTD_STATE_PLAYING state at %llu", "VideoRendererTask",
                        (unsigned long long)tvo_monotonic_ms());
                state.store(STATE_PLAYING);
            }
            break;
        case STATE_PLAYING:
            Process();
            sleep_ms = 5;
            break;
        }
        usleep(sleep_ms * 1000);
    }
}

void VideoRenderer::ReadMsg()
{
    if (own_q == (mqd_t)-1)
        return;
    ssize_t n = mq_receive(own_q, rcv_buf, sizeof rcv_buf, nullptr);
    if (n < 0) {
        if (errno == EAGAIN)
            return;
        TVO_LOG(CAT, 300, "%s: mq_receive FAILED: %s", "ReadMsg", strerror(errno));
        exit(1);
    }
    rcv_buf[n < (ssize_t)sizeof rcv_buf ? n : (ssize_t)sizeof rcv_buf - 1] = '\0';
    TVO_LOG(CAT, 600, "In %s: rcvd msg=%s", "ReadMsg", rcv_buf);
    HandleMsg(rcv_buf);
}

void VideoRenderer::HandleMsg(char *text)
{
    if (!strcmp(text, "audio_ready_to_play")) {
        audio_ready = 1;
        return;
    }
    if (!strncmp(text, "quit_av_render_task", 19)) {
        quit.store(1);
        return;
    }
    bool start = !strncmp(text, "av_start_of_file_event", 22);
    bool interlace = !strncmp(text, "is_interlaced", 13);
    bool liveon = !strncmp(text, "set_liveon_mode", 15);
    if (!start && !interlace && !liveon)
        return;
    char *save = nullptr;
    std::vector<char *> tok;
    for (char *t = strtok_r(text, " ", &save); t; t = strtok_r(nullptr, " ", &save))
        tok.push_back(t);
    auto arg = [&](size_t i) -> const char * { return i < tok.size() ? tok[i] : ""; };
    auto num = [&](size_t i) { return (int)strtol(arg(i), nullptr, 10); };
    if (liveon) {
        liveon_mode = num(1);
    } else if (interlace) {
        VideoTypeInfo v;
        memset(&v, 0, sizeof v);
        v.interlaced = num(1);
        copy_text(v.cookie, sizeof v.cookie, arg(3));
        video_type_q.push_back(v);
    } else {
        AssetInfoType a;
        memset(&a, 0, sizeof a);
        copy_text(a.file_name, sizeof a.file_name, arg(1));
        copy_text(a.cookie, sizeof a.cookie, arg(2));
        a.segment_id = num(3);
        a.duration = num(4);
        const char *ts = arg(5);
        a.display_start.tv_sec = strtol(ts, nullptr, 10);
        const char *dot = strchr(ts, '.');
        a.display_start.tv_usec = dot ? strtol(dot + 1, nullptr, 10) : 0;
        a.last_file_in_island = num(6);
        a.seek_offset = num(7);
        std::vector<char> id(strlen(a.file_name) + 1);
        get_assetid(a.file_name, id.data());
        copy_text(a.asset_id, sizeof a.asset_id, id.data());
        TVO_LOG(CAT, 600, "subh_open [assetid:%s][video_mode:%s]", a.asset_id, video_out_format);
        a.subh = subh_open(a.asset_id, video_out_format);
        asset_info_q.push_back(a);
    }
}

/* ---- frames ---- */

void VideoRenderer::Process()
{
    uintptr_t inq = input_q.load();
    spotd_buf_t b;
    while (inq && spotd_bufq_get_filled_buf(inq, &b) == 0) {
        if (b.filled_len == 0) {
            HandleEOS(Due(frame_counter));
            spotd_bufq_put_empty_buf(inq, &b);
        } else {
            const VideoTypeInfo *vt = video_type_q.empty() ? nullptr : &video_type_q.front();
            if (b.squeeze.active) {
                ModifyPort(vt ? vt->interlaced : 0, b.squeeze.width, b.squeeze.height, b.squeeze.x, b.squeeze.y,
                           b.squeeze.middle_padding);
                saved_squeeze = b.squeeze;
            }
            uint64_t t = Due(frame_counter);
            frame_counter++;
            asset_frames++;
            if (asset_frames == 1) {
                LogQueueLine("On 1st FRAME Video_Renderer_Q: f=%d, e=%d, tbf=%d, tbe=%d, t=%d");
                HandleStartOfAsset(t, (uint32_t)b.time_ms);
                vt = video_type_q.empty() ? nullptr : &video_type_q.front();
                if (vt && !strcmp(vt->cookie, current_asset.cookie)) {
                    uint64_t splice = splice_time.load();
                    if (mode == AVRENDER_MODE_LOCALIZATION && splice != 0) {
                        TVO_LOG(CAT, 600, "VideoRenderer::Process splice : %llu", (unsigned long long)splice);
                        if (state.load() == STATE_PRELOADING)
                            TogglePlayerPort(1, splice);
                        splice_time.store(0);
                    }
                    EnablePlayerPort(vt->interlaced);
                }
            }
            VideoBufferInfo r = {b.data, (uint32_t)b.filled_len, t};
            display_queue->PutFilledBuf(&r);
            PushEvent((double)t - 5.0 * frame_period, &VideoRenderer::EvCallbackDisplaySubtitle, nullptr,
                      current_asset.subh, (uint32_t)b.time_ms);
            RunEvent();
        }
        LogAVSync();
        SendRelayKeepAlive();
    }
    /* the display's empties go back to the scaler */
    int kind;
    while (inq && display_queue->PeekBackwardKind(&kind) && kind == AvRenderDisplayQueue::KIND_EMPTY_BUF) {
        VideoBufferInfo *r = display_queue->GetEmptyBuf();
        if (!r)
            break;
        spotd_buf_t e;
        memset(&e, 0, sizeof e);
        e.data = r->buffer;
        spotd_bufq_put_empty_buf(inq, &e);
    }
    uint64_t now = tvo_monotonic_ms();
    if (now - g_last_sync_log.load() > 4000) {
        LogAVSync();
        g_last_sync_log.store(now);
    }
}

void VideoRenderer::PopVideoType(const char *cookie)
{
    if (video_type_q.empty())
        return;
    /* A file without video units has no record: the front one then belongs to a later file. */
    if (cookie && strcmp(video_type_q.front().cookie, cookie) != 0)
        return;
    video_type_q.pop_front();
}

void VideoRenderer::HandleStartOfAsset(uint64_t t, uint32_t pts)
{
    if (asset_info_q.empty()) {
        /* The announcement is sent without waiting and may be lost: the frames still air. */
        TVO_LOG(CAT, 300, "%s:%s:%d: No file queued to play. Asset info Q is empty.", "player3/src/video_renderer",
                "HandleStartOfAsset", 650);
        memset(&current_asset, 0, sizeof current_asset);
        if (!video_type_q.empty())
            copy_text(current_asset.cookie, sizeof current_asset.cookie, video_type_q.front().cookie);
    } else {
        current_asset = asset_info_q.front();
        asset_info_q.pop_front();
    }
    const AssetInfoType &a = current_asset;

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ahead = (uint64_t)(unsigned)(GetFramesQedAtDriver() * frame_period);
    struct timespec T = now;
    T.tv_sec += (time_t)(ahead / 1000);
    T.tv_nsec += (long)(ahead % 1000) * 1000000L;
    if (T.tv_nsec > 999999999L) {
        T.tv_sec += 1;
        T.tv_nsec -= 1000000000L;
    }
    char msg[512];
    int len = snprintf(msg, sizeof msg, "cmd=play_subtitle, av_filename=%s, timestamp_sec=%ld, timestamp_nsec=%ld, pts_ms=%u",
                       a.file_name, (long)T.tv_sec, (long)T.tv_nsec, pts);
    SendMsgToQuorveningDvbSub(msg, len + 1);
    if (spotd_config_is_dvb_enable()) {
        uint64_t T_ms = (uint64_t)T.tv_sec * 1000 + (uint64_t)T.tv_nsec / 1000000;
        len = FormatSubtitlePlay(msg, sizeof msg, a.asset_id, T_ms, a.seek_offset, a.duration);
        SendMsgToDvbSubtitle(msg, len + 1);
    }

    /* The as-run air time is when the first frame is due, not when it is handed over. */
    struct timeval wall;
    gettimeofday(&wall, nullptr);
    int64_t delta_ms = (int64_t)t - (int64_t)tvo_monotonic_ms();
    int64_t us = (int64_t)wall.tv_sec * 1000000 + wall.tv_usec + delta_ms * 1000;
    current_asset.display_start.tv_sec = (time_t)(us / 1000000);
    current_asset.display_start.tv_usec = (suseconds_t)(us % 1000000);

    char text[512];
    snprintf(text, sizeof text, "command=play_display_started, cookie=%s, seek_offset=%d", a.cookie, a.seek_offset);
    PushEvent((double)t - frame_period, &VideoRenderer::EvCallbackSendMsgToEvman, text, nullptr, 0);
    snprintf(text, sizeof text, "Video START DISPLAY: %s segment_id=%d, duration=%d, cookie=%s", a.file_name,
             a.segment_id, a.duration, a.cookie);
    PushEvent((double)t, &VideoRenderer::EvCallbackLogInfo, text, nullptr, 0);
}

int VideoRenderer::FormatSubtitlePlay(char *out, size_t size, const char *asset_id, uint64_t time_ms, int offset,
                                      int duration)
{
    return snprintf(out, size, "cmd=play_subtitle, asset_id=%s, timestamp_ms=%llu, offset=%d, dur=%d", asset_id,
                    (unsigned long long)time_ms, offset, duration);
}

void VideoRenderer::HandleEOS(uint64_t t)
{
    if (asset_frames == 0) {
        DropAssetWithoutPicture(t);
        return;
    }
    const AssetInfoType &a = current_asset;
    double fp = frame_period;
    unsigned tot_ms = (unsigned)(asset_frames * fp);
    struct timeval wall;
    gettimeofday(&wall, nullptr);
    char text[512];
    snprintf(text, sizeof text,
             "Video play complete: %s, segment_id=%d, num_vid_frame=%d, tot_vid_milliseconds=%u, ts=%d.%d, cookie=%s",
             a.file_name, a.segment_id, asset_frames, tot_ms, (int)wall.tv_sec, (int)wall.tv_usec, a.cookie);
    PushEvent((double)t - 3 * fp, &VideoRenderer::EvCallbackLogInfo, text, nullptr, 0);
    long long aud = (long long)aud_render_get_num_aud_frames_sent_for_last_file();
    snprintf(text, sizeof text,
             "Playback completed for %s, num_vid_frame=%d, tot_vid_millisec=%u, num_aud_frame=%lld, "
             "tot_aud_millisec=%lld, cookie=%s",
             a.file_name, asset_frames, tot_ms, aud, aud / 48, a.cookie);
    PushEvent((double)t - 3 * fp, &VideoRenderer::EvCallbackLogInfo, text, nullptr, 0);
    PushEvent((double)t, &VideoRenderer::EvCallbackSubhClose, nullptr, a.subh, 0);
    if (mode == AVRENDER_MODE_LOCALIZATION) {
        snprintf(text, sizeof text,
                 "command=vid_disp_completed, filename=%s, vid_disp_start_time=%ld.%ld, tot_vid_milliseconds=%d, "
                 "cookie=%s",
                 a.file_name, (long)a.display_start.tv_sec, (long)a.display_start.tv_usec, (int)tot_ms, a.cookie);
        PushEvent((double)t - 3 * fp, &VideoRenderer::EvCallbackSendMsgToMainTask, text, nullptr, 0);
    }
    PopVideoType(nullptr);
    asset_frames = 0;
    if (mode == AVRENDER_MODE_LOCALIZATION)
        IslandEndCheck(a.last_file_in_island);
}

/* A file that gave no picture: its announcement and its interlace record are dropped, with no
 * port message and no report that it aired; the island still ends after it. */
void VideoRenderer::DropAssetWithoutPicture(uint64_t t)
{
    AssetInfoType a;
    memset(&a, 0, sizeof a);
    if (!asset_info_q.empty()) {
        a = asset_info_q.front();
        asset_info_q.pop_front();
    }
    TVO_LOG(CAT, 300, "In %s: no picture in %s, cookie=%s: dropped", "HandleEOS", a.file_name, a.cookie);
    PopVideoType(a.cookie);
    PushEvent((double)t, &VideoRenderer::EvCallbackSubhClose, nullptr, a.subh, 0);
    if (mode == AVRENDER_MODE_LOCALIZATION)
        IslandEndCheck(a.last_file_in_island);
}

void VideoRenderer::IslandEndCheck(int last_file_in_island)
{
    if (last_file_in_island == 0 && MainTaskPlaying())
        return;
    if (!asset_info_q.empty()) {
        TVO_LOG(CAT, 600, "In %s: Back to Back !!. Continuing to play.", "HandleEOS");
        return;
    }
    LogQueueLine("EOS Last file of Island: Video_Renderer_Q: f=%d, e=%d, tbf=%d, tbe=%d, t=%d");
    double ahead = (double)(display_queue->count_filled() + display_queue->count_to_be_emptied() - 10) * frame_period;
    PushEvent((double)tvo_monotonic_ms() + ahead, &VideoRenderer::EvCallbackReset, nullptr, nullptr, 0);
}

void VideoRenderer::StartPlayback()
{
    if (mode != AVRENDER_MODE_PLAYOUT)
        return;
    TVO_LOG(CAT, 600, "%s: Calling Audio Start", "StartPlayback");
    spotd_aud_render_start_play(aud_render, play_start_time);
}

void VideoRenderer::Reset()
{
    TogglePlayerPort(0, 0);
    state.store(STATE_IDLE);
    memset(&current_asset, 0, sizeof current_asset);
    frame_counter = 0;
    play_start_time = 0;
    asset_frames = 0;
    audio_ready = 0;
    asset_info_q.clear();
    static const char reset[] = "audrender_reset";
    SendMsgToAudioRenderer(reset, (int)sizeof reset);
    TVO_LOG(CAT, 600, "VideoRenderer::Reset: State changed to IDLE");
}

/* ---- timed events ---- */

void VideoRenderer::PushEvent(double due, EventCallback cb, const char *text, void *subh, uint32_t value)
{
    EventType ev;
    memset(&ev, 0, sizeof ev);
    ev.due = to_due(due);
    ev.callback = cb;
    ev.value = value;
    if (text) {
        copy_text(ev.text, sizeof ev.text, text);
        ev.length = (int)strlen(ev.text);
    }
    ev.subh = subh;
    event_q.push(ev);
}

void VideoRenderer::RunEvent()
{
    uint64_t now = tvo_monotonic_ms();
    while (!event_q.empty() && event_q.top().due <= now) {
        EventType ev = event_q.top();
        event_q.pop();
        (this->*ev.callback)(ev);
    }
}

void VideoRenderer::EvCallbackSendMsgToEvman(EventType ev) { SendMsgToEvman(ev.text, ev.length + 1); }

void VideoRenderer::EvCallbackLogInfo(EventType ev) { TVO_LOG(CAT, 600, "%s", ev.text); }

void VideoRenderer::EvCallbackSubhClose(EventType ev)
{
    if (!ev.subh)
        return;
    TVO_LOG(CAT, 600, "subh_close");
    subh_close(ev.subh);
}

void VideoRenderer::EvCallbackSendMsgToMainTask(EventType ev) { SendMsgToMainTask(ev.text, ev.length + 1); }

void VideoRenderer::EvCallbackReset(EventType)
{
    LogQueueLine("In EvCallbackReset: Video_Renderer_Q: f=%d, e=%d, tbf=%d, tbe=%d, t=%d");
    if (asset_info_q.empty() && !MainTaskPlaying())
        Reset();
    else
        TVO_LOG(CAT, 600, "In EvCallbackReset: Saved a back to back");
}

void VideoRenderer::EvCallbackDisplaySubtitle(EventType ev) { DisplaySubtitle(ev.subh, ev.value); }

void VideoRenderer::DisplaySubtitle(void *handle, uint32_t pts_ms)
{
    if (!handle)
        return;
    int64_t t = pts_ms >= 160 ? (int64_t)(pts_ms - 160) * 90 : 0;
    subh_display(handle, t);
}

/* ---- port messages ---- */

void VideoRenderer::TogglePlayerPort(int enable, uint64_t time)
{
    display_queue->PutMsg(DisplayEngineMsgInterface::TogglePort(time, enable, 0));
}

void VideoRenderer::EnablePlayerPort(int interlaced)
{
    display_queue->PutMsg(DisplayEngineMsgInterface::TogglePort(0, 1, interlaced));
    ModifyPort(interlaced, saved_squeeze.width, saved_squeeze.height, saved_squeeze.x, saved_squeeze.y,
               saved_squeeze.frame_height - saved_squeeze.height);
}

void VideoRenderer::ModifyPort(int interlaced, int width, int height, int x, int y, int middle_padding)
{
    CompositingParamsType p;
    memset(&p, 0, sizeof p);
    p.line_length = 2 * out_width;
    p.num_areas = 1;
    CompositingArea &a = p.areas[0];
    a.w = out_width;
    a.h = height + (interlaced ? middle_padding : 0);
    a.mpd = interlaced ? middle_padding : 0;
    a.cw = width;
    a.ch = height < out_height ? height : out_height;
    a.ix = 0;
    a.iy = 0;
    a.ox = x;
    a.oy = y;
    a.area_tag = mode == AVRENDER_MODE_PLAYOUT ? 0 : 2;
    a.bf = 0;
    display_queue->PutMsg(DisplayEngineMsgInterface::ModifyPort(p));
}

/* ---- statistics and keepalives ---- */

void VideoRenderer::LogAVSync()
{
    int in_alsa = 0;
    uint32_t fab = (uint32_t)get_frames_queued_in_alsa(&in_alsa);
    int64_t audio_ms = (aud_render_get_num_aud_frames_sent() - (int64_t)fab) / 48;
    fab_avg += fab / 3000 - fab_ring[fab_pos] / 3000;
    fab_ring[fab_pos] = fab;
    fab_pos = (fab_pos + 1) % fab_ring.size();
    int64_t video_ms = (unsigned)((double)(frame_counter - (uint64_t)GetFramesQedAtDriver()) * frame_period);
    int64_t diff = audio_ms - video_ms;
    if (!diff_ring.empty()) {
        diff_avg += (float)(diff - diff_ring[diff_pos]) / (float)diff_ring.size();
        diff_ring[diff_pos] = diff;
        diff_pos = (diff_pos + 1) % diff_ring.size();
    }
    if (frame_counter % 100 == 0) {
        uintptr_t q = input_q.load();
        if (q)
            spotd_bufq_print_buf_status(q);
        TVO_LOG(CAT, 600, "AV_RENDER:SYNC_LOG: fab=%u  %10u  %10u  diff=%d diff_avg=%d fab_avg=%u", fab,
                (unsigned)audio_ms, (unsigned)video_ms, (int)llabs(diff), (int)diff_avg, fab_avg);
        Compensation();
    }
}

void VideoRenderer::SendRelayKeepAlive()
{
    if (liveon_mode == 1)
        spotd_relayKeepaliveLiveOnState();
    else if (rescue_path[0] && !strncmp(current_asset.file_name, rescue_path, strlen(rescue_path)))
        spotd_relayKeepaliveRescueState();
    else
        spotd_relayKeepalivePlayState();
}

/* ---- senders ---- */

void VideoRenderer::SendMsgToEvman(const char *text, int len)
{
    TVO_LOG(CAT, 600, "Sending msg to evman: %s", text);
    send_once(kGelQueue, O_NONBLOCK | O_RDWR, 1, text, len, nullptr);
}

void VideoRenderer::SendMsgToMainTask(const char *text, int len)
{
    const char *q = mode == AVRENDER_MODE_LOCALIZATION ? SPOTD_MAIN_TASK_Q_LOCALIZATION : SPOTD_MAIN_TASK_Q_PLAYOUT;
    send_once(q, O_RDWR, 0, text, len, "SendMsgToMainTask");
}

void VideoRenderer::SendMsgToDvbSubtitle(const char *text, int len)
{
    send_once(kSubtitleQueue, O_NONBLOCK | O_RDWR, 1, text, len, nullptr);
}

void VideoRenderer::SendMsgToQuorveningDvbSub(const char *text, int len)
{
    send_once(kDvbSubQueue, O_NONBLOCK | O_RDWR, 1, text, len, nullptr);
}

void VideoRenderer::SendMsgToAudioRenderer(const char *text, int len)
{
    send_once(kAudRenderQueue, O_NONBLOCK | O_RDWR, 0, text, len, "SendMsgToAudioRenderer");
}
