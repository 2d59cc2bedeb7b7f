#include "spotd_player_cmd.h"

#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";

int Parse(const std::string &msg, spotd_player_cmd_t *out, spotd_localization_msg_t *island = nullptr)
{
    return spotd_player_cmd_parse(msg.c_str(), msg.size() + 1, out, island);
}

class PlayerCmd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }
};

TEST_F(PlayerCmd, CommandsRecognisedByPrefixInTableOrder)
{
    struct Case {
        const char *msg;
        int id;
        const char *command; /* stored command text */
    } cases[] = {
        {"command=play_new_file, filename=a.ts", SPOTD_CMD_PLAY_NEW_FILE, "play_new_file"},
        {"command=liveon_break, timestamp=10.5", SPOTD_CMD_LIVEON_BREAK, "liveon_break"},
        {"command=liveoff_break", SPOTD_CMD_LIVEOFF_BREAK, "liveoff_break"},
        {"command=liveon", SPOTD_CMD_LIVEON, "liveon"},
        {"command=liveoff", SPOTD_CMD_LIVEOFF, "liveoff"},
        {"command=liveonnow", SPOTD_CMD_LIVEON, "liveonnow"},
        {"action=set_afp_detect_offset, splice_clock_ts=1", SPOTD_CMD_SET_AFP_DETECT_OFFSET, "set_afp_detect_offset"},
        {"command=rescue_start_check_state_for_handshake", SPOTD_CMD_RESCUE_START_CHECK_STATE_FOR_HANDSHAKE,
         "rescue_start_check_state_for_handshake"},
        {"command=ts_parse_eof", SPOTD_CMD_TS_PARSE_EOF, "ts_parse_eof"},
        {"command=stopi, offset_from_promo_end=3", SPOTD_CMD_STOPI, "stopi"},
        {"command=play_stopi", SPOTD_CMD_PLAY_STOPI, "play_stopi"},
        {"command=quit_play", SPOTD_CMD_QUIT_PLAY, "quit_play"},
        {"command=playi", SPOTD_CMD_PLAYI, "playi"},
        {"command=vid_disp_completed", SPOTD_CMD_VID_DISP_COMPLETED, "vid_disp_completed"},
        {"command=play_dtmf_tone", SPOTD_CMD_PLAY_DTMF_TONE, "play_dtmf_tone"},
        {"command=play_dtmf_tone_at_time", SPOTD_CMD_PLAY_DTMF_TONE, "play_dtmf_tone_at_time"},
        {"command=crop_resize", SPOTD_CMD_CROP_RESIZE, "crop_resize"},
        {"command=play_dve", SPOTD_CMD_PLAY_DVE, "play_dve"},
        /* whatever the first pair's name, its value is the command; blanks trimmed */
        {"  x =  quit_play  ", SPOTD_CMD_QUIT_PLAY, "quit_play"},
        /* a first item without value is skipped: the next pair is the first */
        {"command, action=liveoff", SPOTD_CMD_LIVEOFF, "liveoff"},
        /* ignored */
        {"command=play", SPOTD_CMD_NONE, ""},
        {"command=stop", SPOTD_CMD_NONE, ""},
        {"command=Liveon", SPOTD_CMD_NONE, ""},
        {"command=unknown, filename=a.ts", SPOTD_CMD_NONE, ""},
        {"", SPOTD_CMD_NONE, ""},
        {"command", SPOTD_CMD_NONE, ""},
        {"command=", SPOTD_CMD_NONE, ""},
        {" , ,, ", SPOTD_CMD_NONE, ""},
        {"liveon", SPOTD_CMD_NONE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        spotd_player_cmd_t out;
        memset(&out, 0x5a, sizeof out);
        EXPECT_EQ(Parse(c.msg, &out), c.id);
        EXPECT_STREQ(out.command, c.command);
        if (c.id > 0) {
            ASSERT_NE(spotd_player_cmd_name(c.id), nullptr);
            EXPECT_EQ(std::string(c.command).rfind(spotd_player_cmd_name(c.id), 0), 0u) << "the id's name begins the command";
        }
        if (c.id == SPOTD_CMD_NONE) {
            spotd_player_cmd_t zero{};
            EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0) << "an ignored message leaves a cleared record";
        }
    }
    EXPECT_EQ(spotd_player_cmd_name(SPOTD_CMD_NONE), nullptr);
    EXPECT_EQ(spotd_player_cmd_name(SPOTD_CMD_DROPPED), nullptr);
    EXPECT_EQ(spotd_player_cmd_name(SPOTD_CMD_PLAY_DVE + 1), nullptr);
}

/* Each case: a message and what the whole record must hold (from a cleared record), so that a
 * value landing in the wrong field shows too. */
