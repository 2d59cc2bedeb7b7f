/* The AC-3 pass-through: bursts back through ffmpeg's spdif demuxer give the file's own AC-3
 * frames byte for byte, then silence frames, which a52dec decodes to zeros at every bit rate;
 * the burst layout, the frame-size table and the start and end timing; units that do not begin
 * on a sync word and bit rates that had no silence frame. */
#include "ac3_aud_dec.h"
#include "auddec_test_util.h"
#include "ts_clips.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace auddec_test;

namespace {

__ac3_auddec_init_params_t Ac3Params(int out_bufs = 32)
{
    __ac3_auddec_init_params_t p{};
    p.sample_rate = 48000;
    p.num_inp_bufs = 16;
    p.num_out_bufs = out_bufs;
    p.inp_buf_size = 8192;
    p.out_buf_size = 6144;
    p.vid_frame_rate = 2500;
    return p;
}

FileOut PassFile(void *d, const std::vector<Unit> &units, unsigned start_ms, int64_t marker_frames,
                 __ac3_auddec_out_params_t *stats,
                 std::function<int64_t(const Unit &)> frame_of = [](const Unit &) { return 1000000; })
{
    uintptr_t in = 0, out = 0;
    ac3_auddec_get_inp_out_bufq_hndls(d, &in, &out);
    ac3_auddec_omx_comp_set_start_time_of_newfile(d, start_ms);
    return RunFile(in, out, units, frame_of, marker_frames, [&] {
        __ac3_auddec_out_params_t o;
        ac3_auddec_omx_comp_process(d, &o);
        if (o.done)
            *stats = o;
        return o.done == 1;
    });
}

/* The AC-3 frames of a burst stream, as ffmpeg's spdif demuxer finds them. */
std::vector<uint8_t> SpdifDemux(const std::vector<uint8_t> &bursts, const std::string &tag)
{
    const std::string raw = ::testing::TempDir() + "ac3pt_" + tag + ".raw";
    const std::string ac3 = ::testing::TempDir() + "ac3pt_" + tag + ".ac3";
    Spill(raw, bursts);
    if (!Shell("ffmpeg -nostdin -v error -y -f spdif -i " + Q(raw) + " -c copy -f ac3 " + Q(ac3)))
        return {};
    return Slurp(ac3);
}

std::vector<uint8_t> SilenceFrame(int kbps)
{
    size_t n = 0;
    const unsigned char *f = ac3_silence_frame_for_rate(kbps, &n);
    return f ? std::vector<uint8_t>(f, f + n) : std::vector<uint8_t>();
}

/* A raw AC-3 stream made by ffmpeg, cut into one unit per sync frame stamped 32 ms apart. */
std::vector<Unit> Ac3Units(int kbps, double seconds, uint32_t first_ms)
{
    const std::string path = ::testing::TempDir() + "ac3pt_src_" + std::to_string(kbps) + ".ac3";
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=r=48000:a=0.3 -t " + std::to_string(seconds) +
        " -c:a ac3 -b:a " + std::to_string(kbps) + "k -f ac3 " + Q(path));
    std::vector<uint8_t> all = Slurp(path);
    std::vector<Unit> units;
    const size_t size = size_t(kbps) * 4;
    for (size_t at = 0; at + size <= all.size(); at += size) {
        Unit u;
        u.data.assign(all.begin() + at, all.begin() + at + size);
        u.pts_ms = first_ms + uint32_t(units.size()) * 32;
        units.push_back(std::move(u));
    }
    return units;
}

