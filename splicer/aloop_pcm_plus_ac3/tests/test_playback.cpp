/* The loop playback on the simulated board's sound card: the loop delay on air, the splice to
 * the player's audio from a time sent on the real command queue and the way back, the
 * commands' edge cases, and a silence longer than the silence buffer. */
#include "aloop_burst_check.h"
#include "aloop_test_support.h"
#include "audio_pipe.h"
#include "audio_playback_main.h"
#include "tvo_board.h"
#include "tvo_gv7600.h"
#include "tvo_log.h"
#include "tvo_time.h"
#include "tvo_wav.h"

#include <gtest/gtest.h>

#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace aloop_test;

namespace {

constexpr int kRate = 48000;

int64_t now_ms() { return (int64_t)tvo_monotonic_ms(); }

/* Live frame f carries f + 1 in two 15-bit halves (channels 0 and 1); 0 is silence. Player
 * frame j carries -(j + 1) in channel 0. */
int64_t live_index(int16_t c0, int16_t c1) { return (c0 >= 0 && c1 >= 0) ? ((int64_t)c1 << 15 | c0) - 1 : -1; }

/* A capture stand-in: writes the programme into the live pipe at 48 kHz as time passes, in
 * pieces of about 10 ms, each stamped with the time of its first frame. A stall loses the
 * frames of its time; a stamp jump moves every later stamp. */
class Feeder {
public:
    Feeder(AudioPipe *pipe, int channels) : pipe_(pipe), channels_(channels) {}
    ~Feeder() { Stop(); }
    void Start()
    {
        start_ms_ = now_ms();
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void Stall(int ms) { stall_until_.store(now_ms() + ms); }
    void JumpStamps(int ms) { jump_ms_.store(ms); }
    int64_t StartMs() const { return start_ms_; }

private:
    void Run()
    {
        std::vector<int16_t> s;
        while (!stop_) {
            usleep(10000);
            int64_t due = (now_ms() - start_ms_) * kRate / 1000;
            if (now_ms() < stall_until_.load()) {
                next_ = due; /* lost, as a stalled card loses them */
                continue;
            }
            while (next_ < due) {
                int n = (int)std::min<int64_t>(due - next_, 1536);
                if (pipe_->NumBytesAvailToWrite() < n * channels_ * 2)
                    break;
                s.assign((size_t)n * channels_, 0);
                for (int f = 0; f < n; f++) {
                    int64_t v = next_ + f + 1;
                    s[(size_t)f * channels_] = (int16_t)(v & 0x7fff);
                    s[(size_t)f * channels_ + 1] = (int16_t)((v >> 15) & 0x7fff);
                }
                AudioBuffer b;
                memset(&b, 0, sizeof b);
                b.data = (unsigned char *)s.data();
                b.size = n * channels_ * 2;
                b.num_channels = channels_;
                b.timestamp_ms = start_ms_ + next_ * 1000 / kRate + jump_ms_.load();
                pipe_->WriteBuffer(&b);
                next_ += n;
            }
        }
    }

    AudioPipe *pipe_;
    int channels_;
    int64_t start_ms_ = 0;
    int64_t next_ = 0;
    std::atomic<int64_t> stall_until_{0};
    std::atomic<int> jump_ms_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* Writes `frames` frames of player audio, frame j carrying -(j + 1) on every channel. */
void write_player(AudioPipe *pipe, int channels, int first, int frames)
{
    std::vector<int16_t> s((size_t)1536 * channels);
    for (int done = 0; done < frames; done += 1536) {
        int n = std::min(1536, frames - done);
        for (int f = 0; f < n; f++)
            for (int c = 0; c < channels; c++)
                s[(size_t)f * channels + c] = (int16_t)-(first + done + f + 1);
        AudioBuffer b;
        memset(&b, 0, sizeof b);
        b.data = (unsigned char *)s.data();
        b.size = n * channels * 2;
        b.num_channels = channels;
        b.timestamp_ms = now_ms();
        ASSERT_EQ(pipe->WriteBuffer(&b), 0);
    }
}

/* What the card played: samples and the monotonic time of every frame. */
struct Air {
    tvo_wav_info info = {};
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, int64_t>> times;
    size_t frames() const { return info.data_bytes / (2 * info.channels); }
    int16_t at(size_t f, unsigned c) const
    {
        int16_t v;
        memcpy(&v, bytes.data() + info.data_offset + (f * info.channels + c) * 2, 2);
        return v;
    }
    /* The time frame f aired, from the period line at or before it. */
    double time_of(size_t f) const
    {
        auto it = std::upper_bound(times.begin(), times.end(), std::make_pair((uint64_t)f, INT64_MAX));
        if (it == times.begin())
            return NAN;
        --it;
        return (double)it->second + (double)(f - it->first) * 1000.0 / kRate;
    }
};

Air load_air(const std::string &path)
{
    Air a;
    a.bytes = read_file(path);
    EXPECT_EQ(tvo_wav_parse(a.bytes.data(), a.bytes.size(), &a.info), 0);
    std::ifstream t(path + ".times");
    unsigned long long f;
    long long ms;
    while (t >> f >> ms)
        a.times.emplace_back(f, ms);
    return a;
}

class PlaybackBoard : public ::testing::Test {
protected:
    std::unique_ptr<ScratchDir> dir;
    std::string root;

    void SetUp() override
    {
        dir.reset(new ScratchDir());
        root = dir->path();
        ASSERT_EQ(mkdir((root + "/.board").c_str(), 0755), 0);
        setenv("TVO_ROOT", root.c_str(), 1);
        std::ofstream(root + "/.board/board.conf") << "";
        ASSERT_EQ(tvo_fpga_proc_create(), 0);
        ASSERT_EQ(tvo_board_alsa_setup(), 0);
        static const int registered = tvo_gv7600_register(TVO_GV7600_DEVICE);
        (void)registered;
        tvo_log_init();
        capture_pipe_log();
        take_log();
    }
    void TearDown() override
    {
        unsetenv("TVO_ROOT");
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    std::string air() const { return root + "/out/air.wav"; }

    /* Waits up to ms for the condition. */
    template <class F> bool wait_for(F cond, int ms)
    {
        for (int64_t end = now_ms() + ms; now_ms() < end; usleep(5000))
            if (cond())
                return true;
        return cond();
    }
};

/* Lags (air time - capture time) of the live frames on air, in ms, and whether they follow one
 * another without a gap or a repeat. */
struct LiveOnAir {
    std::vector<double> lags;
    int64_t first = -1, last = -1;
    size_t breaks = 0;
};

LiveOnAir live_on_air(const Air &a, int64_t feed_start_ms, size_t from = 0, size_t to = SIZE_MAX)
{
    LiveOnAir r;
    int64_t prev = -1;
    for (size_t f = from; f < std::min(to, a.frames()); f++) {
        int64_t i = live_index(a.at(f, 0), a.at(f, 1));
        if (i < 0)
            continue;
        if (r.first < 0)
            r.first = i;
        else if (i != prev + 1)
            r.breaks++;
        prev = r.last = i;
        r.lags.push_back(a.time_of(f) - ((double)feed_start_ms + (double)i * 1000.0 / kRate));
    }
    return r;
}

/* A stereo loop of 1000 ms on the card, fed by the capture stand-in. */
struct RunningLoop {
    static constexpr int kDelay = 1000;
    AudioAes3ToAes3Pipe live{2, 5000}, player{2, 4000};
    AudioPlaybackMain pb{&live, &player, kDelay, 2, 0, 600, "plughw:APP32,1"};
    Feeder feed{&live, 2};
    /* Starts both and waits for the loop mode. */
    bool Start()
    {
        feed.Start();
        if (pb.StartTask() != 0)
            return false;
        for (int64_t end = now_ms() + 3000; now_ms() < end; usleep(5000))
            if (pb.GetMode() == AudioPlaybackMain::kLoop)
                return true;
        return false;
    }
};

TEST_F(PlaybackBoard, EverySampleAirsTheLoopDelayAfterItsCapture)
{
    RunningLoop loop;
    const int kDelay = loop.kDelay;
    auto &pb = loop.pb;
    auto &feed = loop.feed;
    ASSERT_TRUE(loop.Start());
    usleep(3000 * 1000);
    pb.StopTask();
    feed.Stop();

    LiveOnAir on = live_on_air(load_air(air()), feed.StartMs());
    ASSERT_GT(on.lags.size(), (size_t)(2.5 * kRate));
    EXPECT_EQ(on.breaks, 0u);
    /* nothing airs before its time; the stamps are whole ms and the queue is counted in whole
     * ms, so a sample may air up to 2 ms late, plus the priming check's 3 ms turn */
    auto mm = std::minmax_element(on.lags.begin(), on.lags.end());
    EXPECT_GE(*mm.first, kDelay - 1.0);
    EXPECT_LE(*mm.second, kDelay + 6.0);
    auto log = take_log();
    EXPECT_EQ(count_lines(log, "Priming start ", 600), 1);
    EXPECT_EQ(count_lines(log, "State change to aloop mode Rendering start ", 600), 1);
}

TEST_F(PlaybackBoard, PlayerAudioAirsFromTheSpliceTimeAndTheProgrammeComesBack)
{
    RunningLoop loop;
    const int kDelay = loop.kDelay;
    auto &pb = loop.pb;
    auto &feed = loop.feed;
    auto &player = loop.player;
    ASSERT_TRUE(loop.Start());
    usleep(500 * 1000);

    /* as trigger detection sends it (what follows the time is not looked at) */
    int64_t splice = now_ms() + 1500;
    ASSERT_TRUE(send_aloop_command("aloop_play_offset " + std::to_string(splice) + " 7")) << strerror(errno);
    /* the player's audio comes after the splice time was taken (sooner, it would play at once) */
    ASSERT_TRUE(wait_for([&] { return pb.FramesToDrainBeforePlay() > 0; }, 1000));
    const int kPlayerFrames = 20 * 1536; /* 0.64 s; its frame numbers stay below 32768 */
    write_player(&player, 2, 0, kPlayerFrames);
    ASSERT_TRUE(wait_for([&] { return pb.GetMode() == AudioPlaybackMain::kLocalPlayback; }, 3000));
    pb.SetPlayerComplete();
    ASSERT_TRUE(wait_for([&] { return pb.GetMode() == AudioPlaybackMain::kLoop; }, 4000));
    usleep(2000 * 1000);
    pb.StopTask();
    feed.Stop();

    Air a = load_air(air());
    size_t first_player = SIZE_MAX, last_player = 0;
    int64_t expect_j = 0;
    size_t player_breaks = 0;
    for (size_t f = 0; f < a.frames(); f++) {
        int16_t v = a.at(f, 0);
        if (v >= 0)
            continue;
        if (first_player == SIZE_MAX)
            first_player = f;
        if (-(int64_t)v - 1 != expect_j)
            player_breaks++;
        expect_j = -(int64_t)v;
        last_player = f;
    }
    ASSERT_NE(first_player, SIZE_MAX);
    /* the player's first sample airs at the splice time, within one read (32 ms) after it */
    double t = a.time_of(first_player);
    EXPECT_GE(t, (double)splice - 1.0);
    EXPECT_LT(t, (double)splice + 32.0);
    EXPECT_EQ(player_breaks, 0u);
    EXPECT_EQ(expect_j, kPlayerFrames); /* all of it, in order */
    EXPECT_EQ(last_player - first_player + 1, (size_t)kPlayerFrames);

    /* the programme before and after, each at the loop delay */
    LiveOnAir before = live_on_air(a, feed.StartMs(), 0, first_player);
    LiveOnAir after = live_on_air(a, feed.StartMs(), last_player + 1);
    ASSERT_GT(after.lags.size(), (size_t)kRate);
    EXPECT_EQ(after.breaks, 0u);
    for (const LiveOnAir *p : {&before, &after}) {
        auto mm = std::minmax_element(p->lags.begin(), p->lags.end());
        EXPECT_GE(*mm.first, kDelay - 1.0);
        EXPECT_LE(*mm.second, kDelay + 6.0);
    }
    auto log = take_log();
    EXPECT_EQ(count_lines(log, "Splice after ", 600), 1);
    EXPECT_EQ(count_lines(log, "STATE CHANGE to Local Playback ", 600), 1);
    EXPECT_EQ(count_lines(log, "STATE CHANGE to ALOOP ", 600), 1);
}

struct OffsetCase {
    const char *name;
    std::string (*text)();
    bool takes;       /* drain count set */
    const char *line; /* logged */
};

const OffsetCase kOffsets[] = {
    {"in the past", [] { return std::string("aloop_play_offset 5000"); }, false, "Splice time 5000 is less than curr_timestamp"},
    {"no number", [] { return std::string("aloop_play_offset"); }, false, nullptr},
    {"not a number", [] { return std::string("aloop_play_offset soon"); }, false, nullptr},
    {"two seconds ahead", [] { return "aloop_play_offset " + std::to_string(now_ms() + 2000); }, true, "Splice after "},
    {"other command", [] { return std::string("switch_to_primary"); }, false, nullptr},
};

class Offsets : public PlaybackBoard, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(Offsets, SetTheDrainCountOnlyForAFutureTime)
{
    const OffsetCase &c = GetParam();
    ASSERT_GT(now_ms(), 6000); /* the case "in the past" needs it */
    AudioAes3ToAes3Pipe live(2, 5000), player(2, 4000);
    AudioPlaybackMain pb(&live, &player, 1000, 2, 0, 600, nullptr);
    take_log();
    pb.HandleMsg(c.text().c_str());
    if (c.takes) {
        /* 2000 ms ahead with nothing queued in ALSA: 96000 frames, less the ms the call took */
        EXPECT_LE(pb.FramesToDrainBeforePlay(), 2000 * 48);
        EXPECT_GE(pb.FramesToDrainBeforePlay(), 1990 * 48);
    } else {
        EXPECT_EQ(pb.FramesToDrainBeforePlay(), 0);
    }
    auto log = take_log();
    if (c.line)
        EXPECT_EQ(count_lines(log, c.line), 1);
    else
        EXPECT_EQ(log.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Command, Offsets, ::testing::ValuesIn(kOffsets), [](const auto &info) { return case_name(info.param.name); });

TEST_F(PlaybackBoard, CommandQueueIsForTheProgramsOwnUserAndGroup)
{
    AudioAes3ToAes3Pipe live(2, 5000), player(2, 4000);
    AudioPlaybackMain pb(&live, &player, 1000, 2, 0, 600, nullptr);
    mqd_t q = mq_open(ALOOP_COMMAND_QUEUE, O_RDONLY);
    ASSERT_NE(q, (mqd_t)-1);
    struct stat st;
    ASSERT_EQ(fstat((int)q, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    struct mq_attr attr;
    ASSERT_EQ(mq_getattr(q, &attr), 0);
    EXPECT_EQ(attr.mq_maxmsg, 16);
    EXPECT_EQ(attr.mq_msgsize, 256);
    mq_close(q);
}

/* After a signal loss with a long loop delay the silence to restore the delay is longer than
 * the 4000 ms silence buffer: it is written in pieces, and the loop goes on. */
TEST_F(PlaybackBoard, SilenceLongerThanItsBufferIsWrittenInPieces)
{
    const int kJump = 6000;
    RunningLoop loop;
    auto &pb = loop.pb;
    auto &feed = loop.feed;
    ASSERT_TRUE(loop.Start());
    usleep(300 * 1000);
    /* the programme comes back stamped 6 s later: it must air 6 s later */
    feed.JumpStamps(kJump);
    ASSERT_TRUE(wait_for([&] { return pb.SilenceWrittenMs() >= kJump - 700; }, 8000));
    int queued_ms = pb.GetNumFramesQueuedInAlsa() / 48;
    pb.StopTask();
    feed.Stop();
    EXPECT_GT(queued_ms, kJump - 700);
    auto log = take_log();
    bool long_one = false;
    for (const auto &l : log) {
        int ms = 0;
        if (l.priority == 400 && sscanf(l.text.c_str(), "Possible Signal Loss Compensation. Adding Silence = %dms", &ms) == 1 &&
            ms > 4000)
            long_one = true;
    }
    EXPECT_TRUE(long_one);
}

/* ------------------------------------------------------------------ silence handling */

/* Frames of silence queued in the render, which is not started: the queue stands still. */
void queue_in_alsa(AudioPlaybackMain &pb, int channels, int frames)
{
    std::vector<int16_t> z((size_t)frames * channels, 0);
    AudioBuffer b;
    memset(&b, 0, sizeof b);
    b.data = (unsigned char *)z.data();
    b.size = frames * channels * 2;
    b.num_channels = channels;
    ASSERT_EQ(pb.Render()->WriteAudio(&b), 0);
}

/* Empties the pipe and puts `frames` frames in, stamped ts. */
void refill(AudioPipe &pipe, int channels, int frames, int64_t ts)
{
    for (int left; (left = pipe.NumBytesAvailToRead()) > 0;) {
        AudioBuffer r;
        memset(&r, 0, sizeof r);
        ASSERT_EQ(pipe.ReadBuffer(&r, std::min(left, 1536 * channels * 2)), 0);
        pipe.ReadBufferDone(&r);
    }
    std::vector<int16_t> s((size_t)frames * channels, 1);
    AudioBuffer b;
    memset(&b, 0, sizeof b);
    b.data = (unsigned char *)s.data();
    b.size = frames * channels * 2;
    b.num_channels = channels;
    b.timestamp_ms = ts;
    ASSERT_EQ(pipe.WriteBuffer(&b), 0);
}

TEST_F(PlaybackBoard, TooLittleQueuedAddsSilenceUpToThePrimingLevelAndATenthOfASecond)
{
    AudioAes3ToAes3Pipe live(2, 5000), player(2, 4000);
    AudioPlaybackMain pb(&live, &player, 1000, 2, 0, 600, nullptr);
    queue_in_alsa(pb, 2, 9600); /* 200 ms in ALSA, 200 ms in the pipe: 400 ms in all */
    refill(live, 2, 9600, now_ms());
    take_log();
    pb.HandleSilenceInsertion();
    EXPECT_EQ(pb.SilenceWrittenMs(), (28800 - 19200) / 48 + 100);
    EXPECT_EQ(pb.GetNumFramesQueuedInAlsa(), 9600 + 300 * 48);
    EXPECT_EQ(count_lines(take_log(), "Tot duration qed very low. Adding Silence [19200] ", 400), 1);
}

/* A steady deviation: silence when the programme would air early, dropped reads when it would air
 * late, each only once it has lasted 3 s and five passes; back within 20 ms nothing more. */
TEST_F(PlaybackBoard, SteadyDeviationIsCorrectedOnlyAfterThreeSecondsAndFivePasses)
{
    const int kDelay = 1000;
    for (int dev : {+30, -30}) {
        SCOPED_TRACE(dev);
        AudioAes3ToAes3Pipe live(2, 5000), player(2, 4000);
        AudioPlaybackMain pb(&live, &player, kDelay, 2, 0, 600, nullptr);
        queue_in_alsa(pb, 2, 28800);
        int64_t start = now_ms(), first_fix = -1;
        int passes = 0, drops = 0;
        while (now_ms() - start < 3600) {
            int fab = pb.GetNumFramesQueuedInAlsa();
            /* two reads' worth, stamped to deviate by dev as the pass computes it */
            refill(live, 2, 2 * 1536, now_ms() - kDelay + fab / 48 + dev);
            pb.HandleSilenceInsertion();
            passes++;
            bool fixed = dev > 0 ? pb.SilenceWrittenMs() > 0 : live.NumBytesAvailToRead() == 1536 * 4;
            if (fixed) {
                if (first_fix < 0) {
                    first_fix = now_ms();
                    EXPECT_GT(passes, 5);
                    if (dev > 0) {
                        EXPECT_NEAR((double)pb.SilenceWrittenMs(), dev, 1.0);
                    }
                }
                drops += dev < 0;
                if (dev > 0)
                    break;
            }
            usleep(13000);
        }
        ASSERT_GE(first_fix, 0);
        EXPECT_GE(first_fix - start, 3000);
        if (dev < 0) {
            EXPECT_GT(drops, 5) << "every pass drops a read while the deviation lasts";
        }
        /* within 20 ms: nothing is corrected, the counters start again */
        int fab = pb.GetNumFramesQueuedInAlsa();
        int64_t silence = pb.SilenceWrittenMs();
        refill(live, 2, 2 * 1536, now_ms() - kDelay + fab / 48 + (dev > 0 ? 15 : -15));
        pb.HandleSilenceInsertion();
        EXPECT_EQ(pb.SilenceWrittenMs(), silence);
        EXPECT_EQ(live.NumBytesAvailToRead(), 2 * 1536 * 4);
        auto log = take_log();
        EXPECT_GE(count_lines(log, dev > 0 ? "Possible Signal Loss Compensation. Adding Silence = "
                                           : "SilenceCompensation: Discarding Audio samples Diff = "),
                  1);
    }
}

/* ------------------------------------------------------------------ AC-3 bursts */

class Ac3Playback : public PlaybackBoard {
protected:
    Ac3Stream ac3;
    void SetUp() override
    {
        PlaybackBoard::SetUp();
        ASSERT_TRUE(make_ac3_stream(*dir, 192, ac3));
    }
};

/* A read whose burst starts at frame 100 plays those 100 frames only; the next read starts at the
 * burst, whose CRCs hold; a damaged frame or a size code without a frame fails the check. */
TEST_F(Ac3Playback, WritesUpToTheBurstAndChecksItsCrc)
{
    for (int channels : {2, 8}) {
        SCOPED_TRACE(channels);
        AudioAes3ToAes3Pipe live(channels, 5000), player(channels, 4000);
        AudioPlaybackMain pb(&live, &player, 1000, channels, 1, 600, nullptr);
        /* 100 frames of the end of a burst period (padding), then whole bursts */
        std::vector<uint8_t> rec = spread_pair(ac3.bursts, pair_frames(ac3.bursts) - 100, 100, channels);
        std::vector<uint8_t> bursts = spread_pair(ac3.bursts, 0, 3 * 1536, channels);
        /* the padding words are zero on the pair, the decoys elsewhere never pair up */
        rec.insert(rec.end(), bursts.begin(), bursts.end());
        AudioBuffer w = record(rec, channels, now_ms());
        ASSERT_EQ(live.WriteBuffer(&w), 0);
        take_log();

        AudioBuffer r;
        memset(&r, 0, sizeof r);
        ASSERT_EQ(live.ReadBuffer(&r, 1536 * channels * 2), 0);
        EXPECT_EQ(aloop_burst_preamble_frame(&r, channels), 100);
        int written = pb.WriteAudioToAudRender(&r);
        EXPECT_EQ(written, 100 * channels * 2);
        EXPECT_EQ(pb.GetNumFramesQueuedInAlsa(), 100);
        r.size = written;
        live.ReadBufferDone(&r);
        EXPECT_EQ(count_lines(take_log(), "Preamble not found at offset 0. off=100", 400), 1);

        ASSERT_EQ(live.ReadBuffer(&r, 1536 * channels * 2), 0);
        ASSERT_EQ(r.data[0], 0x72);
        ASSERT_EQ(r.data[1], 0xF8);
        EXPECT_TRUE(aloop_burst_crc_ok(&r, channels));
        EXPECT_EQ(pb.WriteAudioToAudRender(&r), 1536 * channels * 2);

        /* a payload byte changed: the CRC fails and says so */
        std::vector<uint8_t> bad(r.data, r.data + r.size);
        bad[(size_t)(4 + 20) * channels * 2] ^= 0x40;
        AudioBuffer b = record(bad, channels, 0);
        take_log();
        EXPECT_FALSE(aloop_burst_crc_ok(&b, channels));
        EXPECT_EQ(count_lines(take_log(), "sc=b77 ", 300), 1);
        /* size codes 38 to 63 name no frame: no check reads past the table or the buffer */
        for (int code : {38, 63}) {
            std::vector<uint8_t> odd(r.data, r.data + r.size);
            /* frame byte 4 is the low byte of payload word 2 (burst word 6), byte-swapped */
            uint8_t *w6 = odd.data() + (size_t)(6 / 2) * channels * 2 + 2 * (channels / 2) * (6 % 2);
            w6[1] = (uint8_t)((w6[1] & 0xC0) | code);
            AudioBuffer o = record(odd, channels, 0);
            EXPECT_FALSE(aloop_burst_crc_ok(&o, channels));
        }
    }
}

} // namespace
