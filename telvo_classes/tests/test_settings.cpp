#include "splicer_config.h"
#include "spotd_config.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* A temporary folder for the property files; also usable as the board root. */
class SettingsTest : public ::testing::Test {
protected:
    std::string dir;

    static void SetUpTestSuite()
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        tvo_log_init();
    }

    void SetUp() override
    {
        /* A death test's child re-runs SetUp in a fresh process and dies before TearDown:
         * it takes the parent's folder (inherited in the environment) instead of leaving one. */
        if (const char *inherited = getenv("TVO_SETTINGS_TEST_DIR")) {
            dir = inherited;
            owner = false;
        } else {
            char tmpl[] = "/tmp/tvo_settings_XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
            owner = true;
            setenv("TVO_SETTINGS_TEST_DIR", tmpl, 1);
        }
        unsetenv("TVO_ROOT");
    }

    void TearDown() override
    {
        unsetenv("TVO_ROOT");
        if (!owner)
            return;
        unsetenv("TVO_SETTINGS_TEST_DIR");
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    bool owner = false;

    std::string Write(const std::string &name, const std::string &text)
    {
        std::string p = dir + "/" + name;
        std::string::size_type slash = p.rfind('/');
        std::string cmd = "mkdir -p '" + p.substr(0, slash) + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::ofstream(p) << text;
        return p;
    }

    int LoadLoop(const std::string &text)
    {
        std::string p = Write("loop.conf", text);
        return config_reload_config_file(&p[0]);
    }

    int LoadPlayer(const std::string &text)
    {
        std::string p = Write("player.cfg", text);
        return spotd_reload_config_file(&p[0]);
    }
};

using LoopSettingsTest = SettingsTest;
using PlayerSettingsTest = SettingsTest;
using PlayerSettingsDeathTest = SettingsTest;

} // namespace

/* ------------------------------------------------------------------ loop-player settings */

TEST_F(LoopSettingsTest, EmptyFileGivesTheDefaults)
{
    ASSERT_EQ(LoadLoop(""), 0);
    EXPECT_EQ(splicer_config_get_frame_delay(), 0);
    EXPECT_EQ(splicer_config_get_audio_on(), 0);
    EXPECT_EQ(splicer_config_get_audio_track_type(), 2);
    EXPECT_EQ(splicer_config_get_board_ram_mem(), 128);
    EXPECT_EQ(splicer_config_get_afp_signature_match_duration(), 1200);
    EXPECT_EQ(splicer_config_get_num_audio_channels(), 2);
    EXPECT_EQ(splicer_config_get_audio_sampling_rate(), 48000);
    EXPECT_STREQ(splicer_config_get_audio_in(), "");
    EXPECT_STREQ(splicer_config_get_board_type(), "");
    EXPECT_STREQ(splicer_config_get_input_mode(), "");
    EXPECT_STREQ(splicer_config_get_player3_config_file(), "");
    EXPECT_EQ(splicer_config_get_input_framerate(), 0);
    EXPECT_EQ(splicer_config_get_relay_vloop_fatal_state(), 0);
    int pids[SPLICER_CONFIG_MAX_AUDIO_PIDS];
    EXPECT_EQ(splicer_config_get_audio_pids(pids), 0);
    EXPECT_STREQ(splicer_config_get_afp_version_filename(), "/etc/version_afp_gen");
}

