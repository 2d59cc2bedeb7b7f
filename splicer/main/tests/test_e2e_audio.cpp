/* End to end with the audio loop: `splicer` captures the programme's sound from the board's
 * sound card and plays it on the SDI output's embedded audio the loop delay later. The
 * programme is made by sox: a tone per channel, in 200 ms bursts once a second. ffmpeg finds
 * the bursts' onsets in the input and on air; the card's .times files put them on the
 * monotonic clock, where the audio's lag must equal the picture's. */
#include "e2e_audio.h"

#include <algorithm>
#include <numeric>

using namespace e2e;

namespace {

constexpr int kInputSeconds = 10;
/* channel c of the programme: a tone of 400 + 200 c Hz */
int tone_hz(int c) { return 400 + 200 * c; }

bool make_programme(const std::string &path, int channels)
{
    std::string cmd = "sox -n -r 48000 -b 16 -c " + std::to_string(channels) + " '" + path + "' synth 0.2";
    for (int c = 0; c < channels; c++)
        cmd += " sine " + std::to_string(tone_hz(c));
    cmd += " vol 0.5 pad 0 0.8 repeat " + std::to_string(kInputSeconds - 1);
    int st = -1;
    std::string out = sh(cmd, &st);
    if (st != 0)
        ADD_FAILURE() << cmd << "\n" << out;
    return st == 0;
}

/* Audio lag of every burst on air: its air time minus the capture time of the input burst
 * that lies nearest to the expected lag. */
std::vector<std::pair<double, double>> audio_lags(const std::string &root, double expect_ms)
{
    Clock air(root + "/out/air.wav.times"), cap(root + "/out/in.times");
    std::vector<double> in_on = onsets(root + "/in.wav"), air_on = onsets(root + "/out/air.wav");
    /* the file starts with a burst; the end of the file ends its last silence too */
    in_on.erase(std::remove_if(in_on.begin(), in_on.end(), [](double t) { return t > kInputSeconds - 0.1; }),
                in_on.end());
    EXPECT_EQ(in_on.size(), (size_t)kInputSeconds - 1) << "onsets of the input after its first";
    in_on.insert(in_on.begin(), 0.0);
    std::vector<std::pair<double, double>> lags; /* air ms, lag ms */
    const double file_frames = (double)kInputSeconds * kRate;
    for (double a : air_on) {
        double air_ms = air.at(a * kRate);
        if (std::isnan(air_ms) || a * kRate > (double)air.last_frame())
            continue;
        double best = NAN;
        for (int loop = 0; loop < 10; loop++)
            for (double o : in_on) {
                double f = o * kRate + loop * file_frames;
                if (f > (double)cap.last_frame())
                    continue;
                double lag = air_ms - cap.at(f);
                if (std::isnan(best) || std::fabs(lag - expect_ms) < std::fabs(best - expect_ms))
                    best = lag;
            }
        if (!std::isnan(best))
            lags.emplace_back(air_ms, best);
    }
    return lags;
}

struct AudioCase {
    Mode mode;
    int frame_delay;
    int channels;
};

class SplicerAudio : public ::testing::TestWithParam<AudioCase> {
protected:
    /* A board with the programme's sound on the card's input, the loop delay in frames. */
    void Prepare(Board &board, const AudioCase &c)
    {
        ASSERT_TRUE(make_programme(board.root + "/in.wav", c.channels));
        board.config["splicer_frame_delay"] = std::to_string(c.frame_delay);
        board.config["splicer_audio_on"] = "1";
        board.config["splicer_audio_in"] = "plughw:APP32,1";
        board.config["splicer_audio_delay"] = "0";
        board.config["splicer_num_audio_channels"] = std::to_string(c.channels);
        board.board_extra =
            "audio_in=in.wav\naudio_in_times=out/in.times\ngv7600_log=" + board.root + "/out/gv7600.log\n";
    }
    /* Waits until `seconds` of sound went to air. */
    bool RunFor(Board &board, double seconds)
    {
        return wait_for(
            [&] {
                Clock air(board.root + "/out/air.wav.times");
                return !board.Running() || air.last_frame() >= (int64_t)(seconds * kRate);
            },
            (unsigned)(seconds * 1000) + 15000);
    }
};

} // namespace

