/* The A/V renderer in front of the real display controller, on the simulated board: a live
 * producer feeds port 0 at 25 frames/s, the test fills the scaler's output queue with numbered
 * player frames, and what went to air is read back from the output model's recording
 * (out/air.yuv with out/air.yuv.times under the board root). The subtitle burn-in and the
 * audio render are stood in for below. */
#include "cmem.h"
#include "display_controller.h"
#include "display_test_util.h"
#include "dma_test_model.h"
#include "spotd_bufq.h"
#include "spotd_components.h"
#include "spotd_config.h"
#include "spotd_main_task.h"
#include "tvo_log.h"
#include "tvo_v4l2_out.h"
#include "v4l2_display.h"
#include "video_renderer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/* ---- stand-ins of the subtitle burn-in and the audio render ---- */
void *subh_open(char *, const char *) { return nullptr; }
int subh_display(void *, int64_t) { return 0; }
int subh_close(void *) { return 0; }
int spotd_aud_render_start_play(uintptr_t, uint64_t) { return 0; }
int64_t aud_render_get_num_aud_frames_sent(void) { return 0; }
int64_t aud_render_get_num_aud_frames_sent_for_last_file(void) { return 0; }
int get_frames_queued_in_alsa(int *frames_in_alsa)
{
    if (frames_in_alsa)
        *frames_in_alsa = 0;
    return 0;
}

using namespace display_test;

namespace {

/* An output mode of the player's settings, with the display's clock and the frame rate splicer
 * gives the display controller for it. */
struct Mode {
    const char *format;
    int width, height;
    unsigned rate_num, rate_den;
    int controller_rate;
};

constexpr int kScalerBufs = 16, kLiveBufs = 8, kDisplayBufs = 6;
/* The scaler's interlaced frame: first field, 48 lines of padding (576 and 480 lines), second field. */
constexpr int kPad = 48;
/* Player frame n carries kPlayer + n; live frames carry their own number. */
constexpr uint32_t kPlayer = 1000000;

CMEM_AllocParams cmem_params() { return {CMEM_HEAP, CMEM_CACHED, 32}; }

/* One output frame of the recording: when it aired, whether the display showed the previous
 * one again, and the numbers found on its first, second and last lines (the two fields). */
struct Aired {
    uint64_t ms;
    int repeat;
    uint32_t top, second, last;
};

std::string show(const std::vector<Aired> &v, size_t from, size_t to)
{
    std::string s;
    for (size_t k = from; k < to && k < v.size(); k++) {
        uint32_t n = v[k].top;
        s += (n >= kPlayer ? "p" + std::to_string(n - kPlayer) : std::to_string(n)) + "@" +
             std::to_string(v[k].ms) + (v[k].repeat ? "r" : "") + " ";
    }
    return s;
}

class AvRenderDisplayTest : public ::testing::TestWithParam<Mode> {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tvo_log_init(), 0);
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void SetUp() override
    {
        const Mode &m = GetParam();
        W = m.width;
        H = m.height;
        LINE = W * 2;
        FRAME = (size_t)LINE * H;
        kPeriod = 1000.0 * m.rate_den / m.rate_num;
        kSecondField = kPad + H / 2;
        kScalerFrame = (size_t)LINE * (H + kPad);
        char tmpl[] = "/dev/shm/tvo_avr_display_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char *d : {"/etc", "/out", "/media"})
            ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
        setenv("TVO_ROOT", root_.c_str(), 1); /* a board of our own: physical memory, CMEM */
        ASSERT_EQ(CMEM_init(), 0);
        register_dma_model_if_missing();
        rec_ = root_ + "/out/air.yuv";
        tvo_v4l2_out_config cfg = {m.rate_num, m.rate_den, rec_.c_str()};
        ASSERT_EQ(tvo_v4l2_out_register(V4L2_DISPLAY_DEVICE, &cfg), 0);

        std::string conf = root_ + "/etc/player3.conf";
        std::ofstream(conf) << "vid_out_format=" << m.format << "\npreload_size_in_ms=2000\ndvb_enable=0\n";
        ASSERT_EQ(spotd_reload_config_file(&conf[0]), 0);

        CMEM_AllocParams p = cmem_params();
        for (int i = 0; i < kLiveBufs; i++) {
            unsigned char *b = static_cast<unsigned char *>(CMEM_alloc(FRAME, &p));
            ASSERT_NE(b, nullptr);
            memset(b, 0x40, FRAME);
            live_mem_.push_back(b);
            VideoBufferInfo r = {b, (uint32_t)FRAME, 0};
            live_bufq_.PutEmpty(&r);
        }
        std::vector<spotd_buf_t> recs(kScalerBufs);
        for (int i = 0; i < kScalerBufs; i++) {
            unsigned char *b = static_cast<unsigned char *>(CMEM_alloc(kScalerFrame, &p));
            ASSERT_NE(b, nullptr);
            memset(b, 0x80, kScalerFrame);
            scaler_mem_.push_back(b);
            memset(&recs[i], 0, sizeof recs[i]);
            recs[i].data = b;
            recs[i].capacity = (int32_t)kScalerFrame;
        }
        scaler_ = spotd_bufq_init_no_buf_malloc(kScalerBufs, (unsigned)kScalerFrame, recs.data(), "VIDDEC_SCALAR_OUTPUT");
        ASSERT_NE(scaler_, 0u);
    }

