/* A/V renderer: the last stage of the player's video chain. Takes the scaled frames from the
 * scaler's output queue, gives each the monotonic time at which the display must show it,
 * hands them to the display controller through Player_Display_Q, switches and reshapes the
 * player's display port, and reports the start and the end of every asset through timed
 * events at the moments the viewer sees them.
 *
 * One renderer per process. Its state is touched by its own thread only, except for the
 * setters and GetFramesQedAtDriver, which the main task calls (single atomic words). */
#ifndef VIDEO_RENDERER_H
#define VIDEO_RENDERER_H

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <queue>
#include <vector>

#include "spotd_buf.h"
#include "spotd_components.h"
#include "tvo_buf_records.h"
#include "tvo_display_msg.h"
#include "tvo_msg_excg.h"

class DisplayController;

#define AVRENDER_QUEUE "/com.telvo.rova.spotd.avrenderer"
#define AVRENDER_QUEUE_MSGS 16
#define AVRENDER_QUEUE_MSG_SIZE 512
#define AVRENDER_LOG_CATEGORY "com.telvo.rova.player3.spotd"

#define AVRENDER_MODE_PLAYOUT 1
#define AVRENDER_MODE_LOCALIZATION 2

typedef BufMsgExcgQ<VideoBufferInfo, DisplayEngineMsgInterface> AvRenderDisplayQueue;

struct VideoRendererInitParamsType {
    int frame_width;
    int frame_height;
    int num_scaler_out_bufs;
    int num_display_bufs;
    uintptr_t aud_render;
    int *main_task_state;
    char rescue_path[128];
    unsigned mode;
    DisplayController *display_controller;
    AvRenderDisplayQueue *display_queue;
};

class VideoRenderer {
public:
    enum { STATE_IDLE = 1, STATE_PRELOADING = 3, STATE_PLAYING = 5 };

    struct AssetInfoType {
        char file_name[128];
        int segment_id;
        char cookie[32];
        char asset_id[32];
        int duration;
        void *subh;
        struct timeval display_start;
        int last_file_in_island;
        int seek_offset;
    };
    struct VideoTypeInfo {
        char cookie[32];
        int interlaced;
    };
    struct EventType;
    typedef void (VideoRenderer::*EventCallback)(EventType);
    struct EventType {
        uint64_t due;
        EventCallback callback;
        uint32_t value;
        char text[512];
        int length;
        void *subh;
    };
    struct CompareEventNode {
        bool operator()(const EventType &a, const EventType &b) const { return a.due > b.due; }
    };

    explicit VideoRenderer(VideoRendererInitParamsType *params);
    ~VideoRenderer();
    VideoRenderer(const VideoRenderer &) = delete;
    VideoRenderer &operator=(const VideoRenderer &) = delete;

    void SetInpbufqHndls(uintptr_t handle) { input_q.store(handle); }
    void SetSpliceTimeStamp(const struct timespec *t);
    void SetAbortTimeStamp(const struct timespec *t);
    void SetDisplayCropHeight(int h) { display_crop_height.store(h); }
    int GetFramesQedAtDriver();
    void LogBufStatus();
    /* Ends the task and waits for it. */
    void Stop();

    double FramePeriod() const { return frame_period; }

    /* The text sent to the subtitle player at an asset's first frame; the time is carried whole. */
    static int FormatSubtitlePlay(char *out, size_t size, const char *asset_id, uint64_t time_ms, int offset,
                                  int duration);

private:
    static void *TaskWrapper(void *arg);
    void VideoRendererInit(VideoRendererInitParamsType *params);
    void VideoRendererTask();
    void ReadMsg();
    void HandleMsg(char *text);
    void Process();
    void HandleStartOfAsset(uint64_t t, uint32_t pts);
    void HandleEOS(uint64_t t);
    void DropAssetWithoutPicture(uint64_t t);
    void IslandEndCheck(int last_file_in_island);
    void PopVideoType(const char *cookie);
    void StartPlayback();
    void Compensation() {}
    void Reset();
    void RunEvent();
    void PushEvent(double due, EventCallback cb, const char *text, void *subh, uint32_t value);
    uint64_t Due(uint64_t n) const;
    void LogAVSync();
    void SendRelayKeepAlive();
    void LogQueueLine(const char *fmt);

    void EnablePlayerPort(int interlaced);
    void TogglePlayerPort(int enable, uint64_t time);
    void ModifyPort(int interlaced, int width, int height, int x, int y, int middle_padding);

    void EvCallbackSendMsgToEvman(EventType ev);
    void EvCallbackLogInfo(EventType ev);
    void EvCallbackSubhClose(EventType ev);
    void EvCallbackSendMsgToMainTask(EventType ev);
    void EvCallbackReset(EventType ev);
    void EvCallbackDisplaySubtitle(EventType ev);
    void DisplaySubtitle(void *handle, uint32_t pts_ms);

    void SendMsgToEvman(const char *text, int len);
    void SendMsgToMainTask(const char *text, int len);
    void SendMsgToDvbSubtitle(const char *text, int len);
    void SendMsgToQuorveningDvbSub(const char *text, int len);
    void SendMsgToAudioRenderer(const char *text, int len);

    bool MainTaskPlaying() const;

    std::atomic<int> state{STATE_IDLE};
    std::atomic<int> quit{0};
    DisplayController *display_controller = nullptr;
    AvRenderDisplayQueue *display_queue = nullptr;
    std::atomic<uintptr_t> input_q{0};
    char rescue_path[128] = {0};
    mqd_t own_q = (mqd_t)-1;
    char video_out_format[32] = {0};
    int out_width = 0, out_height = 0, frame_rate = 0;
    double frame_period = 40.0;
    int audio_ready = 0;
    uintptr_t aud_render = 0;
    AssetInfoType current_asset{};
    int asset_frames = 0;
    std::deque<AssetInfoType> asset_info_q;
    std::deque<VideoTypeInfo> video_type_q;
    std::priority_queue<EventType, std::vector<EventType>, CompareEventNode> event_q;
    unsigned mode = AVRENDER_MODE_PLAYOUT;
    int *main_task_state = nullptr;
    std::vector<uint32_t> fab_ring;
    size_t fab_pos = 0;
    uint32_t fab_avg = 0;
    std::vector<int64_t> diff_ring;
    size_t diff_pos = 0;
    float diff_avg = 0;
    uint64_t frame_counter = 0;
    uint64_t play_start_time = 0;
    int liveon_mode = 0;
    char rcv_buf[AVRENDER_QUEUE_MSG_SIZE] = {0};
    std::atomic<int> display_crop_height{0};
    std::atomic<uint64_t> splice_time{0};
    std::atomic<uint64_t> abort_time{0};
    spotd_squeeze_rec_t saved_squeeze{};
    pthread_t thread{};
    bool thread_started = false;
};

/* The audio loop: frames waiting to be played. */
int get_frames_queued_in_alsa(int *frames_in_alsa);

#endif
