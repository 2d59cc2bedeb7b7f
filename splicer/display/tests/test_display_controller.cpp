/* The display controller end to end: numbered frames go into VLoop_Display_Q and
 * Player_Display_Q, the compositor copies them by DMA, the display core shows them on the
 * output device model, and the model's recording is what went to air. */
#include "cmem.h"
#include "display_controller.h"
#include "display_test_util.h"
#include "dma_test_model.h"
#include "tvo_log.h"
#include "tvo_v4l2_out.h"
#include "v4l2_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

using namespace display_test;

namespace {

constexpr int W = 64, H = 36;
constexpr size_t FRAME = (size_t)W * H * 2;
constexpr int kDisplayBufs = 6;
constexpr int kBlack = -1; /* label of a black output frame */

/* One input port: its record queue, its exchange queue and the producer's CMEM buffers. */
struct Port {
    TvoBufQ<VideoBufferInfo> bufq;
    DisplayPortQueue xq{&bufq};
    std::vector<unsigned char *> mem;
    size_t bytes;
    std::atomic<bool> *stop;

    Port(const char *name, TvoBufQOrder::QueueOrder order, int count, size_t bytes_, std::atomic<bool> *stop_)
        : bufq(name, compare_display_nodes, order), bytes(bytes_), stop(stop_)
    {
        CMEM_AllocParams p = {CMEM_HEAP, CMEM_CACHED, 32};
        for (int i = 0; i < count; i++) {
            unsigned char *b = static_cast<unsigned char *>(CMEM_alloc(bytes, &p));
            mem.push_back(b);
            VideoBufferInfo r = {b, (uint32_t)bytes, 0};
            bufq.PutEmpty(&r);
        }
    }
    ~Port()
    {
        CMEM_AllocParams p = {CMEM_HEAP, CMEM_CACHED, 32};
        for (unsigned char *b : mem)
            CMEM_free(b, &p);
    }

    /* Sends one frame filled by `fill`, due at `due`; waits for a buffer coming back. */
    bool Frame(const std::function<void(unsigned char *)> &fill, uint64_t due)
    {
        VideoBufferInfo *r;
        while (!(r = xq.GetEmptyBuf())) {
            if (*stop)
                return false;
            int kind;
            xq.WaitBackwardKind(&kind, 20);
        }
        fill(r->buffer);
        r->filled_len = (uint32_t)bytes;
        r->timestamp_ms = due;
        xq.PutFilledBuf(r);
        return true;
    }
    void Msg(const DisplayEngineMsgInterface &m) { xq.PutMsg(m); }
};

CompositingParamsType area_params(int line_length, std::vector<CompositingArea> areas)
{
    CompositingParamsType p;
    memset(&p, 0, sizeof p);
    p.line_length = line_length;
    p.num_areas = (int)areas.size();
    for (size_t i = 0; i < areas.size(); i++)
        p.areas[i] = areas[i];
    return p;
}

/* A whole source frame of w x h copied to (ox, oy). */
CompositingArea full_area(int w, int h, int ox = 0, int oy = 0)
{
    CompositingArea a;
    memset(&a, 0, sizeof a);
    a.w = w;
    a.h = h;
    a.cw = w;
    a.ch = h;
    a.ox = ox;
    a.oy = oy;
    return a;
}

std::string show(const std::vector<int> &v)
{
    std::string s;
    for (int x : v)
        s += std::to_string(x) + " ";
    return s;
}

bool is_black(const uint8_t *p, size_t len)
{
    for (size_t i = 0; i < len; i += 2)
        if (p[i] != 0x00 || p[i + 1] != 0x7F)
            return false;
    return true;
}

class DisplayControllerTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string rec;
    std::atomic<bool> stop{false};
    std::unique_ptr<Port> live, player;
    std::vector<std::thread> producers;
    std::unique_ptr<DisplayController> dc;

