/* The trigger task with video fingerprint verification switched on: it refuses to start on a
 * setting the video task cannot work with, and otherwise starts the video task, forwards the
 * registrations to it and takes its answers on the detection queue. */
#include "afp_test_support.h"
#include "trigger_task.h"
#include "trigger_verify.h"
#include "tvo_log_capture.h"
#include "vfp_detect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

const char kVideoKeys[] = "vfp_enabled_flag=1\nframe_width_px=96\nframe_height_px=80\npix_fmt=nv12\n";

template <typename F>
bool wait_for(F cond, int ms = 10000)
{
    for (int i = 0; i < ms / 2 && !cond(); i++)
        usleep(2000);
    return cond();
}

/* The settings file with the detector's version file beside it and the given keys. */
std::string write_conf(const afp_test::TempDir &dir, const std::string &keys)
{
    std::ofstream(dir.file("version")) << afp_test::kVersion;
    std::ofstream(dir.file("trigger.conf")) << "audio_sampling_rate=48000\nafp_version_filename=" << dir.file("version")
                                            << "\n" << kVideoKeys << keys;
    return dir.file("trigger.conf");
}

trigger_detect_ctx_t *start(const std::string &conf)
{
    trigger_detect_init_params p = {};
    snprintf(p.config_file, sizeof p.config_file, "%s", conf.c_str());
    p.delay_ms = 7000;
    p.num_channels = 2;
    return trigger_detect_init(&p);
}

/* Refusals first: a started trigger task runs to the end of the process. */
TEST(VfpTriggerTask, SettingsTheVideoTaskCannotUseStopTheStart)
{
    ASSERT_EQ(tvo_log_init(), 0);
    afp_test::TempDir dir;
    const struct {
        const char *keys;
        const char *line;
    } cases[] = {
        {"cache_width=0\nfps=25\n", "cache_width is 0"},
        {"fps=25\n", "cache_width is 0"}, /* not set at all */
        {"cache_width=16\nfps=0\n", "fps is 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        const std::string conf = write_conf(dir, c.keys);
        TvoLogCapture vfp_log(VFP_LOG_CAT), trigger_log(TRIGGER_CAT);
        EXPECT_EQ(start(conf), nullptr);
        EXPECT_TRUE(vfp_log.Has(200, c.line));
        EXPECT_TRUE(trigger_log.Has(300, "Failed to initialize VFP module.\n"));
    }
}

TEST(VfpTriggerTask, RegistrationsForwardedAndAnswersTaken)
{
    ASSERT_EQ(tvo_log_init(), 0);
    afp_test::TempDir dir;
    const std::string conf = write_conf(dir, "cache_width=16\nfps=25\n");
    {
        /* 25 frames of 2 x 2 blocks */
        std::string sig;
        for (int32_t v : {1000, 25})
            sig.append(reinterpret_cast<const char *>(&v), 4);
        sig.append(25 * 4, (char)100);
        sig.append(4, '\0');
        std::ofstream(dir.file("PROMO_VID.dat"), std::ios::binary) << sig;
    }
    TvoLogCapture vfp_log(VFP_LOG_CAT), trigger_log(TRIGGER_CAT);
    trigger_detect_ctx_t *ctx = start(conf);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(trigger_detect_get_vfp_hndl(ctx), nullptr);
    EXPECT_TRUE(is_thread_alive(trigger_detect_get_vfp_hndl(ctx)));

    const std::string reg = "fp_register_signatures " + dir.path() + " 1 PROMO 2";
    ASSERT_EQ(trigger_detect_send_msg(ctx, reg.c_str(), (int)reg.size() + 1), 0);
    ASSERT_TRUE(wait_for([&] { return vfp_log.Has(500, "Added signature to database.\n\tName: PROMO"); }));
    /* the request as verification sends it; the answer comes back on the detection queue */
    ASSERT_EQ(send_vfp_start_msg_to_vfp(100, 0, "PROMO"), 0);
    EXPECT_TRUE(wait_for([&] { return trigger_log.Has(600, "msg rcvd--> vfp_correction 1 0"); }));
    ASSERT_EQ(send_vfp_start_msg_to_vfp(100, 0, "OTHER"), 0);
    EXPECT_TRUE(wait_for([&] { return trigger_log.Has(600, "msg rcvd--> 404"); }));
}

} // namespace