TEST_F(LoopSettingsTest, KeysReachTheirGetters)
{
    ASSERT_EQ(LoadLoop("splicer_frame_delay = 7\n"
                       "splicer_audio_on=1\n"
                       "splicer_audio_delay : -20\n"
                       "splicer_audio_in = hw:0,0\n"
                       "splicer_audio_out = plug:out \n"
                       "splicer_afp_tracking_enabled = 1\n"
                       "splicer_vwm_enabled_flag = 2\n"
                       "splicer_awm_enabled_flag = 3\n"
                       "splicer_vfp_enabled_flag = 4\n"
                       "splicer_lowdb_audio_pulldown_to_zero = 5\n"
                       "splicer_num_audio_channels = 6\n"
                       "splicer_audio_track_type = mono\n"
                       "vfp_system_in_use = luma_averager\n"
                       "ac3_enabled = 1\n"
                       "splicer_afp_stopi_enabled_flag = 1\n"
                       "relay = 1\n"
                       "board_ram_mem = 256\n"
                       "board_type = j6\n"
                       "splicer_input_mode = 720p60\n"
                       "splicer_output_mode = 576i\n"
                       "splicer_input_iface = HD-SDI\n"
                       "splicer_output_iface = SDI\n"
                       "spotd_input_resolution = 480i\n"
                       "splicer_trigger_config_file = /etc/trigger.conf\n"
                       "splicer_player3_config_file = /etc/player3.cfg\n"
                       "display_crop_height_offset = 8\n"
                       "relay_aloop_normal_state = 11\n"
                       "relay_aloop_timeout_state = 12\n"
                       "relay_aloop_fatal_state = 13\n"
                       "relay_vloop_normal_state = 14\n"
                       "relay_vloop_timeout_state = 15\n"
                       "relay_splicer_fatal_state = 16\n"
                       "num_v4l2_frames = 9\n"
                       "dec_type = 2\n"
                       "ts_ip_input_flag = 1\n"
                       "splicer_ts_port = 5000\n"
                       "clock_port = 5001\n"
                       "scte35_pid = 500\n"
                       "splicer_audio_pids = 101,102,,103\n"
                       "rovabus_enabled = 1\n"
                       "unknown_key = 99\n"),
              0);
    EXPECT_EQ(splicer_config_get_frame_delay(), 7);
    EXPECT_EQ(splicer_config_get_audio_on(), 1);
    EXPECT_EQ(splicer_config_get_audio_delay(), -20);
    EXPECT_STREQ(splicer_config_get_audio_in(), "hw:0,0");
    EXPECT_STREQ(splicer_config_get_audio_out(), "plug:out "); /* trailing blanks belong to the value */
    EXPECT_EQ(splicer_config_get_afp_tracking_enabled(), 1);
    EXPECT_EQ(splicer_config_get_vwm_enabled_flag(), 2);
    EXPECT_EQ(splicer_config_get_awm_enabled_flag(), 3);
    EXPECT_EQ(splicer_config_get_vfp_enabled_flag(), 4);
    EXPECT_EQ(splicer_config_lowdb_audio_pulldown_to_zero(), 5);
    EXPECT_EQ(splicer_config_get_num_audio_channels(), 6);
    EXPECT_EQ(splicer_config_get_audio_track_type(), 1);
    EXPECT_EQ(splicer_config_get_vfp_in_use_flag(), 1);
    EXPECT_EQ(splicer_config_ac3_enabled(), 1);
    EXPECT_EQ(splicer_config_get_stopi_enable_flag(), 1);
    EXPECT_EQ(splicer_config_get_relay_enabled(), 1);
    EXPECT_EQ(splicer_config_get_board_ram_mem(), 256);
    EXPECT_STREQ(splicer_config_get_board_type(), "j6");
    EXPECT_STREQ(splicer_config_get_input_mode(), "720p60");
    EXPECT_EQ(splicer_config_get_input_width(), 1280);
    EXPECT_EQ(splicer_config_get_input_height(), 720);
    EXPECT_EQ(splicer_config_get_input_framerate(), 60);
    EXPECT_EQ(splicer_config_get_input_interlaced(), 0);
    EXPECT_STREQ(splicer_config_get_output_mode(), "576i");
    EXPECT_EQ(splicer_config_get_output_width(), 720);
    EXPECT_EQ(splicer_config_get_output_height(), 576);
    EXPECT_EQ(splicer_config_get_output_framerate(), 25);
    EXPECT_STREQ(splicer_config_get_input_iface(), "HD-SDI");
    EXPECT_STREQ(splicer_config_get_output_iface(), "SDI");
    EXPECT_STREQ(splicer_config_get_spotd_input_resolution(), "480i");
    EXPECT_EQ(splicer_config_get_spotd_input_width(), 720);
    EXPECT_EQ(splicer_config_get_spotd_input_height(), 480);
    EXPECT_STREQ(splicer_config_get_trigger_config_file(), "/etc/trigger.conf");
    EXPECT_STREQ(splicer_config_get_player3_config_file(), "/etc/player3.cfg");
    EXPECT_EQ(splicer_config_get_display_crop_height_offset(), 8);
    EXPECT_EQ(splicer_config_get_relay_aloop_normal_state(), 11);
    EXPECT_EQ(splicer_config_get_relay_aloop_timeout_state(), 12);
    EXPECT_EQ(splicer_config_get_relay_aloop_fatal_state(), 13);
    EXPECT_EQ(splicer_config_get_relay_vloop_normal_state(), 14);
    EXPECT_EQ(splicer_config_get_relay_vloop_timeout_state(), 15);
    EXPECT_EQ(splicer_config_get_relay_vloop_fatal_state(), 0);
    EXPECT_EQ(splicer_config_get_relay_splicer_fatal_state(), 16);
    EXPECT_EQ(splicer_config_get_num_v4l2_bufs(), 9);
    EXPECT_EQ(splicer_config_get_dec_type(), 2);
    EXPECT_EQ(splicer_config_ts_ip_input_flag(), 1);
    EXPECT_EQ(splicer_config_get_ts_port(), 5000);
    EXPECT_EQ(splicer_config_get_clock_port(), 5001);
    EXPECT_EQ(splicer_config_get_scte35_pid(), 500);
    EXPECT_EQ(splicer_config_get_rovabus_enabled(), 1);
    int pids[SPLICER_CONFIG_MAX_AUDIO_PIDS];
    ASSERT_EQ(splicer_config_get_audio_pids(pids), 3);
    EXPECT_EQ(pids[0], 101);
    EXPECT_EQ(pids[1], 102);
    EXPECT_EQ(pids[2], 103);
}

