/* The SDI receiver driver, loaded into the simulated kernel with the GV7601 model on SPI
 * "sdirx": /dev/sdirx driven the way user programs drive it, and the standard query the way
 * the board's capture driver (/dev/video0) makes it. */
#include "sdirx_ioctl.h"

#include <kapi/control.h>
#include <kapi/fs.h>
#include <kapi/gv7601.h>
#include <kapi/j6_fpga.h>
#include <kapi/sched.h>
#include <kapi/spi.h>
#include <kapi/v4l2_subdev.h>

#include "tvo_dev.h"
#include "tvo_sdi_input.h"
#include "tvo_vcap_dev.h"

#include "kapi_board_test.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

static_assert(J6_SPI_IOC_PEEKPOKE == 0xC00C5A00u, "request 0");
static_assert(SDIRX_IOC_STC_WAIT == 0x40105A01u, "request 1");
static_assert(SDIRX_IOC_STC_READ == 0x80105A02u, "request 2");
static_assert(SDIRX_IOC_TIMED_WRITE == 0x40185A03u, "request 3");
static_assert(SDIRX_IOC_ANC_READ == 0xC00C5A05u, "request 5");
static_assert(sizeof(j6_spi_peekpoke) == 12 && sizeof(sdirx_stc_wait) == 16 && sizeof(sdirx_stc) == 16 &&
                  sizeof(sdirx_timed_write) == 24 && sizeof(sdirx_anc_read) == 12,
              "record sizes");

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kERESTARTSYS = 512;

long long ms_since(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class Sdirx : public KapiBoardTest {
protected:
    Sdirx() : KapiBoardTest("sdirx") {}
    void SetUp() override
    {
        kapi_gv7601_reset();
        kapi_fpga_reset();
        tvo_sdi_input_reset();
        kapi_gv7601_attach(); /* back on the bus if a test took it off */
        KapiBoardTest::SetUp();
    }
    void TearDown() override
    {
        for (int fd : fds)
            tvo_close(fd);
        KapiBoardTest::TearDown();
        kapi_gv7601_attach();
        tvo_sdi_input_reset();
    }
    int open_dev(int flags = O_RDWR)
    {
        int fd = tvo_open(SDIRX_DEVICE, flags);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    void close_dev(int fd)
    {
        tvo_close(fd);
        fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
    }
    static int peek(int fd, unsigned reg, unsigned *value)
    {
        j6_spi_peekpoke r{0, reg, 0};
        int rc = tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r);
        *value = r.data;
        return rc;
    }
    static int poke(int fd, unsigned reg, unsigned value)
    {
        j6_spi_peekpoke r{J6_SPI_PEEKPOKE_WRITE, reg, value};
        return tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r);
    }
    /* Pins the chip's format registers as a signal of that shape would set them. */
    static void pin_format(unsigned words_active, unsigned words_total, unsigned lines_total, unsigned std_lock,
                           unsigned sync = 3)
    {
        kapi_gv7601_pin(0x01F, (u16)words_active);
        kapi_gv7601_pin(0x020, (u16)words_total);
        kapi_gv7601_pin(0x021, (u16)lines_total);
        kapi_gv7601_pin(0x022, (u16)std_lock);
        kapi_gv7601_pin(0x023, (u16)sync);
    }
    static unsigned spi_frames()
    {
        kapi_gv7601_stats st{};
        kapi_gv7601_get_stats(&st);
        return st.frames;
    }

    std::vector<int> fds;
};

/* An ancillary packet as the chip stores it: three flag words, DID, SDID, data count, the
 * user words and a checksum. */
std::vector<u16> anc_packet(const std::vector<u16> &user)
{
    std::vector<u16> w = {0x000, 0x3FF, 0x3FF, 0x241, 0x107, (u16)user.size()};
    w.insert(w.end(), user.begin(), user.end());
    w.push_back(0x1AA);
    return w;
}

} // namespace

