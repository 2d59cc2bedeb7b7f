/* The air report against recordings made here with known black pictures, torn pictures,
 * repeats, lost frames and delays, in the files and formats that the board's output and
 * capture write. */
#include "air_report.h"
#include "tvo_frame_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace tvo;

namespace {

/* 576i: 720x576 pictures, 40 ms a frame */
constexpr int kW = 720, kH = 576;
constexpr double kFrameMs = 40.0;
constexpr long kBlack = -1, kTorn = -2;

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/tvo_air_report_XXXXXX";
        if (mkdtemp(t))
            path = t;
    }
    ~TempDir()
    {
        if (!path.empty())
            (void)system(("rm -rf '" + path + "'").c_str());
    }
};

/* A recording: programme frame n is captured at kCapture0 + 40 ms x (n - 100), later where
 * asked (microseconds by number); vsync j is at kCapture0 + 400 ms + 40 ms x j. So frame n first shown at
 * vsync j left its capture j - n + 110 frames earlier. */
constexpr uint64_t kCapture0Ms = 1000000;

struct Recording {
    TempDir dir;
    std::string yuv, log;

    Recording(const std::vector<long> &shown, const std::vector<uint32_t> &captured,
              std::map<uint32_t, unsigned> late_us = {})
    {
        yuv = dir.path + "/air.yuv";
        log = dir.path + "/capture.log";
        FILE *pics = fopen(yuv.c_str(), "wb");
        FILE *times = fopen((yuv + ".times").c_str(), "w");
        std::vector<uint8_t> pic((size_t)kW * kH * 2);
        for (size_t j = 0; j < shown.size(); j++) {
            if (shown[j] == kBlack) {
                for (size_t i = 0; i < pic.size(); i += 2) {
                    pic[i] = 0x00;
                    pic[i + 1] = 0x7F;
                }
            } else if (shown[j] == kTorn) {
                tvo_frame_draw(pic.data(), pic.size(), kW, kH, 111);
                memset(pic.data() + 40, 128, 40); /* part of the stamp is grey */
                memset(pic.data() + kW * 2 + 40, 128, 40);
            } else {
                tvo_frame_draw(pic.data(), pic.size(), kW, kH, (uint32_t)shown[j]);
            }
            fwrite(pic.data(), 1, pic.size(), pics);
            /* the output's buffer sequence and repeat flag are not what the report reads */
            fprintf(times, "%llu %zu 0\n", (unsigned long long)(kCapture0Ms + 400 + 40 * j), j);
        }
        /* a run stopped between a times line and the end of its picture */
        fwrite(pic.data(), 1, pic.size() / 2, pics);
        fprintf(times, "%llu %zu 0\n", (unsigned long long)(kCapture0Ms + 400 + 40 * shown.size()), shown.size());
        fclose(pics);
        fclose(times);
        std::ofstream c(log);
        for (uint32_t n : captured)
            c << (kCapture0Ms * 1000 + 40000ull * n - 4000000ull + late_us[n]) << " " << n
              << "\n";
    }

    AirReport Report()
    {
        std::vector<AirVsync> v;
        CaptureTimes c;
        std::string err;
        EXPECT_TRUE(air_read_vsyncs(yuv, kW, kH, &v, &err)) << err;
        EXPECT_TRUE(air_read_captures(log, &c, &err)) << err;
        return air_report_make(v, c, kFrameMs);
    }
};

std::vector<uint32_t> numbers(uint32_t from, uint32_t to, std::vector<uint32_t> except = {})
{
    std::vector<uint32_t> out;
    for (uint32_t n = from; n <= to; n++)
        if (std::find(except.begin(), except.end(), n) == except.end())
            out.push_back(n);
    return out;
}

/* Two black vsyncs first; 98 and 99 captured and dropped before anything aired; 100-104 on time
 * (12 frames); 105-107 captured and dropped, so 108 airs 9 frames after capture, then twice more;
 * a torn picture; 113 never captured; 115 twice; 110 once more, out of order; 117 delivered
 * 20 ms late by the capture, so 12.5 frames; 118-130 captured, still in the loop at the end. */
