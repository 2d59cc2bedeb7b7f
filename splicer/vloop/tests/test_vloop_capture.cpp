/* The capture task VLoopCapture on the simulated board: detection against the configured mode,
 * the delay average and its corrections, the capture queue's commands, live switching with its
 * notices to the overlay daemon and the player's renderer, and the reset cycle with the display
 * path in place. Runs in an IPC namespace of its own: it plays the readers of
 * /com.telvo.rova.overlayd, /com.telvo.rova.spotd.avrenderer and the keepalive queue. */
#include "display_controller.h"
#include "tvo_time.h"
#include "omx_il.h"
#include "tvo_board.h"
#include "tvo_frame_stamp.h"
#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_relay.h"
#include "tvo_sdi_input.h"
#include "tvo_v4l2_out.h"
#include "tvo_vcap_dev.h"
#include "vloop_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class VLoopCaptureTestAccess {
public:
    static void Command(VLoopCapture &v, const char *text) { v.HandleCommand(text); }
    static void SetState(VLoopCapture &v, int s) { v.state_ = s; }
    static void SetAverage(VLoopCapture &v, float avg, uint64_t frames)
    {
        v.avg_delay_ = avg;
        v.frame_counter_ = frames;
    }
    static void Compensate(VLoopCapture &v) { v.VideoCompensation(); }
    static void AddSample(VLoopCapture &v, int s) { v.AddDelaySample(s); }
    static int Window(VLoopCapture &v) { return v.window_; }
    static int OmxInit(VLoopCapture &v) { return v.OmxCaptureInit(); }
    static void Process(VLoopCapture &v) { v.Process(); }
    static int Requested(VLoopCapture &v) { return v.requested_live_; }
    static int Current(VLoopCapture &v) { return v.current_live_; }
    static uint64_t SwitchTime(VLoopCapture &v) { return v.switch_time_; }
    static std::shared_ptr<VLoopCapture::Owner> Owner(VLoopCapture &v) { return v.owner_; }
};

