/* The AC-3 pipe on real IEC 61937 bursts made by ffmpeg: the frames it hands out are the
 * encoder's, byte for byte, with the time of their burst; damaged and unusable bursts; a
 * reader that lags; a writer and a reader thread. */
#include "aloop_test_support.h"
#include "audio_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <thread>

using namespace aloop_test;

namespace {

constexpr int64_t kT0 = 5000000;
constexpr int kBurstFrames = 1536;

class Ac3Pipe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        capture_pipe_log();
        dir_ = new ScratchDir();
        for (int kbps : {96, 448, 640}) {
            Ac3Stream s;
            if (make_ac3_stream(*dir_, kbps, s))
                streams_[kbps] = s;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        for (int kbps : {96, 448, 640})
            ASSERT_TRUE(streams_.count(kbps)) << "ffmpeg could not make the " << kbps << "k stream";
        take_log();
    }

    /* Writes pair frames [first, first + frames) of `stream` in records of `chunk` frames
     * of `channels` channels, stamped by position. Returns the number of refused writes. */
    static int feed(AudioAes3ToAc3Pipe &pipe, const std::vector<uint8_t> &stream, int first, int frames, int chunk,
                    int channels)
    {
        int refused = 0;
        for (int f = first; f < first + frames; f += chunk) {
            const int n = std::min(chunk, first + frames - f);
            auto bytes = spread_pair(stream, f, n, channels);
            AudioBuffer b = record(bytes, channels, kT0 + f / 48);
            if (pipe.WriteBuffer(&b) != 0)
                refused++;
        }
        return refused;
    }

    struct Frame {
        std::vector<uint8_t> bytes;
        int64_t ts;
    };
    static std::vector<Frame> drain(AudioAes3ToAc3Pipe &pipe, int frame_bytes)
    {
        std::vector<Frame> out;
        AudioBuffer b = {};
        while (pipe.ReadBuffer(&b, frame_bytes) == 0) {
            out.push_back({std::vector<uint8_t>(b.data, b.data + b.size), b.timestamp_ms});
            pipe.ReadBufferDone(&b);
        }
        return out;
    }

    static ScratchDir *dir_;
    static std::map<int, Ac3Stream> streams_;
};

ScratchDir *Ac3Pipe::dir_ = nullptr;
std::map<int, Ac3Stream> Ac3Pipe::streams_;

/* ------------------------------------------------------------------------- whole streams */