    void TearDown() override
    {
        stop_ = true;
        if (feeder_.joinable())
            feeder_.join();
        if (h_)
            av_render_deinit(h_);
        dc_.reset();
        if (live_.joinable())
            live_.join();
        tvo_v4l2_out_unregister(V4L2_DISPLAY_DEVICE);
        if (scaler_)
            spotd_bufq_deinit_no_buf_malloc(scaler_);
        CMEM_AllocParams p = cmem_params();
        for (unsigned char *b : live_mem_)
            CMEM_free(b, &p);
        for (unsigned char *b : scaler_mem_)
            CMEM_free(b, &p);
        CMEM_exit();
        mq_unlink(AVRENDER_QUEUE);
        unsetenv("TVO_ROOT");
        if (!root_.empty() && system(("rm -rf '" + root_ + "'").c_str()) != 0)
            fprintf(stderr, "cannot remove %s\n", root_.c_str());
    }

    /* The live loop: port 0 on over the whole output, frame i due i frame periods after t0, as
     * long as the test runs; then the display controller and the renderer, as splicer builds
     * them. The first live frame is due a second on, once the controller and the renderer run:
     * the output shows its frames in turn, so one late at the start leaves every later one late
     * (the first cycles of a slow build, ThreadSanitizer's, took more than 300 ms). */
    void Start()
    {
        t0_ = now_ms() + 1000;
        live_xq_.PutMsg(DisplayEngineMsgInterface::TogglePort(0, 1, 0));
        CompositingParamsType c;
        memset(&c, 0, sizeof c);
        c.line_length = LINE;
        c.num_areas = 1;
        c.areas[0].w = c.areas[0].cw = W;
        c.areas[0].h = c.areas[0].ch = H;
        live_xq_.PutMsg(DisplayEngineMsgInterface::ModifyPort(c));
        live_ = std::thread([this] {
            for (uint32_t n = 0; !stop_; n++) {
                VideoBufferInfo *r;
                while (!(r = live_xq_.GetEmptyBuf())) {
                    if (stop_)
                        return;
                    int kind;
                    live_xq_.WaitBackwardKind(&kind, 20);
                }
                for (size_t line : {(size_t)0, (size_t)1, (size_t)H - 1})
                    put_number(r->buffer, line, n);
                r->filled_len = (uint32_t)FRAME;
                r->timestamp_ms = LiveDue(n);
                live_xq_.PutFilledBuf(r);
            }
        });
        dc_.reset(new DisplayController(&live_xq_, &player_xq_, W, H, kDisplayBufs, GetParam().controller_rate));

        av_render_init_params_t p;
        memset(&p, 0, sizeof p);
        p.mode = AVRENDER_MODE_LOCALIZATION;
        p.state = &main_state_;
        p.display_controller = dc_.get();
        p.display_queue = &player_xq_;
        h_ = av_render_init(&p);
        ASSERT_NE(h_, 0u);
        spotd_av_render_set_inpbufq_hndls(h_, scaler_);
    }

    void put_number(unsigned char *b, size_t line, uint32_t n) { memcpy(b + line * LINE, &n, 4); }
    /* Due time of live frame n. */
    uint64_t LiveDue(uint64_t n) const { return t0_ + (uint64_t)((double)n * kPeriod); }

    void Send(const std::string &text)
    {
        mqd_t q = mq_open(AVRENDER_QUEUE, O_WRONLY);
        ASSERT_NE(q, (mqd_t)-1);
        ASSERT_EQ(mq_send(q, text.c_str(), text.size() + 1, 0), 0);
        ASSERT_TRUE(wait_for(
            [&] {
                struct mq_attr a;
                mq_getattr(q, &a);
                return a.mq_curmsgs == 0;
            },
            5000));
        mq_close(q);
    }

