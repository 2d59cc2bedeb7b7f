/* End to end: one splice. The media player engine inside `splicer` is told the splice time as
 * trigger detection tells it, the audio loop its play offset, and an island of ads made by ffmpeg
 * at the output's format is announced; the ads' pictures and sound air from the splice time on,
 * in full and in order, and the programme comes back after them, with each ad's as-run record
 * sent. One ad at 576i; two at each of the board's high-definition modes. */
#include "e2e_audio.h"
#include "ts_clips.h"

#include <filesystem>

using namespace e2e;

namespace {

constexpr const char *kPlayerQueue = "/com.telvo.rova.mediaPlayer";
constexpr const char *kAloopQueue = "/com.telvo.rova.splicer.aloop";
constexpr const char *kAsrundQueue = "/com.telvo.rova.asrund";
/* A second, as on air: the audio loop keeps 600 ms queued on the card, so its delay is longer */
constexpr double kFrameDelayMs = 1000;
constexpr int kAdHz = 1100;      /* the programme is 440 Hz left, 660 Hz right; ad i is 200 Hz above ad i-1 */
constexpr int kSwitchFrames = 1536; /* the audio loop switches between its 32 ms reads */

bool send_to(const char *queue, const std::string &text, unsigned prio)
{
    mqd_t q = mq_open(queue, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    bool ok = mq_send(q, text.c_str(), text.size() + 1, prio) == 0;
    mq_close(q);
    return ok;
}

bool queue_exists(const char *queue)
{
    mqd_t q = mq_open(queue, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    mq_close(q);
    return true;
}

/* Luma planes, one picture after the other, as ffmpeg writes them. */
std::vector<uint8_t> gray_of(const std::string &input_options, const std::string &in, const std::string &filter,
                             const std::string &out)
{
    int st = -1;
    std::string log = sh("ffmpeg -v error -y " + input_options + " -i '" + in + "' " + filter +
                             " -f rawvideo -pix_fmt gray '" + out + "'",
                         &st);
    EXPECT_EQ(st, 0) << log;
    std::string d = read_file(out);
    return std::vector<uint8_t>(d.begin(), d.end());
}

double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint64_t se = 0;
    for (size_t i = 0; i < n; i++) {
        const int d = (int)a[i] - (int)b[i];
        se += (uint64_t)(d * d);
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)n / (double)se);
}

/* Left and right samples of a recording, as ffmpeg decodes it (s16, stereo). */
std::vector<int16_t> pcm_of(const std::string &in, const std::string &input_options, const std::string &out)
{
    int st = -1;
    std::string log = sh("ffmpeg -v error -y " + input_options + " -i '" + in +
                             "' -ac 2 -f s16le -acodec pcm_s16le '" + out + "'",
                         &st);
    EXPECT_EQ(st, 0) << log;
    std::string d = read_file(out);
    return std::vector<int16_t>((const int16_t *)d.data(), (const int16_t *)d.data() + d.size() / 2);
}

/* The frame of a recording played at monotonic time ms. */
int64_t frame_at(const Clock &clock, double ms)
{
    for (size_t i = 0; i + 1 < clock.lines.size(); i++)
        if ((double)clock.lines[i + 1].second > ms)
            return clock.lines[i].first + (int64_t)((ms - (double)clock.lines[i].second) * kRate / 1000.0);
    return -1;
}

/* Signal to noise ratio in dB of the stereo frames air[at, at + n) against want[0, n). */
double snr_at(const std::vector<int16_t> &air, int64_t at, const std::vector<int16_t> &want, size_t n)
{
    double sig = 0, err = 0;
    if (at < 0 || (size_t)at * 2 + n * 2 > air.size() || n * 2 > want.size())
        return -99;
    for (size_t i = 0; i < n * 2; i++) {
        const double w = want[i], d = (double)air[(size_t)at * 2 + i] - w;
        sig += w * w;
        err += d * d;
    }
    return err == 0 ? 99 : sig == 0 ? -99 : 10 * std::log10(sig / err);
}

} // namespace

