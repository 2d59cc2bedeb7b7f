/* The IP input's audio decoder on the board's DSP decoder: real AAC and MPEG audio made by
 * ffmpeg, cut into elementary-stream units as the parser hands them over, decoded into the IP
 * pipe; the mux's line-up of tracks by time; the frame checks; pause mode; the faults the
 * decoder must ride through (a unit larger than its output queue, a full pipe, a frame the
 * component cannot decode). */
#include "aloop_test_support.h"
#include "aud_new_buf.h"
#include "audio_decoder.h"
#include "dsp_audio_decoder.h"
#include "omx_component.h"
#include "omx_il.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <thread>

using namespace aloop_test;

namespace {

/* Units as the parser queues them: each with its PES times. */
class UnitQueue : public GenericTelvoSource<EsInfo> {
public:
    void Push(std::vector<uint8_t> bytes, uint64_t pts_ms, uint64_t next_pts_ms)
    {
        std::lock_guard<std::mutex> g(m_);
        units_.push_back({std::move(bytes), {pts_ms, next_pts_ms, 0}});
    }
    int ReadBuffer(unsigned char *, int, EsInfo &) override { return -1; }
    int GetFilledBuffer(unsigned char **data, int *len, EsInfo &info) override
    {
        std::lock_guard<std::mutex> g(m_);
        if (units_.empty())
            return 0;
        *data = units_.front().bytes.data();
        *len = (int)units_.front().bytes.size();
        info = units_.front().info;
        return 0;
    }
    int ReturnEmptyBuffer(unsigned char *, int) override
    {
        std::lock_guard<std::mutex> g(m_);
        if (!units_.empty())
            units_.pop_front();
        return 0;
    }
    int GetNumFilledAvail() override
    {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (auto &u : units_)
            n += (int)u.bytes.size();
        return n;
    }
    int GetFilledBufferBlock(unsigned char **data, int *len, EsInfo &info) override
    {
        return GetFilledBuffer(data, len, info);
    }
    size_t Units()
    {
        std::lock_guard<std::mutex> g(m_);
        return units_.size();
    }

private:
    struct Unit {
        std::vector<uint8_t> bytes;
        EsInfo info;
    };
    std::mutex m_;
    std::deque<Unit> units_;
};

/* PTS + offset, or no time at all. */
class TestClock : public RovaIrdClockBase {
public:
    int64_t GetClockTsFromPts(uint64_t pts_ms) const override
    {
        return known ? (int64_t)pts_ms + offset : -1;
    }
    std::atomic<bool> known{true};
    int64_t offset = 500000;
};

struct Stream {
    std::vector<std::vector<uint8_t>> frames;
    int frame_samples;
};

/* A stereo tone pair (left, right Hz) coded by ffmpeg as ADTS AAC or MPEG-1 layer II. */
bool make_stream(const ScratchDir &dir, bool aac, int left_hz, int right_hz, double seconds, Stream &out)
{
    std::string path = dir.file(std::string("s") + std::to_string(left_hz) + (aac ? ".aac" : ".mp2"));
    std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=f=" + std::to_string(left_hz) +
                      ":r=48000 -f lavfi -i sine=f=" + std::to_string(right_hz) +
                      ":r=48000 -filter_complex amerge=inputs=2 -t " + std::to_string(seconds) +
                      (aac ? " -c:a aac -b:a 128k -f adts '" : " -c:a mp2 -b:a 192k -f mp2 '") + path + "'";
    if (run(cmd) != 0)
        return false;
    std::vector<uint8_t> d = read_file(path);
    out.frames.clear();
    out.frame_samples = aac ? 1024 : 1152;
    static const int kRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    for (size_t at = 0; at + 8 <= d.size();) {
        size_t len = aac ? (((d[at + 3] & 3) << 11) | (d[at + 4] << 3) | (d[at + 5] >> 5))
                         : (size_t)(3 * kRates[d[at + 2] >> 4] + ((d[at + 2] >> 1) & 1));
        if (d[at] != 0xFF || len < 7 || at + len > d.size())
            return false;
        out.frames.emplace_back(d.begin() + at, d.begin() + at + len);
        at += len;
    }
    return !out.frames.empty();
}

/* PTS in ms of frame i of a stream that starts at pts0. */
uint64_t frame_pts(const Stream &s, size_t i, uint64_t pts0)
{
    return pts0 + (uint64_t)((double)i * s.frame_samples * 1000.0 / 48000.0);
}

/* Units of `per_unit` frames each, queued with their PES times. */
void queue_units(UnitQueue &q, const Stream &s, int per_unit, uint64_t pts0, size_t first = 0)
{
    for (size_t i = first; i < s.frames.size(); i += per_unit) {
        std::vector<uint8_t> u;
        size_t end = std::min(s.frames.size(), i + per_unit);
        for (size_t k = i; k < end; k++)
            u.insert(u.end(), s.frames[k].begin(), s.frames[k].end());
        q.Push(std::move(u), frame_pts(s, i, pts0), frame_pts(s, end, pts0));
    }
}

/* Everything the pipe holds, read out. */
std::vector<int16_t> drain(AudioPipe &pipe)
{
    std::vector<int16_t> out;
    const int chunk = pipe.GetSizeInBytesForNumAudFrames(1024);
    for (;;) {
        int n = std::min(pipe.NumBytesAvailToRead(), chunk);
        if (n <= 0)
            break;
        AudioBuffer b = {};
        if (pipe.ReadBuffer(&b, n) != 0)
            break;
        const int16_t *s = (const int16_t *)b.data;
        out.insert(out.end(), s, s + n / 2);
        b.size = n;
        pipe.ReadBufferDone(&b);
    }
    return out;
}

/* Frequency of one channel of interleaved audio, from its crossings of +-1000 (the coding noise
 * around zero does not count) between the first and the last. */
double channel_hz(const std::vector<int16_t> &s, int channels, int ch)
{
    size_t frames = s.size() / channels, crossings = 0, first = 0, last = 0;
    int side = 0;
    for (size_t i = 0; i < frames; i++) {
        int v = s[i * channels + ch];
        int now = v > 1000 ? 1 : v < -1000 ? -1 : side;
        if (side != 0 && now != side) {
            if (crossings++ == 0)
                first = i;
            last = i;
        }
        side = now;
    }
    return crossings > 1 ? (double)(crossings - 1) / 2.0 * 48000.0 / (double)(last - first) : 0.0;
}

/* The detection queue, as trigger detection creates it: the notices of what reached the pipe. */
class DetectionQueue {
public:
    DetectionQueue()
    {
        mq_unlink(ALOOP_FPDETECT_QUEUE);
        struct mq_attr attr = {};
        attr.mq_maxmsg = 8;
        attr.mq_msgsize = 2048;
        q_ = mq_open(ALOOP_FPDETECT_QUEUE, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &attr);
    }
    ~DetectionQueue()
    {
        if (q_ != (mqd_t)-1)
            mq_close(q_);
        mq_unlink(ALOOP_FPDETECT_QUEUE);
    }
    std::string Next()
    {
        char buf[2048];
        ssize_t n = mq_receive(q_, buf, sizeof buf, nullptr);
        return n > 0 ? std::string(buf) : std::string();
    }

private:
    mqd_t q_ = (mqd_t)-1;
};

bool run_until(const std::function<bool()> &done, AudioDecoder &dec, int max_passes = 20000)
{
    for (int i = 0; i < max_passes; i++) {
        dec.RunOnce();
        if (done())
            return true;
        usleep(200);
    }
    return false;
}

class AudioDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OMX_Init();
        capture_pipe_log("com.telvo.rova.rova_ird");
        capture_pipe_log("com.telvo.rova.omx_comp");
        take_log();
    }
    void TearDown() override { OMX_Deinit(); }

    /* Decodes until every unit is gone and the decoders rest. */
    bool DecodeAll(AudioDecoder &dec, std::vector<UnitQueue *> qs)
    {
        int quiet = 0;
        return run_until(
            [&] {
                bool rest = true;
                for (size_t i = 0; i < qs.size(); i++)
                    rest = rest && qs[i]->Units() == 0 && dec.Decoder((int)i)->State() == ADEC_STATE_IDLE;
                quiet = rest ? quiet + 1 : 0;
                return quiet > 20;
            },
            dec);
    }

    ScratchDir dir_;
    TestClock clock_;
};

