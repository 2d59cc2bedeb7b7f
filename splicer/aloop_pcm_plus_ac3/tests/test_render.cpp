/* The audio render on the simulated board's sound card: how it spreads channels over the two
 * playback devices (read back from what the card recorded, by ffmpeg too), the channel-status
 * bits of the SDI transmitter, rewinds, the pace of the card, underruns mended while playing
 * (also against queries from another thread), and the exit statuses of its failures. */
#include "aloop_test_support.h"
#include "aud_render.h"

#include "tvo_board.h"
#include "tvo_gv7600.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_wav.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBufFrames = 1536; /* one buffer of the playback */
constexpr const char *kCat = "com.telvo.rova.audio_classes";

int64_t mono_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Polls `cond` every 2 ms for up to `ms`. */
bool wait_for(const std::function<bool()> &cond, int ms)
{
    const int64_t end = mono_us() + (int64_t)ms * 1000;
    while (!cond()) {
        if (mono_us() > end)
            return cond();
        usleep(2000);
    }
    return true;
}

std::string read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Wav {
    tvo_wav_info info = {};
    std::string bytes;
    bool ok = false;
    size_t frames() const { return ok ? info.data_bytes / (2 * info.channels) : 0; }
    int16_t at(size_t f, unsigned c) const
    {
        int16_t v;
        memcpy(&v, bytes.data() + info.data_offset + (f * info.channels + c) * 2, 2);
        return v;
    }
};

Wav load_wav(const std::string &path)
{
    Wav w;
    w.bytes = read_file(path);
    w.ok = tvo_wav_parse((const uint8_t *)w.bytes.data(), w.bytes.size(), &w.info) == 0;
    return w;
}

/* Input patterns. tone: input channel c carries (c + 1) * 1000 + f % 500, so a recorded sample
 * names its input channel and its frame. counter: the frame number on channels 0 and 1. */
int16_t tone(int c, uint64_t f) { return (int16_t)((c + 1) * 1000 + (int)(f % 500)); }
constexpr int kCounterSplit = 30000;
int16_t counter(int c, uint64_t f)
{
    return c == 0 ? (int16_t)(f / kCounterSplit) : c == 1 ? (int16_t)(f % kCounterSplit) : (int16_t)(c * 1000);
}
uint64_t counter_frame(const Wav &w, size_t f) { return (uint64_t)w.at(f, 0) * kCounterSplit + (uint64_t)w.at(f, 1); }

/* What the playback hands the render: interleaved buffers of a pattern, frame after frame. */
struct Source {
    int channels;
    int16_t (*pattern)(int, uint64_t);
    uint64_t written = 0;
    std::vector<int16_t> samples;

    Source(int ch, int16_t (*p)(int, uint64_t)) : channels(ch), pattern(p) {}

    void write(AudioRender &r, int frames = kBufFrames)
    {
        samples.resize((size_t)frames * channels);
        for (int f = 0; f < frames; f++)
            for (int c = 0; c < channels; c++)
                samples[(size_t)f * channels + c] = pattern(c, written + f);
        AudioBuffer b = {};
        b.data = (unsigned char *)samples.data();
        b.size = frames * channels * 2;
        b.num_channels = channels;
        ASSERT_EQ(r.WriteAudio(&b), 0);
        written += (uint64_t)frames;
    }

    /* As the playback does: tops the device up to `level` queued frames, for `ms`. */
    void feed(AudioRender &r, int level, int ms)
    {
        const int64_t end = mono_us() + (int64_t)ms * 1000;
        while (mono_us() < end) {
            while (r.GetNumFramesQueuedInAlsa() < level && r.GetNumAudFramesAvailToWrite() >= kBufFrames)
                write(r);
            usleep(5000);
        }
    }
};

/* A board root on tmpfs with the sound card and /dev/gv7600. */
class Board {
public:
    explicit Board(const std::string &description = "")
    {
        char t[] = "/dev/shm/aloop_render_XXXXXX";
        if (!mkdtemp(t))
            return;
        root_ = t;
        if (mkdir((root_ + "/.board").c_str(), 0755) != 0)
            return;
        std::ofstream(root_ + "/.board/board.conf") << description;
        setenv("TVO_ROOT", root_.c_str(), 1);
        static const int registered = tvo_gv7600_register(TVO_GV7600_DEVICE);
        tvo_gv7600_reset();
        ok_ = registered == 0 && tvo_fpga_proc_create() == 0 && tvo_board_alsa_setup() == 0;
    }
    ~Board()
    {
        tvo_gv7600_reset();
        unsetenv("TVO_ROOT");
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        if (!root_.empty())
            (void)system(("rm -rf '" + root_ + "'").c_str());
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    bool ok() const { return ok_; }
    const std::string &root() const { return root_; }
    void command(const std::string &line) const
    {
        std::ofstream(root_ + "/.board/alsa.ctl", std::ios::app) << line << "\n";
    }
    /* Recording of the first (0) or second (1) playback device. */
    std::string air(int dev) const { return root_ + (dev == 0 ? "/out/air.wav" : "/out/air2.wav"); }

private:
    std::string root_;
    bool ok_ = false;
};

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(tvo_log_init(), 0); }
};
const auto *const kLogEnv = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

