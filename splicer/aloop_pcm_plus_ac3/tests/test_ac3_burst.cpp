/* AC-3 frame sizes, the two CRCs (against frames made by ffmpeg's encoder), the burst
 * preamble check, and a table of awkward burst streams through the AC-3 pipe. Built with
 * the address and undefined-behaviour sanitizers: a read past the frame-size table or past
 * the bytes given ends the test. */
#include "ac3_burst.h"
#include "aloop_test_support.h"
#include "audio_pipe.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace aloop_test;

namespace {

TEST(Ac3Frame, SizeTableAt48kHz)
{
    struct {
        unsigned code;
        int bytes;
    } cases[] = {{0, 128},   {1, 128},   {2, 160},  {12, 384}, {20, 768}, {28, 1536}, {30, 1792},
                 {36, 2560}, {37, 2560}, {38, 0},   {50, 0},   {63, 0},   {64, 0},     {0xFFFFFFFFu, 0}};
    for (auto &c : cases)
        EXPECT_EQ(ac3_frame_bytes_for_code(c.code), c.bytes) << "code " << c.code;

    /* From a header: the low six bits of byte 4; fewer than 5 bytes name nothing. */
    std::vector<uint8_t> h = {0x0B, 0x77, 0, 0, 0x40 | 12};
    EXPECT_EQ(ac3_frame_bytes(h.data(), 5), 384);
    EXPECT_EQ(ac3_frame_bytes(h.data(), 4), 0);
    EXPECT_EQ(ac3_frame_bytes(nullptr, 5), 0);
    h[4] = 0xC0 | 38;
    EXPECT_EQ(ac3_frame_bytes(h.data(), 5), 0);

    AudioAes3ToAc3Pipe pipe(2, 100);
    h[4] = 36;
    EXPECT_EQ(pipe.GetAc3FrameSize(h.data()), 2560);
    h[4] = 63;
    EXPECT_EQ(pipe.GetAc3FrameSize(h.data()), 0);
}

TEST(Ac3Frame, CrcOfEncodedFrames)
{
    ScratchDir dir;
    for (int kbps : {96, 448, 640}) {
        SCOPED_TRACE(std::to_string(kbps) + "k");
        Ac3Stream s;
        ASSERT_TRUE(make_ac3_stream(dir, kbps, s));
        const int n = s.frame_bytes;
        const int end58 = 2 * ((n / 2 >> 1) + (n / 2 >> 3));
        for (int k = 0; k < s.frames(); k++) {
            /* Exact-size copies, so that a read past the frame is caught. */
            std::unique_ptr<uint8_t[]> f(new uint8_t[n]);
            memcpy(f.get(), s.frame(k), n);
            uint16_t c1 = 1, c2 = 1;
            ASSERT_EQ(ac3_check_crc(f.get(), n, &c1, &c2), AC3_CRC_OK) << "frame " << k;
            EXPECT_EQ(c1, 0);
            EXPECT_EQ(c2, 0);
        }
        struct {
            const char *name;
            int byte;
            bool crc1_bad;
        } flips[] = {{"after_sync", 2, true},
                     {"end_of_first_part", end58 - 1, true},
                     {"start_of_second_part", end58, false},
                     {"last_byte", n - 1, false}};
        for (auto &fl : flips) {
            std::unique_ptr<uint8_t[]> f(new uint8_t[n]);
            memcpy(f.get(), s.frame(5), n);
            f[fl.byte] ^= 0x01;
            uint16_t c1 = 0, c2 = 0;
            EXPECT_EQ(ac3_check_crc(f.get(), n, &c1, &c2), AC3_CRC_MISMATCH) << fl.name;
            EXPECT_EQ(c1 != 0, fl.crc1_bad) << fl.name;
        }
        std::unique_ptr<uint8_t[]> f(new uint8_t[n]);
        memcpy(f.get(), s.frame(0), n);
        EXPECT_EQ(ac3_check_crc(f.get(), n - 2, nullptr, nullptr), AC3_CRC_BAD_SIZE);
        EXPECT_EQ(ac3_check_crc(f.get(), 4, nullptr, nullptr), AC3_CRC_BAD_SIZE);
        f[4] = (uint8_t)((f[4] & 0xC0) | 40);
        EXPECT_EQ(ac3_check_crc(f.get(), n, nullptr, nullptr), AC3_CRC_BAD_SIZE);
    }
}

/* The start of a burst stream, as little-endian words. */
std::vector<uint8_t> words(std::initializer_list<uint16_t> w)
{
    std::vector<uint8_t> v;
    for (uint16_t x : w) {
        v.push_back((uint8_t)(x & 0xff));
        v.push_back((uint8_t)(x >> 8));
    }
    return v;
}

/* Burst header for a frame size code: Pa Pb Pc Pd, then the first eight AC-3 bytes
 * byte-swapped (sync word, CRC1, fscod/frmsizecod, bsid/bsmod, acmod...). */
std::vector<uint8_t> burst_header(int code, uint16_t pa = kIec61937Pa, uint16_t pb = kIec61937Pb)
{
    return words({pa, pb, 0x0001, 0x3800, 0x0B77, 0x1234, (uint16_t)(((uint16_t)code & 0x3F) << 8 | 0x40), 0x0000});
}

TEST(Ac3Burst, PreambleCheckReadsOnlyWhatItIsGiven)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        Iec61937Burst want;
        int frame_bytes_or_code;
    };
    std::vector<uint8_t> short_one = burst_header(12);
    short_one.pop_back();
    const Case cases[] = {
        {"code_12", burst_header(12), IEC61937_AC3_BURST, 384},
        {"code_37_largest", burst_header(37), IEC61937_AC3_BURST, 2560},
        {"code_38", burst_header(38), IEC61937_BAD_CODE, 38},
        {"code_63", burst_header(63), IEC61937_BAD_CODE, 63},
        {"fifteen_bytes", short_one, IEC61937_NO_PREAMBLE, 0},
        {"pa_only", burst_header(12, kIec61937Pa, 0x0000), IEC61937_NO_PREAMBLE, 0},
        {"pb_pa_swapped", burst_header(12, kIec61937Pb, kIec61937Pa), IEC61937_NO_PREAMBLE, 0},
        {"big_endian_preamble", burst_header(12, 0x72F8, 0x1F4E), IEC61937_NO_PREAMBLE, 0},
        {"empty", {}, IEC61937_NO_PREAMBLE, 0},
    };
    for (const Case &c : cases) {
        std::unique_ptr<uint8_t[]> p(new uint8_t[c.bytes.size()]);
        if (!c.bytes.empty())
            memcpy(p.get(), c.bytes.data(), c.bytes.size());
        int fb = 0, code = 0;
        EXPECT_EQ(iec61937_ac3_burst_at(p.get(), (int)c.bytes.size(), &fb, &code), c.want) << c.name;
        if (c.want == IEC61937_AC3_BURST) {
            EXPECT_EQ(fb, c.frame_bytes_or_code) << c.name;
        }
        if (c.want == IEC61937_BAD_CODE) {
            EXPECT_EQ(code, c.frame_bytes_or_code) << c.name;
        }
    }
    EXPECT_EQ(iec61937_ac3_burst_at(nullptr, 16, nullptr, nullptr), IEC61937_NO_PREAMBLE);
}

