/* The decoder component tasks between the real TS parse and the renderers: the main task plays
 * clips made by ffmpeg through the TS parse, the audio component (DSP decoder model) and the
 * video component (decoder and scaler models). The renderers are doubles; the test empties the
 * output queues as they would and compares with ffmpeg's decode of the same files. */
#include "component_doubles.h"
#include "dec_comps_fixture.h"
#include "ducati_video_decoder.h"
#include "main_task_fixture.h"
#include "spotd_bufq.h"
#include "spotd_components.h"
#include "spotd_dec_comps.h"
#include "ts_clips.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

/* ffmpeg's pictures of a clip as YUYV at the output size, and its audio as 48 kHz stereo. */
std::vector<std::vector<uint8_t>> FfmpegFrames(const std::string &clip, const std::string &tag)
{
    const std::string raw = g_dir + "/" + tag + ".yuyv";
    EXPECT_TRUE(Run("ffmpeg -v error -y -i '" + clip + "' -map 0:v:0 -vf scale=" + std::to_string(kW) + ":" +
                    std::to_string(kH) + ":flags=bicubic -pix_fmt yuyv422 -f rawvideo '" + raw + "'"));
    std::vector<uint8_t> all = ReadAll(raw);
    const size_t fs = (size_t)kW * kH * 2;
    std::vector<std::vector<uint8_t>> out;
    for (size_t off = 0; off + fs <= all.size(); off += fs)
        out.emplace_back(all.begin() + off, all.begin() + off + fs);
    return out;
}

/* One file's audio segment: the units with start <= PTS < start + duration. */
struct Segment {
    std::string clip;
    std::vector<tsclip::Packet> audio;
    uint32_t start;
    uint32_t duration;
};

/* ffmpeg's decode (48 kHz stereo) of the last segment's units as the decoder gets them: one
 * stream after the segments before it (the decoder runs on from file to file), the tracks copied
 * out by ffmpeg and cut by the units' sizes that ffprobe gives. */
std::vector<int16_t> FfmpegPcmOf(const std::vector<Segment> &segs, const std::string &tag)
{
    const std::string cut = g_dir + "/" + tag + ".cut.mp2", raw = g_dir + "/" + tag + ".pcm";
    std::vector<uint8_t> stream;
    size_t before = 0; /* units ahead of the last segment */
    for (size_t k = 0; k < segs.size(); k++) {
        const std::string es = g_dir + "/" + tag + "." + std::to_string(k) + ".mp2";
        EXPECT_TRUE(Run("ffmpeg -v error -y -i '" + segs[k].clip + "' -map 0:a:0 -c copy -f mp2 '" + es + "'"));
        const std::vector<uint8_t> all = ReadAll(es);
        size_t off = 0;
        for (const tsclip::Packet &p : segs[k].audio) {
            if (p.pts_ms >= segs[k].start && p.pts_ms < segs[k].start + segs[k].duration && off + p.size <= all.size()) {
                stream.insert(stream.end(), all.begin() + off, all.begin() + off + p.size);
                before += k + 1 < segs.size();
            }
            off += (size_t)p.size;
        }
    }
    std::ofstream(cut, std::ios::binary).write((const char *)stream.data(), (std::streamsize)stream.size());
    EXPECT_TRUE(Run("ffmpeg -v error -y -i '" + cut + "' -f s16le -acodec pcm_s16le -ac 2 -ar 48000 '" + raw + "'"));
    std::vector<uint8_t> b = ReadAll(raw);
    std::vector<int16_t> s(b.size() / 2);
    memcpy(s.data(), b.data(), s.size() * 2);
    s.erase(s.begin(), s.begin() + std::min(s.size(), before * 1152 * 2));
    return s;
}

/* What a file of `frames` frames from `start` ms should give at the PCM output: silence up to
 * the first audio unit at or after the start, then ffmpeg's decode from that unit (`pcm`), cut
 * or padded with silence to 1,920 samples a frame. */
