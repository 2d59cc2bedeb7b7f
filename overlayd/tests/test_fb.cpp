#include "gfx_conf.h"
#include "gfx_fb.h"
#include "gfx_rndr.h"
#include "overlay_test_util.h"
#include "tvo_dev.h"
#include "tvo_fbdev.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fb.h>

using namespace overlay_test;

namespace {

/* One board root for the suite: the planes are registered once, as at a board's start. */
class Layers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new TempRoot;
        ASSERT_EQ(tvo_fbdev_register_board(), 0);
    }
    static void TearDownTestSuite()
    {
        for (const char *d : {"/dev/fb0", "/dev/fb1", "/dev/fb2"})
            tvo_fbdev_unregister(d);
        delete root;
        root = nullptr;
    }
    void TearDown() override
    {
        gfx_fb_destroy(fb);
        fb = nullptr;
        gfx_deinit_conf();
    }
    void open_mode(const char *mode)
    {
        gfx_fb_destroy(fb);
        fb = nullptr;
        gfx_deinit_conf();
        root->write("/etc/board.conf", std::string("bugsdir=/opt/bugs\n") + (*mode ? "splicer_output_mode=" : "#") +
                                           mode + "\n");
        gfx_init_conf_file(root->at("/etc/board.conf").c_str());
        ASSERT_EQ(gfx_fb_create(&fb, 0, nullptr), 0) << mode;
    }
    /* The frame on air of a plane, as another process would read it. */
    std::vector<uint32_t> on_air(unsigned plane, tvo_fbdev_info *info = nullptr)
    {
        std::vector<uint32_t> px(1920 * 1080);
        tvo_fbdev_info i;
        EXPECT_EQ(tvo_fbdev_read_frame(plane, &i, px.data(), px.size()), 0);
        px.resize((size_t)i.xres * i.yres);
        if (info)
            *info = i;
        return px;
    }
    std::string switch_text(int layer)
    {
        return read_text(root->at("/sys/devices/platform/vpss/graphics" + std::to_string(layer) + "/enabled"));
    }
    static TempRoot *root;
    gfx_fb *fb = nullptr;
};
TempRoot *Layers::root = nullptr;

int count_open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        n++;
    if (d)
        closedir(d);
    return n;
}

TEST_F(Layers, GeometryOfEachVideoMode)
{
    struct Mode {
        const char *mode;
        int layers, w, h;
    } modes[] = {{"576i", 3, 720, 576}, {"480i", 2, 720, 480}, {"1080i50", 2, 1920, 1080},
                 {"1080i60", 2, 1920, 1080}, {"", 2, 1920, 1080}, {"720p", 2, 1920, 1080}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        open_mode(m.mode);
        ASSERT_EQ(fb->num_layers, m.layers);
        for (int i = 0; i < 3; i++) {
            if (i >= m.layers) {
                EXPECT_EQ(fb->layers[i].fd, -1);
                continue;
            }
            tvo_fbdev_info info;
            ASSERT_EQ(tvo_fbdev_read_info((unsigned)i, &info), 0);
            EXPECT_EQ((int)info.xres, m.w);
            EXPECT_EQ((int)info.yres, m.h);
            EXPECT_EQ((int)info.yres_virtual, 2 * m.h);
            EXPECT_EQ(info.bits_per_pixel, 32u);
            EXPECT_EQ((int)info.line_length, m.w * 4);
            EXPECT_EQ(info.enabled, 1);
            ti81xxfb_region_params rp{};
            ASSERT_EQ(tvo_ioctl(fb->layers[i].fd, TIFB_GET_PARAMS, &rp), 0);
            EXPECT_EQ(rp.blendtype, (uint32_t)TI81XXFB_BLENDING_PIXEL);
            EXPECT_EQ(fb->layers[i].back_virt, fb->layers[i].buf_virt[0]);
        }
        EXPECT_EQ(fb->clear_phys, fb->layers[0].buf_phys[0] + 2 * fb->layers[0].buf_size);
    }
}

