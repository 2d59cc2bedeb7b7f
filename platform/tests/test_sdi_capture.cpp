/* The HD-SDI input of the simulated board: numbered pictures, the input's programme clock and
 * injections, the capture device /dev/video0 and the board boot. */
#include "tvo_board.h"
#include "tvo_dev.h"
#include "tvo_frame_stamp.h"
#include "tvo_sdi_input.h"
#include "tvo_v4l2_out.h"
#include "tvo_vcap_dev.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

uint64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/dev/shm/tvo_sdi_XXXXXX";
        if (mkdtemp(t))
            path = t;
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)system(("rm -rf '" + path + "'").c_str());
    }
};

std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s;
}

} // namespace

/* ------------------------------------------------------------------------------ pictures */

TEST(FrameStamp, NumbersReadBackFromBothFieldsOfEveryMode)
{
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {720, 576}};
    const uint32_t numbers[] = {0, 1, 9, 1234567, 0x80000000u, 0xFFFFFFFFu};
    for (auto &sz : sizes) {
        std::vector<uint8_t> f((size_t)sz[0] * sz[1] * 2);
        for (uint32_t n : numbers) {
            tvo_frame_draw(f.data(), f.size(), sz[0], sz[1], n);
            for (int line = 0; line < 2; line++) {
                uint32_t got = 0;
                ASSERT_EQ(tvo_frame_stamp_read(f.data(), f.size(), sz[0], line, &got), 1) << sz[0] << " " << n;
                EXPECT_EQ(got, n);
            }
        }
    }
}

TEST(FrameStamp, BlackTornAndForeignPicturesCarryNoNumber)
{
    const int w = 720, h = 576;
    std::vector<uint8_t> f((size_t)w * h * 2);
    /* the display's black: luma 0, chroma 0x7F */
    for (size_t i = 0; i < f.size(); i += 2) {
        f[i] = 0x00;
        f[i + 1] = 0x7F;
    }
    uint32_t n = 0;
    EXPECT_EQ(tvo_frame_stamp_read(f.data(), f.size(), w, 0, &n), 0);

    tvo_frame_draw(f.data(), f.size(), w, h, 4242);
    std::vector<uint8_t> torn = f;
    torn[5 * 2] = torn[5 * 2] == 235 ? 16 : 235; /* one bit of the number flipped */
    EXPECT_EQ(tvo_frame_stamp_read(torn.data(), torn.size(), w, 0, &n), 0);

    /* small luma errors (a scaled or filtered copy) still read */
    std::vector<uint8_t> noisy = f;
    for (int i = 0; i < 64; i++)
        noisy[i * 2] = (uint8_t)(noisy[i * 2] == 235 ? 215 : 40);
    ASSERT_EQ(tvo_frame_stamp_read(noisy.data(), noisy.size(), w, 0, &n), 1);
    EXPECT_EQ(n, 4242u);

    /* a buffer too small for a line, and a too narrow picture */
    EXPECT_EQ(tvo_frame_stamp_read(f.data(), 100, w, 0, &n), 0);
    EXPECT_EQ(tvo_frame_stamp_read(f.data(), f.size(), 32, 0, &n), 0);
}

TEST(FrameStamp, PicturesOfNeighbouringNumbersDifferBeyondTheStamp)
{
    /* the digits and the bar move: a person sees the programme run */
    const int w = 1280, h = 720;
    std::vector<uint8_t> a((size_t)w * h * 2), b((size_t)w * h * 2);
    tvo_frame_draw(a.data(), a.size(), w, h, 100);
    tvo_frame_draw(b.data(), b.size(), w, h, 101);
    size_t skip = (size_t)w * 2 * 2;
    EXPECT_NE(memcmp(a.data() + skip, b.data() + skip, a.size() - skip), 0);
    /* a buffer shorter than the picture is filled as far as it goes, never beyond */
    std::vector<uint8_t> c((size_t)w * 10 * 2 + 64, 0xAA);
    tvo_frame_draw(c.data(), (size_t)w * 10 * 2, w, h, 7);
    for (size_t i = (size_t)w * 10 * 2; i < c.size(); i++)
        ASSERT_EQ(c[i], 0xAA);
}

/* ------------------------------------------------------------------------------ the input */

class SdiInput : public ::testing::Test {
protected:
    void SetUp() override { tvo_sdi_input_reset(); }
    void TearDown() override { tvo_sdi_input_reset(); }
};

