/* The file side of asrund, driven through its entry points with the time of day set by the
 * test (no queue): matching, closing passes, restarts, reloads and the cache bounds. */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

#include "asrun_test_util.h"
#include "asrund.h"
#include "tvo_log.h"

namespace {

using namespace asrun_test;

std::string ad_line(const char *wb, const char *we, int island, int ad, const char *name,
                    const char *air = "00:00:00.00", const char *dur = "00:00:00.00", const char *st = "0000")
{
    char buf[160];
    snprintf(buf, sizeof buf, "LIN %s %s %s %s %s %04d %02d %s\r\n", wb, we, air, dur, st, island, ad, name);
    return buf;
}

const std::string kHeader = "HDR TVO1 PLAYLIST\r\nHDR COLUMNS\r\n";
const std::string kCom = "COM New playlist loaded at around ";

/* The comment lines with their time written as "hh:mm:ss" once checked to be a time. */
std::string mask_comment_times(std::string text)
{
    for (size_t p = text.find(kCom); p != std::string::npos; p = text.find(kCom, p + 1)) {
        size_t t = p + kCom.size();
        std::string hms = text.substr(t, 8);
        bool ok = hms.size() == 8 && hms[2] == ':' && hms[5] == ':';
        for (size_t i : {0, 1, 3, 4, 6, 7})
            ok = ok && i < hms.size() && isdigit((unsigned char)hms[i]);
        if (ok)
            text.replace(t, 8, "hh:mm:ss");
    }
    return text;
}
const std::string kNop = "NOP\r\n";

std::map<std::string, std::string> base_conf()
{
    return {{"msgq_name", "/com.telvo.rova.asrund"},
            {"msgq_maxmsgs", "16"},
            {"msgq_msgsize", "256"},
            {"start_token", "LIN"},
            {"start_token_width", "3"},
            {"winbegin_offset", "4"},
            {"winbegin_width", "11"},
            {"winend_offset", "16"},
            {"winend_width", "11"},
            {"actairtime_offset", "28"},
            {"actairtime_width", "11"},
            {"actairduration_offset", "40"},
            {"actairduration_width", "11"},
            {"adstatus_offset", "52"},
            {"adstatus_width", "4"},
            {"island_id_offset", "57"},
            {"island_id_width", "4"},
            {"ad_id_offset", "62"},
            {"ad_id_width", "2"},
            {"adname_offset", "65"},
            {"adname_width", "16"},
            {"max_line_width", "128"},
            {"success_status", "1"},
            {"abort_status", "9"},
            {"winclose_timeout", "1"},
            {"max_file_size_bytes", "65536"},
            {"max_lines", "64"}};
}

class AsrunFiles : public ::testing::Test {
protected:
    TempDir dir;
    std::string sch, ver;
    asrund_settings s{};
    std::map<std::string, std::string> conf = base_conf();

    static void SetUpTestSuite() { tvo_log_init(); }

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_EQ(0, mkdir((dir / "etc").c_str(), 0755));
        setenv("TVO_ROOT", dir.path.c_str(), 1);
        sch = dir / "today.sch";
        ver = dir / "today.ver";
    }

    void TearDown() override
    {
        stop();
        unsetenv("TVO_ROOT");
    }

    void write_conf()
    {
        std::string text;
        for (auto &kv : conf)
            text += "com.telvo.rova.asrund." + kv.first + "=" + kv.second + "\n";
        write_file(dir / "etc/asrund.conf", text);
    }

    /* A daemon state on the two files, as after start-up. */
    void start()
    {
        write_conf();
        s = asrund_settings{};
        ASSERT_EQ(0, asrund_init_config(&s, sch.c_str(), ver.c_str()));
        ASSERT_EQ(0, asrund_alloc_state(&s, true));
    }

    void stop()
    {
        asrund_close_files(&s);
        asrund_free_state(&s);
        asrund_deinit_config(&s);
    }

    void restart()
    {
        stop();
        start();
    }