int count_lines(const TvoLogCapture &cap, int priority, const std::string &text)
{
    int n = 0;
    for (const auto &l : cap.Lines())
        n += l.first == priority && l.second.find(text) != std::string::npos;
    return n;
}

/* ----------------------------------------------------------------------------- channels */

/* Output channels of the devices in order (first device's, then the second's) and the input
 * channel each must carry. */
struct LayoutCase {
    int channels;
    std::vector<int> dev_channels;
    std::vector<int> input_of_output;
};

const LayoutCase kLayouts[] = {
    {2, {2}, {0, 1}},
    {4, {4}, {0, 1, 2, 3}},
    {6, {4, 2}, {0, 1, 3, 4, 2, 5}},
    {8, {4, 4}, {0, 1, 4, 5, 2, 3, 6, 7}},
};

/* Per channel (1-based) minimum and maximum sample as ffmpeg's astats reads the file. */
std::map<int, std::pair<double, double>> ffmpeg_levels(const std::string &wav)
{
    std::istringstream in(aloop_test::run_output("ffmpeg -hide_banner -nostats -i '" + wav + "' -af astats -f null - 2>&1"));
    std::map<int, std::pair<double, double>> out;
    std::string line;
    int ch = 0;
    while (std::getline(in, line)) {
        size_t p;
        if ((p = line.find("Channel: ")) != std::string::npos)
            ch = atoi(line.c_str() + p + 9);
        else if (ch && (p = line.find("Min level: ")) != std::string::npos)
            out[ch].first = atof(line.c_str() + p + 11);
        else if (ch && (p = line.find("Max level: ")) != std::string::npos)
            out[ch].second = atof(line.c_str() + p + 11);
        else if (line.find("Overall") != std::string::npos)
            ch = 0;
    }
    return out;
}

TEST(AudioRender, SpreadsTheChannelsOverTheDevicesAsMappedAndWritesEachBufferWhole)
{
    constexpr int kBuffers = 4;
    const uint64_t total = (uint64_t)kBuffers * kBufFrames;
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE("channels " + std::to_string(c.channels));
        Board board;
        ASSERT_TRUE(board.ok());
        {
            AudioRender r(c.channels, 0);
            EXPECT_EQ(r.NumOutBufs(), (int)c.dev_channels.size());
            Source s(c.channels, tone);
            s.write(r);
            EXPECT_EQ(r.GetNumFramesQueuedInAlsa(), kBufFrames); /* the whole buffer, before any start */
            for (int k = 1; k < kBuffers; k++)
                s.write(r);
            EXPECT_EQ(r.GetNumFramesQueuedInAlsa(), (int)total);
            r.RenderStart();
            for (size_t d = 0; d < c.dev_channels.size(); d++)
                EXPECT_TRUE(wait_for([&] { return load_wav(board.air((int)d)).frames() >= total; }, 3000)) << d;
        }
        EXPECT_NE(access(board.air(1).c_str(), F_OK) == 0, c.dev_channels.size() == 1);

        int g = 0;
        for (size_t d = 0; d < c.dev_channels.size(); d++) {
            Wav w = load_wav(board.air((int)d));
            ASSERT_TRUE(w.ok);
            ASSERT_EQ(w.info.channels, (unsigned)c.dev_channels[d]);
            EXPECT_EQ(w.info.rate, (unsigned)kRate);
            EXPECT_EQ(w.frames(), total); /* nothing lost, nothing added */
            auto levels = ffmpeg_levels(board.air((int)d));
            for (int j = 0; j < c.dev_channels[d]; j++, g++) {
                const int in = c.input_of_output[g];
                size_t wrong = 0;
                for (size_t f = 0; f < w.frames(); f++)
                    wrong += w.at(f, j) != tone(in, f);
                EXPECT_EQ(wrong, 0u) << "device " << d << " channel " << j << " should carry input " << in;
                EXPECT_EQ(levels[j + 1].first, (in + 1) * 1000.0) << "ffmpeg, device " << d << " channel " << j;
                EXPECT_EQ(levels[j + 1].second, (in + 1) * 1000.0 + 499) << "ffmpeg, device " << d << " channel " << j;
            }
        }
    }
}