TEST_P(SplicerAudio, SoundAirsWithThePictureEachChannelWhereTheMapSendsIt)
{
    const AudioCase c = GetParam();
    const double delay_ms = (double)(int)(c.frame_delay * c.mode.frame_ms + 0.5);
    Board board(c.mode);
    Prepare(board, c);
    board.Start();
    ASSERT_TRUE(RunFor(board, 4.5)) << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    board.Signal(SIGTERM);
    int st = board.Wait(5000);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << board.Stderr();

    /* nothing airs before its time, and the lag holds */
    auto lags = audio_lags(board.root, delay_ms);
    ASSERT_GE(lags.size(), 3u);
    std::vector<double> l;
    for (auto &p : lags)
        l.push_back(p.second);
    auto [lo, hi] = std::minmax_element(l.begin(), l.end());
    EXPECT_GE(*lo, delay_ms - 2.0) << "a sample aired before the loop delay";
    EXPECT_LE(*hi - *lo, 4.0) << "the audio's lag wanders: " << *lo << " to " << *hi;

    /* lip-sync: the picture's lag on the same clock, within one frame */
    std::vector<double> v = delays_in_frames(board.Recording(), board.Captures(), c.mode.frame_ms);
    ASSERT_FALSE(v.empty());
    double video_ms = std::accumulate(v.begin(), v.end(), 0.0) / (double)v.size() * c.mode.frame_ms;
    double audio_ms = std::accumulate(l.begin(), l.end(), 0.0) / (double)l.size();
    std::printf("lip-sync %s, %d channels: audio lag %.1f ms, video lag %.1f ms, audio - video %+.1f ms\n", c.mode.name,
                c.channels, audio_ms, video_ms, audio_ms - video_ms);
    auto [vlo, vhi] = std::minmax_element(v.begin(), v.end());
    EXPECT_LE(std::fabs(audio_ms - video_ms), c.mode.frame_ms)
        << "picture lags " << *vlo << " to " << *vhi << " frames (" << c.frame_delay << " due), sound " << *lo
        << " to " << *hi << " ms";

    /* each output channel carries the input channel the render's map sends there */
    std::vector<std::pair<std::string, int>> outputs; /* recording, input channel, in output order */
    if (c.channels <= 4) {
        for (int ch = 0; ch < c.channels; ch++)
            outputs.emplace_back("air.wav", ch);
    } else {
        const int first[] = {0, 1, 4, 5}, second8[] = {2, 3, 6, 7}, second6[] = {2, 5};
        const int first6[] = {0, 1, 3, 4};
        for (int k = 0; k < 4; k++)
            outputs.emplace_back("air.wav", c.channels == 8 ? first[k] : first6[k]);
        for (int k = 0; k < c.channels - 4; k++)
            outputs.emplace_back("air2.wav", c.channels == 8 ? second8[k] : second6[k]);
    }
    std::map<std::string, int> index;
    for (auto &o : outputs) {
        int out_ch = index[o.first]++;
        double hz = channel_hz(board.root + "/out/" + o.first, out_ch);
        EXPECT_NEAR(hz, tone_hz(o.second), 10.0) << o.first << " channel " << out_ch;
    }
    std::string err = board.Stderr();
    EXPECT_EQ(err.find("ABORTING"), std::string::npos) << err;
    /* PCM: the transmitter's channel status is never written */
    EXPECT_FALSE(contains(read_file(board.root + "/out/gv7600.log"), " w "));
}

INSTANTIATE_TEST_SUITE_P(Modes, SplicerAudio,
                         ::testing::Values(AudioCase{Mode{"1080i50", 1920, 1080, 40.0}, 25, 2},
                                           AudioCase{Mode{"1080i50", 1920, 1080, 40.0}, 25, 8},
                                           AudioCase{Mode{"1080i60", 1920, 1080, 1001.0 / 30}, 30, 2},
                                           AudioCase{Mode{"720p60", 1280, 720, 1001.0 / 60}, 60, 2}),
                         [](const ::testing::TestParamInfo<AudioCase> &i) {
                             return std::string(i.param.mode.name) + "_" + std::to_string(i.param.channels) + "ch";
                         });

/* The card's capture stands still for 2 s (frames lost): silence fills the gap on air, and the
 * sound comes back at the loop delay. */
TEST(SplicerAudioStall, DelayIsBackAfterACaptureStall)
{
    const AudioCase c{Mode{"1080i50", 1920, 1080, 40.0}, 25, 2};
    Board board(c.mode);
    ASSERT_TRUE(make_programme(board.root + "/in.wav", c.channels));
    board.config["splicer_frame_delay"] = "25";
    board.config["splicer_audio_on"] = "1";
    board.config["splicer_audio_in"] = "plughw:APP32,1";
    board.config["splicer_num_audio_channels"] = "2";
    board.board_extra = "audio_in=in.wav\naudio_in_times=out/in.times\n";
    board.Start();
    auto aired = [&](double s) {
        return wait_for(
            [&] { return !board.Running() || Clock(board.root + "/out/air.wav.times").last_frame() >= (int64_t)(s * kRate); },
            (unsigned)(s * 1000) + 15000);
    };
    ASSERT_TRUE(aired(3.0)) << board.Stderr();
    uint64_t stall_at = now_ms();
    std::ofstream(board.root + "/.board/alsa.ctl", std::ios::app) << "stall APP32,1 2000\n";
    ASSERT_TRUE(aired(13.0)) << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    board.Signal(SIGTERM);
    board.Wait(5000);

    auto lags = audio_lags(board.root, 1000.0);
    std::vector<double> before, after;
    for (auto &p : lags) {
        if (p.first < (double)stall_at)
            before.push_back(p.second);
        else if (p.first > (double)stall_at + 8000) /* the stall, the delay's own time, the silence handling's 3 s */
            after.push_back(p.second);
    }
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    double ref = std::accumulate(before.begin(), before.end(), 0.0) / (double)before.size();
    for (double a : after)
        EXPECT_NEAR(a, ref, 20.0) << "lag before the stall " << ref;
    std::printf("stall: lag %.1f ms before, %.1f .. %.1f ms after\n", ref, *std::min_element(after.begin(), after.end()),
                *std::max_element(after.begin(), after.end()));
}