TEST(Ac3PassThrough, BurstsGiveBackTheClipsFramesThenSilence)
{
    tsclip::ClipOptions o;
    o.seconds = 2;
    o.audio = {tsclip::Audio::Ac3};
    const std::string clip = tsclip::MakeClip(tsclip::CacheDir("auddec"), o);
    ASSERT_FALSE(clip.empty());
    const std::vector<Unit> units = CutUnits(clip, tsclip::kAudioPid0);
    ASSERT_GT(units.size(), 50u);
    /* the clip's own AC-3 frames, as ffmpeg copies them out */
    const std::string ref = ::testing::TempDir() + "ac3pt_ref.ac3";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + Q(clip) + " -map 0:a:0 -c copy -f ac3 " + Q(ref)));
    const std::vector<uint8_t> frames = Slurp(ref);
    const size_t fsize = 768; /* 192 kbit/s */
    ASSERT_EQ(frames.size() % fsize, 0u);
    const size_t nframes = frames.size() / fsize;

    __ac3_auddec_init_params_t p = Ac3Params();
    void *d = ac3_auddec_init(&p);
    ASSERT_EQ(ac3_auddec_start(d), 0);
    __ac3_auddec_out_params_t st{};
    /* 75 video frames: 3 s, 144,000 samples, 93 sync frames (carry 1152) */
    FileOut got = PassFile(d, units, units[0].pts_ms, 75, &st);
    ASSERT_EQ(st.done, 1);
    EXPECT_EQ(st.frames_released, 93);
    EXPECT_EQ(st.last_play_ms, 93 * 32);
    EXPECT_EQ(st.tot_vid_ms, 3000);
    ASSERT_EQ(got.lengths.size(), 93u);
    for (int len : got.lengths)
        ASSERT_EQ(len, 6144);

    const std::vector<uint8_t> back = SpdifDemux(got.bytes, "clip");
    ASSERT_EQ(back.size() % fsize, 0u);
    ASSERT_EQ(back.size() / fsize, 93u);
    ASSERT_LE(nframes, 93u);
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), back.begin())) << "the clip's frames";
    const std::vector<uint8_t> sil = SilenceFrame(192);
    for (size_t k = nframes; k < 93; k++)
        EXPECT_TRUE(std::equal(sil.begin(), sil.end(), back.begin() + k * fsize)) << "silence frame " << k;
    /* a second file: the clip starting 100 ms late, 3 silence bursts first (carry 1152 gives
     * (100 x 48 + 1152) / 1536 = 3) */
    FileOut late = PassFile(d, units, units[0].pts_ms - 100, 25, &st);
    const std::vector<uint8_t> back2 = SpdifDemux(late.bytes, "late");
    ASSERT_GE(back2.size(), 4 * fsize);
    for (int k = 0; k < 3; k++)
        EXPECT_TRUE(std::equal(sil.begin(), sil.end(), back2.begin() + k * fsize)) << k;
    EXPECT_TRUE(std::equal(frames.begin(), frames.begin() + fsize, back2.begin() + 3 * fsize));
    ac3_auddec_deinit(d);
}

/* Every silence frame is a sound AC-3 frame of its rate that a52dec decodes to zeros. */
TEST(Ac3PassThrough, SilenceFramesDecodeToZerosAtEveryRate)
{
    const int rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    for (int r : rates) {
        std::vector<uint8_t> f = SilenceFrame(r);
        ASSERT_EQ(f.size(), size_t(r) * 4) << r;
        EXPECT_EQ(ac3_frame_size_from_byte4(f[4]), r * 4) << r;
        std::vector<uint8_t> stream;
        for (int i = 0; i < 4; i++)
            stream.insert(stream.end(), f.begin(), f.end());
        const std::string ac3 = ::testing::TempDir() + "ac3pt_sil.ac3";
        const std::string wav = ::testing::TempDir() + "ac3pt_sil.wav";
        Spill(ac3, stream);
        ASSERT_TRUE(Shell("(a52dec -o wav " + Q(ac3) + " > " + Q(wav) + ")"));
        std::vector<uint8_t> pcm = Slurp(wav);
        const std::string tag = "data";
        auto it = std::search(pcm.begin(), pcm.end(), tag.begin(), tag.end());
        ASSERT_NE(it, pcm.end()) << r;
        const size_t from = size_t(it - pcm.begin()) + 8;
        ASSERT_GE(pcm.size(), from + 4 * 1536 * 2 * 2) << r;
        for (size_t i = from; i < pcm.size(); i++)
            ASSERT_EQ(pcm[i], 0) << r << " kbit/s, byte " << i;
    }
    EXPECT_EQ(SilenceFrame(100).size(), 0u);
}

TEST(Ac3PassThrough, BurstLayoutAndFrameSizes)
{
    std::vector<uint8_t> frame(768);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> out(6144, 0xAA);
    ASSERT_EQ(ConvertAc3ToAes3(frame.data(), 768, out.data(), 6144), 0);
    auto word = [&](int i) { return out[2 * i] | (out[2 * i + 1] << 8); };
    EXPECT_EQ(word(0), 0xF872);
    EXPECT_EQ(word(1), 0x4E1F);
    EXPECT_EQ(word(2), 0x0001);
    EXPECT_EQ(word(3), 6144);
    for (int i = 0; i < 384; i++)
        ASSERT_EQ(word(4 + i), (frame[2 * i] << 8) | frame[2 * i + 1]) << i;
    for (int i = 4 + 384; i < 3072; i++)
        ASSERT_EQ(word(i), 0) << i; /* 2,684 zero words */
    EXPECT_EQ(3072 - 4 - 384, 2684);
    EXPECT_EQ(ConvertAc3ToAes3(frame.data(), 6140, out.data(), 6144), -1);

    struct Size {
        unsigned char byte4;
        int bytes;
    } sizes[] = {{0x1C, 1536}, {0x1E, 1792}, {0x00, 128}, {0x25, 2560}, {0x26, 0}, {0xC0, 0},
                 {0x40 | 0x00, 138}, {0x40 | 0x01, 140}, {0x80 | 0x1C, 2304}};
    for (const Size &s : sizes)
        EXPECT_EQ(ac3_frame_size_from_byte4(s.byte4), s.bytes) << int(s.byte4);
}