TEST_F(LoopSettingsTest, ValueConversions)
{
    struct Case {
        const char *line;
        int (*get)();
        int want;
    } cases[] = {
        {"splicer_afp_signature_match_duration = 1210", splicer_config_get_afp_signature_match_duration, 1200},
        {"splicer_afp_signature_match_duration = 11", splicer_config_get_afp_signature_match_duration, 0},
        {"splicer_afp_signature_match_duration = -13", splicer_config_get_afp_signature_match_duration, -12},
        {"splicer_frame_delay = 12abc", splicer_config_get_frame_delay, 12},
        {"splicer_frame_delay = abc", splicer_config_get_frame_delay, 0},
        {"splicer_frame_delay = 3\nsplicer_frame_delay = 4", splicer_config_get_frame_delay, 4},
        {"splicer_audio_track_type = quad", splicer_config_get_audio_track_type, 2},
        {"vfp_system_in_use = luma_averager\nvfp_system_in_use = other", splicer_config_get_vfp_in_use_flag, 1},
        {"vfp_system_in_use = color_distance", splicer_config_get_vfp_in_use_flag, 0},
        {"spotd_input_resolution = 1080p25", splicer_config_get_spotd_input_width, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LoadLoop(std::string(c.line) + "\n"), 0);
        EXPECT_EQ(c.get(), c.want) << c.line;
    }
}

TEST_F(LoopSettingsTest, ModeTable)
{
    struct Case {
        const char *mode;
        int w, h, rate, interlaced;
    } cases[] = {
        {"1080i50", 1920, 1080, 25, 1}, {"1080i60", 1920, 1080, 30, 1}, {"576i", 720, 576, 25, 1},
        {"480i", 720, 480, 30, 1},      {"720p60", 1280, 720, 60, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LoadLoop(std::string("splicer_input_mode = ") + c.mode + "\nsplicer_output_mode=" + c.mode +
                           "\n"),
                  0);
        EXPECT_EQ(splicer_config_get_input_width(), c.w) << c.mode;
        EXPECT_EQ(splicer_config_get_input_height(), c.h) << c.mode;
        EXPECT_EQ(splicer_config_get_input_framerate(), c.rate) << c.mode;
        EXPECT_EQ(splicer_config_get_input_interlaced(), c.interlaced) << c.mode;
        EXPECT_EQ(splicer_config_get_output_width(), c.w) << c.mode;
        EXPECT_EQ(splicer_config_get_output_height(), c.h) << c.mode;
        EXPECT_EQ(splicer_config_get_output_framerate(), c.rate) << c.mode;
    }
}