namespace {

using A = VLoopCaptureTestAccess;

uint64_t now_ms() { return tvo_monotonic_ms(); }

template <typename F>
bool wait_for(F cond, unsigned ms)
{
    uint64_t end = now_ms() + ms;
    while (!cond()) {
        if (now_ms() > end)
            return false;
        usleep(2000);
    }
    return true;
}

/* A reader of one of the system's queues, as the program behind it would create it. */
struct Reader {
    std::string name;
    mqd_t q = (mqd_t)-1;
    Reader(const char *n, long maxmsg, long size) : name(n)
    {
        mq_unlink(n);
        struct mq_attr a;
        memset(&a, 0, sizeof a);
        a.mq_maxmsg = maxmsg;
        a.mq_msgsize = size;
        q = mq_open(n, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &a);
    }
    ~Reader()
    {
        mq_close(q);
        mq_unlink(name.c_str());
    }
    /* The next text within `ms`, checked for its NUL and priority 1; "" on time-out. */
    std::string Next(int ms)
    {
        char buf[8192];
        uint64_t end = now_ms() + (uint64_t)ms;
        do {
            unsigned prio = 0;
            ssize_t n = mq_receive(q, buf, sizeof buf, &prio);
            if (n > 0) {
                EXPECT_EQ(prio, 1u) << name;
                EXPECT_EQ(buf[n - 1], '\0') << name;
                return std::string(buf);
            }
            usleep(2000);
        } while (now_ms() < end);
        return "";
    }
    std::vector<std::string> All()
    {
        std::vector<std::string> out;
        for (std::string s; !(s = Next(0)).empty();)
            out.push_back(s);
        return out;
    }
};

tvo_omx_cap_params params_for(const char *mode, int w, int h, int rate, int interlaced, int delay)
{
    tvo_omx_cap_params p;
    memset(&p, 0, sizeof p);
    p.width = w;
    p.height = h;
    snprintf(p.mode, sizeof p.mode, "%s", mode);
    snprintf(p.iface, sizeof p.iface, "%s", "HD-SDI");
    p.iface_kind = tvo_omx_cap_iface_kind(p.iface, p.mode);
    p.frame_rate = rate;
    p.frame_delay = delay;
    p.interlaced = interlaced;
    return p;
}

std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class VLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char t[] = "/dev/shm/tvo_vloop_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        setenv("TVO_ROOT", root.c_str(), 1);
        setenv("TVO_PHYSMEM_MB", "160", 1);
        tvo_log_init();
        int rc = tvo_vcap_register("/dev/video0");
        ASSERT_TRUE(rc == 0 || rc == -EEXIST);
        ASSERT_EQ(tvo_fpga_proc_create(), 0);
        OMX_Init();
    }
    static void TearDownTestSuite()
    {
        OMX_Deinit();
        (void)system(("rm -rf '" + root + "'").c_str());
        unsetenv("TVO_ROOT");
    }
    void SetUp() override
    {
        tvo_sdi_input_reset();
        bufq.reset(new TvoBufQ<VideoBufferInfo>("VLoop_Display_Q", compare_display_nodes, TvoBufQOrder::FIFO_ORDER));
        q.reset(new DisplayPortQueue(bufq.get()));
        overlayd.reset(new Reader(VLOOP_OVERLAYD_MSGQ, 10, 8192));
        renderer.reset(new Reader(VLOOP_AVRENDERER_MSGQ, 16, 512));
        events.reset(new EventHandler());
    }
    void TearDown() override
    {
        vloop.reset();
        events.reset();
        q.reset();
        bufq.reset();
        overlayd.reset();
        renderer.reset();
        tvo_sdi_input_reset();
    }

    VLoopCapture &Make(int mode, tvo_omx_cap_params p, int num_display_bufs = 10, DisplayController *dc = nullptr)
    {
        vloop.reset(new VLoopCapture(0, 1, mode, 0, events.get(), dc, q.get(), num_display_bufs));
        params = p;
        vloop->Init(&params);
        vloop->SetParams(params);
        return *vloop;
    }

    /* Consumer side of VLoop_Display_Q: what came, in order; frames go straight back. */
    struct Item {
        bool msg;
        DisplayEngineMsgInterface m;
        VideoBufferInfo f;
    };
    std::vector<Item> Drain()
    {
        std::vector<Item> out;
        int kind;
        while (q->PeekForwardKind(&kind)) {
            Item it{};
            if (kind == DisplayPortQueue::KIND_MSG) {
                it.msg = true;
                it.m = *q->FrontMsg();
                q->PopMsg();
            } else {
                VideoBufferInfo *f = q->GetFilledBuf();
                it.f = *f;
                q->PutEmptyBuf(f);
            }
            out.push_back(it);
        }
        return out;
    }

    static std::string root;
    std::unique_ptr<TvoBufQ<VideoBufferInfo>> bufq;
    std::unique_ptr<DisplayPortQueue> q;
    std::unique_ptr<Reader> overlayd, renderer;
    std::unique_ptr<EventHandler> events;
    std::unique_ptr<VLoopCapture> vloop;
    tvo_omx_cap_params params;
};

std::string VLoop::root;

} // namespace

TEST_F(VLoop, DetectionAcceptsTheConfiguredModeOnlyAndA720p60InputCaptures)
{
    struct Case {
        const char *mode;
        int w, h, rate, interlaced;
        const char *signal;
        int expect;
    } cases[] = {
        {"1080i50", 1920, 1080, 25, 1, "1080i50", 0},
        {"1080i60", 1920, 1080, 30, 1, "1080i60", 0}, /* 29.97 frames/s on the wire */
        {"720p60", 1280, 720, 60, 0, "720p60", 0},    /* 16666 us between frames */
        {"576i", 720, 576, 25, 1, "576i", 0},
        {"480i", 720, 480, 30, 1, "480i", 0},
        {"720p60", 1280, 720, 60, 1, "720p60", -1},   /* expected interlaced: it is not */
        {"1080i50", 1920, 1080, 25, 1, "1080i60", -1},
        {"1080i60", 1920, 1080, 30, 1, "1080i50", -1},
        {"1080i50", 1920, 1080, 25, 1, "720p60", -1},
        {"1080i50", 1920, 1080, 25, 1, "none", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " <- " + c.signal);
        ASSERT_EQ(tvo_sdi_input_set_standard(c.signal), 0);
        VLoopCapture &v = Make(0, params_for(c.mode, c.w, c.h, c.rate, c.interlaced, 5));
        EXPECT_EQ(v.DetectInputSignal(), c.expect);
    }
}