TEST_F(PlayerCmd, KeysFillTheirFields)
{
    const std::string k200(200, 'f');
    const std::string k40(40, 'c');
    struct Case {
        const char *name;
        std::string msg;
        std::function<void(spotd_player_cmd_t &)> expect;
    } cases[] = {
        {"every key",
         "command=play_new_file, filename=/mnt/ads/AD1.ts, av_offset_in_ms=-40, start_timecode_ms=36000000,"
         " byte_offset=8589934592, duration=2147483647, segment_id=3, cookie=ck1, type=rescue, dtmf_seq=12#*,"
         " timestamp=1700000000.250, splice_clock_ts=12, offset=5, seek_offset=1500, max_nw_pcm_val=20000,"
         " total_delay_ms=7, tot_vid_milliseconds=30040, startX=10, startY=20, width=1280, height=720,"
         " resize_startX=100, resize_startY=200, resize_width=960, resize_height=540, resize=1, primary_cookie=pc",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "play_new_file");
             strcpy(e.filename, "/mnt/ads/AD1.ts");
             e.av_offset_in_ms = -40;
             e.start_timecode_ms = 36000000;
             e.byte_offset = 8589934592LL;
             e.duration = SPOTD_DURATION_WHOLE_FILE;
             e.segment_id = 3;
             strcpy(e.cookie, "ck1");
             strcpy(e.type, "rescue");
             strcpy(e.dtmf_seq, "12#*");
             strcpy(e.timestamp, "1700000000.250");
             e.splice_clock_ts = 12;
             e.offset = 5;
             e.seek_offset = 1500;
             e.max_nw_pcm_val = 20000;
             e.total_delay_ms = 7;
             e.tot_vid_milliseconds = 30040;
             e.startX = 10;
             e.startY = 20;
             e.width = 1280;
             e.height = 720;
             e.squeeze_x = 100;
             e.squeeze_y = 200;
             e.squeeze_width = 960;
             e.squeeze_height = 540;
             e.resize = 1;
             strcpy(e.primary_cookie, "pc");
         }},
        {"squeeze aliases of play_dve",
         "command=play_dve, filename=a.mp4, offset=2000, duration=4000, cookie=c, primary_cookie=p,"
         " dve_posx=1, dve_posy=2, dve_width=3, dve_height=4",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "play_dve");
             strcpy(e.filename, "a.mp4");
             e.offset = 2000;
             e.duration = 4000;
             strcpy(e.cookie, "c");
             strcpy(e.primary_cookie, "p");
             e.squeeze_x = 1;
             e.squeeze_y = 2;
             e.squeeze_width = 3;
             e.squeeze_height = 4;
         }},
        {"vid_disp_start_time is the timestamp",
         "command=vid_disp_completed, filename=x.ts, vid_disp_start_time=17.520000, tot_vid_milliseconds=30040, cookie=c",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "vid_disp_completed");
             strcpy(e.filename, "x.ts");
             strcpy(e.timestamp, "17.520000");
             e.tot_vid_milliseconds = 30040;
             strcpy(e.cookie, "c");
         }},
        {"resize and resize_height apart (crop_resize)", "command=crop_resize, height=1000, resize=1, resize_height=900",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "crop_resize");
             e.height = 1000;
             e.resize = 1;
             e.squeeze_height = 900;
         }},
        {"keys by prefix; unknown keys ignored",
         "command=stopi, offset_from_promo_end=3, timestamp_x=9.1, nothing=1, seek_offsetX=4",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "stopi");
             e.offset = 3;
             strcpy(e.timestamp, "9.1");
             e.seek_offset = 4;
         }},
        {"later pairs overwrite; aliases overwrite each other",
         "command=play_new_file, cookie=a, cookie=b, timestamp=1.0, vid_disp_start_time=2.0, dve_posx=5, resize_startX=6",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "play_new_file");
             strcpy(e.cookie, "b");
             strcpy(e.timestamp, "2.0");
             e.squeeze_x = 6;
         }},
        {"the first pair is never a key", "filename=play_new_file, duration=0",
         [](spotd_player_cmd_t &e) { strcpy(e.command, "play_new_file"); }},
        {"pairs without value skipped", "command=play_new_file, filename, cookie=, type=normal, flag",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "play_new_file");
             strcpy(e.type, "normal");
         }},
        {"set_afp_detect_offset with a 64-bit monotonic time",
         "action=set_afp_detect_offset, splice_clock_ts=5000000123, max_nw_pcm_val=12000, offset=1, duration=2, total_delay_ms=3",
         [](spotd_player_cmd_t &e) {
             strcpy(e.command, "set_afp_detect_offset");
             e.splice_clock_ts = 5000000123ULL;
             e.max_nw_pcm_val = 12000;
             e.offset = 1;
             e.duration = 2;
             e.total_delay_ms = 3;
         }},
        {"texts cut to their fields",
         "command=play_new_file" + k200 + ", filename=" + k200 + ", cookie=" + k40 + ", primary_cookie=" + k40 +
             ", type=" + k40 + ", timestamp=" + k40 + ", dtmf_seq=" + k40,
         [&](spotd_player_cmd_t &e) {
             strcpy(e.command, ("play_new_file" + k200).substr(0, 255).c_str());
             strcpy(e.filename, k200.substr(0, 127).c_str());
             strcpy(e.cookie, k40.substr(0, 31).c_str());
             strcpy(e.primary_cookie, k40.substr(0, 31).c_str());
             strcpy(e.type, k40.substr(0, 31).c_str());
             strcpy(e.timestamp, k40.substr(0, 31).c_str());
             strcpy(e.dtmf_seq, k40.substr(0, 35).c_str());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spotd_player_cmd_t out, want;
        memset(&out, 0x5a, sizeof out);
        memset(&want, 0, sizeof want);
        c.expect(want);
        EXPECT_GT(Parse(c.msg, &out), 0);
        EXPECT_STREQ(out.command, want.command);
        EXPECT_STREQ(out.filename, want.filename);
        EXPECT_STREQ(out.cookie, want.cookie);
        EXPECT_STREQ(out.timestamp, want.timestamp);
        EXPECT_EQ(out.splice_clock_ts, want.splice_clock_ts);
        EXPECT_EQ(out.byte_offset, want.byte_offset);
        EXPECT_EQ(memcmp(&out, &want, sizeof out), 0) << "some field differs";
    }
}

