/* The command handlers (exec, checked exec, exec-get) and the groups handler, routed through
 * the real router, registrar and answerer of a box in a temporary folder. */
#include "dr/tests/rbus_dr_fixture.h"
#include "uri_handlers/rbus_cmd_uri_handlers.h"
#include "uri_handlers/rbus_groups_uri_handler.h"

#include <chrono>
#include <thread>
#include <unistd.h>

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

/* Polls until `cond` holds, at most `ms` milliseconds. */
template <typename F> bool eventually(F cond, int ms = 5000)
{
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

/* Binds the handlers under test to their URI patterns, whatever the factory table holds. */
class TestFactory : public RbusUriHandlerFactory {
public:
    explicit TestFactory(t_rbus_uri_handler_maker maker) : maker(maker) {}
    RbusUriHandler *create(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri) override
    {
        return maker(comp_reg, parsed_uri);
    }

private:
    t_rbus_uri_handler_maker maker;
};

class CmdHandlers : public DrFixture {
protected:
    void SetUp() override
    {
        DrFixture::SetUp();
        unsetenv("ROVABUS_OPS_ROVA_GROUPS_URI");
        mkdir(path("ips").c_str(), 0777);
        mkdir(path("tmp").c_str(), 0777);
        mkdir(path("outside").c_str(), 0777);
        setenv(ROVABUS_OPS_TEMPFILE_DIR_ENV, path("tmp").c_str(), 1);
        write_file(path("mapping"), "/box/42/in/, " + path("inbox") + "/\n/box/42/ips/, " + path("ips") +
                                        "/\n/box/42/exec/run-me, " + path("run-me.sh") +
                                        "\n/box/42/ips/gone/, " + path("missing") + "/\n");
        /* the check-and-exec script: notes the path it was given */
        write_file(path("check.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/checked\"\n");
        chmod(path("check.sh").c_str(), 0755);
        write_file(path("run-me.sh"), "#!/bin/sh\nprintf 'ran %s' \"$1\" > \"$(dirname \"$0\")/ran\"\n");
        chmod(path("run-me.sh").c_str(), 0755);
        ctx.fifo_dr_remote_cmd_nice_value = strdup("5");
        ctx.exec_ips_uri_root = strdup("/box/42/ips/");
        ctx.check_n_exec_path = strdup(path("check.sh").c_str());
        init();
        RbusUriRegistrar *reg = registry->getRegistrar();
        ASSERT_EQ(1, reg->bind(new RbusUriSpec("/box/{bid}/exec/*"), new TestFactory(rbus_make_exec_cmd_uri_handler)));
        ASSERT_EQ(1, reg->bind(new RbusUriSpec("/box/{bid}/ips/*"), new TestFactory(rbus_make_exec_cmd_uri_handler)));
        ASSERT_EQ(1, reg->bind(new RbusUriSpec("/box/{bid}/execget/*"),
                               new TestFactory(rbus_make_exec_get_cmd_uri_handler)));
        ASSERT_EQ(1, reg->bind(new RbusUriSpec("/box/{bid}/groups/{which}/{group}"),
                               new TestFactory(rbus_make_groups_uri_handler)));
    }
    void TearDown() override
    {
        rbus_exec_get_workers_shutdown(2);
        DrFixture::TearDown();
        free(ctx.fifo_dr_remote_cmd_nice_value);
        free(ctx.exec_ips_uri_root);
        free(ctx.check_n_exec_path);
        unsetenv(ROVABUS_OPS_TEMPFILE_DIR_ENV);
    }
    static RbusOutMessage msg(t_rbus_method method, const std::string &uri, const std::string &content)
    {
        RbusOutMessage m = post(uri, content);
        m.method = method;
        return m;
    }
    std::string tracker() const { return read_file(path("tracker")); }
};

TEST_F(CmdHandlers, ExecRunsTheTrimmedArgumentsInTheBackgroundAtItsNiceValue)
{
    const std::string marker = path("nice.txt");
    routeAll(encode(msg(ROVABUS_METHOD_PUT, "/box/42/exec/sh", "  -c 'nice > " + marker + "'  \n")));
    EXPECT_EQ((std::vector<std::string>{"rp_rcvd"}), answer_kinds(opsLines()));
    ASSERT_TRUE(eventually([&] { return read_file(marker) == "5\n"; })) << read_file(marker);
    std::string t = tracker();
    size_t sched = t.find("DREXSCHD D "), begins = t.find("DREXBGNS I "), ends = t.find("DREXENDS I ");
    ASSERT_NE(std::string::npos, ends);
    EXPECT_LT(sched, begins) << "acknowledged before running";
    EXPECT_NE(std::string::npos, t.find(" sh -c 'nice > " + marker + "'\n", begins));
    EXPECT_NE(std::string::npos, t.find(" 0 sh -c 'nice > " + marker + "'\n", ends));
    EXPECT_EQ(0u, router->numBindings());
}

TEST_F(CmdHandlers, ExecOfAUriMappedToAFileRunsThatFile)
{
    routeAll(encode(msg(ROVABUS_METHOD_PUT, "/box/42/exec/run-me", "arg1")));
    EXPECT_EQ((std::vector<std::string>{"rp_rcvd"}), answer_kinds(opsLines()));
    EXPECT_TRUE(eventually([&] { return read_file(path("ran")) == "ran arg1"; }));
}

TEST_F(CmdHandlers, ExecRefusalsRunNothing)
{
    const std::string marker = path("refused");
    struct Case {
        const char *what;
        RbusOutMessage m;
        std::vector<std::string> answers;
        int cancel_after;
    };
    RbusOutMessage get = msg(ROVABUS_METHOD_GET, "/box/42/exec/touch", marker);
    RbusOutMessage no_session = msg(ROVABUS_METHOD_PUT, "/box/42/exec/touch", marker);
    no_session.session_name.reset();
    RbusOutMessage no_command = msg(ROVABUS_METHOD_PUT, "/box/42/exec/", marker);
    RbusOutMessage aborted = msg(ROVABUS_METHOD_PUT, "/box/42/exec/touch", marker + std::string(3000, ' '));
    RbusOutMessage other_sender = msg(ROVABUS_METHOD_PUT, "/box/42/exec/touch", marker);
    other_sender.sender_id = 2;
    const Case cases[] = {
        {"GET on the exec URI", get, {"ill_op"}, -1},
        {"PUT without a session name", no_session, {"bad_uri"}, -1},
        {"PUT without a command", no_command, {"bad_uri"}, -1},
        {"PUT cut off by ABORT", aborted, {"rp_abrt"}, 1},
        {"PUT from a sender other than the controller", other_sender, {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("ops.log"), "");
        write_file(path("tracker"), "");
        routeAll(encode(c.m, c.cancel_after));
        EXPECT_EQ(c.answers, answer_kinds(opsLines()));
        EXPECT_EQ(0u, router->numBindings());
        EXPECT_EQ(std::string::npos, tracker().find("DREXBGNS")) << "nothing is run";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(exists(marker));
}

TEST_F(CmdHandlers, CheckedExecStoresTheFileAndHandsItToTheScriptAsOneWord)
{
    const std::string names[] = {"pkg.sh", "we ird'name;touch pwned.sh"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        unlink(path("checked").c_str());
        write_file(path("ops.log"), "");
        routeAll(encode(msg(ROVABUS_METHOD_PUT, "/box/42/ips/" + name, "payload of " + name)));
        EXPECT_EQ((std::vector<std::string>{"rp_rcvd"}), answer_kinds(opsLines()));
        EXPECT_EQ("payload of " + name, read_file(path("ips/" + name)));
        EXPECT_TRUE(eventually([&] { return read_file(path("checked")) == path("ips/" + name); }))
            << read_file(path("checked"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(exists("pwned.sh"));
    EXPECT_FALSE(exists(path("pwned.sh")));
}

TEST_F(CmdHandlers, CheckedExecRefusalsStoreNothing)
{
    write_file(path("outside/target"), "keep");
    ASSERT_EQ(0, symlink(path("outside/target").c_str(), path("ips/link.sh").c_str()));
    struct Case {
        const char *uri;
        std::vector<std::string> answers;
        const char *tracker_tag;
    };
    const Case cases[] = {
        {"/box/42/ips/gone/x.sh", {"uri_crt_err"}, "DREXIPRU E "}, /* mapped folder missing */
        {"/box/42/ips/../outside/x.sh", {"uri_crt_err"}, "DREXIP"},
        {"/box/42/ipsx", {"unx_uri"}, nullptr},
        {"/box/42/ips/link.sh", {}, "DREXIPRC E "}, /* a link planted in the folder is not followed */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        write_file(path("ops.log"), "");
        write_file(path("tracker"), "");
        routeAll(encode(msg(ROVABUS_METHOD_PUT, c.uri, "evil")));
        EXPECT_EQ(c.answers, answer_kinds(opsLines()));
        if (c.tracker_tag) {
            EXPECT_NE(std::string::npos, tracker().find(c.tracker_tag)) << tracker();
        }
        EXPECT_EQ(std::string::npos, tracker().find("DREXBGNS"));
        EXPECT_EQ(0u, router->numBindings());
    }
    EXPECT_EQ("keep", read_file(path("outside/target")));
    EXPECT_FALSE(exists(path("outside/x.sh")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(exists(path("checked")));
}

TEST_F(CmdHandlers, ExecGetAnswersWithTheCommandsOutputFile)
{
    routeAll(encode(msg(ROVABUS_METHOD_GET, "/box/42/execget/echo hello; echo oops 1>&2", "/qnc/results/r1")));
    ASSERT_TRUE(eventually([&] { return opsLines().size() == 2; }));
    auto lines = opsLines();
    EXPECT_EQ("rp_rcvd", answer_kind(lines[0]));
    const std::string prefix = "rp_dst=/qnc/results/r1,rp_did=1,rp_sid=42,rp_ssn=s1,rp_txi=7,rp_src=";
    ASSERT_EQ(prefix, lines[1].substr(0, prefix.size())) << lines[1];
    std::string out = lines[1].substr(prefix.size());
    out = out.substr(0, out.find(','));
    EXPECT_EQ(path("tmp") + "/", out.substr(0, path("tmp").size() + 1));
    EXPECT_EQ("hello\noops\n", read_file(out));
    EXPECT_TRUE(eventually([] { return rbus_exec_get_workers_running() == 0; }));
    EXPECT_EQ(0u, router->numBindings());
}

TEST_F(CmdHandlers, ExecGetRefusals)
{
    RbusOutMessage no_content = msg(ROVABUS_METHOD_GET, "/box/42/execget/true", "");
    no_content.content.reset();
    struct Case {
        const char *what;
        RbusOutMessage m;
        std::vector<std::string> answers;
        bool unset_dir;
        int cancel_after;
    };
    const Case cases[] = {
        {"no content", no_content, {"bad_uri"}, false, -1},
        {"no command", msg(ROVABUS_METHOD_GET, "/box/42/execget/", "/r"), {"bad_uri"}, false, -1},
        {"PUT", msg(ROVABUS_METHOD_PUT, "/box/42/execget/true", "/r"), {"ill_op"}, false, -1},
        {"temp folder unset", msg(ROVABUS_METHOD_GET, "/box/42/execget/true", "/r"), {"uri_crt_err"}, true, -1},
        {"ABORT", msg(ROVABUS_METHOD_GET, "/box/42/execget/true", "/r" + std::string(3000, 'x')), {"rp_abrt"},
         false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("ops.log"), "");
        if (c.unset_dir) {
            unsetenv(ROVABUS_OPS_TEMPFILE_DIR_ENV);
            rbus_db_nv_zap(ROVABUS_DB_ENV_NAMESPACE_NAME, ROVABUS_OPS_TEMPFILE_DIR_ENV);
        }
        routeAll(encode(c.m, c.cancel_after));
        EXPECT_EQ(c.answers, answer_kinds(opsLines()));
        EXPECT_EQ(0u, router->numBindings());
        EXPECT_EQ(0, rbus_exec_get_workers_running());
        setenv(ROVABUS_OPS_TEMPFILE_DIR_ENV, path("tmp").c_str(), 1);
    }
    EXPECT_TRUE(acc_is_dir_empty(path("tmp").c_str())) << "no output file for a refused request";
}

TEST_F(CmdHandlers, ExecGetResponsesComeInTheOrderCommandsEnd)
{
    RbusOutMessage slow = msg(ROVABUS_METHOD_GET, "/box/42/execget/sleep 1; echo slow", "/r/slow");
    RbusOutMessage fast = msg(ROVABUS_METHOD_GET, "/box/42/execget/echo fast", "/r/fast");
    fast.pipe_num = 1;
    routeAll(encode(slow));
    routeAll(encode(fast));
    ASSERT_TRUE(eventually([&] { return opsLines().size() == 4; }));
    auto lines = opsLines();
    EXPECT_EQ(0u, lines[2].find("rp_dst=/r/fast,")) << lines[2];
    EXPECT_EQ(0u, lines[3].find("rp_dst=/r/slow,")) << lines[3];
    EXPECT_NE(lines[2].substr(lines[2].find("rp_src=")), lines[3].substr(lines[3].find("rp_src=")))
        << "two output files";
}

/* Workers are counted and bounded, and teardown waits for them: none outlives the registry
 * or the ops-logger stream it writes to. */
TEST_F(CmdHandlers, ExecGetWorkersAreBoundedAndJoinedAtTeardown)
{
    for (int i = 0; i < RBUS_EXEC_GET_MAX_WORKERS; i++) {
        RbusOutMessage m = msg(ROVABUS_METHOD_GET, "/box/42/execget/sleep 30", "/r/" + std::to_string(i));
        m.pipe_num = (uint32_t)i;
        routeAll(encode(m));
    }
    EXPECT_EQ(RBUS_EXEC_GET_MAX_WORKERS, rbus_exec_get_workers_running());
    RbusOutMessage extra = msg(ROVABUS_METHOD_GET, "/box/42/execget/echo extra", "/r/extra");
    extra.pipe_num = 20;
    routeAll(encode(extra));
    auto lines = opsLines();
    ASSERT_EQ((size_t)RBUS_EXEC_GET_MAX_WORKERS + 1, lines.size());
    EXPECT_EQ("int_err", answer_kind(lines.back()));

    auto t0 = std::chrono::steady_clock::now();
    rbus_exec_get_workers_shutdown(1);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 10.0) << "commands still running at teardown are killed after the grace time";
    EXPECT_GE(secs, 0.9);
    EXPECT_EQ(0, rbus_exec_get_workers_running());
    /* every worker wrote its line before teardown went on */
    EXPECT_EQ((size_t)2 * RBUS_EXEC_GET_MAX_WORKERS + 1, opsLines().size());

    /* taken again afterwards */
    write_file(path("ops.log"), "");
    routeAll(encode(extra));
    EXPECT_TRUE(eventually([&] { return opsLines().size() == 2; }));
}

TEST_F(CmdHandlers, QuickWorkersAreWaitedForWithoutKilling)
{
    routeAll(encode(msg(ROVABUS_METHOD_GET, "/box/42/execget/sleep 0.3; echo done", "/r/done")));
    rbus_exec_get_workers_shutdown(5);
    auto lines = opsLines();
    ASSERT_EQ(2u, lines.size());
    std::string out = lines[1].substr(lines[1].find("rp_src=") + 7);
    EXPECT_EQ("done\n", read_file(out.substr(0, out.find(','))));
}

/* ------------------------------------------------------------------ groups */

TEST_F(CmdHandlers, GroupsChangeWithTheBoxUuidAndNeverLogIt)
{
    take_lines();
    routeAll(encode(msg(ROVABUS_METHOD_POST, "/box/42/groups/member/12", "  uuid=0123456789abcdef \n")));
    EXPECT_TRUE(exists(path("groups/12")));
    EXPECT_TRUE(registry->getConsumerConfig()->isAMemberGroup(12));
    routeAll(encode(msg(ROVABUS_METHOD_DELETE, "/box/42/groups/member/12abc", "uuid=0123456789abcdef")));
    EXPECT_FALSE(exists(path("groups/12")));
    routeAll(encode(msg(ROVABUS_METHOD_POST, "/box/42/groups/member/13", "uuid=ffffffffffffffff")));
    EXPECT_FALSE(exists(path("groups/13"))) << "wrong UUID: nothing changes";
    EXPECT_TRUE(opsLines().empty()) << "an applied request is not answered";
    EXPECT_EQ(0u, router->numBindings());

    auto lines = take_lines();
    EXPECT_TRUE(any_log_contains(lines, "Group Management: adding member group(12)"));
    EXPECT_TRUE(any_log_contains(lines, "Group Management: removing member group(12)"));
    EXPECT_FALSE(any_log_contains(lines, "0123456789abcdef"));
    EXPECT_FALSE(any_log_contains(lines, "ffffffffffffffff"));
}

TEST_F(CmdHandlers, GroupsRefusals)
{
    struct Case {
        t_rbus_method method;
        const char *uri;
        std::vector<std::string> answers;
        int cancel_after;
    };
    const Case cases[] = {
        {ROVABUS_METHOD_POST, "/box/42/groups/Self/7", {"bad_uri"}, -1},
        {ROVABUS_METHOD_POST, "/box/42/groups/all/7", {"bad_uri"}, -1},
        {ROVABUS_METHOD_POST, "/box/42/groups/member/abc", {"bad_uri"}, -1},
        {ROVABUS_METHOD_POST, "/box/42/groups/member/-5", {"bad_uri"}, -1},
        {ROVABUS_METHOD_POST, "/box/42/groups/member/99999999999", {"bad_uri"}, -1},
        {ROVABUS_METHOD_GET, "/box/42/groups/member/7", {"ill_op"}, -1},
        {ROVABUS_METHOD_POST, "/box/42/groups/member/7", {"rp_abrt"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        write_file(path("ops.log"), "");
        std::string content = "uuid=0123456789abcdef";
        if (c.cancel_after >= 0)
            content += std::string(3000, ' ');
        routeAll(encode(msg(c.method, c.uri, content), c.cancel_after));
        EXPECT_EQ(c.answers, answer_kinds(opsLines()));
        EXPECT_EQ(0u, router->numBindings());
    }
    EXPECT_EQ(1, rbus_get_gids(path("groups").c_str(), nullptr, 0)) << "nothing changed";
}

TEST_F(CmdHandlers, GroupsSelfIdChangesWithTheUuid)
{
    routeAll(encode(msg(ROVABUS_METHOD_POST, "/box/42/groups/self/7", "uuid=0123456789abcdef")));
    EXPECT_TRUE(opsLines().empty());
    EXPECT_EQ(0u, router->numBindings());
    char *bid = nullptr;
    ASSERT_EQ(1, rbus_get_bid(path("selfid").c_str(), &bid));
    EXPECT_STREQ("7", bid);
    free(bid);
}

TEST(RbusShellQuote, OneWordWhateverTheText)
{
    EXPECT_EQ("'a b'", rbus_shell_quote("a b"));
    EXPECT_EQ("'it'\\''s'", rbus_shell_quote("it's"));
    EXPECT_EQ("''", rbus_shell_quote(""));
}

} // namespace