/* ------------------------------------------------------------------------------ AC-3 mode */

namespace {

constexpr int kAc3FrameBytes = 768; /* 192 kbit/s */
constexpr int kAc3Frames = 312;     /* 9.984 s: whole bursts, so the input loops on a burst */

struct Ac3Case {
    int channels;
    int flip_frame; /* a payload byte of this frame is changed in the input; -1: none */
};

/* The programme's AC-3 frames (a 997 Hz tone by ffmpeg) and the card's input: their IEC 61937
 * bursts on channels 0 and channels / 2. */
bool make_ac3_programme(const std::string &root, const Ac3Case &c, std::vector<std::string> *frames)
{
    std::string ac3 = root + "/in.ac3", spdif = root + "/in.spdif";
    int st = -1;
    std::string out = sh("ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:sample_rate=48000' -t 9.984 -ac 2 "
                         "-c:a ac3 -b:a 192k -f ac3 '" + ac3 + "' && ffmpeg -v error -y -f ac3 -i '" + ac3 +
                             "' -c copy -f spdif '" + spdif + "'",
                         &st);
    if (st != 0) {
        ADD_FAILURE() << out;
        return false;
    }
    std::string a = read_file(ac3), b = read_file(spdif);
    if ((int)a.size() != kAc3Frames * kAc3FrameBytes || (int)b.size() != kAc3Frames * 6144) {
        ADD_FAILURE() << "ffmpeg made " << a.size() << " bytes of AC-3, " << b.size() << " of bursts";
        return false;
    }
    if (c.flip_frame >= 0) {
        /* a byte in the middle of the frame's payload (the burst's 16-bit words are swapped) */
        size_t at = (size_t)c.flip_frame * 6144 + 8 + 300;
        b[at] ^= 0x5a;
        a[(size_t)c.flip_frame * kAc3FrameBytes + 301] ^= 0x5a;
    }
    for (int k = 0; k < kAc3Frames; k++)
        frames->push_back(a.substr((size_t)k * kAc3FrameBytes, kAc3FrameBytes));
    size_t pairs = b.size() / 4;
    std::vector<int16_t> s(pairs * c.channels, 0);
    for (size_t f = 0; f < pairs; f++) {
        memcpy(&s[f * c.channels], b.data() + f * 4, 2);
        memcpy(&s[f * c.channels + c.channels / 2], b.data() + f * 4 + 2, 2);
    }
    std::string wav = root + "/in.raw";
    std::ofstream(wav, std::ios::binary).write((const char *)s.data(), (std::streamsize)(s.size() * 2));
    out = sh("ffmpeg -v error -y -f s16le -ar 48000 -ac " + std::to_string(c.channels) + " -i '" + wav +
                 "' -c:a pcm_s16le '" + root + "/in.wav'",
             &st);
    if (st != 0)
        ADD_FAILURE() << out;
    return st == 0;
}

/* The AC-3 frames ffmpeg finds in what the first device aired (its channels 0 and 2 carry the
 * pair when the loop has more than 4 channels). */
std::vector<std::string> aired_frames(const std::string &root, int channels)
{
    std::string wav = root + "/out/air.wav";
    if (channels > 4) {
        sh("ffmpeg -v error -y -i '" + wav + "' -af 'pan=stereo|c0=c0|c1=c2' -c:a pcm_s16le '" + root +
           "/out/pair.wav'");
        wav = root + "/out/pair.wav";
    }
    sh("ffmpeg -v error -y -i '" + wav + "' -c copy -f ac3 '" + root + "/out/air.ac3'");
    std::string a = read_file(root + "/out/air.ac3");
    std::vector<std::string> v;
    for (size_t at = 0; at + kAc3FrameBytes <= a.size(); at += kAc3FrameBytes)
        v.push_back(a.substr(at, kAc3FrameBytes));
    return v;
}

class SplicerAc3 : public ::testing::TestWithParam<Ac3Case> {};

} // namespace

