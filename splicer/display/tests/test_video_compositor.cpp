/* The video compositor composing real frames through /dev/dmaxfer0 of the simulated
 * board, checked pixel by pixel against a plain reference painter. */
#include "dma_test_board.h"
#include "video_compositor.h"

#include <kapi/edma.h>

#include <memory>

namespace {

constexpr int W = 1920, H = 1080, L = W * 2;
constexpr size_t kFrame = (size_t)W * H * 2;

uint8_t pat(int salt, int x, int y, int b)
{
    return (uint8_t)(x * 7 + y * 13 + b * 101 + salt * 37 + (x >> 8) * 3 + (y >> 7) * 5);
}

/* A YUYV picture of w x h pixels with its lines `stride` bytes apart. */
struct Pic {
    uint8_t *p;
    int w, h, stride;
    const uint8_t *px(int x, int y) const { return p + (size_t)y * stride + x * 2; }
};

void fill(const Pic &pic, int salt)
{
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++)
            for (int b = 0; b < 2; b++)
                pic.p[(size_t)y * pic.stride + x * 2 + b] = pat(salt, x, y, b);
}

void fill_black(uint8_t *p, size_t len)
{
    for (size_t i = 0; i < len; i += 2) {
        p[i] = 0x00;
        p[i + 1] = 0x7F;
    }
}

/* Reference painting: copy a row segment of the source into an output row. */
void copy_row(std::vector<uint8_t> &out, int oy, int ox, const Pic &src, int sy, int sx, int cw)
{
    memcpy(&out[(size_t)oy * L + ox * 2], src.px(sx, sy), (size_t)cw * 2);
}

void paint(std::vector<uint8_t> &out, const Pic &src, int ix, int iy, int ox, int oy, int cw, int ch)
{
    for (int y = 0; y < ch; y++)
        copy_row(out, oy + y, ox, src, iy + y, ix, cw);
}

CompositingArea area(int w, int h, int cw, int ch, int ix, int iy, int ox, int oy, int mpd = 0, int tag = 0)
{
    CompositingArea a{};
    a.w = w;
    a.h = h;
    a.mpd = mpd;
    a.cw = cw;
    a.ch = ch;
    a.ix = ix;
    a.iy = iy;
    a.ox = ox;
    a.oy = oy;
    a.area_tag = tag;
    a.bf = 0;
    return a;
}

VideoCompositor::CompositingParamsType msg(int line_len, std::initializer_list<CompositingArea> areas)
{
    VideoCompositor::CompositingParamsType m{};
    m.line_length = line_len;
    m.num_areas = (int)areas.size();
    int i = 0;
    for (const auto &a : areas)
        m.areas[i++] = a;
    return m;
}

