/* Subtitle burn-in on a board root of its own: "/etc/subh.conf" and the subtitle folders under
 * TVO_ROOT, and the overlay daemon's queue created and read here as the daemon would. */
#include "spotd_subh.h"

#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.ops.subh";
const char kOverlayd[] = "/com.telvo.rova.overlayd";
/* One frame of 25 Hz in 90 kHz units. */
const int64_t kFrame = 3600;

class SubhTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvo_log_init(), 0); }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvo_subh_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TVO_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/etc");
        std::filesystem::create_directories(root_ + "/mnt/ops/bugs");
        OpenOverlayd(10, 8192);
    }
    void TearDown() override
    {
        CloseOverlayd();
        unsetenv("TVO_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    /* The overlay daemon's command queue, its reader's end (non-blocking, so that a test can
     * take what is waiting: every send has returned before the test looks). */
    void OpenOverlayd(long msgs, long size)
    {
        CloseOverlayd();
        struct mq_attr a = {};
        a.mq_maxmsg = msgs;
        a.mq_msgsize = size;
        size_ = size;
        q_ = mq_open(kOverlayd, O_RDWR | O_CREAT | O_NONBLOCK, 0660, &a);
        ASSERT_NE(q_, (mqd_t)-1) << strerror(errno);
    }
    void CloseOverlayd()
    {
        if (q_ == (mqd_t)-1)
            return;
        mq_close(q_);
        mq_unlink(kOverlayd);
        q_ = (mqd_t)-1;
    }
    /* Every text waiting, in order, each checked for its NUL and given without it. */
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        std::vector<char> buf((size_t)size_);
        ssize_t n;
        while ((n = mq_receive(q_, buf.data(), buf.size(), nullptr)) >= 0) {
            EXPECT_GT(n, 0);
            EXPECT_EQ(buf[(size_t)n - 1], '\0') << "sent without its NUL";
            out.emplace_back(buf.data(), n > 0 ? (size_t)n - 1 : 0);
        }
        EXPECT_EQ(errno, EAGAIN);
        return out;
    }
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(mq_send(q_, "x", 2, 0), 0);
    }

    void WriteFile(const std::string &path, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
        std::ofstream(root_ + path, std::ios::binary) << text;
    }
    void WriteConf(const std::string &text) { WriteFile("/etc/subh.conf", text); }
    void WriteMeta(const std::string &folder, const std::string &text)
    {
        WriteFile("/mnt/ops/bugs/" + folder + "/sub_meta.txt", text);
    }
    /* The usual set-up: eng on, an asset "A" in 1080i50 with the given meta file. */
    void *OpenA(const std::string &meta)
    {
        WriteConf("enable=1\nlanguage=eng\n");
        WriteMeta("sub_eng_1080i50_A", meta);
        char asset[] = "A";
        return subh_open(asset, "1080i50");
    }

    static std::string Stop(const std::string &name) { return "action=seq_stop, seq_id=" + name + "\n"; }
    static std::string Start(const std::string &name, int durms, int image)
    {
        return "action=seq_start, assetid=" + name + ", seq_id=" + name + ", durms=" + std::to_string(durms) +
               ", frames=1, stframe=" + std::to_string(image);
    }

    std::string root_;
    mqd_t q_ = (mqd_t)-1;
    long size_ = 0;
};

