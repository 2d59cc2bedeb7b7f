/* The engine's audio decoder on the board's DSP decoder model: its PCM against ffmpeg's decode
 * of the same mp2 and AAC tracks, the start and end rules of a file, the level control's
 * arithmetic, and component faults (error events and stalls fail commands in bounded time; a
 * long silence with few output buffers does not lock the callbacks against the release). */
#include "aud_dec.h"
#include "auddec_test_util.h"
#include "dsp_audio_decoder.h"
#include "omx_component.h"
#include "tvo_omx_ev_handler.h"
#include "ts_clips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

using namespace auddec_test;

namespace {

constexpr int kOutBufSize = 4 * 1152;

__auddec_init_params_t Params(int type, int out_bufs = 32)
{
    __auddec_init_params_t p{};
    p.sample_rate = 48000;
    p.num_inp_bufs = 16;
    p.num_out_bufs = out_bufs;
    p.inp_buf_size = 8192;
    p.out_buf_size = kOutBufSize;
    p.vid_frame_rate = 2500;
    p.dec_type = type;
    return p;
}

class AudDec : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OMX_Init(); }

    static std::string Clip()
    {
        tsclip::ClipOptions o;
        o.seconds = 2;
        o.audio = {tsclip::Audio::Mp2, tsclip::Audio::Aac};
        return tsclip::MakeClip(tsclip::CacheDir("auddec"), o);
    }

    /* Decodes one file of `units` through a started decoder; the video far ahead, unless
     * `frame_of` counts it. */
    static FileOut Decode(void *d, const std::vector<Unit> &units, unsigned start_ms, int64_t marker_frames,
                          __auddec_out_params_t *stats,
                          std::function<int64_t(const Unit &)> frame_of = [](const Unit &) { return 1000000; })
    {
        uintptr_t in = 0, out = 0;
        auddec_get_inp_out_bufq_hndls(d, &in, &out);
        auddec_omx_comp_set_start_time_of_newfile(d, start_ms);
        return RunFile(in, out, units, frame_of, marker_frames, [&] {
            __auddec_out_params_t o;
            auddec_omx_comp_process(d, &o);
            if (o.done)
                *stats = o;
            return o.done == 1;
        });
    }

    static std::vector<int16_t> Samples(const std::vector<uint8_t> &b)
    {
        std::vector<int16_t> s(b.size() / 2);
        memcpy(s.data(), b.data(), s.size() * 2);
        return s;
    }
};

struct Track {
    int pid;
    int type;
    const char *map;
};

class AudDecVsFfmpeg : public AudDec, public ::testing::WithParamInterface<Track> {};

TEST_P(AudDecVsFfmpeg, PcmMatchesFfmpegsDecode)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    const Track t = GetParam();
    const std::vector<Unit> units = CutUnits(clip, t.pid);
    ASSERT_GT(units.size(), 50u);

    const std::string ref = ::testing::TempDir() + "auddec_ref_" + std::to_string(t.pid) + ".raw";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + Q(clip) + " -map " + t.map +
                    " -f s16le -acodec pcm_s16le -ac 2 -ar 48000 " + Q(ref)));
    const std::vector<int16_t> want = Samples(Slurp(ref));
    ASSERT_GT(want.size(), 48000u * 2);

    __auddec_init_params_t p = Params(t.type);
    void *d = auddec_init(&p);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(auddec_start(d), 0);
    __auddec_out_params_t st{};
    /* 50 frames at 25 frames/s: 2 s, 96,000 samples */
    FileOut got = Decode(d, units, units[0].pts_ms, 50, &st);
    EXPECT_EQ(st.done, 1);
    /* units released at once (their video position ahead): the file holds what was decoded,
     * at least its video length */
    EXPECT_GE(st.tot_samples, 96000);
    EXPECT_EQ(st.tot_vid_ms, 2000);
    EXPECT_EQ(int64_t(got.bytes.size()), st.tot_samples * 4);
    const std::vector<int16_t> pcm = Samples(got.bytes);

    /* every sample ffmpeg gives within the file's 2 s, within +-2 */
    const size_t n = std::min(pcm.size(), want.size());
    ASSERT_GT(n, 48000u * 2 * 19 / 10);
    size_t off = 0;
    int worst = 0;
    for (size_t i = 0; i < n; i++) {
        int diff = std::abs(int(pcm[i]) - int(want[i]));
        if (diff > worst) {
            worst = diff;
            off = i;
        }
    }
    EXPECT_LE(worst, 2) << "at sample " << off / 2;
    /* the play times count the position reached after each buffer */
    ASSERT_FALSE(got.times.empty());
    EXPECT_EQ(got.times.back(), int(st.tot_samples * 1000 / 48000));
    EXPECT_EQ(auddec_deinit(d), 0);
}

