/* Display modes against the VPSS display sysfs model: what is written where, what the read-back
 * rules accept, and the faults of the files. */
#include "display_mode.h"
#include "ini_fields.h"
#include "omx_il.h"
#include "tvo_vpss_sysfs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class DisplayMode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tvo_vpss_sysfs_register(), 0); }

    static std::string written(unsigned d, const char *file)
    {
        char buf[256];
        EXPECT_EQ(tvo_vpss_sysfs_last_write(d, file, buf, sizeof buf), 0);
        return buf;
    }
    static int enabled(unsigned d)
    {
        int e = -1;
        tvo_vpss_sysfs_state(d, &e, nullptr, 0, nullptr, 0);
        return e;
    }
};

TEST_F(DisplayMode, ModeNamesAsTheDriverTakesThem)
{
    const struct {
        const char *mode;
        unsigned display;
        const char *file; /* where the text went */
        const char *text;
        unsigned width, height, scan;
    } cases[] = {
        {"480i-60", 2, "mode", "ntsc", 720, 480, 0},
        {"480i-60", 0, "mode", "1440x480i", 1440, 480, 0},
        {"480i-60", 1, "mode", "480i-60", 720, 480, 0}, /* read back "720x480@60" */
        {"576i-50", 2, "mode", "pal", 720, 576, 0},
        {"576i-50", 0, "mode", "1440x576i", 1440, 576, 0},
        {"576i-50", 1, "mode", "576i-50", 720, 576, 0}, /* read back "720x576@50" */
        {"1080p-60", 0, "mode", "1080p-60", 1920, 1080, 1},
        {"720p-60", 3, "mode", "720p-60", 1280, 720, 1},
        {"CUSTOM:74250,1280/110/220/40,720/5/20/5,1", 1, "timings", "74250,1280/110/220/40,720/5/20/5,1", 1280, 720, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " on display " + std::to_string(c.display));
        CustomDcMode t;
        ASSERT_EQ(j6_display_set_vpss_mode(c.mode, c.display, &t), 0);
        EXPECT_EQ(written(c.display, c.file), c.text);
        EXPECT_EQ(t.nSize, 56u);
        EXPECT_EQ(t.nVersion[0], 1);
        EXPECT_EQ(t.nVersion[1], 1);
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        EXPECT_EQ(t.scanFormat, c.scan);
        EXPECT_EQ(enabled(c.display), 1);
    }
    CustomDcMode t;
    ASSERT_EQ(j6_display_set_vpss_mode("custom:74250,1280/110/220/40,720/5/20/5,1", 1, &t), 0);
    EXPECT_EQ(t.pixelClock, 74250u);
    EXPECT_EQ(t.hFrontPorch, 110u);
    EXPECT_EQ(t.hBackPorch, 220u);
    EXPECT_EQ(t.hSyncLen, 40u);
    EXPECT_EQ(t.vFrontPorch, 5u);
    EXPECT_EQ(t.vBackPorch, 20u);
    EXPECT_EQ(t.vSyncLen, 5u);
}

TEST_F(DisplayMode, StaleReadBackIsRefused)
{
    CustomDcMode t;
    ASSERT_EQ(j6_display_set_vpss_mode("576i-50", 1, &t), 0);
    ASSERT_EQ(tvo_vpss_sysfs_fault(1, "mode", "stale", 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(j6_display_set_vpss_mode("1080p-60", 1, &t), (int)OMX_ErrorStreamCorrupt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sysfs read from /sys/devices/platform/vpss/display1/mode failed: wrote [1080p-60], got [720x576]\n");
    EXPECT_EQ(enabled(1), 0) << "left disabled";
}

TEST_F(DisplayMode, FileFaults)
{
    const struct {
        const char *file, *fault;
        int want;
        const char *message;
    } cases[] = {
        {"mode", "open", (int)OMX_ErrorHardware, "sysfs open /sys/devices/platform/vpss/display0/mode failed\n"},
        {"mode", "short_write", (int)OMX_ErrorHardware,
         "sysfs write 1080p-60 to /sys/devices/platform/vpss/display0/mode failed: 7 of 8 bytes written\n"},
        {"mode", "mismatch", (int)OMX_ErrorStreamCorrupt,
         "sysfs read from /sys/devices/platform/vpss/display0/mode failed: wrote [1080p-60], got [garbage]\n"},
        {"timings", "nine_values", (int)OMX_ErrorBadParameter,
         "j6_display_set_vpss_mode: Bad vpss timings [148500,1920/88/148/44,1080/4/36/5\n]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.fault);
        ASSERT_EQ(tvo_vpss_sysfs_register(), 0);
        ASSERT_EQ(tvo_vpss_sysfs_fault(0, c.file, c.fault, 1), 0);
        CustomDcMode t;
        testing::internal::CaptureStderr();
        EXPECT_EQ(j6_display_set_vpss_mode("1080p-60", 0, &t), c.want);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(enabled(0), 0) << "the display stays disabled";
    }
    /* the disable's own failure does not count: the mode's write does */
    ASSERT_EQ(tvo_vpss_sysfs_register(), 0);
    ASSERT_EQ(tvo_vpss_sysfs_fault(0, "enabled", "open", 1), 0);
    CustomDcMode t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(j6_display_set_vpss_mode("720p-60", 0, &t), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.width, 1280u);
}

TEST_F(DisplayMode, UnknownModeFailsTheWrite)
{
    CustomDcMode t;
    testing::internal::CaptureStderr();
    EXPECT_EQ(j6_display_set_vpss_mode("999p", 0, &t), (int)OMX_ErrorHardware);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sysfs write 999p to /sys/devices/platform/vpss/display0/mode failed: 0 of 4 bytes written\n");
}

TEST(IniFields, TrimsWhiteSpaceOnlyAndSkipsEmptyFields)
{
    char line[] = "  key = caf\xc3\xa9\x01 ,, \t last\t";
    char *f[4];
    ASSERT_EQ(ini_get_fields(line, "=,", f, 4), 3);
    EXPECT_STREQ(f[0], "key");
    EXPECT_STREQ(f[1], "caf\xc3\xa9\x01") << "UTF-8 and control bytes are the value's";
    EXPECT_STREQ(f[2], "last");
    char two[] = "a,b,c";
    EXPECT_EQ(ini_get_fields(two, ",", f, 2), 2);
    char blank[] = " \t ";
    EXPECT_STREQ(ini_trim_ws(blank), "");
}

} // namespace
