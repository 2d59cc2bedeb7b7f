/* The rescue clip manager on real folders: best fit for known holes, random choice for
 * unknown ones, the list refilled only when used up, and folders with broken clips. */
#include "spotd_rescue_mgr.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";

struct Pick {
    std::string name;
    int duration;
    bool operator==(const Pick &o) const { return name == o.name && duration == o.duration; }
};
std::ostream &operator<<(std::ostream &os, const Pick &p) { return os << p.name << ":" << p.duration; }
using Picks = std::vector<Pick>;

/* Returns the values of a script in turn. */
struct Script {
    std::vector<long> values;
    size_t next = 0;
    static long draw(void *ctx)
    {
        auto *s = static_cast<Script *>(ctx);
        return s->values[s->next++ % s->values.size()];
    }
};

long mt_draw(void *ctx) { return (long)((*static_cast<std::mt19937 *>(ctx))() >> 1); }

class Rescue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tvo_log_init(), 0);
        /* the choice lines are at 700 */
        log4c_category_set_priority(log4c_category_get(kCat), LOG4C_PRIORITY_DEBUG);
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvo_rescue_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        spotd_rescue_mgr_deinit(mgr_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void file(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    /* A clip as the bus leaves it: the stream and its .cfg (blanks after the value are part of
     * it and must not hurt). The time code is the duration plus 7, to follow it through. */
    void clip(const std::string &name, int ms)
    {
        file(name + ".ts", std::string(188, 'G'));
        file(name + ".cfg", "# rescue clip\nduration_in_ms = " + std::to_string(ms) +
                                "  \nstart_timecode_ms : " + std::to_string(ms + 7) + "\nother=1\n");
    }
    void remove_clip(const std::string &name)
    {
        std::filesystem::remove(dir_ + "/" + name + ".ts");
        std::filesystem::remove(dir_ + "/" + name + ".cfg");
    }
    void make_four()
    {
        clip("c10", 10000);
        clip("c15", 15000);
        clip("c20", 20000);
        clip("c30", 30000);
    }
    spotd_rescue_mgr_handle init()
    {
        mgr_ = spotd_rescue_mgr_init(dir_.c_str());
        return mgr_;
    }
    Picks schedule(int duration)
    {
        spotd_rescue_outparams_t out[SPOTD_RESCUE_MGR_MAX_CLIPS];
        int n = spotd_rescue_mgr_schedule(mgr_, duration, out);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, SPOTD_RESCUE_MGR_MAX_CLIPS);
        Picks p;
        for (int i = 0; i < n; i++) {
            p.push_back({out[i].clip_name, out[i].duration});
            /* every clip here is named c<seconds> or has a time code of duration + 7 */
            if (p.back().name[0] == 'c' && p.back().name.size() == 3) {
                int full = std::stoi(p.back().name.substr(1)) * 1000;
                EXPECT_EQ(out[i].start_timecode_ms, full + 7) << p.back().name;
            }
        }
        return p;
    }
    static std::vector<std::string> choice_lines(const TvoLogCapture &log)
    {
        std::vector<std::string> v;
        for (const auto &l : log.Lines())
            if (l.first == 700)
                v.push_back(l.second);
        return v;
    }

    std::string dir_;
    spotd_rescue_mgr_handle mgr_ = nullptr;
};

struct KnownCase {
    const char *name;
    int hole;
    Picks expect;
    std::vector<std::string> lines;
};