TEST_F(SubhTest, SettingsFileDecidesWhetherSubtitlesAreOn)
{
    struct Case {
        const char *name;
        const char *conf; /* null: no file */
        bool on;
        const char *log300; /* a line expected at 300, or null for none at all */
    } cases[] = {
        {"no file", nullptr, false, nullptr},
        {"on", "enable=1\nlanguage=eng\n", true, nullptr},
        {"enable 2 is off", "enable=2\nlanguage=eng\n", false, nullptr},
        {"enable 0", "enable=0\nlanguage=eng\n", false, nullptr},
        {"enable only exactly 1", "enable=1 \nlanguage=eng\n", false, nullptr},
        {"later line overrides", "enable=0\nlanguage=fre\nenable=1\nlanguage=eng\n", true, nullptr},
        {"blank language turns off", "enable=1\nlanguage=   \n", false, nullptr},
        {"blank language, then on", "language=  \nenable=1\n", false, "subtitle burnin language not set\n"},
        {"no language", "enable=1\n", false, "subtitle burnin language not set\n"},
        {"reading stops at another key", "enable=1\nother=x\nlanguage=eng\n", false,
         "subtitle burnin language not set\n"},
    };
    WriteMeta("sub_eng_1080i50_A", "1\n900000,2000,1\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root_ + "/etc/subh.conf");
        if (c.conf)
            WriteConf(c.conf);
        TvoLogCapture log(kCat);
        char asset[] = "A";
        void *h = subh_open(asset, "1080i50");
        EXPECT_EQ(h != nullptr, c.on);
        if (c.log300) {
            EXPECT_TRUE(log.Has(300, c.log300));
        } else if (!c.on) {
            EXPECT_TRUE(log.Lines().empty());
        }
        subh_close(h);
        Texts();
    }
}

TEST_F(SubhTest, SettingsPathThatIsNoFileIsOff)
{
    std::filesystem::create_directories(root_ + "/etc/subh.conf");
    WriteMeta("sub_eng_1080i50_A", "1\n900000,2000,1\n");
    TvoLogCapture log(kCat);
    char asset[] = "A";
    EXPECT_EQ(subh_open(asset, "1080i50"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SubhTest, FolderIsNamedByLanguageModeAndAsset)
{
    TvoLogCapture log(kCat);
    void *h = OpenA("1\n900000,2000,7\n");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.Has(600, "subtitle file ready for asset A\n"));
    EXPECT_EQ(subh_display(h, 900000), 0);
    const std::string name = "sub_eng_1080i50_A";
    EXPECT_EQ(Texts(), (std::vector<std::string>{Stop(name), Start(name, 2000, 7)}));
    EXPECT_EQ(subh_close(h), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{Stop(name)}));
    EXPECT_TRUE(log.Has(600, "subtitle file closed for asset A\n"));

    char other[] = "B";
    EXPECT_EQ(subh_open(other, "1080i50"), nullptr);
    EXPECT_TRUE(log.Has(600, "subtitle file not present for asset B lang eng\n"));
    WriteMeta("sub_eng_1080i50_C", "");
    char empty[] = "C";
    EXPECT_EQ(subh_open(empty, "1080i50"), nullptr) << "a meta file without its count line";
}

TEST_F(SubhTest, VideoModeGivesTheFolderModeName)
{
    struct Case {
        const char *mode;
        const char *name; /* "" no subtitles */
    } cases[] = {
        {"576i50", "pal"},   {"576i", "pal"},           {"pal", "pal"},         {"480i60", "ntsc"},
        {"480i", "ntsc"},    {"ntsc", "ntsc"},          {"1080i50", "1080i50"}, {"1080i60", "1080i60"},
        {"720p60", ""},      {"1080p25", ""},           {"PAL", ""},            {"", ""},
    };
    WriteConf("enable=1\nlanguage=eng\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string folder = std::string("sub_eng_") + c.name + "_A";
        WriteMeta(folder, "1\n0,1000,1\n");
        TvoLogCapture log(kCat);
        char asset[] = "A";
        void *h = subh_open(asset, c.mode);
        if (!*c.name) {
            EXPECT_EQ(h, nullptr);
            EXPECT_TRUE(log.Has(300, std::string("subtitle burnin inappropiate mode ") + c.mode + "\n"));
            continue;
        }
        ASSERT_NE(h, nullptr);
        subh_close(h);
        EXPECT_EQ(Texts(), (std::vector<std::string>{Stop(folder)}));
    }
}