TEST_F(Sdirx, TheChipBindsAnOwnerOnlyNodeAndTheModuleUnloadsWithItBound)
{
    EXPECT_EQ(kapi_dmesg_count("<3>sdirx_probe returns 0"), 1);
    EXPECT_TRUE(kapi_spi_device_bound("sdirx"));
    kapi_node_stat st{};
    ASSERT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), 0);
    EXPECT_EQ(st.mode, KAPI_S_IFCHR | 0600u);
    EXPECT_EQ(st.uid, (unsigned)geteuid());
    if (geteuid() == 0) {
        /* the node is the owner's only: it writes the chip and sleeps on the FPGA */
        EXPECT_EQ(as_other_user([] {
                      int f = tvo_open(SDIRX_DEVICE, O_RDONLY);
                      return f < 0 && errno == EACCES ? 0 : 1;
                  }),
                  0);
    }

    /* no reference of its own pins the module: with the chip bound, rmmod works */
    ASSERT_EQ(kapi_module_unload("sdirx"), 0);
    EXPECT_FALSE(kapi_spi_device_bound("sdirx"));
    EXPECT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), -ENOENT);
    u64 id = 0;
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), -ENODEV); /* the subdevice went with it */

    /* and loads again, with a fresh region and node */
    ASSERT_EQ(kapi_module_load("sdirx", nullptr), 0);
    ASSERT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), 0);
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    /* an open file holds the module, as any open file does */
    EXPECT_EQ(kapi_module_unload("sdirx"), -EBUSY);
}

TEST_F(Sdirx, RemoveWaitsForALockHolderTakesTheNodeAndTheModuleReloads)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    /* a blocking read with no data: it holds buf_lock for every look at the buffer, with 0x00A
     * switched to the host for the 8 ms that 1024 bytes take on the 1 MHz bus */
    std::atomic<ssize_t> got{0};
    std::atomic<int> err{0};
    std::vector<char> buf(1024);
    std::thread reader([&] {
        got = tvo_read(fd, buf.data(), buf.size());
        err = errno;
    });
    auto t0 = Clock::now();
    while (kapi_gv7601_peek(0x00A) != 0x000A && ms_since(t0) < 2000) {
    }
    ASSERT_EQ(kapi_gv7601_peek(0x00A), 0x000A) << "the reader never reached the buffer";

    kapi_node_stat live{}, st{};
    ASSERT_EQ(kapi_stat_node(SDIRX_DEVICE, &live), 0);
    ASSERT_EQ(kapi_spi_device_remove("sdirx"), 0);
    /* remove waited for the holder, which finished its sequence on the chip */
    EXPECT_EQ(kapi_gv7601_peek(0x00A), 0x0002);
    reader.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(err, ENODEV);

    /* node, class and cdev went with the chip: a node made by hand for the old number finds no
     * device; the open file answers "no SPI device" */
    EXPECT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), -ENOENT);
    ASSERT_EQ(kapi_mknod("/dev/sdirx_by_hand", KAPI_S_IFCHR | 0600, live.rdev, live.uid, live.gid), 0);
    EXPECT_EQ(tvo_open("/dev/sdirx_by_hand", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
    kapi_unlink_node("/dev/sdirx_by_hand");
    unsigned v = 0;
    kapi_dmesg_clear();
    EXPECT_EQ(peek(fd, 0x023, &v), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(kapi_dmesg_count("<3>sdirx: No spi dev"), 1);
    u64 id = 0;
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), -ENODEV);
    close_dev(fd);

    /* remove, reload: the module unloads and comes back bound */
    ASSERT_EQ(kapi_module_unload("sdirx"), 0);
    ASSERT_EQ(kapi_gv7601_attach(), 0);
    ASSERT_EQ(kapi_module_load("sdirx", nullptr), 0);
    ASSERT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), 0);
    fd = open_dev();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(peek(fd, 0x023, &v), 0);
    tvo_sdi_input_set_standard("720p60");
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), 0);
    EXPECT_EQ(id, 0x0001000000000000ull);

    /* and a chip added while the module is loaded is bound at once */
    close_dev(fd);
    ASSERT_EQ(kapi_spi_device_remove("sdirx"), 0);
    EXPECT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), -ENOENT);
    ASSERT_EQ(kapi_gv7601_attach(), 0);
    EXPECT_EQ(kapi_stat_node(SDIRX_DEVICE, &st), 0);
}