const std::vector<long> kShown = {kBlack, kBlack, 100, 101, 102, 103, 104, 108, 108, 108, 109,
                                  110,    kTorn,  111, 112, 114, 115, 115, 116, 110, 117};

TEST(AirReport, CountsLossesRepeatsAndDelaysOfARecording)
{
    Recording rec(kShown, numbers(98, 130, {113}), {{117, 20000}});
    AirReport r = rec.Report();
    EXPECT_EQ(r.vsyncs, 21u) << "the half-written last picture is not a vsync";
    EXPECT_EQ(r.black, 2u);
    EXPECT_EQ(r.unreadable, 1u);
    EXPECT_EQ(r.on_air, 14u);
    EXPECT_EQ(r.first_aired, 100);
    EXPECT_EQ(r.last_aired, 117);
    EXPECT_EQ(r.repeats, 4u);
    EXPECT_EQ(r.uncaptured_aired, 0u);
    EXPECT_EQ(r.delays, 14u);
    EXPECT_DOUBLE_EQ(r.delay_median, 12.0);
    EXPECT_DOUBLE_EQ(r.delay_lowest, 9.0);
    EXPECT_DOUBLE_EQ(r.delay_highest, 12.5);
    EXPECT_EQ(r.range_first, 98);
    EXPECT_EQ(r.never_aired, (std::vector<uint32_t>{98, 99, 105, 106, 107, 113}));
    EXPECT_EQ(r.never_aired_captured, 5u);
}

TEST(AirReport, ACleanRunShowsNoLoss)
{
    /* every captured frame on air once, 11 frames late, but 100 and 101 were delivered 20 ms
     * late: 10.5 frames. The median of an even count is the mean of its middle two. */
    std::vector<long> shown = {kBlack, 100, 101, 102, 103};
    Recording rec(shown, numbers(100, 110), {{100, 20000}, {101, 20000}});
    AirReport r = rec.Report();
    EXPECT_EQ(r.vsyncs, 5u);
    EXPECT_EQ(r.on_air, 4u);
    EXPECT_EQ(r.repeats, 0u);
    EXPECT_TRUE(r.never_aired.empty());
    EXPECT_DOUBLE_EQ(r.delay_median, 10.75);
    EXPECT_DOUBLE_EQ(r.delay_lowest, 10.5);
    EXPECT_DOUBLE_EQ(r.delay_highest, 11.0);
    EXPECT_EQ(r.range_first, 100);

    /* a frame on air without its capture line has no delay, and says so */
    Recording gap({100, 101, 102, 103}, numbers(100, 110, {101}));
    r = gap.Report();
    EXPECT_EQ(r.delays, 3u);
    EXPECT_EQ(r.uncaptured_aired, 1u);
    EXPECT_TRUE(r.never_aired.empty());
}

TEST(AirReport, ToolPrintsTheReport)
{
    Recording rec(kShown, numbers(98, 130, {113}), {{117, 20000}});
    std::string out = rec.dir.path + "/report.txt";
    std::string cmd = std::string(AIRREPORT_BIN) + " 576i '" + rec.yuv + "' '" + rec.log + "' > '" + out + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "On air (read from air.yuv, air.yuv.times and capture.log):\n"
              "  vsyncs                   21 (0.8 s): 18 with a programme frame, 2 black, 1 unreadable\n"
              "  programme frames on air  14, numbers 100 to 117\n"
              "  delay in frames          median 12.0, lowest 9.0, highest 12.5\n"
              "  repeats                  4 vsyncs showed a programme frame again\n"
              "  never aired              6 programme frames from 98 to 117: 98-99 105-107 113 "
              "(5 captured, 1 never captured)\n");

    /* a missing recording is an error, not an empty report */
    cmd = std::string(AIRREPORT_BIN) + " 576i '" + rec.dir.path + "/none.yuv' '" + rec.log + "' 2>/dev/null";
    int st = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
}

} // namespace