TEST_F(LoopSettingsTest, TextsAreCutAndListsBounded)
{
    std::string pids;
    for (int i = 0; i < 40; i++)
        pids += std::to_string(200 + i) + ",";
    ASSERT_EQ(LoadLoop("board_type = " + std::string(300, 'b') + "\nsplicer_audio_in = " + std::string(300, 'a') +
                       "\nsplicer_audio_pids = " + pids + "\n"),
              0);
    EXPECT_EQ(std::string(splicer_config_get_board_type()), std::string(31, 'b'));
    EXPECT_EQ(std::string(splicer_config_get_audio_in()), std::string(255, 'a'));
    int got[SPLICER_CONFIG_MAX_AUDIO_PIDS];
    ASSERT_EQ(splicer_config_get_audio_pids(got), 32);
    EXPECT_EQ(got[31], 231);
}

TEST_F(LoopSettingsTest, ReloadStartsFromACleanStructure)
{
    ASSERT_EQ(LoadLoop("splicer_frame_delay = 5\nboard_ram_mem = 64\nsplicer_input_mode = 576i\n"
                       "splicer_audio_pids = 1,2\n"),
              0);
    ASSERT_EQ(LoadLoop("relay = 1\n"), 0);
    EXPECT_EQ(splicer_config_get_frame_delay(), 0);
    EXPECT_EQ(splicer_config_get_board_ram_mem(), 128);
    EXPECT_EQ(splicer_config_get_input_framerate(), 0);
    int pids[SPLICER_CONFIG_MAX_AUDIO_PIDS];
    EXPECT_EQ(splicer_config_get_audio_pids(pids), 0);
}

TEST_F(LoopSettingsTest, BoardPathIsResolvedUnderTheRoot)
{
    Write("etc/board.conf", "splicer_frame_delay = 33\n");
    setenv("TVO_ROOT", dir.c_str(), 1);
    char path[] = "/etc/board.conf";
    ASSERT_EQ(config_reload_config_file(path), 0);
    EXPECT_EQ(splicer_config_get_frame_delay(), 33);
}

/* spotd reads the same file and uses none of the mode fields: a mode outside the table is
 * kept as text, its derived fields stay as they were, and the load goes on. */
TEST_F(LoopSettingsTest, UnknownModeLeavesTheDerivedFields)
{
    struct Case {
        const char *text;
        int in_w, in_rate, out_w, out_rate;
        const char *in_mode, *out_mode;
    } cases[] = {
        {"splicer_input_mode = 1080i\nsplicer_output_mode = 1080p25\n", 0, 0, 0, 0, "1080i", "1080p25"},
        {"splicer_input_mode =\n", 0, 0, 0, 0, "", ""},
        {"splicer_input_mode = 576i\nsplicer_input_mode = 1080i\n"
         "splicer_output_mode = 720p60\nsplicer_output_mode = 1080p25\n",
         720, 25, 1280, 60, "1080i", "1080p25"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LoadLoop(std::string("splicer_frame_delay = 3\n") + c.text + "relay = 1\n"), 0) << c.text;
        EXPECT_EQ(splicer_config_get_frame_delay(), 3) << c.text;
        EXPECT_EQ(splicer_config_get_relay_enabled(), 1) << "keys after it are read: " << c.text;
        EXPECT_STREQ(splicer_config_get_input_mode(), c.in_mode) << c.text;
        EXPECT_STREQ(splicer_config_get_output_mode(), c.out_mode) << c.text;
        EXPECT_EQ(splicer_config_get_input_width(), c.in_w) << c.text;
        EXPECT_EQ(splicer_config_get_input_framerate(), c.in_rate) << c.text;
        EXPECT_EQ(splicer_config_get_output_width(), c.out_w) << c.text;
        EXPECT_EQ(splicer_config_get_output_framerate(), c.out_rate) << c.text;
        EXPECT_EQ(splicer_config_mode_known(c.in_mode), 0) << c.text;
    }
    EXPECT_EQ(splicer_config_mode_known("720p60"), 1);
}

/* ------------------------------------------------------------------------ player settings */

