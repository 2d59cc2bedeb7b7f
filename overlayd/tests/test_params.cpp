#include "gfx_conf.h"
#include "gfx_msghandler.h"
#include "gfx_params.h"
#include "gfx_scnmgr.h"
#include "gfx_sceneq.h"
#include "overlay_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace overlay_test;

namespace {

/* A board root with a configuration and an idle scene manager (no threads), and a command
 * handler without a queue that feeds it. */
class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        configure("576i");
        ASSERT_EQ(gfx_param_table_init(), 0);
        ASSERT_EQ(gfx_sceneq_create(GFX_SCENEQ_CAPACITY, &q), 0);
        ASSERT_EQ(gfx_scnmgr_create_idle(q, &mgr), 0);
        h.mqd = -1;
        h.scnmgr = mgr;
        h.fps = gfx_conf_fps();
    }
    void TearDown() override
    {
        gfx_scnmgr_destroy(mgr);
        gfx_sceneq_destroy(q);
        gfx_deinit_conf();
    }
    void configure(const char *mode)
    {
        gfx_deinit_conf();
        root.write("/etc/board.conf", std::string("bugsdir=/opt/bugs\nsplicer_output_mode=") + mode + "\n");
        gfx_init_conf_file(root.at("/etc/board.conf").c_str());
        h.fps = gfx_conf_fps();
    }
    int send(const std::string &text)
    {
        std::string t = text;
        return gfx_msghandler_process(&h, &t[0]);
    }
    std::vector<gfx_sequence> running()
    {
        std::vector<gfx_sequence> s(GFX_MAX_SEQUENCES + 2);
        s.resize((size_t)gfx_scnmgr_snapshot(mgr, s.data(), (int)s.size()));
        return s;
    }
    TempRoot root;
    gfx_sceneq *q = nullptr;
    gfx_scnmgr *mgr = nullptr;
    gfx_msghandler h{};
};

TEST_F(Commands, SeqStartMergesMetaAndCommand)
{
    root.write("/opt/bugs/logo/meta.txt", "# station logo\n\n  path = logo_%04d.tga\nframes=25\nprio=5\nlayer=1\n"
                                          "rep=0\ndurms=10000\ncookie=FromFile\nliveon=1\nunknown=3\n");
    EXPECT_EQ(send("action=seq_start, assetid=logo, seq_id=L1"), 0);
    auto s = running();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_STREQ(s[0].seq_id, "L1");
    EXPECT_EQ(s[0].frames, 25);
    EXPECT_EQ(s[0].stframe, 0);
    EXPECT_EQ(s[0].layer, 1);
    EXPECT_EQ(s[0].prio, 5);
    EXPECT_EQ(s[0].dur, 250);
    EXPECT_EQ(s[0].loop_dur, 25);
    EXPECT_STREQ(s[0].path, "/opt/bugs/logo/logo_%04d.tga");
    EXPECT_STREQ(s[0].cookie, "FromFile") << "the file's cookie stands when the command names none";
    EXPECT_EQ(s[0].liveon, 1) << "the file's live-on mode stands when the command names none";

    /* the command overrides: numbers, texts, the live-on mode it names */
    EXPECT_EQ(send("cmd = seq_start , assetid = logo , seq_id = L2 , prio = 9 , layer = 2 , liveon = 0 , "
                   "cookie = C2 , durms = 1000"),
              0);
    s = running();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_STREQ(s[0].seq_id, "L2");
    EXPECT_EQ(s[0].prio, 9);
    EXPECT_EQ(s[0].layer, 2);
    EXPECT_EQ(s[0].liveon, 0);
    EXPECT_STREQ(s[0].cookie, "C2");
    EXPECT_EQ(s[0].dur, 25);

    /* 29.97 frames per second: 10000 ms are 299 frames, 1000 ms 29 (cut, not rounded) */
    configure("1080i60");
    EXPECT_EQ(send("action=seq_start, assetid=logo, seq_id=L3"), 0);
    EXPECT_EQ(send("action=seq_start, assetid=logo, seq_id=L4, durms=1000, prio=1"), 0);
    s = running();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2].dur, 299);
    EXPECT_EQ(s[3].dur, 29);
}

