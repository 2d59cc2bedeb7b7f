/* The A/V renderer against a scaler output queue fed by the test and a display side that
 * records every frame and message of Player_Display_Q in order. Reports are read from the
 * real queues of the readers (IPC namespace); the subtitle burn-in and the audio render are
 * stood in for below. */
#include "engine_test_folder.h"
#include "spotd_bufq.h"
#include "spotd_components.h"
#include "spotd_config.h"
#include "spotd_main_task.h"
#include "tvo_log_capture.h"
#include "tvo_time.h"
#include "video_renderer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* ---- stand-ins of the subtitle burn-in and the audio render ---- */
namespace standin {
std::mutex lock;
std::vector<std::pair<void *, int64_t>> shown;
std::vector<void *> closed;
std::vector<uint64_t> audio_starts;
int handle_cells[8];
} // namespace standin

/* Assets whose id starts with "sub" have subtitles. */
void *subh_open(char *asset_id, const char *)
{
    if (strncmp(asset_id, "sub", 3) != 0)
        return nullptr;
    return &standin::handle_cells[asset_id[3] - '0'];
}
int subh_display(void *handle, int64_t position)
{
    std::lock_guard<std::mutex> g(standin::lock);
    standin::shown.emplace_back(handle, position);
    return 0;
}
int subh_close(void *handle)
{
    std::lock_guard<std::mutex> g(standin::lock);
    standin::closed.push_back(handle);
    return 0;
}
int spotd_aud_render_start_play(uintptr_t, uint64_t start_ms)
{
    std::lock_guard<std::mutex> g(standin::lock);
    standin::audio_starts.push_back(start_ms);
    return 0;
}
int64_t aud_render_get_num_aud_frames_sent(void) { return 0; }
int64_t aud_render_get_num_aud_frames_sent_for_last_file(void) { return 4800; }
int get_frames_queued_in_alsa(int *frames_in_alsa)
{
    if (frames_in_alsa)
        *frames_in_alsa = 0;
    return 0;
}

namespace {

uint64_t now_ms() { return tvo_monotonic_ms(); }

template <typename F>
bool wait_for(F cond, unsigned limit_ms = 10000)
{
    uint64_t end = now_ms() + limit_ms;
    while (!cond()) {
        if (now_ms() > end)
            return false;
        usleep(1000);
    }
    return true;
}

/* A queue read by the test as its reader would, every text stamped when it arrived. */
class Reader {
public:
    struct Msg {
        uint64_t at;
        std::string text;
    };
    Reader(const char *name, long msgs, long size) : name_(name), size_(size)
    {
        struct mq_attr a;
        memset(&a, 0, sizeof a);
        a.mq_maxmsg = msgs;
        a.mq_msgsize = size;
        mq_unlink(name);
        q_ = mq_open(name, O_CREAT | O_RDWR, 0600, &a);
        thread_ = std::thread([this] { Run(); });
    }
    ~Reader()
    {
        stop_ = true;
        thread_.join();
        mq_close(q_);
        mq_unlink(name_);
    }
    std::vector<Msg> All()
    {
        std::lock_guard<std::mutex> g(lock_);
        return msgs_;
    }
    /* The first text that starts with `prefix`, waited for. */
    bool Find(const std::string &prefix, Msg *out, unsigned limit_ms = 10000)
    {
        return wait_for(
            [&] {
                std::lock_guard<std::mutex> g(lock_);
                for (const Msg &m : msgs_)
                    if (m.text.compare(0, prefix.size(), prefix) == 0) {
                        *out = m;
                        return true;
                    }
                return false;
            },
            limit_ms);
    }

private:
    void Run()
    {
        std::vector<char> buf((size_t)size_);
        while (!stop_) {
            struct timespec dl;
            clock_gettime(CLOCK_REALTIME, &dl);
            dl.tv_nsec += 20 * 1000000L;
            if (dl.tv_nsec >= 1000000000L) {
                dl.tv_sec++;
                dl.tv_nsec -= 1000000000L;
            }
            ssize_t n = mq_timedreceive(q_, buf.data(), buf.size(), nullptr, &dl);
            if (n > 0) {
                uint64_t at = now_ms();
                std::lock_guard<std::mutex> g(lock_);
                msgs_.push_back({at, std::string(buf.data(), strnlen(buf.data(), (size_t)n))});
            }
        }
    }
    const char *name_;
    long size_;
    mqd_t q_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Msg> msgs_;
};

/* The display's side of Player_Display_Q: takes every frame and message in order. With
 * `hold` set it leaves the frames queued, as a display that has not reached them yet. */
class Display {
public:
    struct Item {
        bool msg;
        DisplayEngineMsgInterface m;
        uint64_t due;
        uint32_t number;
    };
    TvoBufQ<VideoBufferInfo> bufq{"Player_Display_Q", compare_display_nodes, TvoBufQOrder::ANY_ORDER};
    AvRenderDisplayQueue xq{&bufq};
    std::atomic<bool> hold{false};

