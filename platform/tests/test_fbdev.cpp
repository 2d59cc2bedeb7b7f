#include "ti81xxfb.h"
#include "tvo_dev.h"
#include "tvo_fbdev.h"
#include "tvo_neon.h"
#include "tvo_path.h"
#include "tvo_physmem.h"

#include <gtest/gtest.h>
#include <linux/fb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class Fbdev : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVO_ROOT", dir, 1);
        rec = std::string(dir) + "/fb0.rec";
        tvo_fbdev_config cfg{};
        cfg.index = 0;
        cfg.rate_num = 25;
        cfg.rate_den = 1;
        cfg.record_path = rec.c_str();
        ASSERT_EQ(tvo_fbdev_register("/dev/fb0", &cfg), 0);
    }
    void TearDown() override
    {
        tvo_fbdev_unregister("/dev/fb0");
        unlink(tvo_physmem_path());
        unsetenv("TVO_ROOT");
        std::string cmd = std::string("rm -rf ") + dir;
        (void)!system(cmd.c_str());
    }
    /* 720x576, two buffers one above the other, ARGB */
    int open_sd(fb_var_screeninfo *var)
    {
        int fd = tvo_open("/dev/fb0", O_RDWR);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tvo_ioctl(fd, FBIOGET_VSCREENINFO, var), 0);
        var->xres = var->xres_virtual = 720;
        var->yres = 576;
        var->yres_virtual = 1152;
        var->bits_per_pixel = 32;
        EXPECT_EQ(tvo_ioctl(fd, FBIOPUT_VSCREENINFO, var), 0);
        return fd;
    }
    char dir[32] = "/dev/shm/tvo_fb_XXXXXX";
    std::string rec;
};