TEST_F(VLoop, InitSizesTheCaptureForTheDelayAndLocksTheOutputToTheSdiInput)
{
    struct Case {
        int mode, width, delay, display_bufs, capture_bufs;
    } cases[] = {
        {0, 1920, 70, 10, 70},  /* 60 + 10 frames can be held */
        {0, 720, 100, 10, 100}, /* 90 + 10 in standard definition */
        {1, 1920, 55, 10, 55},  /* the playout daemon holds 45 + N */
        {0, 1920, 5, 10, 5},
        {1, 720, 25, 40, 10}, /* spotd's 40 display buffers: never fewer than 10 of its own */
        {1, 720, 25, 20, 15},
    };
    for (const Case &c : cases) {
        VLoopCapture v(0, 1, c.mode, 0, nullptr, nullptr, q.get(), c.display_bufs);
        tvo_omx_cap_params p = params_for("1080i50", c.width, 1080, 25, 1, c.delay);
        EXPECT_EQ(v.Init(&p), 0);
        EXPECT_EQ(p.num_capture_bufs, c.capture_bufs);
    }
    EXPECT_EQ(read_file(root + "/proc/fpga/freqlock/input"), "sdi");
    EXPECT_EQ(read_file(root + "/proc/fpga/freqlock/enable"), "1");
}

/* Outside the fixture: a death test's child runs only its own suite's set-up. */
TEST(VLoopInitDeath, DelayBeyondWhatCanBeBufferedEndsTheProcess)
{
    auto too_long = [](int mode, int width, int delay) {
        tvo_log_init();
        TvoBufQ<VideoBufferInfo> bq("VLoop_Display_Q", compare_display_nodes, TvoBufQOrder::FIFO_ORDER);
        DisplayPortQueue dq(&bq);
        VLoopCapture v(0, 1, mode, 0, nullptr, nullptr, &dq, 10);
        tvo_omx_cap_params p = params_for("1080i50", width, 1080, 25, 1, delay);
        v.Init(&p);
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(too_long(0, 1920, 71), "Could not Allocate buffers for 71 frames. Max delay possible is 70");
    EXPECT_DEATH(too_long(1, 1920, 56), "Max delay possible is 55");
    EXPECT_DEATH(too_long(0, 720, 101), "Max delay possible is 100");
}

TEST_F(VLoop, DelayAverageCoversTheLastMinuteOfFrames)
{
    VLoopCapture &v = Make(0, params_for("576i", 720, 576, 1, 1, 5)); /* one frame a second */
    ASSERT_EQ(A::Window(v), 60);
    for (int i = 0; i < 60; i++)
        A::AddSample(v, 10);
    EXPECT_NEAR(v.GetAverageDelay(), 10.0, 1e-3);
    for (int i = 0; i < 30; i++)
        A::AddSample(v, 20);
    EXPECT_NEAR(v.GetAverageDelay(), 15.0, 1e-3);
    for (int i = 0; i < 30; i++)
        A::AddSample(v, 20);
    EXPECT_NEAR(v.GetAverageDelay(), 20.0, 1e-3);
}

TEST_F(VLoop, DriftIsCorrectedBySkipOrRepeatAtMostOnceAMinute)
{
    struct Case {
        float avg;
        int kind;  /* -1 none */
        int count;
    } cases[] = {
        {152.4f, DISPLAY_MSG_SKIP_FRAMES, 2}, {147.5f, DISPLAY_MSG_REPEAT_FRAMES, 3},
        {170.0f, DISPLAY_MSG_SKIP_FRAMES, 7}, {120.0f, DISPLAY_MSG_REPEAT_FRAMES, 7},
        {150.9f, -1, 0},                      {149.0f, -1, 0},
        {151.5f, DISPLAY_MSG_SKIP_FRAMES, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.avg);
        VLoopCapture &v = Make(0, params_for("576i", 720, 576, 25, 1, 150), 70);
        int w = A::Window(v);
        ASSERT_EQ(w, 1500);
        /* within the first minute: nothing */
        A::SetAverage(v, c.avg, (uint64_t)w);
        A::Compensate(v);
        EXPECT_TRUE(Drain().empty());
        A::SetAverage(v, c.avg, (uint64_t)w + 1);
        A::Compensate(v);
        std::vector<Item> got = Drain();
        if (c.kind < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].m.kind, c.kind);
        EXPECT_EQ(got[0].m.params.frame_count, c.count);
        /* the next correction waits for another minute of frames */
        A::SetAverage(v, c.avg, (uint64_t)(2 * w) + 1);
        A::Compensate(v);
        EXPECT_TRUE(Drain().empty());
        A::SetAverage(v, c.avg, (uint64_t)(2 * w) + 2);
        A::Compensate(v);
        EXPECT_EQ(Drain().size(), 1u);
    }
}