TEST_F(Layers, FlipPansToTheBufferJustDrawn)
{
    open_mode("576i");
    tvo_fbdev_info info;
    ASSERT_EQ(tvo_fbdev_read_info(1, &info), 0);
    uint64_t pans = info.pans;
    fb->layers[1].back_virt[0] = 0x11;
    ASSERT_EQ(gfx_fb_flip_layer(fb, 1), 0);
    auto px = on_air(1, &info);
    EXPECT_EQ(info.yoffset, 0u);
    EXPECT_EQ(info.pans, pans + 1);
    EXPECT_EQ(px[0], 0x11u);
    EXPECT_EQ(fb->layers[1].back_virt, fb->layers[1].buf_virt[1]);
    ASSERT_EQ(gfx_fb_flip_layer(fb, 1), 0);
    on_air(1, &info);
    EXPECT_EQ(info.yoffset, 576u);
    EXPECT_EQ(fb->layers[1].back_virt, fb->layers[1].buf_virt[0]);
    EXPECT_EQ(gfx_fb_flip_layer(fb, 3), -22);
    EXPECT_EQ(gfx_fb_waitforvsync(fb), 0);
}

/* A pan that the plane refuses is logged, and the flip goes on: the next frame is drawn into
 * the other buffer and its pan shows it. */
TEST_F(Layers, ARefusedPanIsLoggedAndTheFlipGoesOn)
{
    open_mode("576i");
    TvoLogCapture log("com.telvo.rova.ops.overlayd.fb");
    tvo_fbdev_info info;
    ASSERT_EQ(tvo_fbdev_read_info(1, &info), 0);
    const uint64_t pans = info.pans;
    const uint32_t yoffset = info.yoffset;
    fb->layers[1].back_virt[0] = 0x11;
    ASSERT_EQ(tvo_fbdev_fail_next("/dev/fb1", FBIOPAN_DISPLAY, 1, EINVAL), 0);
    EXPECT_EQ(gfx_fb_flip_layer(fb, 1), 0);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Error panning : "));
    ASSERT_EQ(tvo_fbdev_read_info(1, &info), 0);
    EXPECT_EQ(info.pans, pans) << "nothing was panned";
    EXPECT_EQ(info.yoffset, yoffset);
    EXPECT_EQ(fb->layers[1].back_virt, fb->layers[1].buf_virt[1]) << "the flip did not go on";

    reinterpret_cast<uint32_t *>(fb->layers[1].back_virt)[0] = 0x22;
    ASSERT_EQ(gfx_fb_flip_layer(fb, 1), 0);
    auto px = on_air(1, &info);
    EXPECT_EQ(info.pans, pans + 1);
    EXPECT_EQ(info.yoffset, 576u);
    EXPECT_EQ(px[0], 0x22u);
    EXPECT_EQ(fb->layers[1].back_virt, fb->layers[1].buf_virt[0]);
    EXPECT_EQ(log.Lines().size(), 1u) << "only the refused pan is an error";
}

/* A plane that refuses its geometry fails the opening of the layers, and the layers already
 * opened are closed again; the first, a middle and the last of the three. */
TEST_F(Layers, APlaneThatRefusesItsGeometryFailsTheOpeningAndClosesTheOthers)
{
    root->write("/etc/board.conf", "bugsdir=/opt/bugs\nsplicer_output_mode=576i\n");
    gfx_init_conf_file(root->at("/etc/board.conf").c_str());
    for (const char *dev : {"/dev/fb0", "/dev/fb1", "/dev/fb2"}) {
        SCOPED_TRACE(dev);
        const int fds = count_open_fds();
        ASSERT_EQ(tvo_fbdev_fail_next(dev, FBIOPUT_VSCREENINFO, 1, EINVAL), 0);
        gfx_fb *failed = nullptr;
        EXPECT_EQ(gfx_fb_create(&failed, 0, nullptr), -1);
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(count_open_fds(), fds) << "a layer was left open";
    }
    ASSERT_EQ(gfx_fb_create(&fb, 0, nullptr), 0);
}

