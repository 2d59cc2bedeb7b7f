/* The settings file and the start-up check of the configuration. */
#include "dvb_config.h"
#include "dvb_test_root.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

TEST(DvbConfigFile, ReadsTheDvbsKeysThroughThePathSeam)
{
    DvbTestRoot root;
    std::ofstream(root.Root() + DVB_CONFIG_FILE) << "# media player and subtitle settings\n"
                                                    "spotd_config_is_dvb_enable = 1\n"
                                                    "dvbs_language = eng\n"
                                                    "dvbs_subtitle_pid = 150\n"
                                                    "dvbs_subtitle_res=hd\n"
                                                    "dvbs_subtitle_start_pts = 36000000\n"
                                                    "dvbs_subtitle_delay = -2000\n"
                                                    "dvbs_bit_rate = 2000000\n"
                                                    "dvbs_pmt_pid = 4096\n"
                                                    "dvbs_pcr_pid = 4097\n"
                                                    "dvbs_comp_id = 0x0203\n"
                                                    "dvbs_relay_playing_state = 1\n"
                                                    "dvbs_relay_timeout_state = 2abc\n"
                                                    "dvbs_unknown_key = 9\n";
    DvbConfig c;
    c.DvbParseConfig(DVB_CONFIG_FILE);
    EXPECT_EQ(c.language, "eng");
    EXPECT_EQ(c.subtitle_pid, "150");
    EXPECT_EQ(c.subtitle_res, "hd");
    EXPECT_EQ(c.subtitle_start_pts, 36000000);
    EXPECT_EQ(c.subtitle_delay, -2000);
    EXPECT_EQ(c.bit_rate, 2000000);
    EXPECT_EQ(c.pmt_pid, 4096);
    EXPECT_EQ(c.pcr_pid, 4097);
    EXPECT_EQ(c.comp_id, 0); /* decimal, leading number: "0x0203" reads as 0 */
    EXPECT_EQ(c.relay_playing_state, 1);
    EXPECT_EQ(c.relay_timeout_state, 2);
    EXPECT_EQ(dvb_config_problem(c), "");

    DvbConfig untouched;
    untouched.DvbParseConfig(nullptr);
    EXPECT_EQ(untouched.bit_rate, 0);
    EXPECT_EQ(untouched.language, "");
}

DvbConfig good()
{
    DvbConfig c;
    c.language = "eng";
    c.subtitle_pid = "150";
    c.subtitle_res = "hd";
    c.bit_rate = 2000000;
    c.pmt_pid = 4096;
    c.pcr_pid = 4097;
    return c;
}

TEST(DvbConfigCheck, RefusesWhatTheMultiplexerCannotPlay)
{
    struct Case {
        const char *what;
        void (*change)(DvbConfig &);
        const char *problem; /* "" when accepted */
    } cases[] = {
        {"one language", [](DvbConfig &) {}, ""},
        {"no language", [](DvbConfig &c) { c.language = ""; }, ""},
        {"two languages", [](DvbConfig &c) { c.language = "eng,deu"; c.subtitle_pid = "150,151"; }, "2 subtitle languages"},
        {"three languages", [](DvbConfig &c) { c.language = "eng,deu,fra"; }, "3 subtitle languages"},
        {"bit rate 0", [](DvbConfig &c) { c.bit_rate = 0; }, "bit rate 0"},
        {"bit rate -1", [](DvbConfig &c) { c.bit_rate = -1; }, "bit rate -1"},
        {"bit rate 1", [](DvbConfig &c) { c.bit_rate = 1; }, ""},
        {"PMT PID 8191", [](DvbConfig &c) { c.pmt_pid = 8191; }, ""},
        {"PMT PID 8192", [](DvbConfig &c) { c.pmt_pid = 8192; }, "PMT PID 8192"},
        {"PMT PID -1", [](DvbConfig &c) { c.pmt_pid = -1; }, "PMT PID -1"},
        {"PCR PID 8192", [](DvbConfig &c) { c.pcr_pid = 8192; }, "PCR PID 8192"},
        {"subtitle PID 8191", [](DvbConfig &c) { c.subtitle_pid = "8191"; }, ""},
        {"subtitle PID 8192", [](DvbConfig &c) { c.subtitle_pid = "8192"; }, "subtitle PID 8192"},
        {"extra PIDs ignored", [](DvbConfig &c) { c.subtitle_pid = "150,99999"; }, ""},
    };
    for (const Case &k : cases) {
        DvbConfig c = good();
        k.change(c);
        const std::string p = dvb_config_problem(c);
        if (*k.problem)
            EXPECT_NE(p.find(k.problem), std::string::npos) << k.what << ": " << p;
        else
            EXPECT_EQ(p, "") << k.what;
    }
}

TEST(DvbConfigCheckDeathTest, AbortsOnARefusedConfiguration)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DvbConfig c = good();
    c.language = "eng,deu";
    EXPECT_DEATH(
        {
            tvo_log_init();
            dvb_config_check(c);
        },
        "Configuration refused: 2 subtitle languages");
    dvb_config_check(good()); /* returns */
}

TEST(DvbConfigDeathTest, NullContextAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    /* the text goes to standard output */
    EXPECT_EXIT(DvbPropertyVisitor(nullptr, "dvbs_language", "eng"), ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