/* ------------------------------------------------------------------------ channel status */

struct AcsCase {
    const char *name;
    int ac3;
    int drop_writes; /* writes the transmitter drops (unconfirmed), -1: all */
    int expected_writes;
};

/* 14 s of buffers: writes due at 0, 3, 6, 9 and 12 s until three were confirmed. */
const AcsCase kAcsCases[] = {
    {"PCM mode never writes", 0, 0, 0},
    {"confirmed at once", 1, 0, 3},
    {"first write dropped", 1, 7, 4},
    {"never confirmed", 1, -1, 5},
};

TEST(AudioRender, ChannelStatusBitsOnlyInAc3ModeThreeSecondsApartUntilThreeConfirmations)
{
    constexpr int kChannels = 4;
    constexpr uint64_t kFrames = 14ull * kRate;
    constexpr uint64_t kThreeSeconds = 3ull * kRate;
    for (const AcsCase &c : kAcsCases) {
        SCOPED_TRACE(c.name);
        Board board;
        ASSERT_TRUE(board.ok());
        if (c.drop_writes)
            tvo_gv7600_set_fault(TVO_GV7600_DROP_WRITES, c.drop_writes);
        AudioRender r(kChannels, c.ac3);
        Source s(kChannels, tone);
        /* the device is not started: its buffer holds the seconds that count as played */
        ASSERT_GE(r.GetNumAudFramesAvailToWrite(), (int)kFrames);
        std::vector<uint64_t> at; /* frames written before each channel-status write */
        unsigned reads = 0, writes = 0;
        while (s.written < kFrames) {
            const uint64_t before = s.written;
            s.write(r);
            unsigned now_reads = 0;
            tvo_gv7600_counts(&now_reads, &writes);
            for (; reads < now_reads; reads += 6)
                at.push_back(before); /* each write is read back: six registers */
        }
        EXPECT_EQ(reads % 6, 0u);
        ASSERT_EQ((int)at.size(), c.expected_writes);
        for (size_t k = 0; k < at.size(); k++) {
            if (k == 0) {
                EXPECT_EQ(at[0], 0u); /* at the first write */
                continue;
            }
            EXPECT_GE(at[k] - at[k - 1], kThreeSeconds) << k;
            EXPECT_LT(at[k] - at[k - 1], kThreeSeconds + kBufFrames) << k; /* not later than due */
        }
        const bool confirmed = c.ac3 && c.drop_writes >= 0;
        EXPECT_EQ(tvo_gv7600_peek(0x820), confirmed ? 0x83 : 0);
        for (unsigned reg = 0x821; reg <= 0x825; reg++)
            EXPECT_EQ(tvo_gv7600_peek(reg), 0) << reg;
        EXPECT_EQ(tvo_gv7600_peek(0x802), confirmed ? 1 : 0);
    }
}

/* ------------------------------------------------------------------------------ rewinds */

TEST(AudioRender, RewindTakesBackAtMostWhatTheDevicesCanRewind)
{
    Board board;
    ASSERT_TRUE(board.ok());
    AudioRender r(8, 0);
    Source s(8, tone);
    for (int k = 0; k < 10; k++)
        s.write(r);
    struct Step {
        int request, rewound, queued_after;
    } steps[] = {
        {1000, 1000, 10 * kBufFrames - 1000},
        {0, 0, 10 * kBufFrames - 1000},
        {100000, 10 * kBufFrames - 1000, 0}, /* larger than what is queued */
        {500, 0, 0},
    };
    for (const Step &st : steps) {
        EXPECT_EQ(r.RewindAlsaAudFrames(st.request), st.rewound) << st.request;
        EXPECT_EQ(r.GetNumFramesQueuedInAlsa(), st.queued_after) << st.request;
    }
    /* what is written next takes the place of what was taken back, on both devices */
    s.written = 0;
    s.write(r);
    r.RenderStart();
    for (int d = 0; d < 2; d++)
        EXPECT_TRUE(wait_for([&] { return load_wav(board.air(d)).frames() >= (size_t)kBufFrames; }, 3000)) << d;
    for (int d = 0; d < 2; d++) {
        Wav w = load_wav(board.air(d));
        ASSERT_EQ(w.frames(), (size_t)kBufFrames) << d;
        EXPECT_EQ(w.at(kBufFrames - 1, 0), tone(d == 0 ? 0 : 2, kBufFrames - 1)) << d;
    }
}