/* ----------------------------------------------------------- awkward streams into the pipe */

/* A whole burst of a frame of the given code: header, filler payload, zero padding to 6144. */
std::vector<uint8_t> burst(int code)
{
    std::vector<uint8_t> b = burst_header(code);
    const int fb = ac3_frame_bytes_for_code((unsigned)code);
    while ((int)b.size() < 8 + fb)
        b.push_back((uint8_t)(b.size() * 7));
    b.resize(6144, 0);
    return b;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

struct Write {
    std::vector<uint8_t> stream; /* two-channel bytes, spread over `channels` */
    int channels = 2;
    int size_override = -1; /* the record's size when set */
    bool null_data = false;
    int want_rc = 0;
};

struct StreamCase {
    const char *name;
    std::function<std::vector<Write>()> writes;
    int want_frames;
    unsigned want_bad_bursts;
    int max_aes3_left; /* -1: not checked */
};

class Ac3PipeBounds : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Ac3PipeBounds, AwkwardStream)
{
    const StreamCase &c = GetParam();
    AudioAes3ToAc3Pipe pipe(8, 100);
    for (Write &w : c.writes()) {
        const int frames = (int)w.stream.size() / 4;
        std::vector<uint8_t> rec = spread_pair(w.stream, 0, frames, w.channels > 0 ? w.channels : 2);
        /* Exact-size record on the heap. */
        std::unique_ptr<uint8_t[]> heap(new uint8_t[rec.size()]);
        memcpy(heap.get(), rec.data(), rec.size());
        AudioBuffer b = {};
        b.data = w.null_data ? nullptr : heap.get();
        b.size = w.size_override >= 0 || w.size_override < -1 ? w.size_override : (int32_t)rec.size();
        b.num_channels = w.channels;
        b.timestamp_ms = 1000;
        EXPECT_EQ(pipe.WriteBuffer(&b), w.want_rc) << c.name;
    }
    int frames = 0;
    AudioBuffer r = {};
    while (pipe.NumBytesAvailToRead() > 0) {
        ASSERT_EQ(pipe.ReadBuffer(&r, pipe.NumBytesAvailToRead()), 0);
        const int fb = ac3_frame_bytes(r.data, r.size);
        ASSERT_GT(fb, 0);
        frames += r.size / fb;
        pipe.ReadBufferDone(&r);
    }
    EXPECT_EQ(frames, c.want_frames) << c.name;
    EXPECT_EQ(pipe.BadBursts(), c.want_bad_bursts) << c.name;
    if (c.max_aes3_left >= 0) {
        EXPECT_LE(pipe.Aes3BytesAvailToRead(), c.max_aes3_left) << c.name;
    }
}