TEST_F(PlayerSettingsTest, EmptyFileGivesTheDefaults)
{
    ASSERT_EQ(LoadLoop("ac3_enabled = 1\n"), 0);
    ASSERT_EQ(LoadPlayer("vid_out_format = 720p60\n"), 0);
    EXPECT_EQ(spotd_config_peak_pcm_value_local_ad(), 22940);
    EXPECT_EQ(spotd_config_delta_db_wrto_nw_peak(), 1);
    EXPECT_EQ(spotd_config_audio_level_controller_flag(), 0);
    EXPECT_EQ(spotd_config_localization_start_timestamp(), 2040);
    EXPECT_EQ(spotd_config_is_ac3_enabled(), 1);
    EXPECT_EQ(spotd_config_num_aud_pids(), 0);
    EXPECT_EQ(spotd_config_dtmf_mix_type(), 0);
    int w = 0, h = 0;
    EXPECT_EQ(spotd_config_get_final_out_vid_wxh(&w, &h), 720);
    EXPECT_EQ(w, 1280);

    ASSERT_EQ(LoadLoop(""), 0);
    ASSERT_EQ(LoadPlayer("vid_out_format = 576i50\n"), 0);
    EXPECT_EQ(spotd_config_is_ac3_enabled(), 0);
}

TEST_F(PlayerSettingsTest, OutputSizeFromFormat)
{
    struct Case {
        const char *text;
        int rc_zero; /* 1: the reload returns 0 */
        int w, h;
    } cases[] = {
        {"vid_out_format = 1080i50\nvid_out_width = 640\n", 1, 1920, 1080},
        {"vid_out_format = 480i60\nvid_out_width = 640\nvid_out_height = 360\n", 1, 640, 360},
        {"vid_out_format = 1080i60\n", 1, 1920, 1080},
        {"vid_out_format = 1080p25\nvid_out_height = 360\n", 0, 0, 360},
    };
    for (const Case &c : cases) {
        int rc = LoadPlayer(c.text);
        EXPECT_EQ(rc == 0, c.rc_zero == 1) << c.text;
        EXPECT_EQ(spotd_config_vid_out_width(), c.w) << c.text;
        EXPECT_EQ(spotd_config_vid_out_height(), c.h) << c.text;
    }
}

TEST_F(PlayerSettingsTest, IntegerKeysReachTheirGetters)
{
    struct Case {
        const char *key;
        int (*get)();
    } cases[] = {
        {"preload_size_in_ms", spotd_config_preload_size_in_ms},
        {"auddec_frame_size", spotd_config_auddec_frame_size},
        {"num_aud_tsout_bufs", spotd_config_num_aud_tsout_bufs},
        {"ac3_enabled", spotd_config_is_ac3_enabled},
        {"dec_type", spotd_config_get_dec_type},
        {"aud_tsout_bufsize", spotd_config_aud_tsout_bufsize},
        {"player3_splicer_enable", spotd_config_player3_splicer_enable},
        {"num_vid_tsout_bufs", spotd_config_num_vid_tsout_bufs},
        {"num_viddec_out_sc_inp_buf", spotd_config_num_viddec_out_sc_inp_bufs},
        {"vid_out_width", spotd_config_vid_out_width},
        {"vid_out_height", spotd_config_vid_out_height},
        {"vid_tsout_bufsize", spotd_config_vid_tsout_bufsize},
        {"num_output_aud_channels", spotd_config_num_output_aud_channels},
        {"rescue_for_missing_ads", spotd_config_rescue_for_missing_ads},
        {"rescue_live_hole_onoff_flag", spotd_config_rescue_live_hole_onoff_flag},
        {"vid_pid", spotd_config_vid_pid},
        {"aud_sampling_rate", spotd_config_aud_sampling_rate},
        {"spotd_audio_playback_level_controller_flag", spotd_config_audio_level_controller_flag},
        {"localization_start_timestamp", spotd_config_localization_start_timestamp},
        {"spotd_delta_db_wrto_nw_peak", spotd_config_delta_db_wrto_nw_peak},
        {"adjust_last_file_in_island", spotd_config_adjust_last_file_in_island},
        {"max_island_dur_adjustment_ms", spotd_config_max_island_dur_adjustment_ms},
        {"add_silence_at_start_in_ms", spotd_config_silence_adj_in_ms},
        {"bypassd_player_playing_state", spotd_config_bypassd_player_playing_state},
        {"bypassd_player_rescue_state", spotd_config_bypassd_player_rescue_state},
        {"bypassd_player_timeout_state", spotd_config_bypassd_player_timeout_state},
        {"bypassd_player_fatal_state", spotd_config_bypassd_player_fatal_state},
        {"bypassd_liveon_state", spotd_config_bypassd_liveon_state},
        {"num_v4l2_frames", spotd_config_num_v4l2_frames},
        {"dvb_enable", spotd_config_is_dvb_enable},
        {"spotd_enable_video_squeeze", spotd_config_spotd_enable_video_squeeze},
        {"spotd_vs_final_width", spotd_config_spotd_vs_final_width},
        {"spotd_vs_final_height", spotd_config_spotd_vs_final_height},
        {"spotd_vs_width_step", spotd_config_spotd_vs_width_step},
        {"spotd_vs_height_step", spotd_config_spotd_vs_height_step},
        {"spotd_vs_aston_final_height", spotd_config_spotd_vs_aston_final_height},
    };
    std::string text = "vid_out_format = 720p60\n";
    int n = 1000;
    for (const Case &c : cases)
        text += std::string(c.key) + " = " + std::to_string(n++) + "\n";
    ASSERT_EQ(LoadPlayer(text), 0);
    n = 1000;
    for (const Case &c : cases)
        EXPECT_EQ(c.get(), n++) << c.key;
}