TEST_F(Ac3Pipe, FramesAreTheEncodersWithTheTimeOfTheirBurst)
{
    struct Case {
        const char *name;
        int kbps, channels, chunk, depth_ms;
        bool read_late; /* all frames read at the end: the stamps then count the queue */
    } cases[] = {
        {"448k_stereo_17ms", 448, 2, 816, 4000, false},
        {"96k_8ch_17ms", 96, 8, 816, 4000, false},
        {"640k_6ch_read_late", 640, 6, 1584, 4000, true},
        {"640k_8ch_1ms_chunks", 640, 8, 48, 4000, false},
        /* A ring of 3 bursts: bursts lie across its end again and again. */
        {"448k_stereo_ring_wraps", 448, 2, 816, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Ac3Stream &s = streams_[c.kbps];
        AudioAes3ToAc3Pipe pipe(c.channels, c.depth_ms);
        std::vector<Frame> got;
        const int total = pair_frames(s.bursts);
        for (int f = 0; f < total; f += c.chunk) {
            ASSERT_EQ(feed(pipe, s.bursts, f, std::min(c.chunk, total - f), c.chunk, c.channels), 0);
            if (!c.read_late)
                for (Frame &fr : drain(pipe, s.frame_bytes))
                    got.push_back(fr);
        }
        for (Frame &fr : drain(pipe, s.frame_bytes))
            got.push_back(fr);

        ASSERT_EQ((int)got.size(), s.frames());
        std::vector<uint8_t> all;
        for (int k = 0; k < s.frames(); k++) {
            EXPECT_EQ(0, memcmp(got[k].bytes.data(), s.frame(k), s.frame_bytes)) << "frame " << k;
            EXPECT_EQ(got[k].ts, kT0 + 32 * k) << "frame " << k;
            all.insert(all.end(), got[k].bytes.begin(), got[k].bytes.end());
        }
        EXPECT_EQ(pipe.CrcFailures(), 0u);
        EXPECT_EQ(count_lines(take_log(), ""), 0);

        /* liba52's own player takes every frame. */
        const std::string out = dir_->file(std::string(c.name) + ".ac3");
        ASSERT_TRUE(write_file(out, all));
        const std::string report = run_output("a52dec -o null '" + out + "' 2>&1");
        EXPECT_NE(report.find(std::to_string(s.frames()) + " frames decoded"), std::string::npos) << report;
    }
}

TEST_F(Ac3Pipe, CorruptedByteReachesTheRingAndIsLogged)
{
    const Ac3Stream &s = streams_[448];
    std::vector<uint8_t> stream = s.bursts;
    const int burst = 3, payload_byte = 301;
    stream[(size_t)burst * 6144 + 8 + payload_byte] ^= 0x10;

    AudioAes3ToAc3Pipe pipe(2, 4000);
    ASSERT_EQ(feed(pipe, stream, 0, pair_frames(stream), 816, 2), 0);
    std::vector<Frame> got = drain(pipe, s.frame_bytes);
    ASSERT_EQ((int)got.size(), s.frames());
    for (int k = 0; k < s.frames(); k++) {
        std::vector<uint8_t> want(s.frame(k), s.frame(k) + s.frame_bytes);
        if (k == burst)
            want[payload_byte ^ 1] ^= 0x10; /* payload words are byte-swapped */
        EXPECT_EQ(got[k].bytes, want) << "frame " << k;
    }
    EXPECT_EQ(pipe.CrcFailures(), 1u);
    const auto log = take_log();
    EXPECT_EQ(count_lines(log, "AudioAes3ToAc3Pipe::ConvertAes3ToAc3 CRC check Fail ", LOG4C_PRIORITY_ERROR), 1);
    EXPECT_EQ(count_lines(log, "AudioAes3ToAc3Pipe::CheckCrc b0=b b1=77 ", LOG4C_PRIORITY_ERROR), 1);
}

TEST_F(Ac3Pipe, PcmWithoutPreambleLeavesAtMost64Bytes)
{
    for (int channels : {2, 8}) {
        for (int frames : {1, 16, 17, 100, 816, 1536, 4000}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            AudioAes3ToAc3Pipe pipe(channels, 4000);
            std::vector<uint8_t> pcm((size_t)frames * channels * 2);
            for (size_t i = 0; i < pcm.size() / 2; i++) {
                const int16_t v = (int16_t)(8000 * std::sin(0.05 * (double)i));
                memcpy(&pcm[2 * i], &v, 2);
            }
            for (int round = 0; round < 3; round++) {
                AudioBuffer b = record(pcm, channels, kT0);
                ASSERT_EQ(pipe.WriteBuffer(&b), 0);
                EXPECT_LE(pipe.Aes3BytesAvailToRead(), 64);
                EXPECT_EQ(pipe.NumBytesAvailToRead(), 0);
            }
        }
    }
    EXPECT_EQ(count_lines(take_log(), ""), 0);
}

/* A preamble whose header carries a code of 38 to 63 names no frame size: it is skipped,
 * without a frame, and the next bursts come through. */
TEST_F(Ac3Pipe, BurstWithUndefinedFrameSizeCodeGivesNoFrame)
{
    const Ac3Stream &s = streams_[448];
    for (int code : {38, 45, 63}) {
        SCOPED_TRACE("code " + std::to_string(code));
        std::vector<uint8_t> stream = s.bursts;
        const int bad = 2;
        uint8_t &hdr = stream[(size_t)bad * 6144 + 13];
        hdr = (uint8_t)((hdr & 0xC0) | code);

        AudioAes3ToAc3Pipe pipe(2, 4000);
        ASSERT_EQ(feed(pipe, stream, 0, pair_frames(stream), 816, 2), 0);
        std::vector<Frame> got = drain(pipe, s.frame_bytes);
        ASSERT_EQ((int)got.size(), s.frames() - 1);
        for (int k = 0, j = 0; k < s.frames(); k++) {
            if (k == bad)
                continue;
            EXPECT_EQ(0, memcmp(got[j].bytes.data(), s.frame(k), s.frame_bytes)) << "frame " << k;
            j++;
        }
        EXPECT_EQ(pipe.BadBursts(), 1u);
        EXPECT_EQ(pipe.CrcFailures(), 0u);
        const auto log = take_log();
        EXPECT_EQ(count_lines(log, "AudioAes3ToAc3Pipe: burst with frame size code " + std::to_string(code) + " skipped"),
                  1);
    }
}

/* A reader that stops leaves the bursts unconverted; once the AES3 ring is full, input is
 * dropped (counted, logged once per run) and the producer goes on. The pair alone is
 * stored: a record is taken while the ring has room for its pair though not for all its
 * channels. When the reader catches up, input is stored again and frames follow. */
TEST_F(Ac3Pipe, LaggingReaderDropsInputAndRecovers)
{
    const Ac3Stream &s = streams_[640];
    constexpr int kCh = 8, kChunk = 816, kDrops = 10;
    const int record_bytes = kChunk * kCh * 2;
    std::vector<uint8_t> stream;
    for (int i = 0; i < 12; i++)
        stream.insert(stream.end(), s.bursts.begin(), s.bursts.end());
    const int total = pair_frames(stream);

    AudioAes3ToAc3Pipe pipe(kCh, 1000);
    int pos = 0, drops = 0;
    bool taken_with_less_room_than_record = false;
    int drop_start = -1;
    while (drops < kDrops) {
        ASSERT_LT(pos + kChunk, total) << "the pipe never filled";
        const int room = pipe.NumBytesAvailToWrite();
        const int rc = feed(pipe, stream, pos, kChunk, kChunk, kCh);
        if (rc == 0 && drops == 0 && room < record_bytes)
            taken_with_less_room_than_record = true;
        if (rc != 0 && drop_start < 0)
            drop_start = pos;
        ASSERT_TRUE(rc == 0 || drop_start >= 0);
        if (rc != 0) {
            ASSERT_EQ(drops++, (pos - drop_start) / kChunk) << "a write went in between drops";
        }
        pos += kChunk;
    }
    EXPECT_TRUE(taken_with_less_room_than_record);
    EXPECT_EQ(pipe.DroppedInputs(), (unsigned)kDrops);
    auto log = take_log();
    EXPECT_EQ(count_lines(log, "AudioAes3ToAc3Pipe: No BUF available. Drain too SLOW", LOG4C_PRIORITY_ERROR), 1);
    EXPECT_EQ(count_lines(log, "AudioAes3ToAc3Pipe::WriteBuffer: AES3 ring full", LOG4C_PRIORITY_ERROR), 1);

    /* What was queued before the gap is the stream, in order, with its times: bursts left
     * unconverted while the AC-3 side was full do not move the clock of the queued frames. */
    std::vector<Frame> stale = drain(pipe, s.frame_bytes);
    ASSERT_GT(stale.size(), 100u);
    for (size_t k = 0; k < stale.size(); k++) {
        ASSERT_EQ(0, memcmp(stale[k].bytes.data(), s.frame((int)(k % s.frames())), s.frame_bytes)) << "frame " << k;
        ASSERT_EQ(stale[k].ts, kT0 + 32 * (int64_t)k) << "frame " << k;
    }

    /* Input goes on from where the capture now is (the dropped stretch is lost), read as it
     * comes. */
    const int resume = pos;
    std::vector<Frame> fresh;
    int f = resume;
    for (; f < resume + 72 * kBurstFrames; f += kChunk) {
        ASSERT_EQ(feed(pipe, stream, f, kChunk, kChunk, kCh), 0);
        if (f == resume) {
            log = take_log();
            EXPECT_EQ(count_lines(log, "AudioAes3ToAc3Pipe::WriteBuffer: input stored again after 10 dropped (10 in all)",
                                  LOG4C_PRIORITY_WARN),
                      1);
        }
        for (Frame &fr : drain(pipe, s.frame_bytes))
            fresh.push_back(fr);
    }

    /* Bursts that begin after the gap come out whole, with their times; at most the burst
     * that spans the gap is damaged. A burst is converted once its frame and 8 preamble
     * bytes lie in the ring with at least one byte more. */
    const int first_after_gap = (resume + kBurstFrames - 1) / kBurstFrames;
    const int frame_pairs = (s.frame_bytes + 8) / 4;
    const int last_converted = (f - frame_pairs - 1) / kBurstFrames;
    const int n_after = last_converted - first_after_gap + 1;
    ASSERT_GT(n_after, 60);
    ASSERT_GE((int)fresh.size(), n_after);
    for (int i = 0; i < n_after; i++) {
        const Frame &fr = fresh[fresh.size() - n_after + i];
        const int burst = first_after_gap + i;
        EXPECT_EQ(0, memcmp(fr.bytes.data(), s.frame(burst % s.frames()), s.frame_bytes)) << "burst " << burst;
        EXPECT_EQ(fr.ts, kT0 + 32 * burst) << "burst " << burst;
    }
    EXPECT_LE(pipe.CrcFailures(), 1u);
    EXPECT_EQ(pipe.DroppedInputs(), (unsigned)kDrops);
}

TEST_F(Ac3Pipe, InPlaceWritingEndsTheProcess)
{
    AudioAes3ToAc3Pipe pipe(2, 4000);
    AudioBuffer b = {};
    EXPECT_EXIT(pipe.GetFreeBufferArea(&b), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(pipe.CommitBuffer(&b), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(Ac3Pipe, SizesAndRings)
{
    AudioAes3ToAc3Pipe pipe(8, 4000);
    EXPECT_EQ(pipe.NumBytesAvailToWrite(), 8 * 384000);
    EXPECT_EQ(pipe.NumBytesAvailToRead(), 0);
    EXPECT_EQ(pipe.GetNumChannels(), 8);
    EXPECT_EQ(pipe.GetSizeInBytesForNumAudFrames(1536), 8 * 3072);
    EXPECT_EQ(pipe.GetSizeInAudFramesForNumBytes(8 * 3072), 1536);
    EXPECT_EQ(pipe.DebugPrintStatus(), 0);
    AudioBuffer r = {};
    EXPECT_EQ(pipe.ReadBuffer(&r, 64001), -1); /* above the AC-3 side's largest read */
    EXPECT_EQ(r.size, 0);
}

/* ------------------------------------------------------------------------------- threads */

/* The capture's thread writes records of varying length, the decoder's thread reads one
 * frame at a time as soon as there is one: every frame arrives once, whole, in order, with
 * the time of its burst. The writer stays within a second of the reader, as a real-time
 * source would; nothing is dropped. */
TEST_F(Ac3Pipe, WriterAndReaderThreads)
{
    const Ac3Stream &s = streams_[640];
    constexpr int kCh = 8, kLoops = 10;
    std::vector<uint8_t> stream;
    for (int i = 0; i < kLoops; i++)
        stream.insert(stream.end(), s.bursts.begin(), s.bursts.end());
    const int total = pair_frames(stream);
    const int n_frames = kLoops * s.frames();

    AudioAes3ToAc3Pipe pipe(kCh, 4000);
    std::atomic<int> frames_read{0};
    std::atomic<bool> write_failed{false};
    std::thread writer([&] {
        std::mt19937 rng(11);
        int f = 0;
        while (f < total && !write_failed) {
            if (f / kBurstFrames - frames_read.load() > 30) {
                std::this_thread::yield();
                continue;
            }
            const int n = std::min(48 * (int)(1 + rng() % 64), total - f);
            auto bytes = spread_pair(stream, f, n, kCh);
            AudioBuffer b = record(bytes, kCh, kT0 + f / 48);
            if (pipe.WriteBuffer(&b) != 0)
                write_failed = true;
            f += n;
        }
    });

    int k = 0, bad_bytes = 0, bad_ts = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (k < n_frames && !write_failed && std::chrono::steady_clock::now() < deadline) {
        AudioBuffer b = {};
        if (pipe.ReadBuffer(&b, s.frame_bytes) != 0) {
            std::this_thread::yield();
            continue;
        }
        if (memcmp(b.data, s.frame(k % s.frames()), s.frame_bytes) != 0)
            bad_bytes++;
        if (b.timestamp_ms != kT0 + 32 * k)
            bad_ts++;
        pipe.ReadBufferDone(&b);
        frames_read = ++k;
    }
    writer.join();
    EXPECT_FALSE(write_failed);
    EXPECT_EQ(k, n_frames);
    EXPECT_EQ(bad_bytes, 0);
    EXPECT_EQ(bad_ts, 0);
    EXPECT_EQ(pipe.CrcFailures(), 0u);
    EXPECT_EQ(pipe.DroppedInputs(), 0u);
}

} // namespace
