#include "gfx_conf.h"
#include "gfx_pqueue.h"
#include "gfx_scnmgr.h"
#include "gfx_sceneq.h"
#include "gfx_time.h"
#include "overlay_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sys/inotify.h>

using namespace overlay_test;

namespace {

struct Item {
    long long pri;
    size_t pos;
};
int cmp(pqueue_pri_t next, pqueue_pri_t curr)
{
    return next < curr;
}
pqueue_pri_t getpri(void *a)
{
    return static_cast<Item *>(a)->pri;
}
void setpri(void *a, pqueue_pri_t p)
{
    static_cast<Item *>(a)->pri = p;
}
size_t getpos(void *a)
{
    return static_cast<Item *>(a)->pos;
}
void setpos(void *a, size_t p)
{
    static_cast<Item *>(a)->pos = p;
}

TEST(PQueue, HighestFirstGrowthRemovalAndIterationOnACopy)
{
    pqueue_t *q = pqueue_init(4, cmp, getpri, setpri, getpos, setpos);
    ASSERT_NE(q, nullptr);
    std::vector<Item> items(40);
    std::mt19937 rng(5);
    for (auto &it : items) {
        it.pri = (long long)(rng() % 25);
        ASSERT_EQ(pqueue_insert(q, &it), 0);
    }
    EXPECT_EQ(pqueue_size(q), 40u) << "grew past its first room of 4";
    EXPECT_TRUE(pqueue_is_valid(q));

    /* iteration visits highest first and may remove the visited items from the real queue */
    std::vector<size_t> positions;
    for (auto &it : items)
        positions.push_back(it.pos);
    struct Ctx {
        pqueue_t *q;
        std::vector<long long> seen;
    } ctx{q, {}};
    pqueue_iterate(
        q,
        [](void *a, void *u) {
            auto *c = static_cast<Ctx *>(u);
            auto *it = static_cast<Item *>(a);
            c->seen.push_back(it->pri);
            if (it->pri % 2)
                pqueue_remove(c->q, it);
            return 0;
        },
        &ctx);
    ASSERT_EQ(ctx.seen.size(), 40u);
    EXPECT_TRUE(std::is_sorted(ctx.seen.rbegin(), ctx.seen.rend()));
    EXPECT_TRUE(pqueue_is_valid(q));
    size_t even = (size_t)std::count_if(items.begin(), items.end(), [](const Item &i) { return i.pri % 2 == 0; });
    EXPECT_EQ(pqueue_size(q), even);

    Item top{100, 0};
    pqueue_insert(q, &top);
    EXPECT_EQ(pqueue_peek(q), &top);
    pqueue_change_priority(q, -5, &top);
    EXPECT_TRUE(pqueue_is_valid(q));
    long long last = 1000;
    while (void *p = pqueue_pop(q)) {
        EXPECT_LE(static_cast<Item *>(p)->pri, last);
        last = static_cast<Item *>(p)->pri;
    }
    EXPECT_EQ(last, -5);
    EXPECT_EQ(pqueue_pop(q), nullptr);
    pqueue_free(q);
}

TEST(TimeValues, ArithmeticCarriesAndBorrows)
{
    struct timeval a{10, 999500}, b{10, 999600}, out{77, 77};
    EXPECT_EQ(compare_timeval(&a, &b), -1);
    EXPECT_EQ(compare_timeval(&b, &a), 1);
    EXPECT_EQ(compare_timeval(&a, &a), 0);
    EXPECT_EQ(gfx_time_subtract(&a, &b, &out), -1);
    EXPECT_EQ(out.tv_sec, 77) << "untouched";
    struct timeval c{12, 100};
    ASSERT_EQ(gfx_time_subtract(&c, &a, &out), 0);
    EXPECT_EQ(out.tv_sec, 1);
    EXPECT_EQ(out.tv_usec, 600);
    gfx_time_add_ms(&a, 1, &out);
    EXPECT_EQ(out.tv_sec, 11);
    EXPECT_EQ(out.tv_usec, 500);
    gfx_time_add_ms(&a, 4294967295u, &out);
    EXPECT_EQ(out.tv_sec, 10 + 4294967 + 1);
    EXPECT_EQ(out.tv_usec, 294500);
    gfx_time_add(&a, &b, &out);
    EXPECT_EQ(out.tv_sec, 21);
    EXPECT_EQ(out.tv_usec, 999100);
}

gfx_sequence seq(int frames, int loop, int dur, int rep, int liveon = 0)
{
    gfx_sequence s{};
    s.frames = frames;
    s.loop_dur = loop;
    s.dur = dur;
    s.rep = rep;
    s.liveon = liveon;
    s.start = {1000, 0};
    return s;
}

int frame_at(const gfx_sequence &s, long ms, double fps = 25.0, int mode = 0)
{
    struct timeval t;
    gfx_time_add_ms(&s.start, (unsigned)ms, &t);
    return get_frame_num(&t, &s, fps, mode);
}

TEST(FrameNumbers, LoopsDurationsRepeatsAndModes)
{
    gfx_sequence s = seq(10, 10, 50, 2);
    struct timeval before{999, 999999};
    EXPECT_EQ(get_frame_num(&before, &s, 25.0, 0), GFX_FRAME_NOT_STARTED);
    /* rep 2, 10 images, 50 frames: 0-9, 0-9, then the last image until frame 50 */
    std::vector<int> got;
    for (int f = 0; f < 52; f++)
        got.push_back(frame_at(s, f * 40));
    for (int f = 0; f < 20; f++)
        EXPECT_EQ(got[f], f % 10) << f;
    for (int f = 20; f < 50; f++)
        EXPECT_EQ(got[f], 9) << f;
    EXPECT_EQ(got[50], GFX_FRAME_OVER);
    EXPECT_EQ(frame_at(s, 39), 0);
    EXPECT_EQ(frame_at(s, 40), 1);

    gfx_sequence forever = seq(10, 15, 0, 0);
    /* loop of 15 frames over 10 images: 0-9, 9 five more times, then 0 again */
    for (int f = 0; f < 10; f++)
        EXPECT_EQ(frame_at(forever, f * 40), f);
    for (int f = 10; f < 15; f++)
        EXPECT_EQ(frame_at(forever, f * 40), 9);
    EXPECT_EQ(frame_at(forever, 15 * 40), 0);
    EXPECT_EQ(frame_at(forever, 3600L * 1000 * 24 + 10), 0) << "a day later: 2160000 frames, a whole number of loops";

    gfx_sequence once = seq(4, 4, 0, 1);
    EXPECT_EQ(frame_at(once, 3 * 40), 3);
    EXPECT_EQ(frame_at(once, 4 * 40), GFX_FRAME_OVER) << "one loop, no duration: over";

    gfx_sequence hidden = seq(10, 10, 0, 0, 1);
    EXPECT_EQ(frame_at(hidden, 200, 25.0, 0), GFX_FRAME_HIDDEN);
    EXPECT_EQ(frame_at(hidden, 200, 25.0, 1), 5);
    hidden.stopped = 1;
    EXPECT_EQ(frame_at(hidden, 200, 25.0, 0), GFX_FRAME_OVER);

    /* 29.97 frames per second: frame 1 from 34 ms (33.4 ms are cut to frame 1 at 34) */
    gfx_sequence ntsc = seq(100, 100, 0, 0);
    EXPECT_EQ(frame_at(ntsc, 33, 29.97), 0);
    EXPECT_EQ(frame_at(ntsc, 34, 29.97), 1);
}

/* A board root with a graphics folder and an idle scene manager (the test fills scenes). */
class Scenes : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write("/etc/board.conf", "bugsdir=/opt/bugs\nsplicer_output_mode=576i\n");
        gfx_init_conf_file(root.at("/etc/board.conf").c_str());
        ASSERT_EQ(gfx_sceneq_create(GFX_SCENEQ_CAPACITY, &q), 0);
        ASSERT_EQ(gfx_scnmgr_create_idle(q, &mgr), 0);
        scene.mgr = mgr;
    }
    void TearDown() override
    {
        gfx_scene_release(&scene);
        gfx_scnmgr_destroy(mgr);
        gfx_sceneq_destroy(q);
        gfx_deinit_conf();
    }
    void image(const std::string &asset, const std::string &file, unsigned x, unsigned y, uint32_t argb)
    {
        root.mkdirs("/opt/bugs/" + asset);
        write_file(root.at("/opt/bugs/" + asset + "/" + file), solid_tga(8, 8, x, y, argb));
    }
    int add(const char *id, const char *asset, const char *pattern, int frames, int layer, int prio, int dur = 0,
            int rep = 0)
    {
        gfx_seq_params p;
        gfx_seq_params_default(&p);
        snprintf(p.seq_id, sizeof p.seq_id, "%s", id);
        snprintf(p.assetid, sizeof p.assetid, "%s", asset);
        snprintf(p.path, sizeof p.path, "/opt/bugs/%s/%s", asset, pattern);
        p.frames = frames;
        p.layer = layer;
        p.prio = prio;
        p.dur = dur;
        p.rep = rep;
        p.start_sec = kStart;
        return gfx_scnmgr_add_sequence(mgr, &p);
    }
    /* fills the scene for a display time given from the start time (the 160 ms lead
     * included: frame 0 at 160 ms) */
    void fill(long ms)
    {
        struct timeval base{kStart, 0};
        gfx_time_add_ms(&base, (unsigned)ms, &scene.display_time);
        gfx_scnmgr_fill_scene(mgr, &scene);
    }
    static constexpr long kStart = 2000000000;
    TempRoot root;
    gfx_sceneq *q = nullptr;
    gfx_scnmgr *mgr = nullptr;
    gfx_scene scene{};
};

