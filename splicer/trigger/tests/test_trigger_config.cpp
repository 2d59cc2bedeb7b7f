#include "trigger_config.h"

#include "afp_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <unistd.h>

using afp_test::TempDir;

namespace {

std::string load(const TempDir &d, const std::string &text)
{
    const std::string path = d.file("trigger.conf");
    std::ofstream(path) << text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(trigger_reload_config_file(path.c_str()), 0);
    return testing::internal::GetCapturedStdout();
}

std::vector<int> track_map()
{
    std::vector<int> m(TRIGGER_MAX_NUM_TRACKS);
    trigger_config_get_afp_primary_track_signature_map(m.data(), (int)m.size());
    return m;
}

} // namespace

TEST(TriggerConfig, EmptyFileGivesTheDefaults)
{
    TempDir d;
    EXPECT_EQ(load(d, ""), "");
    EXPECT_EQ(trigger_config_get_audio_sampling_rate(), 0);
    EXPECT_EQ(trigger_config_get_afp_signature_match_duration(), 1200);
    EXPECT_EQ(trigger_config_get_trig_det_afp_win_shift_dur(), 12);
    EXPECT_EQ(trigger_config_get_splice_adjustment_dur(), 80);
    EXPECT_STREQ(trigger_config_get_afp_version_filename(), "");
    EXPECT_EQ(trigger_config_get_primary_track_to_monitor(), 1);
    EXPECT_EQ(trigger_config_get_audio_track_type(), 2);
    EXPECT_EQ(trigger_config_lowdb_audio_pulldown_to_zero(), 0);
    EXPECT_EQ(trigger_config_get_afp_tracking_enabled(), 0);
    EXPECT_EQ(trigger_config_get_afp_track_fp_completed_threshold(), 1200);
    EXPECT_EQ(trigger_config_get_afp_stopi_enabled_flag(), 0);
    EXPECT_EQ(trigger_config_get_awm_enabled_flag(), 0);
    EXPECT_EQ(trigger_config_get_vfp_enabled_flag(), 0);
    EXPECT_EQ(trigger_config_get_frame_width(), 0);
    EXPECT_EQ(trigger_config_get_fps(), 0);
    EXPECT_STREQ(trigger_config_get_vfp_log_threshold(), "");
    char pix[TRIGGER_PIX_FMT_LEN];
    trigger_config_get_pix_fmt(pix);
    EXPECT_STREQ(pix, "");
    EXPECT_EQ(track_map(), std::vector<int>(32, 0));
}

TEST(TriggerConfig, EveryKeyIsStoredAndPrinted)
{
    TempDir d;
    const std::string out = load(d, "audio_sampling_rate = 48000\n"
                                    "afp_signature_match_duration=1100\n"
                                    "trig_det_afp_win_shift_dur: 10\n"
                                    "splice_adjustment_duration_ms 60\n"
                                    "afp_version_filename = /etc/afp_version\n"
                                    "primary_track_to_monitor = 3\n"
                                    "primary_track_sig_map = ,,2:1,,4:3\n"
                                    "audio_track_type = mono\n"
                                    "lowdb_audio_pulldown_to_zero = 1\n"
                                    "afp_tracking_enabled = 1\n"
                                    "afp_track_fp_completed_threshold = 900\n"
                                    "afp_stopi_enabled_flag = 1\n"
                                    "awm_enabled_flag = 1\n"
                                    "vfp_enabled_flag = 1\n"
                                    "frame_width_px = 1920\n"
                                    "frame_height_px = 1080\n"
                                    "cache_width = 2048\n"
                                    "pix_fmt = YUV420SP\n"
                                    "fps = 25\n"
                                    "vfp_log_threshold = WARN\n"
                                    "Audio_Sampling_Rate = 1\n"
                                    "unknown = 5\n");
    EXPECT_EQ(out, "audio_sampling_rate = 48000\n"
                   "afp_signature_match_duration = 1100\n"
                   "trig_det_afp_win_shift_dur = 10\n"
                   "splice_adjustment_duration_ms = 60\n"
                   "afp_version_filename = /etc/afp_version\n"
                   "primary_track_to_monitor = 3\n"
                   "primary_track_to_monitor = ,,2:1,,4:3\n"
                   "audio_track_type = 1\n"
                   "low_db_audio_pulldown_to_zero = 1\n"
                   "afp_tracking_enabled = 1\n"
                   "afp_track_fp_completed_threshold = 900\n"
                   "afp_stopi_enabled_flag = 1\n"
                   "awm_enabled_flag = 1\n"
                   "vfp_enabled_flag = 1\n"
                   "frame_width_px=1920\n"
                   "frame_height_px=1080\n"
                   "cache_width=2048\n"
                   "pix_fmt=YUV420SP\n"
                   "fps=25\n"
                   "vfp_log_threshold=WARN\n");
    EXPECT_EQ(trigger_config_get_audio_sampling_rate(), 48000);
    EXPECT_EQ(trigger_config_get_afp_signature_match_duration(), 1100);
    EXPECT_EQ(trigger_config_get_trig_det_afp_win_shift_dur(), 10);
    EXPECT_EQ(trigger_config_get_splice_adjustment_dur(), 60);
    EXPECT_STREQ(trigger_config_get_afp_version_filename(), "/etc/afp_version");
    EXPECT_EQ(trigger_config_get_primary_track_to_monitor(), 3);
    EXPECT_EQ(trigger_config_get_audio_track_type(), 1);
    EXPECT_EQ(trigger_config_lowdb_audio_pulldown_to_zero(), 1);
    EXPECT_EQ(trigger_config_get_afp_tracking_enabled(), 1);
    EXPECT_EQ(trigger_config_get_afp_track_fp_completed_threshold(), 900);
    EXPECT_EQ(trigger_config_get_afp_stopi_enabled_flag(), 1);
    EXPECT_EQ(trigger_config_get_awm_enabled_flag(), 1);
    EXPECT_EQ(trigger_config_get_vfp_enabled_flag(), 1);
    EXPECT_EQ(trigger_config_get_frame_width(), 1920);
    EXPECT_EQ(trigger_config_get_frame_height(), 1080);
    EXPECT_EQ(trigger_config_get_cache_width(), 2048);
    EXPECT_EQ(trigger_config_get_fps(), 25);
    EXPECT_STREQ(trigger_config_get_vfp_log_threshold(), "WARN");
    char pix[TRIGGER_PIX_FMT_LEN];
    trigger_config_get_pix_fmt(pix);
    EXPECT_STREQ(pix, "YUV420SP");
    std::vector<int> want(32, -1);
    want[2] = 1;
    want[4] = 3;
    EXPECT_EQ(track_map(), want);
}