TEST_F(Fbdev, ScreenInfoAndGeometryChecks)
{
    int fd = tvo_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_fix_screeninfo fix{};
    ASSERT_EQ(tvo_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    EXPECT_TRUE(tvo_phys_valid((uint32_t)fix.smem_start, fix.smem_len));
    EXPECT_GE(fix.smem_len, 3u * 1920 * 1080 * 4);

    fb_var_screeninfo var{};
    ASSERT_EQ(tvo_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.bits_per_pixel, 32u);
    EXPECT_EQ(var.transp.offset, 24u);
    EXPECT_EQ(var.red.offset, 16u);

    struct Case {
        unsigned xres, yres, xv, yv, bpp;
        int expect;
    } cases[] = {
        {720, 576, 720, 1152, 32, 0},
        {1920, 1080, 1920, 2160, 32, 0},
        {1920, 1080, 1920, 3240, 32, 0},      /* the whole memory of plane 0 */
        {1920, 1080, 1920, 3241, 32, -EINVAL}, /* one line more than the memory */
        {720, 576, 720, 1152, 8, -EINVAL},
        {1921, 1080, 1921, 1080, 32, -EINVAL},
        {720, 576, 700, 1152, 32, -EINVAL},
    };
    for (const auto &c : cases) {
        fb_var_screeninfo v = var;
        v.xres = c.xres;
        v.yres = c.yres;
        v.xres_virtual = c.xv;
        v.yres_virtual = c.yv;
        v.bits_per_pixel = c.bpp;
        int rc = tvo_ioctl(fd, FBIOPUT_VSCREENINFO, &v);
        EXPECT_EQ(rc == 0 ? 0 : -errno, c.expect) << c.xres << "x" << c.yres << " virtual " << c.yv;
    }
    ASSERT_EQ(tvo_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    EXPECT_EQ(fix.line_length, 1920u * 4);

    ti81xxfb_region_params rp{};
    ASSERT_EQ(tvo_ioctl(fd, TIFB_GET_PARAMS, &rp), 0);
    rp.blendtype = TI81XXFB_BLENDING_PIXEL;
    EXPECT_EQ(tvo_ioctl(fd, TIFB_SET_PARAMS, &rp), 0);
    ti81xxfb_region_params back{};
    ASSERT_EQ(tvo_ioctl(fd, TIFB_GET_PARAMS, &back), 0);
    EXPECT_EQ(back.blendtype, 3u);
    rp.blendtype = 9;
    EXPECT_EQ(tvo_ioctl(fd, TIFB_SET_PARAMS, &rp), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tvo_ioctl(fd, 0x4680, &rp), -1);
    EXPECT_EQ(errno, ENOTTY);

    /* the plane switch the board offers */
    std::ifstream sw(tvo::path("/sys/devices/platform/vpss/graphics0/enabled"));
    std::string on;
    sw >> on;
    EXPECT_EQ(on, "1");
    tvo_close(fd);
}

TEST_F(Fbdev, PanPutsTheOtherBufferOnAirForEveryProcessAndRecordsIt)
{
    fb_var_screeninfo var{};
    int fd = open_sd(&var);
    fb_fix_screeninfo fix{};
    ASSERT_EQ(tvo_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    ASSERT_EQ(fix.line_length, 720u * 4);
    size_t buf = (size_t)fix.line_length * 576;
    void *map = tvo_mmap(nullptr, buf * 3, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(tvo_mmap(nullptr, fix.smem_len + 8192, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    auto *px = static_cast<uint32_t *>(map);
    for (size_t i = 0; i < buf / 4; i++)
        EXPECT_EQ(px[i], 0u) << "video memory starts cleared";

    /* buffer 1: a 10x4 block at (100, 200) */
    uint32_t *b1 = px + buf / 4;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 10; x++)
            b1[(200 + y) * 720 + 100 + x] = 0xFF000000u | (uint32_t)(y * 16 + x);
    var.yoffset = 576;
    ASSERT_EQ(tvo_ioctl(fd, FBIOPAN_DISPLAY, &var), 0);
    var.yoffset = 577;
    EXPECT_EQ(tvo_ioctl(fd, FBIOPAN_DISPLAY, &var), -1) << "past the virtual height";

    pid_t pid = fork();
    if (pid == 0) {
        /* another process of the board root sees what is on air */
        tvo_fbdev_info info;
        if (tvo_fbdev_read_info(0, &info) || info.yoffset != 576 || info.xres != 720 || info.pans != 1)
            _exit(1);
        std::vector<uint32_t> frame(720 * 576);
        if (tvo_fbdev_read_frame(0, &info, frame.data(), frame.size()))
            _exit(2);
        if (frame[200 * 720 + 100] != 0xFF000000u || frame[203 * 720 + 109] != 0xFF000039u || frame[0] != 0)
            _exit(3);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << WEXITSTATUS(st);

    var.yoffset = 0;
    ASSERT_EQ(tvo_ioctl(fd, FBIOPAN_DISPLAY, &var), 0);

    FILE *f = fopen(rec.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    tvo_fbdev_frame fr{};
    ASSERT_EQ(tvo_fbdev_record_next(f, &fr), 1);
    EXPECT_EQ(fr.hdr.pan, 1u);
    EXPECT_EQ(fr.hdr.yoffset, 576u);
    EXPECT_EQ(fr.hdr.box_x, 100u);
    EXPECT_EQ(fr.hdr.box_y, 200u);
    EXPECT_EQ(fr.hdr.box_w, 10u);
    EXPECT_EQ(fr.hdr.box_h, 4u);
    EXPECT_EQ(fr.hdr.enabled, 1u);
    EXPECT_EQ(fr.pixels[201 * 720 + 102], 0xFF000012u);
    uint64_t vs1 = fr.hdr.vsync;
    ASSERT_EQ(tvo_fbdev_record_next(f, &fr), 1);
    EXPECT_EQ(fr.hdr.pan, 2u);
    EXPECT_EQ(fr.hdr.box_w * fr.hdr.box_h, 0u) << "buffer 0 is empty";
    EXPECT_GE(fr.hdr.vsync, vs1);
    EXPECT_EQ(tvo_fbdev_record_next(f, &fr), 0);
    fclose(f);
    tvo_fbdev_frame_release(&fr);
    tvo_munmap(map, buf * 3);
    tvo_close(fd);
}

/* Requests fail on demand, as many times as asked, and a failed one changes nothing. */
TEST_F(Fbdev, ScriptedFailuresChangeNothing)
{
    fb_var_screeninfo var{};
    int fd = open_sd(&var);
    tvo_fbdev_info before{};
    ASSERT_EQ(tvo_fbdev_read_info(0, &before), 0);
    EXPECT_EQ(tvo_fbdev_fail_next("/dev/fb9", FBIOPAN_DISPLAY, 1, EIO), -ENOENT);
    EXPECT_EQ(tvo_fbdev_fail_next("/dev/fb0", FBIOPAN_DISPLAY, 1, 0), -EINVAL);

    ASSERT_EQ(tvo_fbdev_fail_next("/dev/fb0", FBIOPAN_DISPLAY, 2, EBUSY), 0);
    ASSERT_EQ(tvo_fbdev_fail_next("/dev/fb0", FBIOPUT_VSCREENINFO, 1, EINVAL), 0);
    fb_var_screeninfo pan = var;
    pan.yoffset = 576;
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(tvo_ioctl(fd, FBIOPAN_DISPLAY, &pan), -1);
        EXPECT_EQ(errno, EBUSY);
    }
    fb_var_screeninfo hd = var;
    hd.xres = hd.xres_virtual = 1920;
    hd.yres = 1080;
    hd.yres_virtual = 2160;
    EXPECT_EQ(tvo_ioctl(fd, FBIOPUT_VSCREENINFO, &hd), -1);
    EXPECT_EQ(errno, EINVAL);
    tvo_fbdev_info after{};
    ASSERT_EQ(tvo_fbdev_read_info(0, &after), 0);
    EXPECT_EQ(after.pans, before.pans);
    EXPECT_EQ(after.yoffset, before.yoffset);
    EXPECT_EQ(after.xres, 720u);

    /* the script is used up: the same calls go through */
    EXPECT_EQ(tvo_ioctl(fd, FBIOPAN_DISPLAY, &pan), 0);
    ASSERT_EQ(tvo_fbdev_read_info(0, &after), 0);
    EXPECT_EQ(after.pans, before.pans + 1);
    EXPECT_EQ(after.yoffset, 576u);
    EXPECT_EQ(tvo_ioctl(fd, FBIOPUT_VSCREENINFO, &hd), 0);
    tvo_close(fd);
}

TEST_F(Fbdev, WaitForVsyncFollowsTheDisplayClock)
{
    fb_var_screeninfo var{};
    int fd = open_sd(&var);
    uint32_t crtc = 0;
    /* Four waits end at four successive vsyncs, the first at or after the start: at least three
     * periods of 40 ms pass, however late any wait returns. */
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(tvo_ioctl(fd, FBIO_WAITFORVSYNC, &crtc), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 120);
    crtc = 1;
    EXPECT_EQ(tvo_ioctl(fd, FBIO_WAITFORVSYNC, &crtc), -1);
    tvo_close(fd);
}

TEST_F(Fbdev, PngOfAFrameDecodesToTheSamePixels)
{
    const unsigned w = 16, h = 8;
    std::vector<uint32_t> px(w * h);
    for (unsigned i = 0; i < px.size(); i++)
        px[i] = 0xFF000000u | (i * 0x010203u);
    std::string png = std::string(dir) + "/f.png";
    ASSERT_EQ(tvo_fbdev_write_png(px.data(), w, h, png.c_str()), 0);
    std::string raw = std::string(dir) + "/back.raw";
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -i " + png + " -f rawvideo -pix_fmt bgra " + raw;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint32_t> back(w * h);
    in.read(reinterpret_cast<char *>(back.data()), (std::streamsize)(back.size() * 4));
    ASSERT_TRUE(in.good());
    EXPECT_EQ(back, px);
}

TEST(FbdevBoard, FrameRateOfTheDisplayClock)
{
    char dir[] = "/dev/shm/tvo_fbb_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TVO_ROOT", dir, 1);
    std::string root = dir;
    mkdir((root + "/etc").c_str(), 0755);
    mkdir((root + "/.board").c_str(), 0700);
    struct Case {
        const char *mode;     /* splicer_output_mode of /etc/board.conf */
        const char *display;  /* display_rate of the board description */
        const char *env;      /* TVO_FB_RATE */
        unsigned num, den;
    } cases[] = {
        {nullptr, nullptr, nullptr, 25, 1},        {"1080i50", nullptr, nullptr, 25, 1},
        {"1080i60", nullptr, nullptr, 30000, 1001}, {"480i", nullptr, nullptr, 30000, 1001},
        {"480i", "50/1", nullptr, 50, 1},           {"480i", "50/1", "24", 24, 1},
        {"480i", "garbage", nullptr, 30000, 1001},
    };
    for (const auto &c : cases) {
        std::ofstream(root + "/etc/board.conf") << (c.mode ? std::string("splicer_output_mode = ") + c.mode : "#") << "\n";
        std::ofstream(root + "/.board/board.conf") << (c.display ? std::string("display_rate=") + c.display : "#") << "\n";
        if (c.env)
            setenv("TVO_FB_RATE", c.env, 1);
        else
            unsetenv("TVO_FB_RATE");
        ASSERT_EQ(tvo_fbdev_register_board(), 0);
        for (unsigned plane = 0; plane < 3; plane++) {
            tvo_fbdev_info info;
            ASSERT_EQ(tvo_fbdev_read_info(plane, &info), 0);
            EXPECT_EQ(info.rate_num, c.num) << (c.mode ? c.mode : "-") << " " << (c.display ? c.display : "-");
            EXPECT_EQ(info.rate_den, c.den);
        }
        for (const char *d : {"/dev/fb0", "/dev/fb1", "/dev/fb2"})
            EXPECT_EQ(tvo_fbdev_unregister(d), 0);
    }
    unsetenv("TVO_FB_RATE");
    unlink(tvo_physmem_path());
    unsetenv("TVO_ROOT");
    (void)!system((std::string("rm -rf ") + dir).c_str());
}

namespace {
/* Runs fbdev_boot_probe with TVO_ROOT set to `root`, or unset, in a /dev/shm of its own (a
 * mount namespace of its own): without a root the board's memory is /dev/shm/tvo-physmem-<uid>,
 * which must not be the machine's. The wait status; the output in `out`. */
int run_boot_probe(const char *root, std::string *out)
{
    std::string cmd = root ? std::string("env TVO_ROOT=") + root : std::string("env -u TVO_ROOT");
    cmd += " unshare --user --map-root-user --mount sh -c "
           "'mount -t tmpfs tvo /dev/shm && exec \"$0\"' " FBDEV_BOOT_PROBE " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    out->clear();
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    return pclose(p);
}
} // namespace

/* The planes are registered from a static constructor, before main, whatever the order in which
 * the simulated board's own globals are built. */
TEST(FbdevBoot, ProgramWithThePlanesFromItsStartReachesMain)
{
    char dir[] = "/tmp/tvo_fbboot_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string planes = "/dev/fb0 1920x1080\n/dev/fb1 1920x1080\n/dev/fb2 1920x1080\n";
    std::string out;
    int st = run_boot_probe(dir, &out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << "\n" << out;
    EXPECT_EQ(out, planes + dir + "/.board/physmem\n");

    st = run_boot_probe(nullptr, &out);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "without TVO_ROOT: " << st << "\n" << out;
    EXPECT_EQ(out, planes + "/dev/shm/tvo-physmem-0\n");
    (void)!system((std::string("rm -rf ") + dir).c_str());
}

TEST(Neon, CopyAndFillsWriteExactlyWhatTheBoardRoutinesWrite)
{
    std::vector<uint32_t> w(12, 0xAAAAAAAAu);
    memset4_neon(w.data() + 1, 0x11223344u, 4);
    EXPECT_EQ(w[0], 0xAAAAAAAAu);
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(w[i], 0x11223344u);
    EXPECT_EQ(w[5], 0xAAAAAAAAu) << "count 4 writes four words";
    memset4_neon(w.data(), 7, 11);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(w[i], 7u);
    EXPECT_EQ(w[11], 0xAAAAAAAAu);

    struct Fill {
        void (*fn)(void *, int, size_t);
        size_t block;
    } fills[] = {{memset_vstm_pld_256, 256}, {memset_vstm_pld_128, 128}, {memset_vstm_pld_64, 64},
                 {memset_vstm_pld_32, 32},   {memset_vstm_pld_16, 16},   {memset_vstm_pld_8, 8},
                 {memset_vst1_pld_256, 256}, {memset_vst1_pld_8, 8}};
    for (const auto &f : fills) {
        for (size_t bytes : {f.block, 3 * f.block, f.block + 1, (size_t)0}) {
            std::vector<uint8_t> b(8 * 256, 0x55);
            f.fn(b.data(), 0, bytes);
            size_t blocks = bytes ? (bytes + f.block - 1) / f.block : 1;
            size_t n = 0;
            while (n < b.size() && b[n] == 0)
                n++;
            EXPECT_EQ(n, blocks * f.block) << "block " << f.block << " bytes " << bytes;
        }
    }

    std::vector<uint8_t> src(1000), dst(1003, 0);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (uint8_t)(i * 7);
    memcpy_neon(dst.data() + 3, src.data(), src.size());
    EXPECT_EQ(memcmp(dst.data() + 3, src.data(), src.size()), 0);
    EXPECT_EQ(dst[0], 0);
}

} // namespace
