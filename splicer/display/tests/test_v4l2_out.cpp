/* The output device model, the V4L2 display functions over it, and the display core. */
#include "display_core.h"
#include "display_test_util.h"
#include "tvo_dev.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_v4l2_out.h"
#include "v4l2_display.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

using namespace display_test;

namespace {

constexpr int W = 64, H = 36;
constexpr size_t FRAME = (size_t)W * H * 2;

class OutputTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string rec;
    std::vector<std::vector<uint8_t>> bufs;

    static void SetUpTestSuite() { tvo_log_init(); }

    void Register(unsigned num, unsigned den)
    {
        rec = tmp.path + "/out.yuv";
        tvo_v4l2_out_config cfg = {num, den, rec.c_str()};
        ASSERT_EQ(tvo_v4l2_out_register(V4L2_DISPLAY_DEVICE, &cfg), 0);
    }
    void SetUp() override { ASSERT_FALSE(tmp.path.empty()); }
    void TearDown() override { tvo_v4l2_out_unregister(V4L2_DISPLAY_DEVICE); }

    void MakeBuffers(int n)
    {
        bufs.assign(n, std::vector<uint8_t>(FRAME));
        for (int i = 0; i < n; i++)
            fill_numbered(bufs[i].data(), FRAME, 1000 + i);
    }

    tvo_v4l2_out_stats Stats()
    {
        tvo_v4l2_out_stats st;
        EXPECT_EQ(tvo_v4l2_out_get_stats(V4L2_DISPLAY_DEVICE, &st), 0);
        return st;
    }
};

using V4l2OutModelTest = OutputTest;
using DisplayCoreTest = OutputTest;

} // namespace

/* ---------------------------------------------------------------- model and functions */

TEST_F(V4l2OutModelTest, OpenSetsFormatsAndShowsOneBufferPerPeriod)
{
    Register(25, 1);
    /* someone left the overlay opaque: the display open must clear it */
    int fd = tvo_open(V4L2_DISPLAY_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_format f;
    memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_OVERLAY;
    f.fmt.win.global_alpha = 255;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_S_FMT, &f), 0);
    ASSERT_EQ(tvo_close(fd), 0);
    EXPECT_EQ(Stats().global_alpha, 255);

    v4l2_display_handle *h = v4l2_display_init(W, H, 4);
    ASSERT_NE(h, nullptr);
    tvo_v4l2_out_stats st = Stats();
    EXPECT_EQ(st.width, (uint32_t)W);
    EXPECT_EQ(st.height, (uint32_t)H);
    EXPECT_EQ(st.pixelformat, (uint32_t)V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(st.field, (uint32_t)V4L2_FIELD_INTERLACED);
    EXPECT_EQ(st.global_alpha, 0);

    MakeBuffers(4);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(v4l2_put_video_addr(h, bufs[i].data(), FRAME, i), 0);
    ASSERT_EQ(v4l2_display_stream_on(h), 0);

    /* a buffer comes back when the next one replaces it on air: one per frame period */
    for (int i = 0; i < 3; i++) {
        void *addr = nullptr;
        ASSERT_EQ(v4l2_get_next_video_buffer(h, &addr), 0);
        EXPECT_EQ(addr, bufs[i].data()) << i;
        EXPECT_EQ(h->index, i);
        EXPECT_GE(Stats().shown, (uint64_t)i + 2) << "returned before it was replaced, buffer " << i;
    }
    /* the last buffer stays on air and is shown again */
    ASSERT_TRUE(wait_for([&] { return read_recording(rec, FRAME).size() >= 6; }, 2000));
    v4l2_display_deinit(h);

    std::vector<Shown> shown = read_recording(rec, FRAME);
    ASSERT_GE(shown.size(), 6u);
    for (size_t k = 0; k < shown.size(); k++) {
        uint32_t want = k < 4 ? 1000 + (uint32_t)k : 1003;
        EXPECT_TRUE(is_numbered(shown[k].frame.data(), FRAME, want)) << "vsync " << k;
        EXPECT_EQ(shown[k].repeat, k >= 4 ? 1 : 0) << "vsync " << k;
        EXPECT_EQ(shown[k].sequence, k < 4 ? (uint32_t)k : 3u);
        if (k > 0) {
            int64_t d = (int64_t)(shown[k].time_ms - shown[k - 1].time_ms);
            EXPECT_GE(d, 39);
            EXPECT_LE(d, 41);
        }
    }

    /* the recording is plain raw video to other tools: as many frames of this size */
    if (system("command -v ffprobe >/dev/null 2>&1") == 0) {
        std::string cmd = "ffprobe -v error -f rawvideo -pixel_format yuyv422 -video_size " + std::to_string(W) +
                          "x" + std::to_string(H) +
                          " -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + rec + "'";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[64] = {0};
        ASSERT_NE(fgets(line, sizeof line, p), nullptr);
        pclose(p);
        EXPECT_EQ(atoi(line), (int)shown.size()) << line;
    }
}