    static void SetUpTestSuite() { tvo_log_init(); }

    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        setenv("TVO_ROOT", tmp.path.c_str(), 1); /* a board of our own: physical memory, CMEM */
        ASSERT_EQ(CMEM_init(), 0);
        register_dma_model_if_missing();
        live.reset(new Port("VLoop_Display_Q", TvoBufQOrder::FIFO_ORDER, 8, FRAME, &stop));
        player.reset(new Port("Player_Display_Q", TvoBufQOrder::ANY_ORDER, 8, FRAME, &stop));
    }

    void TearDown() override
    {
        stop = true;
        dc.reset();
        for (std::thread &t : producers)
            t.join();
        live.reset();
        player.reset();
        tvo_v4l2_out_unregister(V4L2_DISPLAY_DEVICE);
        CMEM_exit();
        unsetenv("TVO_ROOT");
    }

    void Display(unsigned num, unsigned den)
    {
        rec = tmp.path + "/air.yuv";
        tvo_v4l2_out_config cfg = {num, den, rec.c_str()};
        ASSERT_EQ(tvo_v4l2_out_register(V4L2_DISPLAY_DEVICE, &cfg), 0);
    }

    void Produce(std::function<void()> script) { producers.emplace_back(std::move(script)); }

    void Start(int frame_rate)
    {
        dc.reset(new DisplayController(&live->xq, &player->xq, W, H, display_bufs, frame_rate));
    }

    /* Port 0 on, showing the whole live frame. */
    void LiveOn()
    {
        live->Msg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
        live->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(W * 2, {full_area(W, H)})));
    }

    bool LiveFrame(uint32_t n, uint64_t due)
    {
        return live->Frame([n](unsigned char *b) { fill_numbered(b, FRAME, n); }, due);
    }

    tvo_v4l2_out_stats Stats()
    {
        tvo_v4l2_out_stats st;
        EXPECT_EQ(tvo_v4l2_out_get_stats(V4L2_DISPLAY_DEVICE, &st), 0);
        return st;
    }

    /* Labels of the recorded vsyncs: the live frame number, or kBlack. A vsync that showed a
     * buffer again (the display ran dry) is labelled -2. */
    std::vector<int> Labels(std::vector<Shown> *shown_out = nullptr)
    {
        std::vector<Shown> shown = read_recording(rec, FRAME);
        std::vector<int> out;
        for (const Shown &s : shown) {
            if (s.repeat)
                out.push_back(-2);
            else if (is_black(s.frame.data(), FRAME))
                out.push_back(kBlack);
            else
                out.push_back((int)frame_number(s.frame.data()));
        }
        if (shown_out)
            *shown_out = std::move(shown);
        return out;
    }

    void CheckPace(unsigned num, unsigned den, int frame_rate, int frames);

    int display_bufs = kDisplayBufs;

    /* Waits until the live frame `last` has gone to air. */
    bool WaitOnAir(int last, unsigned limit_ms = 3000)
    {
        return wait_for(
            [&] {
                for (int l : Labels())
                    if (l == last)
                        return true;
                return false;
            },
            limit_ms);
    }
};

} // namespace

/* Every live frame goes to air once, in order, one per frame period of the display. */
void DisplayControllerTest::CheckPace(unsigned num, unsigned den, int frame_rate, int frames)
{
    Display(num, den);
    const double period = 1000.0 * den / num;
    const uint64_t t0 = now_ms() + 300;
    LiveOn();
    Produce([this, period, t0, frames] {
        for (int i = 0; i < frames; i++)
            if (!LiveFrame((uint32_t)i, t0 + (uint64_t)(i * period + 0.5)))
                return;
    });
    Start(frame_rate);
    ASSERT_TRUE(WaitOnAir(frames - 1));

    std::vector<Shown> shown;
    std::vector<int> labels = Labels(&shown);
    ASSERT_GE(labels.size(), (size_t)frames);
    std::vector<int> want;
    for (int i = 0; i < frames; i++)
        want.push_back(i);
    EXPECT_EQ(std::vector<int>(labels.begin(), labels.begin() + frames), want) << show(labels);
    EXPECT_GE(shown[0].time_ms, t0) << "went to air before its due time";
    EXPECT_LE(shown[0].time_ms, t0 + 25);
    for (int k = 1; k < frames; k++)
        EXPECT_NEAR((double)(shown[k].time_ms - shown[0].time_ms), k * period, 1.0) << "vsync " << k;
    for (int k = 0; k < frames; k++)
        EXPECT_TRUE(is_numbered(shown[k].frame.data(), FRAME, (uint32_t)k)) << "frame " << k << " damaged";
}

TEST_F(DisplayControllerTest, LiveFramesAt25GoToAirOnceInOrder)
{
    CheckPace(25, 1, 25, 25);
}