TEST_F(VLoop, CaptureQueueCommandsInTheLoopPlayer)
{
    VLoopCapture &v = Make(0, params_for("576i", 720, 576, 25, 1, 5));

    A::Command(v, "reset"); /* detecting: ignored */
    EXPECT_EQ(v.GetState(), VLoopCapture::STATE_DETECT);
    A::Command(v, "resetx");
    A::Command(v, "");
    A::Command(v, "hello");
    EXPECT_TRUE(Drain().empty());

    /* while capturing, live on/off only note what is asked */
    A::SetState(v, VLoopCapture::STATE_CAPTURE);
    A::Command(v, "liveon 123456");
    EXPECT_EQ(A::Requested(v), 1);
    EXPECT_EQ(A::SwitchTime(v), 123456u);
    A::Command(v, "liveoff 222");
    EXPECT_EQ(A::Requested(v), 0);
    EXPECT_EQ(A::SwitchTime(v), 222u);
    A::Command(v, "liveon"); /* no time: due at once */
    EXPECT_EQ(A::Requested(v), 1);
    EXPECT_EQ(A::SwitchTime(v), 0u);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(overlayd->Next(100), "");

    A::Command(v, "reset");
    EXPECT_EQ(v.GetState(), VLoopCapture::STATE_RESET);

    /* not capturing: live off switches the port off at once and tells the overlay daemon and
     * the renderer */
    A::Command(v, "liveoff 1");
    std::vector<Item> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].msg);
    EXPECT_EQ(got[0].m.kind, DISPLAY_MSG_MODIFY_PORT);
    EXPECT_EQ(got[0].m.params.compositing.num_areas, 0);
    EXPECT_EQ(got[0].m.params.compositing.line_length, 720 * 2);
    EXPECT_EQ(overlayd->Next(1000), "action=set_liveon_mode, liveon=0");
    EXPECT_EQ(renderer->Next(1000), "set_liveon_mode 0");
}

TEST_F(VLoop, PlayoutModeSwitchesLiveAtTheFrameDueAtTheSwitchTime)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("576i"), 0);
    VLoopCapture &v = Make(1, params_for("576i", 720, 576, 25, 1, 4));
    ASSERT_EQ(v.DetectInputSignal(), 0);
    ASSERT_EQ(A::OmxInit(v), 0);
    A::SetState(v, VLoopCapture::STATE_CAPTURE);

    /* the first set-up switches the live picture off, and says so */
    std::vector<Item> got = Drain();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].m.kind, DISPLAY_MSG_TOGGLE_PORT);
    EXPECT_GT(got[0].m.params.toggle.time_ms, now_ms()); /* due after the delay */
    EXPECT_EQ(got[1].m.kind, DISPLAY_MSG_MODIFY_PORT);
    EXPECT_EQ(got[1].m.params.compositing.num_areas, 0);
    EXPECT_EQ(overlayd->Next(1000), "action=set_liveon_mode, liveon=0");
    EXPECT_EQ(renderer->Next(1000), "set_liveon_mode 0");

    /* live on from the frame due 300 ms from now */
    uint64_t on_at = now_ms() + 300;
    A::Command(v, ("liveon " + std::to_string(on_at)).c_str());
    std::vector<Item> seen;
    uint64_t end = now_ms() + 2000;
    while (A::Current(v) == 0 && now_ms() < end) {
        A::Process(v);
        for (Item &it : Drain())
            seen.push_back(it);
        usleep(17000);
    }
    ASSERT_EQ(A::Current(v), 1);
    for (Item &it : Drain())
        seen.push_back(it);
    /* frames due before the switch time come before the full-frame area (tag 2), the rest
     * after it */
    bool switched = false;
    int frames_before = 0;
    for (const Item &it : seen) {
        if (it.msg) {
            ASSERT_EQ(it.m.kind, DISPLAY_MSG_MODIFY_PORT);
            ASSERT_EQ(it.m.params.compositing.num_areas, 1);
            EXPECT_EQ(it.m.params.compositing.areas[0].area_tag, 2);
            EXPECT_EQ(it.m.params.compositing.areas[0].cw, 720);
            EXPECT_EQ(it.m.params.compositing.areas[0].ch, 576);
            switched = true;
        } else if (!switched) {
            EXPECT_LT(it.f.timestamp_ms, on_at);
            frames_before++;
        } else {
            EXPECT_GE(it.f.timestamp_ms, on_at);
        }
    }
    EXPECT_TRUE(switched);
    EXPECT_GE(frames_before, 1);
    EXPECT_EQ(overlayd->Next(1000), "action=set_liveon_mode, liveon=1");
    EXPECT_EQ(renderer->Next(1000), "set_liveon_mode 1");

    /* and off again, by the time on the frames */
    A::Command(v, ("liveoff " + std::to_string(now_ms() + 200)).c_str());
    end = now_ms() + 2000;
    while (A::Current(v) == 1 && now_ms() < end) {
        A::Process(v);
        Drain();
        usleep(17000);
    }
    EXPECT_EQ(A::Current(v), 0);
    EXPECT_EQ(overlayd->Next(1000), "action=set_liveon_mode, liveon=0");
    vloop->DestroyOmxCapture();
}