struct CodecCase {
    const char *name;
    bool aac;
    int frame_ms;
};

class DecodeIntoPipe : public AudioDecoderTest, public ::testing::WithParamInterface<CodecCase> {};

/* Two tracks, left channels first on the pipe: L1 L2 R1 R2; every frame decoded once, in
 * time order, stamped with the clock's time for its PTS; trigger detection told of each. */
TEST_P(DecodeIntoPipe, TracksLandInTheirChannelsAtTheirClockTime)
{
    const CodecCase c = GetParam();
    Stream a, b;
    ASSERT_TRUE(make_stream(dir_, c.aac, 400, 600, 2.0, a));
    ASSERT_TRUE(make_stream(dir_, c.aac, 800, 1000, 2.0, b));
    UnitQueue qa, qb;
    const uint64_t pts0 = 1400;
    queue_units(qa, a, 3, pts0);
    queue_units(qb, b, 4, pts0);
    GenericTelvoSource<EsInfo> *src[2] = {&qa, &qb};
    AudioAes3ToAes3Pipe pipe(4, 4000);
    DetectionQueue detection;
    AudioDecoder dec(2, src, &clock_, &pipe, c.aac ? 1 : 2, 2);
    EXPECT_EQ(dec.FrameMs(), c.frame_ms);
    ASSERT_TRUE(DecodeAll(dec, {&qa, &qb}));

    /* the first notice: the pipe's first buffer, 4 channels of one frame, at the first PTS's time */
    char addr[32];
    int values = 0;
    long long ts = 0;
    ASSERT_EQ(sscanf(detection.Next().c_str(), "aud_new_buf %31s %d %lld", addr, &values, &ts), 3);
    EXPECT_EQ(values, 4 * a.frame_samples);
    EXPECT_EQ(ts, (long long)pts0 + clock_.offset);
    std::vector<int16_t> pcm = drain(pipe);
    const size_t frames = pcm.size() / 4;
    const size_t expect = std::min(a.frames.size(), b.frames.size()) * a.frame_samples;
    EXPECT_GE(frames + 2 * a.frame_samples, expect) << "frames lost";
    EXPECT_LE(frames, expect);
    const int hz[4] = {400, 800, 600, 1000};
    for (int ch = 0; ch < 4; ch++)
        EXPECT_NEAR(channel_hz(pcm, 4, ch), hz[ch], 8.0) << "channel " << ch;
    EXPECT_EQ(dec.BuffersDiscarded(), 0u);
    EXPECT_EQ(count_lines(take_log(), "*******Coming here"), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeIntoPipe,
                         ::testing::Values(CodecCase{"aac", true, 21}, CodecCase{"mp2", false, 24}),
                         [](const ::testing::TestParamInfo<CodecCase> &i) { return std::string(i.param.name); });

/* Without a clock time for their PTS (no "v_pts" yet), decoded buffers never reach the pipe. */
TEST_F(AudioDecoderTest, NoClockTimeDiscardsEveryBuffer)
{
    Stream a;
    ASSERT_TRUE(make_stream(dir_, true, 400, 600, 0.5, a));
    UnitQueue q;
    queue_units(q, a, 2, 1400);
    GenericTelvoSource<EsInfo> *src[1] = {&q};
    AudioAes3ToAes3Pipe pipe(2, 4000);
    clock_.known = false;
    AudioDecoder dec(1, src, &clock_, &pipe, 1, 1);
    ASSERT_TRUE(DecodeAll(dec, {&q}));
    EXPECT_EQ(pipe.NumBytesAvailToRead(), 0);
    EXPECT_EQ(dec.BuffersMuxed(), 0u);
    EXPECT_GE(dec.BuffersDiscarded() + 2, a.frames.size());
    EXPECT_GT(count_lines(take_log(), "Discarding decoded audio ", 300), 0);
}

/* The mux lines the tracks' fronts up by time: within a frame and a half they go together; a
 * front up to 10 s later waits (silence in its place); beyond that the PTS wrapped and it goes
 * at once. */
struct MuxCase {
    const char *name;
    int64_t second_offset_ms;
    bool together;
    int64_t second_next_ms; /* a second buffer of track 1 at this offset; 0: none */
};

class MuxLineUp : public AudioDecoderTest, public ::testing::WithParamInterface<MuxCase> {};

TEST_P(MuxLineUp, FrontsGoTogetherOrWait)
{
    const MuxCase c = GetParam();
    UnitQueue q0, q1;
    GenericTelvoSource<EsInfo> *src[2] = {&q0, &q1};
    AudioAes3ToAes3Pipe pipe(4, 4000);
    AudioDecoder dec(2, src, &clock_, &pipe, 1, 2);
    /* one buffer per track, each a constant value */
    const int len = 4096;
    auto put = [&](int track, int16_t value, int64_t ts) {
        AudioBuffer *r = dec.TrackQueue(track)->GetEmpty();
        ASSERT_NE(r, nullptr);
        std::vector<int16_t> v(len / 2, value);
        memcpy(r->data, v.data(), len);
        r->size = len;
        r->timestamp_ms = ts;
        dec.TrackQueue(track)->PutFilled(r);
    };
    put(0, 1000, 10000);
    put(1, 2000, 10000 + c.second_offset_ms);
    /* more of track 1 behind its front: still ahead, then (maybe) back in time */
    int queued = 0;
    if (c.second_next_ms) {
        put(1, 3000, 10000 + c.second_offset_ms + 21);
        put(1, 3000, 10000 + c.second_next_ms);
        queued = 2;
    }
    dec.MuxAudToOutPipe();
    std::vector<LogLine> log = take_log();
    if (c.together) {
        ASSERT_EQ(pipe.NumBytesAvailToRead(), 2 * len);
        std::vector<int16_t> pcm = drain(pipe);
        EXPECT_EQ(pcm[0], 1000);
        EXPECT_EQ(pcm[1], 2000);
        EXPECT_EQ(pcm[2], 1000);
        EXPECT_EQ(pcm[3], 2000);
        EXPECT_EQ(dec.TrackQueue(1)->count_filled(), queued);
        EXPECT_EQ(count_lines(log, "*******Coming here due to possible PTS loopback"), c.second_offset_ms > 31);
    } else {
        /* the first buffer: track 1 silent; track 1's own buffer waits for a partner */
        ASSERT_EQ(pipe.NumBytesAvailToRead(), 2 * len);
        std::vector<int16_t> pcm = drain(pipe);
        EXPECT_EQ(pcm[0], 1000);
        EXPECT_EQ(pcm[1], 0);
        EXPECT_EQ(dec.TrackQueue(1)->count_filled(), 1 + queued);
        EXPECT_EQ(count_lines(log, "*******Coming here due to time stamp jitters or at boot up"), 1);
        put(0, 1000, 10000 + c.second_offset_ms);
        dec.MuxAudToOutPipe();
        pcm = drain(pipe);
        ASSERT_EQ(pcm.size(), (size_t)len);
        EXPECT_EQ(pcm[1], 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, MuxLineUp,
                         ::testing::Values(MuxCase{"jitter_31ms", 31, true, 0}, MuxCase{"late_40ms", 40, false, 0},
                                           MuxCase{"late_9s", 9000, false, 0},
                                           MuxCase{"late_9s_then_ahead_9s", 9000, false, 9042},
                                           MuxCase{"wrap_20s", 20000, true, 0},
                                           /* track 1's stream went back 9 s behind its front */
                                           MuxCase{"late_9s_then_back", 9000, true, 21}),
                         [](const ::testing::TestParamInfo<MuxCase> &i) { return std::string(i.param.name); });

/* Frame headers: lengths from the header, and the headers that must send the decoder looking
 * for the next frame start instead of stalling or moving backwards. */
struct HeaderCase {
    const char *name;
    bool aac;
    std::vector<uint8_t> header;
    int available;
    int expect_len; /* -1: no frame now */
    bool resync;
};

class FrameCheck : public AudioDecoderTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FrameCheck, LengthOrResync)
{
    const HeaderCase c = GetParam();
    UnitQueue q;
    GenericTelvoSource<EsInfo> *src[1] = {&q};
    AudioAes3ToAes3Pipe pipe(2, 4000);
    AudioDecoder dec(1, src, &clock_, &pipe, c.aac ? 1 : 2, 1);
    std::vector<uint8_t> data(c.available, 0x55);
    std::copy(c.header.begin(), c.header.end(), data.begin());
    take_log();
    EXPECT_EQ(dec.Decoder(0)->CheckIfFullAudFramePresent(data.data(), (int)data.size()), c.expect_len);
    EXPECT_EQ(count_lines(take_log(), "", 300) > 0, c.resync);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameCheck,
    ::testing::Values(
        /* 160 kbit/s, padding: 3 x 160 + 1 */
        HeaderCase{"mpeg_577", false, {0xFF, 0xFD, 0xA2, 0x44}, 577, 577, false},
        HeaderCase{"mpeg_577_short", false, {0xFF, 0xFD, 0xA2, 0x44}, 576, -1, false},
        HeaderCase{"mpeg_free_format", false, {0xFF, 0xFD, 0x02, 0x44}, 600, -1, true},
        HeaderCase{"mpeg_bad_rate", false, {0xFF, 0xFD, 0xF2, 0x44}, 600, -1, true},
        HeaderCase{"mpeg_no_sync", false, {0xFE, 0xFD, 0xA2, 0x44}, 600, -1, true},
        /* ADTS frame of 0x155 = 341 bytes */
        HeaderCase{"adts_341", true, {0xFF, 0xF1, 0x50, 0x80, 0x2A, 0xBF, 0xFC}, 341, 341, false},
        HeaderCase{"adts_341_short", true, {0xFF, 0xF1, 0x50, 0x80, 0x2A, 0xBF, 0xFC}, 300, -1, false},
        HeaderCase{"adts_length_in_header", true, {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xBF, 0xFC}, 300, -1, true},
        HeaderCase{"adts_no_sync", true, {0xFF, 0xE1, 0x50, 0x80, 0x2A, 0xBF, 0xFC}, 400, -1, true}),
    [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

/* One decoder driven directly: what each unit yields in its output queue. */
class OneTrack : public AudioDecoderTest {
protected:
    void Start(bool aac)
    {
        ASSERT_TRUE(make_stream(dir_, aac, 400, 600, 1.0, s_));
        for (int b = 0; b < 16; b++) {
            AudioBuffer rec = {};
            rec.data = store_[b];
            rec.area_size = sizeof store_[b];
            std::lock_guard<std::mutex> g(q_.lock);
            q_.empty.push_back(rec);
        }
        NewDecoder(aac);
    }
    void NewDecoder(bool aac)
    {
        dec_.reset();
        dec_ = std::make_unique<AudDecOmx>(&q_);
        dec_->Init(aac ? 1 : 2);
    }
    /* Hands the unit over and collects what comes out once the decoder rests. */
    std::vector<AudioBuffer> Feed(const std::vector<uint8_t> &bytes, uint64_t pts)
    {
        AudioBuffer u = {};
        u.data = const_cast<uint8_t *>(bytes.data());
        u.size = (int)bytes.size();
        u.timestamp_ms = (int64_t)pts;
        dec_->AudDecOmx_Process(&u);
        for (int i = 0; i < 5000 && dec_->State() != ADEC_STATE_IDLE; i++)
            usleep(200);
        std::vector<AudioBuffer> out;
        while (AudioBuffer *r = q_.GetFilled()) {
            out.push_back(*r);
            q_.PutEmpty(r);
        }
        return out;
    }
    std::vector<uint8_t> Unit(size_t first, size_t n)
    {
        std::vector<uint8_t> u;
        for (size_t k = first; k < first + n; k++)
            u.insert(u.end(), s_.frames[k].begin(), s_.frames[k].end());
        return u;
    }

    Stream s_;
    TvoBufQ<AudioBuffer> q_{"AUD_TRACK_0", compare_nodes, TvoBufQOrder::FIFO_ORDER};
    uint8_t store_[16][8192];
    std::unique_ptr<AudDecOmx> dec_;
};

/* Each frame one buffer, stamped from its unit's PTS and its place in the unit (constant bit
 * rate MPEG audio: exactly 24 ms apart); in pause mode each frame one zero buffer of
 * frame_ms x 192 bytes with the same stamps. */
TEST_F(OneTrack, FramesAreStampedByTheirPlaceAndPauseKeepsTheStamps)
{
    Start(false);
    auto run = [&](bool pause) {
        NewDecoder(false);
        dec_->SetBypass(pause);
        std::vector<int64_t> ts;
        for (size_t u = 0; u < 4; u++) {
            for (AudioBuffer &b : Feed(Unit(u * 3, 3), 2000 + u * 72)) {
                EXPECT_EQ(b.size, 4608);
                if (pause) {
                    EXPECT_TRUE(std::all_of(b.data, b.data + b.size, [](uint8_t v) { return v == 0; }));
                }
                ts.push_back(b.timestamp_ms);
            }
        }
        return ts;
    };
    std::vector<int64_t> decoded = run(false), paused = run(true);
    ASSERT_EQ(decoded.size(), 12u);
    for (size_t i = 0; i < decoded.size(); i++)
        EXPECT_EQ(decoded[i], 2000 + 24 * (int64_t)i) << i;
    EXPECT_EQ(decoded, paused);
}

/* A unit that starts inside a frame (after a reset): the bytes before the first frame start go,
 * the frames after it decode. */
TEST_F(OneTrack, UnitStartingInsideAFrameLosesOnlyThatFrame)
{
    Start(true);
    /* a cut into frame 5 whose tail holds no sync word (one would be taken for a start) */
    std::vector<uint8_t> u = Unit(5, 6), tail;
    size_t first_sync = 0;
    for (size_t cut = 1; cut < s_.frames[5].size() && tail.empty(); cut++) {
        size_t at = cut;
        while (at + 1 < u.size() && !(u[at] == 0xFF && u[at + 1] >= 0xF0))
            at++;
        if (at == s_.frames[5].size()) {
            tail.assign(u.begin() + (long)cut, u.end());
            first_sync = at - cut;
        }
    }
    ASSERT_FALSE(tail.empty());
    std::vector<AudioBuffer> out = Feed(tail, 3000);
    EXPECT_EQ(out.size(), 5u);
    std::vector<LogLine> log = take_log();
    EXPECT_EQ(count_lines(log, "", 600) > 0, true);
    bool found = false;
    for (auto &l : log)
        found = found || l.text.find("Found Start of audio frame Offset:" + std::to_string(first_sync)) !=
                             std::string::npos;
    EXPECT_TRUE(found);
}

/* A unit with more frames than the output queue holds still goes through: its frames wait for
 * free buffers instead of the decoder stalling or running out of them. */
TEST_F(AudioDecoderTest, UnitLargerThanTheOutputQueueIsDecodedWhole)
{
    Stream a;
    ASSERT_TRUE(make_stream(dir_, true, 400, 600, 1.0, a));
    ASSERT_GE(a.frames.size(), 40u);
    UnitQueue q;
    std::vector<uint8_t> big;
    for (size_t k = 0; k < 40; k++)
        big.insert(big.end(), a.frames[k].begin(), a.frames[k].end());
    q.Push(big, 1400, frame_pts(a, 40, 1400));
    GenericTelvoSource<EsInfo> *src[1] = {&q};
    AudioAes3ToAes3Pipe pipe(2, 4000);
    AudioDecoder dec(1, src, &clock_, &pipe, 1, 1);
    ASSERT_TRUE(DecodeAll(dec, {&q}));
    EXPECT_EQ(pipe.NumBytesAvailToRead(), 40 * 4096);
}

/* A pipe with no room holds the mux back (nothing lost, nothing ends); once read, it goes on. */
TEST_F(AudioDecoderTest, FullPipeHoldsTheMuxBack)
{
    Stream a;
    ASSERT_TRUE(make_stream(dir_, true, 400, 600, 1.0, a));
    UnitQueue q;
    queue_units(q, a, 2, 1400);
    GenericTelvoSource<EsInfo> *src[1] = {&q};
    AudioAes3ToAes3Pipe pipe(2, 4000);
    /* fill the pipe to within a buffer */
    std::vector<uint8_t> filler(1024, 0);
    while (pipe.NumBytesAvailToWrite() > 4096) {
        AudioBuffer b = {};
        b.data = filler.data();
        b.size = (int)filler.size();
        b.timestamp_ms = 1;
        ASSERT_EQ(pipe.WriteBuffer(&b), 0);
    }
    AudioDecoder dec(1, src, &clock_, &pipe, 1, 1);
    EXPECT_TRUE(run_until([&] { return dec.TrackQueue(0)->count_filled() >= 8; }, dec))
        << "decoded buffers wait for room";
    EXPECT_EQ(dec.BuffersMuxed(), 0u);
    const uint64_t before = dec.BuffersMuxed();
    drain(pipe);
    ASSERT_TRUE(DecodeAll(dec, {&q}));
    EXPECT_GT(dec.BuffersMuxed(), before);
    EXPECT_GE(dec.BuffersMuxed() + 2, a.frames.size());
}

/* A frame the component gives back empty (or with an error) costs the unit it was in, not the
 * track: the decoder drops that input and goes on with the next unit, in time. */
struct FaultCase {
    const char *name;
    bool error;
};

class ComponentFault : public AudioDecoderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ComponentFault, CostsOneUnit)
{
    Stream a;
    ASSERT_TRUE(make_stream(dir_, true, 400, 600, 1.0, a));
    UnitQueue q;
    queue_units(q, a, 3, 1400);
    GenericTelvoSource<EsInfo> *src[1] = {&q};
    AudioAes3ToAes3Pipe pipe(2, 4000);
    AudioDecoder dec(1, src, &clock_, &pipe, 1, 1);
    auto *model = dynamic_cast<tvo_omx::AudioDecoder *>(tvo_omx_component_of(dec.Decoder(0)->Handle()));
    ASSERT_NE(model, nullptr);
    /* the fifth unit's first frame */
    while (q.Units() > a.frames.size() / 3 - 4)
        dec.RunOnce();
    while (dec.Decoder(0)->State() != ADEC_STATE_IDLE)
        usleep(100);
    if (GetParam().error)
        model->InjectError(OMX_ErrorStreamCorrupt, 1);
    else
        model->InjectEmptyOutput(1);
    ASSERT_TRUE(DecodeAll(dec, {&q}));
    std::vector<LogLine> log = take_log();
    EXPECT_EQ(count_lines(log, "CB:FBD::Len:0.", 0), 1);
    EXPECT_EQ(count_lines(log, "*** unrecoverable error"), GetParam().error ? 1 : 0);
    /* the three frames of one unit lost, everything else aired (bar a few the mux may still
     * hold when the decoder rests) */
    const uint64_t frames = a.frames.size();
    EXPECT_GE(dec.BuffersMuxed(), frames - 3 - 3);
    EXPECT_LE(dec.BuffersMuxed(), frames - 3);
}

INSTANTIATE_TEST_SUITE_P(Faults, ComponentFault,
                         ::testing::Values(FaultCase{"empty_output", false}, FaultCase{"error_event", true}),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

/* "adec_reset_tracks": the decoders rest, every queued unit and decoded buffer goes, the new
 * count holds (clamped to the tracks there are). */
TEST_F(AudioDecoderTest, ResetTracksFlushesAndSetsTheCount)
{
    Stream a;
    ASSERT_TRUE(make_stream(dir_, true, 400, 600, 1.0, a));
    UnitQueue q0, q1;
    queue_units(q0, a, 2, 1400);
    queue_units(q1, a, 2, 1400);
    GenericTelvoSource<EsInfo> *src[2] = {&q0, &q1};
    AudioAes3ToAes3Pipe pipe(4, 4000);
    AudioDecoder dec(1, src, &clock_, &pipe, 1, 2);
    dec.RunOnce();
    dec.HandleMsg("adec_reset_tracks 5");
    EXPECT_EQ(dec.NumTracks(), 2);
    EXPECT_EQ(q0.Units(), 0u);
    EXPECT_EQ(q1.Units(), 0u);
    EXPECT_EQ(dec.TrackQueue(0)->count_filled(), 0);
    EXPECT_EQ(count_lines(take_log(), "AudioDecoder:Num tracks(pids) to decode is greater", 300), 1);
    dec.HandleMsg("adec_reset_tracks 0");
    EXPECT_EQ(dec.NumTracks(), 0);
}

} // namespace