/* The output device takes at most 32 buffers: the controller's 41 records rotate over the 32
 * it granted, and every frame still goes to air once, in order. */
TEST_F(DisplayControllerTest, MoreBuffersThanTheDeviceGrantsStillGoToAirInOrder)
{
    display_bufs = 40;
    CheckPace(25, 1, 25, 60);
}

/* splicer passes the rate of the input mode, 30, for a 29.97 display */
TEST_F(DisplayControllerTest, LiveFramesAt2997GoToAirOnceInOrder)
{
    CheckPace(30000, 1001, 30, 30);
}

TEST_F(DisplayControllerTest, RepeatAndSkip)
{
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    LiveOn();
    Produce([&, t0] {
        uint32_t n = 0;
        for (; n < 5; n++)
            LiveFrame(n, t0 + n * 40);
        live->Msg(DisplayEngineMsgInterface::RepeatFrames(3));
        for (; n < 10; n++)
            LiveFrame(n, t0 + n * 40);
        live->Msg(DisplayEngineMsgInterface::SkipFrames(2));
        for (; n < 15; n++)
            LiveFrame(n, t0 + n * 40);
    });
    Start(25);
    ASSERT_TRUE(WaitOnAir(14));
    std::vector<int> labels = Labels();
    std::vector<int> want = {0, 1, 2, 3, 4, 5, 5, 5, 5, 6, 7, 8, 9, 12, 13, 14};
    ASSERT_GE(labels.size(), want.size());
    EXPECT_EQ(std::vector<int>(labels.begin(), labels.begin() + want.size()), want) << show(labels);
    /* the repeated frame and the skipped ones all went back to the producer */
    EXPECT_TRUE(wait_for([&] { return live->bufq.count_to_be_emptied() == 0; }, 1000))
        << "a live frame still held by the controller";
    EXPECT_EQ(live->bufq.count_empty() + live->bufq.count_filled(), 8);
}

TEST_F(DisplayControllerTest, BlackoutShowsBlackUntilTheNextFrameIsDue)
{
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    LiveOn();
    Produce([&, t0] {
        for (uint32_t n = 0; n < 5; n++)
            LiveFrame(n, t0 + n * 40);
        live->Msg(DisplayEngineMsgInterface::Blackout());
        for (uint32_t n = 5; n < 10; n++)
            LiveFrame(n, t0 + (n + 3) * 40); /* three frame periods of silence */
    });
    Start(25);
    ASSERT_TRUE(WaitOnAir(9));
    std::vector<int> labels = Labels();
    std::vector<int> want = {0, 1, 2, 3, 4, kBlack, kBlack, kBlack, 5, 6, 7, 8, 9};
    ASSERT_GE(labels.size(), want.size());
    EXPECT_EQ(std::vector<int>(labels.begin(), labels.begin() + want.size()), want) << show(labels);
    EXPECT_EQ(dc->GetPortStatus(0), DisplayController::PORT_ACTIVE);

    /* a blackout on an inactive port changes nothing */
    EXPECT_EQ(dc->GetPortStatus(1), DisplayController::PORT_INACTIVE);
}

TEST_F(DisplayControllerTest, ResetStopsTheOutputUntilThePortsAreSwitchedOnAgain)
{
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    std::atomic<uint64_t> t1{0};
    LiveOn();
    Produce([&, t0] {
        for (uint32_t n = 0; n < 5; n++)
            LiveFrame(n, t0 + n * 40);
        if (!WaitOnAir(4))
            return;
        live->Msg(DisplayEngineMsgInterface::Reset());
        sleep_ms(100);
        t1 = now_ms() + 300;
        LiveOn();
        for (uint32_t n = 5; n < 10; n++)
            LiveFrame(n, t1 + (n - 5) * 40);
    });
    Start(25);
    ASSERT_TRUE(WaitOnAir(9, 4000));
    EXPECT_EQ(Stats().stream_ons, 2u) << "streaming stopped and started again";

    std::vector<Shown> shown;
    std::vector<int> labels = Labels(&shown);
    /* 0..4, the last one shown again until the reset stopped the stream, then 5..9 */
    std::vector<int> compact;
    size_t first5 = 0;
    for (size_t k = 0; k < labels.size(); k++) {
        if (labels[k] == 5 && !first5)
            first5 = k;
        if (labels[k] != -2)
            compact.push_back(labels[k]);
    }
    std::vector<int> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_GE(compact.size(), want.size());
    EXPECT_EQ(std::vector<int>(compact.begin(), compact.begin() + want.size()), want) << show(labels);
    EXPECT_GE(shown[first5].time_ms, t1.load()) << "after a reset the output waits for the first frame's due time";
    EXPECT_EQ(dc->GetPortStatus(1), DisplayController::PORT_INACTIVE);
}