    /* Time of day as the daemon sees it, in seconds since the local midnight of its start. */
    void set_time_of_day(long tod) { s.start_of_day = (long)time(nullptr) + asrund_utils_get_tz_offset_seconds() - tod; }

    /* One record as the receive loop hands it over. */
    void record(const std::string &text)
    {
        snprintf(s.rx_buf, (size_t)s.msgq_msgsize + 1, "%s", text.c_str());
        switch (asrund_record_kind(s.rx_buf)) {
        case ASRUND_REC_ADPLAYED: asrund_process_adplayed(&s); break;
        case ASRUND_REC_WINBEGIN: asrund_process_winbegin(&s); break;
        case ASRUND_REC_WINEND: asrund_process_winend(&s); break;
        case ASRUND_REC_QUIT: asrund_process_quit(&s); break;
        case ASRUND_REC_UNKNOWN: break;
        }
    }

    std::string ver_text() { return read_file(ver); }
};

const char *const W10b = "10:00:00.00", *const W10e = "10:02:00.00";

TEST_F(AsrunFiles, ThreeAdsOneWindowPlayedThenClosedByTimeOut)
{
    const std::string l1 = ad_line(W10b, W10e, 1, 1, "SPOT_ONE"), l2 = ad_line(W10b, W10e, 1, 2, "SPOT_TWO"),
                      l3 = ad_line(W10b, W10e, 1, 3, "SPOT_THREE");
    write_file(sch, kHeader + l1 + l2 + l3);
    start();
    set_time_of_day(10 * 3600 + 60);
    record("winbegin 10:00:00 10:02:00");
    record("adplayed 0001 01 10:00:01.00 00:00:30.12 0001 10:00:00.00");
    record("adplayed=0001,03,10:01:00.00,01:02:05.00,0001,10:00:00.00");
    const std::string p1 = ad_line(W10b, W10e, 1, 1, "SPOT_ONE", "10:00:01.00", "00:00:30.12", "0001");
    const std::string p3 = ad_line(W10b, W10e, 1, 3, "SPOT_THREE", "10:01:00.00", "01:02:05.00", "0001");
    EXPECT_EQ(kHeader + p1 + kNop + p3 + kNop, ver_text());

    asrund_process_timeout(&s); /* window not over yet: nothing */
    EXPECT_EQ(kHeader + p1 + kNop + p3 + kNop, ver_text());
    set_time_of_day(10 * 3600 + 121);
    asrund_process_timeout(&s);
    EXPECT_EQ(kHeader + p1 + kNop + p3 + kNop + l2 + kNop, ver_text());

    struct stat st;
    ASSERT_EQ(0, stat(ver.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777) << "a new as-run file is a plain text file";
}

TEST_F(AsrunFiles, AfterMidnightAClosingPassWritesEveryWindowWithSeparators)
{
    const std::string a = ad_line("09:00:00.00", "09:30:00.00", 1, 1, "A"),
                      b = ad_line("09:00:00.00", "09:30:00.00", 1, 2, "B"),
                      c = ad_line("23:00:00.00", "23:59:00.00", 2, 1, "C");
    write_file(sch, kHeader + a + b + c);
    start();
    set_time_of_day(86400 + 60);
    record("winbegin 09:00:00 09:30:00");
    record("quit");
    EXPECT_EQ(kHeader + kNop + a + kNop + b + kNop + kNop + c + kNop, ver_text());
}

TEST_F(AsrunFiles, LastAdLineWithoutLineFeedIsWritten)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "FIRST");
    std::string last = ad_line(W10b, W10e, 1, 2, "LAST_NO_LF");
    last.resize(last.size() - 2);
    write_file(sch, kHeader + a + last);
    start();
    set_time_of_day(9 * 3600);
    record("winbegin 10:00:00 10:02:00");
    record("adplayed 0001 02 10:00:31.00 00:00:10.00 0001 10:00:00.00");
    const std::string played = ad_line(W10b, W10e, 1, 2, "LAST_NO_LF", "10:00:31.00", "00:00:10.00", "0001");
    EXPECT_EQ(kHeader + played + kNop, ver_text());

    /* The same line closed unplayed by a pass. */
    write_file(ver, "");
    restart();
    set_time_of_day(11 * 3600);
    record("winbegin 10:00:00 10:02:00");
    record("quit");
    EXPECT_EQ(kHeader + kNop + a + kNop + last + "\r\n" + kNop, ver_text());
}