TEST_F(V4l2OutModelTest, PaceAt2997)
{
    Register(30000, 1001);
    v4l2_display_handle *h = v4l2_display_init(W, H, 2);
    ASSERT_NE(h, nullptr);
    MakeBuffers(1);
    ASSERT_EQ(v4l2_put_video_addr(h, bufs[0].data(), FRAME, 0), 0);
    ASSERT_EQ(v4l2_display_stream_on(h), 0);
    ASSERT_TRUE(wait_for([&] { return read_recording(rec, FRAME).size() >= 31; }, 3000));
    v4l2_display_deinit(h);
    std::vector<Shown> shown = read_recording(rec, FRAME);
    ASSERT_GE(shown.size(), 31u);
    for (size_t k = 1; k < shown.size(); k++) {
        double want = (double)k * 1001.0 / 30.0;
        double got = (double)(shown[k].time_ms - shown[0].time_ms);
        EXPECT_NEAR(got, want, 1.0) << "vsync " << k;
    }
}

TEST_F(V4l2OutModelTest, RejectsWhatAV4l2OutputRejects)
{
    Register(25, 1);
    int fd = tvo_open(V4L2_DISPLAY_DEVICE, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers req;
    memset(&req, 0, sizeof req);
    req.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    req.memory = V4L2_MEMORY_MMAP;
    req.count = 2;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_REQBUFS, &req), -1);
    EXPECT_EQ(errno, EINVAL);
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_STREAMON, &type), -1) << "no buffers requested";

    v4l2_format f;
    memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = W;
    f.fmt.pix.height = H;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_S_FMT, &f), 0);
    req.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_REQBUFS, &req), 0);

    MakeBuffers(2);
    struct Case {
        uint32_t index;
        void *ptr;
        uint32_t len;
        const char *what;
    } bad[] = {
        {2, bufs[0].data(), (uint32_t)FRAME, "index beyond the request"},
        {0, nullptr, (uint32_t)FRAME, "null pointer"},
        {0, bufs[0].data(), (uint32_t)FRAME - 1, "buffer shorter than a frame"},
    };
    for (const Case &c : bad) {
        v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_USERPTR;
        b.index = c.index;
        b.m.userptr = (unsigned long)c.ptr;
        b.length = c.len;
        EXPECT_EQ(tvo_ioctl(fd, VIDIOC_QBUF, &b), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }

    v4l2_buffer b;
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    b.memory = V4L2_MEMORY_USERPTR;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_DQBUF, &b), -1) << "not streaming";
    EXPECT_EQ(errno, EINVAL);

    b.m.userptr = (unsigned long)bufs[0].data();
    b.length = FRAME;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_QBUF, &b), 0);
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_QBUF, &b), -1) << "index already queued";
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_STREAMON, &type), 0);
    memset(&b, 0, sizeof b);
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    b.memory = V4L2_MEMORY_USERPTR;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_DQBUF, &b), -1) << "the only buffer stays on air";
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    EXPECT_EQ(Stats().held, 0) << "stream off hands every buffer back";
    tvo_close(fd);
}

