/* End to end: `splicer <config>` on a simulated board captures the numbered programme and
 * shows frame N on the output D frames after it was captured, for 1080i50, 1080i60 (29.97) and
 * 720p60 (59.94); SIGTERM ends it with status 0 after the withdrawal keepalive. */
#include "e2e_board.h"

#include <algorithm>

using namespace e2e;

namespace {

constexpr int kDelay = 12;
constexpr const char *kKeepaliveQueue = "/com.telvo.rova.bypassd.keepalive";

class SplicerDelay : public ::testing::TestWithParam<Mode> {};

} // namespace

TEST_P(SplicerDelay, ShowsEachFrameTheConfiguredNumberOfFramesLater)
{
    const Mode m = GetParam();
    QueueReader bypassd(kKeepaliveQueue, 128, 256);
    Board board(m);
    board.config["splicer_frame_delay"] = std::to_string(kDelay);
    board.Start();

    /* about 1.5 s of output */
    size_t want = (size_t)(1500.0 / m.frame_ms);
    ASSERT_TRUE(wait_for([&] { return board.VsyncCount() >= want || !board.Running(); }, 15000))
        << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();
    board.Signal(SIGTERM);
    int st = board.Wait(5000);
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st << "\n" << board.Stderr();
    EXPECT_EQ(WEXITSTATUS(st), 0);

    /* the withdrawal is the last word of the video loop */
    std::string withdrawal = "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=-1";
    ASSERT_TRUE(bypassd.WaitFor(withdrawal, 1000));
    std::vector<std::string> ka = bypassd.Texts();
    EXPECT_EQ(ka.back(), withdrawal);
    size_t normal = std::count(ka.begin(), ka.end(),
                               "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=11,keepalivetimeoutstate=12");
    EXPECT_GE(normal, want / 2) << "one keepalive per captured frame";

    std::vector<Shown> shown = board.Recording();
    ASSERT_GE(shown.size(), want);
    std::map<long, double> cap = board.Captures();

    /* every vsync shows a numbered frame, the next one each time: nothing lost, nothing
     * repeated on air */
    for (size_t i = 0; i < shown.size(); i++) {
        ASSERT_GE(shown[i].number, 0) << "vsync " << i << " shows no numbered frame";
        EXPECT_FALSE(shown[i].repeat) << "vsync " << i << " repeats frame " << shown[i].number;
        if (i > 0) {
            EXPECT_EQ(shown[i].number, shown[i - 1].number + 1) << "vsync " << i;
        }
    }

    /* Each frame is on air between kDelay and kDelay + 1 frames after its capture: the output
     * clock is not locked in phase to the input, so a frame due kDelay frames after its capture
     * airs at the first vsync at or after that time. The phase stays as it is. Due times and
     * the recorded vsync times are whole milliseconds: up to 2 ms either way is resolution. */
    std::vector<double> d = delays_in_frames(shown, cap, m.frame_ms);
    ASSERT_EQ(d.size(), shown.size()) << "every frame on air was captured";
    const double resolution = 2.0 / m.frame_ms;
    auto [lo, hi] = std::minmax_element(d.begin(), d.end());
    EXPECT_GE(*lo, kDelay - resolution) << "a frame aired before its due time";
    EXPECT_LT(*hi, kDelay + 1) << "a frame aired after the first vsync at or after its due time";
    EXPECT_LE(*hi - *lo, resolution) << "the delay wanders: " << *lo << " to " << *hi;

    /* ffmpeg reads the recording as YUYV pictures with the number where it was drawn */
    if (std::string(m.name) == "1080i50") {
        std::vector<uint8_t> luma;
        ASSERT_TRUE(ffmpeg_luma(board.record, m.width, m.height, 5, &luma));
        uint32_t bits = 0;
        for (int i = 0; i < 32; i++) {
            ASSERT_TRUE(luma[i] >= 200 || luma[i] <= 50) << "pixel " << i << ": " << (int)luma[i];
            bits = (bits << 1) | (luma[i] >= 200 ? 1u : 0u);
        }
        EXPECT_EQ((long)bits, shown[5].number);
    }

    std::string err = board.Stderr();
    EXPECT_NE(err.find("Got input signal."), std::string::npos);
    EXPECT_NE(err.find("De-init VLoopCapture"), std::string::npos);
    EXPECT_EQ(err.find("EXCEPTION CAUGHT"), std::string::npos);
    /* the capture's buffers left the display before the capture freed them */
    EXPECT_EQ(err.find("has no physical address"), std::string::npos);

    /* the standard came from the SDI receiver (sdirx), which set the FPGA's input to 20 bits */
    std::string fpga = read_file(board.root + "/.board/fpga.log");
    EXPECT_NE(fpga.find(" si_20bit 1\n"), std::string::npos) << fpga;
    EXPECT_EQ(fpga.find(" si_20bit 0\n"), std::string::npos) << fpga;
}

/* An SD input: the receiver reports the 625- or 525-line set and puts the FPGA's input in 10-bit
 * mode before the loop starts. */
TEST(SplicerSdInput, SetsTheFpgaInputTo10Bits)
{
    for (Mode m : {Mode{"576i", 720, 576, 40.0}, Mode{"480i", 720, 480, 1001.0 / 30}}) {
        SCOPED_TRACE(m.name);
        Board board(m);
        board.Start();
        std::string fpga;
        EXPECT_TRUE(wait_for(
            [&] {
                fpga = read_file(board.root + "/.board/fpga.log");
                return fpga.find("si_20bit") != std::string::npos || !board.Running();
            },
            10000))
            << board.Stderr();
        board.Signal(SIGTERM);
        board.Wait(5000);
        EXPECT_NE(fpga.find(" si_20bit 0\n"), std::string::npos) << fpga << board.Stderr();
        EXPECT_EQ(fpga.find(" si_20bit 1\n"), std::string::npos) << fpga;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SplicerDelay,
                         ::testing::Values(Mode{"1080i50", 1920, 1080, 40.0}, Mode{"1080i60", 1920, 1080, 1001.0 / 30},
                                           Mode{"720p60", 1280, 720, 1001.0 / 60}),
                         [](const ::testing::TestParamInfo<Mode> &i) { return std::string(i.param.name); });
