/* Islands on real playlist, media and rescue folders: what reaches the main task's ring, how
 * the island queue advances with the as-run records, and the records that reach the fixed
 * asrund queue (created here as its reader, as asrund would). */
#include "engine_test_folder.h"
#include "spotd_island.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";

struct Entry {
    std::string file;   /* relative to the test folder */
    std::string cookie;
    std::string type;
    int duration;
    int timecode;
    int last;
    bool operator==(const Entry &o) const
    {
        return file == o.file && cookie == o.cookie && type == o.type && duration == o.duration &&
               timecode == o.timecode && last == o.last;
    }
};
std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "{" << e.file << " " << e.cookie << " " << e.type << " " << e.duration << " tc" << e.timecode
              << " last" << e.last << "}";
}

/* Stands in for the main task: records the ring and the records sent. */
struct MainTaskDouble {
    std::string root;
    std::vector<Entry> ring;
    std::vector<spotd_player_cmd_t> raw;
    std::vector<std::string> records;
    int starts = 0;

    static void queue(void *c, const spotd_player_cmd_t *e)
    {
        auto *m = static_cast<MainTaskDouble *>(c);
        std::string f = e->filename;
        if (f.rfind(m->root, 0) == 0)
            f = f.substr(m->root.size() + 1);
        m->ring.push_back({f, e->cookie, e->type, e->duration, e->start_timecode_ms, e->last_file_in_island});
        m->raw.push_back(*e);
    }
    static void start(void *c) { static_cast<MainTaskDouble *>(c)->starts++; }
    static int send(void *c, const char *text, int len)
    {
        EXPECT_EQ(text[len], '\0');
        static_cast<MainTaskDouble *>(c)->records.emplace_back(text, len);
        return 0;
    }
};

class Island : public EngineTestFolder {
protected:
    void SetUp() override
    {
        EngineTestFolder::SetUp();
        main_.root = dir_;
        memset(&cfg_, 0, sizeof cfg_);
        cfg_.localization = 1;
        snprintf(cfg_.media_folder, sizeof cfg_.media_folder, "%s/media", dir_.c_str());
        snprintf(cfg_.rescue_folder, sizeof cfg_.rescue_folder, "%s/rescue", dir_.c_str());
        cfg_.start_timecode_ms = 36000000;
    }
    void TearDown() override
    {
        spotd_island_destroy(ctx_);
        spotd_rescue_mgr_deinit(mgr_);
        EngineTestFolder::TearDown();
    }
    void write(const std::string &rel, const std::string &text)
    {
        std::ofstream(dir_ + "/" + rel, std::ios::binary) << text;
    }
    void media(const std::vector<std::string> &names)
    {
        for (const auto &n : names)
            write("media/" + n + ".ts", std::string(188, 'G'));
    }
    void clip(const std::string &name, int ms)
    {
        write("rescue/" + name + ".ts", std::string(188, 'G'));
        write("rescue/" + name + ".cfg",
              "duration_in_ms=" + std::to_string(ms) + "\nstart_timecode_ms=" + std::to_string(ms + 7) + "\n");
    }
    void rescue_on(const std::vector<int> &seconds = {10, 15, 20, 30})
    {
        for (int s : seconds)
            clip("c" + std::to_string(s), s * 1000);
        mgr_ = spotd_rescue_mgr_init((dir_ + "/rescue").c_str());
        ASSERT_NE(mgr_, nullptr);
        cfg_.rescue_for_missing_ads = 1;
        cfg_.rescue_mgr = mgr_;
    }
    spotd_island_ctx *ctx(bool real_asrund = false)
    {
        if (!ctx_) {
            spotd_island_ops_t ops = {&main_, MainTaskDouble::queue, MainTaskDouble::start,
                                      real_asrund ? nullptr : MainTaskDouble::send};
            ctx_ = spotd_island_create(&cfg_, &ops);
        }
        return ctx_;
    }
    spotd_localization_msg_t island(int id, int num_ads, std::vector<std::string> cookies = {"ck1", "ck2", "ck3"},
                                    int position = 0, int duration = 0)
    {
        spotd_localization_msg_t m;
        memset(&m, 0, sizeof m);
        snprintf(m.playlist_file, sizeof m.playlist_file, "%s/playlist.txt", dir_.c_str());
        m.island_id = id;
        m.position = position;
        m.num_ads = num_ads;
        m.island_duration = duration;
        for (size_t i = 0; i < cookies.size(); i++)
            snprintf(m.cookies[i], sizeof m.cookies[i], "%s", cookies[i].c_str());
        m.num_cookies = (int)cookies.size();
        return m;
    }
    /* playi: read the island, queue it when it kept ads */
    int playi(spotd_localization_msg_t m)
    {
        int n = spotd_localization_msg_handler(ctx(), &m);
        EXPECT_EQ(n, m.num_ads);
        spotd_island_enqueue(ctx(), &m);
        return n;
    }
    void shown(const char *file, const char *cookie = "c", int aborting = 0, int dur = 1000)
    {
        spotd_localization_send_msg_to_asrund(ctx(), file, "1000.0", dur, cookie, aborting);
    }
    std::vector<int> counts(const spotd_localization_msg_t *m)
    {
        return std::vector<int>(m->ad_file_counts, m->ad_file_counts + m->num_ads);
    }

