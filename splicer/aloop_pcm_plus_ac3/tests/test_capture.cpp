/* The audio capture on the simulated board's sound card: what the card captured reaches the
 * live pipe unchanged and stamped with its capture time, and trigger detection is told where
 * the very same samples are; AC-3 mode and spotd route it elsewhere; the device's faults (in
 * child processes, as they end the process); the level monitor driven buffer by buffer. */
#include "aloop_capture.h"
#include "aloop_test_support.h"
#include "aud_new_buf.h"
#include "gain_estimator.h"
#include "tvo_board.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"
#include "tvo_msgq.h"
#include "tvo_relay.h"
#include "tvo_time.h"
#include "tvo_wav.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using aloop_test::read_file;
using aloop_test::run;
using aloop_test::ScratchDir;

namespace {

constexpr int kRate = 48000;
const char *const kDevice = "plughw:APP32,1";
constexpr double kPeriodMs = 1024 * 1000.0 / kRate; /* the period the capture asks */

int64_t mono_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

bool wait_for(const std::function<bool()> &done, int ms)
{
    const int64_t end = mono_us() + (int64_t)ms * 1000;
    while (!done()) {
        if (mono_us() > end)
            return false;
        usleep(2000);
    }
    return true;
}

std::string text_of(const std::string &path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

/* ---------------------------------------------------------------- input files */

struct Wav {
    std::vector<uint8_t> bytes;
    tvo_wav_info info = {};
    bool ok = false;
    size_t frames() const { return ok ? info.data_bytes / (2 * info.channels) : 0; }
    int16_t at(size_t f, unsigned c) const
    {
        int16_t v;
        memcpy(&v, bytes.data() + info.data_offset + ((f % frames()) * info.channels + c) * 2, 2);
        return v;
    }
};

Wav load_wav(const std::string &path)
{
    Wav w;
    w.bytes = read_file(path);
    w.ok = tvo_wav_parse(w.bytes.data(), w.bytes.size(), &w.info) == 0 && w.info.data_bytes > 0;
    return w;
}

void write_wav(const std::string &path, unsigned channels, const std::vector<uint8_t> &data)
{
    uint8_t h[TVO_WAV_HEADER_BYTES];
    tvo_wav_header(h, channels, kRate, (uint32_t)data.size());
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)h, sizeof h);
    f.write((const char *)data.data(), (std::streamsize)data.size());
}

/* sox: a rising tone of its own on every channel, so that no stretch of a channel repeats and
 * no two channels are alike. */
bool make_tone_wav(const std::string &path, int channels, int seconds)
{
    std::string cmd = "sox -q -n -r 48000 -b 16 -c " + std::to_string(channels) + " '" + path + "' synth " +
                      std::to_string(seconds);
    for (int c = 0; c < channels; c++)
        cmd += " sine " + std::to_string(200 + 100 * c) + "-" + std::to_string(2000 + 1000 * c);
    return run(cmd + " vol 0.8") == 0;
}

/* Frame f of a counting input: its number on channels 0 (low 16 bits) and 1 (high bits). */
std::vector<uint8_t> counting_frames(size_t frames)
{
    std::vector<uint8_t> d(frames * 4);
    for (size_t f = 0; f < frames; f++) {
        const uint16_t w[2] = {(uint16_t)f, (uint16_t)(f >> 16)};
        memcpy(d.data() + f * 4, w, 4);
    }
    return d;
}
uint32_t frame_number(const int16_t *frame) { return (uint32_t)(uint16_t)frame[0] | (uint32_t)(uint16_t)frame[1] << 16; }

/* ---------------------------------------------------------------- the detection queue */

struct Notice {
    uintptr_t addr = 0;
    int values = 0;
    int64_t ts = 0;
    int64_t received_ms = 0;
    std::vector<int16_t> samples; /* read in place on arrival, as the trigger task does */
};