    Display() : thread_([this] { Run(); }) {}
    ~Display()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<Item> Items()
    {
        std::lock_guard<std::mutex> g(lock_);
        return items_;
    }
    std::vector<Item> Frames()
    {
        std::vector<Item> f;
        for (const Item &i : Items())
            if (!i.msg)
                f.push_back(i);
        return f;
    }
    std::vector<Item> Msgs()
    {
        std::vector<Item> f;
        for (const Item &i : Items())
            if (i.msg)
                f.push_back(i);
        return f;
    }

private:
    void Run()
    {
        while (!stop_) {
            int kind;
            if (!xq.WaitForwardKind(&kind, 10))
                continue;
            Item it{};
            if (kind == AvRenderDisplayQueue::KIND_MSG) {
                it.msg = true;
                it.m = *xq.FrontMsg();
                xq.PopMsg();
            } else {
                if (hold) {
                    usleep(1000);
                    continue;
                }
                VideoBufferInfo *r = xq.GetFilledBuf();
                it.due = r->timestamp_ms;
                memcpy(&it.number, r->buffer, 4);
                xq.PutEmptyBuf(r);
            }
            std::lock_guard<std::mutex> g(lock_);
            items_.push_back(it);
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Item> items_;
    std::thread thread_;
};

class AvRenderTest : public EngineTestFolder {
protected:
    void SetUp() override
    {
        EngineTestFolder::SetUp();
        standin::shown.clear();
        standin::closed.clear();
        standin::audio_starts.clear();
        Configure(0);
        scaler_ = spotd_bufq_init_with_buf_malloc(128, 16, "VIDDEC_SCALAR_OUTPUT");
        ASSERT_NE(scaler_, 0u);
    }
    void TearDown() override
    {
        if (h_)
            av_render_deinit(h_);
        h_ = 0;
        display_.reset();
        if (scaler_)
            spotd_bufq_deinit_with_buf_malloc(scaler_);
        scaler_ = 0;
        mq_unlink(AVRENDER_QUEUE);
        EngineTestFolder::TearDown();
    }
    void Configure(int dvb)
    {
        std::string cfg = dir_ + "/player.cfg";
        std::ofstream(cfg) << "vid_out_format=1080i50\npreload_size_in_ms=2000\ndvb_enable=" << dvb << "\n";
        ASSERT_EQ(spotd_reload_config_file(&cfg[0]), 0);
    }
    void Start(int mode, bool hold = false)
    {
        display_.reset(new Display());
        display_->hold = hold;
        av_render_init_params_t p;
        memset(&p, 0, sizeof p);
        p.mode = mode;
        p.state = &main_state_;
        snprintf(p.rescue_folder, sizeof p.rescue_folder, "%s/rescue/", dir_.c_str());
        p.display_queue = &display_->xq;
        h_ = av_render_init(&p);
        ASSERT_NE(h_, 0u);
        spotd_av_render_set_inpbufq_hndls(h_, scaler_);
    }
    void Splice(uint64_t ms)
    {
        struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        spotd_av_render_set_play_offset_time(h_, &t);
    }
    /* Sends texts to the renderer's queue and waits until it has read them all. */
    void Send(const std::vector<std::string> &texts)
    {
        mqd_t q = mq_open(AVRENDER_QUEUE, O_WRONLY);
        ASSERT_NE(q, (mqd_t)-1);
        for (const std::string &t : texts)
            ASSERT_EQ(mq_send(q, t.c_str(), t.size() + 1, 0), 0);
        ASSERT_TRUE(wait_for([&] {
            struct mq_attr a;
            mq_getattr(q, &a);
            return a.mq_curmsgs == 0;
        }));
        mq_close(q);
    }
    /* The TS parse's announcements of one file. */
    void Announce(const std::string &file, const std::string &cookie, int last, bool video = true, int seek = 0)
    {
        std::vector<std::string> t = {"av_start_of_file_event " + media(file) + " " + cookie + " 7 4000 1700000000.5 " +
                                      std::to_string(last) + " " + std::to_string(seek)};
        if (video)
            t.push_back("is_interlaced 1 " + media(file) + " " + cookie);
        Send(t);
    }
    std::string media(const std::string &f) { return dir_ + "/media/" + f; }
    /* Frames numbered from `first`, time stamps from `ts` every 40 ms, then the end marker. */
    void Feed(int count, uint32_t first, int32_t ts = 1000, bool eos = true)
    {
        for (int i = 0; i <= count; i++) {
            if (i == count && !eos)
                break;
            spotd_buf_t b;
            ASSERT_TRUE(wait_for([&] { return spotd_bufq_get_empty_buf(scaler_, &b) == 0; }));
            uint32_t n = first + (uint32_t)i;
            memcpy(b.data, &n, 4);
            b.filled_len = i == count ? 0 : 16;
            b.time_ms = ts + 40 * i;
            b.squeeze.active = 0;
            spotd_bufq_put_filled_buf(scaler_, &b);
        }
    }
    bool WaitFrames(size_t n)
    {
        return wait_for([&] { return display_->Frames().size() >= n; });
    }
    bool WaitLog(int prio, const std::string &text) { return wait_for([&] { return log_.Has(prio, text); }); }

    int main_state_ = SPOTD_STATE_PLAYING;
    uintptr_t scaler_ = 0;
    uintptr_t h_ = 0;
    std::unique_ptr<Display> display_;
    TvoLogCapture log_{AVRENDER_LOG_CATEGORY};
};

std::map<std::string, std::string> fields(const std::string &text)
{
    std::map<std::string, std::string> m;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(", ", pos);
        std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            m[item.substr(0, eq)] = item.substr(eq + 1);
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
    return m;
}

} // namespace

/* An island of two files from the splice S: frame n due at S + 40 n, the second file right
 * after the first, the port switched on at S, and the reports when the viewer sees them. */
TEST_F(AvRenderTest, IslandFramesAreTimedFromTheSplice)
{
    Reader gel("/com.telvo.rova.gel", 16, 512), main_q(SPOTD_MAIN_TASK_Q_LOCALIZATION, 32, 8192);
    main_state_ = SPOTD_STATE_IDLE;
    Start(AVRENDER_MODE_LOCALIZATION);
    uint64_t S = now_ms() + 1500;
    struct timeval wall_now;
    gettimeofday(&wall_now, nullptr);
    uint64_t mono_now = now_ms();
    Splice(S);
    Announce("ad1.ts", "c1", 0);
    Announce("ad2.ts", "c2", 1);
    std::thread feeder([&] {
        Feed(100, 0);
        Feed(5, 100);
    });
    ASSERT_TRUE(WaitFrames(105));
    feeder.join();
    std::vector<Display::Item> f = display_->Frames();
    for (size_t i = 0; i < f.size(); i++) {
        ASSERT_EQ(f[i].number, i);
        ASSERT_EQ(f[i].due, S + 40 * i) << i;
    }
    EXPECT_EQ(f[99].due, S + 3960);
    EXPECT_EQ(f[100].due - f[99].due, 40u);

    /* the timed toggle at S comes before the island's first frame */
    std::vector<Display::Item> items = display_->Items();
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items[0].msg);
    EXPECT_EQ(items[0].m.kind, DISPLAY_MSG_TOGGLE_PORT);
    EXPECT_EQ(items[0].m.params.toggle.time_ms, S);
    EXPECT_EQ(items[0].m.params.toggle.enable, 1);

