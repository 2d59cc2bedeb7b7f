/* spotd's primary/secondary playback on the simulated board's sound card, with the real pipes
 * and the real command queue: the delay check, priming with a late start, live windows with
 * their fades and the player audio they take, DTMF tones on their track, and the faults
 * mended here (the balance, a live switch without the loop, the trim of the live pipe). What
 * went on air is read back from the card's recording and its period times. */
#include "aloop_main.h"
#include "aloop_test_support.h"
#include "audio_pipe.h"
#include "spotd_audio_playback.h"
#include "spotd_config.h"
#include "tvo_board.h"
#include "tvo_gv7600.h"
#include "tvo_log.h"
#include "tvo_time.h"
#include "tvo_wav.h"

#include <gtest/gtest.h>

#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace aloop_test;

namespace {

using Pb = spotd::AudioPlaybackMain; /* spotd's playback */
const char *const kAloopQueue = "/com.telvo.rova.splicer.aloop";

constexpr int kRate = 48000;
constexpr int kCh = 4;
constexpr int kDtmfTrack = 1; /* "dtmf_track = 2": the tone goes to channels 1 and 3 */

int64_t now_ms() { return (int64_t)tvo_monotonic_ms(); }

int FramesInPipe(AudioPipe *p) { return p->GetSizeInAudFramesForNumBytes(p->NumBytesAvailToRead()); }

void Discard(AudioPipe *p, int frames)
{
    while (frames > 0) {
        int n = std::min(frames, 1536);
        AudioBuffer b;
        memset(&b, 0, sizeof b);
        if (p->ReadBuffer(&b, n * p->GetNumChannels() * 2) < 0)
            return;
        p->ReadBufferDone(&b);
        frames -= n;
    }
}

/* Writes audio into a pipe as time passes, at 48 kHz from Start() on, ahead of the clock by
 * lead_ms, in pieces of up to 1536 frames stamped with the time of their first frame. Frame j
 * carries sample(j, c). While paused the frames of that time are lost, as a stalled source
 * loses them. */
class Writer {
public:
    using Sample = std::function<int16_t(int64_t, int)>;
    Writer(AudioPipe *pipe, Sample sample, int lead_ms) : pipe_(pipe), sample_(sample), lead_ms_(lead_ms) {}
    ~Writer() { Stop(); }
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
    void Pause(bool on) { paused_ = on; }
    int64_t StartMs() const { return start_ms_; }
    int64_t Written() const { return next_.load(); }

private:
    void Run()
    {
        std::vector<int16_t> s;
        while (!stop_) {
            usleep(5000);
            int64_t due = (now_ms() - start_ms_ + lead_ms_) * kRate / 1000;
            if (paused_) {
                next_ = due;
                continue;
            }
            while (next_ < due) {
                int n = (int)std::min<int64_t>(due - next_, 1536);
                if (pipe_->NumBytesAvailToWrite() < n * kCh * 2)
                    break;
                s.assign((size_t)n * kCh, 0);
                for (int f = 0; f < n; f++)
                    for (int c = 0; c < kCh; c++)
                        s[(size_t)f * kCh + c] = sample_(next_ + f, c);
                AudioBuffer b;
                memset(&b, 0, sizeof b);
                b.data = (unsigned char *)s.data();
                b.size = n * kCh * 2;
                b.num_channels = kCh;
                b.timestamp_ms = start_ms_ - lead_ms_ + next_ * 1000 / kRate;
                pipe_->WriteBuffer(&b);
                next_ += n;
            }
        }
    }
    AudioPipe *pipe_;
    Sample sample_;
    int lead_ms_;
    int64_t start_ms_ = 0;
    std::atomic<int64_t> next_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* Frame j as an index: channel 0 the low 15 bits, channel 2 the next ones (1 and 3 left for
 * the DTMF track); 0 reads as -1. */
int16_t indexed(int64_t j, int c)
{
    if (c == 0)
        return (int16_t)((j + 1) & 0x7fff);
    if (c == 2)
        return (int16_t)(((j + 1) >> 15) & 0x7fff);
    return 0;
}

/* Fills `frames` frames of indexed audio into the pipe at once. */
void fill_indexed(AudioPipe *pipe, int64_t first, int frames)
{
    std::vector<int16_t> s((size_t)1536 * kCh);
    for (int done = 0; done < frames; done += 1536) {
        int n = std::min(1536, frames - done);
        for (int f = 0; f < n; f++)
            for (int c = 0; c < kCh; c++)
                s[(size_t)f * kCh + c] = indexed(first + done + f, c);
        AudioBuffer b;
        memset(&b, 0, sizeof b);
        b.data = (unsigned char *)s.data();
        b.size = n * kCh * 2;
        b.num_channels = kCh;
        b.timestamp_ms = now_ms();
        ASSERT_EQ(pipe->WriteBuffer(&b), 0);
    }
}

/* What the card played: samples and the time of every period's first frame. */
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
    int64_t index(size_t f) const
    {
        int16_t lo = at(f, 0), hi = at(f, 2);
        return (lo >= 0 && hi >= 0) ? ((int64_t)hi << 15 | lo) - 1 : -1;
    }
    double time_of(size_t f) const
    {
        auto it = std::upper_bound(times.begin(), times.end(), std::make_pair((uint64_t)f, INT64_MAX));
        if (it == times.begin())
            return NAN;
        --it;
        return (double)it->second + (double)(f - it->first) * 1000.0 / kRate;
    }
    /* The first frame that airs at or after t. */
    size_t frame_at(double t) const
    {
        size_t lo = 0, hi = frames();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (time_of(mid) < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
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

/* A mono 16-bit 48 kHz tone file of two sines, as a DTMF key's. */
void write_tone(const std::string &path, double f1, double f2, int ms)
{
    int n = kRate * ms / 1000;
    std::vector<uint8_t> bytes(TVO_WAV_HEADER_BYTES + (size_t)n * 2);
    tvo_wav_header(bytes.data(), 1, kRate, (uint32_t)n * 2);
    for (int i = 0; i < n; i++) {
        int16_t v = (int16_t)(8000 * (sin(2 * M_PI * f1 * i / kRate) + sin(2 * M_PI * f2 * i / kRate)));
        memcpy(bytes.data() + TVO_WAV_HEADER_BYTES + (size_t)i * 2, &v, 2);
    }
    ASSERT_TRUE(write_file(path, bytes));
}

class SpotdPlayback : public ::testing::Test {
protected:
    std::unique_ptr<ScratchDir> dir;
    std::string root;

    void SetUp() override
    {
        dir.reset(new ScratchDir());
        root = dir->path();
        ASSERT_EQ(mkdir((root + "/.board").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/etc").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/tones").c_str(), 0755), 0);
        setenv("TVO_ROOT", root.c_str(), 1);
        std::ofstream(root + "/.board/board.conf") << "";
        ASSERT_EQ(tvo_fpga_proc_create(), 0);
        ASSERT_EQ(tvo_board_alsa_setup(), 0);
        static const int registered = tvo_gv7600_register(TVO_GV7600_DEVICE);
        (void)registered;
        tvo_log_init();
        capture_pipe_log();
        write_tone(root + "/tones/1.wav", 697, 1209, 100);
        write_tone(root + "/tones/2.wav", 697, 1336, 100);
        write_tone(root + "/tones/3.wav", 697, 1477, 100);
        write_tone(root + "/tones/hash.wav", 941, 1477, 100);
        std::ofstream(root + "/etc/player.cfg") << "aud_sampling_rate = 48000\n"
                                                   "dtmf_tones_path = " << root << "/tones\n"
                                                   "dtmf_tone_duration = 100\n"
                                                   "dtmf_inter_tone_duration = 50\n"
                                                   "aud_pids = 101,102\n"
                                                   "dtmf_track = 2\n";
        char path[] = "/etc/player.cfg";
        spotd_reload_config_file(path); /* -1 for the video format it is not given: not used here */
        ASSERT_EQ(spotd_config_aud_sampling_rate(), 48000);
        ASSERT_EQ(spotd_config_dtmf_track(), kDtmfTrack);
        mq_unlink(kAloopQueue);
        take_log();
    }
    void TearDown() override
    {
        unsetenv("TVO_ROOT");
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    std::string air() const { return root + "/out/air.wav"; }

    template <class F> bool wait_for(F cond, int ms)
    {
        for (int64_t end = now_ms() + ms; now_ms() < end; usleep(2000))
            if (cond())
                return true;
        return cond();
    }
    /* Drives the playback by hand until ALSA holds the priming level. */
    void Prime(Pb &pb)
    {
        for (int i = 0; i < 40 && pb.GetNumFramesQueuedInAlsa() < 600 * 48; i++)
            pb.RunOnce();
        ASSERT_GE(pb.GetNumFramesQueuedInAlsa(), 600 * 48);
    }
    /* Sends "aplay_start <now>" and waits for the player mode. */
    void StartNow(Pb &pb)
    {
        ASSERT_TRUE(send_aloop_command("aplay_start " + std::to_string(now_ms())));
        ASSERT_TRUE(wait_for([&] { return pb.GetMode() == Pb::kPrimary; }, 2000));
    }
    static std::string line_with(const std::vector<LogLine> &lines, const std::string &prefix)
    {
        for (const LogLine &l : lines)
            if (l.text.compare(0, prefix.size(), prefix) == 0)
                return l.text;
        return "";
    }
};

/* ---------------------------------------------------------------- construction */

TEST_F(SpotdPlayback, DelayMustLeaveThreeHundredMsBeyondThePriming)
{
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    /* the check comes before the device is touched */
    EXPECT_DEATH({ Pb pb(&player, &live, 899, kCh, 0, 600, 0, nullptr); }, "");
    Pb pb(&player, &live, 900, kCh, 0, 600, 0, nullptr);
    EXPECT_EQ(pb.GetMode(), Pb::kPriming);
    EXPECT_EQ(pb.DtmfTrack(), kDtmfTrack);
}

TEST_F(SpotdPlayback, CommandQueueIsNotWorldWritable)
{
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    Pb pb(&player, &live, 1000, kCh, 0, 600, 0, nullptr);
    mqd_t q = mq_open(kAloopQueue, O_RDONLY);
    ASSERT_NE(q, (mqd_t)-1);
    struct stat st;
    ASSERT_EQ(fstat((int)q, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    mq_close(q);
}

/* The loop's owner, linked with spotd's playback, builds it for spotd's modes (and starts no
 * trigger detection: its configuration is not even given); splicer's mode is not served. */
TEST_F(SpotdPlayback, LoopOwnerBuildsSpotdsPlayback)
{
    EXPECT_EQ(aloop_main_init(kCh, 1000, nullptr, nullptr, nullptr, 0, ALOOP_MODE_SPLICER), nullptr);
    for (int mode : {ALOOP_MODE_SPOTD_PLAYER, ALOOP_MODE_SPOTD_LOOP}) {
        AloopMain *a = aloop_main_init(kCh, 1000, nullptr, nullptr, nullptr, 0, mode);
        ASSERT_NE(a, nullptr) << mode;
        Pb *pb = dynamic_cast<Pb *>(a->playback.p);
        ASSERT_NE(pb, nullptr) << mode;
        EXPECT_EQ(a->capture, nullptr);
        EXPECT_EQ(a->trigger_handle, nullptr);
        /* the player pipe is the primary: its audio primes the output */
        fill_indexed(a->player_pipe, 0, 48000);
        ASSERT_TRUE(wait_for([&] { int q = 0; get_frames_queued_in_alsa(&q); return q >= 600 * 48; }, 2000)) << mode;
        EXPECT_EQ(pb->GetMode(), Pb::kPriming);
        ASSERT_TRUE(send_aloop_command("aplay_start " + std::to_string(now_ms())));
        ASSERT_TRUE(wait_for([&] { return pb->GetMode() == Pb::kPrimary; }, 2000)) << mode;
        aloop_main_deinit();
        EXPECT_EQ(g_aloop_main, nullptr);
    }
}

/* The commands as the playback takes them, one playback per case: what each schedules and sets. */
TEST_F(SpotdPlayback, CommandsAndWhatTheySchedule)
{
    struct Case {
        std::string msg;
        int aloop_flag;
        size_t scheduled; /* effects scheduled */
        int pending;
        int dtmf_samples; /* of the sequence generated */
    } cases[] = {
        /* 4 keys of 100 ms and 3 gaps of 50 ms at 48 kHz */
        {"play_dtmf_tone 123# 5000", 0, 1, Pb::kNoSwitch, 4 * 4800 + 3 * 2400},
        {"play_dtmf_tone 123#", 0, 0, Pb::kNoSwitch, 0},
        {"play_dtmf_tone 123# x", 0, 0, Pb::kNoSwitch, 0},
        {"switch_to_secondary 7000", 1, 1, Pb::kToSecondary, 0},
        {"switch_to_primary 7000", 1, 1, Pb::kToPrimary, 0},
        {"switch_to_secondary", 1, 0, Pb::kNoSwitch, 0},
        {"switch_to_secondary 7000", 0, 0, Pb::kNoSwitch, 0},
        {"switch_to_primary 7000", 0, 0, Pb::kNoSwitch, 0},
        {"aloop_play_offset 7000", 1, 0, Pb::kNoSwitch, 0},
    };
    for (const Case &c : cases) {
        AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
        Pb pb(&player, &live, 1000, kCh, 0, 600, c.aloop_flag, nullptr);
        pb.HandleMsg(c.msg.c_str());
        EXPECT_EQ(pb.Effects().ScheduledCount(), c.scheduled) << c.msg;
        EXPECT_EQ(pb.PendingSwitch(), c.pending) << c.msg;
        EXPECT_EQ(pb.Effects().DtmfMixer()->RemainingSamples(), c.dtmf_samples) << c.msg;
    }
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    Pb pb(&player, &live, 1000, kCh, 0, 600, 0, nullptr);
    pb.HandleMsg("aplay_start");
    EXPECT_EQ(pb.StartTime(), -1);
    pb.HandleMsg("aplay_start 1234");
    EXPECT_EQ(pb.StartTime(), 1234);
}

/* ---------------------------------------------------------------- player only */

/* A start announced 40 ms in the past takes back 1920 frames before the card starts: what airs
 * is the primed player audio less the 1920 frames the card would have played by now, from the
 * card's start on. An outside "liveon" then (no live loop) leaves the player on air, untouched;
 * a DTMF sequence goes onto the DTMF track at its time. */
TEST_F(SpotdPlayback, PlayerOnlyLateStartLiveonWithoutLoopAndDtmf)
{
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    Pb pb(&player, &live, 1000, kCh, 0, 600, 0, nullptr);
    fill_indexed(&player, 0, 48000);
    Prime(pb);
    const int primed = pb.GetNumFramesQueuedInAlsa();
    take_log();
    int64_t t0 = now_ms();
    pb.HandleMsg(("aplay_start " + std::to_string(t0 - 40)).c_str());
    pb.RunOnce();
    int64_t t1 = now_ms();
    ASSERT_EQ(pb.GetMode(), Pb::kPrimary);
    int ask = -1, got = -1;
    std::string rw = line_with(take_log(), "Start Rewind:");
    ASSERT_EQ(sscanf(rw.c_str(), "Start Rewind: %d %d", &ask, &got), 2) << rw;
    /* 40 ms late when asked; the playback's own clock reading lies between t0 and t1 */
    EXPECT_EQ(ask % 48, 0) << ask;
    EXPECT_GE(ask, 1920);
    EXPECT_LE(ask, 1920 + 48 * (int)(t1 - t0)) << ask;
    EXPECT_EQ(got, ask);

    /* the player's audio goes on as a renderer writes it */
    Writer w(&player, [](int64_t j, int c) { return indexed(j + 48000, c); }, 200);
    w.Start();
    ASSERT_EQ(pb.StartTask(), 0);
    int64_t liveon = now_ms() + 800;
    int64_t tone = now_ms() + 2000;
    ASSERT_TRUE(send_aloop_command("switch_to_secondary " + std::to_string(liveon)));
    ASSERT_TRUE(send_aloop_command("play_dtmf_tone 123# " + std::to_string(tone)));
    ASSERT_TRUE(wait_for([&] { return now_ms() > tone + 1500; }, 5000));
    EXPECT_EQ(pb.GetMode(), Pb::kPrimary);
    EXPECT_EQ(pb.PendingSwitch(), Pb::kNoSwitch);
    pb.StopTask();
    w.Stop();
    std::vector<LogLine> log = take_log();
    EXPECT_EQ(count_lines(log, "Got LIVE transition event when aloop_flag_ is OFF"), 1);

    Air a = load_air(air());
    ASSERT_EQ(a.info.channels, (unsigned)kCh);
    ASSERT_GT(a.frames(), (size_t)48000 * 3);
    /* the card's first frame aired when it was started */
    ASSERT_FALSE(a.times.empty());
    EXPECT_EQ(a.times[0].first, 0u);
    EXPECT_GE(a.times[0].second, t0);
    EXPECT_LE(a.times[0].second, t1 + 1);
    /* the primed audio less the rewound tail, then the audio after what was primed */
    const size_t cut = (size_t)(primed - got);
    for (size_t f = 0; f < cut; f++)
        ASSERT_EQ(a.index(f), (int64_t)f) << f;
    EXPECT_EQ(a.index(cut), (int64_t)primed);
    /* from there on the player's frames follow one another: no fade, no live, nothing lost */
    size_t end_check = a.frame_at((double)tone - 50);
    for (size_t f = cut + 1; f < end_check; f++)
        ASSERT_EQ(a.index(f), a.index(f - 1) + 1) << f << " at " << a.time_of(f);
    /* the tone replaces the DTMF track (channels 1 and 3) from its time; the others untouched */
    size_t first_tone = SIZE_MAX;
    for (size_t f = a.frame_at((double)tone - 500); f < a.frames(); f++)
        if (a.at(f, kDtmfTrack) != 0 || a.at(f, kDtmfTrack + kCh / 2) != 0) {
            first_tone = f;
            break;
        }
    ASSERT_NE(first_tone, SIZE_MAX) << "no tone on the DTMF track";
    EXPECT_NEAR(a.time_of(first_tone), (double)tone, 3.0);
    double e1 = 0, e3 = 0;
    size_t n = 48 * 90; /* within the first key's 100 ms */
    for (size_t f = first_tone; f < first_tone + n && f < a.frames(); f++) {
        e1 += (double)a.at(f, kDtmfTrack) * a.at(f, kDtmfTrack);
        e3 += (double)a.at(f, kDtmfTrack + kCh / 2) * a.at(f, kDtmfTrack + kCh / 2);
        ASSERT_EQ(a.index(f), a.index(f - 1) + 1) << f;
    }
    EXPECT_GT(std::sqrt(e1 / n), 4000.0);
    EXPECT_GT(std::sqrt(e3 / n), 4000.0);
}

/* A start announced further in the past than the primed audio lasts takes back all but one
 * read: the card starts (a card started empty would end the program) and plays that read. */
TEST_F(SpotdPlayback, StartLaterThanThePrimingKeepsOneRead)
{
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    Pb pb(&player, &live, 1000, kCh, 0, 600, 0, nullptr);
    fill_indexed(&player, 0, 48000);
    Prime(pb);
    const int primed = pb.GetNumFramesQueuedInAlsa();
    take_log();
    pb.HandleMsg(("aplay_start " + std::to_string(now_ms() - 2000)).c_str());
    pb.RunOnce();
    ASSERT_EQ(pb.GetMode(), Pb::kPrimary);
    int ask = -1, got = -1;
    std::string rw = line_with(take_log(), "Start Rewind:");
    ASSERT_EQ(sscanf(rw.c_str(), "Start Rewind: %d %d", &ask, &got), 2) << rw;
    EXPECT_EQ(ask, primed - Pb::kReadFrames);
    EXPECT_EQ(got, ask);
    usleep(100000);
    Air a = load_air(air());
    ASSERT_GT(a.frames(), 0u);
    EXPECT_EQ(a.index(0), 0);
}

/* ---------------------------------------------------------------- live windows */

struct LiveRig {
    static constexpr int kDelay = 1000;
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    Pb pb{&player, &live, kDelay, kCh, 0, 600, 1, "plughw:APP32,1"};
    /* player audio +10000, live audio -10000 on every channel: the sign tells the source, the
     * size the level */
    Writer pw{&player, [](int64_t, int) { return (int16_t)10000; }, 300};
    Writer lw{&live, [](int64_t, int) { return (int16_t)-10000; }, 0};
};

/* The fades are checked on the air: the level falls linearly from 1 at T - 500 ms to 0 at T and
 * comes back to 1 at T + 500 ms. */
void expect_fade(const Air &a, int64_t t, const char *what)
{
    int bad = 0;
    for (int ms = -495; ms <= 495; ms += 5) {
        size_t f = a.frame_at((double)(t + ms));
        double level = std::abs((double)a.at(f, 0)) / 10000.0;
        double want = std::abs(ms) / 500.0;
        for (int c = 1; c < kCh; c++)
            EXPECT_EQ(a.at(f, c), a.at(f, 0)) << what << " channel " << c << " at " << ms;
        if (std::fabs(level - want) > 0.02 && bad++ < 5)
            ADD_FAILURE() << what << ": level " << level << " at " << ms << " ms, want " << want;
    }
    for (int ms : {-700, -550, 550, 700}) {
        size_t f = a.frame_at((double)(t + ms));
        EXPECT_EQ(std::abs(a.at(f, 0)), 10000) << what << " at " << ms;
    }
}

/* A live window of 10 s while the player keeps writing: the live audio airs in it, about
 * 480000 player frames are dropped from the player pipe by its end, nothing is owed after, and
 * both switches fade all channels around their times. */
TEST_F(SpotdPlayback, LiveWindowTakesItsLengthOfPlayerAudioAndFadesEachSwitch)
{
    LiveRig r;
    r.pw.Start();
    r.lw.Start();
    ASSERT_EQ(r.pb.StartTask(), 0);
    ASSERT_TRUE(wait_for([&] { return FramesInPipe(&r.player) > 600 * 48; }, 2000));
    StartNow(r.pb);
    int64_t on = now_ms() + 1500, off = on + 10000;
    ASSERT_TRUE(send_aloop_command("switch_to_secondary " + std::to_string(on)));
    /* the main task announces each switch at its own "liveon" / "liveoff": one pending switch */
    ASSERT_TRUE(wait_for([&] { return r.pb.GetMode() == Pb::kSecondary; }, 3000));
    ASSERT_TRUE(send_aloop_command("switch_to_primary " + std::to_string(off)));
    ASSERT_TRUE(wait_for([&] { return r.pb.GetMode() == Pb::kPrimary; }, 12000));
    int64_t added = r.pb.FramesAddedInLive(), dropped = r.pb.PlayerFramesDiscarded();
    ASSERT_TRUE(wait_for([&] { return now_ms() > off + 1500; }, 3000));
    r.pb.StopTask();
    r.pw.Stop();
    r.lw.Stop();
    EXPECT_NEAR((double)dropped, 480000.0, 1536.0 * 2);
    EXPECT_EQ(dropped, added);
    EXPECT_EQ(r.pb.Balance(), 0);

    Air a = load_air(air());
    expect_fade(a, on, "to live");
    expect_fade(a, off, "to the player");
    /* the live audio in the window, the player's around it */
    for (int64_t t = on - 2000; t < off + 1400; t += 20) {
        size_t f = a.frame_at((double)t);
        if (t < on - 60 || t > off + 60) {
            ASSERT_GT(a.at(f, 0), 0) << "player at " << t - on;
        } else if (t > on + 60 && t < off - 60) {
            ASSERT_LT(a.at(f, 0), 0) << "live at " << t - on;
        }
    }
}

/* A switch announced with less lead than ALSA holds: the sound switches at the bottom of a whole
 * fade as soon as one fits (it used to cut at full level, the fade coming after the cut). */
TEST_F(SpotdPlayback, SwitchAnnouncedTooLateForItsFadeSwitchesAtTheFadesBottom)
{
    LiveRig r;
    r.pw.Start();
    r.lw.Start();
    ASSERT_EQ(r.pb.StartTask(), 0);
    ASSERT_TRUE(wait_for([&] { return FramesInPipe(&r.player) > 600 * 48; }, 2000));
    StartNow(r.pb);
    ASSERT_TRUE(wait_for([&] { return r.pb.GetMode() == Pb::kPrimary; }, 2000));
    usleep(1000000);
    int64_t on = now_ms() + 100;
    ASSERT_TRUE(send_aloop_command("switch_to_secondary " + std::to_string(on)));
    ASSERT_TRUE(wait_for([&] { return r.pb.GetMode() == Pb::kSecondary; }, 3000));
    ASSERT_TRUE(wait_for([&] { return now_ms() > on + 2500; }, 4000));
    r.pb.StopTask();
    r.pw.Stop();
    r.lw.Stop();
    std::string moved = line_with(take_log(), "Switch at ");
    unsigned long long asked = 0, late = 0, at = 0;
    ASSERT_EQ(sscanf(moved.c_str(), "Switch at %llu comes %llu ms too soon for its fade: the sound switches at %llu",
                     &asked, &late, &at),
              3)
        << moved;
    EXPECT_EQ((int64_t)asked, on);
    /* moved past what ALSA holds (about the priming, 600 ms) and half the fade */
    EXPECT_GE((int64_t)at, on - 100 + 500 + 500);

    Air a = load_air(air());
    expect_fade(a, (int64_t)at, "short lead");
    for (int64_t t = (int64_t)at - 1000; t < (int64_t)at + 1000; t += 20) {
        size_t f = a.frame_at((double)t);
        if (t < (int64_t)at - 60) {
            ASSERT_GT(a.at(f, 0), 0) << "player at " << t - (int64_t)at;
        } else if (t > (int64_t)at + 60) {
            ASSERT_LT(a.at(f, 0), 0) << "live at " << t - (int64_t)at;
        }
    }
}

/* Player audio that stops during a live window leaves a balance when the output returns to the
 * player: it is dropped from the player's audio as that comes, and the player then airs again
 * (it used to stay silent for good). */
TEST_F(SpotdPlayback, BalanceIsDrainedAsPlayerAudioComesThenThePlayerAirs)
{
    LiveRig r;
    r.pw.Start();
    r.lw.Start();
    ASSERT_EQ(r.pb.StartTask(), 0);
    ASSERT_TRUE(wait_for([&] { return FramesInPipe(&r.player) > 600 * 48; }, 2000));
    StartNow(r.pb);
    int64_t on = now_ms() + 1000, off = on + 3000;
    ASSERT_TRUE(send_aloop_command("switch_to_secondary " + std::to_string(on)));
    ASSERT_TRUE(wait_for([&] { return r.pb.GetMode() == Pb::kSecondary; }, 2000));
    ASSERT_TRUE(send_aloop_command("switch_to_primary " + std::to_string(off)));
    r.pw.Pause(true); /* the player falls silent in the window */
    ASSERT_TRUE(wait_for([&] { return r.pb.GetMode() == Pb::kPrimary; }, 5000));
    EXPECT_GT(r.pb.Balance(), 48 * 1000);
    r.pw.Pause(false);
    ASSERT_TRUE(wait_for([&] { return r.pb.Balance() == 0; }, 5000)) << r.pb.Balance();
    int64_t drained = now_ms();
    ASSERT_TRUE(wait_for([&] { return now_ms() > drained + 1500; }, 3000));
    r.pb.StopTask();
    r.pw.Stop();
    r.lw.Stop();
    std::vector<LogLine> log = take_log();
    EXPECT_GE(count_lines(log, "NOT able to discard BALANCE audio frames in LiveOn state"), 1);

    /* the player's audio airs again once the balance is paid */
    Air a = load_air(air());
    int player_frames = 0;
    for (size_t f = a.frame_at((double)drained + 700); f < a.frame_at((double)drained + 1400); f++)
        player_frames += a.at(f, 0) == 10000;
    EXPECT_GT(player_frames, 48 * 600);
}

/* Before the start, a live pipe more than one read over the delay is trimmed back to it in one
 * pass (it used to be left alone once over by more than a read). */
TEST_F(SpotdPlayback, LivePipeIsTrimmedToTheDelayHoweverFarOver)
{
    AudioAes3ToAes3Pipe player{kCh, 4000}, live{kCh, 5000};
    Pb pb(&player, &live, 1000, kCh, 0, 600, 1, nullptr);
    struct Case {
        int over_ms;
    } cases[] = {{10}, {32}, {33}, {2000}, {3500}};
    for (const Case &c : cases) {
        int have = FramesInPipe(&live);
        Discard(&live, have);
        fill_indexed(&live, 0, (1000 + c.over_ms) * 48);
        pb.RunOnce();
        EXPECT_EQ(FramesInPipe(&live), 1000 * 48) << c.over_ms;
    }
}

} // namespace