TEST_F(V4l2OutModelTest, StreamOffWakesABlockedDequeue)
{
    Register(25, 1);
    v4l2_display_handle *h = v4l2_display_init(W, H, 2);
    ASSERT_NE(h, nullptr);
    MakeBuffers(1);
    ASSERT_EQ(v4l2_put_video_addr(h, bufs[0].data(), FRAME, 0), 0);
    ASSERT_EQ(v4l2_display_stream_on(h), 0);
    int fd = h->fd;
    std::thread t([fd] {
        sleep_ms(100);
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        tvo_ioctl(fd, VIDIOC_STREAMOFF, &type);
    });
    void *addr = nullptr;
    EXPECT_EQ(v4l2_get_next_video_buffer(h, &addr), -9);
    t.join();
    v4l2_display_deinit(h);
}

TEST_F(V4l2OutModelTest, MissingDeviceGivesANullHandle)
{
    setenv("TVO_ROOT", tmp.path.c_str(), 1); /* no model and no node under the board root */
    v4l2_display_handle *h = v4l2_display_init(W, H, 4);
    unsetenv("TVO_ROOT");
    EXPECT_EQ(h, nullptr);
    void *addr = nullptr;
    EXPECT_EQ(v4l2_display_stream_on(h), -1);
    EXPECT_EQ(v4l2_display_stream_off(h), -1);
    EXPECT_EQ(v4l2_put_video_addr(h, &addr, 4, 0), -1);
    EXPECT_EQ(v4l2_get_next_video_buffer(h, &addr), -1);
}

/* A request the device refuses: each display function reports it with its own result and
 * texts, and the device is left as it was, so the same call goes through next time. */
TEST_F(V4l2OutModelTest, RefusedRequestsAreReportedAndChangeNothing)
{
    Register(25, 1);
    v4l2_display_handle *h = v4l2_display_init(W, H, 2);
    ASSERT_NE(h, nullptr);
    MakeBuffers(2);
    void *addr = nullptr;
    struct Case {
        const char *what;
        unsigned long request;
        int err;
        std::function<int()> call;
        int result;
        const char *stderr_text; /* a regular expression */
    } cases[] = {
        {"queue", VIDIOC_QBUF, EIO, [&] { return v4l2_put_video_addr(h, bufs[0].data(), FRAME, 0); }, -7,
         "^Err:v4l2_display\\.cpp:v4l2_put_video_addr:[0-9]+:VIDIOC_QBUFVIDIOC_QBUF: Input/output error\n$"},
        {"queue the second", VIDIOC_QBUF, ENOMEM, [&] { return v4l2_put_video_addr(h, bufs[1].data(), FRAME, 1); },
         -7, "VIDIOC_QBUF: Cannot allocate memory\n$"},
        {"stream on", VIDIOC_STREAMON, EBUSY, [&] { return v4l2_display_stream_on(h); }, -1,
         "^VIDIOC_STREAMON\n: Device or resource busy\n$"},
        {"dequeue", VIDIOC_DQBUF, EIO, [&] { return v4l2_get_next_video_buffer(h, &addr); }, -9,
         "^Err:v4l2_display\\.cpp:v4l2_get_next_video_buffer:[0-9]+:VIDIOC_DQBUF : Input/output error"
         "VIDIOC_DQBUF\n: Input/output error\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tvo_v4l2_out_stats before = Stats();
        ASSERT_EQ(tvo_v4l2_out_fail_next(V4L2_DISPLAY_DEVICE, c.request, 1, c.err), 0);
        testing::internal::CaptureStderr();
        int rc = c.call();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.result);
        EXPECT_TRUE(std::regex_search(err, std::regex(c.stderr_text))) << err;
        tvo_v4l2_out_stats after = Stats();
        EXPECT_EQ(after.queued, before.queued);
        EXPECT_EQ(after.dequeued, before.dequeued);
        EXPECT_EQ(after.streaming, before.streaming);
        EXPECT_EQ(after.held, before.held);
        EXPECT_EQ(c.call(), 0) << "the failure was for one call";
    }
    EXPECT_EQ(addr, bufs[0].data());
    EXPECT_EQ(Stats().stream_ons, 1u);
    v4l2_display_deinit(h);
}

