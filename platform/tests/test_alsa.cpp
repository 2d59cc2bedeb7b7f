/* The simulated board's sound card through the real ALSA library: the board's configuration,
 * the pace of playback and capture, the recordings (read by sox too), the input, the faults, the
 * FPGA's audio clock; the board boot. */
#include "sdirx_ioctl.h"
#include "tvo_board.h"
#include "tvo_dev.h"
#include "tvo_gv7600.h"
#include "tvo_shell.h"
#include "tvo_wav.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr unsigned kRate = 48000;
constexpr snd_pcm_uframes_t kPeriod = 1024;

int64_t mono_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void sleep_ms(int ms) { usleep((useconds_t)ms * 1000); }

std::string read_file(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* The sample a test writes at frame f, channel c: every frame of a few seconds differs. */
int16_t pattern(uint64_t f, unsigned c) { return (int16_t)(uint16_t)(f * 8 + c); }

/* Output of a shell command and its exit status. */
std::string run(const std::string &cmd, int *status = nullptr) { return tvo_test::shell_output(cmd, status, true); }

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

void write_wav(const std::string &path, unsigned channels, unsigned rate, size_t frames,
               const std::function<int16_t(size_t, unsigned)> &sample)
{
    std::vector<int16_t> s(frames * channels);
    for (size_t f = 0; f < frames; f++)
        for (unsigned c = 0; c < channels; c++)
            s[f * channels + c] = sample(f, c);
    uint8_t h[TVO_WAV_HEADER_BYTES];
    tvo_wav_header(h, channels, rate, (uint32_t)(s.size() * 2));
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)h, sizeof h);
    f.write((const char *)s.data(), (std::streamsize)(s.size() * 2));
}

/* "<frame> <ms>" lines of a recording's .times file. */
std::vector<std::pair<uint64_t, int64_t>> load_times(const std::string &path)
{
    std::vector<std::pair<uint64_t, int64_t>> v;
    std::istringstream in(read_file(path));
    unsigned long long f;
    long long ms;
    while (in >> f >> ms)
        v.emplace_back(f, ms);
    return v;
}

struct HwSetup {
    snd_pcm_access_t access = SND_PCM_ACCESS_MMAP_INTERLEAVED;
    unsigned channels = 2;
    unsigned rate = kRate;
    snd_pcm_uframes_t period = kPeriod;
    snd_pcm_uframes_t buffer = 48 * kPeriod;
};

/* hw_params as the audio code sets them; the first error. */
int setup(snd_pcm_t *pcm, const HwSetup &s = HwSetup())
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = s.rate;
    snd_pcm_uframes_t buffer = s.buffer, period = s.period;
    int e;
    if ((e = snd_pcm_hw_params_any(pcm, hw)) < 0 || (e = snd_pcm_hw_params_set_access(pcm, hw, s.access)) < 0 ||
        (e = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (e = snd_pcm_hw_params_set_channels(pcm, hw, s.channels)) < 0 ||
        (e = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0 ||
        (e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
        (e = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0)
        return e;
    if ((e = snd_pcm_hw_params(pcm, hw)) < 0)
        return e;
    return snd_pcm_prepare(pcm);
}

/* Writes `n` frames of the pattern from frame `first` through the mapped buffer. */
int mmap_write(snd_pcm_t *pcm, unsigned channels, uint64_t first, snd_pcm_uframes_t n)
{
    while (n > 0) {
        const snd_pcm_channel_area_t *a;
        snd_pcm_uframes_t off, frames = n;
        int e = snd_pcm_mmap_begin(pcm, &a, &off, &frames);
        if (e < 0)
            return e;
        if (frames == 0)
            return -EAGAIN;
        int16_t *dst = (int16_t *)((uint8_t *)a[0].addr + a[0].first / 8) + off * channels;
        for (snd_pcm_uframes_t f = 0; f < frames; f++)
            for (unsigned c = 0; c < channels; c++)
                dst[f * channels + c] = pattern(first + f, c);
        snd_pcm_sframes_t done = snd_pcm_mmap_commit(pcm, off, frames);
        if (done < 0)
            return (int)done;
        first += frames;
        n -= frames;
    }
    return 0;
}

/* Reads what capture has through the mapped buffer, appending it interleaved to `out`. */
snd_pcm_sframes_t mmap_read(snd_pcm_t *pcm, unsigned channels, std::vector<int16_t> *out)
{
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail <= 0)
        return avail;
    snd_pcm_sframes_t total = 0;
    while (avail > 0) {
        const snd_pcm_channel_area_t *a;
        snd_pcm_uframes_t off, frames = (snd_pcm_uframes_t)avail;
        int e = snd_pcm_mmap_begin(pcm, &a, &off, &frames);
        if (e < 0)
            return e;
        const int16_t *src = (const int16_t *)((uint8_t *)a[0].addr + a[0].first / 8) + off * channels;
        out->insert(out->end(), src, src + frames * channels);
        snd_pcm_sframes_t done = snd_pcm_mmap_commit(pcm, off, frames);
        if (done < 0)
            return done;
        avail -= (snd_pcm_sframes_t)frames;
        total += (snd_pcm_sframes_t)frames;
    }
    return total;
}

/* A reading of the card (frames played or captured) and the time bracket [lo, hi] in which it
 * was taken. A reading whose call took long (the test thread was preempted) is taken again; the
 * checks below hold for any bracket, narrow brackets only make them tight. */
struct Reading {
    int64_t lo = 0, hi = 0; /* monotonic us */
    double frames = 0;
};
template <typename Read>
Reading timed(Read read)
{
    Reading r;
    for (int i = 0; i < 100; i++) {
        r.lo = mono_us();
        r.frames = read();
        r.hi = mono_us();
        if (r.hi - r.lo < 100)
            break;
    }
    return r;
}

/* Frames the card has played since the start: what was written minus what is still queued. */
Reading played(snd_pcm_t *pcm, uint64_t written)
{
    return timed([&] {
        snd_pcm_sframes_t d = 0;
        snd_pcm_delay(pcm, &d);
        return (double)written - (double)d;
    });
}

/* Frames the card has captured: what the test took plus what waits. */
Reading captured(snd_pcm_t *pcm, const std::vector<int16_t> &got, unsigned channels)
{
    return timed([&] { return (double)(got.size() / channels) + (double)snd_pcm_avail_update(pcm); });
}

/* The card moved b - a frames between two readings at `rate` (frames are whole: 2 of slack). */
void expect_pace(const Reading &a, const Reading &b, double rate, const char *what = "")
{
    double moved = b.frames - a.frames;
    EXPECT_GE(moved, (double)(b.lo - a.hi) * rate / 1e6 - 2) << what;
    EXPECT_LE(moved, (double)(b.hi - a.lo) * rate / 1e6 + 2) << what;
}

/* The bracket of a call that starts the card. */
template <typename Call>
Reading bracket(Call call)
{
    Reading r;
    r.lo = mono_us();
    call();
    r.hi = mono_us();
    return r;
}

/* Keeps about `level` frames queued for `ms` milliseconds; false on an ALSA error. */
bool keep_fed(snd_pcm_t *pcm, unsigned channels, uint64_t *written, snd_pcm_sframes_t level, int ms)
{
    int64_t end = mono_us() + (int64_t)ms * 1000;
    while (mono_us() < end) {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm, &d) < 0)
            return false;
        if (d < level) {
            if (mmap_write(pcm, channels, *written, (snd_pcm_uframes_t)(level - d)) < 0)
                return false;
            *written += (uint64_t)(level - d);
        }
        sleep_ms(10);
    }
    return true;
}