std::vector<int16_t> ExpectedPcm(const std::vector<int16_t> &pcm, const std::vector<tsclip::Packet> &audio,
                                 uint32_t start, int frames)
{
    size_t first = 0;
    while (first < audio.size() && audio[first].pts_ms < start)
        first++;
    std::vector<int16_t> out;
    if (first < audio.size()) {
        out.assign((size_t)(audio[first].pts_ms - start) * 48 * 2, 0);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    out.resize((size_t)frames * 1920 * 2, 0);
    return out;
}

/* Two files in a row through the TS parse and both component tasks: the scaler's output holds
 * each file's frames from its start time code for its duration, in order, each ffmpeg's picture,
 * then the end marker; the PCM output holds ffmpeg's decode of the audio from the start time,
 * cut or padded to the video's length. */
TEST_F(DecComps, TwoFilesGiveTheirFramesAndPcmInTurn)
{
    struct File {
        std::string clip;
        int frames;
        std::vector<tsclip::Packet> video, audio;
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<int16_t> pcm;
    } files[2];
    std::vector<Segment> segs;
    for (int f = 0; f < 2; f++) {
        tsclip::ClipOptions o;
        o.seconds = 2 + f; /* two different encodes */
        o.width = kW;
        o.height = kH;
        o.audio = {tsclip::Audio::Mp2};
        files[f].clip = tsclip::MakeClip(g_dir, o);
        ASSERT_FALSE(files[f].clip.empty());
        const auto pkts = tsclip::FfprobePackets(files[f].clip);
        files[f].video = tsclip::PacketsOf(pkts, tsclip::kVideoPid);
        files[f].audio = tsclip::PacketsOf(pkts, tsclip::kAudioPid0);
        files[f].pictures = FfmpegFrames(files[f].clip, "f" + std::to_string(f));
        files[f].frames = f == 0 ? 25 : 15;
        segs.push_back(Segment{files[f].clip, files[f].audio, files[f].video[0].pts_ms, (uint32_t)files[f].frames * 40});
        files[f].pcm = FfmpegPcmOf(segs, "f" + std::to_string(f));
        ASSERT_GT(files[f].pictures.size(), (size_t)files[f].frames);
    }
    Start();
    for (const File &f : files)
        Play(f.clip, (int)f.video[0].pts_ms, f.frames * 40);
    ASSERT_TRUE(video_->WaitMarkers(2));
    ASSERT_TRUE(audio_->WaitMarkers(2));

    const auto vfiles = video_->Files();
    const auto afiles = audio_->Files();
    ASSERT_EQ(vfiles.size(), 2u);
    ASSERT_EQ(afiles.size(), 2u);
    const size_t line = 2 * kW;
    for (int f = 0; f < 2; f++) {
        SCOPED_TRACE("file " + std::to_string(f));
        const File &file = files[f];
        ASSERT_EQ(vfiles[f].size(), (size_t)file.frames);
        for (int k = 0; k < file.frames; k++) {
            const Out &o = vfiles[f][k];
            EXPECT_EQ((uint32_t)o.time_ms, file.video[k].pts_ms) << "frame " << k;
            ASSERT_GE(o.data.size(), line * kH);
            const double q = Psnr(o.data.data(), file.pictures[k].data(), line * kH);
            EXPECT_GE(q, 45.0) << "frame " << k << " is not ffmpeg's picture";
        }
        std::vector<int16_t> got;
        for (const Out &o : afiles[f])
            got.insert(got.end(), (const int16_t *)o.data.data(), (const int16_t *)(o.data.data() + o.data.size()));
        const auto want = ExpectedPcm(file.pcm, file.audio, file.video[0].pts_ms, file.frames);
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < got.size(); i++)
            if (std::abs(got[i] - want[i]) > worst) {
                worst = std::abs(got[i] - want[i]);
                at = i;
            }
        EXPECT_LE(worst, 2) << "at sample " << at / 2;
    }
    EXPECT_TRUE(doubles::WaitFor([&] { return spotd_main_task_get_state(h_) == SPOTD_STATE_IDLE; }, 10000));
}

/* A decoder that gives its end frame late (after the scaler has emptied its input) still ends
 * the file: the component waits for the end frame before it goes idle. */
TEST_F(DecComps, ALateEndFrameFromTheDecoderStillEndsTheFile)
{
    tsclip::ClipOptions o;
    o.seconds = 1;
    o.width = kW;
    o.height = kH;
    o.audio = {tsclip::Audio::Mp2};
    const std::string clip = tsclip::MakeClip(g_dir, o);
    ASSERT_FALSE(clip.empty());
    const auto video = tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kVideoPid);
    ASSERT_GT(video.size(), 10u);
    tvo_omx::VideoDecoder::StallEndFrames(400);
    Start();
    Play(clip, (int)video[0].pts_ms, 10 * 40);
    const bool ended = video_->WaitMarkers(1);
    tvo_omx::VideoDecoder::StallEndFrames(0);
    ASSERT_TRUE(ended);
    const auto files = video_->Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), 10u);
}

/* Both component queues are owner and group only, 16 x 256, also where a wider queue of an
 * earlier run was left behind. */
TEST_F(DecComps, QueuesAreOwnerAndGroupOnly)
{
    for (const char *name : {SPOTD_AUDDEC_QUEUE, SPOTD_VIDDEC_QUEUE}) {
        struct mq_attr a = {};
        a.mq_maxmsg = 4;
        a.mq_msgsize = 64;
        mqd_t q = mq_open(name, O_RDWR | O_CREAT, 0777, &a);
        ASSERT_NE(q, (mqd_t)-1);
        ASSERT_EQ(fchmod((int)q, 0777), 0);
        mq_close(q);
    }
    Start();
    ExpectQueue(SPOTD_AUDDEC_QUEUE, 0660, 16, 256);
    ExpectQueue(SPOTD_VIDDEC_QUEUE, 0660, 16, 256);
}

} // namespace