    spotd_island_config_t cfg_;
    spotd_rescue_mgr_handle mgr_ = nullptr;
    spotd_island_ctx *ctx_ = nullptr;
    MainTaskDouble main_;
};

const int W = SPOTD_DURATION_WHOLE_FILE;

TEST_F(Island, PlaylistLinesBecomeRingEntries)
{
    media({"a1", "a2", "a3"});
    /* a first island to seek past; names from other folders and with other extensions */
    write("playlist.txt", "file=zz.ts, duration=5\n"
                          "file=/some/where/a1.mp4, duration=10000\n"
                          "file=a2, duration=0\n"
                          "  file=x.y/a3.mpg , dur = 7000  \n");
    const int pos = (int)strlen("file=zz.ts, duration=5\n");
    EXPECT_EQ(playi(island(7, 3, {"k1", "k2"}, pos)), 3);
    const std::vector<Entry> want = {{"media/a1.ts", "k1", "normal", 10000, 36000000, 0},
                                     {"media/a2.ts", "k2", "normal", W, 36000000, 0},
                                     {"media/a3.ts", "k2", "normal", 7000, 36000000, 1}};
    EXPECT_EQ(main_.ring, want);
    const spotd_player_cmd_t &e = main_.raw[0];
    EXPECT_EQ(e.segment_id, 1);
    EXPECT_STREQ(e.timestamp, "0.0");
    EXPECT_EQ(e.byte_offset, 0);
    EXPECT_EQ(e.seek_offset, 0);
    EXPECT_EQ(e.av_offset_in_ms, 0);
    EXPECT_EQ(main_.starts, 1);
}