TEST_P(SplicerAc3, BurstsAirUntouchedTheTransmitterIsToldAndDetectionGetsPcm)
{
    const Ac3Case c = GetParam();
    Board board(Mode{"1080i50", 1920, 1080, 40.0});
    std::vector<std::string> frames;
    ASSERT_TRUE(make_ac3_programme(board.root, c, &frames));
    board.config["splicer_frame_delay"] = "25";
    board.config["splicer_audio_on"] = "1";
    board.config["splicer_audio_in"] = "plughw:APP32,1";
    board.config["splicer_num_audio_channels"] = std::to_string(c.channels);
    board.config["ac3_enabled"] = "1";
    board.board_extra = "audio_in=in.wav\ngv7600_log=" + board.root + "/out/gv7600.log\n";
    board.Start();
    /* three channel-status writes 3 s of played audio apart, and a little more */
    ASSERT_TRUE(wait_for(
        [&] { return !board.Running() || Clock(board.root + "/out/air.wav.times").last_frame() >= 9 * kRate; },
        25000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    board.Signal(SIGTERM);
    int st = board.Wait(5000);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << board.Stderr();

    /* the frames on air are a run of the programme's, byte for byte, the changed one too */
    std::map<std::string, int> index;
    for (int k = 0; k < kAc3Frames; k++)
        index[frames[k]] = k;
    std::vector<std::string> aired = aired_frames(board.root, c.channels);
    ASSERT_GT(aired.size(), 200u);
    int prev = -1;
    size_t breaks = 0;
    bool flipped_aired = false;
    for (const std::string &f : aired) {
        auto it = index.find(f);
        ASSERT_NE(it, index.end()) << "a frame on air that the programme does not have";
        if (prev >= 0 && it->second != (prev + 1) % kAc3Frames)
            breaks++;
        prev = it->second;
        flipped_aired |= it->second == c.flip_frame;
    }
    EXPECT_EQ(breaks, 0u);
    std::string err = board.Stderr();
    if (c.flip_frame >= 0) {
        EXPECT_TRUE(flipped_aired);
        EXPECT_TRUE(contains(err, "AudioAes3ToAc3Pipe::ConvertAes3ToAc3 CRC check Fail"));
        EXPECT_TRUE(contains(err, ", CRC check Fail\n"));
    } else {
        EXPECT_FALSE(contains(err, "CRC check Fail"));
    }

    /* the transmitter's channel status: 0x83 0 0 0 0 0 at 0x820-0x825, then 1 at 0x802, three
     * times at least 3 s of played audio apart, until three read-backs confirmed it */
    std::istringstream log(read_file(board.root + "/out/gv7600.log"));
    std::string line;
    std::vector<long long> writes_at;
    std::vector<std::pair<unsigned, unsigned>> group;
    while (std::getline(log, line)) {
        long long ms;
        char rw;
        unsigned reg, val;
        if (sscanf(line.c_str(), "%lld %c 0x%x 0x%x", &ms, &rw, &reg, &val) != 4 || rw != 'w')
            continue;
        group.emplace_back(reg, val);
        if (reg == 0x802) {
            std::vector<std::pair<unsigned, unsigned>> want = {{0x820, 0x83}, {0x821, 0}, {0x822, 0}, {0x823, 0},
                                                               {0x824, 0},    {0x825, 0}, {0x802, 1}};
            EXPECT_EQ(group, want);
            group.clear();
            writes_at.push_back(ms);
        }
    }
    /* each playback device writes it (both with more than 4 channels), in step with the other */
    const size_t devices = c.channels > 4 ? 2 : 1;
    ASSERT_EQ(writes_at.size(), 3 * devices);
    std::vector<long long> rounds;
    for (long long t : writes_at)
        if (rounds.empty() || t - rounds.back() > 500)
            rounds.push_back(t);
    ASSERT_EQ(rounds.size(), 3u);
    for (size_t i = 1; i < rounds.size(); i++)
        EXPECT_GE(rounds[i] - rounds[i - 1], 2990) << "round " << i;

    /* trigger detection runs and takes the decoder's notices: each inside a span its sender
     * announced (the end to end trigger test follows the samples to a splice) */
    EXPECT_TRUE(contains(err, "Trigger detect task created:trigger_detect_entry"));
    EXPECT_FALSE(contains(err, "Dropping audio notice"));
    EXPECT_FALSE(contains(board.Stdout(), "Unable to open message q"));
}

INSTANTIATE_TEST_SUITE_P(Ac3, SplicerAc3, ::testing::Values(Ac3Case{2, -1}, Ac3Case{2, 40}, Ac3Case{8, -1}),
                         [](const ::testing::TestParamInfo<Ac3Case> &i) {
                             return std::to_string(i.param.channels) + "ch" +
                                    (i.param.flip_frame >= 0 ? "_changed_frame" : "");
                         });
