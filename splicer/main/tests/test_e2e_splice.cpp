/* End to end: one splice. The media player engine inside `splicer` is told the splice time as
 * trigger detection tells it, the audio loop its play offset, and an island of ads made by ffmpeg
 * at the output's format is announced; the ads' pictures and sound air from the splice time on,
 * in full and in order, and the programme comes back after them, with each ad's as-run record
 * sent. One ad at 576i; two at each of the board's high-definition modes; two with AC-3 sound
 * in the box's AC-3 mode, where the ads' own AC-3 frames air in IEC 61937 bursts. */
#include "e2e_island.h"

#include <set>

using namespace e2e;

namespace {

/* A second, as on air: the audio loop keeps 600 ms queued on the card, so its delay is longer */
constexpr double kFrameDelayMs = 1000;
constexpr int kSwitchFrames = 1536; /* the audio loop switches between its 32 ms reads */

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

/* ------------------------------------------------------------------------------ AC-3 mode */

constexpr int kAc3FrameBytes = 768; /* 192 kbit/s, as the clips' encoder makes them */
constexpr int kAc3Frames = 312;     /* 9.984 s: whole bursts, so the input loops on a burst */
constexpr int kBurstFrames = 1536;  /* one AC-3 sync frame, one burst period */

/* The programme in AC-3 mode: noise (no two of its frames alike) coded by ffmpeg, its IEC 61937
 * bursts the card's stereo input. Its frames, in order, into `frames`. */
bool make_ac3_programme(const std::string &root, std::vector<std::string> *frames)
{
    const std::string ac3 = root + "/in.ac3", spdif = root + "/in.spdif";
    int st = -1;
    std::string out = sh("ffmpeg -v error -y -f lavfi -i 'anoisesrc=r=48000:a=0.3' -t 9.984 -ac 2 "
                         "-c:a ac3 -b:a 192k -f ac3 '" + ac3 + "' && ffmpeg -v error -y -f ac3 -i '" + ac3 +
                             "' -c copy -f spdif '" + spdif + "' && ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -i '" +
                             spdif + "' -c:a pcm_s16le '" + root + "/in.wav'",
                         &st);
    if (st != 0) {
        ADD_FAILURE() << out;
        return false;
    }
    const std::string a = read_file(ac3);
    if ((int)a.size() != kAc3Frames * kAc3FrameBytes) {
        ADD_FAILURE() << "ffmpeg made " << a.size() << " bytes of AC-3";
        return false;
    }
    for (int k = 0; k < kAc3Frames; k++)
        frames->push_back(a.substr((size_t)k * kAc3FrameBytes, kAc3FrameBytes));
    return true;
}

/* One AC-3 frame on air: where its burst starts in the recording (stereo frames), its bytes. */
struct AiredFrame {
    int64_t at;
    std::string bytes;
};

/* The AC-3 frames ffmpeg's IEC 61937 demuxer finds in a stereo recording, in order. */
std::vector<AiredFrame> demux_bursts(const std::string &wav, const std::string &dir)
{
    const std::string raw = dir + "/air.s16", es = dir + "/air.ac3";
    int st = -1;
    /* sox takes the words as they are: ffmpeg's wav reader finds the bursts itself and decodes them */
    std::string log = sh("sox '" + wav + "' -t raw -e signed -b 16 '" + raw + "' && ffmpeg -v error -y -f spdif -i '" +
                             raw + "' -c copy -f ac3 '" + es + "'",
                         &st);
    EXPECT_EQ(st, 0) << log;
    std::string packets =
        sh("ffprobe -v error -f spdif -i '" + raw + "' -show_entries packet=pos,size -of compact=p=0:nk=0", &st);
    EXPECT_EQ(st, 0) << packets;
    const std::string data = read_file(es);
    std::vector<AiredFrame> out;
    std::istringstream in(packets);
    size_t from = 0;
    for (std::string line; std::getline(in, line);) {
        long long pos = -1, size = -1;
        const size_t p = line.find("pos="), z = line.find("size=");
        if (p == std::string::npos || z == std::string::npos)
            continue;
        pos = atoll(line.c_str() + p + 4);
        size = atoll(line.c_str() + z + 5);
        if (size <= 0 || from + (size_t)size > data.size()) {
            ADD_FAILURE() << "the demuxer's packet " << line << " is not in its output of " << data.size() << " bytes";
            break;
        }
        out.push_back(AiredFrame{pos / 4, data.substr(from, (size_t)size)});
        from += (size_t)size;
    }
    EXPECT_EQ(from, data.size()) << "the demuxer's packets and its output differ";
    return out;
}

/* The AC-3 frames of a clip's first audio track, as ffmpeg copies them out, split by ffprobe's
 * packet sizes. */
std::vector<std::string> ac3_frames_of(const std::string &clip, const std::string &out)
{
    int st = -1;
    std::string log = sh("ffmpeg -v error -y -i '" + clip + "' -map 0:a:0 -c copy -f ac3 '" + out + "'", &st);
    EXPECT_EQ(st, 0) << log;
    const std::string data = read_file(out);
    std::vector<std::string> v;
    size_t from = 0;
    for (const tsclip::Packet &p : tsclip::PacketsOf(tsclip::FfprobePackets(clip), tsclip::kAudioPid0)) {
        if (from + (size_t)p.size > data.size())
            break;
        v.push_back(data.substr(from, (size_t)p.size));
        from += (size_t)p.size;
    }
    EXPECT_EQ(from, data.size()) << clip;
    return v;
}

/* The sound of the island in AC-3 mode: the engine wraps the ads' own AC-3 frames into bursts,
 * counted in whole sync frames: each ad's frames from the first at or after its start time code
 * (the file's last unit never plays), after as many silence bursts as fit the gap before it,
 * cut at the ad's last picture and padded with silence bursts to its length. The loop airs them
 * from its first read at the splice, every burst a period after the one before, and the
 * programme's bursts come back after the island. ffmpeg's IEC 61937 demuxer reads all of it
 * from the recording. */
void check_ac3_island(const std::string &root, const std::vector<std::string> &clips, const std::vector<int> &ad_frames,
                      int fps, bool ntsc_rate, uint32_t start_ms, const std::vector<std::string> &programme,
                      uint64_t splice)
{
    const double samples_per_picture = 48000.0 * (ntsc_rate ? 1001 : 1000) / (fps * 1000.0);
    const int64_t rate100 = std::lround(fps * 100.0 * (ntsc_rate ? 1000.0 / 1001 : 1.0));
    /* per burst of the island: ad i's frame k, or {-1, -1} silence */
    std::vector<std::pair<int, int>> layout;
    std::vector<std::vector<std::string>> ads;
    double carry = 0;
    for (size_t i = 0; i < clips.size(); i++) {
        ads.push_back(ac3_frames_of(clips[i], root + "/out/ad" + std::to_string(i) + ".ac3"));
        std::vector<tsclip::Packet> audio = tsclip::PacketsOf(tsclip::FfprobePackets(clips[i]), tsclip::kAudioPid0);
        ASSERT_EQ(audio.size(), ads[i].size()) << clips[i];
        for (const std::string &f : ads[i])
            ASSERT_EQ(f.size(), (size_t)kAc3FrameBytes) << clips[i];
        size_t kept = 0;
        while (kept < audio.size() && audio[kept].pts_ms < start_ms)
            kept++;
        ASSERT_LT(kept + 1, audio.size()) << clips[i];
        const int lead = (int)(((double)(audio[kept].pts_ms - start_ms) * 48.0 + carry) / kBurstFrames);
        const double t = ad_frames[i] * samples_per_picture + carry;
        const int64_t n = (int64_t)t;
        const int total = (int)(n / kBurstFrames);
        carry = (double)(n % kBurstFrames) + (t - (double)n);
        /* a burst plays up to the end of its sync frame: those ending after the last picture are cut */
        const int64_t video_ms = (int64_t)ad_frames[i] * 100000 / rate100;
        const size_t from = layout.size();
        for (int j = 0; j < lead; j++)
            layout.emplace_back(-1, -1);
        for (size_t k = kept; k + 1 < audio.size() && (int64_t)(layout.size() - from + 1) * 32 <= video_ms; k++)
            layout.emplace_back((int)i, (int)k);
        while (layout.size() - from < (size_t)total)
            layout.emplace_back(-1, -1);
        ASSERT_EQ(layout.size() - from, (size_t)total) << "ad " << i + 1;
        ASSERT_GT(std::count(layout.begin() + (long)from, layout.end(), std::make_pair((int)i, (int)kept)), 0)
            << "ad " << i + 1 << " plays none of its frames";
    }
    std::set<std::string> distinct;
    for (const std::vector<std::string> &v : ads)
        distinct.insert(v.begin(), v.end());
    ASSERT_EQ(distinct.size(), ads[0].size() * ads.size()) << "the ads' frames are not all different";

    std::map<std::string, int> index;
    for (size_t k = 0; k < programme.size(); k++)
        index[programme[k]] = (int)k;
    ASSERT_EQ(index.size(), programme.size()) << "the programme's frames are not all different";
    std::vector<AiredFrame> aired = demux_bursts(root + "/out/air.wav", root + "/out");
    size_t i0 = 0;
    while (i0 < aired.size() && index.count(aired[i0].bytes))
        i0++;
    ASSERT_GE(i0, 10u) << "the programme's bursts before the island";
    ASSERT_LT(i0, aired.size()) << "no island on air";
    for (size_t k = i0 - 9; k < i0; k++)
        EXPECT_EQ(index[aired[k].bytes], (index[aired[k - 1].bytes] + 1) % kAc3Frames) << "programme burst " << k;

    Clock clock(root + "/out/air.wav.times");
    const int64_t s_frame = frame_at(clock, (double)splice);
    ASSERT_GE(s_frame, 0);
    ::testing::Test::RecordProperty("ad_sound_after_splice_frames", std::to_string(aired[i0].at - s_frame));
    EXPECT_LE(std::abs(aired[i0].at - s_frame), kSwitchFrames)
        << "the island's first burst airs " << (clock.at((double)aired[i0].at) - (double)splice)
        << " ms after the splice";

    const size_t island = layout.size();
    ASSERT_LT(i0 + island, aired.size()) << "the island is cut short on air";
    const std::string *silence = nullptr;
    int wrong = 0;
    for (size_t j = 0; j < island && wrong <= 5; j++) {
        const AiredFrame &a = aired[i0 + j];
        bool ok = a.at == aired[i0].at + (int64_t)j * kBurstFrames;
        EXPECT_TRUE(ok) << "island burst " << j << " at " << a.at - aired[i0].at << ", not "
                        << (int64_t)j * kBurstFrames << ": not a burst period after the one before";
        if (layout[j].first >= 0) {
            const bool same = a.bytes == ads[(size_t)layout[j].first][(size_t)layout[j].second];
            EXPECT_TRUE(same) << "island burst " << j << " is not ad " << layout[j].first + 1 << "'s frame "
                              << layout[j].second;
            ok = ok && same;
        } else {
            /* the engine's silence frame: one and the same, neither the programme's nor an ad's */
            if (!silence)
                silence = &a.bytes;
            bool ad = false;
            for (const std::vector<std::string> &v : ads)
                ad |= std::find(v.begin(), v.end(), a.bytes) != v.end();
            const bool same = a.bytes == *silence && !ad && !index.count(a.bytes);
            EXPECT_TRUE(same) << "island burst " << j << " is not the silence frame";
            ok = ok && same;
        }
        wrong += ok ? 0 : 1;
    }

    /* then the programme, from where the island ends, its frames in order */
    const AiredFrame &back = aired[i0 + island];
    ::testing::Test::RecordProperty("programme_back_after_island_frames",
                   std::to_string(back.at - (aired[i0].at + (int64_t)island * kBurstFrames)));
    EXPECT_GE(back.at, aired[i0].at + (int64_t)island * kBurstFrames);
    EXPECT_LE(back.at, aired[i0].at + (int64_t)island * kBurstFrames + kSwitchFrames);
    ASSERT_GE(aired.size(), i0 + island + 10) << "the programme's bursts after the island";
    ASSERT_TRUE(index.count(back.bytes)) << "the first burst after the island is not the programme's";
    for (size_t k = i0 + island + 1; k < aired.size(); k++) {
        ASSERT_TRUE(index.count(aired[k].bytes)) << "burst " << k - i0 - island << " after the island";
        EXPECT_EQ(index[aired[k].bytes], (index[aired[k - 1].bytes] + 1) % kAc3Frames)
            << "burst " << k - i0 - island << " after the island";
    }
    EXPECT_FALSE(contains(read_file(root + "/out/stderr.log"), "CRC check Fail"));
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
    tsclip::Audio audio = tsclip::Audio::Mp2; /* the ads' track; AC-3: the box's AC-3 mode, end to end */
};

void PrintTo(const IslandCase &c, std::ostream *os) { *os << c.name; }

class SplicerSplice : public ::testing::TestWithParam<IslandCase> {};

TEST_P(SplicerSplice, AnIslandAirsFromTheSpliceTimeAdByAdAndTheProgrammeComesBack)
{
    const IslandCase &c = GetParam();
    const Mode &m = c.mode;
#if defined(__SANITIZE_THREAD__)
    /* ThreadSanitizer slows the engine's own code 5 to 15 times: a high-definition island then
     * cannot keep up with the output, the timing this test checks (the AddressSanitizer run and
     * the plain build have every case). */
    if (m.height > 576)
        GTEST_SKIP() << "a high-definition island does not keep real time under ThreadSanitizer";
#endif
    const int frame_delay = (int)std::lround(kFrameDelayMs / m.frame_ms);
    QueueReader asrund(kAsrundQueue, 10, 1024);
    Board board(m);
    sound_card_loop(board, frame_delay);
    const bool ac3 = c.audio == tsclip::Audio::Ac3;
    int st = -1;
    std::string log;
    std::vector<std::string> programme; /* AC-3 frames */
    if (ac3) {
        /* in AC-3 mode the card's words carry IEC 61937 bursts, the programme's and the ads' */
        board.config["ac3_enabled"] = "1";
        ASSERT_TRUE(make_ac3_programme(board.root, &programme));
    } else {
        log = sh("sox -n -r 48000 -b 16 -c 2 '" + board.root + "/in.wav' synth 12 sine 440 sine 660 vol 0.5", &st);
        ASSERT_EQ(st, 0) << log;
    }

    Island isl;
    board.player_extra = c.player_extra;
    ASSERT_NO_FATAL_FAILURE(make_island(board, m, c.fps, c.ntsc_rate, c.video, c.ad_frames, c.audio, &isl));
    const std::vector<std::string> &clips = isl.clips;
    const int island_ms = isl.island_ms, frames = isl.frames;
    const uint32_t first_pts_ms = isl.first_pts_ms;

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

    /* As trigger detection does on a match, then the island: the splice time S is the on-air
     * time of a programme frame F about 3 s ahead, the loop's stamp of F (its capture, whole ms,
     * plus the delay). The input's frames come a frame period apart, so F's capture is known
     * from the last one's. */
    std::map<long, double> seen = board.Captures();
    ASSERT_FALSE(seen.empty());
    const long F = seen.rbegin()->first + (long)std::ceil(2000.0 / m.frame_ms);
    const double f_captured = seen.rbegin()->second + (double)(F - seen.rbegin()->first) * m.frame_ms;
    auto due_of = [&](double captured) { return std::floor(captured) + std::floor(frame_delay * m.frame_ms + 1e-6); };
    const uint64_t splice = (uint64_t)due_of(f_captured);
    const std::string s = std::to_string((uint32_t)splice);
    ASSERT_EQ((uint64_t)(uint32_t)splice, splice) << "the splice clock is 32 bits of milliseconds";
    ASSERT_TRUE(send_to(kPlayerQueue,
                        "action=set_afp_detect_offset, offset=0, duration=0, splice_clock_ts=" + s +
                            ", max_nw_pcm_val=0, total_delay_ms=0",
                        1));
    ASSERT_TRUE(send_to(kAloopQueue, "aloop_play_offset " + s + " 0", 0));
    ASSERT_TRUE(send_to(kPlayerQueue, isl.Playi(), 0));

    /* until the programme is back after the island */
    ASSERT_TRUE(wait_for([&] { return !board.Running() || programme_back(board); }, 3000 + island_ms + 10000))
        << board.Stderr();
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
    /* The splice falls on programme frame F, due at the splice time: the output keeps the
     * programme's frame clock. The island takes the place of exactly as many programme frames
     * as it has, the programme running on behind it. */
    ASSERT_GT(first, 0u);
    const long before = shown[first - 1].number;
    ASSERT_GE(before, 0) << "the programme up to the splice";
    std::map<long, double> cap = board.Captures();
    ASSERT_TRUE(cap.count(F));
    ASSERT_NEAR(cap[F], f_captured, 1.0) << "the input's frame clock is not as the test reckoned it";
    const double due = due_of(cap[before + 1]);
    RecordProperty("splice_error_frames", std::to_string(((double)shown[first].ms - (double)splice) / m.frame_ms));
    EXPECT_EQ(before + 1, F) << "programme frame " << before + 1 << " due " << due - (double)splice
                             << " ms after the splice, on air " << (double)shown[first].ms - (double)splice
                             << " ms after it, in place of frame " << F;
    /* on air at the first vsync at or after F's due time; due times and the recorded vsync times
     * are whole milliseconds, so up to 2 ms is resolution (as for every frame in the delay test) */
    EXPECT_GE((double)shown[first].ms, due - 2.0) << "the island's first frame aired "
                                                  << due - (double)shown[first].ms << " ms before its due time";
    EXPECT_EQ(end - first, (size_t)frames);
    ASSERT_LT(end, shown.size());
    EXPECT_EQ(shown[end].number, before + 1 + frames);

    check_island_pictures(board, m, isl, first);

    for (size_t i = 0; i < c.ad_frames.size(); i++)
        EXPECT_TRUE(asrun_of(i)) << "ad " << i + 1 << ": " << ::testing::PrintToString(asrund.Texts());
    (void)asrun;
    EXPECT_EQ(board.Stderr().find("ABORTING"), std::string::npos);

    if (ac3)
        return check_ac3_island(board.root, clips, c.ad_frames, c.fps, c.ntsc_rate, first_pts_ms, programme, splice);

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
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SplicerSplice,
    ::testing::Values(IslandCase{"OneAd576i", Mode{"576i", 720, 576, 40.0}, 25, false, tsclip::VideoMode::Progressive, {50}, ""},
                      IslandCase{"TwoAds1080i50", Mode{"1080i50", 1920, 1080, 40.0}, 25, false, tsclip::VideoMode::Mbaff,
                                 {25, 25}, ""},
                      IslandCase{"TwoAds720p60", Mode{"720p60", 1280, 720, 1001.0 / 60}, 60, true,
                                 tsclip::VideoMode::Progressive, {60, 60},
                                 "num_vid_tsout_bufs=20\nnum_viddec_out_sc_inp_buf=15\n"},
                      /* the engine's AC-3 pass-through: a burst of 1536 stereo samples per output buffer */
                      IslandCase{"TwoAdsAc3_1080i50", Mode{"1080i50", 1920, 1080, 40.0}, 25, false,
                                 tsclip::VideoMode::Mbaff, {25, 25}, "ac3_enabled=1\nauddec_frame_size=1536\n",
                                 tsclip::Audio::Ac3}),
    [](const ::testing::TestParamInfo<IslandCase> &i) { return std::string(i.param.name); });