/* A board root on tmpfs with its ALSA configuration. */
class AlsaBoard : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        char t[] = "/dev/shm/tvo_alsa_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
        ASSERT_EQ(mkdir((root + "/.board").c_str(), 0755), 0);
        setenv("TVO_ROOT", root.c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("TVO_ROOT");
        unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        if (!root.empty())
            (void)system(("rm -rf '" + root + "'").c_str());
    }

    /* Writes the description and sets the board up as its boot does. */
    void boot(const std::string &description = "")
    {
        std::ofstream(root + "/.board/board.conf") << description;
        ASSERT_EQ(tvo_fpga_proc_create(), 0);
        ASSERT_EQ(tvo_board_alsa_setup(), 0);
    }

    void command(const std::string &line) { std::ofstream(root + "/.board/alsa.ctl", std::ios::app) << line << "\n"; }

    std::string air() const { return root + "/out/air.wav"; }
};

/* ------------------------------------------------------------------------------- WAV files */

/* A RIFF/WAVE file of the given chunks, and its chunks. */
std::string riff(const std::string &chunks)
{
    std::string f = "RIFF" + std::string(4, '\0') + "WAVE" + chunks;
    uint32_t n = (uint32_t)f.size() - 8;
    memcpy(&f[4], &n, 4);
    return f;
}
std::string chunk(const char *id, const std::string &body, uint32_t size_field = 0xFFFFFFFFu)
{
    uint32_t n = size_field == 0xFFFFFFFFu ? (uint32_t)body.size() : size_field;
    std::string c = std::string(id, 4) + std::string((const char *)&n, 4) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}
std::string fmt(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t sub_tag = 1)
{
    uint32_t rate = 48000, bps = rate * channels * bits / 8;
    uint16_t align = (uint16_t)(channels * bits / 8);
    std::string b((const char *)&tag, 2);
    b += std::string((const char *)&channels, 2) + std::string((const char *)&rate, 4) + std::string((const char *)&bps, 4);
    b += std::string((const char *)&align, 2) + std::string((const char *)&bits, 2);
    if (tag == 0xFFFE) {
        uint16_t cb = 22, valid = bits;
        uint32_t mask = 0;
        b += std::string((const char *)&cb, 2) + std::string((const char *)&valid, 2) + std::string((const char *)&mask, 4);
        b += std::string((const char *)&sub_tag, 2) + std::string(14, '\x11');
    }
    return chunk("fmt ", b);
}

