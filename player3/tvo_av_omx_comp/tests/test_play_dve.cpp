/* "play_dve" through the engine: the main task takes the command, the real TS parse plays a clip
 * made by ffmpeg, and the video component's scaler squeezes the frames of the DVE's window. The
 * frames are read from the scaler's output queue as the renderer would take them, with their
 * geometry records, and compared with ffmpeg's scale of the same source pictures; the overlay
 * daemon's queue is read as overlayd would read it. */
#include "dec_comps_fixture.h"
#include "scalar_omx_comp.h"
#include "ts_clips.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFullFrameH = kH + 48; /* a 576-line picture and its top padding */
constexpr size_t kLine = 2 * kW;     /* the scaler's output lines, squeezed or not */

int64_t NowUs()
{
    struct timeval t;
    gettimeofday(&t, nullptr);
    return (int64_t)t.tv_sec * 1000000 + t.tv_usec;
}

/* ffmpeg's picture number `k` (display order) of a clip, scaled to w x h, as YUYV. */
std::vector<uint8_t> FfmpegPicture(const std::string &clip, size_t k, int w, int h)
{
    const std::string size = std::to_string(w) + ":" + std::to_string(h);
    const std::string raw = g_dir + "/pic" + std::to_string(k) + "_" + std::to_string(w) + ".yuyv";
    EXPECT_TRUE(Run("ffmpeg -v error -y -i '" + clip + "' -map 0:v:0 -vf 'select=eq(n\\," + std::to_string(k) +
                    "),scale=" + size + ":flags=bicubic' -frames:v 1 -pix_fmt yuyv422 -f rawvideo '" + raw + "'"));
    return ReadAll(raw);
}

class PlayDve : public DecComps {
protected:
    std::string extra_config() override { return DecComps::extra_config() + "spotd_enable_video_squeeze=1\n"; }

    /* Plays `frames` frames of `clip` from `start_ms` with a "play_dve" of the fields `dve`
     * (primary cookie "c", the file's), which goes in after the file's start: the frames wait in
     * the scaler's output queue (6) until the main task has handled the DVE, then the renderer's
     * stand-in takes them, keeping the data of the frames `keep` names (from 0). */
    void PlayWithDve(const std::string &clip, uint32_t start_ms, int frames, const std::string &dve,
                     std::function<bool(size_t)> keep)
    {
        start(SPOTD_MODE_PLAYOUT);
        ASSERT_TRUE(doubles::WaitFor([] { return doubles::AvRenderInput() != 0 && !doubles::AudRenderInputs().empty(); }));
        audio_ = std::make_unique<Drain>(doubles::AudRenderInputs()[0]);
        Play(clip, (int)start_ms, frames * 40);
        /* a frame out: the scaler has taken the file's start-of-file request */
        ASSERT_TRUE(doubles::WaitFor([] { return spotd_bufq_get_num_filled_bufs(doubles::AvRenderInput()) > 0; }, 30000));
        send("command=play_dve, " + dve);
        drain();
        video_ = std::make_unique<Drain>(doubles::AvRenderInput(), std::move(keep));
        ASSERT_TRUE(video_->WaitMarkers(1));
    }
};

/* 25 frames/s, offset 2000 ms, duration 5000 ms: frames 50 to 174 come out squeezed to the DVE's
 * rectangle with their record, 175 full size again (its record restores the port), the rest full
 * size without a record; the pictures are ffmpeg's scale of their source pictures to the size of
 * their frame. The overlay daemon gets the DVE's sequence once, starting when frame 50 will be
 * on screen: 10 frames at the display and up to 6 in the scaler's queue, less 6. */