TEST_F(AsrunFiles, AppendingPastTheAsRunCacheAndTableKeepsWritingTheFile)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "A"), b = ad_line(W10b, W10e, 1, 2, "B");
    write_file(sch, kHeader + a + b);
    conf["max_lines"] = "2";
    conf["max_file_size_bytes"] = std::to_string(a.size() + b.size());
    start();
    set_time_of_day(9 * 3600);
    record("winbegin 10:00:00 10:02:00");
    const int reports = 7;
    for (int i = 0; i < reports; i++)
        record("adplayed 0001 01 10:00:01.00 00:00:30.00 0001 10:00:00.00");
    record("adplayed 0001 02 10:00:31.00 00:00:30.00 0009 10:00:00.00");

    EXPECT_LE(s.ver.count, s.ver.max_entries);
    EXPECT_LE(s.ver.write_pos, s.ver.cache_size);
    const std::string text = ver_text();
    EXPECT_EQ((size_t)reports, count_of(text, "0001 0001 01 A\r\nNOP\r\n"));
    EXPECT_EQ(1u, count_of(text, "0009 0001 02 B\r\nNOP\r\n"));

    /* A restart reads back what its caches hold and writes no line again. */
    restart();
    set_time_of_day(11 * 3600);
    record("winbegin 10:00:00 10:02:00");
    record("quit");
    EXPECT_EQ(text, ver_text());
}

/* The playlist's limits: every line, header lines too, must fit beside the ad lines kept so
 * far; the table's limit is reported as soon as the table is full. */
TEST_F(AsrunFiles, PlaylistLoadStopsAtItsLimits)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "A"), b = ad_line(W10b, W10e, 1, 2, "B"),
                      c = ad_line(W10b, W10e, 1, 3, "C");
    const std::string wide = "HDR " + std::string(b.size(), 'x') + "\r\n"; /* longer than b */
    const char *const kSize = "SCH file size crossed conf.max_file_size_bytes";
    const char *const kLines = "Number of lines in sch crossed conf.max_lines";
    struct Case {
        const char *name;
        std::string playlist;
        const char *max_lines;
        size_t loaded;
        const char *message; /* logged, or null for neither */
    } cases[] = {
        {"fits", kHeader + a + b, "3", 2, nullptr},
        {"table reaches its limit", kHeader + a + b, "2", 2, kLines},
        {"table full before the end", kHeader + a + b + c, "2", 2, kLines},
        {"header line past the room", kHeader + a + wide + b, "3", 1, kSize},
        {"ad line past the room", kHeader + a + b + c, "3", 2, kSize},
    };
    for (const Case &k : cases) {
        write_file(sch, k.playlist);
        conf["max_lines"] = k.max_lines;
        conf["max_file_size_bytes"] = std::to_string(a.size() + b.size());
        restart();
        set_time_of_day(9 * 3600);
        ::testing::internal::CaptureStderr();
        record("winbegin 10:00:00 10:02:00");
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(k.loaded, (size_t)s.sch.count) << k.name;
        for (const char *m : {kSize, kLines})
            EXPECT_EQ(k.message != nullptr && !strcmp(m, k.message), log.find(m) != std::string::npos)
                << k.name << ": " << m << "\n" << log;
        asrund_close_files(&s);
        unlink(ver.c_str());
    }
}