TEST_F(PlayerCmd, PairsPastTheLimitAreIgnored)
{
    for (int fillers : {126, 127}) {
        SCOPED_TRACE(fillers);
        std::string msg = "command=play_new_file";
        for (int i = 0; i < fillers; i++)
            msg += ", x" + std::to_string(i) + "=1";
        msg += ", cookie=late"; /* pair number fillers + 2 */
        spotd_player_cmd_t out;
        EXPECT_EQ(Parse(msg, &out), SPOTD_CMD_PLAY_NEW_FILE);
        EXPECT_STREQ(out.cookie, fillers + 2 <= SPOTD_PLAYER_CMD_MAX_PAIRS ? "late" : "");
    }
}

TEST_F(PlayerCmd, ReadsOnlyTheGivenLengthOfAnUnterminatedMessage)
{
    const std::string text = "command=play_new_file, cookie=abcdef";
    /* exactly the message bytes, no NUL after them: a read past them is caught by the sanitizers */
    std::vector<char> buf(text.begin(), text.end() - 3);
    spotd_player_cmd_t out;
    EXPECT_EQ(spotd_player_cmd_parse(buf.data(), buf.size(), &out, nullptr), SPOTD_CMD_PLAY_NEW_FILE);
    EXPECT_STREQ(out.cookie, "abc");

    /* longer than one queue message: cut at the message size */
    std::string big = "command=play_new_file, filename=x";
    big += std::string(SPOTD_PLAYER_CMD_MSG_MAX, ' ') + ", cookie=beyond";
    EXPECT_EQ(Parse(big, &out), SPOTD_CMD_PLAY_NEW_FILE);
    EXPECT_STREQ(out.filename, "x");
    EXPECT_STREQ(out.cookie, "");

    EXPECT_EQ(spotd_player_cmd_parse(nullptr, 10, &out, nullptr), SPOTD_CMD_NONE);
    EXPECT_EQ(spotd_player_cmd_parse(text.c_str(), 0, &out, nullptr), SPOTD_CMD_NONE);
}

TEST_F(PlayerCmd, DtmfSequenceOverTheLimitDropsTheCommand)
{
    const std::string s32(32, '1'), s33 = std::string(32, '2') + "#", s60(60, '9');
    struct Case {
        std::string msg;
        int id;
        std::string logged; /* sequence in the log line, empty: no line */
    } cases[] = {
        {"command=play_dtmf_tone, dtmf_seq=123, av_offset_in_ms=40, cookie=x", SPOTD_CMD_PLAY_DTMF_TONE, ""},
        {"command=play_dtmf_tone, dtmf_seq=" + s32, SPOTD_CMD_PLAY_DTMF_TONE, ""},
        {"command=play_dtmf_tone, dtmf_seq=" + s33, SPOTD_CMD_DROPPED, s33},
        {"command=play_dtmf_tone_at_time, dtmf_seq=" + s60, SPOTD_CMD_DROPPED, s60.substr(0, 35)},
        /* the last pair counts */
        {"command=play_dtmf_tone, dtmf_seq=" + s33 + ", dtmf_seq=1", SPOTD_CMD_PLAY_DTMF_TONE, ""},
        /* only play_dtmf_tone plays the sequence */
        {"command=play_new_file, filename=a.ts, dtmf_seq=" + s33, SPOTD_CMD_PLAY_NEW_FILE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        TvoLogCapture log(kCat);
        spotd_player_cmd_t out;
        EXPECT_EQ(Parse(c.msg, &out), c.id);
        if (c.logged.empty()) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_TRUE(log.Has(LOG4C_PRIORITY_FATAL, "Number of characters in dtmf sequence " + c.logged +
                                                          " is greater than 32. Aborting .."));
        }
    }
    spotd_player_cmd_t out;
    ASSERT_EQ(Parse("command=play_dtmf_tone, dtmf_seq=123, av_offset_in_ms=40, cookie=x", &out), SPOTD_CMD_PLAY_DTMF_TONE);
    EXPECT_STREQ(out.dtmf_seq, "123");
    EXPECT_EQ(out.av_offset_in_ms, 40);
    EXPECT_STREQ(out.cookie, "x");
}