::testing::AssertionResult same_frame(const uint8_t *got, const std::vector<uint8_t> &want)
{
    for (size_t i = 0; i < kFrame; i++) {
        if (got[i] != want[i]) {
            size_t px = i / 2;
            return ::testing::AssertionFailure() << "first difference at pixel (" << px % W << ", " << px / W
                                                 << ") byte " << i % 2 << ": got " << (int)got[i] << ", want "
                                                 << (int)want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

class Compositor : public DmaBoard {
protected:
    void SetUp() override
    {
        DmaBoard::SetUp();
        out = cmem(kFrame);
        black = cmem(kFrame);
        live = cmem(kFrame);
        player = cmem(kFrame);
        ASSERT_TRUE(out && black && live && player);
        fill_black(black, kFrame);
        live_pic = Pic{live, W, H, L};
        fill(live_pic, 1);
        vc.reset(new VideoCompositor(W, H));
        vc->SetBlackFrameAddr(black, (uint32_t)CMEM_getPhys(black));
        memset(out, 0x33, kFrame);
    }
    void TearDown() override
    {
        vc.reset();
        DmaBoard::TearDown();
    }
    /* A player picture of w x h in the player buffer. */
    Pic player_pic(int w, int h)
    {
        Pic p{player, w, h, w * 2};
        fill(p, 2);
        return p;
    }
    std::vector<uint8_t> black_frame() const { return std::vector<uint8_t>(black, black + kFrame); }
    int compose(bool with_player = true)
    {
        VideoBufferInfo f0{live, (uint32_t)kFrame, 1000};
        VideoBufferInfo f1{player, (uint32_t)kFrame, 1000};
        VideoBufferInfo o{out, 0, 0};
        return vc->CompositeFrame(&f0, with_player ? &f1 : nullptr, &o);
    }

    uint8_t *out = nullptr, *black = nullptr, *live = nullptr, *player = nullptr;
    Pic live_pic{};
    std::unique_ptr<VideoCompositor> vc;
};

} // namespace

TEST_F(Compositor, SmallLiveAreaGetsBlackRectanglesRightAndBelow)
{
    vc->TogglePortStatus(0, 1, 0);
    auto m = msg(720 * 2, {area(720, 576, 720, 576, 0, 0, 0, 0, 0, 2)});
    vc->ModifyCompositorPortParams(0, &m);
    ASSERT_EQ(vc->GetNumDMAs(), 3);
    const auto &d = vc->GetDMAParams();
    /* the live area, then the right rectangle (1200 x 1080 at 720,0), then the bottom one
     * (1920 x 504 at 0,576), by destination offset */
    EXPECT_EQ(d[0].black_filler, 0);
    EXPECT_EQ(d[0].area_tag, 2);
    EXPECT_EQ(d[0].dma.acnt, 1440u);
    EXPECT_EQ(d[0].dma.bcnt, 576u);
    EXPECT_EQ(d[0].dma.src_bidx, 0);
    EXPECT_EQ(d[0].dma.dst_bidx, (W - 720) * 2);
    EXPECT_EQ(d[0].dma.src_vaddr, 0u);
    EXPECT_EQ(d[1].black_filler, 1);
    EXPECT_EQ(d[1].dst_offset, 720 * 2);
    EXPECT_EQ(d[1].dma.acnt, 1200u * 2);
    EXPECT_EQ(d[1].dma.bcnt, 1080u);
    EXPECT_EQ(d[1].dma.src_vaddr, (uint32_t)(uintptr_t)black);
    EXPECT_EQ(d[2].black_filler, 1);
    EXPECT_EQ(d[2].dst_offset, 576 * L);
    EXPECT_EQ(d[2].dma.acnt, (uint32_t)L);
    EXPECT_EQ(d[2].dma.bcnt, 504u);

    /* the full frame: one transfer */
    m = msg(L, {area(W, H, W, H, 0, 0, 0, 0)});
    vc->ModifyCompositorPortParams(0, &m);
    EXPECT_EQ(vc->GetNumDMAs(), 1);
    ASSERT_EQ(compose(), 0);
    EXPECT_TRUE(same_frame(out, std::vector<uint8_t>(live, live + kFrame)));
}

TEST_F(Compositor, LiveAndPlayerOverBlackPixelByPixel)
{
    Pic pp = player_pic(1280, 720);
    vc->TogglePortStatus(0, 1, 0);
    vc->TogglePortStatus(1, 1, 0);
    auto m0 = msg(L, {area(W, H, 720, 576, 10, 20, 100, 50)});
    auto m1 = msg(1280 * 2, {area(1280, 720, 640, 360, 300, 200, 1200, 100)});
    vc->ModifyCompositorPortParams(0, &m0);
    vc->ModifyCompositorPortParams(1, &m1);
    EXPECT_EQ(vc->GetNumDMAs(), 6); /* live, left, right, top, bottom, player */
    ASSERT_EQ(compose(), 0);

    std::vector<uint8_t> want = black_frame();
    paint(want, live_pic, 10, 20, 100, 50, 720, 576);
    paint(want, pp, 300, 200, 1200, 100, 640, 360);
    EXPECT_TRUE(same_frame(out, want));
    EXPECT_TRUE(guard_intact(out, kFrame));
}

TEST_F(Compositor, InterlacedSourcesAreWovenOrStacked)
{
    /* mode 1: a 1920 x 1080 area, first field from line 0, second from line 540 */
    vc->TogglePortStatus(0, 1, 1);
    auto m = msg(L, {area(W, H, W, H, 0, 0, 0, 0, 0)});
    vc->ModifyCompositorPortParams(0, &m);
    ASSERT_EQ(vc->GetNumDMAs(), 2);
    const auto &d = vc->GetDMAParams();
    EXPECT_EQ(d[0].dma.bcnt, 540u);
    EXPECT_EQ(d[1].dma.bcnt, 540u);
    EXPECT_EQ(d[0].src_offset, 0);
    EXPECT_EQ(d[1].src_offset, 540 * L);
    EXPECT_EQ(d[1].dst_offset, L);
    EXPECT_EQ((int)d[0].dma.acnt + d[0].dma.dst_bidx, 2 * L);
    ASSERT_EQ(compose(), 0);
    std::vector<uint8_t> want(kFrame);
    for (int j = 0; j < 540; j++) {
        copy_row(want, 2 * j, 0, live_pic, j, 0, W);
        copy_row(want, 2 * j + 1, 0, live_pic, 540 + j, 0, W);
    }
    EXPECT_TRUE(same_frame(out, want));

    /* mode 2: the fields of a source with 32 lines before the first (the second starts
     * at line 32 + (608 - 32) / 2 = 320), stacked in a 720 x 576 area at (600, 200); the
     * rest of the output is black */
    vc->TogglePortStatus(0, 1, 2);
    const int second = 32 + (608 - 32) / 2;
    m = msg(L, {area(W, 608, 720, 576, 0, 32, 600, 200, 32)});
    vc->ModifyCompositorPortParams(0, &m);
    memset(out, 0x33, kFrame);
    ASSERT_EQ(compose(), 0);
    want = black_frame();
    Pic wide{live, W, 608, L};
    for (int j = 0; j < 288; j++) {
        copy_row(want, 200 + j, 600, wide, 32 + j, 0, 720);
        copy_row(want, 200 + 288 + j, 600, wide, 32 + second + j, 0, 720);
    }
    EXPECT_TRUE(same_frame(out, want));
}

TEST_F(Compositor, TogglingKeepsOrDropsAPortsTransfers)
{
    vc->TogglePortStatus(1, 1, 0);
    auto m = msg(L, {area(W, H, 640, 360, 0, 0, 100, 100), area(W, H, 640, 360, 0, 0, 900, 500)});
    vc->ModifyCompositorPortParams(1, &m);
    EXPECT_EQ(vc->GetNumDMAs(), 2);
    vc->TogglePortStatus(1, 1, 2); /* enabled again: only the mode changes */
    EXPECT_EQ(vc->GetNumDMAs(), 2);
    EXPECT_EQ(vc->GetPortParams(1).interlace_mode, 2);
    EXPECT_EQ(vc->GetDMAParams()[0].dma.bcnt, 360u);
    vc->TogglePortStatus(1, 0, 0);
    EXPECT_EQ(vc->GetNumDMAs(), 0);
    EXPECT_EQ(vc->GetPortParams(1).enabled, 0);

    /* areas of a port that is off are kept but not copied */
    player_pic(W, H);
    vc->ModifyCompositorPortParams(1, &m);
    EXPECT_EQ(vc->GetNumDMAs(), 2);
    ASSERT_EQ(compose(), 0);
    EXPECT_TRUE(same_frame(out, std::vector<uint8_t>(kFrame, 0x33)));

    vc->ResetCompositor();
    EXPECT_EQ(vc->GetNumDMAs(), 0);
    EXPECT_EQ(vc->GetPortParams(0).enabled, 0);
}

TEST_F(Compositor, TheTransfersCreatedLastAreOnTop)
{
    Pic pp = player_pic(W, H);
    vc->TogglePortStatus(0, 1, 0);
    vc->TogglePortStatus(1, 1, 0);
    auto full = msg(L, {area(W, H, W, H, 0, 0, 0, 0)});
    vc->ModifyCompositorPortParams(0, &full);
    vc->ModifyCompositorPortParams(1, &full);
    ASSERT_EQ(compose(), 0);
    std::vector<uint8_t> want(kFrame);
    paint(want, pp, 0, 0, 0, 0, W, H);
    EXPECT_TRUE(same_frame(out, want)); /* the player over the live picture */

    vc->ModifyCompositorPortParams(0, &full); /* the live transfers are now the newest */
    ASSERT_EQ(compose(), 0);
    EXPECT_TRUE(same_frame(out, std::vector<uint8_t>(live, live + kFrame)));
}

TEST_F(Compositor, LiveOffBlacksTheOutputUnderThePlayer)
{
    Pic pp = player_pic(W, H);
    vc->TogglePortStatus(1, 1, 0);
    auto pip = msg(L, {area(W, H, 800, 450, 0, 0, 0, 0)});
    vc->ModifyCompositorPortParams(1, &pip);
    vc->TogglePortStatus(0, 1, 0);
    auto none = msg(L, {});
    vc->ModifyCompositorPortParams(0, &none); /* after the player's, yet beneath it */
    ASSERT_EQ(compose(), 0);
    std::vector<uint8_t> want = black_frame();
    paint(want, pp, 0, 0, 0, 0, 800, 450);
    EXPECT_TRUE(same_frame(out, want));
}

TEST_F(Compositor, APortWithoutAFrameKeepsItsAreaUntouched)
{
    player_pic(W, H);
    vc->TogglePortStatus(0, 1, 0);
    vc->TogglePortStatus(1, 1, 0);
    auto m0 = msg(L, {area(W, H, W, H, 0, 0, 0, 0)});
    auto m1 = msg(L, {area(W, H, 400, 300, 0, 0, 1000, 600)});
    vc->ModifyCompositorPortParams(0, &m0);
    vc->ModifyCompositorPortParams(1, &m1);
    memset(out, 0x33, kFrame);
    ASSERT_EQ(compose(false), 0);
    EXPECT_TRUE(same_frame(out, std::vector<uint8_t>(live, live + kFrame)));

    /* a frame the media cores cannot address is left out too */
    std::vector<uint8_t> heap(kFrame, 0x44);
    VideoBufferInfo f0{live, (uint32_t)kFrame, 0}, f1{heap.data(), (uint32_t)kFrame, 0}, o{out, 0, 0};
    ASSERT_EQ(vc->CompositeFrame(&f0, &f1, &o), 0);
    EXPECT_TRUE(same_frame(out, std::vector<uint8_t>(live, live + kFrame)));

    /* an output buffer without a physical address composes nothing */
    VideoBufferInfo bad{heap.data(), 0, 0};
    EXPECT_EQ(vc->CompositeFrame(&f0, nullptr, &bad), -1);
}

TEST_F(Compositor, AreasStayInsideTheOutputFrame)
{
    vc->TogglePortStatus(0, 1, 0);
    /* reaches 300 pixels past the right edge and 296 lines past the bottom */
    auto m = msg(L, {area(W, H, 720, 576, 5, 6, 1500, 800)});
    vc->ModifyCompositorPortParams(0, &m);
    ASSERT_EQ(compose(), 0);
    std::vector<uint8_t> want = black_frame();
    paint(want, live_pic, 5, 6, 1500, 800, 420, 280);
    EXPECT_TRUE(same_frame(out, want));
    EXPECT_TRUE(guard_intact(out, kFrame));

    /* negative positions and a count beyond the record's room */
    m = msg(L, {area(W, H, 200, 100, 0, 0, -50, -20)});
    m.num_areas = 40;
    for (int i = 1; i < TVO_MAX_COMPOSITING_AREAS; i++)
        m.areas[i] = area(W, H, 10, 10, 0, 0, i * 20, 900);
    vc->ModifyCompositorPortParams(0, &m);
    ASSERT_EQ(compose(), 0);
    EXPECT_TRUE(guard_intact(out, kFrame));
    want = black_frame();
    paint(want, live_pic, 50, 20, 0, 0, 150, 80);
    for (int i = 1; i < TVO_MAX_COMPOSITING_AREAS; i++)
        paint(want, live_pic, 0, 0, i * 20, 900, 10, 10);
    EXPECT_TRUE(same_frame(out, want));
}

TEST_F(Compositor, AFailedCopyEndsTheFramesTransfers)
{
    vc->TogglePortStatus(0, 1, 0);
    auto m = msg(L, {area(W, H, 720, 576, 0, 0, 0, 0)});
    vc->ModifyCompositorPortParams(0, &m);
    kapi_fault_inject("edma_event_miss", 1, 1); /* the second transfer: the right rectangle */
    testing::internal::CaptureStdout();
    EXPECT_EQ(compose(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FAILED in triggering dma\n");
    std::vector<uint8_t> want(kFrame, 0x33);
    paint(want, live_pic, 0, 0, 0, 0, 720, 576);
    EXPECT_TRUE(same_frame(out, want)); /* what was copied stays; the rest was skipped */
    ASSERT_EQ(compose(), 0);
}

TEST_F(Compositor, WithoutTheDeviceEveryFrameFails)
{
    vc.reset();
    ASSERT_EQ(kapi_module_unload("dmaxfer"), 0);
    testing::internal::CaptureStdout();
    vc.reset(new VideoCompositor(W, H));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Failed to open device /dev/dmaxfer0\n"),
              std::string::npos);
    vc->SetBlackFrameAddr(black, (uint32_t)CMEM_getPhys(black));
    vc->TogglePortStatus(0, 1, 0);
    auto m = msg(L, {area(W, H, W, H, 0, 0, 0, 0)});
    vc->ModifyCompositorPortParams(0, &m);
    EXPECT_EQ(compose(), -1);
    ASSERT_EQ(kapi_module_load("dmaxfer", nullptr), 0);
}
