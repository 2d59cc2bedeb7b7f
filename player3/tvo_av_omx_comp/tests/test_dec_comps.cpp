/* The decoder component tasks between the real TS parse and the renderers: the main task plays
 * clips made by ffmpeg through the TS parse, the audio component (DSP decoder model, or the AC-3
 * pass-through) and the video component (decoder and scaler models). The renderers are doubles;
 * the test empties the output queues as they would and compares with ffmpeg's decode of the same
 * files, or for AC-3 with ffmpeg's own copy of the frames. */
#include "component_doubles.h"
#include "dec_comps_fixture.h"
#include "ducati_video_decoder.h"
#include "main_task_fixture.h"
#include "spotd_bufq.h"
#include "spotd_components.h"
#include "spotd_dec_comps.h"
#include "ts_clips.h"
#include "tvo_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

/* The same with AC-3 enabled: the audio component runs the pass-through. */
class DecCompsAc3 : public DecComps {
protected:
    DecCompsAc3() { ac3_ = true; }
};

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

/* ffmpeg's own copy of a clip's AC-3 track. */
std::vector<uint8_t> FfmpegAc3(const std::string &clip, const std::string &tag)
{
    const std::string out = g_dir + "/" + tag + ".ac3";
    EXPECT_TRUE(Run("ffmpeg -nostdin -v error -y -i '" + clip + "' -map 0:a:0 -c copy -f ac3 '" + out + "'"));
    return ReadAll(out);
}

/* The AC-3 frames that ffmpeg's spdif demuxer finds in bursts taken as 48 kHz s16le stereo. */
std::vector<uint8_t> SpdifFrames(const std::vector<uint8_t> &pcm, const std::string &tag)
{
    const std::string raw = g_dir + "/" + tag + ".spdif", out = g_dir + "/" + tag + ".back.ac3";
    std::ofstream(raw, std::ios::binary).write((const char *)pcm.data(), (std::streamsize)pcm.size());
    EXPECT_TRUE(Run("ffmpeg -nostdin -v error -y -f spdif -i '" + raw + "' -c copy -f ac3 '" + out + "'"));
    return ReadAll(out);
}