TEST_F(PlayerSettingsTest, TextAndEnumerationKeys)
{
    ASSERT_EQ(LoadPlayer("vid_out_format = 720p60\n"
                         "aud_play_dev_name = plughw:1\n"
                         "vid_in_format = 1080i50\n"
                         "avfiles_path = /mnt/ads\n"
                         "rescue_files_path = /mnt/rescue\n"
                         "rescue_live_hole_filespath = /mnt/hole\n"
                         "dtmf_tones_path = " + std::string(200, 'd') + "\n"
                         "dtmf_tone_duration = 0.125\n"
                         "dtmf_inter_tone_duration = 0.5x\n"
                         "aud_type = mono\n"
                         "dtmf_mix_type = right_only\n"),
              0);
    EXPECT_STREQ(spotd_config_aud_play_dev_name(), "plughw:1");
    EXPECT_STREQ(spotd_config_vid_in_format(), "1080i50");
    EXPECT_STREQ(spotd_config_vid_out_format(), "720p60");
    EXPECT_STREQ(spotd_config_avfiles_path(), "/mnt/ads");
    EXPECT_STREQ(spotd_config_rescue_files_path(), "/mnt/rescue");
    EXPECT_STREQ(spotd_config_rescue_live_hole_filespath(), "/mnt/hole");
    EXPECT_EQ(std::string(spotd_config_dtmf_tones_path()), std::string(127, 'd'));
    EXPECT_FLOAT_EQ(spotd_config_dtmf_tone_duration(), 0.125f);
    EXPECT_FLOAT_EQ(spotd_config_dtmf_inter_tone_duration(), 0.5f);
    EXPECT_EQ(spotd_config_aud_inp_type(), SPOTD_AUD_TYPE_MONO);
    EXPECT_EQ(spotd_config_dtmf_mix_type(), SPOTD_DTMF_MIX_RIGHT_ONLY);
}

