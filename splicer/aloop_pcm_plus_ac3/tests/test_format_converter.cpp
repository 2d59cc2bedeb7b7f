/* The audio buffer format converter: the channel maps of the predefined merges, a split in
 * the other direction, silence for tracks without data, and the layouts it refuses. */
#include "audio_buffer_format_converter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

/* Sample of track t (1-based), side s (0 left, 1 right), frame k: one value per place. */
int16_t tag(int t, int s, int k) { return (int16_t)(t * 1000 + s * 100 + k); }

std::vector<int16_t> stereo_track(int t, int frames)
{
    std::vector<int16_t> v;
    for (int k = 0; k < frames; k++) {
        v.push_back(tag(t, 0, k));
        v.push_back(tag(t, 1, k));
    }
    return v;
}

/* "L1 L2 R1 R2"-style names of the samples of one output frame. */
std::vector<std::string> frame_names(const int16_t *frame, int channels, int k)
{
    std::vector<std::string> out;
    for (int c = 0; c < channels; c++) {
        const int v = frame[c];
        if (v == 0) {
            out.push_back("0");
            continue;
        }
        const int t = v / 1000, s = (v % 1000) / 100, kk = v % 100;
        out.push_back((kk == k ? "" : "?") + std::string(s ? "R" : "L") + std::to_string(t));
    }
    return out;
}

std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    size_t a = 0;
    while (a < s.size()) {
        size_t b = s.find(' ', a);
        if (b == std::string::npos)
            b = s.size();
        out.push_back(s.substr(a, b - a));
        a = b + 1;
    }
    return out;
}

struct MergeCase {
    int channels;
    std::vector<int> null_tracks; /* 1-based */
    const char *want;             /* names of every output frame's samples */
};

class MergeMaps : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeMaps, TracksInOneBuffer)
{
    const MergeCase &c = GetParam();
    constexpr int kFrames = 37;
    std::unique_ptr<AudioBufferFormatConverter> conv(init_audio_buffer_format_converter(c.channels));
    const int n = c.channels / 2;
    std::vector<std::vector<int16_t>> tracks;
    std::vector<spotd_buf_t> recs(n);
    for (int t = 1; t <= n; t++)
        tracks.push_back(stereo_track(t, kFrames));
    for (int t = 0; t < n; t++) {
        recs[t] = spotd_buf_t{};
        recs[t].data = reinterpret_cast<uint8_t *>(tracks[t].data());
        recs[t].filled_len = kFrames * 4;
        for (int nt : c.null_tracks)
            if (nt == t + 1)
                recs[t].data = nullptr;
    }
    /* One frame more than converted, to see that nothing is written past the end. */
    std::vector<int16_t> out((size_t)(kFrames + 1) * c.channels, 0x7777);
    ASSERT_EQ(get_converted_buffer(conv.get(), recs.data(), n, reinterpret_cast<uint8_t *>(out.data()), kFrames * 4), 0);
    for (int k = 0; k < kFrames; k++)
        ASSERT_EQ(frame_names(&out[(size_t)k * c.channels], c.channels, k), split(c.want)) << "frame " << k;
    for (int ch = 0; ch < c.channels; ch++)
        EXPECT_EQ(out[(size_t)kFrames * c.channels + ch], 0x7777);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeMaps,
                         ::testing::Values(MergeCase{2, {}, "L1 R1"}, MergeCase{4, {}, "L1 L2 R1 R2"},
                                           MergeCase{6, {}, "L1 L2 L3 R1 R2 R3"},
                                           MergeCase{8, {}, "L1 L2 L3 L4 R1 R2 R3 R4"},
                                           MergeCase{6, {2}, "L1 0 L3 R1 0 R3"},
                                           MergeCase{8, {1, 4}, "0 L2 L3 0 0 R2 R3 0"}),
                         [](const ::testing::TestParamInfo<MergeCase> &i) {
                             std::string s = std::to_string(i.param.channels) + "ch";
                             for (int t : i.param.null_tracks)
                                 s += "_null" + std::to_string(t);
                             return s;
                         });

/* The other direction: one 4-channel buffer (L1 L2 R1 R2) back into two stereo tracks, and
 * buffers of mixed widths with the identity map. */