/* The trigger task's end of /com.telvo.rova.splicer.fpdetect (64 x 2048, as it creates it). */
class DetectionQueue {
public:
    DetectionQueue()
    {
        mq_unlink(ALOOP_FPDETECT_QUEUE);
        struct mq_attr a = {};
        a.mq_maxmsg = 64;
        a.mq_msgsize = 2048;
        q_ = mq_open(ALOOP_FPDETECT_QUEUE, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &a);
    }
    ~DetectionQueue()
    {
        mq_close(q_);
        mq_unlink(ALOOP_FPDETECT_QUEUE);
    }
    bool ok() const { return q_ != (mqd_t)-1; }

    /* Takes every waiting notice; false on a message that is not a well-formed notice. */
    bool Poll(std::vector<Notice> *out)
    {
        char msg[2048];
        unsigned prio = 99;
        ssize_t n;
        while ((n = mq_receive(q_, msg, sizeof msg, &prio)) > 0) {
            if (prio != 0 || msg[n - 1] != '\0' || strncmp(msg, "aud_new_buf ", 12) != 0)
                return false;
            aud_new_buf_taken();
            Notice k;
            char *p = msg + strlen("aud_new_buf");
            k.addr = (uintptr_t)strtoul(p, &p, 10);
            k.values = (int)strtoul(p, &p, 10);
            k.ts = (int64_t)strtoull(p, &p, 10);
            k.received_ms = (int64_t)tvo_monotonic_ms();
            if (*p != '\0' || k.values < 0)
                return false;
            const int16_t *s = reinterpret_cast<const int16_t *>(k.addr);
            k.samples.assign(s, s + k.values);
            out->push_back(std::move(k));
        }
        return true;
    }

private:
    mqd_t q_ = (mqd_t)-1;
};

/* Everything the pipe holds, read as the playback reads it; the time of each read's first frame. */
struct PipeRead {
    std::vector<int16_t> samples;
    std::vector<std::pair<size_t, int64_t>> stamps; /* frame position, time stamp */
};
PipeRead drain(AudioAes3ToAes3Pipe &pipe)
{
    PipeRead r;
    const int ch = pipe.GetNumChannels();
    for (;;) {
        const int bytes = std::min(pipe.NumBytesAvailToRead(), kAudioPipeMaxRwFrames * ch * 2);
        if (bytes <= 0)
            break;
        AudioBuffer b = {};
        if (pipe.ReadBuffer(&b, bytes) != 0)
            break;
        r.stamps.emplace_back(r.samples.size() / ch, b.timestamp_ms);
        const int16_t *s = (const int16_t *)b.data;
        r.samples.insert(r.samples.end(), s, s + b.size / 2);
        pipe.ReadBufferDone(&b);
    }
    return r;
}

/* ---------------------------------------------------------------- the board */

class Global : public ::testing::Environment {
public:
    void SetUp() override { tvo_log_init(); }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new Global);