TEST_F(Scenes, AddChecksAndLimits)
{
    gfx_seq_params p;
    gfx_seq_params_default(&p);
    snprintf(p.seq_id, sizeof p.seq_id, "s");
    snprintf(p.path, sizeof p.path, "/opt/bugs/x/%%d.tga");
    p.layer = 0;
    EXPECT_EQ(gfx_scnmgr_add_sequence(mgr, &p), -22) << "frames and enframe missing";
    p.stframe = 10;
    p.enframe = 19;
    ASSERT_EQ(gfx_scnmgr_add_sequence(mgr, &p), 0);
    gfx_sequence s[GFX_MAX_SEQUENCES + 1];
    ASSERT_EQ(gfx_scnmgr_snapshot(mgr, s, GFX_MAX_SEQUENCES + 1), 1);
    EXPECT_EQ(s[0].frames, 10);
    EXPECT_EQ(s[0].stframe, 10);
    EXPECT_EQ(s[0].loop_dur, 10);
    EXPECT_EQ(s[0].last_frame, -1);
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval lead;
    ASSERT_EQ(gfx_time_subtract(&s[0].start, &now, &lead), 0) << "starts 160 ms from now";
    EXPECT_LE(lead.tv_sec * 1000 + lead.tv_usec / 1000, 160);

    struct Bad {
        const char *what;
        int frames, stframe, enframe, loop, layer;
    } bad[] = {
        {"layer 3", 5, -1, -1, -1, 3},
        {"layer -1", 5, -1, -1, -1, -1},
        {"no images", 0, -1, -1, -1, 0},
        {"enframe before stframe", -1, 9, 3, -1, 0},
        {"loop of 0 frames", 5, -1, -1, 0, 0},
        {"negative loop", 5, -1, -1, -7, 0},
    };
    for (const auto &b : bad) {
        gfx_seq_params x = p;
        x.frames = b.frames;
        x.stframe = b.stframe;
        x.enframe = b.enframe;
        x.loop_dur = b.loop;
        x.layer = b.layer;
        EXPECT_EQ(gfx_scnmgr_add_sequence(mgr, &x), -22) << b.what;
    }
    gfx_seq_params fmt = p;
    snprintf(fmt.path, sizeof fmt.path, "/opt/bugs/x/%%s%%d.tga");
    EXPECT_EQ(gfx_scnmgr_add_sequence(mgr, &fmt), -22) << "only one integer conversion";

    p.layer = 2; /* accepted in every mode */
    for (int i = 1; i < GFX_MAX_SEQUENCES; i++)
        ASSERT_EQ(gfx_scnmgr_add_sequence(mgr, &p), 0) << i;
    EXPECT_EQ(gfx_scnmgr_add_sequence(mgr, &p), -16) << "the 21st";
    EXPECT_EQ(gfx_scnmgr_snapshot(mgr, s, GFX_MAX_SEQUENCES + 1), GFX_MAX_SEQUENCES);
}