TEST(Converter, SplitAndMixedWidths)
{
    constexpr int kFrames = 20;
    {
        const int in_ch[] = {4}, out_ch[] = {2, 2};
        const std::pair<int, int> pairs[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}};
        AudioBufferFormatConverter conv(1, in_ch, 2, out_ch, pairs, 4);
        std::vector<int16_t> in;
        for (int k = 0; k < kFrames; k++)
            for (auto ts : {std::make_pair(1, 0), std::make_pair(2, 0), std::make_pair(1, 1), std::make_pair(2, 1)})
                in.push_back(tag(ts.first, ts.second, k));
        std::vector<int16_t> t1(kFrames * 2), t2(kFrames * 2);
        AudioBuffer ib = {}, ob[2] = {};
        ib.data = reinterpret_cast<uint8_t *>(in.data());
        ob[0].data = reinterpret_cast<uint8_t *>(t1.data());
        ob[1].data = reinterpret_cast<uint8_t *>(t2.data());
        conv.ConvertAudioBuffer(kFrames, &ib, ob);
        EXPECT_EQ(t1, stereo_track(1, kFrames));
        EXPECT_EQ(t2, stereo_track(2, kFrames));
    }
    {
        /* 1 + 2 + 3 channels in, 6 out, no swaps: the channels in buffer order. */
        const int in_ch[] = {1, 2, 3}, out_ch[] = {6};
        const std::pair<int, int> pairs[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
        AudioBufferFormatConverter conv(3, in_ch, 1, out_ch, pairs, 6);
        std::vector<int16_t> a, b, c;
        for (int k = 0; k < kFrames; k++) {
            a.push_back((int16_t)(100 + k));
            b.insert(b.end(), {(int16_t)(200 + k), (int16_t)(300 + k)});
            c.insert(c.end(), {(int16_t)(400 + k), (int16_t)(500 + k), (int16_t)(600 + k)});
        }
        std::vector<int16_t> out(kFrames * 6);
        AudioBuffer ib[3] = {}, ob = {};
        ib[0].data = reinterpret_cast<uint8_t *>(a.data());
        ib[1].data = reinterpret_cast<uint8_t *>(b.data());
        ib[2].data = reinterpret_cast<uint8_t *>(c.data());
        ob.data = reinterpret_cast<uint8_t *>(out.data());
        conv.ConvertAudioBuffer(kFrames, ib, &ob);
        for (int k = 0; k < kFrames; k++)
            for (int ch = 0; ch < 6; ch++)
                EXPECT_EQ(out[k * 6 + ch], 100 * (ch + 1) + k) << "frame " << k << " channel " << ch;
    }
}

/* A long silent track reads nothing: silence has no length limit. */
TEST(Converter, SilenceOfAnyLength)
{
    std::unique_ptr<AudioBufferFormatConverter> conv(init_audio_buffer_format_converter(4));
    constexpr int kFrames = 48000 * 10;
    std::vector<int16_t> t1 = stereo_track(1, 1);
    t1.resize(kFrames * 2, 5);
    spotd_buf_t recs[2] = {};
    recs[0].data = reinterpret_cast<uint8_t *>(t1.data());
    std::vector<int16_t> out((size_t)kFrames * 4, 0x7777);
    ASSERT_EQ(get_converted_buffer(conv.get(), recs, 2, reinterpret_cast<uint8_t *>(out.data()), kFrames * 4), 0);
    size_t nonzero = 0;
    for (int k = 0; k < kFrames; k++)
        nonzero += (out[k * 4 + 1] != 0) + (out[k * 4 + 3] != 0);
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(out[(size_t)(kFrames - 1) * 4], 5);
}

TEST(Converter, TracksBeyondItsInputsAreNotRead)
{
    std::unique_ptr<AudioBufferFormatConverter> conv(init_audio_buffer_format_converter(2));
    std::vector<int16_t> t1 = stereo_track(1, 4);
    spotd_buf_t recs[2] = {};
    recs[0].data = reinterpret_cast<uint8_t *>(t1.data());
    recs[1].data = reinterpret_cast<uint8_t *>(uintptr_t(16)); /* would fault if read */
    std::vector<int16_t> out(8);
    ASSERT_EQ(get_converted_buffer(conv.get(), recs, 2, reinterpret_cast<uint8_t *>(out.data()), 16), 0);
    EXPECT_EQ(out, t1);
    EXPECT_EQ(get_converted_buffer(nullptr, recs, 1, reinterpret_cast<uint8_t *>(out.data()), 16), -1);
    EXPECT_EQ(get_converted_buffer(conv.get(), recs, 1, nullptr, 16), -1);
}

/* The messages go to standard output; the child sends it to standard error for the check. */
#define EXPECT_ABORT_SAYING(stmt, regex)                                                                \
    EXPECT_EXIT(                                                                                         \
        {                                                                                                \
            dup2(2, 1);                                                                                  \
            stmt;                                                                                        \
        },                                                                                               \
        ::testing::KilledBySignal(SIGABRT), regex)

TEST(ConverterDeath, LayoutsItRefuses)
{
    EXPECT_ABORT_SAYING(init_audio_buffer_format_converter(5),
                        "ERROR:\\(wraper\\) Audio Map Not Defined for channels:5 #outBuf:1 #inBuf:2\\.");
    EXPECT_ABORT_SAYING(init_audio_buffer_format_converter(10),
                        "ERROR:\\(wraper\\) Audio Map Not Defined for channels:10 #outBuf:1 #inBuf:5\\.");
    for (int channels : {0, -2, 3})
        EXPECT_ABORT_SAYING(init_audio_buffer_format_converter(channels), "Audio Map Not Defined") << channels;

    const std::pair<int, int> pairs[8] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};
    const int two_two[] = {2, 2}, two[] = {2}, nine[] = {9}, eight[] = {8};
    EXPECT_ABORT_SAYING(AudioBufferFormatConverter(2, two_two, 1, two, pairs, 2),
                        "AudioBufferFormatConverter\\(\\) TELVO::Input channels 4 is not equal to output channels 2");
    EXPECT_ABORT_SAYING(AudioBufferFormatConverter(1, nine, 1, nine, pairs, 9), "TELVO::");
    const std::pair<int, int> outside[8] = {{1, 1}, {2, 9}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};
    EXPECT_ABORT_SAYING(AudioBufferFormatConverter(1, eight, 1, eight, outside, 8), "TELVO::");
    const std::pair<int, int> zero[8] = {{0, 1}};
    EXPECT_ABORT_SAYING(AudioBufferFormatConverter(1, eight, 1, eight, zero, 8), "TELVO::");
}

} // namespace