TEST_F(AsrunFiles, RestartOnTheSameFilesWritesNoLineTwice)
{
    const std::string a = ad_line("08:00:00.00", "08:30:00.00", 1, 1, "A"), b = ad_line(W10b, W10e, 2, 1, "B"),
                      c = ad_line(W10b, W10e, 2, 2, "C"), d = ad_line("20:00:00.00", "20:30:00.00", 3, 1, "D");
    write_file(sch, kHeader + a + b + c + d);
    start();
    set_time_of_day(10 * 3600 + 300);
    record("winbegin 10:00:00 10:02:00");
    record("adplayed 0002 02 10:01:00.00 00:00:30.00 0001 10:00:00.00");
    record("quit");
    const std::string first = ver_text();
    EXPECT_EQ(1u, count_of(first, "0001 01 A\r\n"));
    EXPECT_EQ(1u, count_of(first, "0002 01 B\r\n"));
    EXPECT_EQ(0u, count_of(first, " D\r\n"));

    /* A first load by a pass (not by "winbegin") notes itself with a comment line; no ad
     * line may come back. */
    auto without_comments = [](const std::string &text) {
        std::string out = mask_comment_times(text);
        for (size_t p; (p = out.find(kCom + "hh:mm:ss \r\n")) != std::string::npos;)
            out.erase(p, kCom.size() + 11);
        return out;
    };
    for (const char *how : {"quit only", "window and time-out"}) {
        restart();
        set_time_of_day(10 * 3600 + 400);
        if (strcmp(how, "quit only") != 0) {
            record("winbegin 10:00:00 10:02:00");
            asrund_process_timeout(&s);
        }
        record("quit");
        EXPECT_EQ(first, without_comments(ver_text())) << how;
    }
}

TEST_F(AsrunFiles, RestartFindsLinesAppendedOutOfPlaylistOrder)
{
    const std::string a1 = ad_line("09:00:00.00", "09:30:00.00", 1, 1, "A1"),
                      a2 = ad_line("09:00:00.00", "09:30:00.00", 1, 2, "A2"), b1 = ad_line(W10b, W10e, 2, 1, "B1");
    write_file(sch, kHeader + a1 + a2 + b1);
    /* A late record for the 09:00 window reached the file after the 10:00 window's line. */
    const std::string before = kHeader + kNop + a1 + kNop +
                               ad_line(W10b, W10e, 2, 1, "B1", "10:00:01.00", "00:00:30.00", "0001") + kNop +
                               ad_line("09:00:00.00", "09:30:00.00", 1, 2, "A2", "09:10:00.00", "00:00:30.00", "0001") +
                               kNop;
    write_file(ver, before);
    start();
    set_time_of_day(11 * 3600);
    record("winbegin 10:00:00 10:02:00");
    record("quit");
    EXPECT_EQ(before, ver_text());
}

TEST_F(AsrunFiles, TouchedPlaylistIsReloadedWithACommentLine)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "A"), b = ad_line(W10b, W10e, 1, 2, "B");
    write_file(sch, kHeader + a + b);
    start();
    set_time_of_day(10 * 3600 + 30);
    record("winbegin 10:00:00 10:02:00");
    record("adplayed 0001 01 10:00:01.00 00:00:30.00 0001 10:00:00.00");
    struct stat st;
    ASSERT_EQ(0, stat(sch.c_str(), &st));
    struct timespec t[2] = {{st.st_mtime + 5, 0}, {st.st_mtime + 5, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, sch.c_str(), t, 0));
    record("adplayed 0001 02 10:00:31.00 00:00:30.00 0001 10:00:00.00");
    set_time_of_day(10 * 3600 + 200);
    record("quit");
    EXPECT_EQ(kHeader + ad_line(W10b, W10e, 1, 1, "A", "10:00:01.00", "00:00:30.00", "0001") + kNop + kCom +
                  "hh:mm:ss \r\n" + ad_line(W10b, W10e, 1, 2, "B", "10:00:31.00", "00:00:30.00", "0001") + kNop,
              mask_comment_times(ver_text()));
}