TEST_F(Scenes, ChangedLayersAreFilledInPriorityOrder)
{
    for (int i = 0; i < 3; i++)
        image("a", "a_0" + std::to_string(i) + ".tga", 10, 10, 0xFF0000A0u + (uint32_t)i);
    image("b", "b_00.tga", 12, 12, 0xFF0000B0u);
    image("c", "c_00.tga", 30, 30, 0xFF0000C0u);
    ASSERT_EQ(add("A", "a", "a_%02d.tga", 3, 1, 3), 0);
    ASSERT_EQ(add("B", "b", "b_%02d.tga", 1, 1, 7), 0);
    ASSERT_EQ(add("C", "c", "c_%02d.tga", 2, 0, 1, 0, 0), 0); /* its second file is missing */

    fill(100);
    EXPECT_EQ(scene.num_images, 0) << "nothing before the start";
    EXPECT_EQ(scene.redraw[0] + scene.redraw[1] + scene.redraw[2], 0);

    fill(160);
    EXPECT_EQ(scene.redraw[0], 1);
    EXPECT_EQ(scene.redraw[1], 1);
    EXPECT_EQ(scene.redraw[2], 0);
    ASSERT_EQ(scene.num_images, 3);
    EXPECT_EQ(scene.images[0].pixels[0], 0xFF0000B0u) << "highest priority first";
    EXPECT_EQ(scene.images[0].x, 12);
    EXPECT_EQ(scene.images[0].layer, 1);
    EXPECT_EQ(scene.images[1].pixels[0], 0xFF0000A0u);
    EXPECT_EQ(scene.images[1].width, 8);
    EXPECT_EQ(scene.images[2].pixels[0], 0xFF0000C0u);
    EXPECT_EQ(scene.images[2].layer, 0);

    fill(199);
    EXPECT_EQ(scene.num_images, 0) << "no image changed";

    fill(200);
    ASSERT_EQ(scene.num_images, 3) << "every sequence of a changed layer is drawn again";
    EXPECT_EQ(scene.images[1].pixels[0], 0xFF0000A1u);
    EXPECT_EQ(scene.images[2].pixels, nullptr) << "the missing file keeps its entry, without pixels";
    EXPECT_EQ(scene.images[2].layer, 0);

    /* a stop ends the sequence at the next scene and redraws its layer without it */
    gfx_scnmgr_remove_sequence(mgr, "B");
    fill(240);
    EXPECT_EQ(scene.redraw[1], 1);
    ASSERT_EQ(scene.num_images, 2);
    EXPECT_EQ(scene.images[0].pixels[0], 0xFF0000A2u);
    gfx_sequence s[4];
    EXPECT_EQ(gfx_scnmgr_snapshot(mgr, s, 4), 2);

    /* hidden in the other live-on mode */
    gfx_scnmgr_set_mode(mgr, 1);
    fill(280);
    EXPECT_EQ(scene.num_images, 0);
    EXPECT_EQ(scene.redraw[0] + scene.redraw[1], 2);
}