/* ------------------------------------------------------------------------- display core */

namespace {

/* The display queue as the display controller keeps it: N buffers, and a composer that
 * fills numbered frames into them as they come back, with due times a frame period apart. */
struct DisplayQueue {
    TvoBufQ<VideoBufferInfo> q{"V4L2_DISPLAY_Q", compare_display_nodes, TvoBufQOrder::FIFO_ORDER};
    std::vector<std::vector<uint8_t>> mem;
    uint32_t next_number = 0;
    std::thread composer;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> composed{0};

    explicit DisplayQueue(int n) : mem(n, std::vector<uint8_t>(FRAME)) { PutAllEmpty(); }
    ~DisplayQueue() { Join(); }

    void PutAllEmpty()
    {
        for (auto &m : mem) {
            VideoBufferInfo r = {m.data(), (uint32_t)FRAME, 0};
            q.PutEmpty(&r);
        }
    }
    /* Composes `count` frames numbered from next_number, the first due at `first_due`. */
    void Start(uint32_t count, uint64_t first_due)
    {
        Join();
        stop = false;
        composer = std::thread([this, count, first_due] {
            for (uint32_t i = 0; i < count && !stop;) {
                VideoBufferInfo *r = q.WaitGetEmpty(10);
                if (!r)
                    continue;
                fill_numbered(r->buffer, FRAME, next_number);
                r->filled_len = FRAME;
                r->timestamp_ms = first_due + (uint64_t)i * 40;
                next_number++;
                i++;
                q.PutFilled(r);
                composed++;
            }
        });
    }
    void Join()
    {
        stop = true;
        if (composer.joinable())
            composer.join();
    }
};

} // namespace

TEST_F(DisplayCoreTest, StreamingStartsAtTheFirstFramesDueTime)
{
    Register(25, 1);
    DisplayQueue dq(8);
    uint64_t due = now_ms() + 400;
    dq.Start(40, due);
    DisplayCore core(&dq.q, W, H);
    ASSERT_TRUE(core.IsDisplayOpen());

    ASSERT_TRUE(wait_for([&] { return Stats().queued >= 5; }, 1000));
    sleep_ms(100);
    tvo_v4l2_out_stats st = Stats();
    EXPECT_EQ(st.queued, 5u) << "five buffers primed";
    EXPECT_EQ(st.streaming, 0) << "streaming before the due time";
    EXPECT_EQ(core.GetState(), DisplayCore::STATE_WAIT);
    EXPECT_EQ(core.GetFirstFrameTime(), due);

    ASSERT_TRUE(wait_for([&] { return Stats().streaming == 1; }, 1000));
    EXPECT_GE(now_ms(), due);
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 12; }, 1500));
    dq.Join();

    std::vector<Shown> shown = read_recording(rec, FRAME);
    ASSERT_GE(shown.size(), 12u);
    EXPECT_GE(shown[0].time_ms, due);
    EXPECT_LE(shown[0].time_ms, due + 20);
    for (uint32_t k = 0; k < 12; k++) {
        EXPECT_TRUE(is_numbered(shown[k].frame.data(), FRAME, k)) << k;
        EXPECT_EQ(shown[k].repeat, 0) << k;
    }
}

TEST_F(DisplayCoreTest, QueuesAheadUntilTheDeviceHoldsTen)
{
    Register(25, 1);
    DisplayQueue dq(14);
    dq.Start(30, now_ms());
    ASSERT_TRUE(wait_for([&] { return dq.composed >= 14; }, 1000));
    DisplayCore core(&dq.q, W, H);
    ASSERT_TRUE(wait_for([&] { return Stats().queued >= 10; }, 1000));
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 10; }, 1500));
    EXPECT_EQ(Stats().max_held, 10);
    dq.Join();
}

