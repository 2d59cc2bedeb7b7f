/* The AC-3 decoder for trigger detection: its PCM against a52dec's own output, the notices on
 * the real detection queue (this test owns it, as trigger detection will), the frame gathering
 * on broken streams, the output drivers and a failing ring. */
#include "ac3_decode.h"
#include "ac3_decoder_interface.h"
#include "aloop_test_support.h"
#include "aud_new_buf.h"
#include "tvo_log.h"
#include "tvo_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>

using namespace aloop_test;

namespace {

int64_t now_ms() { return (int64_t)tvo_monotonic_ms(); }

/* Standard error of the whole process (the decoder thread's too) into a file while alive. */
class StderrCapture {
public:
    explicit StderrCapture(const std::string &path) : path_(path)
    {
        fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { Stop(); }
    std::string Stop()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        const std::vector<uint8_t> b = read_file(path_);
        return std::string(b.begin(), b.end());
    }

private:
    std::string path_;
    int saved_ = -1;
};

int count_text_lines(const std::string &text, const std::string &line)
{
    std::istringstream in(text);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

/* The PCM payload of a52dec's WAV output of `ac3` with output `driver`. */
std::vector<uint8_t> a52dec_pcm(const ScratchDir &dir, const std::vector<uint8_t> &ac3, const std::string &driver)
{
    const std::string in = dir.file("ref.ac3"), out = dir.file("ref.wav");
    if (!write_file(in, ac3) || run("a52dec -o " + driver + " '" + in + "' > '" + out + "' 2>/dev/null") != 0)
        return {};
    std::vector<uint8_t> wav = read_file(out);
    for (size_t i = 12; i + 8 <= wav.size();) {
        const uint32_t len = wav[i + 4] | wav[i + 5] << 8 | wav[i + 6] << 16 | (uint32_t)wav[i + 7] << 24;
        if (memcmp(&wav[i], "data", 4) == 0)
            return std::vector<uint8_t>(wav.begin() + i + 8, wav.begin() + std::min(wav.size(), i + 8 + len));
        i += 8 + len;
    }
    return {};
}

std::vector<uint8_t> take_ring(TvoRingBuf &ring)
{
    const int n = ring.NumBytesAvailToRead();
    uint8_t *area = nullptr;
    int len = 0;
    if (n == 0 || ring.ReadBuffer(n, &area, &len) != 0 || len != n)
        return {};
    std::vector<uint8_t> out(area, area + n);
    ring.ReadBufferDone(n);
    return out;
}

int init(const char *driver, TvoRingBuf *ring)
{
    char name[64] = {};
    snprintf(name, sizeof name, "%s", driver);
    return ac3_decode_init(name, ring);
}

class Ac3Decode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tvo_log_init();
        capture_pipe_log();
    }
    void SetUp() override { take_log(); }
    void TearDown() override { ac3_decode_deinit(); }

    ScratchDir dir;
};

/* ---------------------------------------------------------------- decoding against a52dec */

TEST(Ac3Convert, BiasedSamplesTo16BitsWithClipping)
{
    float in[512];
    for (float &f : in)
        f = 384.0f;
    const struct {
        float value;
        int16_t want;
    } cases[] = {
        {384.0f, 0},
        {384.0f + 1.0f / 32768, 1},
        {384.0f - 1.0f / 32768, -1},
        {384.0f + 32767.0f / 32768, 32767},
        {384.0f - 1.0f, -32768},
        {385.5f, 32767},  /* above full scale */
        {382.0f, -32768}, /* below */
        {-384.0f, -32768},
        {1.0e9f, 32767},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    for (int k = 0; k < n; k++) {
        in[k] = cases[k].value;             /* left */
        in[256 + k] = -cases[k].value + 768; /* right: mirrored around the bias */
    }
    int16_t out[512];
    ac3_convert_s16_2(in, out);
    for (int k = 0; k < n; k++) {
        EXPECT_EQ(out[2 * k], cases[k].want) << "left " << k;
    }
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[3], -1);
    EXPECT_EQ(out[5], 1);
}

struct DriverCase {
    const char *driver;
    const char *reference; /* a52dec's output of the same mix */
};
const DriverCase kDrivers[] = {{"pcm", "wav"}, {"pcmdolby", "wavdolby"}};

