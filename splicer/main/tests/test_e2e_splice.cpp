/* End to end: one splice. The media player engine inside `splicer` is told the splice time as
 * trigger detection tells it, the audio loop its play offset, and an island of one ad made by
 * ffmpeg at the output's format is announced; the ad's pictures air from the splice time on,
 * in full, and the programme comes back after them, with the ad's as-run record sent. */
#include "e2e_audio.h"
#include "ts_clips.h"

#include <filesystem>

using namespace e2e;

namespace {

constexpr const char *kPlayerQueue = "/com.telvo.rova.mediaPlayer";
constexpr const char *kAloopQueue = "/com.telvo.rova.splicer.aloop";
constexpr const char *kAsrundQueue = "/com.telvo.rova.asrund";
const Mode k576i{"576i", 720, 576, 40.0};
constexpr int kAdFrames = 50; /* 2 s at 25 frames a second */
constexpr int kFrameDelay = 12;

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

/* ffmpeg's decode of the clip's first picture, luma only. */
std::vector<uint8_t> clip_first_luma(const std::string &clip, const std::string &out)
{
    int st = -1;
    std::string log = sh("ffmpeg -v error -y -i '" + clip + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + out + "'", &st);
    EXPECT_EQ(st, 0) << log;
    std::string d = read_file(out);
    return std::vector<uint8_t>(d.begin(), d.end());
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        se += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)a.size() / se);
}

} // namespace

TEST(SplicerSplice, AnIslandOfOneAdAirsFromTheSpliceTimeAndTheProgrammeComesBack)
{
    QueueReader asrund(kAsrundQueue, 10, 1024);
    Board board(k576i);
    board.config["splicer_frame_delay"] = std::to_string(kFrameDelay);
    board.config["splicer_audio_on"] = "1";
    board.config["splicer_audio_in"] = "plughw:APP32,1";
    board.config["splicer_audio_delay"] = "0";
    board.config["splicer_num_audio_channels"] = "2";
    board.board_extra = "audio_in=in.wav\naudio_in_times=out/in.times\n";
    int st = -1;
    std::string log = sh("sox -n -r 48000 -b 16 -c 2 '" + board.root + "/in.wav' synth 10 sine 440 sine 660 vol 0.5", &st);
    ASSERT_EQ(st, 0) << log;

    /* the ad: ffmpeg's test picture at the output's size and rate, one MPEG audio track */
    tsclip::ClipOptions o;
    o.seconds = kAdFrames / 25.0;
    o.fps = 25;
    o.width = k576i.width;
    o.height = k576i.height;
    o.audio = {tsclip::Audio::Mp2};
    std::filesystem::create_directories(board.root + "/clips");
    const std::string clip = tsclip::MakeClip(board.root + "/clips", o);
    ASSERT_FALSE(clip.empty());
    std::filesystem::copy_file(clip, board.root + "/media/ad.ts");
    /* the box's ads start at the time code its settings name; ffmpeg's start where ffmpeg puts them */
    std::vector<tsclip::Packet> video = tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kVideoPid);
    ASSERT_EQ(video.size(), (size_t)kAdFrames);
    uint32_t first_pts_ms = video[0].pts_ms;
    for (const tsclip::Packet &p : video)
        first_pts_ms = std::min(first_pts_ms, p.pts_ms);
    board.player_extra = "localization_start_timestamp=" + std::to_string(first_pts_ms) + "\n";
    const std::string playlist = board.root + "/media/island.txt";
    /* the playlist names the ad as its maker did; the engine plays the .ts of that name */
    std::ofstream(playlist) << "filename=ad.mpg, duration=2000\n";

    board.Start();
    ASSERT_TRUE(wait_for([&] { return !board.Running() || (board.VsyncCount() >= 25 && queue_exists(kAloopQueue) &&
                                                           queue_exists(kPlayerQueue)); },
                         15000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();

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
                        "command=playi, playlistFile=" + playlist +
                            ", playlistId=7, position=0, numAds=1, island_duration=2000, cookie=c1",
                        0));

    /* until the programme is back after the ad */
    auto back = [&] {
        std::vector<Shown> v = board.Recording();
        size_t i = 0;
        while (i < v.size() && v[i].number != -2)
            i++;
        while (i < v.size() && v[i].number == -2)
            i++;
        return v.size() >= i + 25 && i < v.size() && v[i].number >= 0;
    };
    ASSERT_TRUE(wait_for([&] { return !board.Running() || back(); }, 3000 + 2000 + 10000)) << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    bool asrun = wait_for(
        [&] {
            for (const std::string &t : asrund.Texts())
                if (t.rfind("adplayed 0007 01 ", 0) == 0 && t.find(" 0001 c1") != std::string::npos)
                    return true;
            return false;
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
     * the output keeps the programme's frame clock), and the ad takes the place of exactly as many
     * programme frames as it has, the programme running on behind it. */
    ASSERT_GT(first, 0u);
    const long before = shown[first - 1].number;
    ASSERT_GE(before, 0) << "the programme up to the splice";
    std::map<long, double> cap = board.Captures();
    ASSERT_TRUE(cap.count(before + 1));
    const double due = std::floor(cap[before + 1]) + kFrameDelay * k576i.frame_ms;
    EXPECT_GE(due, (double)splice - k576i.frame_ms / 2) << "programme frame " << before + 1;
    EXPECT_LT(due, (double)splice + k576i.frame_ms / 2) << "programme frame " << before + 1;
    EXPECT_GE((double)shown[first].ms, due);
    EXPECT_EQ(end - first, (size_t)kAdFrames);
    ASSERT_LT(end, shown.size());
    EXPECT_EQ(shown[end].number, before + 1 + kAdFrames);

    /* the first ad picture on air is ffmpeg's first picture of the clip */
    std::vector<uint8_t> aired, want = clip_first_luma(clip, board.root + "/out/clip0.gray");
    ASSERT_TRUE(ffmpeg_luma(board.record, k576i.width, k576i.height, (int)first, &aired));
    EXPECT_GT(psnr(aired, want), 30.0);

    EXPECT_TRUE(asrun) << ::testing::PrintToString(asrund.Texts());
    EXPECT_EQ(board.Stderr().find("ABORTING"), std::string::npos);
}