TEST_F(Rescue, KnownHolesAreFilledByBestFit)
{
    const std::vector<KnownCase> cases = {
        {"exact match", 30000, {{"c30", 30000}}, {"Hole duration is known : 30000 ms\n", "return diff 0\n"}},
        {"longest below, then the shortest cut",
         25000,
         {{"c20", 20000}, {"c10", 5000}},
         {"Hole duration is known : 25000 ms\n", "return between\n", "return head\n"}},
        {"shortest cut to the hole", 5000, {{"c10", 5000}}, {"Hole duration is known : 5000 ms\n", "return head\n"}},
        {"every clip, a rescan, then more",
         100000,
         {{"c30", 30000}, {"c20", 20000}, {"c15", 15000}, {"c10", 10000}, {"c20", 20000}, {"c10", 5000}},
         {"Hole duration is known : 100000 ms\n", "end of loop\n", "end of loop\n", "end of loop\n",
          "return head\n", "return between\n", "return head\n"}},
        {"one millisecond", 1, {{"c10", 1}}, {"Hole duration is known : 1 ms\n", "return head\n"}},
        {"empty hole", 0, {}, {}},
        {"below unknown", -2, {}, {}},
    };
    make_four();
    for (const KnownCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(init(), nullptr);
        TvoLogCapture log(kCat);
        EXPECT_EQ(schedule(c.hole), c.expect);
        EXPECT_EQ(choice_lines(log), c.lines);
        spotd_rescue_mgr_deinit(mgr_);
        mgr_ = nullptr;
    }
}

TEST_F(Rescue, UnknownHoleTakesTheDrawnPositionAndUsesEveryClipBeforeRepeating)
{
    make_four();
    ASSERT_NE(init(), nullptr);
    /* positions counted from the shortest among the clips left: 5 % 4 = 1, 0, 7 % 2 = 1, 0 */
    Script s{{5, 0, 7, 0}};
    spotd_rescue_mgr_set_random(mgr_, Script::draw, &s);
    TvoLogCapture log(kCat);
    Picks p = schedule(-1);
    ASSERT_EQ(p.size(), 26u);
    EXPECT_EQ(Picks(p.begin(), p.begin() + 4), (Picks{{"c15", 15000}, {"c10", 10000}, {"c30", 30000}, {"c20", 20000}}));
    std::vector<std::string> lines = choice_lines(log);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"Random file no.: 1\n", "Random file no.: 0\n", "Random file no.: 1\n",
                                        "Random file no.: 0\n"}));

    /* any draw: each run of 4 from a multiple of 4 holds every clip once, at full length */
    std::mt19937 gen(20240611);
    spotd_rescue_mgr_set_random(mgr_, mt_draw, &gen);
    for (int round = 0; round < 20; round++) {
        /* 26 = 6 * 4 + 2 leaves two clips for the next call: start each call from a full list */
        ASSERT_EQ(spotd_rescue_mgr_update(mgr_), 0);
        p = schedule(-1);
        ASSERT_EQ(p.size(), 26u);
        for (size_t i = 0; i + 4 <= 24; i += 4) {
            std::set<std::string> run;
            for (size_t j = i; j < i + 4; j++) {
                run.insert(p[j].name);
                EXPECT_EQ(p[j].duration, std::stoi(p[j].name.substr(1)) * 1000);
            }
            EXPECT_EQ(run.size(), 4u) << "round " << round << " from " << i;
        }
    }
}

TEST_F(Rescue, UnknownHoleDrawsFromRandomByDefault)
{
    make_four();
    ASSERT_NE(init(), nullptr);
    srandom(4321);
    std::vector<long> draws;
    for (int i = 0; i < 4; i++)
        draws.push_back(random());
    srandom(4321);
    Picks p = schedule(-1);
    ASSERT_EQ(p.size(), 26u);
    std::vector<std::string> left = {"c10", "c15", "c20", "c30"};
    for (int i = 0; i < 4; i++) {
        size_t r = (size_t)(draws[i] % (long)left.size());
        EXPECT_EQ(p[i].name, left[r]) << i;
        left.erase(left.begin() + r);
    }
}

TEST_F(Rescue, ClipsAreListedShortestFirst)
{
    clip("c30", 30000);
    clip("c10", 10000);
    clip("c25", 25000);
    clip("c15", 15000);
    clip("c20", 20000);
    ASSERT_NE(init(), nullptr);
    Script first{{0}};
    spotd_rescue_mgr_set_random(mgr_, Script::draw, &first);
    Picks p = schedule(-1);
    ASSERT_EQ(p.size(), 26u);
    EXPECT_EQ(Picks(p.begin(), p.begin() + 5),
              (Picks{{"c10", 10000}, {"c15", 15000}, {"c20", 20000}, {"c25", 25000}, {"c30", 30000}}));
}