TEST(TriggerConfig, ValuesAsTheBoardReadsThem)
{
    TempDir d;
    struct Case {
        const char *line;
        int (*get)();
        int want;
    } cases[] = {
        {"audio_track_type = stereo\n", trigger_config_get_audio_track_type, 2},
        {"audio_track_type = Stereo\n", trigger_config_get_audio_track_type, 1},
        {"audio_track_type = stereo \n", trigger_config_get_audio_track_type, 1}, /* trailing blank kept */
        {"audio_sampling_rate = 48000Hz\n", trigger_config_get_audio_sampling_rate, 48000},
        {"audio_sampling_rate = x\n", trigger_config_get_audio_sampling_rate, 0},
        /* 32-bit long: out-of-range numbers saturate */
        {"fps = 3000000000\n", trigger_config_get_fps, INT_MAX},
        {"fps = -3000000000\n", trigger_config_get_fps, INT_MIN},
        {"fps = 1\nfps = 2\n", trigger_config_get_fps, 2}, /* the later line wins */
    };
    for (const Case &c : cases) {
        load(d, c.line);
        EXPECT_EQ(c.get(), c.want) << c.line;
    }
    EXPECT_EQ(trigger_strtoul32("-1"), 4294967295u);
    EXPECT_EQ(trigger_strtoul32("5000000000"), 4294967295u);
    EXPECT_EQ(trigger_strtoul32("4000000000"), 4000000000u);
    EXPECT_EQ(trigger_strtoul32(" 12abc"), 12u);
    EXPECT_EQ(trigger_strtoul32("--1"), 0u);
}

TEST(TriggerConfig, TrackMapItems)
{
    TempDir d;
    struct Case {
        const char *value;
        std::vector<std::pair<int, int>> set; /* entries other than -1 */
    } cases[] = {
        {",,2:1,,4:3", {{2, 1}, {4, 3}}},
        {"0:0,31:5", {{0, 0}, {31, 5}}},
        {"32:1,-1:2,6", {}}, /* outside 0..31, and an item without a track */
        {"", {}},
        {"2:1,2:4", {{2, 4}}},
    };
    for (const Case &c : cases) {
        load(d, std::string("primary_track_sig_map = ") + c.value + "\n");
        std::vector<int> want(32, -1);
        for (auto &e : c.set)
            want[e.first] = e.second;
        EXPECT_EQ(track_map(), want) << c.value;
    }
}

/* Text values that do not fit their fixed fields are refused: the reading fails with a message
 * naming the key, and the process ends as for any configuration error. */
TEST(TriggerConfigDeathTest, OverlongTextValuesAreRefused)
{
    TempDir d;
    const std::string name63(63, 'v'), pix15(15, 'p'), thr31(31, 't');
    load(d, "afp_version_filename = " + name63 + "\npix_fmt = " + pix15 + "\nvfp_log_threshold = " + thr31 + "\n");
    EXPECT_EQ(trigger_config_get_afp_version_filename(), name63);
    EXPECT_EQ(trigger_config_get_vfp_log_threshold(), thr31);

    struct Case {
        std::string line, message;
    } cases[] = {
        {"afp_version_filename = /" + name63 + "\n",
         "the value of afp_version_filename is 64 characters long, at most 63 fit; refusing it"},
        {"pix_fmt = " + pix15 + "x\n", "the value of pix_fmt is 16 characters long, at most 15 fit"},
        {"vfp_log_threshold = " + thr31 + "xx\n", "the value of vfp_log_threshold is 33 characters long, at most 31"},
    };
    for (const Case &c : cases) {
        const std::string path = d.file("long.conf");
        std::ofstream(path) << c.line;
        EXPECT_DEATH(trigger_reload_config_file(path.c_str()), c.message) << c.line;
    }
}

TEST(TriggerConfigDeathTest, ShortMapArrayIsFatal)
{
    int map[31];
    /* the message goes to standard output: the child sends it to standard error to be seen */
    EXPECT_DEATH(
        {
            dup2(2, 1);
            trigger_config_get_afp_primary_track_signature_map(map, 31);
        },
        "In trigger_config_get_afp_primary_track_signature_map: sizeof_map_array < MAX_NUM_TRACKS FATAL... ABORTING");
}