TEST_F(Sdirx, OneOpenerAndOnlyAWriterWritesRegisters)
{
    kapi_dmesg_clear();
    EXPECT_EQ(tvo_open(SDIRX_DEVICE, O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(kapi_dmesg_count("<3>TX Not supported"), 1);

    int ro = open_dev(O_RDONLY);
    ASSERT_GE(ro, 0);
    EXPECT_EQ(tvo_open(SDIRX_DEVICE, O_RDWR), -1); /* a second open */
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(kapi_dmesg_count("<3>sdirx: already open"), 1);
    unsigned v = 0;
    kapi_gv7601_pin(0x123, 0xBEEF);
    EXPECT_EQ(peek(ro, 0x123, &v), 0); /* the first open still works */
    EXPECT_EQ(v, 0xBEEFu);
    kapi_gv7601_unpin_all();

    /* a reader may not write the chip, nor the FPGA */
    EXPECT_EQ(poke(ro, 0x040, 0x1234), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(kapi_gv7601_peek(0x040), 0);
    sdirx_timed_write tw{0, 0, {0x10, 0x1, 0x1}};
    EXPECT_EQ(tvo_ioctl(ro, SDIRX_IOC_TIMED_WRITE, &tw), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(kapi_fpga_writes(nullptr, 0), 0u);
    close_dev(ro);

    int rw = open_dev(O_RDWR);
    ASSERT_GE(rw, 0);
    EXPECT_EQ(poke(rw, 0x040, 0x51234), 0); /* the low 16 bits */
    EXPECT_EQ(kapi_gv7601_peek(0x040), 0x1234);
    EXPECT_EQ(peek(rw, 0x10040, &v), 0); /* the low 12 bits of the sub-address reach the chip */
    EXPECT_EQ(v, 0x1234u);
    kapi_gv7601_stats cs{};
    kapi_gv7601_get_stats(&cs);
    EXPECT_EQ(cs.last_cmd, 0x9040); /* read, auto-increment */
    EXPECT_EQ(tvo_ioctl(rw, SDIRX_IOC_TIMED_WRITE, &tw), 0);
    EXPECT_EQ(kapi_fpga_writes(nullptr, 0), 1u);
}

TEST_F(Sdirx, RequestsAreDispatchedByTheirFullCode)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    j6_spi_peekpoke r{};
    struct {
        const char *name;
        unsigned long cmd;
        void *arg;
        int err;
    } cases[] = {
        {"another type", _IOWR('z', 0, j6_spi_peekpoke), &r, ENOTTY},
        {"number 4", _IOWR('Z', 4, j6_spi_peekpoke), &r, ENOTTY},
        {"number 6", _IOWR('Z', 6, j6_spi_peekpoke), &r, ENOTTY},
        {"request 0 with another size", _IOWR('Z', 0, long long), &r, ENOTTY},
        {"request 2 written", _IOW('Z', 2, sdirx_stc), &r, ENOTTY},
        {"request 0 at a kernel address", J6_SPI_IOC_PEEKPOKE, (void *)0xffff800000000000ull, EFAULT},
        {"request 2 at the null page", SDIRX_IOC_STC_READ, (void *)16, EFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tvo_ioctl(fd, c.cmd, c.arg), -1);
        EXPECT_EQ(errno, c.err);
    }

    /* a peek whose record cannot be read faults, and releases the lock: the next one answers */
    kapi_fault_inject("copy_from_user", 0, 1);
    unsigned v = 0;
    EXPECT_EQ(peek(fd, 0x023, &v), -1);
    EXPECT_EQ(errno, EFAULT);
    kapi_fault_inject("copy_to_user", 0, 1);
    EXPECT_EQ(peek(fd, 0x023, &v), -1);
    EXPECT_EQ(errno, EFAULT);
    auto t0 = Clock::now();
    tvo_sdi_input_set_standard("1080i50");
    EXPECT_EQ(peek(fd, 0x023, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_LT(ms_since(t0), 1000);

    /* a failed transfer passes its error through */
    kapi_fault_inject("spi_sync", 0, 1);
    EXPECT_EQ(peek(fd, 0x023, &v), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(Sdirx, StandardQueryRows)
{
    struct Row {
        const char *name;
        unsigned words_total, lines_total, std_lock;
        int rc;
        u64 id;
        int mode; /* the FPGA's SDI input: 1 HD (20-bit), 0 SD (10-bit) */
    } rows[] = {
        {"525 interlaced", 858, 525, 0x800 | 487, 0, 0x000000000000F900ull, 0},
        {"625 interlaced", 864, 625, 0x800 | 576, 0, 0x0000000000FF06FFull, 0},
        {"1125i W 2640", 2640, 1125, 0x800 | 1080, 0, 0x0004000000000000ull, 1},
        {"1124i W 2640", 2640, 1124, 0x800 | 1080, 0, 0x0004000000000000ull, 1},
        {"1125i W 2639", 2639, 1125, 0x800 | 1080, 0, 0x0002000000000000ull, 1},
        {"525 progressive", 858, 525, 480, 0, 0x0008000000000000ull, 1},
        {"625 progressive", 864, 625, 576, 0, 0x0010000000000000ull, 1},
        {"750p W 1651", 1651, 750, 720, 0, 0x0080000000000000ull, 1},
        {"749p W 1650", 1650, 749, 720, 0, 0x0001000000000000ull, 1},
        {"1125p 00 W 2750", 2750, 1125, 1080, 0, 0x0400000000000000ull, 1},
        {"1125p 00 W 2749", 2749, 1125, 1080, 0, 0x0100000000000000ull, 1},
        {"1125p 00 W 2640", 2640, 1125, 1080, 0, 0x0100000000000000ull, 1},
        {"1125p 00 W 2639", 2639, 1125, 1080, 0, 0x0200000000000000ull, 1},
        {"1124p 10 W 2640", 2640, 1124, 0x8000 | 1080, 0, 0x0800000000000000ull, 1},
        {"1125p 10 W 2200", 2200, 1125, 0x8000 | 1080, 0, 0x1000000000000000ull, 1},
        {"1125p 01", 2200, 1125, 0x4000 | 1080, -EINVAL, 0, -1},
        {"1125p 11", 2200, 1125, 0xC000 | 1080, -EINVAL, 0, -1},
        {"1000 lines", 2200, 1000, 0x800 | 900, -EINVAL, 0, -1},
        {"750 interlaced", 1650, 750, 0x800 | 720, -EINVAL, 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kapi_fpga_reset();
        kapi_gv7601_reset();
        kapi_dmesg_clear();
        pin_format(1920, r.words_total, r.lines_total, r.std_lock);
        u64 id = 0;
        EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), r.rc);
        EXPECT_EQ(kapi_fpga_si_mode(nullptr), r.mode);
        if (r.rc == 0) {
            EXPECT_EQ(id, r.id);
            EXPECT_EQ(kapi_gv7601_peek(0x408), 0xAAAA); /* audio set-up */
            EXPECT_EQ(kapi_gv7601_peek(0x200), 0x0AA4);
            EXPECT_EQ(kapi_gv7601_peek(0x00A), 0x0002);
        } else {
            EXPECT_EQ(kapi_dmesg_count("<3>Std detection failed: interlaced_flag: "), 1);
            EXPECT_EQ(kapi_gv7601_peek(0x408), 0);
        }
    }

    /* no signal: no lines, no message */
    kapi_gv7601_reset();
    kapi_dmesg_clear();
    u64 id = 0;
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), -EINVAL);
    EXPECT_EQ(kapi_dmesg_count("Std detection failed"), 0);

    /* the exact message of a failure */
    pin_format(1920, 2200, 1125, 0x4000 | 1080, 2);
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), -EINVAL);
    EXPECT_EQ(kapi_dmesg_count("<3>Std detection failed: interlaced_flag: 0 words per line 1920/2200 Lines per "
                               "frame 1080/1125 SyncLock: Vsync NoHsync StdLock: 0x4438"),
              1);

    /* a format register that cannot be read fails the query with that error */
    kapi_gv7601_reset();
    pin_format(1920, 2640, 1125, 0x800 | 1080);
    kapi_fault_inject("spi_sync", 4, 1); /* the fifth read, 0x021 */
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), -EIO);
    EXPECT_EQ(kapi_gv7601_peek(0x408), 0);
    /* an audio status that cannot be read only skips the audio set-up */
    kapi_fault_inject("spi_sync", 5, 1); /* 0x406 */
    EXPECT_EQ(kapi_v4l2_querystd("sdirx", &id), 0);
    EXPECT_EQ(id, 0x0004000000000000ull);
    EXPECT_EQ(kapi_gv7601_peek(0x408), 0);
    EXPECT_EQ(kapi_gv7601_peek(0x00A), 0x0002);
}