    Reader::Msg m;
    ASSERT_TRUE(gel.Find("command=play_display_started, cookie=c1, seek_offset=0", &m));
    EXPECT_GE(m.at, S - 40);
    EXPECT_LT(m.at, S);
    ASSERT_TRUE(gel.Find("command=play_display_started, cookie=c2", &m));
    EXPECT_GE(m.at, S + 4000 - 40);
    ASSERT_TRUE(main_q.Find("command=vid_disp_completed, filename=" + media("ad1.ts"), &m, 8000));
    EXPECT_GE(m.at, S + 4000 - 120);
    EXPECT_LT(m.at, S + 4000 - 80);
    std::map<std::string, std::string> v = fields(m.text);
    EXPECT_EQ(v["tot_vid_milliseconds"], "4000");
    EXPECT_EQ(v["cookie"], "c1");
    /* aired at the wall-clock time of S, whatever the lead with which the frame was handed over */
    double start = std::stod(v["vid_disp_start_time"].substr(0, v["vid_disp_start_time"].find('.')));
    long usec = std::stol(v["vid_disp_start_time"].substr(v["vid_disp_start_time"].find('.') + 1));
    double aired = start * 1000.0 + usec / 1000.0;
    double expect = wall_now.tv_sec * 1000.0 + wall_now.tv_usec / 1000.0 + (double)(S - mono_now);
    EXPECT_NEAR(aired, expect, 3.0);
    ASSERT_TRUE(main_q.Find("command=vid_disp_completed, filename=" + media("ad2.ts"), &m, 8000));
    EXPECT_GE(m.at, S + 4200 - 120);
    /* the island's end: port off at once, the audio render reset, idle again */
    Reader::Msg dummy;
    ASSERT_TRUE(WaitLog(600, "VideoRenderer::Reset: State changed to IDLE"));
    items = display_->Items();
    EXPECT_TRUE(items.back().msg);
    EXPECT_EQ(items.back().m.kind, DISPLAY_MSG_TOGGLE_PORT);
    EXPECT_EQ(items.back().m.params.toggle.enable, 0);
    EXPECT_EQ(items.back().m.params.toggle.time_ms, 0u);
    EXPECT_TRUE(log_.Has(600, "Video START DISPLAY: " + media("ad2.ts") + " segment_id=7, duration=4000, cookie=c2"));
}

/* A splice time of 0: frame n is due at 40 n and no timed toggle goes out. */
TEST_F(AvRenderTest, NoSpliceTimeStartsTheClockAtZero)
{
    Start(AVRENDER_MODE_LOCALIZATION);
    Announce("ad1.ts", "c1", 0);
    Feed(3, 0);
    ASSERT_TRUE(WaitFrames(3));
    std::vector<Display::Item> f = display_->Frames();
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(f[i].due, 40 * i);
    for (const Display::Item &m : display_->Msgs()) {
        if (m.m.kind == DISPLAY_MSG_TOGGLE_PORT && m.m.params.toggle.enable == 1) {
            EXPECT_EQ(m.m.params.toggle.time_ms, 0u);
        }
    }
}

/* Playout: the first frame is due 600 ms after the renderer left idle, the port is on from
 * the start, and it never returns to idle: later files continue the same time base. */
TEST_F(AvRenderTest, PlayoutPrerollsAndNeverReturnsToIdle)
{
    Reader main_q(SPOTD_MAIN_TASK_Q_PLAYOUT, 32, 8192);
    main_state_ = SPOTD_STATE_IDLE;
    Start(AVRENDER_MODE_PLAYOUT);
    ASSERT_TRUE(wait_for([&] { return !display_->Msgs().empty(); }));
    EXPECT_EQ(display_->Msgs()[0].m.kind, DISPLAY_MSG_TOGGLE_PORT);
    EXPECT_EQ(display_->Msgs()[0].m.params.toggle.enable, 1);
    Announce("spot.ts", "p1", 1);
    uint64_t before = now_ms();
    Feed(2, 0);
    ASSERT_TRUE(WaitLog(600, "VideoRendererTask: Moving to SPOTD_STATE_PRELOADING state"));
    uint64_t after = now_ms();
    ASSERT_TRUE(WaitFrames(2));
    std::vector<Display::Item> f = display_->Frames();
    EXPECT_GE(f[0].due, before + 600);
    EXPECT_LE(f[0].due, after + 600);
    Send({"audio_ready_to_play"});
    ASSERT_TRUE(WaitLog(600, "Moving to SPOTD_STATE_PLAYING state"));
    {
        std::lock_guard<std::mutex> g(standin::lock);
        ASSERT_EQ(standin::audio_starts.size(), 1u);
        EXPECT_EQ(standin::audio_starts[0], f[0].due);
    }
    ASSERT_TRUE(WaitLog(600, "Video play complete: " + media("spot.ts")));
    usleep(300 * 1000); /* a reset would have come by now; the next file proves the time base */
    Announce("spot2.ts", "p2", 1);
    Feed(1, 2);
    ASSERT_TRUE(WaitFrames(3));
    EXPECT_EQ(display_->Frames()[2].due, f[0].due + 80);
    EXPECT_FALSE(log_.Has(600, "State changed to IDLE"));
    EXPECT_TRUE(main_q.All().empty());
}

/* After the island's last file a reset is due once the display has shown what it holds; a
 * file announced before then keeps the renderer playing. */
TEST_F(AvRenderTest, BackToBackIslandSavedBeforeReset)
{
    Start(AVRENDER_MODE_LOCALIZATION, /*hold=*/true);
    Splice(now_ms() + 200);
    Announce("ad1.ts", "c1", 1);
    Feed(100, 0);
    ASSERT_TRUE(WaitLog(600, "EOS Last file of Island"));
    Announce("ad2.ts", "c2", 1);
    display_->hold = false;
    ASSERT_TRUE(WaitLog(600, "In EvCallbackReset: Saved a back to back"));
    EXPECT_FALSE(log_.Has(600, "State changed to IDLE"));
    Feed(1, 100);
    ASSERT_TRUE(WaitFrames(101));
    EXPECT_EQ(display_->Frames()[100].due - display_->Frames()[99].due, 40u);
}

/* A lost announcement: the asset's frames still go to the display. */
TEST_F(AvRenderTest, LostStartOfFileIsLoggedAndPlayed)
{
    Start(AVRENDER_MODE_LOCALIZATION);
    Send({"is_interlaced 0 x.ts c9"});
    Feed(3, 0);
    ASSERT_TRUE(WaitFrames(3));
    EXPECT_TRUE(log_.Has(300, "No file queued to play. Asset info Q is empty."));
    Announce("ad2.ts", "c2", 0);
    Feed(2, 3);
    ASSERT_TRUE(WaitFrames(5));
    EXPECT_TRUE(WaitLog(600, "Video START DISPLAY: " + media("ad2.ts")));
}

/* A file that gave no picture, with and without video units: its records are dropped, no
 * port message and no report go out for it, and the next file is taken at its first frame. */
TEST_F(AvRenderTest, FileWithoutPictureIsDropped)
{
    for (bool video : {false, true}) {
        SCOPED_TRACE(video ? "video units" : "no video units");
        Reader gel("/com.telvo.rova.gel", 16, 512), main_q(SPOTD_MAIN_TASK_Q_LOCALIZATION, 32, 8192);
        main_state_ = SPOTD_STATE_PLAYING;
        Start(AVRENDER_MODE_LOCALIZATION);
        uint64_t S = now_ms() + 300;
        Splice(S);
        Announce("empty.ts", "e1", 0, video);
        Feed(0, 0);
        ASSERT_TRUE(WaitLog(300, "no picture in " + media("empty.ts")));
        EXPECT_TRUE(display_->Items().empty());
        Announce("ad2.ts", "c2", 0);
        Feed(2, 0);
        ASSERT_TRUE(WaitFrames(2));
        EXPECT_EQ(display_->Frames()[0].due, S);
        Reader::Msg m;
        ASSERT_TRUE(main_q.Find("command=vid_disp_completed", &m));
        EXPECT_NE(m.text.find("cookie=c2"), std::string::npos) << m.text;
        ASSERT_TRUE(gel.Find("command=play_display_started", &m));
        EXPECT_NE(m.text.find("cookie=c2"), std::string::npos);
        usleep(100 * 1000);
        for (const Reader::Msg &x : main_q.All())
            EXPECT_EQ(x.text.find("e1"), std::string::npos) << x.text;
        for (const Reader::Msg &x : gel.All())
            EXPECT_EQ(x.text.find("e1"), std::string::npos) << x.text;
        /* the port is switched on at S by the second file, with its interlace flag */
        std::vector<Display::Item> msgs = display_->Msgs();
        ASSERT_GE(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].m.params.toggle.time_ms, S);
        EXPECT_EQ(msgs[1].m.params.toggle.interlace_mode, 1);
        av_render_deinit(h_);
        h_ = 0;
        log_.~TvoLogCapture();
        new (&log_) TvoLogCapture(AVRENDER_LOG_CATEGORY);
    }
}