TEST_F(DisplayCoreTest, ResetStopsStreamingAndPrimesAgainWhenPulledOut)
{
    Register(25, 1);
    DisplayQueue dq(8);
    dq.Start(8, now_ms());
    DisplayCore core(&dq.q, W, H);
    /* eight frames and no more: the core ends up waiting for a composed frame */
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 1 && dq.composed == 8; }, 2000));
    sleep_ms(50);

    std::thread resetter([&] { core.ResetDiplayCore(); });
    bool returned = wait_for([&] { return core.GetState() == DisplayCore::STATE_IDLE; }, 1000);
    resetter.join(); /* hangs here if the core could not leave its wait */
    ASSERT_TRUE(returned);
    tvo_v4l2_out_stats st = Stats();
    EXPECT_EQ(st.streaming, 0);
    EXPECT_EQ(st.opens, 2u) << "the device is re-opened after stream off";
    sleep_ms(60);
    EXPECT_EQ(core.GetState(), DisplayCore::STATE_IDLE) << "idle until pulled out of reset";

    /* as the display controller does after a reset */
    dq.Join();
    dq.q.Reset();
    dq.PutAllEmpty();
    uint64_t due = now_ms() + 200;
    dq.Start(20, due);
    core.PullDisplayCoreOutofReset();
    ASSERT_TRUE(wait_for([&] { return Stats().streaming == 1; }, 1000));
    EXPECT_GE(now_ms(), due);
    EXPECT_EQ(core.GetFirstFrameTime(), due);
    EXPECT_EQ(Stats().stream_ons, 2u);
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 1 + 8; }, 1000));
    dq.Join();

    std::vector<Shown> shown = read_recording(rec, FRAME);
    size_t first_new = 0;
    while (first_new < shown.size() && frame_number(shown[first_new].frame.data()) != 8)
        first_new++;
    ASSERT_LT(first_new + 8, shown.size());
    EXPECT_GE(shown[first_new].time_ms, due);
    for (uint32_t k = 0; k < 8; k++)
        EXPECT_TRUE(is_numbered(shown[first_new + k].frame.data(), FRAME, 8 + k)) << k;
}

/* With fewer display buffers than the priming depth the core primes what there is. */
TEST_F(DisplayCoreTest, FewDisplayBuffersStillStream)
{
    Register(25, 1);
    DisplayQueue dq(3);
    dq.Start(12, now_ms());
    DisplayCore core(&dq.q, W, H);
    ASSERT_TRUE(wait_for([&] { return Stats().streaming == 1; }, 1000)) << "priming waited for buffers that do not exist";
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 8; }, 1500));
    dq.Join();
}

namespace {

const char kDisplayCat[] = "com.telvo.rova.display_engine";
const char kDequeueFailed[] = "In DisplayProcessFrames: v4l2_get_next_video_buffer return -9";

/* The numbers of the frames that went on air, each once, in the order they went. */
std::vector<uint32_t> aired(const std::vector<Shown> &shown)
{
    std::vector<uint32_t> out;
    for (const Shown &s : shown)
        if (!s.repeat)
            out.push_back(frame_number(s.frame.data()));
    return out;
}

} // namespace

/* A buffer the device refuses: that frame is lost and the others air in order; the buffer
 * goes back to be filled again, and the display queue keeps its records as they were. */
TEST_F(DisplayCoreTest, ARefusedBufferLosesItsFrameOnly)
{
    Register(25, 1);
    DisplayQueue dq(8);
    dq.Start(40, now_ms());
    DisplayCore core(&dq.q, W, H);
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 5; }, 2000));
    ASSERT_EQ(tvo_v4l2_out_fail_next(V4L2_DISPLAY_DEVICE, VIDIOC_QBUF, 2, EIO), 0);
    ASSERT_TRUE(wait_for([&] { return Stats().shown >= 38; }, 4000)) << "the output stopped";
    /* idle: what the queue has handed out is what the device holds */
    EXPECT_TRUE(wait_for([&] { return dq.q.count_to_be_emptied() == Stats().held; }, 1000))
        << dq.q.count_to_be_emptied() << " records out, the device holds " << Stats().held;
    EXPECT_EQ(dq.q.count_total(), 8);
    dq.Join();

    std::vector<uint32_t> on_air = aired(read_recording(rec, FRAME));
    ASSERT_EQ(on_air.size(), 38u);
    std::vector<uint32_t> missing;
    for (uint32_t n = 0, k = 0; n < 40; n++) {
        if (k < on_air.size() && on_air[k] == n)
            k++;
        else
            missing.push_back(n);
    }
    ASSERT_EQ(missing.size(), 2u) << "frames aired out of order";
    EXPECT_EQ(missing[1], missing[0] + 1) << "the two refused frames are the two queued next";
    EXPECT_GE(missing[0], 5u);
}