TEST_F(VLoop, EveryWaitingFrameIsTakenEachTurnSo59_94FramesASecondKeepUp)
{
    /* 17 ms turns are slower than 59.94 frames a second: one frame a turn would leave a growing
     * backlog with the component until it ran out of buffers and dropped frames */
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    VLoopCapture &v = Make(0, params_for("720p60", 64, 16, 60, 0, 6));
    ASSERT_EQ(A::OmxInit(v), 0);
    A::SetState(v, VLoopCapture::STATE_CAPTURE);
    Drain();
    long last = -1, gaps = 0, frames = 0;
    int backlog = 0; /* frames left with the component after a turn (one may just have come) */
    uint64_t end = now_ms() + 1500;
    while (now_ms() < end) {
        A::Process(v);
        backlog = std::max(backlog, v.GetOmxCapture()->NumFilled());
        for (Item &it : Drain()) {
            if (it.msg)
                continue;
            uint32_t n;
            ASSERT_EQ(tvo_frame_stamp_read(it.f.buffer, it.f.filled_len, 64, 0, &n), 1);
            if (last >= 0 && (long)n != last + 1)
                gaps++;
            last = n;
            frames++;
        }
        usleep(17000);
    }
    EXPECT_LE(backlog, 1);
    EXPECT_GE(frames, 80);
    EXPECT_EQ(gaps, 0);
    EXPECT_EQ(v.GetFrameCounter(), (uint64_t)frames);
    vloop->DestroyOmxCapture();
}

TEST_F(VLoop, NoticeScheduledForATaskThatIsGoneIsDropped)
{
    VLoopCapture &v = Make(0, params_for("576i", 720, 576, 25, 1, 5));
    const uint64_t due = now_ms() + 150;
    VLoopCapture::VLoopEvDescriptor ev(due, A::Owner(v), VLoopCapture::EVENT_LIVE_ON);
    events->ScheduleEvent(&ev);
    /* the handler runs its events one after another, earliest first: once this marker has
     * run, the notice has been handled */
    struct Marker : EventDescriptor {
        std::shared_ptr<std::atomic<bool>> ran;
        Marker(uint64_t due_ms, std::shared_ptr<std::atomic<bool>> r) : EventDescriptor(due_ms), ran(std::move(r)) {}
        void callback() override { *ran = true; }
        EventDescriptor *create_copy_event() override { return new Marker(due_ms, ran); }
    };
    auto ran = std::make_shared<std::atomic<bool>>(false);
    Marker marker(due + 1, ran);
    events->ScheduleEvent(&marker);
    vloop.reset();
    ASSERT_TRUE(wait_for([&] { return ran->load(); }, 2000));
    EXPECT_EQ(events->PendingEvents(), 0u);
    EXPECT_EQ(overlayd->Next(0), "");
}

/* The whole loop in this process: capture, display controller, DMA compositor and the display
 * model. A short frame asks for a reset: the reset cycle sends the fatal keepalive, blacks the
 * live port out, and the loop comes back. */