TEST_F(SdiInput, StandardsPaceTheProgrammeAtTheirRates)
{
    struct Case {
        const char *name;
        uint64_t period_ns;
        int width, height, interlaced;
        uint64_t id;
    } cases[] = {
        {"1080i50", 40000000, 1920, 1080, 1, 0x0004000000000000ull},
        {"1080i60", 33366667, 1920, 1080, 1, 0x0002000000000000ull},
        {"720p60", 16683333, 1280, 720, 0, 0x0001000000000000ull},
        {"576i", 40000000, 720, 576, 1, 0x0000000000FF06FFull},
        {"480i", 33366667, 720, 480, 1, 0x000000000000F900ull},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(tvo_sdi_input_set_standard(c.name), 0) << c.name;
        const tvo_sdi_standard *s = tvo_sdi_input_standard();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->width, c.width);
        EXPECT_EQ(s->height, c.height);
        EXPECT_EQ(s->interlaced, c.interlaced);
        EXPECT_EQ(s->v4l2_id, c.id);
        EXPECT_EQ(tvo_sdi_input_period_ns(), c.period_ns) << c.name;

        /* frame k + 1 is due one period after frame k */
        uint32_t n1, n2;
        uint64_t d1, d2;
        ASSERT_EQ(tvo_sdi_input_next_frame(mono_ns(), &n1, &d1), 1);
        ASSERT_EQ(tvo_sdi_input_next_frame(d1 + 1, &n2, &d2), 1);
        EXPECT_EQ(n2, n1 + 1);
        EXPECT_NEAR((double)(d2 - d1), (double)c.period_ns, 1.0);
    }
}

TEST_F(SdiInput, NumberingRunsOnAcrossAChangeOfStandardAndNoSignalHasNoFrames)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    usleep(100 * 1000);
    uint32_t before = 0;
    ASSERT_EQ(tvo_sdi_input_next_frame(mono_ns(), &before, nullptr), 1);
    EXPECT_GE(before, 5u); /* 100 ms of 59.94 frames */
    ASSERT_EQ(tvo_sdi_input_set_standard("1080i50"), 0);
    uint32_t after = 0;
    ASSERT_EQ(tvo_sdi_input_next_frame(mono_ns(), &after, nullptr), 1);
    EXPECT_GE(after, before);
    EXPECT_LE(after, before + 2);

    ASSERT_EQ(tvo_sdi_input_set_standard("none"), 0);
    EXPECT_EQ(tvo_sdi_input_standard(), nullptr);
    EXPECT_EQ(tvo_sdi_input_next_frame(mono_ns(), &after, nullptr), 0);
    EXPECT_EQ(tvo_sdi_input_period_ns(), 0u);
    EXPECT_EQ(tvo_sdi_input_set_standard("1080p30"), -EINVAL);
}

TEST_F(SdiInput, CommandsScriptStallsAndFaults)
{
    struct {
        const char *line;
        int rc;
    } cases[] = {
        {"standard 576i", 0}, {"signal 720p60", 0}, {"stall 300", 0}, {"short 2", 0},  {"swap 1", 0},
        {"standard 4k", -EINVAL}, {"stall", -EINVAL}, {"stall -5", -EINVAL}, {"stall 5x", -EINVAL},
        {"dance 3", -EINVAL}, {"", -EINVAL},
    };
    for (auto &c : cases)
        EXPECT_EQ(tvo_sdi_input_command(c.line), c.rc) << "\"" << c.line << "\"";
    EXPECT_STREQ(tvo_sdi_input_standard()->name, "720p60");
    uint64_t now = mono_ns();
    EXPECT_EQ(tvo_sdi_input_stalled(now), 1);
    EXPECT_EQ(tvo_sdi_input_stalled(now + 400000000ull), 0);
    EXPECT_EQ(tvo_sdi_input_take_short(), 1);
    EXPECT_EQ(tvo_sdi_input_take_short(), 1);
    EXPECT_EQ(tvo_sdi_input_take_short(), 0);
    EXPECT_EQ(tvo_sdi_input_take_swap(), 1);
    EXPECT_EQ(tvo_sdi_input_take_swap(), 0);
}

TEST_F(SdiInput, ControlFileLinesAppendedByAnotherProcessAreApplied)
{
    TempDir tmp;
    std::string ctl = tmp.path + "/sdi.ctl";
    ASSERT_EQ(tvo_sdi_input_watch(ctl.c_str()), 0); /* the file does not exist yet */
    ASSERT_EQ(tvo_sdi_input_set_standard("1080i50"), 0);
    {
        std::ofstream f(ctl, std::ios::app);
        f << "standard 1080i60\nshort 1\n";
    }
    for (int i = 0; i < 100 && tvo_sdi_input_take_short() == 0; i++)
        usleep(10 * 1000);
    EXPECT_STREQ(tvo_sdi_input_standard()->name, "1080i60");
    {
        /* a line written in two pieces counts once complete */
        std::ofstream f(ctl, std::ios::app);
        f << "standard no";
        f.flush();
        usleep(60 * 1000);
        EXPECT_STREQ(tvo_sdi_input_standard()->name, "1080i60");
        f << "ne\n";
    }
    for (int i = 0; i < 100 && tvo_sdi_input_standard(); i++)
        usleep(10 * 1000);
    EXPECT_EQ(tvo_sdi_input_standard(), nullptr);
}

/* ------------------------------------------------------------------------------ /dev/video0 */

