/* Record parsing, time texts and the written column formats of asrund. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asrund.h"
#include "tvo_log.h"

namespace {

struct Records : ::testing::Test {
    asrund_settings s{};
    std::vector<char> buf = std::vector<char>(257);
    static void SetUpTestSuite() { tvo_log_init(); }
    void SetUp() override { s.rx_buf = buf.data(); }
    void put(const std::string &text) { snprintf(buf.data(), buf.size(), "%s", text.c_str()); }
};

TEST(AsrundTimeText, ConvertsHoursMinutesSecondsAndFrames)
{
    struct {
        const char *text;
        long long ms;
    } cases[] = {
        {"10:00:05", 36005000},
        {"10:00:05.12", 36005480},
        {"00:00:30.12", 30480},
        {"10:00:05:12", 36005480},
        {"10:05", -22},
        {"10", -22},
        {"", -22},
        {"xx:yy:zz", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.ms, asrund_utils_convert_to_time(c.text)) << c.text;
    EXPECT_EQ(-22, asrund_utils_convert_to_time(std::string(250, '1').c_str())) << "longer than its buffer";
}

TEST(AsrundColumns, TimesAreElevenCharactersAndStatusHasItsWidth)
{
    char t[ASRUND_TIME_TEXT_LEN + 1];
    struct {
        long long ms;
        const char *text;
    } times[] = {{30480, "00:00:30.12"}, {3725000, "01:02:05.00"}, {0, "00:00:00.00"}, {360000000, "100:00:00.0"}};
    for (auto &c : times) {
        asrund_utils_format_duration(c.ms, t);
        EXPECT_STREQ(c.text, t) << c.ms;
    }
    EXPECT_EQ("0009", asrund_utils_format_status(9, 4));
    EXPECT_EQ("1234", asrund_utils_format_status(12345, 4));
    EXPECT_EQ("1", asrund_utils_format_status(1, 1));
    EXPECT_EQ("", asrund_utils_format_status(1, 0));
}

TEST(AsrundRecordKind, FirstCharactersAlone)
{
    struct {
        const char *msg;
        asrund_record kind;
    } cases[] = {
        {"adplayed 1 2", ASRUND_REC_ADPLAYED}, {"adplayedX", ASRUND_REC_ADPLAYED},
        {"winbegin 1 2", ASRUND_REC_WINBEGIN}, {"winendzzz", ASRUND_REC_WINEND},
        {"winend", ASRUND_REC_WINEND},         {"quit now please", ASRUND_REC_QUIT},
        {"quit", ASRUND_REC_QUIT},             {" quit", ASRUND_REC_UNKNOWN},
        {"winbegi", ASRUND_REC_UNKNOWN},       {"", ASRUND_REC_UNKNOWN},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.kind, asrund_record_kind(c.msg)) << "'" << c.msg << "'";
}

TEST_F(Records, AdplayedInEngineFormatAndWithOtherSeparators)
{
    for (const char *text : {"adplayed 0003 02 10:00:25.04 00:00:07.20 0009 10:00:05.20",
                             "adplayed=0003,02,10:00:25.04,00:00:07.20,0009,10:00:05.20",
                             "adplayed\t0003\t02 ,10:00:25.04==00:00:07.20\n0009 10:00:05.20\n"}) {
        put(text);
        ASSERT_EQ(0, asrund_init_adplayed_cmd(&s)) << text;
        EXPECT_EQ(3, s.adplayed.island_id);
        EXPECT_EQ(2, s.adplayed.ad_id);
        EXPECT_EQ(36025160, s.adplayed.airtime_ms);
        EXPECT_EQ(7800, s.adplayed.duration_ms);
        EXPECT_EQ(9, s.adplayed.status);
        EXPECT_EQ(36005, s.adplayed.winbegin) << "frames never change the second";
        EXPECT_EQ("0003", s.adplayed.island_id_txt);
        EXPECT_EQ("10:00:05.20", s.adplayed.winbegin_txt);
    }
}

TEST_F(Records, AdplayedErrors)
{
    put("adplayed 0003 02 10:00:25.04 00:00:07.20 0009");
    EXPECT_EQ(-22, asrund_init_adplayed_cmd(&s)) << "no window begin";
    put("adplayed 0003 02 10:00:25.04 00:00:07.20 0009 10:00");
    EXPECT_EQ(-22, asrund_init_adplayed_cmd(&s)) << "window begin not a time";
    put("adplayed 0003 02 garbage 00:00:07.20 0009 10:00:00");
    ASSERT_EQ(0, asrund_init_adplayed_cmd(&s)) << "a bad air time is kept";
    EXPECT_EQ(-22, s.adplayed.airtime_ms);
}

TEST_F(Records, Winbegin)
{
    put("winbegin 10:00:00.20 10:02:00");
    ASSERT_EQ(0, asrund_init_winbegin_cmd(&s));
    EXPECT_EQ(36000, s.winbegin_cmd.winbegin);
    EXPECT_EQ(36120, s.winbegin_cmd.winend);
    put("winbegin 10:00:00");
    EXPECT_EQ(-22, asrund_init_winbegin_cmd(&s));
    put("winbegin 10:00:00 10:02");
    EXPECT_EQ(-22, asrund_init_winbegin_cmd(&s));
}

} // namespace
