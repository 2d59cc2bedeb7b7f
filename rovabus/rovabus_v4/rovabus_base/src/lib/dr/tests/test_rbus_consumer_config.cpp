/* The consumer configuration: id folders, UUID checks, group changes, the URI mapping
 * (with the refusal of paths that would leave their folder) and the logging modes. */
#include "dr/rbus_consumer_config.h"
#include "dr/tests/rbus_dr_fixture.h"

#include <algorithm>
#include <dirent.h>
#include <set>

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

std::set<std::string> entries(const std::string &folder)
{
    std::set<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.insert(e->d_name);
    closedir(d);
    return out;
}

class ConsumerConfig : public DrFixture {
protected:
    std::unique_ptr<RbusConsumerConfig> make() { return std::make_unique<RbusConsumerConfig>(&ctx); }
};

TEST_F(ConsumerConfig, IdFoldersReadLeadingDigits)
{
    unlink(path("selfid/42").c_str());
    write_file(path("selfid/abc"), "");
    write_file(path("selfid/12"), "");
    unlink(path("groups/42").c_str());
    for (const char *g : {"0", "1", "7x", "12"})
        write_file(path("groups/") + g, "");
    auto cfg = make();
    EXPECT_EQ(12u, cfg->getBoxId());
    EXPECT_STREQ("12", ctx.bid);
    std::vector<uint32_t> ids(cfg->getGroupIds(), cfg->getGroupIds() + cfg->getNumGroupIds());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<uint32_t>{1, 7, 12}), ids);
    EXPECT_TRUE(cfg->isAMemberGroup(1));
    EXPECT_TRUE(cfg->isAMemberGroup(7));
    EXPECT_FALSE(cfg->isAMemberGroup(0));
    EXPECT_FALSE(cfg->isAMemberGroup(9));
}

TEST_F(ConsumerConfig, EmptyFoldersGetTheUniversalIds)
{
    unlink(path("selfid/42").c_str());
    unlink(path("groups/42").c_str());
    auto cfg = make();
    EXPECT_EQ(1u, cfg->getBoxId());
    EXPECT_EQ((std::set<std::string>{"1"}), entries(path("selfid")));
    EXPECT_EQ((std::set<std::string>{"1"}), entries(path("groups")));
}

TEST_F(ConsumerConfig, GroupFolderGetsTheBoxIdOnFirstRehash)
{
    unlink(path("groups/42").c_str());
    auto cfg = make();
    EXPECT_EQ((std::set<std::string>{"42"}), entries(path("groups")));
    EXPECT_TRUE(cfg->isAMemberGroup(42));
}

TEST_F(ConsumerConfig, UuidChecksNeverLogTheUuid)
{
    auto cfg = make();
    const std::string uuid = "0123456789abcdef";
    struct Case {
        std::string text;
        bool exact;
        bool result;
    } cases[] = {
        {"uuid=" + uuid, true, true},
        {"uuid=" + uuid, false, true},
        {"uuid=any", false, true},
        {"uuid=any", true, false},
        {"uuid=0123456789abcdeX", false, false},
        {"uuid=" + uuid + "0", false, false},
        {uuid, false, false},
        {"uuid=", false, false},
    };
    take_lines();
    for (auto &c : cases)
        EXPECT_EQ(c.result, cfg->UUIDMatches(c.text.data(), (int)c.text.size(), c.exact)) << c.text;
    EXPECT_TRUE(cfg->UUIDMatches(nullptr, 0, false));
    EXPECT_FALSE(cfg->UUIDMatches(nullptr, 0, true));
    auto lines = take_lines();
    EXPECT_EQ(4u, lines.size());
    for (auto &l : lines) {
        EXPECT_EQ(std::string::npos, l.find("0123456789abcde")) << l;
        EXPECT_EQ(std::string::npos, l.find("456789")) << l;
    }
    const std::string sig = "bool RbusConsumerConfig::UUIDMatches(const char*, int, bool)";
    EXPECT_TRUE(has_log(lines, "ERROR", "urih", sig + " : incoming_uuid=<16 chars>,box_uuid=<16 chars>: id mismatch"));
    EXPECT_TRUE(
        has_log(lines, "ERROR", "urih", sig + " : incoming_uuid=<17 chars>,box_uuid=<16 chars>: length mismatch"));
    EXPECT_TRUE(has_log(lines, "ERROR", "urih", sig + " : incoming_uuid_str=(<16 chars>): missing '='"));
}