TEST_F(Sdirx, CaptureDeviceAsksTheReceiverForTheBoardsInput)
{
    int rc = tvo_vcap_register("/dev/video0");
    ASSERT_TRUE(rc == 0 || rc == -EEXIST);
    tvo_vcap_reset("/dev/video0");
    int fd = tvo_open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    int input = 0; /* HD-SDI */
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_S_INPUT, &input), 0);
    struct {
        const char *standard;
        int mode;
    } rows[] = {{"1080i50", 1}, {"1080i60", 1}, {"720p60", 1}, {"576i", 0}, {"480i", 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.standard);
        ASSERT_EQ(tvo_sdi_input_set_standard(r.standard), 0);
        unsigned calls_before = 0, calls = 0;
        kapi_fpga_si_mode(&calls_before);
        v4l2_std_id id = 0;
        ASSERT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), 0);
        EXPECT_EQ(id, tvo_sdi_standard_find(r.standard)->v4l2_id);
        EXPECT_EQ(kapi_fpga_si_mode(&calls), r.mode);
        EXPECT_EQ(calls, calls_before + 1); /* the answer came through the receiver */
    }
    /* no signal: the receiver finds no lines */
    tvo_sdi_input_set_standard("none");
    v4l2_std_id id = 0;
    EXPECT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), -1);
    EXPECT_EQ(errno, EINVAL);

    /* without debug the subdevice says nothing; with debug set the query says what it read */
    kapi_dmesg_clear();
    EXPECT_EQ(kapi_v4l2_s_std("sdirx", 0x0004000000000000ull), 0);
    EXPECT_EQ(kapi_v4l2_s_stream("sdirx", 1), 0);
    EXPECT_EQ(kapi_dmesg_count("sdirx: "), 0);
    ASSERT_EQ(kapi_module_unload("sdirx"), 0);
    ASSERT_EQ(kapi_module_load("sdirx", "debug=1"), 0);
    tvo_sdi_input_set_standard("1080i50");
    kapi_dmesg_clear();
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), 0);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: Words per line 1920/2640 Lines per frame 1080/1125"), 1);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: SyncLock: Vsync Hsync StdLock: 0x0c38"), 1);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: SD audio status 0x0"), 1);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: HD audio status 0x0"), 1);
    EXPECT_EQ(kapi_v4l2_s_std("sdirx", id), 0);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: Start of adv7611_setstd 0x4000000000000.."), 1);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: End of adv7611 set standard..."), 1);
    EXPECT_EQ(kapi_v4l2_s_stream("sdirx", 1), 0);
    EXPECT_EQ(kapi_dmesg_count("<7>sdirx: Start of sdirx_s_stream 1"), 1);

    /* without the module the capture device answers from the input itself */
    ASSERT_EQ(kapi_module_unload("sdirx"), 0);
    unsigned calls_before = 0, calls = 0;
    kapi_fpga_si_mode(&calls_before);
    tvo_sdi_input_set_standard("576i");
    ASSERT_EQ(tvo_ioctl(fd, VIDIOC_QUERYSTD, &id), 0);
    EXPECT_EQ(id, 0x0000000000FF06FFull);
    kapi_fpga_si_mode(&calls);
    EXPECT_EQ(calls, calls_before);
    tvo_close(fd);
    ASSERT_EQ(kapi_module_load("sdirx", nullptr), 0);
}