TEST_F(PlayDve, SqueezesFrames50To174AndRestoresFrame175)
{
    std::vector<tsclip::Packet> video;
    const std::string clip = OutputSizeClip(8, &video);
    ASSERT_FALSE(clip.empty());
    ASSERT_GE(video.size(), 200u);
    const int frames = 180;

    struct Row {
        int from, to, active, width, height, frame_height, x, y;
    };
    const Row rows[] = {
        {1, 49, 0, kW, kH, kFullFrameH, 0, 0},
        {50, 174, 1, 540, 450, 450 + 38, 100, 60},
        {175, 175, 1, kW, kH, kFullFrameH, 0, 0},
        {176, frames, 0, kW, kH, kFullFrameH, 0, 0},
    };
    const int pictures[] = {49, 50, 112, 174, 175};

    doubles::SetFramesQedAtDriver(10);
    const int64_t before = NowUs();
    ASSERT_NO_FATAL_FAILURE(PlayWithDve(
        clip, video[0].pts_ms, frames,
        "filename=/opt/graphics/logo_a.tgz, offset=2000, duration=5000, cookie=dve7, primary_cookie=c, "
        "dve_posx=100, dve_posy=60, dve_width=540, dve_height=450",
        [&](size_t k) { return std::count(std::begin(pictures), std::end(pictures), (int)k + 1) > 0; }));
    const int64_t after = NowUs();

    const auto files = video_->Files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].size(), (size_t)frames);
    for (const Row &r : rows) {
        for (int n = r.from; n <= r.to; n++) {
            const Out &f = files[0][n - 1];
            SCOPED_TRACE("frame " + std::to_string(n));
            ASSERT_EQ((uint32_t)f.time_ms, video[n - 1].pts_ms);
            ASSERT_EQ(f.len, (int32_t)(kLine * r.frame_height)) << "the scaler's output size";
            ASSERT_EQ(f.squeeze.active, r.active);
            if (r.active) {
                ASSERT_EQ(f.squeeze.width, r.width);
                ASSERT_EQ(f.squeeze.height, r.height);
                ASSERT_EQ(f.squeeze.frame_height, r.frame_height);
                ASSERT_EQ(f.squeeze.middle_padding, r.frame_height - r.height);
                ASSERT_EQ(f.squeeze.x, r.x);
                ASSERT_EQ(f.squeeze.y, r.y);
            }
        }
    }

    std::vector<uint32_t> pts;
    for (const tsclip::Packet &p : video)
        pts.push_back(p.pts_ms);
    std::sort(pts.begin(), pts.end());
    for (int n : pictures) {
        const Out &f = files[0][n - 1];
        SCOPED_TRACE("frame " + std::to_string(n));
        const bool squeezed = n >= 50 && n <= 174;
        const int w = squeezed ? 540 : kW, h = squeezed ? 450 : kH;
        ASSERT_EQ(f.data.size(), (size_t)f.len);
        size_t src = 0; /* the source picture nearest the frame's time */
        for (size_t i = 1; i < pts.size(); i++)
            if (std::llabs((int64_t)pts[i] - f.time_ms) < std::llabs((int64_t)pts[src] - f.time_ms))
                src = i;
        const std::vector<uint8_t> want = FfmpegPicture(clip, src, w, h);
        ASSERT_EQ(want.size(), (size_t)w * h * 2);
        std::vector<uint8_t> got;
        for (int y = 0; y < h; y++)
            got.insert(got.end(), f.data.begin() + (ptrdiff_t)(y * kLine), f.data.begin() + (ptrdiff_t)(y * kLine + w * 2));
        EXPECT_GE(Psnr(got.data(), want.data(), want.size()), 45.0) << "not ffmpeg's picture " << src << " at " << w << "x" << h;
    }

    const std::string m = overlayd_.next();
    ASSERT_FALSE(m.empty()) << "no sequence for overlayd";
    EXPECT_EQ(m.back(), '\0');
    long sec = 0, usec = -1;
    char tail[2];
    ASSERT_EQ(sscanf(m.c_str(), "action=seq_start, assetid=logo_a, durms=5000, seq_id=DVE_dve7, start_time=%ld.%ld%1s",
                     &sec, &usec, tail),
              2)
        << m;
    EXPECT_EQ(strlen(m.c_str()) + 1, m.size()) << m;
    EXPECT_GE(usec, 0);
    EXPECT_LT(usec, 1000000);
    const int64_t t = (int64_t)sec * 1000000 + usec;
    EXPECT_GE(t, before + 160000);
    EXPECT_LE(t, after + 400000);
    EXPECT_EQ(overlayd_.held(), 0) << "one sequence";
}

/* A DVE of height 600 (not a squeeze height) is refused with its log line; every frame stays
 * full size without a record, and the DVE's overlay sequence still goes. */
TEST_F(PlayDve, Height600RefusedAndSequenceStillSent)
{
    std::vector<tsclip::Packet> video;
    const std::string clip = OutputSizeClip(2, &video);
    ASSERT_FALSE(clip.empty());
    ASSERT_GE(video.size(), 40u);
    const int frames = 40;
    TvoLogCapture log(SCALAR_LOG_CATEGORY);
    ASSERT_NO_FATAL_FAILURE(PlayWithDve(clip, video[0].pts_ms, frames,
                                        "filename=/opt/graphics/logo_b.tgz, offset=400, duration=800, cookie=dve8, "
                                        "primary_cookie=c, dve_posx=100, dve_posy=0, dve_width=540, dve_height=600",
                                        [](size_t) { return false; }));
    const auto files = video_->Files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0].size(), (size_t)frames);
    for (int n = 1; n <= frames; n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        ASSERT_EQ(files[0][n - 1].len, (int32_t)(kLine * kFullFrameH));
        ASSERT_EQ(files[0][n - 1].squeeze.active, 0);
    }
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Squeeze height=600 is not suppported. Please check config on cloud."));
    const std::string m = overlayd_.next();
    ASSERT_FALSE(m.empty()) << "no sequence for overlayd";
    EXPECT_EQ(m.rfind("action=seq_start, assetid=logo_b, durms=800, seq_id=DVE_dve8, start_time=", 0), 0u) << m;
    EXPECT_EQ(m.back(), '\0');
    EXPECT_EQ(overlayd_.held(), 0);
}

} // namespace