/* A board root on tmpfs with its sound card; the level monitor starts afresh in each test. */
class Board : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string root;

    void SetUp() override
    {
        root = dir.path();
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(mkdir((root + "/.board").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/etc").c_str(), 0755), 0);
        setenv("TVO_ROOT", root.c_str(), 1);
        audio_monitor_reset();
    }
    void TearDown() override
    {
        audio_monitor_reset();
        unsetenv("TVO_ROOT");
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    void boot(const std::string &description)
    {
        std::ofstream(root + "/.board/board.conf") << description;
        ASSERT_EQ(tvo_board_alsa_setup(), 0);
    }
    void command(const std::string &line) const
    {
        std::ofstream(root + "/.board/alsa.ctl", std::ios::app) << line << "\n";
    }
    std::string peak_file() const { return root + AUDIO_MONITOR_PEAK_FILE; }
};

/* ------------------------------------------------------------------ capture path */

class CapturePath : public Board, public ::testing::WithParamInterface<int> {};

/* The card's frames reach the live pipe unchanged, every buffer is announced with the address
 * of the very samples the pipe got, and each stamp is the capture time of the buffer's first
 * frame on the card's clock (frame n was captured n / 48 kHz after the start). */
TEST_P(CapturePath, FramesReachTheLivePipeUnchangedAndAreAnnouncedWithTheirCaptureTime)
{
    const int ch = GetParam();
    const std::string in = root + "/in.wav";
    ASSERT_TRUE(make_tone_wav(in, ch, 2));
    const Wav wav = load_wav(in);
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.info.channels, (unsigned)ch);
    boot("audio_in=in.wav\n");
    DetectionQueue q;
    ASSERT_TRUE(q.ok()) << strerror(errno);

    aloop_capture_ctxt_t *ctx = aloop_capture_init(kRate, ch, kDevice);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->period_size, 1024u);
    EXPECT_GT(ctx->buffer_size, (snd_pcm_uframes_t)(10 * kRate)); /* notices stay readable */

    /* A read that may take nothing starts the card and takes nothing: the start is bracketed. */
    AudioBuffer first = {};
    const int64_t lo = mono_us();
    ASSERT_EQ(aloop_capture_audio(ctx, 0, &first), 0);
    const int64_t hi = mono_us();
    EXPECT_EQ(first.size, 0);
    EXPECT_EQ(ctx->total_frames, 0);

    AudioAes3ToAes3Pipe live(ch, 5000);
    std::vector<Notice> notices;
    size_t announced = 0;
    {
        AudioCaptureMain cap(ch, ctx, &live, nullptr, true);
        ASSERT_EQ(cap.StartTask(), 0);
        EXPECT_TRUE(wait_for(
            [&] {
                EXPECT_TRUE(q.Poll(&notices));
                announced = 0;
                for (const Notice &n : notices)
                    announced += n.values;
                return announced >= (size_t)kRate * ch;
            },
            5000));
        cap.StopTask();
        EXPECT_FALSE(cap.Running());
    }
    ASSERT_TRUE(q.Poll(&notices));
    const PipeRead pipe = drain(live);
    const int64_t total = ctx->total_frames;

    /* every notice: whole frames; together exactly what the pipe got, which is the input */
    std::vector<int16_t> told;
    for (const Notice &n : notices) {
        EXPECT_GT(n.values, 0);
        EXPECT_EQ(n.values % ch, 0);
        told.insert(told.end(), n.samples.begin(), n.samples.end());
    }
    ASSERT_EQ(pipe.samples.size(), told.size());
    EXPECT_TRUE(pipe.samples == told) << "the notices point at other samples than the pipe's";
    EXPECT_EQ((int64_t)pipe.samples.size(), total * ch);
    size_t wrong = 0;
    for (size_t i = 0; i < pipe.samples.size(); i++)
        wrong += pipe.samples[i] != wav.at(i / ch, (unsigned)(i % ch));
    EXPECT_EQ(wrong, 0u) << "of " << pipe.samples.size() << " samples";

    /* stamps: within a period of the card's time of the first frame; and the whole buffer was
     * captured before it was announced (a stamp taken at the read would be its end) */
    auto expect_capture_time = [&](size_t frame, int64_t ts, const char *what) {
        const double t_lo = (lo + frame * 1e6 / kRate) / 1000.0, t_hi = (hi + frame * 1e6 / kRate) / 1000.0;
        EXPECT_GE((double)ts, t_lo - kPeriodMs) << what << " at frame " << frame;
        EXPECT_LE((double)ts, t_hi + kPeriodMs) << what << " at frame " << frame;
    };
    size_t frame = 0;
    for (const Notice &n : notices) {
        expect_capture_time(frame, n.ts, "notice");
        const size_t frames = (size_t)n.values / ch;
        EXPECT_LE((double)n.ts + frames * 1000.0 / kRate, (double)n.received_ms + 1.0) << "frame " << frame;
        frame += frames;
    }
    for (const auto &s : pipe.stamps)
        expect_capture_time(s.first, s.second, "pipe");
    aloop_capture_deinit(ctx);
}

INSTANTIATE_TEST_SUITE_P(Channels, CapturePath, ::testing::Values(2, 8),
                         [](const auto &info) { return std::to_string(info.param) + "ch"; });

/* A pipe with no room makes the capture take nothing (no empty buffer is written or
 * announced); the card keeps the frames, and once there is room they come, from the first. */