TEST_F(Scenes, ImagesLinkedOutOfTheGraphicsFolderAreNeverOpened)
{
    root.mkdirs("/etc");
    write_file(root.at("/etc/secret.tga"), solid_tga(8, 8, 0, 0, 0xFFFF0000u));
    image("d", "d_1.tga", 0, 0, 0xFF00FF00u);
    ASSERT_EQ(symlink(root.at("/etc/secret.tga").c_str(), root.at("/opt/bugs/d/d_0.tga").c_str()), 0);
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, root.at("/etc").c_str(), IN_OPEN), 0);
    ASSERT_EQ(add("D", "d", "d_%d.tga", 2, 0, 1), 0);
    fill(160);
    ASSERT_EQ(scene.num_images, 1);
    EXPECT_EQ(scene.images[0].pixels, nullptr);
    fill(200);
    ASSERT_EQ(scene.num_images, 1);
    ASSERT_NE(scene.images[0].pixels, nullptr);
    EXPECT_EQ(scene.images[0].pixels[0], 0xFF00FF00u);
    char buf[4096];
    EXPECT_LT(read(in, buf, sizeof buf), 0) << "a file outside the graphics folder was opened";
    close(in);
}

TEST_F(Scenes, SequencesEndAfterTheirDurationOrRepeats)
{
    image("e", "e_0.tga", 0, 0, 0xFF000001u);
    image("e", "e_1.tga", 0, 0, 0xFF000002u);
    ASSERT_EQ(add("byDur", "e", "e_%d.tga", 2, 0, 1, /*dur*/ 3, /*rep*/ 0), 0);
    ASSERT_EQ(add("byRep", "e", "e_%d.tga", 2, 1, 1, /*dur*/ 0, /*rep*/ 2), 0);
    std::vector<int> l0, l1;
    for (int f = 0; f < 6; f++) {
        fill(160 + f * 40);
        int a = -1, b = -1;
        for (int i = 0; i < scene.num_images; i++) {
            int v = scene.images[i].pixels ? (int)(scene.images[i].pixels[0] & 0xFF) : -1;
            (scene.images[i].layer == 0 ? a : b) = v;
        }
        l0.push_back(scene.redraw[0] ? a : -9);
        l1.push_back(scene.redraw[1] ? b : -9);
    }
    /* -9: the layer did not change; -1: redrawn empty */
    EXPECT_EQ(l0, (std::vector<int>{1, 2, 1, -1, -9, -9}));
    EXPECT_EQ(l1, (std::vector<int>{1, 2, 1, 2, -1, -9}));
    gfx_sequence s[2];
    EXPECT_EQ(gfx_scnmgr_snapshot(mgr, s, 2), 0) << "both removed";
}

} // namespace