TEST_F(VLoop, ShortFrameResetsTheLoopWhichComesBack)
{
    const int W = 720, H = 576, D = 6;
    std::string rec = root + "/air.yuv";
    tvo_v4l2_out_unregister("/dev/video2");
    tvo_v4l2_out_config cfg = {25, 1, rec.c_str()};
    ASSERT_EQ(tvo_v4l2_out_register("/dev/video2", &cfg), 0);
    ASSERT_EQ(tvo_sdi_input_set_standard("576i"), 0);

    Reader keepalive(RELAY_KEEPALIVE_QUEUE, 256, 256);
    std::atomic<bool> stop{false};
    std::mutex ka_lock;
    std::vector<std::string> keepalives;
    std::thread daemon([&] {
        while (!stop) {
            std::string s = keepalive.Next(20);
            if (!s.empty()) {
                std::lock_guard<std::mutex> g(ka_lock);
                keepalives.push_back(s);
            }
        }
    });
    __relay_init_params_t states = {1, 2, 3, 11, 12, 0, 31};
    ASSERT_EQ(relay_init(&states), 0);

    auto player_bufq = std::make_unique<TvoBufQ<VideoBufferInfo>>("Player_Display_Q", compare_display_nodes,
                                                                   TvoBufQOrder::ANY_ORDER);
    auto player_q = std::make_unique<DisplayPortQueue>(player_bufq.get());
    auto dc = std::make_unique<DisplayController>(q.get(), player_q.get(), W, H, 10, 25);
    vloop.reset(new VLoopCapture(0, 1, 0, 1, events.get(), dc.get(), q.get(), 10));
    params = params_for("576i", W, H, 25, 1, D);
    vloop->Init(&params);
    vloop->SetParams(params);
    mq_unlink(VCAPTURE_MSGQ);
    struct mq_attr a;
    memset(&a, 0, sizeof a);
    a.mq_maxmsg = 16;
    a.mq_msgsize = 512;
    mqd_t cq = mq_open(VCAPTURE_MSGQ, O_RDWR | O_CREAT | O_NONBLOCK, 0660, &a);
    ASSERT_NE(cq, (mqd_t)-1);
    vloop->SetCommandQueue(cq);
    ASSERT_EQ(vloop->StartTask(), 0);

    ASSERT_TRUE(wait_for([&] { return vloop->HasVcaptureStarted() == 1; }, 2000));
    ASSERT_TRUE(wait_for([&] { return vloop->GetFrameCounter() > 20; }, 3000));
    tvo_sdi_input_inject_short(1);
    ASSERT_TRUE(wait_for([&] { return vloop->GetState() == VLoopCapture::STATE_RESET; }, 1000));
    ASSERT_TRUE(wait_for([&] { return vloop->HasVcaptureStarted() == 1; }, 6000));
    ASSERT_TRUE(wait_for([&] { return vloop->GetFrameCounter() > 20; }, 3000));

    vloop->Stop();
    dc.reset(); /* the display lets go of the capture buffers before they go */
    vloop->DestroyOmxCapture();
    stop = true;
    daemon.join();
    tvo_v4l2_out_unregister("/dev/video2");
    mq_close(cq);
    mq_unlink(VCAPTURE_MSGQ);

    /* keepalives: normal ones, the fatal one of the reset, normal ones again */
    std::string normal = "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=11,keepalivetimeoutstate=12";
    std::string fatal = "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=0,keepalivetimeoutstate=12";
    size_t first_fatal = keepalives.size();
    for (size_t i = 0; i < keepalives.size(); i++) {
        if (keepalives[i] == fatal) {
            first_fatal = i;
            break;
        }
        ASSERT_EQ(keepalives[i], normal);
    }
    ASSERT_LT(first_fatal, keepalives.size());
    EXPECT_GT(first_fatal, 10u);
    EXPECT_EQ(keepalives.back(), normal);

    /* on air: numbered frames, black, numbered frames again with later numbers */
    std::ifstream f(rec, std::ios::binary);
    std::vector<uint8_t> frame((size_t)W * H * 2);
    std::vector<long> labels; /* number, or -1 black, -2 other */
    while (f.read((char *)frame.data(), (std::streamsize)frame.size())) {
        uint32_t n;
        if (tvo_frame_stamp_read(frame.data(), frame.size(), W, 0, &n))
            labels.push_back(n);
        else
            labels.push_back(frame[0] == 0x00 && frame[1] == 0x7F ? -1 : -2);
    }
    size_t i = 0;
    while (i < labels.size() && labels[i] >= 0)
        i++;
    ASSERT_GT(i, 10u) << "numbered frames first";
    long last_before = labels[i - 1];
    size_t black = 0;
    while (i < labels.size() && labels[i] < 0) {
        EXPECT_EQ(labels[i], -1) << "black while the capture resets";
        black++;
        i++;
    }
    EXPECT_GT(black, 50u) << "three seconds of reset";
    ASSERT_LT(i, labels.size()) << "the loop came back";
    EXPECT_GT(labels[i], last_before + 75);
    for (size_t k = i + 1; k < labels.size(); k++)
        EXPECT_EQ(labels[k], labels[k - 1] + 1) << "frame " << k;
}