TEST_F(PlayerSettingsTest, PeakLevelFromDecibels)
{
    struct Case {
        const char *db;
        int peak;
    } cases[] = {{"0", 32768}, {"6", 32768}, {"1000", 32768}, {"-1", 29204},
                 {"-3", 23197}, {"-6", 16422}, {"-20", 3276}, {"-200", 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(LoadPlayer(std::string("vid_out_format = 720p60\nspotd_peak_pcm_value_local_ad = ") + c.db + "\n"),
                  0);
        EXPECT_EQ(spotd_config_peak_pcm_value_local_ad(), c.peak) << c.db << " dB";
    }
}

TEST_F(PlayerSettingsTest, AudioPidsUniqueListAndMap)
{
    struct Case {
        const char *text;
        int count;
        int unique;
        int map[8];
        int uniq_pids[8];
    } cases[] = {
        {"aud_type = stereo\nnum_output_aud_channels = 4\naud_pids = 481,482\n", 2, 2, {0, 1}, {481, 482}},
        {"aud_type = stereo\nnum_output_aud_channels = 6\naud_pids = 481,482,481\n", 3, 2, {0, 1, 0}, {481, 482}},
        {"aud_type = stereo\nnum_output_aud_channels = 4\naud_pids = 481,0\n", 2, 1, {0, 65535}, {481}},
        {"aud_type = mono\nnum_output_aud_channels = 3\naud_pids = 481,,0,482\n", 3, 2, {0, 65535, 1}, {481, 482}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(LoadPlayer(std::string("vid_out_format = 720p60\n") + c.text), 0) << c.text;
        int pids[8], uniq[8], map[8], nu = -1;
        ASSERT_EQ(spotd_config_aud_pids(pids), c.count) << c.text;
        ASSERT_EQ(spotd_config_get_unique_pids(uniq), c.unique) << c.text;
        ASSERT_EQ(spotd_config_get_out_aud_to_inp_aud_map(map, &nu), c.count) << c.text;
        EXPECT_EQ(nu, c.unique) << c.text;
        for (int i = 0; i < c.unique; i++)
            EXPECT_EQ(uniq[i], c.uniq_pids[i]) << c.text << " unique " << i;
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(map[i], c.map[i]) << c.text << " map " << i;
    }

    /* without PIDs there is still one unique entry, 0 */
    ASSERT_EQ(LoadPlayer("vid_out_format = 720p60\n"), 0);
    int uniq[8] = {-1};
    EXPECT_EQ(spotd_config_get_unique_pids(uniq), 1);
    EXPECT_EQ(uniq[0], 0);
}

TEST_F(PlayerSettingsTest, DtmfTrackIsStoredFromZero)
{
    const char *base = "vid_out_format = 720p60\naud_type = stereo\nnum_output_aud_channels = 4\naud_pids = 481,482\n";
    struct Case {
        const char *value;
        int stored;
    } cases[] = {{"0", 0}, {"1", 0}, {"2", 1}, {"-5", 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(LoadPlayer(std::string(base) + "dtmf_track = " + c.value + "\n"), 0);
        EXPECT_EQ(spotd_config_dtmf_track(), c.stored) << c.value;
    }
}

TEST_F(PlayerSettingsTest, DvbConfigIsLoadedOnTop)
{
    Write("etc/player3.cfg", "vid_out_format = 720p60\navfiles_path = /mnt/ads\naud_type = stereo\n"
                             "num_output_aud_channels = 4\naud_pids = 481,482\nvid_pid = 100\n");
    /* keys of dvb.cfg override, and its checks run against the values already loaded */
    Write("etc/dvb.cfg", "vid_pid = 200\ndtmf_track = 2\ndvb_enable = 1\n");
    setenv("TVO_ROOT", dir.c_str(), 1);
    char player[] = "/etc/player3.cfg";
    char dvb[] = "/etc/dvb.cfg";
    ASSERT_EQ(spotd_reload_config_file(player), 0);
    ASSERT_EQ(spotd_load_config_file(dvb), 0);
    EXPECT_EQ(spotd_config_vid_pid(), 200);
    EXPECT_EQ(spotd_config_dtmf_track(), 1);
    EXPECT_EQ(spotd_config_is_dvb_enable(), 1);
    EXPECT_STREQ(spotd_config_avfiles_path(), "/mnt/ads");
    EXPECT_EQ(spotd_config_vid_out_width(), 1280);
}

TEST_F(PlayerSettingsDeathTest, BadValuesEndTheProcess)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"aud_type = stereo\nnum_output_aud_channels = 4\naud_pids = 481\n",
         "Total number of output audio channels 4 does not match audio pids 1 \\* channels 2. ABORTING"},
        {"aud_type = stereo\nnum_output_aud_channels = 4\naud_pids = 0,481\n", "First pid cannot be silence PID"},
        {"aud_type = stereo\nnum_output_aud_channels = 4\naud_pids = 481,482\ndtmf_track = 3\n",
         "Invalid dtmf track in the configuration file.. ABORTING"},
        {"aud_type = quad\n", "Unknown aud type in the configuration file.. ABORTING"},
        {"dtmf_mix_type = mono\n", "Unknown dtmf mix type in the configuration file.. ABORTING"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(LoadPlayer(c.text), ::testing::KilledBySignal(SIGABRT), c.message) << c.text;
}