TEST(Wav, HeadersOf16BitPcmAreReadAndOthersRefused)
{
    const std::string six(12, '\x01'); /* 3 frames of 2 channels, or 2 of 3 */
    struct Case {
        const char *name;
        std::string file;
        int rc;
        unsigned channels;
        size_t data_bytes;
    } cases[] = {
        {"plain", riff(fmt(1, 2, 16) + chunk("data", six)), 0, 2, 12},
        {"extensible PCM, 3 channels", riff(fmt(0xFFFE, 3, 16) + chunk("data", six)), 0, 3, 12},
        {"odd chunk before the data", riff(fmt(1, 2, 16) + chunk("LIST", "abc") + chunk("data", six)), 0, 2, 12},
        {"data still being written", riff(fmt(1, 2, 16) + chunk("data", six, 1000)), 0, 2, 12},
        {"part of a frame", riff(fmt(1, 2, 16) + chunk("data", six.substr(0, 10))), 0, 2, 8},
        {"8 bits", riff(fmt(1, 2, 8) + chunk("data", six)), -EINVAL, 0, 0},
        {"float", riff(fmt(3, 2, 16) + chunk("data", six)), -EINVAL, 0, 0},
        {"extensible float", riff(fmt(0xFFFE, 2, 16, 3) + chunk("data", six)), -EINVAL, 0, 0},
        {"no channels", riff(fmt(1, 0, 16) + chunk("data", six)), -EINVAL, 0, 0},
        {"data before fmt", riff(chunk("data", six) + fmt(1, 2, 16)), -EINVAL, 0, 0},
        {"fmt cut short", riff(chunk("fmt ", std::string(10, '\0'))), -EINVAL, 0, 0},
        {"chunk past the end", riff(fmt(1, 2, 16) + chunk("LIST", "ab", 5000) + chunk("data", six)), -EINVAL, 0, 0},
        {"no data", riff(fmt(1, 2, 16)), -EINVAL, 0, 0},
        {"not RIFF", "RIFX" + riff(fmt(1, 2, 16)).substr(4), -EINVAL, 0, 0},
        {"empty", "", -EINVAL, 0, 0},
    };
    for (const Case &c : cases) {
        tvo_wav_info w = {};
        EXPECT_EQ(tvo_wav_parse((const uint8_t *)c.file.data(), c.file.size(), &w), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(w.channels, c.channels) << c.name;
            EXPECT_EQ(w.data_bytes, c.data_bytes) << c.name;
            EXPECT_EQ(c.file.substr(w.data_offset, 2), "\x01\x01") << c.name;
        }
    }
    /* what the card writes reads back */
    uint8_t h[TVO_WAV_HEADER_BYTES];
    tvo_wav_header(h, 4, 48000, 16);
    std::string file = std::string((const char *)h, sizeof h) + std::string(16, '\x01');
    tvo_wav_info w = {};
    ASSERT_EQ(tvo_wav_parse((const uint8_t *)file.data(), file.size(), &w), 0);
    EXPECT_EQ(w.channels, 4u);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.data_offset, (size_t)TVO_WAV_HEADER_BYTES);
    EXPECT_EQ(w.data_bytes, 16u);
}

/* -------------------------------------------------------------------------- configuration */