/* ---------------------------------------------------------------------------------- pace */

TEST(AudioRender, QueuedFramesFallAtTheRateOnceStarted)
{
    Board board;
    ASSERT_TRUE(board.ok());
    AudioRender r(2, 0);
    Source s(2, tone);
    while (s.written < 2ull * kRate)
        s.write(r);
    /* a reading with the time bracket in which it was taken */
    struct Reading {
        int64_t lo, hi;
        int queued;
    };
    auto read = [&] {
        Reading x = {};
        for (int i = 0; i < 100; i++) {
            x.lo = mono_us();
            x.queued = r.GetNumFramesQueuedInAlsa();
            x.hi = mono_us();
            if (x.hi - x.lo < 100)
                break;
        }
        return x;
    };
    r.RenderStart();
    const Reading a = read();
    usleep(1000000);
    const Reading b = read();
    const double fell = a.queued - b.queued;
    /* frames are whole: 2 of slack */
    EXPECT_GE(fell, (double)(b.lo - a.hi) * kRate / 1e6 - 2);
    EXPECT_LE(fell, (double)(b.hi - a.lo) * kRate / 1e6 + 2);
}

/* ------------------------------------------------------------------------------ underruns */

/* The frames of the recording, with the positions where they jump (frames that never played). */
std::vector<size_t> jumps(const Wav &w)
{
    std::vector<size_t> at;
    for (size_t f = 1; f < w.frames(); f++)
        if (counter_frame(w, f) != counter_frame(w, f - 1) + 1)
            at.push_back(f);
    return at;
}

TEST(AudioRender, UnderrunSeenByAWriteIsMendedAndTheBufferWrittenWhole)
{
    Board board;
    ASSERT_TRUE(board.ok());
    TvoLogCapture cap(kCat);
    AudioRender r(2, 0);
    Source s(2, counter);
    while (s.written < (uint64_t)kRate / 2)
        s.write(r);
    r.RenderStart();
    board.command("underrun APP32,2");
    /* writes only, as the playback between its queries: one of them meets the underrun (a
     * buffer every 10 ms stays far from filling the device) */
    uint64_t met = 0;
    const int64_t end = mono_us() + 1000000;
    while (!cap.Has(300, "playback avail update failed with error -32") && mono_us() < end) {
        met = s.written;
        s.write(r);
        usleep(10000);
    }
    ASSERT_TRUE(cap.Has(300, "playback avail update failed with error -32"));
    EXPECT_EQ(count_lines(cap, 600, "ALSA reopen complete SUCCESS:plughw:APP32,2"), 1);
    /* the fresh device took the buffer and started: it plays on while fed */
    EXPECT_LE(r.GetNumFramesQueuedInAlsa(), kBufFrames);
    s.feed(r, kRate / 4, 400);
    Wav w;
    std::vector<size_t> j;
    EXPECT_TRUE(wait_for(
        [&] {
            w = load_wav(board.air(0));
            j = jumps(w);
            return j.size() == 1 && w.frames() - j[0] >= (size_t)kRate / 4;
        },
        1000));
    ASSERT_EQ(j.size(), 1u); /* what was queued at the underrun never played */
    EXPECT_EQ(counter_frame(w, j[0]), met); /* the buffer that met it played whole */
}

TEST(AudioRender, UnderrunSeenByAQueryIsMendedThereAndTheNextWriteRestarts)
{
    Board board;
    ASSERT_TRUE(board.ok());
    TvoLogCapture cap(kCat);
    AudioRender r(2, 0);
    Source s(2, counter);
    while (s.written < (uint64_t)kRate)
        s.write(r);
    r.RenderStart();
    board.command("underrun APP32,2");
    /* a second of audio is queued: the count reaches 0 within the wait only by the underrun */
    ASSERT_TRUE(wait_for([&] { return r.GetNumFramesQueuedInAlsa() == 0; }, 500));
    EXPECT_TRUE(cap.Has(300, "playback avail update failed with error -32"));
    EXPECT_EQ(count_lines(cap, 600, "ALSA reopen complete SUCCESS"), 1);
    s.write(r);
    const int after = r.GetNumFramesQueuedInAlsa();
    EXPECT_TRUE(wait_for([&] { return r.GetNumFramesQueuedInAlsa() < after; }, 500)); /* restarted */
}