/* A 5.1 stream whose channels differ, so that the Dolby matrix and the stereo mix differ. */
TEST_F(Ac3Decode, SurroundStreamEqualsA52decForEachDriverAndEachFrameAddsSixBlocks)
{
    const std::string ac3_path = dir.file("s51.ac3");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.5*sin(550*2*PI*t)|"
                  "0.5*sin(660*2*PI*t)|0.3*sin(60*2*PI*t)|0.5*sin(880*2*PI*t)|0.5*sin(990*2*PI*t)"
                  ":c=5.1:s=48000:d=0.5' -c:a ac3 -b:a 384k -f ac3 '" + ac3_path + "'"),
              0);
    const std::vector<uint8_t> ac3 = read_file(ac3_path);
    const int frame = 1536; /* 384 kbit/s */
    ASSERT_EQ(ac3.size() % frame, 0u);
    const int frames = (int)(ac3.size() / frame);
    std::vector<uint8_t> seen[2];
    int k = 0;
    for (const DriverCase &d : kDrivers) {
        SCOPED_TRACE(d.driver);
        TvoRingBuf ring(1 << 20, 1 << 18);
        ASSERT_EQ(init(d.driver, &ring), 0);
        std::vector<uint8_t> pcm;
        for (int f = 0; f < frames; f++) {
            /* in two pieces: the gathering keeps a frame across calls */
            decode_ac3(ac3.data() + (size_t)f * frame, 700);
            EXPECT_EQ(ring.NumBytesAvailToRead(), 0);
            decode_ac3(ac3.data() + (size_t)f * frame + 700, frame - 700);
            ASSERT_EQ(ring.NumBytesAvailToRead(), 6 * 1024) << "frame " << f;
            const std::vector<uint8_t> b = take_ring(ring);
            pcm.insert(pcm.end(), b.begin(), b.end());
        }
        const std::vector<uint8_t> ref = a52dec_pcm(dir, ac3, d.reference);
        ASSERT_EQ(ref.size(), (size_t)frames * 6144);
        EXPECT_TRUE(pcm == ref) << "differs from a52dec -o " << d.reference;
        seen[k++] = pcm;
    }
    EXPECT_FALSE(seen[0] == seen[1]) << "the Dolby mix is a mix of its own";
}

/* ---------------------------------------------------------------- the thread and its notices */

struct Notice {
    uintptr_t addr;
    long values;
    long long ts;
};

class DetectionQueue {
public:
    DetectionQueue()
    {
        mq_unlink(ALOOP_FPDETECT_QUEUE);
        struct mq_attr attr = {};
        attr.mq_maxmsg = 64;
        attr.mq_msgsize = 2048;
        q_ = mq_open(ALOOP_FPDETECT_QUEUE, O_RDWR | O_CREAT, 0777, &attr);
    }
    ~DetectionQueue()
    {
        if (q_ != (mqd_t)-1)
            mq_close(q_);
        mq_unlink(ALOOP_FPDETECT_QUEUE);
    }
    bool ok() const { return q_ != (mqd_t)-1; }
    /* The next notice as the trigger task reads it; false after timeout_ms without one. */
    bool next(Notice &n, int timeout_ms)
    {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += timeout_ms / 1000;
        until.tv_nsec += (timeout_ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        char msg[2048];
        const ssize_t len = mq_timedreceive(q_, msg, sizeof msg, nullptr, &until);
        if (len <= 0 || msg[len - 1] != '\0' || strncmp(msg, "aud_new_buf ", 12) != 0)
            return false;
        aud_new_buf_taken();
        char *p = msg + 11;
        n.addr = strtoul(p, &p, 10);
        n.values = strtol(p, &p, 10);
        n.ts = strtoll(p, &p, 10);
        return true;
    }

private:
    mqd_t q_;
};

class DriverNotices : public Ac3Decode, public ::testing::WithParamInterface<DriverCase> {};

/* Bursts of 32 frames on channels 0 and 4 of an 8-channel signal through the AC-3 pipe; the
 * decoder posts one notice per 3072 AC-3 bytes (four 768-byte frames). */
TEST_P(DriverNotices, PcmThePostedNoticesPointAtEqualsA52decAndIsTimedBeforeItsAc3)
{
    const DriverCase &d = GetParam();
    Ac3Stream s;
    ASSERT_TRUE(make_ac3_stream(dir, 192, s));
    ASSERT_EQ(s.frame_bytes, 768);
    DetectionQueue q;
    ASSERT_TRUE(q.ok()) << strerror(errno);

    /* two pipes written alike: one for the decoder, one to learn the AC-3 buffers' times */
    const int channels = 8;
    const int64_t t0 = now_ms();
    AudioAes3ToAc3Pipe pipe(channels, 4000), twin(channels, 4000);
    for (int f = 0; f < pair_frames(s.bursts); f += 1536) {
        std::vector<uint8_t> rec = spread_pair(s.bursts, f, 1536, channels);
        AudioBuffer b = record(rec, channels, t0 + f / 48);
        ASSERT_EQ(pipe.WriteBuffer(&b), 0);
        b = record(rec, channels, t0 + f / 48);
        ASSERT_EQ(twin.WriteBuffer(&b), 0);
    }
    ASSERT_EQ(pipe.NumBytesAvailToRead(), 32 * 768);
    std::vector<int64_t> ac3_times;
    for (AudioBuffer r = {}; twin.ReadBuffer(&r, 3072) == 0; twin.ReadBufferDone(&r))
        ac3_times.push_back(r.timestamp_ms);
    ASSERT_EQ(ac3_times.size(), 8u);

    Ac3DecoderInterface dec(&pipe, new TvoRingBuf(kAc3PcmRingBytes, kAc3PcmRingMaxRwBytes));
    ASSERT_EQ(init(d.driver, dec.PcmRing()), 0);
    ASSERT_EQ(dec.StartTask(), 0);
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < ac3_times.size(); k++) {
        Notice n;
        ASSERT_TRUE(q.next(n, 3000)) << "notice " << k;
        EXPECT_EQ(n.values, 4 * 3072) << "3072 samples per decoded frame";
        EXPECT_EQ(n.ts, ac3_times[k] - (n.values * 2 / 4) / 48) << "notice " << k;
        /* read in place, as detection does */
        const uint8_t *p = reinterpret_cast<const uint8_t *>(n.addr);
        const uint8_t *ring_begin = dec.PcmRing()->Buffer();
        ASSERT_TRUE(p >= ring_begin && p + n.values * 2 <= ring_begin + dec.PcmRing()->AllocSize());
        joined.insert(joined.end(), p, p + n.values * 2);
    }
    dec.StopTask();
    EXPECT_TRUE(dec.PcmRing()->IsEmpty()) << "every decoded byte released";
    const std::vector<uint8_t> ref = a52dec_pcm(dir, s.ac3, d.reference);
    ASSERT_EQ(ref.size(), 32u * 6144);
    EXPECT_TRUE(joined == ref) << "differs from a52dec -o " << d.reference;
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverNotices, ::testing::ValuesIn(kDrivers),
                         [](const auto &info) { return case_name(info.param.driver); });