/* A dequeue that fails is logged and tried again in the next cycle: no frame and no buffer
 * is lost. */
TEST_F(DisplayCoreTest, AFailedDequeueIsLoggedAndLosesNothing)
{
    TvoLogCapture log(kDisplayCat);
    Register(25, 1);
    DisplayQueue dq(8);
    dq.Start(40, now_ms());
    DisplayCore core(&dq.q, W, H);
    ASSERT_TRUE(wait_for([&] { return core.GetFramesShown() >= 5; }, 2000));
    ASSERT_EQ(tvo_v4l2_out_fail_next(V4L2_DISPLAY_DEVICE, VIDIOC_DQBUF, 1, EIO), 0);
    ASSERT_TRUE(wait_for([&] { return Stats().shown >= 40; }, 4000)) << "the output stopped";
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, kDequeueFailed));
    EXPECT_TRUE(wait_for([&] { return dq.q.count_to_be_emptied() == Stats().held; }, 1000))
        << dq.q.count_to_be_emptied() << " records out, the device holds " << Stats().held;
    EXPECT_EQ(dq.q.count_total(), 8);
    dq.Join();

    std::vector<uint32_t> want(40);
    for (uint32_t n = 0; n < 40; n++)
        want[n] = n;
    EXPECT_EQ(aired(read_recording(rec, FRAME)), want);
}

/* Streaming that cannot start is reported; the core runs on with dequeues that fail, nothing
 * goes to air, and a reset of the display (as the display controller makes) brings the
 * output back. */
TEST_F(DisplayCoreTest, AFailedStreamOnKeepsTheOutputDarkUntilAReset)
{
    TvoLogCapture log(kDisplayCat);
    Register(25, 1);
    ASSERT_EQ(tvo_v4l2_out_fail_next(V4L2_DISPLAY_DEVICE, VIDIOC_STREAMON, 1, EIO), 0);
    DisplayQueue dq(8);
    dq.Start(8, now_ms());
    testing::internal::CaptureStderr();
    auto core = std::make_unique<DisplayCore>(&dq.q, W, H);
    bool dequeue_failed = wait_for([&] { return log.Has(LOG4C_PRIORITY_ERROR, kDequeueFailed); }, 2000);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dequeue_failed);
    EXPECT_NE(err.find("VIDIOC_STREAMON\n: Input/output error\n"), std::string::npos) << err;
    EXPECT_EQ(core->GetState(), DisplayCore::STATE_RUN);
    tvo_v4l2_out_stats st = Stats();
    EXPECT_EQ(st.stream_ons, 0u);
    EXPECT_EQ(st.streaming, 0);
    EXPECT_EQ(st.shown, 0u);

    core->ResetDiplayCore();
    EXPECT_EQ(core->GetState(), DisplayCore::STATE_IDLE);
    dq.Join();
    dq.q.Reset();
    dq.PutAllEmpty();
    dq.Start(12, now_ms() + 100);
    core->PullDisplayCoreOutofReset();
    ASSERT_TRUE(wait_for([&] { return Stats().shown >= 8; }, 2000));
    core.reset();
    dq.Join();
    std::vector<uint32_t> on_air = aired(read_recording(rec, FRAME));
    ASSERT_GE(on_air.size(), 8u);
    for (uint32_t k = 0; k < 8; k++)
        EXPECT_EQ(on_air[k], 8 + k);
}