TEST(AudioRender, QueriesFromAnotherThreadDoNotRaceTheMending)
{
    Board board;
    ASSERT_TRUE(board.ok());
    TvoLogCapture cap(kCat);
    AudioRender r(8, 0);
    Source s(8, counter);
    while (s.written < (uint64_t)kRate / 2)
        s.write(r);
    r.RenderStart();

    std::atomic<bool> stop{false};
    std::atomic<int> queries{0}, out_of_range{0};
    std::thread engine([&] {
        while (!stop) {
            const int q = r.GetNumFramesQueuedInAlsa();
            out_of_range += q < 0 || q > 4 * 192000; /* the first device's buffer */
            queries++;
        }
    });
    constexpr int kUnderruns = 5;
    for (int k = 1; k <= kUnderruns; k++) {
        board.command("underrun APP32,2");
        const int64_t end = mono_us() + 2000000;
        while (count_lines(cap, 600, "ALSA reopen complete SUCCESS:plughw:APP32,2") < k && mono_us() < end)
            s.feed(r, kRate / 4, 10);
        ASSERT_GE(count_lines(cap, 600, "ALSA reopen complete SUCCESS:plughw:APP32,2"), k);
    }
    s.feed(r, kRate / 4, 100);
    stop = true;
    engine.join();
    EXPECT_GT(queries.load(), 0);
    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_EQ(count_lines(cap, 300, "playback avail update failed with error -32"),
              count_lines(cap, 600, "ALSA reopen complete SUCCESS:plughw:APP32,2"));
}

/* ------------------------------------------------------------------------- exit statuses */

struct ExitCase {
    const char *name;
    const char *description; /* board.conf */
    int channels;
    const char *command; /* control line once playing */
    int status;          /* exit status, or -SIGABRT */
    std::vector<const char *> texts;
    int devices_opened;
};

const ExitCase kExits[] = {
    {"device cannot be opened", "alsa_fault=open APP32,2\n", 2, nullptr, 2, {"snd_pcm_open failed"}, 0},
    {"second device cannot be opened", "alsa_fault=open APP32,3\n", 8, nullptr, 2, {"snd_pcm_open failed"}, 1},
    {"device cannot be set up", "alsa_fault=setup APP32,2\n", 4, nullptr, 3, {"alsa_init_handle FAILED"}, 0},
    {"device cannot be started", "alsa_fault=start APP32,3\n", 6, nullptr, 1,
     {"pcm start failed for play back with err code -5", "Err: Input/output error"}, 2},
    {"underrun", "", 2, "underrun APP32,2", 0,
     {"playback avail update failed with error -32", "ALSA reopen complete SUCCESS:plughw:APP32,2"}, 1},
    {"no map for 3 channels", "", 3, nullptr, -SIGABRT,
     {"ERROR: (Render)Audio Map Not Defined for channels:3 #outBuf:1 #inBuf:1.\n"}, 1},
    {"no map for 5 channels", "", 5, nullptr, -SIGABRT,
     {"ERROR: (Render)Audio Map Not Defined for channels:5 #outBuf:2 #inBuf:1.\n"}, 2},
};

/* Runs `body` in a child process with its standard output and error in `out`; its status. */
int in_child(const std::string &out, const std::function<void()> &body)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setvbuf(stdout, nullptr, _IONBF, 0);
        body();
        _exit(0);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1000;
    return WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1000;
}

TEST(AudioRender, FailuresEndTheProcessWithTheirStatusAndAnUnderrunDoesNot)
{
    for (const ExitCase &c : kExits) {
        SCOPED_TRACE(c.name);
        Board board(c.description);
        ASSERT_TRUE(board.ok());
        const std::string out = board.root() + "/child.out";
        const int status = in_child(out, [&] {
            AudioRender r(c.channels, 0);
            Source s(c.channels, counter);
            while (s.written < (uint64_t)kRate / 2)
                s.write(r);
            r.RenderStart();
            if (c.command)
                board.command(c.command);
            s.feed(r, kRate / 4, 1000);
            /* let what is queued play out */
            wait_for([&] { return r.GetNumFramesQueuedInAlsa() < kBufFrames; }, 1000);
        });
        const std::string text = read_file(out);
        EXPECT_EQ(status, c.status) << text;
        for (const char *t : c.texts)
            EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
        int opened = 0;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);)
            opened += l == "ALSA setup complete SUCCESS:aud_render_init";
        EXPECT_EQ(opened, c.devices_opened);
        if (c.status == 0) {
            /* the audio went on after the underrun until the end */
            Wav w = load_wav(board.air(0));
            ASSERT_TRUE(w.ok);
            auto j = jumps(w);
            ASSERT_EQ(j.size(), 1u);
            EXPECT_GE(w.frames() - j[0], (size_t)kRate / 2);
        }
    }
}

} // namespace