/* A stream taken up 1000 bytes before a 2560-byte frame (640 kbit/s): the first 3072-byte pass
 * drops those bytes one "skip" each and completes no frame, so it posts 0 samples at its
 * buffer's own time; the next pass completes that frame and the one after it. */
TEST_F(Ac3Decode, MidFrameStartSkipsByteByByteAndAPassWithoutAFramePostsNothing)
{
    Ac3Stream s;
    ASSERT_TRUE(make_ac3_stream(dir, 640, s));
    ASSERT_EQ(s.frame_bytes, 2560);
    DetectionQueue q;
    ASSERT_TRUE(q.ok()) << strerror(errno);

    /* a plain PCM pipe hands out any bytes 3072 at a time, stamped */
    AudioAes3ToAes3Pipe source(2, 4000);
    std::vector<uint8_t> bytes(s.ac3.begin() + 2560 - 1000, s.ac3.begin() + 2560 - 1000 + 2 * 3072);
    const int64_t t0 = now_ms();
    AudioBuffer b = record(bytes, 2, t0);
    ASSERT_EQ(source.WriteBuffer(&b), 0);

    StderrCapture err(dir.file("stderr"));
    Ac3DecoderInterface dec(&source, new TvoRingBuf(kAc3PcmRingBytes, kAc3PcmRingMaxRwBytes));
    ASSERT_EQ(init("pcm", dec.PcmRing()), 0);
    ASSERT_EQ(dec.StartTask(), 0);
    Notice first, second;
    ASSERT_TRUE(q.next(first, 3000));
    ASSERT_TRUE(q.next(second, 3000));
    dec.StopTask();
    const std::string text = err.Stop();

    EXPECT_EQ(first.values, 0);
    EXPECT_EQ(first.ts, t0) << "nothing decoded: the buffer's own time";
    EXPECT_EQ(second.values, 2 * 3072);
    /* the second pass starts 768 pairs (16 ms) into the stream and decoded 64 ms */
    EXPECT_EQ(second.ts, t0 + 16 - 64);
    EXPECT_EQ(count_text_lines(text, "skip"), 1000);
    EXPECT_EQ(count_text_lines(text, "error"), 0);
    const std::vector<uint8_t> ref = a52dec_pcm(dir, std::vector<uint8_t>(s.frame(1), s.frame(3)), "wav");
    ASSERT_EQ(ref.size(), 2u * 6144);
    EXPECT_EQ(memcmp(reinterpret_cast<const void *>(second.addr), ref.data(), ref.size()), 0);
}