TEST_F(Layers, BlitsAreCutAtTheEdges)
{
    open_mode("1080i50");
    std::vector<uint32_t> img(100 * 50);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = 0xFF000000u | (uint32_t)i;
    gfx_surface *s = nullptr;
    ASSERT_EQ(gfx_fb_create_surface(fb, &s, img.data(), 100, 50, 100, 50), 0);
    ASSERT_EQ(gfx_fb_blit_surface(fb, s, 1870, 1050, 0), 0);
    EXPECT_EQ(gfx_fb_blit_surface(fb, s, 0, 0, 2), -22) << "layer 2 is not open in this mode";
    ASSERT_EQ(gfx_fb_blit_surface(fb, s, 1920, 0, 0), 0);
    ASSERT_EQ(gfx_fb_blit_surface(fb, s, 0, 1080, 0), 0);
    gfx_fb_destroy_surface(fb, s);
    gfx_surface *none = nullptr;
    EXPECT_EQ(gfx_fb_create_surface(fb, &none, nullptr, 1, 1, 1, 1), -22);
    EXPECT_EQ(none, nullptr);

    gfx_fb_flip_layer(fb, 0);
    auto px = on_air(0);
    EXPECT_EQ(px[1050 * 1920 + 1870], img[0]);
    EXPECT_EQ(px[1050 * 1920 + 1919], img[49]) << "cut to 50 columns";
    EXPECT_EQ(px[1079 * 1920 + 1919], img[29 * 100 + 49]) << "cut to 30 rows";
    size_t lit = 0;
    for (uint32_t p : px)
        lit += p != 0;
    EXPECT_EQ(lit, 50u * 30u) << "nothing wrapped onto other rows, nothing drawn past the edges";
}

TEST_F(Layers, DmaClearsTheBackBuffer)
{
    open_mode("576i");
    for (int l = 0; l < 3; l++)
        memset(fb->layers[l].back_virt, 0x5A, fb->layers[l].buf_size);
    int flags[3] = {1, 0, 1};
    ASSERT_EQ(gfx_fblayers_clearscreen_dmaxfer(fb, flags), 0);
    for (int l = 0; l < 3; l++) {
        const uint8_t *b = fb->layers[l].back_virt;
        size_t nonzero = 0;
        for (size_t i = 0; i < fb->layers[l].buf_size; i++)
            nonzero += b[i] != 0;
        EXPECT_EQ(nonzero, flags[l] ? 0u : fb->layers[l].buf_size) << "layer " << l;
    }
}

TEST_F(Layers, PlaneSwitches)
{
    open_mode("1080i50");
    root->write("/sys/devices/platform/vpss/graphics2/enabled", "untouched");
    EXPECT_EQ(gfx_fb_enable_layer(fb, 2), 1) << "layer 2 is not open in a two-layer mode";
    EXPECT_EQ(gfx_fb_disable_layer(fb, -1), 1);
    EXPECT_EQ(switch_text(2), "untouched");
    EXPECT_EQ(gfx_fb_disable_layer(fb, 1), 0);
    EXPECT_EQ(switch_text(1).substr(0, 1), "0");
    tvo_fbdev_info info;
    ASSERT_EQ(tvo_fbdev_read_info(1, &info), 0);
    EXPECT_EQ(info.enabled, 0);
    EXPECT_EQ(gfx_fb_enable_layer(fb, 1), 0);
    EXPECT_EQ(switch_text(1).substr(0, 1), "1");
}