/* The player port switched on by a timed toggle at the splice time: from that output frame
 * on, the player's frames are composed over the live picture. */
TEST_F(DisplayControllerTest, PlayerFrameAppearsFromTheToggleOn)
{
    constexpr int PW = 32, PH = 18, OX = 16, OY = 9;
    constexpr size_t PFRAME = (size_t)PW * PH * 2;
    player.reset(new Port("Player_Display_Q", TvoBufQOrder::ANY_ORDER, 8, PFRAME, &stop));
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    const int kSplice = 8, kFrames = 20;
    const uint64_t splice = t0 + kSplice * 40;
    LiveOn();
    Produce([&, t0] {
        for (uint32_t n = 0; n < (uint32_t)kFrames; n++)
            LiveFrame(n, t0 + n * 40);
    });
    Produce([&, splice] {
        player->Msg(DisplayEngineMsgInterface::TogglePort(splice, 1, 0));
        player->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(PW * 2, {full_area(PW, PH, OX, OY)})));
        for (uint32_t j = 0; j < (uint32_t)(kFrames - kSplice); j++)
            if (!player->Frame([j](unsigned char *b) { fill_numbered(b, PFRAME, 500 + j); }, splice + j * 40))
                return;
    });
    Start(25);
    ASSERT_TRUE(WaitOnAir(kFrames - 1));

    std::vector<Shown> shown;
    std::vector<int> labels = Labels(&shown);
    ASSERT_GE(shown.size(), (size_t)kFrames);
    for (int k = 0; k < kFrames; k++) {
        SCOPED_TRACE("output frame " + std::to_string(k));
        ASSERT_EQ(labels[k], k) << show(labels);
        const uint8_t *out = shown[k].frame.data();
        std::vector<uint8_t> live_src(FRAME), player_src(PFRAME);
        fill_numbered(live_src.data(), FRAME, (uint32_t)k);
        if (k >= kSplice)
            fill_numbered(player_src.data(), PFRAME, 500 + (uint32_t)(k - kSplice));
        int bad = 0;
        for (int y = 0; y < H && bad < 5; y++) {
            for (int x = 0; x < W * 2 && bad < 5; x++) {
                bool in_player = k >= kSplice && y >= OY && y < OY + PH && x >= OX * 2 && x < (OX + PW) * 2;
                uint8_t want = in_player ? player_src[(size_t)(y - OY) * PW * 2 + (x - OX * 2)]
                                         : live_src[(size_t)y * W * 2 + x];
                if (out[(size_t)y * W * 2 + x] != want) {
                    ADD_FAILURE() << "byte " << x << " of line " << y << (in_player ? " (player area)" : " (live)");
                    bad++;
                }
            }
        }
    }
}

/* Areas cut out of frames with padded lines, placed inside the output; what the live area
 * leaves uncovered is black, and the player area lies on top. Checked byte by byte. */