TEST_F(Board, AFullPipeTakesNothingUntilItHasRoom)
{
    const std::string in = root + "/in.wav";
    ASSERT_TRUE(make_tone_wav(in, 2, 2));
    const Wav wav = load_wav(in);
    ASSERT_TRUE(wav.ok);
    boot("audio_in=in.wav\n");
    DetectionQueue q;
    ASSERT_TRUE(q.ok());
    TvoLogCapture log("com.telvo.rova.audio_classes");

    AudioAes3ToAes3Pipe live(2, 5000);
    std::vector<uint8_t> fill((size_t)live.NumBytesAvailToWrite(), 0x55);
    AudioBuffer rec = aloop_test::record(fill, 2, 1);
    ASSERT_EQ(live.WriteBuffer(&rec), 0);
    ASSERT_EQ(live.NumBytesAvailToWrite(), 0);

    aloop_capture_ctxt_t *ctx = aloop_capture_init(kRate, 2, kDevice);
    ASSERT_NE(ctx, nullptr);
    AudioCaptureMain cap(2, ctx, &live, nullptr, true);
    ASSERT_EQ(cap.StartTask(), 0);
    usleep(300000); /* some 15 passes of the thread, with nothing to take */
    std::vector<Notice> notices;
    ASSERT_TRUE(q.Poll(&notices));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(live.NumBytesAvailToRead(), (int)fill.size());
    EXPECT_TRUE(cap.Running());

    /* room for one read of the playback */
    AudioBuffer b = {};
    ASSERT_EQ(live.ReadBuffer(&b, kAudioPipeMaxRwFrames * 4), 0);
    live.ReadBufferDone(&b);
    ASSERT_TRUE(wait_for([&] { return q.Poll(&notices) && !notices.empty(); }, 2000));
    cap.StopTask();
    ASSERT_TRUE(q.Poll(&notices));
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(notices[0].values, kAudioPipeMaxRwFrames * 2);
    size_t wrong = 0;
    for (size_t i = 0; i < notices[0].samples.size(); i++)
        wrong += notices[0].samples[i] != wav.at(i / 2, (unsigned)(i % 2));
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ctx->total_frames, kAudioPipeMaxRwFrames);
    for (const auto &l : log.Lines())
        EXPECT_EQ(l.second.find("SOME MAJOR ERROR"), std::string::npos) << l.second;
    aloop_capture_deinit(ctx);
}

/* Where the captured audio goes: splicer announces PCM and feeds the level monitor; spotd only
 * fills the live pipe; in AC-3 mode the buffers also go to the AC-3 pipe, whose frames are then
 * the input's, and detection gets nothing from the capture. */