TEST_F(Layers, DescriptorZeroIsAValidDescriptor)
{
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    root->write("/etc/board.conf", "splicer_output_mode=480i\n");
    gfx_init_conf_file(root->at("/etc/board.conf").c_str());
    int rc = gfx_fb_create(&fb, 0, nullptr);
    int fd0 = fb ? fb->layers[0].fd : -1;
    if (rc == 0) {
        gfx_fb_destroy(fb);
        fb = nullptr;
    }
    dup2(saved, 0);
    close(saved);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(fd0, 0) << "the first layer got descriptor 0";
}

TEST_F(Layers, AnImageWithoutPixelsEndsTheDrawingOfItsScene)
{
    open_mode("576i");
    gfx_rndr r{};
    r.fb = fb;
    r.fps = 25.0;
    std::vector<uint32_t> top(8 * 8, 0xFF0000FFu), low(8 * 8, 0xFF00FF00u), mid(8 * 8, 0xFFFF0000u);
    gfx_scene scene{};
    /* priority order, highest first; the second image's file could not be loaded */
    scene.images[0] = {top.data(), 10, 10, 8, 8, 0};
    scene.images[1] = {nullptr, 12, 12, 8, 8, 0};
    scene.images[2] = {low.data(), 14, 14, 8, 8, 0};
    scene.images[3] = {mid.data(), 100, 100, 8, 8, 1};
    scene.num_images = 4;
    scene.redraw[0] = 1;
    scene.redraw[1] = 1;
    /* something old on the back buffer that the clear must remove */
    reinterpret_cast<uint32_t *>(fb->layers[0].back_virt)[300 * 720 + 300] = 0xFFFFFFFFu;
    /* drawn from the last: mid and low, then the image without pixels stops the scene, so
     * top, of higher priority, is not drawn in this frame */
    EXPECT_EQ(gfx_rndr_draw_scene(&r, &scene), 2);
    auto px = on_air(0);
    EXPECT_EQ(px[10 * 720 + 10], 0u) << "the image after the missing one is not drawn";
    EXPECT_EQ(px[15 * 720 + 15], 0xFF00FF00u);
    EXPECT_EQ(px[20 * 720 + 20], 0xFF00FF00u);
    EXPECT_EQ(px[300 * 720 + 300], 0u);
    EXPECT_EQ(on_air(1)[100 * 720 + 100], 0xFFFF0000u) << "drawn before the stop, flipped";

    /* the same images all loaded: top is on top where they overlap */
    scene.images[1] = {low.data(), 12, 12, 8, 8, 0};
    EXPECT_EQ(gfx_rndr_draw_scene(&r, &scene), 4);
    px = on_air(0);
    EXPECT_EQ(px[10 * 720 + 10], 0xFF0000FFu);
    EXPECT_EQ(px[15 * 720 + 15], 0xFF0000FFu) << "the higher priority is on top where they overlap";
    EXPECT_EQ(px[20 * 720 + 20], 0xFF00FF00u);

    /* the missing image first in drawing order: nothing is drawn, the flagged layer is
     * flipped cleared */
    gfx_scene first{};
    first.images[0] = {top.data(), 10, 10, 8, 8, 0};
    first.images[1] = {nullptr, 12, 12, 8, 8, 0};
    first.num_images = 2;
    first.redraw[0] = 1;
    EXPECT_EQ(gfx_rndr_draw_scene(&r, &first), 0);
    px = on_air(0);
    EXPECT_EQ(px[10 * 720 + 10], 0u);
    EXPECT_EQ(px[15 * 720 + 15], 0u);

    /* an empty scene for layer 0 clears it; layer 1, not flagged, keeps its frame */
    gfx_scene empty{};
    empty.redraw[0] = 1;
    EXPECT_EQ(gfx_rndr_draw_scene(&r, &empty), 0);
    px = on_air(0);
    size_t lit = 0;
    for (uint32_t p : px)
        lit += p != 0;
    EXPECT_EQ(lit, 0u);
    EXPECT_EQ(on_air(1)[100 * 720 + 100], 0xFFFF0000u);
}

} // namespace