/* 448 kbit/s (no silence frame before): a late start and the end of the file get silence of
 * that rate; a unit with bytes before its sync word keeps the process and its frames. */
TEST(Ac3PassThrough, RatesWithoutSilenceBeforeAndUnitsOffSync)
{
    std::vector<Unit> units = Ac3Units(448, 0.5, 10000);
    ASSERT_GT(units.size(), 10u);
    const size_t fsize = 448 * 4;
    std::vector<uint8_t> frames;
    for (const Unit &u : units)
        frames.insert(frames.end(), u.data.begin(), u.data.end());
    /* junk in front of the first unit's sync word and of a later one */
    units[0].data.insert(units[0].data.begin(), {0x00, 0x12, 0x0B});
    units[5].data.insert(units[5].data.begin(), {0x77, 0x0B});

    __ac3_auddec_init_params_t p = Ac3Params();
    void *d = ac3_auddec_init(&p);
    ASSERT_EQ(ac3_auddec_start(d), 0);
    __ac3_auddec_out_params_t st{};
    /* starts 64 ms early: 2 silence bursts; 25 video frames: 1 s = 31 sync frames */
    FileOut got = PassFile(d, units, 10000 - 64, 25, &st);
    ASSERT_EQ(st.frames_released, 31);
    const std::vector<uint8_t> back = SpdifDemux(got.bytes, "448");
    ASSERT_EQ(back.size(), 31 * fsize);
    const std::vector<uint8_t> sil = SilenceFrame(448);
    EXPECT_TRUE(std::equal(sil.begin(), sil.end(), back.begin()));
    EXPECT_TRUE(std::equal(sil.begin(), sil.end(), back.begin() + fsize));
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), back.begin() + 2 * fsize)) << "the file's frames";
    for (size_t k = 2 + units.size(); k < 31; k++)
        EXPECT_TRUE(std::equal(sil.begin(), sil.end(), back.begin() + k * fsize)) << k;

    /* a unit without any sync word at a file's start is dropped, the next one starts the file */
    std::vector<Unit> more = Ac3Units(448, 0.2, 20000);
    Unit junk;
    junk.data.assign(300, 0x55);
    junk.pts_ms = 19968;
    more.insert(more.begin(), junk);
    FileOut second = PassFile(d, more, 20000, 5, &st);
    EXPECT_EQ(st.frames_released, 6); /* 5 x 1920 = 9600 + carry 1536 ... */
    const std::vector<uint8_t> back2 = SpdifDemux(second.bytes, "448b");
    EXPECT_TRUE(std::equal(more[1].data.begin(), more[1].data.end(), back2.begin()));
    ac3_auddec_deinit(d);
}

/* A start time code 1.4 s before the first picture and sound: 43 silence bursts first, with the
 * video counted from its first picture, so the bursts run further ahead of it than the 8 output
 * buffers hold. Held back, they would keep every buffer and the pass-through would wait for
 * one for good; they go on ahead of the video instead, and the file's frames follow. */
TEST(Ac3PassThrough, BurstsFurtherAheadOfTheVideoThanItsBuffersHoldStillFlow)
{
    std::vector<Unit> units = Ac3Units(192, 1.0, 30000);
    ASSERT_GT(units.size(), 25u);
    __ac3_auddec_init_params_t p = Ac3Params(8);
    void *d = ac3_auddec_init(&p);
    ASSERT_EQ(ac3_auddec_start(d), 0);
    __ac3_auddec_out_params_t st{};
    FileOut got = PassFile(d, units, 30000 - 1400, 25, &st, FramesFrom(30000));
    ASSERT_EQ(st.done, 1);
    const std::vector<uint8_t> back = SpdifDemux(got.bytes, "ahead");
    const size_t fsize = 192 * 4;
    ASSERT_GT(back.size(), 44 * fsize);
    const std::vector<uint8_t> sil = SilenceFrame(192);
    for (size_t k = 0; k < 43; k++)
        ASSERT_TRUE(std::equal(sil.begin(), sil.end(), back.begin() + k * fsize)) << k;
    EXPECT_TRUE(std::equal(units[0].data.begin(), units[0].data.end(), back.begin() + 43 * fsize));
    ac3_auddec_deinit(d);
}

} // namespace