    /* The TS parse's announcements of one interlaced file. */
    void Announce(const std::string &file, const std::string &cookie, int last)
    {
        std::string path = root_ + "/media/" + file;
        Send("av_start_of_file_event " + path + " " + cookie + " 7 4000 1700000000.5 " + std::to_string(last) + " 0");
        Send("is_interlaced 1 " + path + " " + cookie);
    }

    /* The scaler's side: the files' frames, numbered on from `first`, each file closed by its
     * end marker; fed as the renderer gives buffers back. */
    void Feed(std::vector<int> files, uint32_t first)
    {
        if (feeder_.joinable())
            feeder_.join();
        feeder_ = std::thread([this, files, first] {
            uint32_t n = first;
            for (int count : files) {
                for (int i = 0; i <= count; i++) {
                    spotd_buf_t b;
                    while (spotd_bufq_get_empty_buf(scaler_, &b) != 0) {
                        if (stop_)
                            return;
                        sleep_ms(1);
                    }
                    if (i < count) {
                        for (size_t line : {(size_t)0, (size_t)kSecondField, (size_t)H + kPad - 1})
                            put_number(b.data, line, kPlayer + n);
                        b.filled_len = (int32_t)kScalerFrame;
                        b.time_ms = 1000 + 40 * i;
                        n++;
                    } else {
                        b.filled_len = 0;
                    }
                    b.squeeze.active = 0;
                    spotd_bufq_put_filled_buf(scaler_, &b);
                }
            }
        });
    }

    void Splice(uint64_t ms)
    {
        struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
        spotd_av_render_set_play_offset_time(h_, &t);
    }

    /* Every output frame recorded so far. */
    std::vector<Aired> Recording()
    {
        tvo_v4l2_out_sync_record(V4L2_DISPLAY_DEVICE, 2000);
        std::vector<Aired> out;
        std::ifstream times(rec_ + ".times");
        std::ifstream data(rec_, std::ios::binary);
        std::string line;
        for (size_t k = 0; std::getline(times, line); k++) {
            Aired a;
            unsigned long long t;
            unsigned seq;
            if (sscanf(line.c_str(), "%llu %u %d", &t, &seq, &a.repeat) != 3)
                break;
            a.ms = t;
            uint32_t *dst[3] = {&a.top, &a.second, &a.last};
            size_t lines[3] = {0, 1, (size_t)H - 1};
            for (int i = 0; i < 3; i++) {
                data.seekg((std::streamoff)(k * FRAME + lines[i] * LINE));
                if (!data.read(reinterpret_cast<char *>(dst[i]), 4))
                    return out;
            }
            out.push_back(a);
        }
        return out;
    }

    /* Waits until `count` live frames have aired after player frame `last`. */
    bool WaitLiveAfter(uint32_t last, int count, unsigned limit_ms)
    {
        return wait_for(
            [&] {
                std::vector<Aired> v = Recording();
                for (size_t k = 0; k < v.size(); k++)
                    if (v[k].top == kPlayer + last)
                        return v.size() - k > (size_t)count;
                return false;
            },
            limit_ms);
    }

    int W = 0, H = 0, LINE = 0, kSecondField = 0;
    size_t FRAME = 0, kScalerFrame = 0;
    double kPeriod = 0;
    std::string root_, rec_;
    std::atomic<bool> stop_{false};
    uint64_t t0_ = 0;
    TvoBufQ<VideoBufferInfo> live_bufq_{"VLoop_Display_Q", compare_display_nodes, TvoBufQOrder::FIFO_ORDER};
    DisplayPortQueue live_xq_{&live_bufq_};
    TvoBufQ<VideoBufferInfo> player_bufq_{"Player_Display_Q", compare_display_nodes, TvoBufQOrder::ANY_ORDER};
    DisplayPortQueue player_xq_{&player_bufq_};
    std::vector<unsigned char *> live_mem_, scaler_mem_;
    uintptr_t scaler_ = 0;
    std::unique_ptr<DisplayController> dc_;
    std::thread live_, feeder_;
    uintptr_t h_ = 0;
    int main_state_ = SPOTD_STATE_IDLE;
};

} // namespace

/* Islands spliced in one after the other, the splice time at several phases of the live frame
 * clock, with and without the audio render's readiness: two files of 60 and 50 frames, and
 * islands shorter than the renderer's reset lead, whose reset fires before they air. Each
 * island airs from the output frame nearest its splice time, every player frame once and in
 * order, one per output frame, the 100th 99 frame periods after S (S + 3960 ms at 25 frames/s);
 * after it the live picture is back where the live clock has got to. */