TEST_F(ConsumerConfig, MemberGroupChanges)
{
    auto cfg = make();
    const std::string any = "u=any";
    cfg->modGroupId(false, 12, true, any.data(), (int)any.size());
    EXPECT_TRUE(cfg->isAMemberGroup(12));
    EXPECT_EQ((std::set<std::string>{"42", "12"}), entries(path("groups")));

    take_lines();
    cfg->modGroupId(false, 42, false, any.data(), (int)any.size());
    EXPECT_TRUE(any_log_contains(take_lines(), "member group operation not allowed as group_id(42) matches box_id(42)"));
    EXPECT_EQ((std::set<std::string>{"42", "12"}), entries(path("groups")));

    const std::string wrong = "u=ffffffffffffffff";
    cfg->modGroupId(false, 12, false, wrong.data(), (int)wrong.size());
    EXPECT_TRUE(cfg->isAMemberGroup(12));
    const std::string right = "u=0123456789abcdef";
    cfg->modGroupId(false, 12, false, right.data(), (int)right.size());
    EXPECT_FALSE(cfg->isAMemberGroup(12));
    EXPECT_EQ((std::set<std::string>{"42"}), entries(path("groups")));
}

TEST_F(ConsumerConfig, SelfIdChangeNeedsTheRealUuidAndDropsMemberGroups)
{
    write_file(path("groups/12"), "");
    auto cfg = make();
    const std::string any = "u=any";
    take_lines();
    cfg->modGroupId(true, 7, true, any.data(), (int)any.size());
    EXPECT_EQ(42u, cfg->getBoxId());
    EXPECT_TRUE(take_lines().empty());

    const std::string right = "u=0123456789abcdef";
    cfg->modGroupId(true, 7, true, right.data(), (int)right.size());
    EXPECT_EQ(7u, cfg->getBoxId());
    EXPECT_STREQ("7", ctx.bid);
    EXPECT_EQ((std::set<std::string>{"7"}), entries(path("selfid")));
    EXPECT_EQ((std::set<std::string>{"7", "1"}), entries(path("groups")));
}

/* An id file that stays would keep the old id in force: emptying an id folder fails when an
 * entry cannot be removed (a non-empty folder in its place), and the self-id change stops. */
using ConsumerConfigDeathTest = ConsumerConfig;
TEST_F(ConsumerConfigDeathTest, AnIdFileThatCannotBeRemovedIsFatal)
{
    struct Case {
        const char *folder;
        const char *text; /* of the failed check */
    } cases[] = {{"selfid", "rbus_delete_bid"}, {"groups", "rbus_remove_all_gids"}};
    const std::string right = "u=0123456789abcdef";
    for (const Case &c : cases) {
        const std::string stuck = path(c.folder) + "/stuck";
        mkdir(stuck.c_str(), 0777);
        write_file(stuck + "/keep", "");
        write_file(path(c.folder) + "/5", "");
        EXPECT_EQ(0, rbus_remove_all_gids(path(c.folder).c_str())) << c.folder;
        EXPECT_EQ((std::set<std::string>{"stuck"}), entries(path(c.folder))) << "the others are removed all the same";
        write_file(path(c.folder) + "/42", "");
        auto cfg = make();
        EXPECT_DEATH(cfg->modGroupId(true, 7, true, right.data(), (int)right.size()), c.text) << c.folder;
        /* the same change goes through once the entry can be removed */
        unlink((stuck + "/keep").c_str());
        rmdir(stuck.c_str());
        write_file(path("selfid/42"), "");
        write_file(path("groups/42"), "");
        cfg = make();
        cfg->modGroupId(true, 7, true, right.data(), (int)right.size());
        EXPECT_EQ(7u, cfg->getBoxId());
        EXPECT_EQ((std::set<std::string>{"7"}), entries(path("selfid")));
        EXPECT_EQ((std::set<std::string>{"7", "1"}), entries(path("groups")));
        EXPECT_EQ(3, rbus_delete_bid(path("selfid").c_str())) << "., .. and 7";
        EXPECT_EQ(4, rbus_remove_all_gids(path("groups").c_str())) << "., .., 7 and 1";
        write_file(path("selfid/42"), "");
        write_file(path("groups/42"), "");
    }
}

