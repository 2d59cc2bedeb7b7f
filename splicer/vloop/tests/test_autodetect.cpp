/* Capture input detection against the model of /dev/video0. */
#include "j6_v4l2_capture.h"
#include "tvo_sdi_input.h"
#include "tvo_vcap_dev.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr const char *kDev = "/dev/video0";

class Autodetect : public ::testing::Test {
protected:
    void SetUp() override
    {
        int rc = tvo_vcap_register(kDev);
        ASSERT_TRUE(rc == 0 || rc == -EEXIST);
        tvo_vcap_reset(kDev);
        const char *names[] = {"HDMI", "HD-SDI", "TVP5150-in", "Composite", "sdi-b"};
        ASSERT_EQ(tvo_vcap_set_inputs(kDev, names, 5), 0);
        tvo_sdi_input_reset();
    }
    void TearDown() override
    {
        tvo_vcap_reset(kDev);
        tvo_sdi_input_reset();
    }

    OMX_ERRORTYPE Detect(const char *input, int retries)
    {
        memset(&st, 0xAB, sizeof st);
        sx = sy = 0xABAB;
        return j6_v4l2_capture_autodetect(7, input, &st, &sx, &sy, retries);
    }
    tvo_vcap_stats Stats()
    {
        tvo_vcap_stats s;
        tvo_vcap_get_stats(kDev, &s);
        return s;
    }

    j6_v4l2_capture_status_t st;
    uint32_t sx, sy;
};

} // namespace

TEST_F(Autodetect, TranslatesTheDetectedStandard)
{
    struct Case {
        uint64_t id;
        const char *input;
        int detect, w, h, interval, interlaced, bus;
        uint32_t sx, sy;
    } cases[] = {
        {0x0004000000000000ull, "HD-SDI", 1, 1920, 1080, 40000, 1, 16, 192, 36},
        {0x0002000000000000ull, "HD-SDI", 1, 1920, 1080, 33333, 1, 16, 192, 36},
        {0x0001000000000000ull, "HD-SDI", 1, 1280, 720, 16666, 0, 16, 260, 25},
        {0x0000002000000000ull, "HD-SDI", 1, 1280, 720, 16666, 0, 16, 0, 0},
        {0x1000000000000000ull, "HDMI", 1, 1920, 1080, 16666, 0, 16, 192, 62},
        {0x0400000000000000ull, "HDMI", 1, 1920, 1080, 41666, 0, 16, 192, 36},
        {0x0000000800000000ull, "HDMI", 1, 1024, 768, 11764, 0, 16, 0, 0},
        /* standard definition: eight bits wide on SDI, TVP5150 and composite inputs, any case */
        {0x0000000000FF06FFull, "HD-SDI", 1, 720, 576, 40000, 1, 8, 132, 45},
        {0x000000000000F900ull, "TVP5150-in", 1, 720, 480, 33333, 1, 8, 122, 46},
        {0x000000000000F900ull, "Composite", 1, 720, 480, 33333, 1, 8, 122, 46},
        {0x0000000000FF06FFull, "sdi-b", 1, 720, 576, 40000, 1, 8, 132, 45},
        {0x0000000000FF06FFull, "HDMI", 1, 720, 576, 40000, 1, 16, 132, 45},
        {0x0010000000000000ull, "HD-SDI", 1, 720, 576, 20000, 0, 16, 132, 45},
        /* bits 61 and 62 are flags, not part of the id */
        {0x6004000000000000ull, "HD-SDI", 1, 1920, 1080, 40000, 1, 16, 192, 36},
        /* an unlisted id: success, nothing detected, a 16-bit bus */
        {0x0000000000001234ull, "HD-SDI", 0, 0, 0, 0, 0, 16, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " on " + c.input);
        ASSERT_EQ(tvo_vcap_set_detected(kDev, c.id, 0), 0);
        ASSERT_EQ(Detect(c.input, 1), OMX_ErrorNone);
        EXPECT_EQ(st.isVideoDetect, c.detect);
        EXPECT_EQ(st.frameWidth, c.w);
        EXPECT_EQ(st.frameHeight, c.h);
        EXPECT_EQ(st.frameInterval, c.interval);
        EXPECT_EQ(st.isInterlaced, c.interlaced);
        EXPECT_EQ(st.vifBusWidth, c.bus);
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
        /* the id as detected, flags included, is what the device is set to */
        EXPECT_EQ(Stats().std_set, c.id);
    }
    EXPECT_EQ(Stats().open_now, 0) << "the device is closed after each call";
}