TEST_F(Commands, SeqStartRefusals)
{
    root.write("/opt/bugs/logo/meta.txt", "path=logo_%04d.tga\nframes=5\nlayer=0\nrep=0\ndur=0\n");
    root.write("/opt/bugs/broken/meta.txt", "layer=1\nthis line has no tuple\nprio=4\n");
    root.write("/opt/bugs/noid/meta.txt", "path=a%d.tga\nframes=1\nlayer=0\n");
    /* a meta.txt that is no regular file: refused at once, a FIFO never waited on */
    root.mkdirs("/opt/bugs/fifo");
    ASSERT_EQ(mkfifo(root.at("/opt/bugs/fifo/meta.txt").c_str(), 0644), 0);
    root.mkdirs("/opt/bugs/folder/meta.txt");
    const char *refused[] = {
        "action=seq_start, seq_id=X",                           /* no asset id */
        "action=seq_start, assetid=missing, seq_id=X",          /* no meta.txt */
        "action=seq_start, assetid=fifo, seq_id=X, path=a%d.tga, frames=1, layer=0",
        "action=seq_start, assetid=folder, seq_id=X, path=a%d.tga, frames=1, layer=0",
        "action=seq_start, assetid=broken, seq_id=X",           /* meta.txt line without a tuple */
        "action=seq_start, assetid=noid",                       /* no sequence id */
        "action=seq_start, assetid=logo, seq_id=X, layer=3",    /* layer */
        "action=seq_start, assetid=logo, seq_id=X, loop_durms=0", /* a loop shorter than a frame */
        "action=seq_start, assetid=logo, seq_id=X, loop_durms=30", /* 0.75 frames */
        "action=seq_start, assetid=logo, seq_id=X, frames=0",
    };
    for (const char *c : refused)
        EXPECT_EQ(send(c), 0) << c;
    EXPECT_TRUE(running().empty());

    /* a 17th tuple is not read, also when it is the sequence id */
    std::string many = "action=seq_start, assetid=noid";
    for (int i = 0; i < 14; i++)
        many += ", pad" + std::to_string(i) + "=1";
    EXPECT_EQ(send(many + ", seq_id=Late"), 0);
    EXPECT_TRUE(running().empty());
    EXPECT_EQ(send(std::string("action=seq_start, assetid=noid, seq_id=") + std::string(254, 's')), 0);
    EXPECT_EQ(running().size(), 1u);
    EXPECT_EQ(send(std::string("action=seq_start, assetid=noid, seq_id=") + std::string(255, 's')), 0)
        << "too long for its field: refused, not cut";
    EXPECT_EQ(running().size(), 1u);
}

TEST_F(Commands, StopEnableAndModeCommands)
{
    root.write("/opt/bugs/a/meta.txt", "path=a%d.tga\nframes=1\nlayer=0\nrep=0\ndur=0\n");
    send("action=seq_start, assetid=a, seq_id=same, prio=2");
    send("action=seq_start, assetid=a, seq_id=same, prio=8");
    send("action=seq_start, assetid=a, seq_id=other, prio=5");
    send("action=seq_stop, seq_id=");
    send("action=seq_stop");
    for (const auto &s : running())
        EXPECT_EQ(s.stopped, 0);
    send("action=seq_stop, seq_id=same\n");
    auto s = running();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].prio, 8);
    EXPECT_EQ(s[0].stopped, 1) << "the higher priority of the two";
    EXPECT_EQ(s[1].stopped, 0);
    EXPECT_EQ(s[2].stopped, 0);
    /* the first tuple's name does not matter */
    send("cmd=seq_stop_all");
    for (const auto &x : running())
        EXPECT_EQ(x.stopped, 1);

    send("action=set_liveon_mode, liveon=1");
    EXPECT_EQ(mgr->liveon, 1);
    send("action=set_liveon_mode, liveon=0, liveon=1");
    EXPECT_EQ(mgr->liveon, 1) << "the last tuple counts";
    send("action=set_liveon_mode");
    EXPECT_EQ(mgr->liveon, 0);
    EXPECT_EQ(send("action=nonsense"), 0);
    EXPECT_EQ(send("no tuples at all"), 0);
    EXPECT_EQ(send("action=quit"), 1);
}

