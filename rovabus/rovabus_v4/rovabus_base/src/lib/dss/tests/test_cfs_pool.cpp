/* The session pool of rbus_cfs (file size, growth, round robin, repair at load), the session
 * index (deadline order, stale walk) and the path and name parsers. */
#include "dss/cfs_session.h"
#include "dss/cfs_session_pool.h"

#include "utils/tests/rbus_log_capture.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <vector>

using rbus_test::read_file;
using rbus_test::TempDir;
using rbus_test::write_file;

namespace {

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::string text = read_file(path), cur;
    for (char ch : text) {
        if (ch == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    return out;
}

/* The line without its time field ("TAG L <time> rest" -> "TAG L rest"). */
std::string without_time(const std::string &line)
{
    size_t a = line.find(' ', line.find(' ') + 1);
    size_t b = line.find(' ', a + 1);
    return line.substr(0, a) + (b == std::string::npos ? "" : line.substr(b));
}

std::vector<std::string> tagged(const std::string &path, const std::string &tag)
{
    std::vector<std::string> out;
    for (auto &l : lines_of(path))
        if (l.compare(0, tag.size(), tag) == 0)
            out.push_back(without_time(l));
    return out;
}

std::string session(const std::string &tag, long deadline)
{
    return "rbusS--" + tag + "-d-" + std::to_string(deadline) + "-p-1";
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class CfsPool : public ::testing::Test {
protected:
    TempDir dir;
    std::string root = dir / "root";
    std::string pool = dir / "pool";
    std::string tracker = dir / "tracker";
    std::string fail = dir / "fail";

    void SetUp() override
    {
        mkdir(root.c_str(), 0755);
        write_file(pool, "");
        memset(&g_cfs_ctx, 0, sizeof g_cfs_ctx);
        t_cfs_context &c = g_cfs_ctx;
        c.cfg_cfs_root_folder = strdup(root.c_str());
        c.cfg_session_on_disk = strdup(pool.c_str());
        c.cfg_fail_path = strdup(fail.c_str());
        c.cfg_over_path = strdup((dir / "over").c_str());
        c.cfg_cancel_path = strdup((dir / "cancel").c_str());
        c.cfg_session_prefix = strdup("rbusS--");
        c.cfg_rm_nice_value = strdup("0");
        c.cfg_unzip_nice_value = strdup("0");
        c.cfg_md5sum_nice_value = strdup("0");
        c.alloc_quanta = 4;
        c.xfer_delay = 10;
        c.tracker_fp = fopen(tracker.c_str(), "a");
        cfs_utilfnxs_init();
    }

    void TearDown() override
    {
        t_cfs_context &c = g_cfs_ctx;
        cfs_clear_session_hash();
        if (c.mmapA_obj)
            cfs_uninit_session_context_allocator();
        fclose(c.tracker_fp);
        for (char *p : {c.cfg_cfs_root_folder, c.cfg_session_on_disk, c.cfg_fail_path, c.cfg_over_path,
                        c.cfg_cancel_path, c.cfg_session_prefix, c.cfg_rm_nice_value, c.cfg_unzip_nice_value,
                        c.cfg_md5sum_nice_value})
            free(p);
        memset(&g_cfs_ctx, 0, sizeof g_cfs_ctx);
    }

    void restart()
    {
        cfs_clear_session_hash();
        cfs_uninit_session_context_allocator();
        cfs_init_session_context_allocator();
    }

    std::vector<std::string> index_order()
    {
        std::vector<std::string> names;
        for (t_cfs_session_node *n = g_cfs_ctx.session_hash; n; n = static_cast<t_cfs_session_node *>(n->hh.next))
            names.push_back(n->sc->session_name);
        return names;
    }
};

} // namespace

TEST_F(CfsPool, EmptyFileBecomesAPoolAndIsLoadedAtRestart)
{
    cfs_init_session_context_allocator();
    EXPECT_EQ(read_file(pool), std::string(4 * 928 + 1, '\0'));
    EXPECT_EQ(g_cfs_ctx.num_total_sessions, 4);
    EXPECT_EQ(tagged(tracker, "CFSAALCM"), std::vector<std::string>{"CFSAALCM I 4"});
    EXPECT_EQ(tagged(tracker, "CFSABGNS"), std::vector<std::string>{"CFSABGNS I 0"});
    restart();
    EXPECT_EQ(tagged(tracker, "CFSALDCM"), std::vector<std::string>{"CFSALDCM I 4"});
    EXPECT_EQ(file_size(pool), 3713);
}

TEST_F(CfsPool, FifthSessionGrowsThePoolAndKeepsTheOthers)
{
    cfs_init_session_context_allocator();
    long dl = time(nullptr) + 1000;
    for (int i = 0; i < 4; i++) {
        t_cfs_session_context *sc = get_session_context(session("s" + std::to_string(i), dl + i).c_str(), 1);
        snprintf(sc->dest_path, sizeof sc->dest_path, "/dest/%d", i);
    }
    t_cfs_session_context *fifth = get_session_context(session("s4", dl + 4).c_str(), 1);
    EXPECT_EQ(file_size(pool), 7425);
    EXPECT_EQ(g_cfs_ctx.num_total_sessions, 8);
    EXPECT_EQ(fifth, &g_cfs_ctx.session_arr[4]);
    for (int i = 0; i < 4; i++) {
        t_cfs_session_context *sc = get_session_context(session("s" + std::to_string(i), dl + i).c_str(), 0);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc, &g_cfs_ctx.session_arr[i]);
        EXPECT_EQ(std::string(sc->dest_path), "/dest/" + std::to_string(i));
    }
    EXPECT_EQ(g_cfs_ctx.num_active_sessions, 5);
    struct stat st;
    EXPECT_EQ(stat((root + "/hold/" + session("s4", dl + 4)).c_str(), &st), 0) << "hold folder made with the session";
}

TEST_F(CfsPool, RecordsAreTakenRoundRobin)
{
    cfs_init_session_context_allocator();
    t_cfs_session_context *a = cfs_alloc_session_context();
    t_cfs_session_context *b = cfs_alloc_session_context();
    EXPECT_EQ(a, &g_cfs_ctx.session_arr[0]);
    EXPECT_EQ(b, &g_cfs_ctx.session_arr[1]);
    cfs_release_session_context(a);
    EXPECT_EQ(cfs_alloc_session_context(), &g_cfs_ctx.session_arr[2]);
    EXPECT_EQ(read_file(pool).substr(0, 928), std::string(928, '\0')) << "a released record is zeroed on disk";
}

TEST_F(CfsPool, IndexKeepsDeadlineOrderAlsoAfterRestart)
{
    cfs_init_session_context_allocator();
    long now = time(nullptr);
    const std::vector<std::pair<std::string, long>> made = {
        {"c", now + 300}, {"a1", now + 100}, {"b", now + 200}, {"a2", now + 100}};
    for (auto &m : made)
        get_session_context(session(m.first, m.second).c_str(), 1);
    const std::vector<std::string> expected = {session("a1", now + 100), session("a2", now + 100),
                                               session("b", now + 200), session("c", now + 300)};
    EXPECT_EQ(index_order(), expected);
    restart();
    EXPECT_EQ(index_order(), expected);
}

TEST_F(CfsPool, StaleWalkDeletesExpiredSessionsInDeadlineOrder)
{
    cfs_init_session_context_allocator();
    long now = time(nullptr);
    std::string late2 = session("late2", now - 50), late1 = session("late1", now - 100),
                live = session("live", now + 1000);
    for (auto &s : {late2, live, late1})
        get_session_context(s.c_str(), 1);
    mkdir((root + "/" + late1).c_str(), 0755);
    cfs_delete_stale_sessions();
    EXPECT_EQ(index_order(), std::vector<std::string>{live});
    EXPECT_EQ(tagged(tracker, "CFSNENDS"), (std::vector<std::string>{"CFSNENDS D " + std::to_string(now - 100) +
                                                                         " " + late1,
                                                                     "CFSNENDS D " + std::to_string(now - 50) +
                                                                         " " + late2}));
    /* no metadata was read: the third field is empty */
    auto fails = lines_of(fail);
    ASSERT_EQ(fails.size(), 2u);
    EXPECT_EQ(fails[0].substr(0, late1.size() + 1), late1 + ",");
    EXPECT_EQ(fails[0].back(), ',');
    struct stat st;
    EXPECT_NE(stat((root + "/" + late1).c_str(), &st), 0);
    EXPECT_NE(stat((root + "/hold/" + late1).c_str(), &st), 0);
    EXPECT_EQ(g_cfs_ctx.num_active_sessions, 1);
}

TEST_F(CfsPool, CountsAreRepairedFromTheMarkersAtLoad)
{
    rbus_test::start_capture("<cfs> ");
    cfs_init_session_context_allocator();
    std::string name = session("rep", time(nullptr) + 1000);
    t_cfs_session_context *sc = get_session_context(name.c_str(), 1);
    sc->curr_num_files = 3;
    std::string hold = root + "/hold/" + name;
    write_file(hold + "/a.segment_processed", "");
    write_file(hold + "/b.segment_processed", "");
    write_file(hold + "/c.segment_processed.not", "");
    restart();
    EXPECT_EQ(get_session_context(name.c_str(), 0)->curr_num_files, 2);
    auto lines = rbus_test::take_lines();
    EXPECT_TRUE(rbus_test::has_line(lines, ",WARN, com.telvo.rova.rovabus.cfs, <cfs> Mismatch in current number of "
                                           "files:3 and segment processed files:2 for session " +
                                               name + ". Making amends!\n"))
        << (lines.empty() ? "" : lines.back());
    rbus_log_uninit();
}

TEST(CfsNames, DeadlineIsTheNumberAfterTheFirstDMarker)
{
    const std::pair<const char *, int32_t> cases[] = {
        {"rbusS--x-d-1700000000-p-3", 1700000000},
        {"x-p-1-d-55", 55},       /* "-p-" before "-d-" does not matter */
        {"x-d-12abc-p-", 12},     /* up to the first non-digit */
        {"x-d--7-p-", -7},
        {"x-d-9-d-8-p-", 9},      /* the first "-d-" */
        {"x-d-5", 0},             /* no "-p-" */
        {"x-d-p-", 0},            /* no number */
        {"plain", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(get_session_deadline(c.first), c.second) << c.first;
}

TEST(CfsNames, IncomingPathsAreParsedOrRefused)
{
    memset(&g_cfs_ctx, 0, sizeof g_cfs_ctx);
    g_cfs_ctx.cfg_cfs_root_folder = const_cast<char *>("/data/cfs");
    cfs_utilfnxs_init();
    struct Case {
        const char *path;
        bool ok;
        const char *session = nullptr, *rev = nullptr, *name = nullptr, *folder = nullptr;
        int32_t rev_num = 0;
    };
    const std::string long_name(89, 's');
    const std::string too_long = "/data/cfs/s/1/" + std::string(500, 'n') + ".zip";
    const std::string long_session = "/data/cfs/" + long_name + "/1/a.zip";
    const Case cases[] = {
        {"/data/cfs/sess/12/part.a.zip", true, "sess", "12", "part.a", "/data/cfs/sess", 12},
        {"/data/cfs/sess/ 7x/p.zip", true, "sess", " 7x", "p", "/data/cfs/sess", 7},
        {"/data/cfs/sess/12/part.zipx", false},
        {"/data/cfs/sess/12/part", false},
        {"/data/cfs/sess/rev/p.zip", false},
        {"p.zip", false},
        {"/p.zip", false},
        {"/12/p.zip", false},
        {"sess/12/p.zip", false},
        {"/data/cfs/sess/12/.zip", false},
        {too_long.c_str(), false},
        {long_session.c_str(), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(cfs_parse_incoming_path(c.path), c.ok);
        if (!c.ok) {
            EXPECT_EQ(g_cfs_ctx.session_name, nullptr);
            continue;
        }
        EXPECT_STREQ(g_cfs_ctx.session_name, c.session);
        EXPECT_STREQ(g_cfs_ctx.rev_number, c.rev);
        EXPECT_STREQ(g_cfs_ctx.bare_base_name, c.name);
        EXPECT_STREQ(g_cfs_ctx.incoming_session_folder, c.folder);
        EXPECT_EQ(g_cfs_ctx.rev, c.rev_num);
        cfs_release_incoming_path_refs();
    }

    EXPECT_TRUE(cfs_is_incoming_session_folder_valid("/data/cfs/sess"));
    EXPECT_FALSE(cfs_is_incoming_session_folder_valid("/data/cfs/a/sess"));
    EXPECT_FALSE(cfs_is_incoming_session_folder_valid("/data/cfsx/sess"));
    EXPECT_FALSE(cfs_is_incoming_session_folder_valid("/data/cf"));
    EXPECT_TRUE(cfs_ends_with("a.segment_processed", ".segment_processed"));
    EXPECT_FALSE(cfs_ends_with("x", ".segment_processed"));
    EXPECT_FALSE(cfs_ends_with(nullptr, "x"));
    memset(&g_cfs_ctx, 0, sizeof g_cfs_ctx);
}

TEST(CfsNamesDeathTest, ScratchBufferHasOneHolder)
{
    EXPECT_DEATH(
        {
            cfs_alloc_temp_buffer(10);
            cfs_alloc_temp_buffer(10);
        },
        "");
    EXPECT_DEATH(cfs_alloc_temp_buffer(1025), "");
    EXPECT_DEATH(cfs_release_temp_buffer(nullptr), "");
}