TEST_F(DisplayControllerTest, CompositionWithStridesAndBlackFill)
{
    constexpr int SW = 88, SH = 48, SP = SW * 2;     /* live source: 88 x 48, lines of 176 bytes */
    constexpr int PW = 28, PH = 16, PP = PW * 2;      /* player source: 28 x 16, lines of 56 bytes */
    CompositingArea la;
    memset(&la, 0, sizeof la);
    la.w = SW, la.h = SH, la.cw = 40, la.ch = 20, la.ix = 8, la.iy = 4, la.ox = 12, la.oy = 6;
    CompositingArea pa;
    memset(&pa, 0, sizeof pa);
    pa.w = PW, pa.h = PH, pa.cw = 14, pa.ch = 8, pa.ix = 2, pa.iy = 3, pa.ox = 4, pa.oy = 8;

    live.reset(new Port("VLoop_Display_Q", TvoBufQOrder::FIFO_ORDER, 8, (size_t)SP * SH, &stop));
    player.reset(new Port("Player_Display_Q", TvoBufQOrder::ANY_ORDER, 8, (size_t)PP * PH, &stop));
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    const int kFrames = 6;
    /* source bytes: a pattern of the frame number, with the number itself at the area's
     * first pixel so that each output frame says which source it came from */
    auto live_src = [&](uint32_t n, unsigned char *b) {
        fill_numbered(b, (size_t)SP * SH, n + 1000);
        memcpy(b + la.iy * SP + la.ix * 2, &n, 4);
    };
    auto player_src = [&](uint32_t n, unsigned char *b) { fill_numbered(b, (size_t)PP * PH, n + 2000); };

    live->Msg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
    live->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(SP, {la})));
    player->Msg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
    player->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(PP, {pa})));
    Produce([&, t0] {
        for (uint32_t n = 0; n < (uint32_t)kFrames; n++)
            live->Frame([&, n](unsigned char *b) { live_src(n, b); }, t0 + n * 40);
    });
    Produce([&, t0] {
        for (uint32_t n = 0; n < (uint32_t)kFrames; n++)
            player->Frame([&, n](unsigned char *b) { player_src(n, b); }, t0 + n * 40);
    });
    Start(25);
    ASSERT_TRUE(wait_for([&] { return Stats().shown >= (uint64_t)kFrames; }, 3000));

    std::vector<Shown> shown = read_recording(rec, FRAME);
    ASSERT_GE(shown.size(), (size_t)kFrames);
    std::vector<uint8_t> ls((size_t)SP * SH), ps((size_t)PP * PH);
    for (int k = 0; k < kFrames; k++) {
        SCOPED_TRACE("output frame " + std::to_string(k));
        const uint8_t *out = shown[k].frame.data();
        uint32_t n = 0;
        memcpy(&n, out + la.oy * W * 2 + la.ox * 2, 4);
        ASSERT_EQ(n, (uint32_t)k);
        live_src(n, ls.data());
        player_src(n, ps.data());
        int bad = 0;
        for (int y = 0; y < H && bad < 5; y++) {
            for (int xb = 0; xb < W * 2 && bad < 5; xb++) {
                int x = xb / 2;
                uint8_t want;
                const char *where;
                if (x >= pa.ox && x < pa.ox + pa.cw && y >= pa.oy && y < pa.oy + pa.ch) {
                    want = ps[(size_t)(pa.iy + y - pa.oy) * PP + (pa.ix * 2 + xb - pa.ox * 2)];
                    where = "player";
                } else if (x >= la.ox && x < la.ox + la.cw && y >= la.oy && y < la.oy + la.ch) {
                    want = ls[(size_t)(la.iy + y - la.oy) * SP + (la.ix * 2 + xb - la.ox * 2)];
                    where = "live";
                } else {
                    want = (xb & 1) ? 0x7F : 0x00;
                    where = "black fill";
                }
                if (out[(size_t)y * W * 2 + xb] != want) {
                    ADD_FAILURE() << "byte " << xb << " of line " << y << " (" << where << "): "
                                  << (int)out[(size_t)y * W * 2 + xb] << " != " << (int)want;
                    bad++;
                }
            }
        }
    }
}

/* A reset sent by the player while the live port repeats a frame: the held live frame goes
 * back to the capture side instead of being forgotten with the repeat count. */
TEST_F(DisplayControllerTest, ResetFromThePlayerGivesTheHeldLiveFrameBack)
{
    constexpr int PW = 16, PH = 8;
    constexpr size_t PFRAME = (size_t)PW * PH * 2;
    player.reset(new Port("Player_Display_Q", TvoBufQOrder::ANY_ORDER, 8, PFRAME, &stop));
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    LiveOn();
    Produce([&, t0] {
        LiveFrame(0, t0);
        LiveFrame(1, t0 + 40);
        live->Msg(DisplayEngineMsgInterface::RepeatFrames(50));
        for (uint32_t n = 2; n < 6; n++)
            LiveFrame(n, t0 + n * 40);
    });
    Produce([&] {
        player->Msg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
        player->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(PW * 2, {full_area(PW, PH, 8, 8)})));
        for (uint32_t j = 0; j < 5; j++)
            player->Frame([j](unsigned char *b) { fill_numbered(b, PFRAME, 700 + j); }, 0);
        player->Msg(DisplayEngineMsgInterface::Reset());
    });
    Start(25);
    ASSERT_TRUE(wait_for([&] { return dc->GetFramesComposed() >= 3; }, 3000)) << "the repeats have begun";
    ASSERT_TRUE(wait_for([&] { return dc->GetPortStatus(0) == DisplayController::PORT_INACTIVE; }, 3000));
    ASSERT_TRUE(wait_for([&] { return live->bufq.count_to_be_emptied() == 0; }, 1000))
        << "the repeated live frame was never given back";
    EXPECT_EQ(player->bufq.count_to_be_emptied(), 0);
    EXPECT_EQ(dc->GetPortStatus(1), DisplayController::PORT_INACTIVE);
}