TEST_F(Island, LastAdAdjustment)
{
    struct Case {
        const char *name;
        int localization, adjust, max, island_dur, last_line_dur;
        int expect_last;
    };
    const Case cases[] = {
        {"adjusted to the island", 1, 1, 100, 60000, 29960, 30000},
        {"adjusted down", 1, 1, 100, 60000, 30050, 30000},
        {"difference not below the maximum", 1, 1, 40, 60000, 29960, 29960},
        {"adjustment off", 1, 0, 100, 60000, 29960, 29960},
        {"playout mode", 0, 1, 100, 60000, 29960, 29960},
        {"no island duration", 1, 1, 100, 0, 29960, 29960},
        {"last ad plays whole", 1, 1, 100000, 60000, 0, W},
    };
    media({"a1", "a2", "a3"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cfg_.localization = c.localization;
        cfg_.adjust_last_file_in_island = c.adjust;
        cfg_.max_island_dur_adjustment_ms = c.max;
        spotd_island_destroy(ctx_);
        ctx_ = nullptr;
        main_.ring.clear();
        write("playlist.txt", "f=a1,d=10000\nf=a2,d=20000\nf=a3,d=" + std::to_string(c.last_line_dur) + "\n");
        spotd_localization_msg_t m = island(1, 3, {}, 0, c.island_dur);
        ASSERT_EQ(spotd_localization_msg_handler(ctx(), &m), 3);
        ASSERT_EQ(main_.ring.size(), 3u);
        EXPECT_EQ(main_.ring[0].duration, 10000);
        EXPECT_EQ(main_.ring[2].duration, c.expect_last);
        EXPECT_EQ(main_.ring[2].cookie, "");
    }
}

TEST_F(Island, MissingAdsAreFilledWithRescueClips)
{
    struct Case {
        const char *name;
        int hole;
        std::vector<std::pair<std::string, int>> clips;
    };
    const Case cases[] = {
        {"exact match", 30000, {{"c30", 30000}}},
        {"longest below, then the shortest cut", 25000, {{"c20", 20000}, {"c10", 5000}}},
        {"shortest cut", 5000, {{"c10", 5000}}},
        {"every clip, a rescan, then more",
         100000,
         {{"c30", 30000}, {"c20", 20000}, {"c15", 15000}, {"c10", 10000}, {"c20", 20000}, {"c10", 5000}}},
    };
    media({"a1"});
    rescue_on();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(spotd_rescue_mgr_update(mgr_), 0);
        main_.ring.clear();
        write("playlist.txt", "f=a1,d=1000\nf=gone,d=" + std::to_string(c.hole) + "\n");
        TvoLogCapture log(kCat);
        spotd_localization_msg_t m = island(1, 2);
        ASSERT_EQ(spotd_localization_msg_handler(ctx(), &m), 2);
        EXPECT_TRUE(log.Has(600, "Media file " + dir_ + "/media/gone.ts not present. Playing Rescue."));
        std::vector<Entry> want = {{"media/a1.ts", "ck1", "normal", 1000, 36000000, 0}};
        for (size_t i = 0; i < c.clips.size(); i++) {
            const auto &p = c.clips[i];
            int full = std::stoi(p.first.substr(1)) * 1000;
            want.push_back({"rescue/" + p.first + ".ts", p.first + "-rescue", "rescue", p.second, full + 7,
                            i + 1 == c.clips.size()});
        }
        EXPECT_EQ(main_.ring, want);
        EXPECT_EQ(counts(&m), (std::vector<int>{0, (int)c.clips.size()}));
    }
}

TEST_F(Island, MissingAdStopsPreloading)
{
    struct Case {
        const char *name;
        bool rescue;
        bool manager;
        int missing_dur;
    };
    const Case cases[] = {
        {"rescue off", false, false, 30000},
        {"no rescue manager", true, false, 30000},
        {"length unknown, rescue on", true, true, 0},
    };
    media({"a1", "a3"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manager && !mgr_)
            rescue_on();
        cfg_.rescue_for_missing_ads = c.rescue;
        cfg_.rescue_mgr = c.manager ? mgr_ : nullptr;
        spotd_island_destroy(ctx_);
        ctx_ = nullptr;
        main_.ring.clear();
        write("playlist.txt", "f=a1,d=10000\nf=a2.mp4,d=" + std::to_string(c.missing_dur) + "\nf=a3,d=20000\n");
        TvoLogCapture log(kCat);
        spotd_localization_msg_t m = island(1, 3);
        EXPECT_EQ(spotd_localization_msg_handler(ctx(), &m), 1);
        EXPECT_TRUE(log.Has(300, "Media file " + dir_ + "/media/a2.ts not present. Preloading of island stopped."));
        EXPECT_EQ(main_.ring, (std::vector<Entry>{{"media/a1.ts", "ck1", "normal", 10000, 36000000, 1}}));
    }
}

