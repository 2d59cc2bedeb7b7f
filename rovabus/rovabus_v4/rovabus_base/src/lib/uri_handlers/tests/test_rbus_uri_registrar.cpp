/* URI patterns, the registrar's order and the binding of the URI variables at start-up. */
#include "dr/tests/rbus_dr_fixture.h"
#include "uri_handlers/rbus_uri_registrar.h"

#include <map>

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

TEST(RbusUriSpec, ParseBindsNamesAndTheRest)
{
    struct Case {
        const char *spec;
        const char *uri;
        bool match;
        std::map<std::string, std::string> names;
    } cases[] = {
        {"/box/{bid}/in/*", "/box/7/in/a/b.zip", true, {{"bid", "7"}, {"*", "a/b.zip"}}},
        {"/box/{bid}/in/*", "/box/7", false, {}},
        {"/box/{bid}/in/*", "/box/7/out/a", false, {}},
        {"/box/{bid}/in/*", "/box/7/in/", true, {{"bid", "7"}, {"*", ""}}},
        {"/box/{bid}", "/box/7/extra", true, {{"bid", "7"}}},
        {"/a/{x}y", "/a/v", true, {{"x", "v"}}},
        {"box/{bid}", "/box/7", false, {}},
        {"/g/{which}/{group}", "/g/self/12abc", true, {{"which", "self"}, {"group", "12abc"}}},
    };
    for (auto &c : cases) {
        std::unique_ptr<RbusParsedUri> p(RbusUriSpec(c.spec).parse(c.uri));
        ASSERT_EQ(c.match, p != nullptr) << c.spec << " ~ " << c.uri;
        if (!p)
            continue;
        EXPECT_EQ(c.spec, p->getUriSpec());
        EXPECT_EQ(c.uri, p->getUri());
        int n = 0;
        for (t_namevalue *e = namevalue_iterate(p->nv_list, nullptr); e; e = namevalue_iterate(p->nv_list, e))
            n++;
        EXPECT_EQ((int)c.names.size(), n) << c.spec << " ~ " << c.uri;
        for (auto &kv : c.names)
            EXPECT_EQ(kv.second, p->getValue(kv.first.c_str())) << c.spec << " ~ " << c.uri << " : " << kv.first;
    }
}

TEST(RbusUriSpec, ComponentsKeepEmptyOnes)
{
    std::vector<std::string> c;
    std::vector<size_t> idx;
    RbusUriSpec::getComponents("/a//b/", c, idx);
    EXPECT_EQ((std::vector<std::string>{"", "a", "", "b", ""}), c);
    EXPECT_EQ((std::vector<size_t>{0, 1, 3, 4, 6}), idx);
    EXPECT_EQ("x", RbusUriSpec::normalize("{x}y"));
    EXPECT_EQ("", RbusUriSpec::normalize("plain"));
}

/* A handler that only owns its parsed URI. */
struct NullHandler : RbusUriHandler {
    NullHandler(RbusComponentRegistry *reg, RbusParsedUri *parsed) : RbusUriHandler(reg, parsed) {}
    void handleRestOp(RbusRestPacketContext *) override {}
    void handleUnexpectedRestPacketTermination(RbusRestPacketContext *) override {}
};

/* A factory that records which pattern it was asked for and makes a handler when told to. */
struct RecordingFactory : RbusUriHandlerFactory {
    RecordingFactory(std::vector<std::string> &log, bool yields) : log(log), yields(yields) {}
    RbusUriHandler *create(RbusComponentRegistry *reg, RbusParsedUri *parsed) override
    {
        log.push_back(parsed->getUriSpec());
        return yields ? new NullHandler(reg, parsed) : nullptr;
    }
    std::vector<std::string> &log;
    bool yields;
};

TEST(RbusUriRegistrar, SpecsAreTriedInTextOrderUntilOneYields)
{
    std::vector<std::string> asked;
    RbusUriRegistrar reg(nullptr);
    EXPECT_EQ(1, reg.bind(new RbusUriSpec("/a/{x}"), new RecordingFactory(asked, true)));
    EXPECT_EQ(1, reg.bind(new RbusUriSpec("/a/b"), new RecordingFactory(asked, false)));
    EXPECT_EQ(0, reg.bind(new RbusUriSpec("/a/b"), new RecordingFactory(asked, true)));
    std::unique_ptr<RbusUriHandler> h(reg.getHandler("/a/b"));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ((std::vector<std::string>{"/a/b", "/a/{x}"}), asked);
    std::unique_ptr<RbusParsedUri> p(reg.createParsedUri("/a/b"));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("/a/b", p->getUriSpec());
    EXPECT_EQ(nullptr, reg.getHandler("/c"));
}

class UriLayerInit : public DrFixture {};

TEST_F(UriLayerInit, DuplicateSpecEndsTheStartUp)
{
    setenv("ROVABUS_OPS_ROVA_OUTBOX_URI", "/box/{bid}/in/*", 1);
    EXPECT_EQ(0, rbus_uri_handler_init(&ctx));
    initialized = true;
    auto lines = take_lines();
    EXPECT_TRUE(has_log(lines, "WARN", "urih", "RbusUriRegistrar : binding already exists for uri-spec(/box/{bid}/in/*)!"));
    /* the start-up stops at the duplicate: the later variables are not looked at */
    EXPECT_FALSE(has_log(lines, "WARN", "urih", "Env. var (ROVABUS_OPS_ROVA_EXEC_CMD_URI) not found!"));
    EXPECT_FALSE(has_log(lines, "INFO", "urih", "Uri handlers for ROVA initialized"));
}

TEST_F(UriLayerInit, UnsupportedLoggingModeEndsTheStartUp)
{
    log_mode = "5";
    free(ctx.log_rest_packets);
    ctx.log_rest_packets = strdup("5");
    EXPECT_EQ(0, rbus_uri_handler_init(&ctx));
    initialized = true;
}

TEST_F(UriLayerInit, GroupsSpecGetsTheGroupsHandler)
{
    /* The groups pattern is bound to the groups handler: a request with a wrong UUID changes
     * nothing and is not answered. */
    init();
    routeAll(encode(post("/box/42/groups/member/7", "uuid=any")));
    EXPECT_TRUE(opsLines().empty());
    EXPECT_EQ(0u, router->numBindings());
}

} // namespace