INSTANTIATE_TEST_SUITE_P(Tracks, AudDecVsFfmpeg,
                         ::testing::Values(Track{tsclip::kAudioPid0, AUDDEC_TYPE_MPEG, "0:a:0"},
                                           Track{tsclip::kAudioPid0 + 1, AUDDEC_TYPE_AAC, "0:a:1"}),
                         [](const ::testing::TestParamInfo<Track> &i) {
                             return std::string(i.param.type == AUDDEC_TYPE_AAC ? "Aac" : "Mp2");
                         });

/* A first output 40 ms after the start time gets 1,920 samples of silence before it; output
 * stamped before the start time is dropped; the padding at the end makes the file's 2.4 s of
 * video (60 frames) whole, and the next file starts afresh. */
TEST_F(AudDec, StartAndEndRulesOfAFile)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    const std::vector<Unit> units = CutUnits(clip, tsclip::kAudioPid0);
    const std::string ref = ::testing::TempDir() + "auddec_rules.raw";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + Q(clip) + " -map 0:a:0 -f s16le -ac 2 -ar 48000 " + Q(ref)));
    const std::vector<int16_t> want = Samples(Slurp(ref));

    __auddec_init_params_t p = Params(AUDDEC_TYPE_MPEG);
    void *d = auddec_init(&p);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(auddec_start(d), 0);

    __auddec_out_params_t st{};
    FileOut a = Decode(d, units, units[0].pts_ms - 40, 60, &st);
    std::vector<int16_t> pcm = Samples(a.bytes);
    ASSERT_EQ(st.tot_samples, 60 * 1920);
    ASSERT_EQ(pcm.size(), 60u * 1920 * 2);
    for (int i = 0; i < 1920 * 2; i++)
        ASSERT_EQ(pcm[i], 0) << "sample " << i / 2 << " of the silence";
    for (size_t i = 0; i < 48000 * 2 && 1920 * 2 + i < pcm.size(); i++)
        ASSERT_NEAR(pcm[1920 * 2 + i], want[i], 2) << "sample " << i / 2;
    /* the tail beyond the clip's audio is silence */
    EXPECT_EQ(pcm.back(), 0);

    /* second file: starts 100 ms into the stream: its first 100 ms (4 mp2 frames of 24 ms and
     * a bit) are dropped, the first output at or after the start comes first */
    uint32_t start = units[0].pts_ms + 100;
    size_t first = 0;
    while (units[first].pts_ms < start)
        first++;
    FileOut b = Decode(d, units, start, 75, &st);
    std::vector<int16_t> pcm2 = Samples(b.bytes);
    ASSERT_EQ(pcm2.size(), 75u * 1920 * 2);
    const size_t skip = first * 1152 * 2 + (units[first].pts_ms - start) * 48 * 2;
    for (size_t i = 0; i < 1152 * 2; i++)
        ASSERT_NEAR(pcm2[(units[first].pts_ms - start) * 48 * 2 + i], want[first * 1152 * 2 + i], 2)
            << "sample " << i / 2 << " skip " << skip;
    EXPECT_EQ(auddec_deinit(d), 0);
}