/* Islands whose reading stops short must still complete on their queued ads, so that the
 * next island's records carry its own id. */
TEST_F(Island, ShortIslandsCompleteOnTheAdsQueued)
{
    struct Case {
        const char *name;
        std::string playlist;
        int num_ads;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"comment and empty lines", "f=a1,d=1\n# not an ad\n\nf=a2,d=2\n", 4, {"a1", "a2"}},
        {"last line a comment", "f=a1,d=1\nf=a2,d=2\n#end\n", 3, {"a1", "a2"}},
        {"playlist shorter than numAds", "f=a1,d=1\nf=a2,d=2\n", 5, {"a1", "a2"}},
    };
    media({"a1", "a2", "b1"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        main_.ring.clear();
        main_.records.clear();
        write("playlist.txt", c.playlist);
        ASSERT_EQ(playi(island(10, c.num_ads)), (int)c.files.size());
        ASSERT_EQ(main_.ring.size(), c.files.size());
        EXPECT_EQ(main_.ring.back().last, 1);
        EXPECT_EQ(main_.ring.front().last, 0);
        write("playlist.txt", "f=b1,d=3\n");
        ASSERT_EQ(playi(island(11, 1, {"kb"})), 1);
        for (const auto &f : c.files)
            shown(f.c_str());
        ASSERT_EQ(spotd_island_count(ctx()), 1);
        shown("b1", "kb");
        EXPECT_EQ(spotd_island_count(ctx()), 0);
        ASSERT_EQ(main_.records.size(), c.files.size() + 1);
        EXPECT_EQ(main_.records.back().substr(0, 16), "adplayed 0011 01");
    }
}

/* The second of three ads missing, filled by two clips: no records for the clips, and the
 * island advances to its third ad. */
TEST_F(Island, RescuedAdSendsNoRecordAndAdvances)
{
    media({"a1", "a3"});
    rescue_on({20, 15});
    write("playlist.txt", "f=a1,d=10000\nf=a2,d=30000\nf=a3,d=20000\n");
    ASSERT_EQ(playi(island(5, 3)), 3);
    ASSERT_EQ(main_.ring.size(), 4u);
    EXPECT_EQ(main_.ring[1], (Entry{"rescue/c20.ts", "c20-rescue", "rescue", 20000, 20007, 0}));
    EXPECT_EQ(main_.ring[2], (Entry{"rescue/c15.ts", "c15-rescue", "rescue", 10000, 15007, 0}));
    EXPECT_EQ(main_.ring[3], (Entry{"media/a3.ts", "ck3", "normal", 20000, 36000000, 1}));
    EXPECT_EQ(counts(spotd_island_peek(ctx(), 0)), (std::vector<int>{0, 2, 0}));
    shown("a1", "ck1");
    shown("c20", "c20-rescue");
    EXPECT_EQ(spotd_island_peek(ctx(), 0)->curr_ad, 1);
    shown("c15", "c15-rescue");
    EXPECT_EQ(main_.records.size(), 1u);
    EXPECT_EQ(spotd_island_peek(ctx(), 0)->curr_ad, 2);
    TvoLogCapture log(kCat);
    shown("a3", "ck3");
    ASSERT_EQ(main_.records.size(), 2u);
    EXPECT_EQ(main_.records[1].substr(0, 16), "adplayed 0005 03");
    EXPECT_TRUE(log.Has(600, "Island completed."));
    EXPECT_EQ(spotd_island_count(ctx()), 0);
}