TEST_F(Rescue, ListIsRefilledOnlyWhenEveryClipWasUsed)
{
    make_four();
    ASSERT_NE(init(), nullptr);
    EXPECT_EQ(schedule(10000), (Picks{{"c10", 10000}}));
    clip("c05", 5000); /* arrives over the bus meanwhile */
    /* the shortest left is 15 s: no rescan brings the new 5 s clip in yet */
    EXPECT_EQ(schedule(10000), (Picks{{"c15", 10000}}));
    EXPECT_EQ(schedule(20000), (Picks{{"c20", 20000}}));
    EXPECT_EQ(schedule(30000), (Picks{{"c30", 30000}})); /* the last one: rescan */
    EXPECT_EQ(schedule(5000), (Picks{{"c05", 5000}}));
    EXPECT_EQ(schedule(5000), (Picks{{"c10", 5000}}));
    /* an update from outside refills at once */
    ASSERT_EQ(spotd_rescue_mgr_update(mgr_), 0);
    EXPECT_EQ(schedule(5000), (Picks{{"c05", 5000}}));
}

/* A call that ends on the limit with the last clip of the list leaves the list empty; the next
 * call must refill it, not choose from nothing. */
TEST_F(Rescue, CallAfterTheLimitEmptiedTheListRefillsIt)
{
    struct Case {
        const char *name;
        std::vector<int> clips;
        int hole;
    };
    const std::vector<Case> cases = {
        {"one clip, unknown", {1000}, -1},
        {"two clips, unknown", {1000, 2000}, -1},
        {"two clips, known", {1000, 1000}, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        for (size_t i = 0; i < c.clips.size(); i++)
            clip("k" + std::to_string(i), c.clips[i]);
        ASSERT_NE(init(), nullptr);
        EXPECT_EQ(schedule(c.hole).size(), 26u);
        EXPECT_EQ(schedule(c.hole).size(), 26u);
        EXPECT_EQ(schedule(500).size(), 1u);
        spotd_rescue_mgr_deinit(mgr_);
        mgr_ = nullptr;
    }
}

TEST_F(Rescue, AtMost26ClipsAreListedAndHandedOut)
{
    for (int i = 0; i < 30; i++)
        clip("m" + std::to_string(100 + i), 1000 + i);
    ASSERT_NE(init(), nullptr);
    std::mt19937 gen(7);
    spotd_rescue_mgr_set_random(mgr_, mt_draw, &gen);
    Picks p = schedule(-1);
    ASSERT_EQ(p.size(), 26u);
    std::set<std::string> names;
    for (const Pick &x : p)
        names.insert(x.name);
    EXPECT_EQ(names.size(), 26u); /* the 26 listed, each once */
    /* a known hole longer than all of them together stops at the limit too */
    p = schedule(1000000);
    ASSERT_EQ(p.size(), 26u);
    names.clear();
    for (const Pick &x : p)
        names.insert(x.name);
    EXPECT_EQ(names.size(), 26u);
}

TEST_F(Rescue, OnlyStreamsWithTheirCfgAreClips)
{
    clip("a", 1000);
    clip("b", 2000);
    std::filesystem::rename(dir_ + "/b.ts", dir_ + "/b.ts.part"); /* second piece is ts: a clip */
    file("c.x.ts", "");
    file("c.cfg", "duration_in_ms=3000\n");
    file("d.ts", ""); /* no d.cfg */
    file(".e.ts", "");
    file(".e.cfg", "duration_in_ms=4000\n");
    file("f.mp4", "");
    file("f.cfg", "duration_in_ms=5000\n");
    file("g.tsx", "");
    file("g.cfg", "duration_in_ms=6000\n");
    ASSERT_NE(init(), nullptr);
    std::mt19937 gen(3);
    spotd_rescue_mgr_set_random(mgr_, mt_draw, &gen);
    std::set<std::string> names;
    for (const Pick &x : schedule(-1))
        names.insert(x.name);
    EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
}

TEST_F(Rescue, CfgThatCannotBeUsedLeavesItsClipOut)
{
    clip("good", 1000);
    /* too long a line: the reader gives up on the file */
    file("long.ts", "");
    file("long.cfg", "duration_in_ms=2000\n" + std::string(8191, 'x') + "\n");
    /* a folder where the .cfg should be: the reads fail */
    file("dir.ts", "");
    std::filesystem::create_directory(dir_ + "/dir.cfg");
    file("nodur.ts", "");
    file("nodur.cfg", "start_timecode_ms=5\n");
    file("zero.ts", "");
    file("zero.cfg", "duration_in_ms = 0\n");
    file("word.ts", "");
    file("word.cfg", "duration_in_ms = soon\n");
    TvoLogCapture log(kCat);
    ASSERT_NE(init(), nullptr);
    for (const char *n : {"long", "dir"})
        EXPECT_TRUE(log.Has(300, std::string("Rescue clip ") + n + " left out: " + dir_ + "/" + n + ".cfg cannot be read"))
            << n;
    for (const char *n : {"nodur", "zero", "word"})
        EXPECT_TRUE(log.Has(300, std::string("Rescue clip ") + n + " left out: " + dir_ + "/" + n + ".cfg gives no duration_in_ms"))
            << n;
    std::mt19937 gen(11);
    spotd_rescue_mgr_set_random(mgr_, mt_draw, &gen);
    for (const Pick &x : schedule(-1))
        EXPECT_EQ(x, (Pick{"good", 1000}));
    /* the one clip fills a known hole again and again, rescanned each time */
    EXPECT_EQ(schedule(5000), Picks(5, Pick{"good", 1000}));
}

TEST_F(Rescue, FolderWithoutUsableClipsGivesNoManager)
{
    {
        TvoLogCapture log(kCat);
        std::string missing = dir_ + "/none";
        EXPECT_EQ(spotd_rescue_mgr_init(missing.c_str()), nullptr);
        EXPECT_TRUE(log.Has(0, "open dir failed for " + missing));
        EXPECT_TRUE(log.Has(0, "spotd_rescue_mgr_update FAILED"));
    }
    {
        file("x.ts", "");
        file("x.cfg", std::string(9000, '#'));
        TvoLogCapture log(kCat);
        EXPECT_EQ(init(), nullptr);
        EXPECT_TRUE(log.Has(0, "Number of rescue clips = 0\n"));
        EXPECT_TRUE(log.Has(0, "spotd_rescue_mgr_update FAILED"));
    }
}

/* Names handed out stay as they were handed out until the next schedule call, although the
 * rescan in the same call (and an update after it) refills the records from a folder whose
 * clips were replaced over the bus. */
TEST_F(Rescue, NamesHandedOutOutliveTheRescansOfTheirCall)
{
    clip("old1", 1000);
    clip("old2", 2000);
    ASSERT_NE(init(), nullptr);
    remove_clip("old1");
    remove_clip("old2");
    clip("new1", 1000);
    clip("new2", 2000);
    spotd_rescue_outparams_t out[SPOTD_RESCUE_MGR_MAX_CLIPS];
    ASSERT_EQ(spotd_rescue_mgr_schedule(mgr_, 5000, out), 3);
    remove_clip("new1");
    remove_clip("new2");
    clip("zzz9", 1000);
    ASSERT_EQ(spotd_rescue_mgr_update(mgr_), 0);
    EXPECT_STREQ(out[0].clip_name, "old2");
    EXPECT_STREQ(out[1].clip_name, "old1");
    EXPECT_STREQ(out[2].clip_name, "new2");
    EXPECT_EQ(out[2].duration, 2000);
}

} // namespace