TEST_F(AsrunFiles, PlayedAdIsKeptUntilTheAsRunFileCanBeOpened)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "A");
    write_file(sch, kHeader + a);
    ver = dir / "later/today.ver";
    start();
    set_time_of_day(10 * 3600 + 30);
    record("winbegin 10:00:00 10:02:00");
    ASSERT_EQ(0, mkdir((dir / "later").c_str(), 0755));
    /* an "adplayed" does not open the as-run file: the next time-out pass does */
    record("adplayed 0001 01 10:00:01.00 00:00:30.00 0001 10:00:00.00");
    EXPECT_NE(0, access(ver.c_str(), F_OK));
    set_time_of_day(10 * 3600 + 200);
    asrund_process_timeout(&s);
    EXPECT_EQ(kHeader + kNop + ad_line(W10b, W10e, 1, 1, "A", "10:00:01.00", "00:00:30.00", "0001") + kNop,
              ver_text());
}

TEST_F(AsrunFiles, AsRunFileEndingMidLineGetsItsLineEndedBeforeAppending)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "A");
    write_file(sch, kHeader + a);
    write_file(ver, kHeader + "LIN 09:0");
    start();
    set_time_of_day(10 * 3600 + 200);
    record("winbegin 10:00:00 10:02:00");
    record("quit");
    EXPECT_EQ(kHeader + "LIN 09:0\r\n" + kNop + a + kNop, ver_text());
}

TEST_F(AsrunFiles, ColumnBeyondTheLineIsNotWrittenIntoTheNextLine)
{
    const std::string a = ad_line(W10b, W10e, 1, 1, "A"), b = ad_line(W10b, W10e, 1, 2, "B");
    write_file(sch, kHeader + a + b);
    conf["adstatus_offset"] = "100";
    start();
    set_time_of_day(10 * 3600 + 30);
    record("winbegin 10:00:00 10:02:00");
    record("adplayed 0001 01 10:00:01.00 00:00:30.00 0001 10:00:00.00");
    record("adplayed 0001 02 10:00:31.00 00:00:30.00 0001 10:00:00.00");
    EXPECT_EQ(kHeader + ad_line(W10b, W10e, 1, 1, "A", "10:00:01.00", "00:00:30.00") + kNop +
                  ad_line(W10b, W10e, 1, 2, "B", "10:00:31.00", "00:00:30.00") + kNop,
              ver_text());
}

TEST_F(AsrunFiles, ConfigurationChecks)
{
    write_file(sch, kHeader);
    struct Case {
        const char *key, *value;
        int result;
    } cases[] = {
        {"header_lines", "2", 0},
        {"actairtime_width", "8", -22},
        {"actairduration_width", "10", -22},
        {"actairtime_width", "", -22}, /* absent reads as 0 */
        {"start_token", "", -22},
        {"start_token_width", "4", -22},
        {"adname_width", "100", -22},
        {"max_line_width", "1", -22},
        {"max_lines", "0", -22},
        {"max_file_size_bytes", "", -22},
    };
    for (const Case &c : cases) {
        conf = base_conf();
        if (*c.value)
            conf[c.key] = c.value;
        else
            conf.erase(c.key);
        write_conf();
        asrund_settings t{};
        EXPECT_EQ(c.result, asrund_init_config(&t, sch.c_str(), ver.c_str())) << c.key << "=" << c.value;
        asrund_deinit_config(&t);
    }
    /* Keys the file does not name are 0; unknown keys are ignored. */
    conf = base_conf();
    conf["no_such_key"] = "7";
    write_conf();
    asrund_settings t{};
    ASSERT_EQ(0, asrund_init_config(&t, sch.c_str(), ver.c_str()));
    EXPECT_EQ(0, t.header_lines);
    EXPECT_EQ(nullptr, t.channel_code);
    EXPECT_EQ(16, t.msgq_maxmsgs);
    EXPECT_STREQ("LIN", t.start_token);
    asrund_deinit_config(&t);
}

} // namespace