TEST_F(Island, StopiEndsTheIslandAtItsNextRecord)
{
    media({"a1", "b1"});
    rescue_on();
    for (bool during_rescue : {false, true}) {
        SCOPED_TRACE(during_rescue ? "during rescue clips" : "during an own file");
        main_.records.clear();
        write("playlist.txt", during_rescue ? "f=gone,d=25000\nf=a1,d=1\n" : "f=a1,d=1\nf=a1,d=1\n");
        ASSERT_EQ(playi(island(1, 2)), 2);
        ASSERT_EQ(playi(island(2, 2)), 2); /* announced ahead; the stopi empties the ring under it too */
        shown("x", "ck1", 1);
        EXPECT_EQ(spotd_island_count(ctx()), 0);
        EXPECT_EQ(main_.records.size(), during_rescue ? 0u : 1u);
        if (!during_rescue) {
            EXPECT_EQ(main_.records[0].substr(main_.records[0].size() - 9), " 0009 ck1");
        }
        write("playlist.txt", "f=b1,d=1\n");
        ASSERT_EQ(playi(island(3, 1, {"kb"})), 1);
        shown("b1", "kb");
        ASSERT_FALSE(main_.records.empty());
        EXPECT_EQ(main_.records.back().substr(0, 16), "adplayed 0003 01");
        EXPECT_EQ(main_.records.back().substr(main_.records.back().size() - 8), " 0001 kb");
    }
}

TEST_F(Island, IslandQueueHoldsFourAndRefusesMore)
{
    media({"a1"});
    write("playlist.txt", "f=a1,d=1\n");
    for (int id = 1; id <= 4; id++)
        ASSERT_EQ(playi(island(id, 1)), 1);
    EXPECT_EQ(spotd_island_count(ctx()), 4);
    TvoLogCapture log(kCat);
    spotd_localization_msg_t fifth = island(5, 1);
    EXPECT_EQ(spotd_island_enqueue(ctx(), &fifth), -1);
    EXPECT_TRUE(log.Has(300, "Island queue holds 4 islands. Island 5 not queued."));
    EXPECT_EQ(spotd_island_count(ctx()), 4);
    for (int id = 1; id <= 4; id++) {
        ASSERT_EQ(spotd_island_peek(ctx(), 0)->island_id, id);
        shown("a1");
    }
    EXPECT_EQ(spotd_island_count(ctx()), 0);
    for (int id = 1; id <= 4; id++)
        EXPECT_EQ(main_.records[id - 1].substr(0, 13), "adplayed 000" + std::to_string(id));

    spotd_localization_msg_t big = island(6, SPOTD_MAX_ADS_IN_ISLAND + 1);
    EXPECT_EQ(spotd_island_enqueue(ctx(), &big), -1);
    EXPECT_TRUE(log.Has(300, "Island 6 has 129 ads, more than 128. Island not queued."));
    EXPECT_EQ(spotd_localization_msg_handler(ctx(), &big), 0);
    EXPECT_TRUE(log.Has(300, "Island 6 announces 129 ads, more than 128. Island dropped."));
    EXPECT_EQ(spotd_island_count(ctx()), 0);
}

TEST_F(Island, UnreadablePlaylistQueuesNothing)
{
    TvoLogCapture log(kCat);
    spotd_localization_msg_t m = island(1, 2);
    EXPECT_EQ(spotd_localization_msg_handler(ctx(), &m), 0);
    EXPECT_TRUE(log.Has(400, "Unable to open Playlist file " + dir_ + "/playlist.txt"));
    EXPECT_EQ(spotd_island_enqueue(ctx(), &m), 0);
    EXPECT_EQ(spotd_island_count(ctx()), 0);
    EXPECT_TRUE(main_.ring.empty());

    shown("lost.ts", "c", 0, 5);
    EXPECT_TRUE(log.Has(600, "In spotd_localization_send_msg_to_asrund : lost.ts played duration 5 too small"));
    EXPECT_TRUE(main_.records.empty());
}