TEST_F(Sdirx, ReadsOfTheAncillaryBuffer)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    std::vector<u16> anc = anc_packet({0x1AB, 0x2CD, 0x0EF, 0x012});
    kapi_gv7601_load_anc(anc.data(), anc.size());
    struct {
        const char *name;
        size_t count;
        ssize_t rc;
        int err;
        unsigned words; /* words read after the command */
    } rows[] = {
        {"6 bytes", 6, 6, 0, 3},
        {"7 bytes: an even count", 7, 6, 0, 3},
        {"5000 bytes: at most 1024", 5000, 1024, 0, 512},
        {"4 bytes", 4, 4, 0, 2},
        {"3 bytes cannot fetch the word that says data is there", 3, -1, EINVAL, 0},
        {"0 bytes", 0, -1, EINVAL, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<u8> buf(r.count + 8, 0xEE);
        kapi_spi_stats before{}, after{};
        kapi_spi_get_stats("sdirx", &before);
        kapi_gv7601_stats cs{};
        kapi_gv7601_get_stats(&cs);
        unsigned reg0a_before = cs.reg0a_writes;
        EXPECT_EQ(tvo_read(fd, buf.data(), r.count), r.rc);
        if (r.rc < 0) {
            EXPECT_EQ(errno, r.err);
            kapi_spi_get_stats("sdirx", &after);
            EXPECT_EQ(after.messages, before.messages); /* nothing reached the chip */
            continue;
        }
        kapi_gv7601_get_stats(&cs);
        kapi_spi_get_stats("sdirx", &after);
        EXPECT_EQ(after.messages, before.messages + 3); /* 0x00A on, the buffer, 0x00A off */
        EXPECT_EQ(cs.reg0a_writes, reg0a_before + 2);
        EXPECT_EQ(kapi_gv7601_peek(0x00A), 0x0002);
        EXPECT_EQ(after.cs_hints, before.cs_hints + 1); /* the buffer read asks to keep chip select */
        /* the raw words, host order, exactly r.rc bytes */
        std::vector<u16> want(anc.begin(), anc.end());
        want.resize(512, 0);
        EXPECT_EQ(memcmp(buf.data(), want.data(), (size_t)r.rc), 0);
        EXPECT_EQ(buf[(size_t)r.rc], 0xEE);
    }

    /* a failed buffer read reports itself and still gives the buffer back to the chip */
    kapi_dmesg_clear();
    kapi_fault_inject("spi_sync", 1, 1); /* 0x00A on, then the buffer fails */
    char small[8];
    EXPECT_EQ(tvo_read(fd, small, sizeof small), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(kapi_dmesg_count("<3>sdirx: Read buffer fail"), 1);
    EXPECT_EQ(kapi_gv7601_peek(0x00A), 0x0002);

    /* a bad buffer faults */
    EXPECT_EQ(tvo_read(fd, (void *)0xffff800000000000ull, 8), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(Sdirx, ReadsWaitForDataUnlessNonBlocking)
{
    int fd = open_dev(O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<u16> anc = anc_packet({0x101});
    anc[1] = 0; /* the second word says no data */
    kapi_gv7601_load_anc(anc.data(), anc.size());
    kapi_spi_stats before{}, after{};
    kapi_spi_get_stats("sdirx", &before);
    char buf[16];
    EXPECT_EQ(tvo_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    kapi_spi_get_stats("sdirx", &after);
    EXPECT_EQ(after.messages, before.messages + 3); /* one look */
    close_dev(fd);

    /* a blocking read looks every 20 ms until data comes */
    fd = open_dev(O_RDWR);
    ASSERT_GE(fd, 0);
    kapi_spi_get_stats("sdirx", &before);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        std::vector<u16> full = anc_packet({0x101});
        kapi_gv7601_load_anc(full.data(), full.size());
    });
    auto t0 = Clock::now();
    EXPECT_EQ(tvo_read(fd, buf, sizeof buf), (ssize_t)sizeof buf);
    EXPECT_GE(ms_since(t0), 70);
    feeder.join();
    kapi_spi_get_stats("sdirx", &after);
    unsigned looks = (after.messages - before.messages) / 3;
    EXPECT_GE(looks, 3u);
    EXPECT_LE(looks, 6u);

    /* a signal ends the wait */
    kapi_gv7601_load_anc(anc.data(), anc.size());
    std::atomic<task_struct *> task{nullptr};
    std::atomic<ssize_t> got{0};
    std::atomic<int> err{0};
    std::thread reader([&] {
        task = kapi_current();
        got = tvo_read(fd, buf, sizeof buf);
        err = errno;
        kapi_task_clear_signal(kapi_current());
    });
    while (!task)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t0 = Clock::now();
    kapi_task_signal(task);
    reader.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(err, kERESTARTSYS);
    EXPECT_LT(ms_since(t0), 1000);
}

TEST_F(Sdirx, AncillaryUserBytes)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    std::vector<u16> user;
    for (unsigned i = 0; i < 512; i++)
        user.push_back((u16)(0x200 | (i * 7 & 0xFF)));
    std::vector<u16> anc = anc_packet(user);
    kapi_gv7601_load_anc(anc.data(), anc.size());
    LowBuffer out(4096);
    ASSERT_NE(out.p, MAP_FAILED);
    struct {
        const char *name;
        unsigned count;
        int err;
    } rows[] = {{"4 bytes", 4, 0}, {"512 bytes", 512, 0}, {"none", 0, 0}, {"513", 513, EINVAL}, {"600", 600, EINVAL}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        memset(out.p, 0xEE, 1024);
        sdirx_anc_read rec{0, out.addr(), r.count};
        unsigned frames = spi_frames();
        if (r.err) {
            EXPECT_EQ(tvo_ioctl(fd, SDIRX_IOC_ANC_READ, &rec), -1);
            EXPECT_EQ(errno, r.err);
            EXPECT_EQ(spi_frames(), frames);
            continue;
        }
        ASSERT_EQ(tvo_ioctl(fd, SDIRX_IOC_ANC_READ, &rec), 0);
        for (unsigned i = 0; i < r.count; i++)
            ASSERT_EQ(out.p[i], (u8)(i * 7)) << i;
        EXPECT_EQ(out.p[r.count], 0xEE);
    }
    sdirx_anc_read bad{0, 16, 4};
    EXPECT_EQ(tvo_ioctl(fd, SDIRX_IOC_ANC_READ, &bad), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(Sdirx, StcReadsAndWaits)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    kapi_fpga_set_stc(1000000);
    sdirx_stc s{};
    ASSERT_EQ(tvo_ioctl(fd, SDIRX_IOC_STC_READ, &s), 0);
    EXPECT_GE(s.stc, 1000000u);
    EXPECT_LT(s.stc, 1000000u + 900u); /* under 10 ms later */
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    u64 now_ns = (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
    EXPECT_LE(s.aux, now_ns); /* the latch's monotonic time */
    EXPECT_GT(s.aux, now_ns - 100000000ull);

    struct Row {
        const char *name;
        long long ahead; /* ticks from now */
        u32 min_ns;
        u64 lo_ns, hi_ns; /* the wait the FPGA was asked for */
    } rows[] = {
        {"45000 ticks ahead: the 50 ms cap", 45000, 0, 50000000, 50000000},
        {"past, minimum 1 ms", -90000, 1000000, 1000000, 1000000},
        {"900 ticks ahead: 10 ms", 900, 0, 10000000 - 2 * 11112, 10000000},
        {"90 ticks ahead, minimum 5 ms", 90, 5000000, 5000000, 5000000},
        {"past, no minimum: no sleep", -90000, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        kapi_fpga_set_stc(1000000);
        unsigned sleeps_before = kapi_fpga_sleeps(nullptr);
        sdirx_stc_wait w{(u64)(1000000 + r.ahead), r.min_ns, 0};
        auto t0 = Clock::now();
        ASSERT_EQ(tvo_ioctl(fd, SDIRX_IOC_STC_WAIT, &w), 0);
        auto took_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        u64 last = 0;
        unsigned sleeps = kapi_fpga_sleeps(&last);
        if (r.hi_ns == 0) {
            EXPECT_EQ(sleeps, sleeps_before);
            continue;
        }
        EXPECT_EQ(sleeps, sleeps_before + 1);
        EXPECT_GE(last, r.lo_ns);
        EXPECT_LE(last, r.hi_ns);
        EXPECT_GE((u64)took_ns, last); /* a real sleep */
    }

    /* a minimum of a second and more reaches the FPGA as seconds, and a signal ends the sleep */
    std::atomic<task_struct *> task{nullptr};
    std::atomic<int> rc{0}, err{0};
    std::thread sleeper([&] {
        task = kapi_current();
        sdirx_stc_wait w{0, 2000000000u, 0};
        rc = tvo_ioctl(fd, SDIRX_IOC_STC_WAIT, &w);
        err = errno;
        kapi_task_clear_signal(kapi_current());
    });
    while (!task)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kapi_task_signal(task);
    sleeper.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, kERESTARTSYS);
    u64 last = 0;
    kapi_fpga_sleeps(&last);
    EXPECT_EQ(last, 2000000000ull);
}

TEST_F(Sdirx, TimedWritesGoToTheFpgaInOrderThenSleep)
{
    int fd = open_dev();
    ASSERT_GE(fd, 0);
    kapi_fpga_set_stc(5000);
    sdirx_timed_write a{5000 + 450, 0, {0x24, 0xABCD, 0xFFFF}}; /* 5 ms ahead */
    auto t0 = Clock::now();
    ASSERT_EQ(tvo_ioctl(fd, SDIRX_IOC_TIMED_WRITE, &a), 0);
    EXPECT_GE(ms_since(t0), 4);
    sdirx_timed_write b{0, 0, {0x28, 0x1, 0x0}}; /* no sleep: the write's own result */
    EXPECT_EQ(tvo_ioctl(fd, SDIRX_IOC_TIMED_WRITE, &b), -1);
    EXPECT_EQ(errno, EINVAL);
    sdirx_timed_write b2{0, 1000000, {0x28, 0x1, 0x0}}; /* a failed write stays failed after the sleep */
    t0 = Clock::now();
    EXPECT_EQ(tvo_ioctl(fd, SDIRX_IOC_TIMED_WRITE, &b2), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_GE(ms_since(t0), 1);
    sdirx_timed_write c{0, 0, {0x28, 0x1, 0x1}};
    EXPECT_EQ(tvo_ioctl(fd, SDIRX_IOC_TIMED_WRITE, &c), 0);
    kapi_fpga_write w[4];
    ASSERT_EQ(kapi_fpga_writes(w, 4), 2u);
    EXPECT_EQ(w[0].offset, 0x24u);
    EXPECT_EQ(w[0].value, 0xABCDu);
    EXPECT_EQ(w[0].mask, 0xFFFFu);
    EXPECT_EQ(w[1].offset, 0x28u);
    EXPECT_GE(w[0].stc, 5000u);
    EXPECT_LT(w[0].stc, 5000u + 450u); /* written before the sleep */
}