TEST_F(SubhTest, SubtitleIsDueFromJustBeforeItsStartToItsEnd)
{
    struct Case {
        const char *meta;
        int64_t position;
        bool shown;
        int durms;
    } cases[] = {
        {"1\n900000,2000,3\n", 0, false, 2000},
        {"1\n900000,2000,3\n", 899959, false, 2000},
        {"1\n900000,2000,3\n", 899960, true, 2000},
        {"1\n900000,2000,3\n", 900000, true, 2000},
        {"1\n900000,2000,3\n", 1079999, true, 2000},
        {"1\n900000,2000,3\n", 1080000, false, 2000},
        {"1\n900000,0,3\n", 900040, true, 0},
        {"1\n900000,0,3\n", 900041, false, 0},
        {"1\n8589934592,2000,3\n", 8589934592LL + 100, true, 2000},
        {"1\n8589934592,2000,3\n", 4294967296LL, false, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.meta) + " at " + std::to_string(c.position));
        void *h = OpenA(c.meta);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(subh_display(h, c.position), 0);
        std::vector<std::string> texts = Texts();
        if (c.shown)
            EXPECT_EQ(texts, (std::vector<std::string>{Stop("sub_eng_1080i50_A"), Start("sub_eng_1080i50_A", c.durms, 3)}));
        else
            EXPECT_TRUE(texts.empty());
        subh_close(h);
        Texts();
    }
}

/* Frame by frame through an asset, as the renderer asks: each subtitle once, in order; one
 * already past when asked first is never shown. */
TEST_F(SubhTest, EachSubtitleShownOnceAndPastOnesSkipped)
{
    void *h = OpenA("4\n0,1000,1\n100000,1000,2\n900000,2000,3\n1200000,500,4\n");
    ASSERT_NE(h, nullptr);
    std::vector<std::string> starts;
    for (int64_t pos = 200000; pos < 1400000; pos += kFrame) {
        EXPECT_EQ(subh_display(h, pos), 0);
        for (const std::string &t : Texts())
            if (t.rfind("action=seq_start", 0) == 0)
                starts.push_back(t);
    }
    const std::string name = "sub_eng_1080i50_A";
    EXPECT_EQ(starts, (std::vector<std::string>{Start(name, 2000, 3), Start(name, 500, 4)}));
    subh_close(h);
}

TEST_F(SubhTest, FullOverlayQueueRetriesWhileDue)
{
    const std::string name = "sub_eng_1080i50_A";
    OpenOverlayd(2, 8192);
    void *h = OpenA("2\n900000,2000,3\n1200000,500,4\n");
    ASSERT_NE(h, nullptr);
    {
        /* full before the stop */
        TvoLogCapture log(kCat);
        Fill(2);
        EXPECT_EQ(subh_display(h, 900000), 1);
        EXPECT_TRUE(log.Has(300, "Message queue is full not attempting to send message\n"));
        EXPECT_TRUE(log.Has(300, "seq_stop failed\n"));
        EXPECT_EQ(Texts(), (std::vector<std::string>{"x", "x"}));
    }
    {
        /* room for the stop only */
        TvoLogCapture log(kCat);
        Fill(1);
        EXPECT_EQ(subh_display(h, 900000 + kFrame), 1);
        EXPECT_TRUE(log.Has(300, "seq_start failed\n"));
        EXPECT_EQ(Texts(), (std::vector<std::string>{"x", Stop(name)}));
    }
    /* room again while it is still due: shown, and only once */
    EXPECT_EQ(subh_display(h, 900000 + 2 * kFrame), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{Stop(name), Start(name, 2000, 3)}));
    EXPECT_EQ(subh_display(h, 900000 + 3 * kFrame), 0);
    EXPECT_TRUE(Texts().empty());

    /* full for the whole of the next one: once past, it is not shown late */
    Fill(2);
    for (int64_t pos = 1200000; pos < 1245000; pos += kFrame)
        EXPECT_EQ(subh_display(h, pos), 1);
    Texts();
    EXPECT_EQ(subh_display(h, 1245000), 0);
    EXPECT_TRUE(Texts().empty());
    subh_close(h);
}