TEST(IslandRecord, AdplayedTimesAreIn40msUnits)
{
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char *start;
        int dur, status;
        const char *expect;
    };
    const long t = 1700000000L - 1700000000L % 86400 + 5 * 3600 + 6 * 60 + 7; /* 05:06:07 UTC */
    const std::string s = std::to_string(t);
    const Case cases[] = {
        {"X.520000", 30040, 1, "adplayed 0042 03 05:06:07.13 00:00:30.01 0001 ck"},
        {"X.039999", 3725999, 9, "adplayed 0042 03 05:06:07.00 01:02:05.24 0009 ck"},
        {"X", 0, 1, "adplayed 0042 03 05:06:07.00 00:00:00.00 0001 ck"},
    };
    for (const Case &c : cases) {
        std::string start = s + (c.start + 1);
        char out[256];
        spotd_island_format_adplayed(out, sizeof out, 42, 3, start.c_str(), c.dur, c.status, "ck");
        EXPECT_STREQ(out, c.expect) << c.start;
    }
}

/* The real sender against the fixed asrund queue. */
class AsrundQueue : public Island {
protected:
    void open_reader(long maxmsg)
    {
        mq_unlink(SPOTD_ASRUND_QUEUE);
        struct mq_attr a = {};
        a.mq_maxmsg = maxmsg;
        a.mq_msgsize = 512;
        q_ = mq_open(SPOTD_ASRUND_QUEUE, O_RDWR | O_CREAT | O_NONBLOCK, 0666, &a);
        ASSERT_NE(q_, (mqd_t)-1) << strerror(errno);
    }
    void TearDown() override
    {
        if (q_ != (mqd_t)-1) {
            mq_close(q_);
            mq_unlink(SPOTD_ASRUND_QUEUE);
        }
        Island::TearDown();
    }
    long held()
    {
        struct mq_attr a;
        mq_getattr(q_, &a);
        return a.mq_curmsgs;
    }
    mqd_t q_ = (mqd_t)-1;
};

TEST_F(AsrundQueue, RecordsGoWithTheirNulAtPriorityZeroWhileThereIsRoom)
{
    open_reader(2);
    media({"a1", "a2", "a3"});
    write("playlist.txt", "f=a1,d=1\nf=a2,d=1\nf=a3,d=1\n");
    spotd_localization_msg_t m = island(12, 3);
    ASSERT_EQ(spotd_localization_msg_handler(ctx(true), &m), 3);
    ASSERT_EQ(spotd_island_enqueue(ctx(), &m), 0);
    const long t = 1700000000L - 1700000000L % 86400 + 3600;
    const std::string start = std::to_string(t) + ".520000";
    spotd_localization_send_msg_to_asrund(ctx(), "a1.ts", start.c_str(), 30040, "ck1", 0);
    spotd_localization_send_msg_to_asrund(ctx(), "a2.ts", start.c_str(), 1000, "ck2", 0);
    ASSERT_EQ(held(), 2);
    TvoLogCapture log(kCat);
    spotd_localization_send_msg_to_asrund(ctx(), "a3.ts", start.c_str(), 1000, "ck3", 1);
    EXPECT_TRUE(log.Has(300, "ASRUND Message queue is full not attempting to send message"));
    EXPECT_EQ(held(), 2);
    EXPECT_EQ(spotd_island_count(ctx()), 0);

    char buf[512];
    unsigned prio = 99;
    ssize_t n = mq_receive(q_, buf, sizeof buf, &prio);
    const std::string want = "adplayed 0012 01 01:00:00.13 00:00:30.01 0001 ck1";
    ASSERT_EQ(n, (ssize_t)want.size() + 1);
    EXPECT_EQ(buf[n - 1], '\0');
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(prio, 0u);
    n = mq_receive(q_, buf, sizeof buf, &prio);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf), "adplayed 0012 02 01:00:00.13 00:00:01.00 0001 ck2");
}

TEST_F(AsrundQueue, MissingQueueLosesTheRecord)
{
    mq_unlink(SPOTD_ASRUND_QUEUE);
    TvoLogCapture log(kCat);
    EXPECT_EQ(spotd_send_msg_to_asrund("adplayed x", 10), -1);
    EXPECT_TRUE(log.Has(300, "Could not open /com.telvo.rova.asrund message queue. Skipping sending message."));
}

} // namespace