TEST_F(Board, CapturedAudioGoesToThePipesTheModeNames)
{
    aloop_test::Ac3Stream ac3;
    ASSERT_TRUE(aloop_test::make_ac3_stream(dir, 192, ac3));
    const std::string in = root + "/bursts.wav";
    write_wav(in, 2, ac3.bursts);
    const Wav wav = load_wav(in);
    ASSERT_TRUE(wav.ok);

    struct Case {
        const char *name;
        bool ac3_mode;
        bool announce;
        bool notices;
    } cases[] = {
        {"splicer, PCM", false, true, true},
        {"spotd", false, false, false},
        {"splicer, AC-3", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        audio_monitor_reset();
        unlink(peak_file().c_str());
        /* a board of its own: the input starts at its first frame */
        const std::string sub = root + "/" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((sub + "/.board").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((sub + "/etc").c_str(), 0755), 0);
        setenv("TVO_ROOT", sub.c_str(), 1);
        snd_config_update_free_global();
        std::ofstream(sub + "/.board/board.conf") << "audio_in=" << in << "\n";
        ASSERT_EQ(tvo_board_alsa_setup(), 0);

        DetectionQueue q;
        ASSERT_TRUE(q.ok());
        AudioAes3ToAes3Pipe live(2, 5000);
        AudioAes3ToAc3Pipe ac3_pipe(2, 5000);
        aloop_capture_ctxt_t *ctx = aloop_capture_init(kRate, 2, kDevice);
        ASSERT_NE(ctx, nullptr);
        {
            AudioCaptureMain cap(2, ctx, &live, c.ac3_mode ? &ac3_pipe : nullptr, c.announce);
            ASSERT_EQ(cap.StartTask(), 0);
            EXPECT_TRUE(wait_for([&] { return live.NumBytesAvailToRead() >= kRate / 2 * 4; }, 3000));
        }
        std::vector<Notice> notices;
        ASSERT_TRUE(q.Poll(&notices));
        const PipeRead pcm = drain(live);
        size_t wrong = 0;
        for (size_t i = 0; i < pcm.samples.size(); i++)
            wrong += pcm.samples[i] != wav.at(i / 2, (unsigned)(i % 2));
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(!notices.empty(), c.notices);
        struct stat st;
        EXPECT_EQ(stat((sub + AUDIO_MONITOR_PEAK_FILE).c_str(), &st) == 0, c.notices) << "monitor started";

        /* the AC-3 pipe hands out the frames of the bursts captured */
        const int frames = ac3_pipe.NumBytesAvailToRead() / ac3.frame_bytes;
        if (c.ac3_mode) {
            EXPECT_GE(frames, 10); /* 0.5 s of 32 ms frames, less the one under way */
            for (int k = 0; k < frames; k++) {
                AudioBuffer b = {};
                ASSERT_EQ(ac3_pipe.ReadBuffer(&b, ac3.frame_bytes), 0);
                EXPECT_EQ(memcmp(b.data, ac3.frame(k % ac3.frames()), ac3.frame_bytes), 0) << "frame " << k;
                ac3_pipe.ReadBufferDone(&b);
            }
        } else {
            EXPECT_EQ(ac3_pipe.Aes3BytesAvailToRead(), 0);
        }
        aloop_capture_deinit(ctx);
        setenv("TVO_ROOT", root.c_str(), 1);
    }
}

/* ------------------------------------------------------------------ device faults */

struct FaultCase {
    const char *name;
    const char *fault;   /* board description line, in force from the start */
    const char *command; /* control line once the capture runs */
    bool aborts;
    const char *log;     /* ",<priority>, <category>, <text>" of the child's log */
    bool keepalive;      /* the fatal keepalive went out first */
};

const FaultCase kFaults[] = {
    {"open", "alsa_fault=open APP32,1", nullptr, true,
     ",ERROR, com.telvo.rova.audio_classes, snd_pcm_open for plughw:APP32,1 FAILED.. ABORTING", true},
    {"start", "alsa_fault=start APP32,1", nullptr, true,
     ",FATAL, com.telvo.rova.audio_classes, start failed for capture pcm with error code -5..ABORTING", true},
    {"overrun", "", "overrun APP32,1", true, ",ERROR, com.telvo.rova.audio_classes, OverRun:plughw:APP32,1:Audio Capture",
     false},
    {"stall", "", "stall APP32,1 2000", false, nullptr, false},
};

const __relay_init_params_t kRelayStates = {1, 2, 3, 11, 12, 13, 31};

/* What the capture gave in a child that lived: the input's frame numbers in the pipe. */
struct ChildReport {
    int jumps = -1;
    long long lost = 0, before = 0, after = 0;
    long long pipe_values = 0, notice_values = 0, empty_notices = 0;
    long long stamp_spread_ms = -1;
};

/* The child: capture into a pipe, read it and the notices, give the command once 0.3 s came
 * through, and after the jump 1 s more; the report goes to `report`. Exit status 0 when it
 * ran to its end. */
int child_capture(const FaultCase &c, const std::string &root, const std::string &report)
{
    DetectionQueue q;
    aloop_capture_ctxt_t *ctx = aloop_capture_init(kRate, 2, kDevice);
    if (!ctx)
        return 10;
    AudioAes3ToAes3Pipe live(2, 5000);
    AudioCaptureMain cap(2, ctx, &live, nullptr, true);
    if (cap.StartTask() != 0)
        return 11;
    std::vector<uint32_t> numbers;
    std::vector<Notice> notices;
    bool commanded = false;
    size_t jump_at = 0;
    auto take_pipe = [&] {
        const PipeRead r = drain(live);
        for (size_t i = 0; i + 1 < r.samples.size(); i += 2) {
            numbers.push_back(frame_number(&r.samples[i]));
            if (numbers.size() > 1 && !jump_at && numbers.back() != numbers[numbers.size() - 2] + 1)
                jump_at = numbers.size() - 1;
        }
    };
    const int64_t end = mono_us() + 8000000;
    while (mono_us() < end && cap.Running()) {
        usleep(5000);
        if (!q.Poll(&notices))
            return 12;
        take_pipe();
        if (!commanded && numbers.size() >= (size_t)kRate * 3 / 10 && c.command) {
            std::ofstream(root + "/.board/alsa.ctl", std::ios::app) << c.command << "\n";
            commanded = true;
        }
        if (jump_at && numbers.size() - jump_at >= (size_t)kRate)
            break;
    }
    cap.StopTask();
    if (!q.Poll(&notices))
        return 12;
    take_pipe();

    ChildReport rep;
    rep.jumps = 0;
    for (size_t i = 1; i < numbers.size(); i++)
        if (numbers[i] != numbers[i - 1] + 1) {
            rep.jumps++;
            rep.lost = (long long)numbers[i] - numbers[i - 1] - 1;
        }
    rep.before = (long long)(jump_at ? jump_at : numbers.size());
    rep.after = (long long)numbers.size() - rep.before;
    rep.pipe_values = (long long)numbers.size() * 2;
    /* frame n of the input was captured n / 48 kHz after the start: stamp - n / 48 is one
     * constant for every notice, before and after the stall */
    double lo = 1e18, hi = -1e18;
    for (const Notice &n : notices) {
        rep.notice_values += n.values;
        rep.empty_notices += n.values == 0;
        if (n.values >= 2) {
            const double d = (double)n.ts - frame_number(n.samples.data()) * 1000.0 / kRate;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    }
    rep.stamp_spread_ms = notices.empty() ? -1 : (long long)(hi - lo + 0.999);
    FILE *f = fopen(report.c_str(), "w");
    if (!f)
        return 13;
    fprintf(f, "%d %lld %lld %lld %lld %lld %lld %lld\n", rep.jumps, rep.lost, rep.before, rep.after, rep.pipe_values,
            rep.notice_values, rep.empty_notices, rep.stamp_spread_ms);
    fclose(f);
    aloop_capture_deinit(ctx);
    return 0;
}

class CaptureFaults : public Board, public ::testing::WithParamInterface<FaultCase> {};

/* A device that cannot be opened or started ends the process after the fatal keepalive, an
 * overrun ends it; a stall only loses the frames of its length, and the capture goes on. */
TEST_P(CaptureFaults, EndTheProcessOrAreRiddenOut)
{
    const FaultCase &c = GetParam();
    write_wav(root + "/in.wav", 2, counting_frames(10 * kRate));
    boot(std::string("audio_in=in.wav\n") + c.fault + "\n");
    mq_unlink(RELAY_KEEPALIVE_QUEUE);
    struct mq_attr a = {};
    a.mq_maxmsg = 16;
    a.mq_msgsize = TVO_TEXTQ_MSG_SIZE;
    const mqd_t relay = mq_open(RELAY_KEEPALIVE_QUEUE, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &a);
    ASSERT_NE(relay, (mqd_t)-1) << strerror(errno);
    const std::string log = root + "/child.log", report = root + "/child.report";

    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0)
            _exit(20);
        __relay_init_params_t states = kRelayStates;
        relay_init(&states);
        _exit(child_capture(c, root, report));
    }
    int status = 0;
    const bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    const std::string out = text_of(log);
    if (c.aborts) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << "\n" << out;
        EXPECT_NE(out.find(std::string(c.log) + "\n"), std::string::npos) << out;
    } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
    }

    std::vector<std::string> keepalives;
    char msg[TVO_TEXTQ_MSG_SIZE];
    ssize_t n;
    while ((n = mq_receive(relay, msg, sizeof msg, nullptr)) > 0)
        keepalives.emplace_back(msg);
    mq_close(relay);
    mq_unlink(RELAY_KEEPALIVE_QUEUE);
    char fatal[TVO_TEXTQ_MSG_SIZE];
    relay_format_keepalive(fatal, sizeof fatal, "splicer", RELAY_KEEPALIVE_MSECS_VALID, kRelayStates.splicer_fatal_state,
                           kRelayStates.vloop_timeout_state);
    EXPECT_EQ(keepalives, c.keepalive ? std::vector<std::string>{fatal} : std::vector<std::string>{});

    if (!c.aborts) {
        ChildReport r;
        std::ifstream in(report);
        ASSERT_TRUE((bool)(in >> r.jumps >> r.lost >> r.before >> r.after >> r.pipe_values >> r.notice_values >>
                           r.empty_notices >> r.stamp_spread_ms));
        EXPECT_EQ(r.jumps, 1);
        EXPECT_NEAR((double)r.lost, 2.0 * kRate, kRate / 1000.0) << "the stall's frames are lost, no others";
        EXPECT_GE(r.before, kRate * 3 / 10);
        EXPECT_GE(r.after, kRate) << "the capture goes on after the stall";
        EXPECT_EQ(r.notice_values, r.pipe_values) << "every buffer written is announced";
        EXPECT_EQ(r.empty_notices, 0);
        EXPECT_GE(r.stamp_spread_ms, 0);
        EXPECT_LE((double)r.stamp_spread_ms, kPeriodMs) << "stamps follow the card's clock across the stall";
        EXPECT_EQ(out.find("Unhandled ERROR"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Device, CaptureFaults, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

/* ------------------------------------------------------------------ level monitor */

/* `frames` frames of `channels` channels: `first` on channel 0, `second` on channel
 * channels / 2, loud samples on every other channel (which the monitor must not look at). */
std::vector<int16_t> frames_of(int channels, int frames, int16_t first, int16_t second)
{
    std::vector<int16_t> s((size_t)frames * channels, (int16_t)30000);
    for (int f = 0; f < frames; f++) {
        const int16_t sign = (f & 1) ? -1 : 1;
        s[(size_t)f * channels] = (int16_t)(sign * first);
        s[(size_t)f * channels + channels / 2] = (int16_t)(sign * second);
    }
    return s;
}

constexpr int kBlock = 1024;                     /* frames a buffer below */
constexpr int kBuffersPast2Min = 5760000 / kBlock + 1; /* the first count above 2 minutes */
constexpr int kBuffersPast1Min = 2880000 / kBlock + 1; /* the first count above 60 s */

class Monitor : public Board, public ::testing::WithParamInterface<int> {};

/* The left channel silent throughout, the right one from the 3000th buffer on: each is logged
 * once per two minutes of its own silence, counted in frames whatever the channel count. */
TEST_P(Monitor, TwoMinutesOfSilenceAreLoggedPerChannel)
{
    const int ch = GetParam();
    TvoLogCapture log("com.telvo.rova.audio_classes");
    const std::vector<int16_t> right_loud = frames_of(ch, kBlock, 799, 800);
    const std::vector<int16_t> both_quiet = frames_of(ch, kBlock, 799, -799);
    const int kRightQuietFrom = 3000;
    const std::string left = "AUD_MONITOR: Left audio input is silence for last 2 minutes\n";
    const std::string right = "AUD_MONITOR: Right audio input is silence for last 2 minutes\n";
    std::vector<int> left_at, right_at;
    size_t seen = 0;
    for (int i = 1; i <= 2 * kBuffersPast2Min; i++) {
        const std::vector<int16_t> &b = i <= kRightQuietFrom ? right_loud : both_quiet;
        ASSERT_EQ(audio_monitor_update(b.data(), ch, (int)b.size()), 0);
        const auto lines = log.Lines();
        for (; seen < lines.size(); seen++) {
            EXPECT_EQ(lines[seen].first, 300) << lines[seen].second;
            if (lines[seen].second == left)
                left_at.push_back(i);
            else if (lines[seen].second == right)
                right_at.push_back(i);
        }
    }
    EXPECT_EQ(left_at, (std::vector<int>{kBuffersPast2Min, 2 * kBuffersPast2Min}));
    EXPECT_EQ(right_at, (std::vector<int>{kRightQuietFrom + kBuffersPast2Min}));
}

/* The network peak is the estimator's, fed the larger monitored peak of every buffer as a
 * block of its frames; the peak file keeps what it held until 60 s of audio have passed, and
 * is then rewritten with the estimator's peak, "%-5d", every 60 s. A file that is missing or
 * does not hold a number starts the estimator at 0. A restart inside the first minute finds the
 * stored peak still there. */
TEST_P(Monitor, ThePeakFileCarriesTheEstimatorsPeakAcrossRestarts)
{
    const int ch = GetParam();
    struct Case {
        const char *name;
        const char *stored; /* file content before the start; null: no file */
        int start_peak;
    } cases[] = {
        {"no file", nullptr, 0},
        {"stored peak", "1234 ", 1234},
        {"loud stored peak", "20000", 20000},
        {"no number", "n/a", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        audio_monitor_reset();
        unlink(peak_file().c_str());
        if (c.stored)
            std::ofstream(peak_file()) << c.stored;
        EXPECT_EQ(audio_monitor_get_curr_nw_peak(), 0);
        TvoLogCapture am(AUDIO_MONITOR_CATEGORY);

        const int params[2] = {kRate, c.start_peak};
        gain_estimator_t *ref = gain_estimator_init(params);
        ASSERT_NE(ref, nullptr);
        int mismatches = 0;
        std::vector<std::string> writes;
        std::string file_before_write = "unread";
        /* a loud first minute, a quieter second one: the two writes differ */
        for (int i = 1; i <= 2 * kBuffersPast1Min; i++) {
            const bool first_minute = i <= kBuffersPast1Min;
            const int16_t l = (int16_t)((i * 37) % (first_minute ? 16000 : 3000));
            const int16_t r = (int16_t)((i * 53) % (first_minute ? 16000 : 3000));
            const std::vector<int16_t> b = frames_of(ch, kBlock, l, r);
            ASSERT_EQ(audio_monitor_update(b.data(), ch, (int)b.size()), 0);
            gain_estimator_register_peak_in_block(ref, std::max(l, r), kBlock);
            mismatches += audio_monitor_get_curr_nw_peak() != ge_get_curr_nw_peak_pcm(ref);
            if (i == kBuffersPast1Min - 1)
                file_before_write = text_of(peak_file());
            if (i == kBuffersPast1Min || i == 2 * kBuffersPast1Min) {
                char want[16];
                snprintf(want, sizeof want, "%-5d", ge_get_curr_nw_peak_pcm(ref));
                writes.push_back(want);
                EXPECT_EQ(text_of(peak_file()).substr(0, 5), want) << "buffer " << i;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(file_before_write, c.stored ? c.stored : "");
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_NE(writes[0], writes[1]);
        gain_estimator_deinit(ref);
        const auto lines = am.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::make_pair(600, std::string("Aud Monitor INITIALIZED")));
    }

    /* restart after 30 s: the stored peak is still in the file and the estimator starts from
     * it, so 5 s of quiet audio give the stored peak as the network peak */
    audio_monitor_reset();
    std::ofstream(peak_file(), std::ios::trunc) << "1234 ";
    const std::vector<int16_t> quiet = frames_of(ch, kBlock, 100, 100);
    for (int i = 0; i < 30 * kRate / kBlock; i++)
        audio_monitor_update(quiet.data(), ch, (int)quiet.size());
    audio_monitor_reset();
    EXPECT_EQ(text_of(peak_file()), "1234 ");
    for (int i = 0; i < 6 * kRate / kBlock; i++)
        audio_monitor_update(quiet.data(), ch, (int)quiet.size());
    EXPECT_EQ(audio_monitor_get_curr_nw_peak(), 1234);
}

INSTANTIATE_TEST_SUITE_P(Channels, Monitor, ::testing::Values(2, 8),
                         [](const auto &info) { return std::to_string(info.param) + "ch"; });

} // namespace