TEST_F(SubhTest, MetaFileGivesOnlyTheEntriesItHolds)
{
    struct Case {
        const char *name;
        const char *text;
        bool ok;
        std::vector<std::vector<long long>> entries;
    } cases[] = {
        {"count above the lines", "5\n1,2,3\n4,5,6\n", true, {{1, 2, 3}, {4, 5, 6}}},
        {"count below the lines", "2\n1,2,3\n4,5,6\n7,8,9\n", true, {{1, 2, 3}, {4, 5, 6}}},
        {"empty file", "", false, {}},
        {"negative count", "-1\n1,2,3\n", true, {}},
        {"empty lines skipped", "2\n\n1,2,3\r\n\r\n\n4,5,6", true, {{1, 2, 3}, {4, 5, 6}}},
        {"runs of commas", "2\n,,1,,,2,3\n4,,5,,6,\n", true, {{1, 2, 3}, {4, 5, 6}}},
        {"missing fields", "3\n7\n8,9\n,\n", true, {{7, 0, 0}, {8, 9, 0}, {0, 0, 0}}},
        {"64-bit start", "1\n8589934592,2000,1\n", true, {{8589934592LL, 2000, 1}}},
        {"count without a line end", "1", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *f = fmemopen(const_cast<char *>(c.text), strlen(c.text), "r");
        if (!*c.text)
            f = fopen("/dev/null", "r");
        ASSERT_NE(f, nullptr);
        std::vector<subh_entry_t> got;
        EXPECT_EQ(subh_read_meta(f, &got), c.ok);
        fclose(f);
        std::vector<std::vector<long long>> flat;
        for (const subh_entry_t &e : got)
            flat.push_back({(long long)e.start, e.duration, e.image_number});
        EXPECT_EQ(flat, c.entries);
    }

    /* a count above the lines: past the last real entry nothing more is ever shown */
    void *h = OpenA("6\n900000,2000,3\n");
    ASSERT_NE(h, nullptr);
    int starts = 0;
    for (int64_t pos = 0; pos < 2000000; pos += kFrame) {
        EXPECT_EQ(subh_display(h, pos), 0);
        for (const std::string &t : Texts())
            starts += t.rfind("action=seq_start", 0) == 0;
    }
    EXPECT_EQ(starts, 1);
    subh_close(h);
}

TEST_F(SubhTest, SendFailuresAreReported)
{
    void *h = OpenA("1\n900000,2000,3\n");
    ASSERT_NE(h, nullptr);
    {
        /* a queue too small for the start text */
        OpenOverlayd(10, 64);
        TvoLogCapture log(kCat);
        EXPECT_EQ(subh_display(h, 900000), 1);
        EXPECT_TRUE(log.Has(300, "Message queue send failed\n"));
        EXPECT_TRUE(log.Has(300, "seq_start failed\n"));
        EXPECT_EQ(Texts(), (std::vector<std::string>{Stop("sub_eng_1080i50_A")}));
    }
    {
        CloseOverlayd();
        TvoLogCapture log(kCat);
        char text[] = "action=seq_stop, seq_id=x";
        EXPECT_EQ(sendMsg(text), 1);
        EXPECT_TRUE(log.Has(300, "Message queue /com.telvo.rova.overlayd could not be opened\n"));
        EXPECT_EQ(subh_display(h, 900000), 1);
        EXPECT_TRUE(log.Has(300, "seq_stop failed\n"));
        EXPECT_EQ(subh_close(h), 0);
        EXPECT_TRUE(log.Has(600, "subtitle file closed for asset A\n"));
    }
}

} // namespace