/* A long silence before the first output, with few output buffers; the file still ends, the
 * silence first and the sound after it:
 * - the decoder fills the ring from the callbacks while the render and the release run: a start
 *   1 s before the first output needs 48,000 samples of silence, more than 4 output buffers hold.
 *   The callback must not wait for buffers that only the release (which needs the decoder's
 *   lock) can free;
 * - a start time code 1.4 s before the file's first picture and sound: the video is counted
 *   from its first picture, so the sound runs 1.4 s ahead of it, more than the 8 output buffers
 *   hold. Held back for the video, they would all wait in the ring, the decoder could take no
 *   more units and the parse, which feeds the video too, would stall for good. They go on ahead
 *   of the video instead. */
struct LongSilence {
    const char *name;
    int out_bufs;
    int gap_ms;            /* start time code before the first output */
    int video_frames;      /* of the file */
    bool video_from_first; /* counted from the first output, else far ahead of the sound */
};

class AudDecLongSilence : public AudDec, public ::testing::WithParamInterface<LongSilence> {};

TEST_P(AudDecLongSilence, FileEndsWithTheSilenceFirst)
{
    const LongSilence &c = GetParam();
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    const std::vector<Unit> units = CutUnits(clip, tsclip::kAudioPid0);
    __auddec_init_params_t p = Params(AUDDEC_TYPE_MPEG, c.out_bufs);
    void *d = auddec_init(&p);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(auddec_start(d), 0);
    __auddec_out_params_t st{};
    std::function<int64_t(const Unit &)> frames = [](const Unit &) { return 1000000; };
    if (c.video_from_first)
        frames = FramesFrom(units[0].pts_ms);
    FileOut a = Decode(d, units, units[0].pts_ms - c.gap_ms, c.video_frames, &st, frames);
    ASSERT_EQ(st.done, 1);
    EXPECT_GE(st.tot_samples, c.video_frames * 1920);
    std::vector<int16_t> pcm = Samples(a.bytes);
    ASSERT_EQ(int64_t(pcm.size()), st.tot_samples * 2);
    const int silence = c.gap_ms * 48 * 2;
    ASSERT_GT(pcm.size(), size_t(silence + 2304));
    for (int i = 0; i < silence; i++)
        ASSERT_EQ(pcm[i], 0) << i;
    bool sound = false;
    for (int i = silence; i < silence + 2304; i++)
        sound |= pcm[i] != 0;
    EXPECT_TRUE(sound);
    EXPECT_EQ(auddec_deinit(d), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudDecLongSilence,
                         ::testing::Values(LongSilence{"FewBuffersDoNotLockTheCallbacks", 4, 1000, 75, false},
                                           LongSilence{"SoundFurtherAheadOfTheVideoThanItsBuffersHoldFlows", 8,
                                                       1400, 50, true}),
                         [](const ::testing::TestParamInfo<LongSilence> &i) { return std::string(i.param.name); });

/* The level control: (s x gain) >> 15, saturated; the gain from the network level. */
TEST(AudDecLevelControl, ScaleTableWithSaturation)
{
    struct Case {
        int16_t s;
        int gain;
        int16_t want;
    } cases[] = {
        {1000, 16384, 500},       {-1000, 16384, -500},     {32767, 32768, 32767},
        {-32768, 32768, -32768},  {20000, 65536, 32767},    {-20000, 65536, -32768},
        {32767, 1 << 30, 32767},  {-32768, 1 << 30, -32768}, {3, 10923, 1},
        {-3, 10923, -2},          {0, 1 << 30, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(adp_alc_scale_sample(c.s, c.gain), c.want) << c.s << " x " << c.gain;

    struct Gain {
        int delta_db;
        unsigned peak;
        int level;
        int want;
    } gains[] = {
        {0, 32767, 16384, 16384},   /* halves */
        {0, 16384, 16384, 32768},   /* unity */
        {0, 1000, 16384, 536870},   /* 16384 / 1000 x 32768 */
        {6, 16384, 16384, 0},       /* 16384 x 10^0.3 */
        {20, 1000, 16384, 1073741}, /* network level capped at 32768 */
        {-6, 32767, 32767, 0},
    };
    for (const Gain &g : gains) {
        adp_set_alc_params(1, g.delta_db, g.peak);
        adp_set_nw_pcm_level(g.level);
        const float nw = std::min(32768.0f, float(g.level) * powf(10.0f, float(g.delta_db) * 0.05f));
        const int expect = int(float(int(nw)) / float(g.peak) * 32768.0f);
        EXPECT_EQ(adp_get_alc_gain(), expect) << g.delta_db << " " << g.peak << " " << g.level;
        if (g.want) {
            EXPECT_EQ(adp_get_alc_gain(), g.want);
        }
    }
    /* a zero peak is refused: the gain stays, nothing divides by zero */
    adp_set_alc_params(1, 0, 32767);
    adp_set_nw_pcm_level(16384);
    adp_set_alc_params(1, 0, 0);
    adp_set_nw_pcm_level(16384);
    EXPECT_EQ(adp_get_alc_gain(), 16384);
    adp_set_alc_params(0, 0, 32767);
}

/* With the gain applied (`splicer`), decoded samples come out scaled and saturated: a gain of
 * 4 (delta +12 dB on a network level of the local ads' peak) against ffmpeg's PCM. */
TEST_F(AudDec, LevelControlScalesDecodedPcm)
{
    const std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    const std::vector<Unit> units = CutUnits(clip, tsclip::kAudioPid0);
    const std::string ref = ::testing::TempDir() + "auddec_alc.raw";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + Q(clip) + " -map 0:a:0 -f s16le -ac 2 -ar 48000 " + Q(ref)));
    const std::vector<int16_t> want = Samples(Slurp(ref));

    adp_set_alc_scales_pcm(1);
    adp_set_alc_params(1, 12, 8192);
    adp_set_nw_pcm_level(8192); /* x 10^0.6 = 32690: gain 130760, about 4 */
    const int gain = adp_get_alc_gain();
    ASSERT_GT(gain, 32768 * 3);
    __auddec_init_params_t p = Params(AUDDEC_TYPE_MPEG);
    void *d = auddec_init(&p);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(auddec_start(d), 0);
    __auddec_out_params_t st{};
    FileOut a = Decode(d, units, units[0].pts_ms, 25, &st);
    adp_set_alc_scales_pcm(0);
    adp_set_alc_params(0, 0, 32767);
    std::vector<int16_t> pcm = Samples(a.bytes);
    int clipped = 0;
    for (size_t i = 0; i < 24000 * 2; i++) {
        const int lo = adp_alc_scale_sample(int16_t(std::max(-32768, want[i] - 2)), gain);
        const int hi = adp_alc_scale_sample(int16_t(std::min(32767, want[i] + 2)), gain);
        ASSERT_GE(pcm[i], lo) << i;
        ASSERT_LE(pcm[i], hi) << i;
        clipped += pcm[i] == 32767 || pcm[i] == -32768;
    }
    EXPECT_GT(clipped, 0) << "the noise at 0.3 x 4 must saturate somewhere";
    EXPECT_EQ(auddec_deinit(d), 0);
}

/* Commands fail in bounded time: an error event during the move to Executing (a coding the DSP
 * does not take) and a component that never completes it. */
TEST_F(AudDec, CommandErrorsAndStallsFailTheCommand)
{
    {
        __auddec_init_params_t p = Params(0);
        void *d = auddec_init(&p);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(auddec_start(d), -1);
        EXPECT_EQ(auddec_deinit(d), 0);
    }
    /* a DSP that never completes the move: the start gives up after the bound */
    __auddec_init_params_t p = Params(AUDDEC_TYPE_MPEG);
    void *d = auddec_init(&p);
    ASSERT_NE(d, nullptr);
    tvo_omx_ev_set_timeout_ms(auddec_get_ev_ctxt(d), 300);
    auto *model = dynamic_cast<tvo_omx::AudioDecoder *>(tvo_omx_component_of(auddec_omx_handle(d)));
    ASSERT_NE(model, nullptr);
    model->StallStart(true);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(auddec_start(d), -1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    model->StallStart(false);
    tvo_omx_ev_set_timeout_ms(auddec_get_ev_ctxt(d), 0); /* back to the default bound */
    /* the late completion of the move is not taken for the next command's */
    EXPECT_EQ(auddec_deinit(d), 0);
}

} // namespace