/* A frame whose body is broken fails with "error"; decoding resumes at the next header. */
TEST_F(Ac3Decode, BrokenFrameIsAnErrorAndTheNextFrameDecodes)
{
    Ac3Stream s;
    ASSERT_TRUE(make_ac3_stream(dir, 192, s));
    std::vector<uint8_t> ac3(s.frame(0), s.frame(3));
    memset(ac3.data() + 768 + 8, 0xFF, 768 - 8); /* frame 1 past its header */
    TvoRingBuf ring(1 << 20, 1 << 18);
    ASSERT_EQ(init("pcm", &ring), 0);
    StderrCapture err(dir.file("stderr"));
    decode_ac3(ac3.data(), 768);
    const int after_first = ring.NumBytesAvailToRead();
    decode_ac3(ac3.data() + 768, 768);
    const int after_broken = ring.NumBytesAvailToRead();
    decode_ac3(ac3.data() + 2 * 768, 768);
    const std::string text = err.Stop();
    EXPECT_EQ(after_first, 6144);
    EXPECT_EQ(count_text_lines(text, "error"), 1);
    EXPECT_EQ(count_text_lines(text, "skip"), 0);
    EXPECT_EQ(ring.NumBytesAvailToRead() - after_broken, 6144) << "the frame after the broken one decodes";
    EXPECT_EQ(ac3_decode_gathered(), 0);
    EXPECT_EQ(ac3_decode_target(), 7);
}

/* A full ring loses whole blocks; what it kept is the start of the frame's PCM. */
TEST_F(Ac3Decode, FullRingLosesTheBlock)
{
    Ac3Stream s;
    ASSERT_TRUE(make_ac3_stream(dir, 192, s));
    TvoRingBuf ring(4 * 1024, 1024);
    ASSERT_EQ(init("pcm", &ring), 0);
    decode_ac3(s.frame(0), s.frame_bytes);
    ASSERT_EQ(ring.NumBytesAvailToRead(), 4 * 1024);
    const std::vector<uint8_t> kept = take_ring(ring);
    const std::vector<uint8_t> ref = a52dec_pcm(dir, std::vector<uint8_t>(s.frame(0), s.frame(1)), "wav");
    ASSERT_EQ(ref.size(), 6144u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), ref.begin()));
}

/* ---------------------------------------------------------------- drivers and failures */

TEST_F(Ac3Decode, DriverNames)
{
    const struct {
        const char *name;
        int rc;
        const char *printed; /* on standard error */
    } cases[] = {
        {"pcm", 0, ""},
        {"pcmdolby", 0, ""},
        {"wav", 1, "Can not open output\n"}, /* a52dec's own drivers are not here */
        {"oss", 1, "Can not open output\n"},
        {"float", 1, "Can not open output\n"},
        {"alsa", 1, "Invalid video driver: alsa\n"},
        {"", 1, "Invalid video driver: \n"},
        {"PCM", 1, "Invalid video driver: PCM\n"},
    };
    TvoRingBuf ring(1 << 16, 1 << 14);
    for (const auto &c : cases) {
        StderrCapture err(dir.file("stderr"));
        EXPECT_EQ(init(c.name, &ring), c.rc) << c.name;
        EXPECT_EQ(err.Stop(), c.printed) << c.name;
    }
    /* a 64-byte name without a NUL */
    char full[64];
    memset(full, 'x', sizeof full);
    StderrCapture err(dir.file("stderr"));
    EXPECT_EQ(ac3_decode_init(full, &ring), 1);
    EXPECT_EQ(err.Stop(), "Invalid video driver: " + std::string(64, 'x') + "\n");
}

/* A PCM ring that cannot hand out a pass's audio ends the thread: on standard error as before
 * and in the log at priority 0. */
TEST_F(Ac3Decode, FailedRingReadEndsTheThreadAndIsLogged)
{
    Ac3Stream s;
    ASSERT_TRUE(make_ac3_stream(dir, 192, s));
    AudioAes3ToAes3Pipe source(2, 4000);
    std::vector<uint8_t> bytes(s.frame(0), s.frame(8));
    AudioBuffer b = record(bytes, 2, now_ms());
    ASSERT_EQ(source.WriteBuffer(&b), 0);

    StderrCapture err(dir.file("stderr"));
    /* reads of at most 1024 bytes: a pass decodes 24576 */
    Ac3DecoderInterface dec(&source, new TvoRingBuf(1 << 16, 1024));
    ASSERT_EQ(init("pcm", dec.PcmRing()), 0);
    ASSERT_EQ(dec.StartTask(), 0);
    const int64_t end = now_ms() + 3000;
    while (dec.Running() && now_ms() < end)
        usleep(5000);
    EXPECT_FALSE(dec.Running());
    dec.StopTask();
    const std::string text = err.Stop();
    EXPECT_EQ(count_text_lines(text, "ReadBuffer failed in main()... Exiting "), 1);
    EXPECT_EQ(count_lines(take_log(), "ReadBuffer failed in main()... Exiting ", 0), 1);
    EXPECT_EQ(source.NumBytesAvailToRead(), 3072) << "one pass ran, the second did not";
}

} // namespace