TEST_F(ConsumerConfig, LoggingModes)
{
    struct Case {
        const char *mode;
        int level, always, content;
    } cases[] = {{":default:", 0, 0, 0}, {"1", 1, 1, 0}, {"2", 2, 1, 1}, {"3", 3, 0, 0}, {"4", 4, 0, 1}};
    for (auto &c : cases) {
        free(ctx.log_rest_packets);
        ctx.log_rest_packets = strdup(c.mode);
        auto cfg = make();
        EXPECT_TRUE(cfg->isConsistent());
        EXPECT_EQ(c.level, ctx.b_log_rest_packets) << c.mode;
        EXPECT_EQ(c.always, ctx.b_log_rest_packets_always) << c.mode;
        EXPECT_EQ(c.content, ctx.b_log_rest_packets_with_content) << c.mode;
        EXPECT_NE(nullptr, ctx.log_rest_packet_buffer);
        EXPECT_EQ(600, ctx.log_rest_packet_buffer_size);
    }
}

TEST_F(ConsumerConfig, DefaultParameterFilesAreJoined)
{
    write_file(path("getresp_def"), "a=1,\\\nb=2\n\nc=3");
    unlink(path("post_def").c_str());
    auto cfg = make();
    EXPECT_EQ("a=1,b=2c=3", cfg->getDefaultGetResponseParams());
    EXPECT_EQ("", cfg->getDefaultPostAckParams());
}

class UriMapping : public DrFixture {
protected:
    std::string map(const std::string &uri)
    {
        char out[RBUS_MAPPED_PATH_LEN];
        const char *r = rbus_get_mapped_path(uri.c_str(), path("map2").c_str(), out, sizeof out);
        return r ? r : "<none>";
    }
    t_rbus_map_result status(const std::string &uri)
    {
        char out[RBUS_MAPPED_PATH_LEN];
        return rbus_map_uri_path(uri.data(), uri.size(), path("map2").c_str(), out, sizeof out, nullptr);
    }
};

TEST_F(UriMapping, LongestFolderOrExactEntry)
{
    write_file(path("map2"), "  # comment\n\n/in/, /data/in/\n/in/a/ ,/data/a/\n/in/a/b/f.zip, /x/exact.zip\n"
                             "/noslash/, target\n/out/,/data/out/file-part\n");
    EXPECT_EQ("/data/a/b/g.zip", map("/in/a/b/g.zip"));
    EXPECT_EQ("/x/exact.zip", map("/in/a/b/f.zip"));
    EXPECT_EQ("/data/in/z.zip", map("/in/z.zip"));
    EXPECT_EQ("/data/out/q", map("/out/q"));
    EXPECT_EQ("<none>", map("/noslash/q"));
    EXPECT_EQ("<none>", map("/other/q"));
    EXPECT_EQ("<none>", map("noslash"));

    write_file(path("map2"), "# only comments\n   # here\n");
    EXPECT_EQ("<none>", map("/in/z.zip"));
    free(ctx.uri_mapping_file);
    ctx.uri_mapping_file = strdup(path("map2").c_str());
    EXPECT_EQ("", std::make_unique<RbusConsumerConfig>(&ctx)->getMappedPath("/in/z.zip", "s"));
}

TEST_F(UriMapping, PathsLeavingTheirFolderAreRefused)
{
    write_file(path("map2"), "/in/, /data/in/\n/in/exact, /data/exact\n");
    struct Case {
        std::string uri;
        t_rbus_map_result r;
    } cases[] = {
        {"/in/a/b.zip", RBUS_MAP_OK},
        {"/in/..x/b.zip", RBUS_MAP_OK},
        {"/in/a..b", RBUS_MAP_OK},
        {"/in/../etc/passwd", RBUS_MAP_UNSAFE},
        {"/in/a/../../etc/passwd", RBUS_MAP_UNSAFE},
        {"/in/a/..", RBUS_MAP_UNSAFE},
        {"/in/./a", RBUS_MAP_UNSAFE},
        {"/in/a/.", RBUS_MAP_UNSAFE},
        {"/in/a\\..\\b", RBUS_MAP_UNSAFE},
        {"/in/a\nb", RBUS_MAP_UNSAFE},
        {std::string("/in/a\0/../b", 11), RBUS_MAP_UNSAFE},
        {"/in/exact", RBUS_MAP_OK},
        {"/elsewhere/../in/a", RBUS_MAP_NONE},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.r, status(c.uri)) << c.uri;
}

} // namespace