TEST_P(AvRenderDisplayTest, IslandAirsFromTheSpliceOnceInOrderThenLiveReturns)
{
    Start();
    ASSERT_TRUE(wait_for([&] { return Recording().size() >= 5; }, 3000)) << "the live loop is not on air";

    struct Island {
        double phase; /* after a live frame's due time, in frame periods */
        std::vector<int> files;
        bool audio_ready;
    };
    const Island islands[] = {
        {0, {60, 50}, false},
        {0.33, {60, 50}, true},
        {0.67, {5}, true},
        {0.33, {3, 4}, false},
    };
    uint32_t first = 0;
    int island = 0;
    for (const Island &is : islands) {
        const uint64_t phase = (uint64_t)(is.phase * kPeriod + 0.5);
        SCOPED_TRACE("island " + std::to_string(island) + ": splice " + std::to_string(phase) +
                     " ms after a live frame's due time");
        uint32_t N = 0;
        for (int f : is.files)
            N += (uint32_t)f;
        uint64_t now = now_ms();
        uint64_t S = LiveDue((uint64_t)((double)(now + 1000 - t0_) / kPeriod)) + phase;
        Splice(S);
        std::string c = std::to_string(island++);
        for (size_t f = 0; f < is.files.size(); f++)
            Announce("ad" + c + "_" + std::to_string(f) + ".ts", "c" + c + "_" + std::to_string(f),
                     f + 1 == is.files.size() ? 1 : 0);
        if (is.audio_ready)
            Send("audio_ready_to_play");
        Feed(is.files, first);
        ASSERT_TRUE(WaitLiveAfter(first + N - 1, 10, 10000)) << "the island did not end on air";

        std::vector<Aired> v = Recording();
        size_t a = 0;
        while (a < v.size() && v[a].top != kPlayer + first)
            a++;
        ASSERT_LT(a, v.size()) << "the island's first frame never aired";
        ASSERT_GT(a, 0u);
        ASSERT_LT(a + N, v.size());
        const std::string around = show(v, a >= 3 ? a - 3 : 0, a + 3) + "... " + show(v, a + N - 3, a + N + 3);

        /* the first player frame: composed over the live frame whose due time is nearest S,
         * and on air within a frame period of S */
        uint32_t live_before = v[a - 1].top;
        ASSERT_LT(live_before, kPlayer) << around;
        uint64_t under = LiveDue(live_before + 1);
        EXPECT_LE(std::fabs((double)under - (double)S), kPeriod / 2) << around;
        EXPECT_LE(std::fabs((double)v[a].ms - (double)S), kPeriod) << around;
        /* the output's own clock: every live frame airs within a frame period after it is due
         * (both times in whole ms) */
        for (const Aired &o : v) {
            if (o.top < kPlayer) {
                uint64_t due = LiveDue(o.top);
                EXPECT_GE(o.ms, due) << "live frame " << o.top << " aired before it was due";
                EXPECT_LT((double)o.ms, (double)due + kPeriod + 1) << "live frame " << o.top << " aired late";
            }
        }

        /* every frame once, in order, whole in both fields, one per output frame */
        for (uint32_t i = 0; i < N; i++) {
            const Aired &o = v[a + i];
            ASSERT_EQ(o.top, kPlayer + first + i) << "output frame " << a + i << ": " << around;
            EXPECT_EQ(o.second, o.top) << "second field of player frame " << i;
            EXPECT_EQ(o.last, o.top) << "last line of player frame " << i;
            EXPECT_EQ(o.repeat, 0) << "player frame " << i << " shown again";
        }
        for (size_t j = 0; j < v.size(); j++) {
            if (j < a || j >= a + N) {
                EXPECT_FALSE(v[j].top >= kPlayer + first && v[j].top < kPlayer + first + N)
                    << "player frame aired again at output frame " << j << ": " << show(v, j, j + 1);
            }
        }

        /* the 100th frame 99 frame periods after S (S + 3960 ms at 25 frames/s) */
        if (N >= 100) {
            EXPECT_LE(std::fabs((double)v[a + 99].ms - ((double)S + 99 * kPeriod)), kPeriod) << around;
        }

        /* live again at once, where the live clock has got to */
        const Aired &back = v[a + N];
        EXPECT_EQ(back.top, live_before + N + 1) << around;
        EXPECT_EQ(back.second, back.top);
        EXPECT_EQ(back.last, back.top);
        for (size_t j = a + N + 1; j < v.size(); j++)
            EXPECT_EQ(v[j].top, v[j - 1].top + 1) << "live frame after the island at output " << j;
        first += N;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AvRenderDisplayTest,
                         ::testing::Values(Mode{"576i50", 720, 576, 25, 1, 25}, Mode{"480i60", 720, 480, 30000, 1001, 30}),
                         [](const ::testing::TestParamInfo<Mode> &i) { return std::string("m") + i.param.format; });