std::vector<uint8_t> zeros(int n) { return std::vector<uint8_t>((size_t)n, 0); }

Write w2(std::vector<uint8_t> s, int channels = 2) { return Write{std::move(s), channels}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, Ac3PipeBounds,
    ::testing::Values(
        StreamCase{"two_bursts", [] { return std::vector<Write>{w2(cat({burst(12), burst(12)}), 8)}; }, 2, 0, 64},
        /* A preamble among the last 64 bytes is not looked at until more arrives. */
        StreamCase{"preamble_in_last_64_bytes",
                   [] {
                       const std::vector<uint8_t> b = burst(12);
                       return std::vector<Write>{w2(cat({zeros(100), burst_header(12)})),
                                                 w2(std::vector<uint8_t>(b.begin() + 16, b.end()))};
                   },
                   1, 0, 64},
        StreamCase{"preamble_only_then_nothing", [] { return std::vector<Write>{w2(cat({zeros(100), burst_header(12)}))}; },
                   0, 0, 64},
        /* The search moves in 16-bit words: a stream shifted by one byte has no burst. */
        StreamCase{"preamble_at_odd_byte",
                   [] { return std::vector<Write>{w2(cat({zeros(4), {0}, burst(12), {0, 0, 0}}))}; }, 0, 0, 64},
        /* The largest frame, its burst cut short, then completed. */
        StreamCase{"largest_frame_in_pieces",
                   [] {
                       const std::vector<uint8_t> b = burst(37);
                       return std::vector<Write>{w2(std::vector<uint8_t>(b.begin(), b.begin() + 1000)),
                                                 w2(std::vector<uint8_t>(b.begin() + 1000, b.begin() + 2568)),
                                                 w2(std::vector<uint8_t>(b.begin() + 2568, b.end()))};
                   },
                   1, 0, 64},
        StreamCase{"code_63_at_the_end",
                   [] { return std::vector<Write>{w2(cat({burst_header(63), zeros(64)}))}; }, 0, 1, 64},
        StreamCase{"codes_38_to_63_between_good_bursts",
                   [] {
                       std::vector<uint8_t> s = burst(0);
                       for (int code = 38; code < 64; code++)
                           s = cat({s, burst_header(code), zeros(48)});
                       return std::vector<Write>{w2(cat({s, burst(0)}))};
                   },
                   2, 26, 64},
        StreamCase{"zero_channels", [] { return std::vector<Write>{Write{burst(12), 0, -1, false, -1}}; }, 0, 0, 0},
        StreamCase{"negative_channels", [] { return std::vector<Write>{Write{burst(12), -3, -1, false, -1}}; }, 0, 0, 0},
        StreamCase{"negative_size", [] { return std::vector<Write>{Write{burst(12), 2, -8, false, -1}}; }, 0, 0, 0},
        StreamCase{"null_data", [] { return std::vector<Write>{Write{burst(12), 2, -1, true, -1}}; }, 0, 0, 0},
        StreamCase{"size_zero", [] { return std::vector<Write>{Write{burst(12), 2, 0, false, 0}}; }, 0, 0, 0},
        /* One channel: the pair is that channel twice; three: channels 0 and 1. */
        StreamCase{"one_channel", [] { return std::vector<Write>{w2(cat({burst(12), burst(12)}), 1)}; }, 0, 0, 64},
        StreamCase{"three_channels", [] { return std::vector<Write>{w2(cat({burst(12), burst(12)}), 3)}; }, 2, 0, 64},
        /* A size that is not whole frames: the partial frame is left out. */
        StreamCase{"partial_frame", [] { return std::vector<Write>{Write{burst(12), 8, 100, false, 0}}; }, 0, 0, 64}),
    [](const ::testing::TestParamInfo<StreamCase> &i) { return std::string(i.param.name); });

} // namespace