TEST_F(Commands, AssetNamesAndPatternsStayInsideTheGraphicsFolder)
{
    /* valid files outside the graphics folder that a crafted command would reach */
    root.write("/etc/meta.txt", "path=secret_%04d.tga\nframes=1\nlayer=0\nrep=0\ndur=0\n");
    root.write("/opt/bugs/good/meta.txt", "path=img_%04d.tga\nframes=1\nlayer=0\nrep=0\ndur=0\n");
    ASSERT_EQ(symlink(root.at("/etc").c_str(), root.at("/opt/bugs/linked").c_str()), 0);
    const char *refused[] = {
        "action=seq_start, assetid=../../etc, seq_id=X",
        "action=seq_start, assetid=../etc, seq_id=X",
        "action=seq_start, assetid=..\t, seq_id=X",
        "action=seq_start, assetid=good/../../../etc, seq_id=X",
        "action=seq_start, assetid=linked, seq_id=X",
        "action=seq_start, assetid=good, seq_id=X, path=%s",
        "action=seq_start, assetid=good, seq_id=X, path=img_%04d_%s.tga",
        "action=seq_start, assetid=good, seq_id=X, path=img_%04d_%d.tga",
        "action=seq_start, assetid=good, seq_id=X, path=img.tga",
        "action=seq_start, assetid=good, seq_id=X, path=%n%d",
        "action=seq_start, assetid=good, seq_id=X, path=/etc/secret_%04d.tga",
        "action=seq_start, assetid=good, seq_id=X, path=../../../etc/secret_%04d.tga",
        "action=seq_start, assetid=good, seq_id=X, path=sub/../../x%d.tga",
    };
    for (const char *c : refused)
        send(c);
    EXPECT_TRUE(running().empty());
    send("action=seq_start, assetid=good, seq_id=ok, path=img_%%_%03d.tga");
    auto s = running();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_STREQ(s[0].path, "/opt/bugs/good/img_%%_%03d.tga");

    struct P {
        const char *path;
        int safe;
    } paths[] = {
        {"logo_%04d.tga", 1}, {"%d", 1},         {"a%5d.tga", 1},     {"sub/%02d.tga", 1}, {"100%%_%d.tga", 1},
        {"%s", 0},            {"%d%d", 0},       {"none.tga", 0},     {"%ld", 0},          {"%x", 0},
        {"%-4d", 0},          {"%*d", 0},        {"%1$d", 0},         {"%", 0},            {"%0", 0},
        {"/abs/%d", 0},       {"a/../%d", 0},    {"..%d", 0},         {"", 0},             {"%100d", 0},
    };
    for (const auto &p : paths)
        EXPECT_EQ(gfx_path_is_safe(p.path), p.safe) << p.path;
    struct A {
        const char *id;
        int safe;
    } ids[] = {{"logo", 1}, {"sub_1_2_3", 1}, {"a.b", 1}, {"..", 0}, {"a/b", 0}, {"../x", 0}, {"", 0}, {"x..", 0}};
    for (const auto &a : ids)
        EXPECT_EQ(gfx_assetid_is_safe(a.id), a.safe) << a.id;
}

TEST(Params, ValuesDefaultsAndOverride)
{
    ASSERT_EQ(gfx_param_table_init(), 0);
    gfx_seq_params p;
    gfx_seq_params_default(&p);
    EXPECT_EQ(p.rep, -1);
    EXPECT_EQ(p.loop_dur, -1);
    EXPECT_STREQ(p.cookie, "NoCookie");
    EXPECT_EQ(gfx_seq_params_apply(&p, "start_time", "12.5", 25.0), GFX_P_START_TIME);
    EXPECT_EQ(p.start_sec, 12);
    EXPECT_EQ(p.start_usec, 5);
    EXPECT_EQ(gfx_seq_params_apply(&p, "prio", "-7xyz", 25.0), GFX_P_PRIO);
    EXPECT_EQ(p.prio, -7);
    gfx_seq_params_apply(&p, "rep", "abc", 25.0);
    EXPECT_EQ(p.rep, 0) << "text that does not begin with digits gives 0";
    gfx_seq_params_apply(&p, "dur", "10", 25.0);
    gfx_seq_params_apply(&p, "durms", "2000", 25.0);
    EXPECT_EQ(p.dur, 50) << "durms sets dur; the later one wins";
    gfx_seq_params_apply(&p, "loop_durms", "600", 25.0);
    EXPECT_EQ(p.loop_dur, 15);
    EXPECT_EQ(gfx_seq_params_apply(&p, "bogus", "1", 25.0), -1);
    gfx_seq_params_apply(&p, "durms", "99999999999", 25.0);
    EXPECT_GT(p.dur, 0) << "an enormous value saturates instead of wrapping";

    gfx_seq_params file, cmd;
    gfx_seq_params_default(&file);
    gfx_seq_params_default(&cmd);
    gfx_seq_params_apply(&file, "rep", "3", 25.0);
    gfx_seq_params_apply(&file, "start_time", "100.1", 25.0);
    gfx_seq_params_apply(&file, "path", "f%d", 25.0);
    gfx_seq_params_apply(&cmd, "layer", "2", 25.0);
    gfx_seq_params_override(&file, &cmd);
    EXPECT_EQ(file.rep, 3);
    EXPECT_EQ(file.layer, 2);
    EXPECT_EQ(file.start_sec, 100);
    EXPECT_STREQ(file.path, "f%d");
    gfx_seq_params_apply(&cmd, "start_time", "200.2", 25.0);
    gfx_seq_params_override(&file, &cmd);
    EXPECT_EQ(file.start_sec, 200);
    EXPECT_EQ(file.start_usec, 2);

    char text[] = "a=b, c\td\ne";
    char *f[8];
    ASSERT_EQ(get_cmd_fields(text, f, 8), 5);
    EXPECT_STREQ(f[3], "d");
    EXPECT_EQ(gfx_param_lookup("loop_durms"), 16);
}

} // namespace
