/* The PCM pipe: time stamps of what is read, refusals, in-place writing, the plain
 * functions of the player's render, and one writer and one reader thread. */
#include "audio_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> pcm(int frames, int channels, int16_t value = 0)
{
    std::vector<uint8_t> v((size_t)frames * channels * 2);
    for (size_t i = 0; i < v.size(); i += 2) {
        v[i] = (uint8_t)(value & 0xff);
        v[i + 1] = (uint8_t)((uint16_t)value >> 8);
    }
    return v;
}

AudioBuffer rec(std::vector<uint8_t> &bytes, int channels, int64_t ts)
{
    AudioBuffer b = {};
    b.data = bytes.data();
    b.size = (int32_t)bytes.size();
    b.num_channels = channels;
    b.timestamp_ms = ts;
    return b;
}

/* Writes, then reads in steps: each read carries the time of its first byte. */
struct StampCase {
    const char *name;
    int channels;
    std::vector<std::pair<int, int64_t>> writes; /* frames, stamp */
    std::vector<std::pair<int, int64_t>> reads;  /* frames, expected stamp */
};

class PcmPipeStamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(PcmPipeStamps, ReadCarriesTheTimeOfItsFirstByte)
{
    const StampCase &c = GetParam();
    AudioAes3ToAes3Pipe pipe(c.channels, 4000);
    for (auto &w : c.writes) {
        auto bytes = pcm(w.first, c.channels);
        AudioBuffer b = rec(bytes, c.channels, w.second);
        ASSERT_EQ(pipe.WriteBuffer(&b), 0);
    }
    for (auto &r : c.reads) {
        AudioBuffer b = {};
        const int n = r.first * c.channels * 2;
        ASSERT_EQ(pipe.ReadBuffer(&b, n), 0);
        EXPECT_EQ(b.size, n);
        EXPECT_EQ(b.area_size, n);
        EXPECT_EQ(b.offset, 0);
        EXPECT_EQ(b.num_channels, c.channels);
        EXPECT_EQ(b.timestamp_ms, r.second) << "read of " << r.first << " frames";
        pipe.ReadBufferDone(&b);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcmPipeStamps,
    ::testing::Values(
        /* 1920 bytes of stereo stamped 1000 end at 1010; read whole, it is stamped 1000. */
        StampCase{"stereo_1920_bytes", 2, {{480, 1000}}, {{480, 1000}}},
        /* Halves: the second half starts 5 ms later, which shows the end time 1010. */
        StampCase{"stereo_halves", 2, {{480, 1000}}, {{240, 1000}, {240, 1005}}},
        /* The last write sets the clock: a gap between writes is seen from the newest. */
        StampCase{"newest_write_rules", 2, {{480, 1000}, {480, 2000}}, {{480, 1990}, {480, 2000}}},
        /* Durations are truncated to the millisecond: 25 frames are 0 ms. */
        StampCase{"truncated_ms", 2, {{25, 500}, {96, 500}}, {{25, 500}, {96, 500}}},
        StampCase{"eight_channels", 8, {{1536, 7000}, {1536, 7032}}, {{1536, 7000}, {768, 7032}, {768, 7048}}}),
    [](const ::testing::TestParamInfo<StampCase> &i) { return std::string(i.param.name); });

TEST(PcmPipe, ReadOfMoreThanThereOrMoreThanOneBurstPeriodIsRefused)
{
    struct {
        const char *name;
        int written_frames;
        int read_bytes;
    } cases[] = {
        {"more_than_there", 1000, 4004},
        {"above_burst_period", 3000, 6148}, /* 12000 bytes there, one period is 6144 */
        {"negative", 1000, -4},
    };
    for (auto &c : cases) {
        AudioAes3ToAes3Pipe pipe(2, 4000);
        auto bytes = pcm(c.written_frames, 2, 7);
        AudioBuffer w = rec(bytes, 2, 100);
        ASSERT_EQ(pipe.WriteBuffer(&w), 0);
        AudioBuffer b = {};
        b.size = b.area_size = b.offset = 99;
        b.timestamp_ms = 99;
        EXPECT_EQ(pipe.ReadBuffer(&b, c.read_bytes), -1) << c.name;
        EXPECT_EQ(b.size, 0) << c.name;
        EXPECT_EQ(b.area_size, 0) << c.name;
        EXPECT_EQ(b.offset, 0) << c.name;
        EXPECT_EQ(b.timestamp_ms, 0) << c.name;
        EXPECT_EQ(b.num_channels, 2) << c.name;
        EXPECT_EQ(pipe.NumBytesAvailToRead(), c.written_frames * 4) << c.name;
    }
}

TEST(PcmPipe, WriteThatDoesNotFitCopiesNothing)
{
    AudioAes3ToAes3Pipe pipe(2, 40); /* 7680 bytes */
    EXPECT_EQ(pipe.NumBytesAvailToWrite(), 7680);
    auto a = pcm(1500, 2, 1);
    AudioBuffer wa = rec(a, 2, 0);
    ASSERT_EQ(pipe.WriteBuffer(&wa), 0);
    auto b = pcm(500, 2, 2);
    AudioBuffer wb = rec(b, 2, 1000);
    EXPECT_EQ(pipe.WriteBuffer(&wb), -1);
    EXPECT_EQ(pipe.NumBytesAvailToRead(), 6000);
    /* The clock is that of the last write that went in. */
    AudioBuffer r = {};
    ASSERT_EQ(pipe.ReadBuffer(&r, 6000), 0);
    EXPECT_EQ(r.timestamp_ms, 0);
}

TEST(PcmPipe, InPlaceAreasAndCommits)
{
    AudioAes3ToAes3Pipe pipe(2, 40); /* 7680 bytes */
    AudioBuffer a = {};
    a.size = 0; /* any area */
    ASSERT_EQ(pipe.GetFreeBufferArea(&a), 0);
    EXPECT_EQ(a.area_size, 7680);
    EXPECT_EQ(a.size, 0);
    EXPECT_EQ(a.offset, 0);

    AudioBuffer e = {};
    e.size = 1920; /* exactly this much */
    ASSERT_EQ(pipe.GetFreeBufferArea(&e), 0);
    EXPECT_EQ(e.area_size, 1920);
    memset(e.data, 0x5a, 1920);
    e.size = 1920;
    e.timestamp_ms = 1000;
    ASSERT_EQ(pipe.CommitBuffer(&e), 0);

    AudioBuffer too_big = {};
    too_big.size = 6000;
    EXPECT_EQ(pipe.GetFreeBufferArea(&too_big), -2);
    EXPECT_EQ(too_big.area_size, 0);

    /* An area that is not the pipe's, or more than the area holds, is refused. */
    uint8_t outside[16];
    AudioBuffer bad = {};
    bad.data = outside;
    bad.size = 16;
    EXPECT_EQ(pipe.CommitBuffer(&bad), -1);
    AudioBuffer more = {};
    more.size = 100;
    ASSERT_EQ(pipe.GetFreeBufferArea(&more), 0);
    more.size = 6000;
    EXPECT_EQ(pipe.CommitBuffer(&more), -1);

    AudioBuffer r = {};
    ASSERT_EQ(pipe.ReadBuffer(&r, 1920), 0);
    EXPECT_EQ(r.timestamp_ms, 1000);
    EXPECT_EQ(r.data[0], 0x5a);
    EXPECT_EQ(r.data[1919], 0x5a);
}

TEST(PcmPipe, PlainFunctionsOfThePlayerRender)
{
    AudioAes3ToAes3Pipe pipe(8, 4000);
    AudioPipe *p = &pipe;
    AudioBuffer b = {};
    b.size = 8 * 2 * 1152;
    b.user_word = 77;
    ASSERT_EQ(audio_pipe_get_free_buffer_area(p, &b), 0);
    EXPECT_EQ(b.area_size, 8 * 2 * 1152);
    EXPECT_EQ(b.size, 0);
    EXPECT_EQ(b.user_word, 77u);
    b.size = 8 * 2 * 1152;
    b.num_channels = 8;
    b.timestamp_ms = 4242;
    ASSERT_EQ(audio_pipe_commit_buffer(p, &b), 0);
    EXPECT_EQ(audio_pipe_get_filled_size(p), 8 * 2 * 1152);

    EXPECT_EQ(audio_pipe_get_free_buffer_area(nullptr, &b), -1);
    EXPECT_EQ(audio_pipe_commit_buffer(nullptr, &b), -1);
    EXPECT_EQ(audio_pipe_get_filled_size(nullptr), 0);
}

TEST(PcmPipe, SizesAndRings)
{
    struct {
        int channels, depth_ms, ring, max_rw;
    } cases[] = {{2, 4000, 768000, 6144}, {8, 5000, 3840000, 24576}, {6, 4000, 2304000, 18432}};
    for (auto &c : cases) {
        AudioAes3ToAes3Pipe pipe(c.channels, c.depth_ms);
        EXPECT_EQ(pipe.Ring().Size(), c.ring);
        EXPECT_EQ(pipe.Ring().MaxRwNumBytes(), c.max_rw);
        EXPECT_EQ(pipe.NumBytesAvailToWrite(), c.ring);
        EXPECT_EQ(pipe.GetNumChannels(), c.channels);
        EXPECT_EQ(pipe.GetSizeInBytesForNumAudFrames(1536), c.max_rw);
        EXPECT_EQ(pipe.GetSizeInAudFramesForNumBytes(c.max_rw + 1), 1536);
        EXPECT_EQ(pipe.DebugPrintStatus(), 0);
    }
}

/* A writer thread (copying and in-place writes of varying size) and a reader thread taking
 * one burst period at a time: every sample arrives once, in order, with its time. Sizes are
 * whole milliseconds, so every stamp is exact. */
TEST(PcmPipe, WriterAndReaderThreads)
{
    constexpr int kCh = 4;
    constexpr int kTotalFrames = 1536 * 900; /* whole reads, 28.8 s */
    constexpr int64_t kT0 = 1000000;
    AudioAes3ToAes3Pipe pipe(kCh, 200);
    /* Sample value of frame f, channel c: the frame's low 16 bits, xor the channel. */
    auto sample = [](int f, int c) { return (uint16_t)((f & 0xffff) ^ (c * 0x1111)); };

    std::atomic<bool> failed{false};
    std::thread writer([&] {
        std::mt19937 rng(7);
        std::vector<uint8_t> scratch;
        int f = 0;
        bool in_place = false;
        while (f < kTotalFrames && !failed) {
            const int frames = std::min(48 * (int)(1 + rng() % 40), kTotalFrames - f);
            const int bytes = frames * kCh * 2;
            AudioBuffer b = {};
            uint8_t *dst;
            if (in_place) {
                b.size = bytes;
                if (pipe.GetFreeBufferArea(&b) != 0) {
                    std::this_thread::yield();
                    continue;
                }
                dst = b.data;
            } else {
                if (pipe.NumBytesAvailToWrite() < bytes) {
                    std::this_thread::yield();
                    continue;
                }
                scratch.resize(bytes);
                dst = scratch.data();
                b.data = dst;
            }
            for (int k = 0; k < frames; k++)
                for (int c = 0; c < kCh; c++) {
                    const uint16_t v = sample(f + k, c);
                    memcpy(dst + (k * kCh + c) * 2, &v, 2);
                }
            b.size = bytes;
            b.num_channels = kCh;
            b.timestamp_ms = kT0 + f / 48;
            if ((in_place ? pipe.CommitBuffer(&b) : pipe.WriteBuffer(&b)) != 0)
                failed = true;
            f += frames;
            in_place = !in_place;
        }
    });

    int f = 0, bad_stamps = 0, bad_samples = 0;
    const int bytes = 1536 * kCh * 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f < kTotalFrames && !failed && std::chrono::steady_clock::now() < deadline) {
        AudioBuffer b = {};
        if (pipe.ReadBuffer(&b, bytes) != 0) {
            std::this_thread::yield();
            continue;
        }
        if (b.timestamp_ms != kT0 + f / 48)
            bad_stamps++;
        for (int k = 0; k < 1536; k++)
            for (int c = 0; c < kCh; c++) {
                uint16_t v;
                memcpy(&v, b.data + (k * kCh + c) * 2, 2);
                if (v != sample(f + k, c))
                    bad_samples++;
            }
        pipe.ReadBufferDone(&b);
        f += 1536;
    }
    writer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(f, kTotalFrames);
    EXPECT_EQ(bad_stamps, 0);
    EXPECT_EQ(bad_samples, 0);
}

} // namespace