TEST_F(Autodetect, DetectsTheSignalOfTheSimulatedInputOnItsInput)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("720p60"), 0);
    ASSERT_EQ(Detect("HD-SDI", 1), OMX_ErrorNone);
    EXPECT_EQ(st.frameWidth, 1280);
    EXPECT_EQ(st.isInterlaced, 0);
    EXPECT_EQ(Stats().input, 1);
    /* the same signal is not on the HDMI input ("HDMI" is also the default name) */
    EXPECT_EQ(Detect(nullptr, 1), OMX_ErrorFormatNotDetected);
    EXPECT_EQ(Stats().input, 0);
}

TEST_F(Autodetect, RetriesBoundTheDetection)
{
    /* one try: one query, no wait */
    ASSERT_EQ(Detect("HD-SDI", 1), OMX_ErrorFormatNotDetected);
    EXPECT_EQ(Stats().querystd_calls, 1);
    EXPECT_EQ(st.isVideoDetect, 0);
    EXPECT_EQ(st.vifBusWidth, 0) << "the status is zeroed on failure";
    EXPECT_EQ(sx, 0u);

    /* three tries, 100 ms apart */
    tvo_vcap_reset(kDev);
    ASSERT_EQ(Detect("HD-SDI", 3), OMX_ErrorFormatNotDetected);
    tvo_vcap_stats s = Stats();
    ASSERT_EQ(s.querystd_calls, 3);
    EXPECT_GE(s.querystd_ms[1] - s.querystd_ms[0], 95u);
    EXPECT_GE(s.querystd_ms[2] - s.querystd_ms[1], 95u);
    EXPECT_EQ(s.s_std_calls, 0);

    /* no limit: it waits until a signal comes */
    tvo_vcap_reset(kDev);
    std::thread plug([] {
        usleep(250 * 1000);
        tvo_sdi_input_set_standard("1080i50");
    });
    EXPECT_EQ(Detect("HD-SDI", 0), OMX_ErrorNone);
    plug.join();
    EXPECT_EQ(st.frameInterval, 40000);
    EXPECT_GE(Stats().querystd_calls, 3);
}

TEST_F(Autodetect, DeviceFailuresReportHardwareOrFormatErrors)
{
    ASSERT_EQ(tvo_sdi_input_set_standard("1080i50"), 0);
    EXPECT_EQ(Detect("DVI", 1), OMX_ErrorHardware) << "no input of that name";

    ASSERT_EQ(tvo_vcap_fail_next(kDev, VIDIOC_S_INPUT, 1, EIO), 0);
    EXPECT_EQ(Detect("HD-SDI", 1), OMX_ErrorHardware);
    ASSERT_EQ(tvo_vcap_fail_next(kDev, VIDIOC_G_INPUT, 1, EIO), 0);
    EXPECT_EQ(Detect("HD-SDI", 1), OMX_ErrorHardware);
    ASSERT_EQ(tvo_vcap_fail_next(kDev, VIDIOC_S_STD, 1, EINVAL), 0);
    EXPECT_EQ(Detect("HD-SDI", 1), OMX_ErrorFormatNotDetected);
    EXPECT_EQ(st.frameWidth, 0);
    EXPECT_EQ(Stats().open_now, 0) << "every failure closes the device";
    EXPECT_EQ(Detect("HD-SDI", 1), OMX_ErrorNone);

    /* no device at all */
    char tmpl[] = "/tmp/tvo_detect_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("TVO_ROOT", tmpl, 1);
    ASSERT_EQ(tvo_vcap_unregister(kDev), 0);
    EXPECT_EQ(Detect("HD-SDI", 1), OMX_ErrorHardware);
    unsetenv("TVO_ROOT");
    rmdir(tmpl);
}