/* spotd's set-up: the player paces the display from port 0 (frame duration 0) and runs as far
 * ahead as the display buffers allow; the live loop on port 1 is held to its frames' due times
 * (capture time + the loop's delay). Live frames arrive in real time; each must air at its due
 * time, not the display buffers' worth of frames later, and every late frame goes back to the
 * producer. Without the hold the live pictures air some 15 frames late here. */
TEST_F(DisplayControllerTest, HeldLivePortAirsAtItsDueTimesWhileThePlayerRunsAhead)
{
    constexpr int kDelay = 5, kPlayerFrames = 200, kLiveFrames = 100;
    Display(25, 1);
    const uint64_t t0 = now_ms() + 300;
    std::vector<uint64_t> due(kLiveFrames);
    player->Msg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
    player->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(W * 2, {full_area(W, H)})));
    Produce([&, t0] {
        for (uint32_t j = 0; j < (uint32_t)kPlayerFrames; j++)
            if (!player->Frame([j](unsigned char *b) { fill_numbered(b, FRAME, 500 + j); }, t0 + j * 40))
                return;
    });
    Produce([&, t0] {
        /* the capture starts when the player has filled the display */
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(t0 + 1000 - now_ms()));
        live->Msg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
        live->Msg(DisplayEngineMsgInterface::ModifyPort(area_params(W * 2, {full_area(W, H)})));
        const auto start = std::chrono::steady_clock::now();
        const uint64_t start_ms = now_ms();
        for (uint32_t n = 0; n < (uint32_t)kLiveFrames; n++) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * n));
            /* stamped with its capture instant, as the capture stamps it, not with when this
             * thread woke: a late wake-up would put the due time after the vsync it belongs to */
            due[n] = start_ms + 40 * n + kDelay * 40;
            if (!LiveFrame(n, due[n]))
                return;
        }
    });
    dc.reset(new DisplayController(&player->xq, &live->xq, W, H, 20, 2500));
    dc->HoldPortToDueTimes(1, 40.0);
    ASSERT_TRUE(WaitOnAir(kLiveFrames - 1, 8000));

    std::vector<Shown> shown;
    std::vector<int> labels = Labels(&shown);
    int live_shown = 0, off = 0;
    for (size_t k = 0; k < shown.size(); k++) {
        const int n = labels[k];
        if (n < 0 || n >= kLiveFrames || shown[k].repeat)
            continue;
        live_shown++;
        /* at the first vsync at or after its due time (times in whole ms) */
        const double d = (double)shown[k].time_ms - (double)due[(size_t)n];
        if ((d < -1 || d > 41) && off++ < 5)
            ADD_FAILURE() << "live frame " << n << " aired " << d << " ms after its due time";
    }
    EXPECT_GT(live_shown, kLiveFrames - 20) << show(labels); /* the lead: 20 buffers less the delay */
    EXPECT_GT(dc->GetLateFramesDropped(1), 0u) << "the player's lead never showed";
    stop = true;
    EXPECT_TRUE(wait_for([&] { return live->bufq.count_to_be_emptied() <= 1; }, 1000))
        << "late live frames kept by the controller";
}

using DisplayControllerDeathTest = DisplayControllerTest;

/* A frame rate of 0 (a loop mode without a rate) would divide by zero in the frame duration. */
TEST_F(DisplayControllerDeathTest, ZeroFrameRateIsRefused)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Display(25, 1);
    EXPECT_EXIT(DisplayController(&live->xq, &player->xq, W, H, kDisplayBufs, 0),
                ::testing::KilledBySignal(SIGABRT), "Unsupported display set-up: 64 x 36, 6 buffers, frame rate 0");
}