struct IslandCase {
    const char *name;
    Mode mode;
    int fps;        /* of the ads: the output's rate */
    bool ntsc_rate; /* fps * 1000 / 1001 */
    tsclip::VideoMode video;
    std::vector<int> ad_frames;
    /* The engine's video buffers are counted in frames, and how far it reads ahead of the
     * picture on air bounds how early an ad's sound reaches the audio loop, which must have it
     * 600 ms ahead (its card queue). The box's 8 and 6 buffers hold that at 25 frames a
     * second; at 59.94 it keeps 2.5 times as many, the same time. */
    std::string player_extra;
};

void PrintTo(const IslandCase &c, std::ostream *os) { *os << c.name; }

class SplicerSplice : public ::testing::TestWithParam<IslandCase> {};

TEST_P(SplicerSplice, AnIslandAirsFromTheSpliceTimeAdByAdAndTheProgrammeComesBack)
{
    const IslandCase &c = GetParam();
    const Mode &m = c.mode;
    const int frame_delay = (int)std::lround(kFrameDelayMs / m.frame_ms);
    QueueReader asrund(kAsrundQueue, 10, 1024);
    Board board(m);
    board.config["splicer_frame_delay"] = std::to_string(frame_delay);
    board.config["splicer_audio_on"] = "1";
    board.config["splicer_audio_in"] = "plughw:APP32,1";
    board.config["splicer_audio_delay"] = "0";
    board.config["splicer_num_audio_channels"] = "2";
    board.board_extra = "audio_in=in.wav\naudio_in_times=out/in.times\n";
    int st = -1;
    std::string log = sh("sox -n -r 48000 -b 16 -c 2 '" + board.root + "/in.wav' synth 12 sine 440 sine 660 vol 0.5", &st);
    ASSERT_EQ(st, 0) << log;

    /* the ads: ffmpeg's test picture at the output's size and rate, one MPEG audio track; each ad
     * from a later point of the test picture, so that no picture of one is a picture of another */
    std::filesystem::create_directories(board.root + "/clips");
    std::vector<std::string> clips;
    std::string playlist_text;
    int island_ms = 0, frames = 0;
    uint32_t first_pts_ms = UINT32_MAX;
    std::vector<uint32_t> clip_first_pts;
    for (size_t i = 0; i < c.ad_frames.size(); i++) {
        tsclip::ClipOptions o;
        o.fps = c.fps;
        o.ntsc_rate = c.ntsc_rate;
        o.seconds = c.ad_frames[i] * m.frame_ms / 1000.0;
        o.width = m.width;
        o.height = m.height;
        o.mode = c.video;
        o.video_kbps = m.height > 576 ? 4000 : 800;
        o.audio = {tsclip::Audio::Mp2};
        o.tone_hz = kAdHz + 200 * (int)i;
        o.video_start_s = 10.0 * (double)i;
        const std::string clip = tsclip::MakeClip(board.root + "/clips", o);
        ASSERT_FALSE(clip.empty());
        const std::string name = "ad" + std::to_string(i + 1);
        std::filesystem::copy_file(clip, board.root + "/media/" + name + ".ts");
        clips.push_back(clip);
        std::vector<tsclip::Packet> video = tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kVideoPid);
        ASSERT_EQ(video.size(), (size_t)c.ad_frames[i]) << clip;
        uint32_t first = video[0].pts_ms;
        for (const tsclip::Packet &p : video)
            first = std::min(first, p.pts_ms);
        clip_first_pts.push_back(first);
        first_pts_ms = std::min(first_pts_ms, first);
        const int ms = (int)std::lround(c.ad_frames[i] * m.frame_ms);
        /* the playlist names the ad as its maker did; the engine plays the .ts of that name */
        playlist_text += "filename=" + name + ".mpg, duration=" + std::to_string(ms) + "\n";
        island_ms += ms;
        frames += c.ad_frames[i];
    }
    /* the box's ads start at the time code its settings name; ffmpeg's start where ffmpeg puts them */
    for (uint32_t p : clip_first_pts)
        ASSERT_EQ(p, first_pts_ms) << "every ad starts at the same time code";
    board.player_extra = "localization_start_timestamp=" + std::to_string(first_pts_ms) + "\n";
    board.player_extra += c.player_extra;
    const std::string playlist = board.root + "/media/island.txt";
    std::ofstream(playlist) << playlist_text;

    board.Start();
    ASSERT_TRUE(wait_for([&] { return !board.Running() || (board.VsyncCount() >= 25 && queue_exists(kAloopQueue) &&
                                                           queue_exists(kPlayerQueue)); },
                         15000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    /* a trigger comes from sound the loop has long been playing */
    ASSERT_TRUE(wait_for(
        [&] { return !board.Running() || Clock(board.root + "/out/air.wav.times").last_frame() >= kRate; }, 10000))
        << board.Stderr();

    /* as trigger detection does on a match, then the island */
    const uint64_t splice = now_ms() + 3000;
    const std::string s = std::to_string((uint32_t)splice);
    ASSERT_EQ((uint64_t)(uint32_t)splice, splice) << "the splice clock is 32 bits of milliseconds";
    ASSERT_TRUE(send_to(kPlayerQueue,
                        "action=set_afp_detect_offset, offset=0, duration=0, splice_clock_ts=" + s +
                            ", max_nw_pcm_val=0, total_delay_ms=0",
                        1));
    ASSERT_TRUE(send_to(kAloopQueue, "aloop_play_offset " + s + " 0", 0));
    ASSERT_TRUE(send_to(kPlayerQueue,
                        "command=playi, playlistFile=" + playlist + ", playlistId=7, position=0, numAds=" +
                            std::to_string(c.ad_frames.size()) + ", island_duration=" + std::to_string(island_ms) +
                            ", cookie=c1",
                        0));

    /* until the programme is back after the island */
    auto back = [&] {
        std::vector<Shown> v = board.Recording();
        size_t i = 0;
        while (i < v.size() && v[i].number != -2)
            i++;
        while (i < v.size() && v[i].number == -2)
            i++;
        return v.size() >= i + 25 && i < v.size() && v[i].number >= 0;
    };
    ASSERT_TRUE(wait_for([&] { return !board.Running() || back(); }, 3000 + island_ms + 10000)) << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    auto asrun_of = [&](size_t ad) {
        char head[48];
        snprintf(head, sizeof head, "adplayed 0007 %02zu ", ad + 1);
        for (const std::string &t : asrund.Texts())
            if (t.rfind(head, 0) == 0 && t.find(" 0001 c1") != std::string::npos)
                return true;
        return false;
    };
    bool asrun = wait_for(
        [&] {
            for (size_t i = 0; i < c.ad_frames.size(); i++)
                if (!asrun_of(i))
                    return false;
            return true;
        },
        3000);
    board.Signal(SIGTERM);
    st = board.Wait(5000);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;

    std::vector<Shown> shown = board.Recording();
    size_t first = 0;
    while (first < shown.size() && shown[first].number != -2)
        first++;
    ASSERT_LT(first, shown.size());
    size_t end = first;
    while (end < shown.size() && shown[end].number == -2)
        end++;
    /* The splice falls on the programme frame due nearest the splice time (within half a frame:
     * the output keeps the programme's frame clock), and the island takes the place of exactly
     * as many programme frames as it has, the programme running on behind it. */
    ASSERT_GT(first, 0u);
    const long before = shown[first - 1].number;
    ASSERT_GE(before, 0) << "the programme up to the splice";
    std::map<long, double> cap = board.Captures();
    ASSERT_TRUE(cap.count(before + 1));
    const double due = std::floor(cap[before + 1]) + frame_delay * m.frame_ms;
    RecordProperty("splice_error_frames", std::to_string(((double)shown[first].ms - (double)splice) / m.frame_ms));
    EXPECT_GE(due, (double)splice - m.frame_ms / 2)
        << "programme frame " << before + 1 << " due " << due - (double)splice << " ms after the splice";
    EXPECT_LT(due, (double)splice + m.frame_ms / 2)
        << "programme frame " << before + 1 << " due " << due - (double)splice << " ms after the splice, on air "
        << (double)shown[first].ms - (double)splice << " ms after it; captured at " << std::fixed << cap[before + 1]
        << ", the one before at " << (cap.count(before) ? cap[before] : NAN);
    EXPECT_GE((double)shown[first].ms, due);
    EXPECT_EQ(end - first, (size_t)frames);
    ASSERT_LT(end, shown.size());
    EXPECT_EQ(shown[end].number, before + 1 + frames);

    /* Every picture on air in the island is ffmpeg's decode of its own ad's picture, in order:
     * nearer to that than to any other picture of the island. */
    const size_t plane = (size_t)m.width * (size_t)m.height;
    std::vector<uint8_t> want;
    for (size_t i = 0; i < clips.size(); i++) {
        std::vector<uint8_t> g = gray_of("", clips[i], "", board.root + "/out/clip.gray");
        ASSERT_EQ(g.size(), plane * (size_t)c.ad_frames[i]) << clips[i];
        want.insert(want.end(), g.begin(), g.end());
    }
    std::ostringstream filter;
    filter << "-vf 'select=between(n\\," << first << "\\," << first + frames - 1 << ")' -vsync 0";
    std::ostringstream raw;
    raw << "-f rawvideo -pix_fmt yuyv422 -s " << m.width << "x" << m.height;
    std::vector<uint8_t> aired = gray_of(raw.str(), board.record, filter.str(), board.root + "/out/island.gray");
    ASSERT_EQ(aired.size(), plane * (size_t)frames);
    int wrong = 0;
    for (int k = 0; k < frames; k++) {
        const double own = psnr(&aired[plane * k], &want[plane * k], plane);
        int nearest = k;
        double best = own;
        for (int j = 0; j < frames; j++) {
            const double p = j == k ? own : psnr(&aired[plane * k], &want[plane * j], plane);
            if (p > best)
                best = p, nearest = j;
        }
        EXPECT_GT(own, 30.0) << "island picture " << k;
        EXPECT_EQ(nearest, k) << "island picture " << k << " (" << own << " dB) is nearer picture " << nearest
                              << " (" << best << " dB)";
        if (nearest != k && ++wrong > 5)
            break;
    }

    /* The sound: the engine plays each ad's audio frames from the first at or after its first
     * picture, each at its time after that picture, and fills up to the ad's last picture's end
     * with silence. A file's last audio unit is never complete to the parse (no unit follows it)
     * and does not play: silence takes its place. One decoder plays the island, so an ad's first
     * frames decode on from the last ad's: the sound is, sample for sample, ffmpeg's decode of
     * the units played, one after the other. The loop takes it from its first read that ends at
     * or after the splice time, so it airs from the splice (within one read); the programme's
     * sound comes back where the island's ends. */
    const std::string es = board.root + "/out/island.mp2";
    std::ofstream(es, std::ios::trunc).close();
    std::vector<std::pair<size_t, size_t>> units; /* per ad: samples of silence first, then of sound */
    for (size_t i = 0; i < clips.size(); i++) {
        std::vector<tsclip::Packet> audio = tsclip::PacketsOf(tsclip::FfprobePackets(clips[i]), tsclip::kAudioPid0);
        size_t kept = 0, skip_bytes = 0, bytes = 0;
        while (kept < audio.size() && audio[kept].pts_ms < first_pts_ms)
            skip_bytes += (size_t)audio[kept++].size;
        ASSERT_LT(kept + 1, audio.size());
        for (size_t k = kept; k + 1 < audio.size(); k++)
            bytes += (size_t)audio[k].size;
        const std::string one = board.root + "/out/ad" + std::to_string(i) + ".mp2";
        log = sh("ffmpeg -v error -y -i '" + clips[i] + "' -map 0:a:0 -c copy -f mp2 '" + one + "' && tail -c +" +
                     std::to_string(skip_bytes + 1) + " '" + one + "' | head -c " + std::to_string(bytes) +
                     " >> '" + es + "'",
                 &st);
        ASSERT_EQ(st, 0) << log;
        units.emplace_back((size_t)(audio[kept].pts_ms - first_pts_ms) * kRate / 1000,
                           (audio.size() - 1 - kept) * 1152);
    }
    std::vector<int16_t> dec = pcm_of(es, "-f mp3", es + ".raw"), ad;
    size_t from = 0;
    for (size_t i = 0; i < clips.size(); i++) {
        const size_t start = ad.size();
        ad.resize(start + 2 * units[i].first, 0);
        ASSERT_LE(2 * (from + units[i].second), dec.size());
        ad.insert(ad.end(), dec.begin() + (long)(2 * from), dec.begin() + (long)(2 * (from + units[i].second)));
        from += units[i].second;
        ad.resize(start + 2 * (size_t)std::lround(c.ad_frames[i] * m.frame_ms * kRate / 1000), 0);
    }
    const size_t island = ad.size() / 2;

    Clock clock(board.root + "/out/air.wav.times");
    std::vector<int16_t> air = pcm_of(board.root + "/out/air.wav", "", board.root + "/out/air.raw");
    const int64_t s_frame = frame_at(clock, (double)splice);
    ASSERT_GE(s_frame, 0);
    /* where the first ad's first 100 ms fit the recording best, a second either side of the splice */
    int64_t at = -1;
    double least = INFINITY;
    const size_t probe = 2 * kRate / 10;
    for (int64_t at_c = std::max<int64_t>(0, s_frame - kRate); at_c <= s_frame + kRate && (size_t)at_c * 2 + probe <= air.size(); at_c++) {
        double err = 0;
        for (size_t i = 0; i < probe && err < least; i++) {
            const double d = (double)air[(size_t)at_c * 2 + i] - ad[i];
            err += d * d;
        }
        if (err < least)
            least = err, at = at_c;
    }
    ASSERT_GT(snr_at(air, at, ad, kRate / 10), 60.0) << "the ad's sound is not on air near the splice";
    RecordProperty("ad_sound_after_splice_frames", std::to_string(at - s_frame));
    EXPECT_LE(std::abs(at - s_frame), kSwitchFrames)
        << "the ad's sound airs " << (clock.at((double)at) - (double)splice) << " ms after the splice";
    /* the loop drops what is left of the player's sound once less than a read remains */
    EXPECT_GT(snr_at(air, at, ad, island - kSwitchFrames), 60.0) << "the island's sound is ffmpeg's decode";
    /* then the programme: its sound is far louder than the ads' */
    int64_t live = at + (int64_t)island - kSwitchFrames;
    while ((size_t)live * 2 < air.size() && std::abs(air[(size_t)live * 2]) <= 8000)
        live++;
    RecordProperty("programme_back_after_island_frames", std::to_string(live - (at + (int64_t)island)));
    EXPECT_LE(std::abs(live - (at + (int64_t)island)), kSwitchFrames);
    const double back_s = (double)live / kRate;
    EXPECT_NEAR(channel_hz(board.root + "/out/air.wav", 0, back_s + 0.05, 1.0), 440, 2);
    EXPECT_NEAR(channel_hz(board.root + "/out/air.wav", 1, back_s + 0.05, 1.0), 660, 2);
    EXPECT_NEAR(channel_hz(board.root + "/out/air.wav", 0, (double)at / kRate + 0.1, 0.5), kAdHz, 2);

    for (size_t i = 0; i < c.ad_frames.size(); i++)
        EXPECT_TRUE(asrun_of(i)) << "ad " << i + 1 << ": " << ::testing::PrintToString(asrund.Texts());
    (void)asrun;
    EXPECT_EQ(board.Stderr().find("ABORTING"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SplicerSplice,
    ::testing::Values(IslandCase{"OneAd576i", Mode{"576i", 720, 576, 40.0}, 25, false, tsclip::VideoMode::Progressive, {50}, ""},
                      IslandCase{"TwoAds1080i50", Mode{"1080i50", 1920, 1080, 40.0}, 25, false, tsclip::VideoMode::Mbaff,
                                 {25, 25}, ""},
                      IslandCase{"TwoAds720p60", Mode{"720p60", 1280, 720, 1001.0 / 60}, 60, true,
                                 tsclip::VideoMode::Progressive, {60, 60},
                                 "num_vid_tsout_bufs=20\nnum_viddec_out_sc_inp_buf=15\n"}),
    [](const ::testing::TestParamInfo<IslandCase> &i) { return std::string(i.param.name); });