TEST_F(PlayerCmd, PlayiFillsTheIslandRecord)
{
    spotd_player_cmd_t out;
    spotd_localization_msg_t island;
    memset(&island, 0x5a, sizeof island);
    ASSERT_EQ(Parse("command=playi, playlistFile=/mnt/pl/today.txt, playlistId=7, position=120, numAds=3,"
                    " island_duration=60000, cookie=ckA##ckB, filename=ignored.ts",
                    &out, &island),
              SPOTD_CMD_PLAYI);
    EXPECT_STREQ(out.command, "playi");
    EXPECT_STREQ(out.filename, "") << "playi keys go to the island only";

    spotd_localization_msg_t want;
    memset(&want, 0, sizeof want);
    strcpy(want.playlist_file, "/mnt/pl/today.txt");
    want.island_id = 7;
    want.position = 120;
    want.num_ads = 3;
    want.island_duration = 60000;
    strcpy(want.cookies[0], "ckA");
    strcpy(want.cookies[1], "ckB");
    want.num_cookies = 2;
    EXPECT_EQ(memcmp(&island, &want, sizeof island), 0) << "island record differs";
    EXPECT_EQ(island.num_cookies, 2);

    /* without an island record the keys are left unread */
    EXPECT_EQ(Parse("command=playi, numAds=500", &out, nullptr), SPOTD_CMD_PLAYI);
}

TEST_F(PlayerCmd, PlayiCookiesAndTextsBounded)
{
    const std::string long_cookie(45, 'k');
    const std::string long_path(300, 'p');
    std::string list;
    for (int i = 0; i < 70; i++)
        list += (i ? "##c" : "c") + std::to_string(i);
    struct Case {
        std::string msg;
        int cookies;
        const char *first;
        const char *last;
    } cases[] = {
        {"command=playi, numAds=70, cookie=" + list, 64, "c0", "c63"},
        {"command=playi, cookie=" + long_cookie + "##b", 2, "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "b"},
        /* a second list replaces the first */
        {"command=playi, cookie=a##b##c, cookie=d", 1, "d", "d"},
        /* stray separators make no empty cookies */
        {"command=playi, cookie=##a###b#", 2, "a", "b"},
        {"command=playi, playlistFile=" + long_path, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg.substr(0, 60));
        TvoLogCapture log(kCat);
        spotd_player_cmd_t out;
        spotd_localization_msg_t island;
        ASSERT_EQ(Parse(c.msg, &out, &island), SPOTD_CMD_PLAYI);
        EXPECT_EQ(island.num_cookies, c.cookies);
        if (c.cookies) {
            EXPECT_STREQ(island.cookies[0], c.first);
            EXPECT_STREQ(island.cookies[c.cookies - 1], c.last);
        }
        EXPECT_EQ(strlen(island.playlist_file), c.msg.find(long_path) != std::string::npos ? 127u : 0u);
        EXPECT_EQ(log.Has(LOG4C_PRIORITY_WARN, "PLAYI carries 6 cookies more than 64. Ignoring them"), c.cookies == 64);
    }
}

TEST_F(PlayerCmd, PlayiWithTooManyAdsRefused)
{
    struct Case {
        int num_ads;
        int id;
    } cases[] = {{128, SPOTD_CMD_PLAYI}, {129, SPOTD_CMD_DROPPED}, {100000, SPOTD_CMD_DROPPED}, {0, SPOTD_CMD_PLAYI}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_ads);
        TvoLogCapture log(kCat);
        spotd_player_cmd_t out;
        spotd_localization_msg_t island;
        EXPECT_EQ(Parse("command=playi, playlistFile=/p.txt, numAds=" + std::to_string(c.num_ads), &out, &island), c.id);
        EXPECT_EQ(log.Has(LOG4C_PRIORITY_ERROR,
                          "PLAYI with numAds " + std::to_string(c.num_ads) + " above 128. Ignoring PLAYI"),
                  c.id == SPOTD_CMD_DROPPED);
    }
}

} // namespace