TEST_F(AlsaBoard, DeviceNamesOfTheSystemOpenTheBoardsCard)
{
    boot();
    const char *conf = getenv("ALSA_CONFIG_PATH");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(std::string(conf), root + "/.board/asound.conf");

    struct Case {
        const char *name;
        snd_pcm_stream_t stream;
        int err;
    } cases[] = {
        {"plughw:APP32,1", SND_PCM_STREAM_CAPTURE, 0},
        {"hw:APP32,1", SND_PCM_STREAM_CAPTURE, 0},
        {"plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0},
        {"hw:APP32,3", SND_PCM_STREAM_PLAYBACK, 0},
        {"plughw:0,2", SND_PCM_STREAM_PLAYBACK, 0},
        {"hw:APP32,1", SND_PCM_STREAM_PLAYBACK, -ENOENT}, /* the input has no playback */
        {"hw:APP32,2", SND_PCM_STREAM_CAPTURE, -ENOENT},
        {"hw:APP32,7", SND_PCM_STREAM_PLAYBACK, -ENOENT},
        {"hw:OTHER,2", SND_PCM_STREAM_PLAYBACK, -ENOENT},
        {"hw:1,2", SND_PCM_STREAM_PLAYBACK, -ENOENT},
    };
    for (const Case &c : cases) {
        snd_pcm_t *pcm = nullptr;
        EXPECT_EQ(snd_pcm_open(&pcm, c.name, c.stream, 0), c.err) << c.name;
        if (pcm)
            snd_pcm_close(pcm);
    }

    /* one program at a time on a stream, as on a card */
    snd_pcm_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(snd_pcm_open(&a, "plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
    EXPECT_EQ(snd_pcm_open(&b, "hw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), -EBUSY);
    snd_pcm_close(a);
    ASSERT_EQ(snd_pcm_open(&b, "hw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);

    /* hw is the card as it is: 16-bit, at most 4 channels; plughw converts */
    HwSetup s;
    s.channels = 6;
    EXPECT_LT(setup(b, s), 0);
    snd_pcm_close(b);
    ASSERT_EQ(snd_pcm_open(&b, "plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
    EXPECT_EQ(setup(b, s), 0);
    snd_pcm_close(b);
}

/* ------------------------------------------------------------------------------ playback */

TEST_F(AlsaBoard, PlaybackConsumesAtTheRateAndRecordsEveryFrameWithItsTime)
{
    boot();
    snd_pcm_t *pcm;
    ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(setup(pcm), 0);
    EXPECT_EQ(snd_pcm_start(pcm), -EPIPE); /* nothing to play yet */
    uint64_t written = 24000;
    ASSERT_EQ(mmap_write(pcm, 2, 0, written), 0);
    snd_pcm_sframes_t d = 0;
    ASSERT_EQ(snd_pcm_delay(pcm, &d), 0);
    EXPECT_EQ(d, 24000); /* nothing moves before the start */
    int rc = -1;
    Reading start = bracket([&] { rc = snd_pcm_start(pcm); });
    ASSERT_EQ(rc, 0);

    Reading first = played(pcm, written);
    ASSERT_TRUE(keep_fed(pcm, 2, &written, 24000, 1000));
    Reading last = played(pcm, written);
    expect_pace(first, last, kRate);
    start.frames = 0;
    expect_pace(start, last, kRate, "from the start");
    EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);

    /* the recording is a valid WAV while the stream runs, and sox reads it */
    Wav w = load_wav(air());
    ASSERT_TRUE(w.ok);
    int st = -1;
    Reading before = played(pcm, written);
    double soxi = atof(run("soxi -s '" + air() + "'", &st).c_str());
    Reading after = played(pcm, written);
    EXPECT_EQ(st, 0);
    EXPECT_GE(soxi, before.frames);
    EXPECT_LE(soxi, after.frames);

    snd_pcm_close(pcm);
    w = load_wav(air());
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.channels, 2u);
    EXPECT_EQ(w.info.rate, kRate);
    EXPECT_EQ(w.info.data_bytes + TVO_WAV_HEADER_BYTES, w.bytes.size()); /* sizes kept up to date */
    ASSERT_GE(w.frames(), (size_t)after.frames);
    size_t wrong = 0;
    for (size_t f = 0; f < w.frames(); f++)
        wrong += w.at(f, 0) != pattern(f, 0) || w.at(f, 1) != pattern(f, 1);
    EXPECT_EQ(wrong, 0u);

    /* one line per period, its first frame and when it went out */
    auto times = load_times(air() + ".times");
    ASSERT_GE(times.size(), (size_t)40);
    EXPECT_GE(times[0].second, start.lo / 1000);
    EXPECT_LE(times[0].second, start.hi / 1000);
    for (size_t k = 0; k < times.size(); k++) {
        EXPECT_EQ(times[k].first, k * kPeriod);
        EXPECT_NEAR((double)(times[k].second - times[0].second), k * kPeriod * 1000.0 / kRate, 1.0) << k;
    }
}

TEST_F(AlsaBoard, RewindTakesBackQueuedFramesAndPollWaitsForAPeriod)
{
    boot();
    snd_pcm_t *pcm;
    ASSERT_EQ(snd_pcm_open(&pcm, "hw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(setup(pcm), 0);
    const uint64_t full = 48 * kPeriod;
    ASSERT_EQ(mmap_write(pcm, 2, 0, full), 0);
    Reading start = bracket([&] { ASSERT_EQ(snd_pcm_start(pcm), 0); });

    /* the buffer is full: the wait ends when the card has freed a period, not before */
    ASSERT_EQ(snd_pcm_wait(pcm, 1000), 1);
    int64_t waited = mono_us() - start.lo;
    EXPECT_GE(waited, (int64_t)(kPeriod * 1000000 / kRate));
    EXPECT_LT(waited, 200000);
    EXPECT_GE(snd_pcm_avail_update(pcm), (snd_pcm_sframes_t)kPeriod);

    /* take back half of what is queued and write other frames there */
    snd_pcm_sframes_t d0 = 0;
    ASSERT_EQ(snd_pcm_delay(pcm, &d0), 0);
    EXPECT_EQ(snd_pcm_rewindable(pcm), d0);
    snd_pcm_sframes_t back = snd_pcm_rewind(pcm, (snd_pcm_uframes_t)(d0 / 2));
    int64_t rewound_us = mono_us();
    ASSERT_EQ(back, d0 / 2);
    uint64_t appl = full - (uint64_t)back;
    const uint64_t kOther = 1000000; /* frames of the pattern far from those already written */
    ASSERT_EQ(mmap_write(pcm, 2, kOther, 2 * kPeriod), 0);
    int64_t end = mono_us() + 2000000;
    while (snd_pcm_avail_update(pcm) >= 0 && mono_us() < end)
        sleep_ms(10);
    snd_pcm_close(pcm); /* ran dry meanwhile */

    Wav w = load_wav(air());
    ASSERT_TRUE(w.ok);
    /* the frames taken back are not played: the rewritten ones follow those the card had played
     * by the rewind (at least up to where the program rewound to) */
    size_t f = 0;
    while (f < w.frames() && w.at(f, 0) == pattern(f, 0))
        f++;
    EXPECT_GE(f, appl);
    EXPECT_LE((double)f, std::max((double)appl, (double)(rewound_us - start.lo) * kRate / 1e6 + 2));
    EXPECT_EQ(w.frames(), f + 2 * kPeriod);
    size_t wrong = 0;
    for (size_t k = f; k < w.frames(); k++)
        wrong += w.at(k, 0) != pattern(kOther + (k - f), 0);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(AlsaBoard, AplayRecordsWhatItPlaysAtThePaceOfTheCard)
{
    boot();
    std::string in = root + "/tone.wav";
    int st = -1;
    run("sox -n -r 48000 -c 2 -b 16 '" + in + "' synth 1.5 sine 440 sine 660", &st);
    ASSERT_EQ(st, 0);
    int64_t t0 = mono_us();
    std::string out = run("aplay -q -D plughw:APP32,2 '" + in + "'", &st);
    int64_t took = mono_us() - t0;
    ASSERT_EQ(st, 0) << out;
    EXPECT_GE(took, 1500000); /* paced: the card needs 1.5 s for it */
    Wav a = load_wav(in), b = load_wav(air());
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.frames(), a.frames());
    EXPECT_EQ(b.bytes.substr(b.info.data_offset, b.info.data_bytes), a.bytes.substr(a.info.data_offset, a.info.data_bytes));
    EXPECT_EQ(run("soxi -c '" + air() + "'", &st), "2\n");
}

TEST_F(AlsaBoard, RecordingIsAValidWavAfterTheProgramIsKilled)
{
    boot();
    std::string in = root + "/long.wav";
    int st = -1;
    run("sox -n -r 48000 -c 2 -b 16 '" + in + "' synth 10 sine 440", &st);
    ASSERT_EQ(st, 0);
    pid_t pid;
    const char *argv[] = {"aplay", "-q", "-D", "plughw:APP32,2", in.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "aplay", nullptr, nullptr, (char *const *)argv, environ), 0);
    /* wait until the card has played 0.3 s */
    struct stat sb = {};
    int64_t end = mono_us() + 5000000;
    while (mono_us() < end && (stat(air().c_str(), &sb) != 0 || sb.st_size < 44 + 4 * 14400))
        sleep_ms(5);
    ASSERT_GE(sb.st_size, 44 + 4 * 14400);
    std::string running = run("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 '" + air() + "'", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(running, "48000,2\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    Wav w = load_wav(air());
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.data_bytes + TVO_WAV_HEADER_BYTES, w.bytes.size());
    double soxi = atof(run("soxi -D '" + air() + "'", &st).c_str());
    EXPECT_EQ(st, 0);
    EXPECT_NEAR(soxi, (double)w.frames() / kRate, 1e-3);
    EXPECT_GT(soxi, 0.29);
    EXPECT_LT(soxi, 9.0);
}

/* The FPGA's audio divider steers the pace of playback; the device's clock error adds to it. */
TEST_F(AlsaBoard, FracfreqAndClockErrorMoveThePace)
{
    const uint32_t d0 = TVO_FPGA_AUDIO_FRACFREQ_POWER_ON & 0x0FFFFFFFu;
    const uint32_t ctrl = TVO_FPGA_AUDIO_FRACFREQ_POWER_ON & 0xF0000000u;
    auto word = [&](double speed) {
        char b[32];
        snprintf(b, sizeof b, "0x%x", (uint32_t)((double)d0 / speed) | ctrl);
        return std::string(b);
    };
    struct Phase {
        const char *what;
        std::string content; /* "-": the file is removed */
        double rate;
    } phases[] = {
        {"power-on", word(1.0), kRate},
        {"1% faster", word(1.01), kRate * 1.01},
        {"0.5% slower", word(0.995), kRate * 0.995},
        {"being rewritten: the last rate", "", kRate * 0.995},
        {"a second value", word(1.002), kRate * 1.002},
        {"no file: nominal", "-", kRate},
    };
    boot("alsa.APP32,3.ppm=-100\n");
    std::string fracfreq = root + "/proc/fpga/sdiout_audio_fracfreq";
    EXPECT_EQ(read_file(fracfreq), word(1.0) + "\n");

    snd_pcm_t *pcm, *pcm3;
    ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(snd_pcm_open(&pcm3, "plughw:APP32,3", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(setup(pcm), 0);
    ASSERT_EQ(setup(pcm3), 0);
    uint64_t written = 24000, written3 = 24000;
    ASSERT_EQ(mmap_write(pcm, 2, 0, written), 0);
    ASSERT_EQ(mmap_write(pcm3, 2, 0, written3), 0);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    ASSERT_EQ(snd_pcm_start(pcm3), 0);
    for (const Phase &ph : phases) {
        if (ph.content == "-")
            unlink(fracfreq.c_str());
        else
            std::ofstream(fracfreq) << ph.content;
        Reading a = played(pcm, written), a3 = played(pcm3, written3);
        for (int i = 0; i < 30; i++) {
            ASSERT_TRUE(keep_fed(pcm, 2, &written, 24000, 5));
            ASSERT_TRUE(keep_fed(pcm3, 2, &written3, 24000, 5));
        }
        Reading b = played(pcm, written), b3 = played(pcm3, written3);
        expect_pace(a, b, ph.rate, ph.what);
        expect_pace(a3, b3, ph.rate * (1 - 100e-6), (std::string(ph.what) + " (device 3)").c_str());
    }
    snd_pcm_close(pcm);
    snd_pcm_close(pcm3);
}

/* ------------------------------------------------------------------------------- capture */

TEST_F(AlsaBoard, CaptureDeliversTheInputFileAtThePaceInALoop)
{
    /* 3 channels into a 4-channel stream: channel 3 takes the file's channel 0 */
    const size_t kFrames = 12000; /* 0.25 s: the capture below wraps around it */
    auto in = [](size_t f, unsigned c) { return (int16_t)(uint16_t)(f * 3 + c * 7919); };
    write_wav(root + "/in.wav", 3, 44100, kFrames, in);
    boot("audio_in=in.wav\n");
    snd_pcm_t *pcm;
    ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,1", SND_PCM_STREAM_CAPTURE, 0), 0);
    HwSetup s;
    s.channels = 4;
    s.buffer = 12 * kRate; /* the audio loop's 12 s per channel pair */
    ASSERT_EQ(setup(pcm, s), 0);
    EXPECT_EQ(snd_pcm_avail_update(pcm), 0);
    int rc = -1;
    Reading start = bracket([&] { rc = snd_pcm_start(pcm); });
    ASSERT_EQ(rc, 0);
    std::vector<int16_t> got;
    Reading first;
    while (mono_us() - start.lo < 700000) {
        sleep_ms(17);
        ASSERT_GE(mmap_read(pcm, 4, &got), 0);
        if (!first.lo)
            first = captured(pcm, got, 4);
    }
    Reading last = captured(pcm, got, 4);
    snd_pcm_close(pcm);

    expect_pace(first, last, kRate);
    expect_pace(start, last, kRate, "from the start");
    ASSERT_GT(got.size() / 4, 2 * kFrames);
    size_t wrong = 0;
    for (size_t f = 0; f < got.size() / 4; f++)
        for (unsigned c = 0; c < 4; c++)
            wrong += got[f * 4 + c] != in(f % kFrames, c % 3);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(AlsaBoard, ArecordGetsTheInputFile)
{
    int st = -1;
    run("sox -n -r 48000 -c 2 -b 16 '" + root + "/in.wav' synth 2 sine 300 sine 500", &st);
    ASSERT_EQ(st, 0);
    boot("audio_in=" + root + "/in.wav\n");
    std::string out = root + "/rec.wav";
    std::string log = run("arecord -q -D plughw:APP32,1 -f S16_LE -c 2 -r 48000 -d 1 '" + out + "'", &st);
    ASSERT_EQ(st, 0) << log;
    Wav a = load_wav(root + "/in.wav"), b = load_wav(out);
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.frames(), (size_t)kRate);
    EXPECT_EQ(b.bytes.substr(b.info.data_offset, b.info.data_bytes), a.bytes.substr(a.info.data_offset, b.info.data_bytes));
}

TEST_F(AlsaBoard, NoInputIsSilenceAndABadInputFailsTheOpen)
{
    boot();
    snd_pcm_t *pcm;
    ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,1", SND_PCM_STREAM_CAPTURE, 0), 0);
    ASSERT_EQ(setup(pcm), 0);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    std::vector<int16_t> got;
    while (got.size() < 2 * kPeriod * 2) {
        ASSERT_EQ(snd_pcm_wait(pcm, 1000), 1);
        ASSERT_GE(mmap_read(pcm, 2, &got), 0);
    }
    snd_pcm_close(pcm);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), (long)got.size());

    std::ofstream(root + "/bad.wav") << "RIFF....WAVEfmt not a sound";
    boot("audio_in=bad.wav\n");
    EXPECT_EQ(snd_pcm_open(&pcm, "plughw:APP32,1", SND_PCM_STREAM_CAPTURE, 0), -EINVAL);
}

/* A stall stops the card's clock: no frames for its length, and those of the input are lost. */
TEST_F(AlsaBoard, CaptureStallDeliversNothingForItsLengthAndTheInputRunsOn)
{
    const size_t kFrames = 10 * kRate;
    auto in = [](size_t f, unsigned c) { return (int16_t)(uint16_t)(f * 2 + c); };
    write_wav(root + "/in.wav", 2, kRate, kFrames, in);
    boot("audio_in=in.wav\naudio_in_times=out/in.times\n");
    snd_pcm_t *pcm;
    ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,1", SND_PCM_STREAM_CAPTURE, 0), 0);
    ASSERT_EQ(setup(pcm), 0);
    int rc = -1;
    Reading start = bracket([&] { rc = snd_pcm_start(pcm); });
    ASSERT_EQ(rc, 0);
    std::vector<int16_t> got;
    while (got.size() / 2 < 4800) {
        sleep_ms(5);
        ASSERT_GE(mmap_read(pcm, 2, &got), 0);
    }
    command("stall APP32,1 300");
    /* the stall is under way once the position stands still over a period and more */
    int64_t end = mono_us() + 1000000;
    bool still = false;
    while (!still && mono_us() < end) {
        ASSERT_GE(mmap_read(pcm, 2, &got), 0);
        snd_pcm_sframes_t before = snd_pcm_avail_update(pcm);
        sleep_ms(40);
        still = snd_pcm_avail_update(pcm) == before;
    }
    ASSERT_TRUE(still);
    while (mono_us() - start.lo < 900000) {
        sleep_ms(17);
        ASSERT_GE(mmap_read(pcm, 2, &got), 0);
    }
    Reading last = captured(pcm, got, 2);
    snd_pcm_close(pcm);
    last.frames += 0.3 * kRate; /* what the card would have had without the stall */
    expect_pace(start, last, kRate);

    /* the frames are the input's, with a jump of the stall's length */
    size_t jump_at = 0, jumps = 0;
    int64_t lost = 0;
    for (size_t f = 1; f < got.size() / 2; f++) {
        int64_t step = (int64_t)(uint16_t)(got[f * 2] - got[(f - 1) * 2]) / 2;
        if (step != 1) {
            jumps++;
            jump_at = f;
            lost = step - 1;
        }
    }
    EXPECT_EQ(got[0], in(0, 0));
    EXPECT_EQ(jumps, 1u);
    EXPECT_GT(jump_at, 4800u);
    EXPECT_NEAR((double)lost, 0.3 * kRate, 1.0);

    /* the capture times: a line a period, the input frames on the input's own clock, so that
     * the lost ones leave a jump of frames and of time alike */
    auto times = load_times(root + "/out/in.times");
    ASSERT_GT(times.size(), 20u);
    EXPECT_EQ(times[0].first, 0u);
    EXPECT_NEAR((double)times[0].second, start.lo / 1000.0, 2.0);
    size_t frame_jumps = 0;
    for (size_t i = 1; i < times.size(); i++) {
        if (times[i].first - times[i - 1].first != kPeriod)
            frame_jumps++;
        double due = (double)times[0].second + (double)times[i].first * 1000.0 / kRate;
        EXPECT_NEAR((double)times[i].second, due, 1.5) << "line " << i;
    }
    EXPECT_EQ(frame_jumps, 1u);
}

/* ---------------------------------------------------------------------------------- faults */

enum class Step { Open, HwSetup, Start, Playing, Capturing };

struct FaultCase {
    const char *name;
    const char *description; /* board.conf */
    const char *command;     /* control file line, written before the step */
    const char *device;
    Step step;
    int err;          /* what the step gives */
    bool again_fails; /* the same step fails once more */
    HwSetup setup;
};

HwSetup small_buffer()
{
    HwSetup s;
    s.buffer = 4 * kPeriod;
    return s;
}

const FaultCase kFaults[] = {
    {"open once", "", "open APP32,2", "plughw:APP32,2", Step::Open, -EBUSY, false, {}},
    {"open always", "alsa_fault=open APP32,2 always\n", nullptr, "plughw:APP32,2", Step::Open, -EBUSY, true, {}},
    {"open of the input", "", "open APP32,1 2", "plughw:APP32,1", Step::Open, -EBUSY, true, {}},
    {"set-up once", "", "setup APP32,2", "plughw:APP32,2", Step::HwSetup, -EIO, false, {}},
    {"set-up always", "alsa_fault=setup APP32,3 always\n", nullptr, "plughw:APP32,3", Step::HwSetup, -EIO, true, {}},
    {"start once", "", "start APP32,2", "plughw:APP32,2", Step::Start, -EIO, false, {}},
    {"capture start", "alsa_fault=start APP32,1\n", nullptr, "plughw:APP32,1", Step::Start, -EIO, false, {}},
    {"underrun now", "", "underrun APP32,2", "plughw:APP32,2", Step::Playing, -EPIPE, false, {}},
    {"ran dry", "", nullptr, "plughw:APP32,2", Step::Playing, -EPIPE, true, small_buffer()},
    {"overrun now", "", "overrun APP32,1", "plughw:APP32,1", Step::Capturing, -EPIPE, false, {}},
    {"buffer filled", "", nullptr, "plughw:APP32,1", Step::Capturing, -EPIPE, true, small_buffer()},
};

class AlsaFaults : public AlsaBoard, public ::testing::WithParamInterface<FaultCase> {};

/* Runs the steps up to `step`: the first error. */
int run_to(snd_pcm_t **pcm, const FaultCase &c, std::function<void()> before_step)
{
    snd_pcm_stream_t dir = c.step == Step::Capturing || strstr(c.device, ",1") ? SND_PCM_STREAM_CAPTURE
                                                                                 : SND_PCM_STREAM_PLAYBACK;
    if (c.step == Step::Open)
        before_step();
    int e = snd_pcm_open(pcm, c.device, dir, 0);
    if (e < 0 || c.step == Step::Open)
        return e;
    if (c.step == Step::HwSetup)
        before_step();
    if ((e = setup(*pcm, c.setup)) < 0 || c.step == Step::HwSetup)
        return e;
    /* a playback stream that is kept ahead starts half a second ahead, so a slow first pass
     * of the loop below (a sanitizer build) cannot run it dry before the fault under test */
    const snd_pcm_sframes_t kLevel = kRate / 2;
    const bool kept = c.setup.buffer > 4 * kPeriod;
    uint64_t written = kept ? (uint64_t)kLevel : 2 * kPeriod;
    if (dir == SND_PCM_STREAM_PLAYBACK && (e = mmap_write(*pcm, 2, 0, written)) < 0)
        return e;
    if (c.step == Step::Start)
        before_step();
    if ((e = snd_pcm_start(*pcm)) < 0 || c.step == Step::Start)
        return e;
    before_step();
    /* the stream runs until the error: a playback stream is kept half a second ahead, a capture
     * stream read, unless the case lets them run dry or full */
    int64_t end = mono_us() + 600000;
    std::vector<int16_t> got;
    while (mono_us() < end) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(*pcm);
        if (avail < 0)
            return (int)avail;
        if (dir == SND_PCM_STREAM_PLAYBACK && kept) {
            snd_pcm_sframes_t d = 0;
            if (snd_pcm_delay(*pcm, &d) == 0 && d < kLevel) {
                mmap_write(*pcm, 2, written, (snd_pcm_uframes_t)(kLevel - d));
                written += (uint64_t)(kLevel - d);
            }
        }
        if (dir == SND_PCM_STREAM_CAPTURE && kept)
            mmap_read(*pcm, 2, &got);
        sleep_ms(5);
    }
    return 0;
}

TEST_P(AlsaFaults, GiveTheErrorTheAudioCodeSees)
{
    const FaultCase &c = GetParam();
    boot(c.description);
    auto cmd = [&] {
        if (c.command)
            command(c.command);
    };
    snd_pcm_t *pcm = nullptr;
    int64_t t0 = mono_us();
    EXPECT_EQ(run_to(&pcm, c, cmd), c.err);
    EXPECT_LT(mono_us() - t0, 1000000); /* a runtime fault shows within a few periods */
    if (c.err == -EPIPE) {
        EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_XRUN);
        EXPECT_EQ(snd_pcm_wait(pcm, 100), -EPIPE); /* poll tells it too */
    }
    if (pcm)
        snd_pcm_close(pcm);
    pcm = nullptr;
    /* the next try: the fault was taken, or it lasts */
    int again = run_to(&pcm, c, [] {});
    if (pcm)
        snd_pcm_close(pcm);
    EXPECT_EQ(again, c.again_fails ? c.err : 0);
}

INSTANTIATE_TEST_SUITE_P(Card, AlsaFaults, ::testing::ValuesIn(kFaults), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return n;
});

/* The audio code reopens after an underrun: the recording goes on in the same file. */
TEST_F(AlsaBoard, AReopenAfterAnUnderrunRecordsOnInTheSameFile)
{
    boot();
    snd_pcm_t *pcm;
    uint64_t written = 0;
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
        ASSERT_EQ(setup(pcm), 0);
        ASSERT_EQ(mmap_write(pcm, 2, written, kRate / 2), 0);
        written += kRate / 2;
        ASSERT_EQ(snd_pcm_start(pcm), 0);
        if (round == 0)
            command("underrun APP32,2");
        int64_t end = mono_us() + 1000000;
        snd_pcm_sframes_t a;
        while ((a = snd_pcm_avail_update(pcm)) >= 0 && mono_us() < end)
            sleep_ms(5);
        EXPECT_EQ(a, -EPIPE);
        snd_pcm_close(pcm);
    }
    Wav w = load_wav(air());
    ASSERT_TRUE(w.ok);
    auto times = load_times(air() + ".times");
    ASSERT_GE(times.size(), 5u);
    for (size_t k = 1; k < times.size(); k++) {
        EXPECT_GT(times[k].first, times[k - 1].first);
        EXPECT_GE(times[k].second, times[k - 1].second);
    }
    EXPECT_LT(times.back().first, w.frames());
    /* the second stream's first frame (pattern frame kRate / 2) follows what the first played */
    size_t f = 0;
    while (f < w.frames() && w.at(f, 0) == pattern(f, 0))
        f++;
    ASSERT_LT(f, w.frames());
    EXPECT_LT(f, kRate / 2); /* the underrun came before the first stream had played all */
    EXPECT_EQ(w.at(f, 0), pattern(kRate / 2, 0));
    EXPECT_EQ(w.frames(), f + kRate / 2);
}

/* ------------------------------------------------------------------------------ the boot */

/* The boot: FPGA files, ALSA configuration, the chip with the description's fault. */
TEST_F(AlsaBoard, BootSetsUpTheSoundCardTheFpgaClocksAndTheTransmitter)
{
    std::ofstream(root + "/.board/board.conf") << "sdi_in=none\ngv7600_fault=drop_writes\n"
                                                  "alsa.APP32,2.playback=rec/program.wav\n";
    unsetenv("ALSA_CONFIG_PATH");
    ASSERT_EQ(tvo_board_boot(), 0);
    const char *conf = getenv("ALSA_CONFIG_PATH");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(std::string(conf), root + "/.board/asound.conf");
    struct File {
        const char *path, *content;
    } files[] = {
        {"/proc/fpga/sdiout_audio_rate", "196608000\n"},
        {"/proc/fpga/sdiout_video_rate", "297000000\n"},
        {"/proc/fpga/sdiout_audio_fracfreq", "0x1c15c000\n"},
        {"/proc/fpga/sdiout_video_fracfreq", "0x18000000\n"},
    };
    for (const File &f : files)
        EXPECT_EQ(read_file(root + f.path), f.content) << f.path;
    /* as the clock compensation reads and writes them */
    unsigned word = 0;
    FILE *ff = fopen((root + "/proc/fpga/sdiout_audio_fracfreq").c_str(), "r");
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(fscanf(ff, "0x%x", &word), 1);
    fclose(ff);
    EXPECT_EQ(word, TVO_FPGA_AUDIO_FRACFREQ_POWER_ON);

    int fd = tvo_open(TVO_GV7600_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    j6_spi_peekpoke r = {J6_SPI_PEEKPOKE_WRITE, 0x820, 0x83};
    EXPECT_EQ(tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r), 0);
    r = {0, 0x820, 0};
    EXPECT_EQ(tvo_ioctl(fd, J6_SPI_IOC_PEEKPOKE, &r), 0);
    EXPECT_EQ(r.data, 0u); /* not confirmed */
    tvo_close(fd);
    tvo_gv7600_reset();

    snd_pcm_t *pcm;
    ASSERT_EQ(snd_pcm_open(&pcm, "plughw:APP32,2", SND_PCM_STREAM_PLAYBACK, 0), 0);
    ASSERT_EQ(setup(pcm), 0);
    snd_pcm_close(pcm);
    EXPECT_TRUE(load_wav(root + "/rec/program.wav").ok);
}

} // namespace