class VcapDevice : public ::testing::Test {
protected:
    static constexpr const char *kDev = "/dev/video0";
    void SetUp() override
    {
        tvo_sdi_input_reset();
        int rc = tvo_vcap_register(kDev);
        ASSERT_TRUE(rc == 0 || rc == -EEXIST);
        tvo_vcap_reset(kDev);
        const char *names[] = {"HD-SDI", "HDMI"};
        tvo_vcap_set_inputs(kDev, names, 2);
        fd = tvo_open(kDev, O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            tvo_close(fd);
        tvo_sdi_input_reset();
    }
    int Select(int index) { return tvo_ioctl(fd, VIDIOC_S_INPUT, &index); }
    int fd = -1;
};

TEST_F(VcapDevice, EnumeratesAndSelectsInputs)
{
    v4l2_input in;
    memset(&in, 0, sizeof in);
    in.index = 0;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_ENUMINPUT, &in), 0);
    EXPECT_STREQ((const char *)in.name, "HD-SDI");
    in.index = 1;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_ENUMINPUT, &in), 0);
    EXPECT_STREQ((const char *)in.name, "HDMI");
    in.index = 2;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_ENUMINPUT, &in), -1);
    EXPECT_EQ(errno, EINVAL);

    int cur = -1;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_G_INPUT, &cur), -1); /* nothing selected yet */
    ASSERT_EQ(Select(1), 0);
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_G_INPUT, &cur), 0);
    EXPECT_EQ(cur, 1);
    EXPECT_EQ(Select(5), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(VcapDevice, QueryStdReportsTheSdiSignalOnlyOnTheSdiInput)
{
    v4l2_std_id id = 0;
    ASSERT_EQ(Select(0), 0);
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), -1); /* no signal */
    EXPECT_EQ(errno, ENOLINK);

    ASSERT_EQ(tvo_sdi_input_set_standard("1080i60"), 0);
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), 0);
    EXPECT_EQ(id, 0x0002000000000000ull);
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_S_STD, &id), 0);
    v4l2_std_id got = 0;
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_G_STD, &got), 0);
    EXPECT_EQ(got, id);

    ASSERT_EQ(Select(1), 0);
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), -1);
    EXPECT_EQ(errno, ENOLINK);

    /* scripted: a fixed id on every input, then scripted failures */
    ASSERT_EQ(tvo_vcap_set_detected(kDev, 0x2000000000000000ull | 0x0004000000000000ull, 0), 0);
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), 0);
    EXPECT_EQ(id, 0x2004000000000000ull);
    ASSERT_EQ(tvo_vcap_fail_next(kDev, VIDIOC_S_STD, 1, EIO), 0);
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_S_STD, &id), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_S_STD, &id), 0);

    tvo_vcap_stats st;
    ASSERT_EQ(tvo_vcap_get_stats(kDev, &st), 0);
    EXPECT_EQ(st.querystd_calls, 4);
    EXPECT_EQ(st.s_std_calls, 3);
    EXPECT_EQ(st.std_set, 0x2004000000000000ull);
    EXPECT_EQ(st.open_now, 1);
}

/* ------------------------------------------------------------------------------ board boot */

TEST(BoardBoot, DescriptionSetsTheInputTheDevicesAndTheFpgaFiles)
{
    TempDir root;
    ASSERT_EQ(mkdir((root.path + "/.board").c_str(), 0755), 0);
    std::string rec = root.path + "/air.yuv";
    {
        std::ofstream f(root.path + "/.board/board.conf");
        f << "# test board\nsdi_in = 720p60\ndisplay_record=" << rec << "\ncapture_inputs=HDMI, HD-SDI\n";
    }
    setenv("TVO_ROOT", root.path.c_str(), 1);
    tvo_sdi_input_reset();
    tvo_vcap_unregister("/dev/video0"); /* left by the device tests */
    ASSERT_EQ(tvo_board_boot(), 0);
    EXPECT_EQ(tvo_board_boot(), 0); /* once per process */

    ASSERT_NE(tvo_sdi_input_standard(), nullptr);
    EXPECT_STREQ(tvo_sdi_input_standard()->name, "720p60");

    int fd = tvo_open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_input in;
    memset(&in, 0, sizeof in);
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_ENUMINPUT, &in), 0);
    EXPECT_STREQ((const char *)in.name, "HDMI");
    tvo_close(fd);

    tvo_v4l2_out_stats st;
    EXPECT_EQ(tvo_v4l2_out_get_stats("/dev/video2", &st), 0);

    EXPECT_EQ(read_file(root.path + "/proc/fpga/freqlock/input"), "none\n");
    EXPECT_EQ(read_file(root.path + "/proc/fpga/freqlock/enable"), "0\n");

    /* the control file under the root is watched */
    {
        std::ofstream f(root.path + "/.board/sdi_input.ctl", std::ios::app);
        f << "standard 576i\n";
    }
    for (int i = 0; i < 100 && strcmp(tvo_sdi_input_standard()->name, "576i") != 0; i++)
        usleep(10 * 1000);
    EXPECT_STREQ(tvo_sdi_input_standard()->name, "576i");

    tvo_sdi_input_reset();
    tvo_v4l2_out_unregister("/dev/video2");
    unsetenv("TVO_ROOT");
}