/* Subtitles: each frame's is shown five frames ahead at (pts - 160) x 90 (0 below 160 ms);
 * an asset without subtitles shows and closes nothing. */
TEST_F(AvRenderTest, SubtitleEvents)
{
    Start(AVRENDER_MODE_LOCALIZATION);
    Splice(now_ms() + 100);
    Announce("sub1.ts", "s1", 0);
    Feed(3, 0, 120);
    Announce("plain.ts", "s2", 0);
    Feed(2, 3, 5000);
    ASSERT_TRUE(WaitFrames(5));
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> g(standin::lock);
        return !standin::closed.empty();
    }));
    usleep(400 * 1000);
    std::lock_guard<std::mutex> g(standin::lock);
    void *h = &standin::handle_cells[1];
    std::vector<std::pair<void *, int64_t>> want = {{h, 0}, {h, 0}, {h, (200 - 160) * 90}};
    EXPECT_EQ(standin::shown, want);
    EXPECT_EQ(standin::closed, std::vector<void *>{h});
}

/* The subtitle players' messages at an asset's first frame, with the subtitle player on and off. */
TEST_F(AvRenderTest, SubtitlePlayerMessages)
{
    for (int dvb : {0, 1}) {
        SCOPED_TRACE(dvb);
        Configure(dvb);
        Reader dvbsub("/com.telvo.rova.dvbsubtitlesd", 16, 512), sub("/com.telvo.rova.subtitle", 16, 512);
        Start(AVRENDER_MODE_LOCALIZATION);
        Announce("sub2.ts", "d1", 0, true, 1200);
        uint64_t before = now_ms();
        Feed(1, 0, 480);
        Reader::Msg m;
        ASSERT_TRUE(dvbsub.Find("cmd=play_subtitle, av_filename=" + media("sub2.ts"), &m));
        EXPECT_NE(m.text.find("pts_ms=480"), std::string::npos) << m.text;
        if (dvb) {
            ASSERT_TRUE(sub.Find("cmd=play_subtitle, asset_id=sub2, timestamp_ms=", &m));
            std::map<std::string, std::string> v = fields(m.text);
            EXPECT_GE(std::stoull(v["timestamp_ms"]), before);
            EXPECT_EQ(v["offset"], "1200");
            EXPECT_EQ(v["dur"], "4000");
        } else {
            usleep(100 * 1000);
            EXPECT_TRUE(sub.All().empty());
        }
        av_render_deinit(h_);
        h_ = 0;
    }
    /* the time goes out whole, past 32 bits */
    char text[256];
    VideoRenderer::FormatSubtitlePlay(text, sizeof text, "a", 4294967296ull + 5, 0, 10);
    EXPECT_STREQ(text, "cmd=play_subtitle, asset_id=a, timestamp_ms=4294967301, offset=0, dur=10");
}

/* The command queue: its size, and readable by the player's user and group only. */
TEST_F(AvRenderTest, OwnQueueAndEntryPoints)
{
    mode_t old = umask(0);
    Start(AVRENDER_MODE_LOCALIZATION);
    umask(old);
    mqd_t q = mq_open(AVRENDER_QUEUE, O_RDONLY);
    ASSERT_NE(q, (mqd_t)-1);
    struct mq_attr a;
    mq_getattr(q, &a);
    EXPECT_EQ(a.mq_maxmsg, 16);
    EXPECT_EQ(a.mq_msgsize, 512);
    struct stat st;
    ASSERT_EQ(fstat(q, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    mq_close(q);
    spotd_enable_disable_alpha_blending(h_, 1);
    EXPECT_TRUE(log_.Has(0, "In player3/src/video_renderer_c_interface:101, spotd_enable_disable_alpha_blending is DEPRICATED."));
    display_->hold = true;
    Announce("ad1.ts", "c1", 0);
    Feed(4, 0, 1000, false);
    ASSERT_TRUE(wait_for([&] { return spotd_av_render_get_frames_qed_at_driver(h_) == 4; }));
}