/* ffmpeg's decode of AC-3 frames (CRC checked, any error fatal) as s16 stereo; empty on error. */
std::vector<int16_t> FfmpegDecodeAc3(const std::vector<uint8_t> &frames, const std::string &tag)
{
    const std::string in = g_dir + "/" + tag + ".sil.ac3", raw = g_dir + "/" + tag + ".sil.pcm";
    std::ofstream(in, std::ios::binary).write((const char *)frames.data(), (std::streamsize)frames.size());
    int status = 0;
    const std::string msg = tvo_test::shell_output("ffmpeg -nostdin -v error -xerror -err_detect crccheck+explode -y -f ac3 -i '" +
                                                       in + "' -f s16le -acodec pcm_s16le -ac 2 '" + raw + "'",
                                                   &status, true);
    if (status != 0 || !msg.empty()) {
        ADD_FAILURE() << "ffmpeg cannot decode the frames: " << msg;
        return {};
    }
    std::vector<uint8_t> b = ReadAll(raw);
    std::vector<int16_t> s(b.size() / 2);
    memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

/* AC-3 pass-through through the TS parse and both component tasks, two files of different bit
 * rates in a row. Each file's bursts, through ffmpeg's spdif demuxer, are: silence frames that
 * keep the audio on the video (the start time before the first frame, plus what the files
 * before fell short of their video), the file's own frames as ffmpeg copies them out from the
 * first at or after the start time code, as many as end within the video, then silence frames up
 * to the video's length; a burst count of whole 1536-sample frames over all files so far. */
TEST_F(DecCompsAc3, TwoFilesGiveTheirAc3FramesThenSilenceToTheVideosLength)
{
    struct File {
        int kbps, seconds, frames;
        std::string clip;
        uint32_t start;
        std::vector<tsclip::Packet> audio;
        std::vector<uint8_t> ac3;
    } files[2] = {{192, 2, 25, "", 0, {}, {}}, {384, 3, 15, "", 0, {}, {}}};
    for (File &f : files) {
        tsclip::ClipOptions o;
        o.seconds = f.seconds;
        o.width = kW;
        o.height = kH;
        o.audio = {tsclip::Audio::Ac3};
        o.audio_kbps = f.kbps;
        f.clip = tsclip::MakeClip(g_dir, o);
        ASSERT_FALSE(f.clip.empty());
        const auto pkts = tsclip::FfprobePackets(f.clip);
        f.start = tsclip::PacketsOf(pkts, tsclip::kVideoPid).at(0).pts_ms;
        f.audio = tsclip::PacketsOf(pkts, tsclip::kAudioPid0);
        f.ac3 = FfmpegAc3(f.clip, std::to_string(f.kbps));
        size_t total = 0;
        for (const tsclip::Packet &p : f.audio) {
            ASSERT_EQ(p.size, f.kbps * 4) << "one sync frame a unit";
            total += (size_t)p.size;
        }
        ASSERT_EQ(total, f.ac3.size());
    }
    Start();
    for (const File &f : files)
        Play(f.clip, (int)f.start, f.frames * 40);
    ASSERT_TRUE(video_->WaitMarkers(2));
    ASSERT_TRUE(audio_->WaitMarkers(2));
    const auto afiles = audio_->Files();
    ASSERT_EQ(afiles.size(), 2u);
    ASSERT_EQ(video_->Files().size(), 2u);

    int64_t video_samples = 0, bursts_before = 0;
    for (int k = 0; k < 2; k++) {
        const File &f = files[k];
        SCOPED_TRACE("file " + std::to_string(k) + ", " + std::to_string(f.kbps) + " kbit/s");
        const size_t fsize = (size_t)f.kbps * 4;
        /* the audio falls short of the video by less than a frame, carried to the next file */
        const int64_t short_of_video = video_samples - bursts_before * 1536;
        video_samples += (int64_t)f.frames * 1920;
        const int64_t bursts = video_samples / 1536 - bursts_before;
        bursts_before += bursts;

        std::vector<uint8_t> pcm;
        for (const Out &o : afiles[k]) {
            ASSERT_EQ(o.data.size(), 1536u * 4) << "one burst a buffer";
            pcm.insert(pcm.end(), o.data.begin(), o.data.end());
        }
        ASSERT_EQ((int64_t)afiles[k].size(), bursts) << "bursts to the video's length";

        size_t first = 0, off = 0;
        while (first < f.audio.size() && f.audio[first].pts_ms < f.start)
            off += (size_t)f.audio[first++].size;
        ASSERT_LT(first, f.audio.size());
        const int64_t lead = ((int64_t)(f.audio[first].pts_ms - f.start) * 48 + short_of_video) / 1536;
        const int64_t own = std::min<int64_t>((int64_t)(f.audio.size() - first), (int64_t)f.frames * 40 / 32 - lead);
        const int64_t tail = bursts - lead - own;
        ASSERT_GE(own, 1);
        ASSERT_GE(tail, 0);

        const std::vector<uint8_t> back = SpdifFrames(pcm, "out" + std::to_string(k));
        ASSERT_EQ(back.size(), (size_t)bursts * fsize) << "every burst one frame of the file's size";
        EXPECT_TRUE(std::equal(f.ac3.begin() + (long)off, f.ac3.begin() + (long)(off + own * fsize),
                               back.begin() + (long)(lead * fsize)))
            << own << " frames from the one of " << f.audio[first].pts_ms << " ms after " << lead << " silence frames";
        if (lead + tail > 0) {
            std::vector<uint8_t> silence(back.begin(), back.begin() + (long)(lead * fsize));
            silence.insert(silence.end(), back.begin() + (long)((lead + own) * fsize), back.end());
            const std::vector<int16_t> s = FfmpegDecodeAc3(silence, "sil" + std::to_string(k));
            EXPECT_EQ(s.size(), (size_t)(lead + tail) * 1536 * 2);
            EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; }))
                << lead << " + " << tail << " silence frames";
        }
    }
    EXPECT_TRUE(doubles::WaitFor([&] { return spotd_main_task_get_state(h_) == SPOTD_STATE_IDLE; }, 10000));
}

/* A decoder that gives its end frame late (after the scaler has emptied its input) still ends
 * the file: the component waits for the end frame before it goes idle. */
TEST_F(DecComps, ALateEndFrameFromTheDecoderStillEndsTheFile)
{
    std::vector<tsclip::Packet> video;
    const std::string clip = OutputSizeClip(1, &video);
    ASSERT_FALSE(clip.empty());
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
