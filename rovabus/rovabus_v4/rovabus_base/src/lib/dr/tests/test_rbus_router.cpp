/* Packet contexts and the router: joining by key, replacement of an unfinished message,
 * messages without a URI, the stale-message sweep, and which packets reach the router. */
#include "dr/rbus_critical_section.h"
#include "dr/rbus_rest_packet_context.h"
#include "dr/tests/rbus_dr_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace rbus_test;

namespace {

::testing::Environment *const g_log_env = ::testing::AddGlobalTestEnvironment(new DrLogEnvironment);

std::string content_of(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

class RouterTest : public DrFixture {};

TEST_F(RouterTest, InterleavedMessagesOnTwoPipesAreJoinedApart)
{
    init();
    const std::string a = content_of(2000, 1), b = content_of(1500, 2);
    auto pa = encode(post("/box/42/in/a.bin", a, 1));
    auto pb = encode(post("/box/42/in/b.bin", b, 2));
    ASSERT_GT(pa.size(), 3u);
    ASSERT_GT(pb.size(), 3u);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
        if (i < pa.size())
            rbus_uri_handler_handle_rest_packet(&pa[i]->packet);
        if (i < pb.size())
            rbus_uri_handler_handle_rest_packet(&pb[i]->packet);
    }
    EXPECT_EQ(a, read_file(path("inbox/a.bin")));
    EXPECT_EQ(b, read_file(path("inbox/b.bin")));
    EXPECT_EQ((std::vector<std::string>{"rp_rcvd", "rp_rcvd"}), answer_kinds(opsLines()));
    auto notes = notifications();
    ASSERT_EQ(2u, notes.size());
    EXPECT_EQ(path("inbox/b.bin") + std::string("\n", 1) + std::string(1, '\0'), notes[0]);
    EXPECT_EQ(path("inbox/a.bin") + "\n" + std::string(1, '\0'), notes[1]);
    EXPECT_EQ(0u, router->numBindings());
    EXPECT_EQ(0, ctx.rp_error_occurred);
}

TEST_F(RouterTest, HeaderTagsSpilledBesideContentAreKept)
{
    init();
    /* The URI fills most of the first packet: the session name and the transaction id move
     * to the second one, which also starts the content. */
    const std::string uri = "/box/42/in/" + std::string(109, 'u');
    const std::string session(60, 's');
    RbusOutMessage m = post(uri, content_of(400, 3));
    m.session_name = session;
    auto packets = encode(m);
    ASSERT_FALSE(packets[0]->packet.tags[ROVABUS_TAGID_SESSION_NAME].valid);
    ASSERT_TRUE(packets[1]->packet.tags[ROVABUS_TAGID_SESSION_NAME].valid);
    ASSERT_TRUE(packets[1]->packet.tags[ROVABUS_TAGID_CONTENT].valid);

    rbus_uri_handler_handle_rest_packet(&packets[0]->packet);
    rbus_uri_handler_handle_rest_packet(&packets[1]->packet);
    const RbusRestPacketContext *c = router->findContext(&packets[1]->packet);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(session, c->session_name);
    EXPECT_EQ(7u, c->txi);
    for (size_t i = 2; i < packets.size(); i++)
        rbus_uri_handler_handle_rest_packet(&packets[i]->packet);
    auto lines = opsLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("rp_ssn\\=" + session + "\\,rp_txi\\=7\\,rova_dr_cmd\\=rp_rcvd"));
}

TEST_F(RouterTest, NewMessageOnUnfinishedKeyEndsTheOldOne)
{
    init();
    auto first = encode(post("/box/42/in/old.bin", content_of(1000, 4)));
    auto second = encode(post("/box/42/in/new.bin", "fresh"));
    ASSERT_GT(first.size(), 2u);
    rbus_uri_handler_handle_rest_packet(&first[0]->packet);
    rbus_uri_handler_handle_rest_packet(&first[1]->packet);
    take_lines();
    routeAll(second);

    EXPECT_EQ(1, ctx.rp_error_occurred);
    EXPECT_TRUE(has_log(take_lines(), "WARN", "dr",
                        "RbusRestPacketRouter : unexpected termination for : rpc-id:(t,p,m,d,s)=(7,0,1,1,1)"));
    EXPECT_EQ((std::vector<std::string>{"unx_rp_term", "rp_rcvd"}), answer_kinds(opsLines()));
    EXPECT_EQ("fresh", read_file(path("inbox/new.bin")));
    /* the cut message stays as far as written, unannounced */
    EXPECT_GT(read_file(path("inbox/old.bin")).size(), 0u);
    ASSERT_EQ(1u, notifications().size());
    EXPECT_EQ(0u, router->numBindings());
}

TEST_F(RouterTest, UnmatchedUriGetsOneAnswerAndNoBinding)
{
    init();
    routeAll(encode(post("/elsewhere/x", "abc")));
    EXPECT_EQ((std::vector<std::string>{"unx_uri"}), answer_kinds(opsLines()));
    EXPECT_EQ(0u, router->numBindings());
    EXPECT_EQ(1, ctx.rp_error_occurred);
}

TEST_F(RouterTest, OnlyTheControllerAndTheBoxGroupsAreRouted)
{
    write_file(path("groups/9"), "");
    init();
    RbusOutMessage other_group = post("/box/42/in/g7.bin", "g7");
    other_group.dispatch_id = 7;
    RbusOutMessage own_group = post("/box/42/in/g9.bin", "g9");
    own_group.dispatch_id = 9;
    RbusOutMessage other_sender = post("/box/42/in/s2.bin", "s2");
    other_sender.sender_id = 2;
    routeAll(encode(other_group));
    routeAll(encode(other_sender));
    routeAll(encode(own_group));

    EXPECT_EQ("g9", read_file(path("inbox/g9.bin")));
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_file(path("inbox/g7.bin").c_str()));
    EXPECT_EQ(PQS_NOT_FOUND, acc_is_a_file(path("inbox/s2.bin").c_str()));
    EXPECT_EQ((std::vector<std::string>{"rp_rcvd"}), answer_kinds(opsLines()));
    EXPECT_TRUE(has_log(take_lines(), "WARN", "dr",
                        "dropping message from sender id 2 (pipe 0, method 1, dispatch id 1): not the central "
                        "controller"));
}

/* Routes, once a second, a packet of another message while an orphan waits. */
class SweepTest : public RouterTest {
protected:
    void SetUp() override
    {
        RouterTest::SetUp();
        free(ctx.rp_context_max_life_in_secs);
        ctx.rp_context_max_life_in_secs = strdup("5");
        init();
        router->setClock([this] { return now; });
        /* an orphan: the middle packet of a message whose first packet was lost */
        auto lost = encode(post("/box/42/in/lost.bin", content_of(1000, 5), 9));
        orphan = lost[1];
        rbus_uri_handler_handle_rest_packet(&orphan->packet);
        auto busy = encode(post("/box/42/in/busy.bin", content_of(100000, 6), 3));
        traffic.assign(busy.begin() + 1, busy.end() - 1);
    }
    std::vector<std::shared_ptr<Decoded>> traffic;
    std::shared_ptr<Decoded> orphan;
    time_t now = 100000;
};

TEST_F(SweepTest, OrphanWithoutUriWaitsWithoutHandler)
{
    const RbusRestPacketContext *c = router->findContext(&orphan->packet);
    ASSERT_NE(nullptr, c);
    EXPECT_FALSE(c->uri_present);
    EXPECT_TRUE(opsLines().empty());
}

TEST_F(SweepTest, SteadyTrafficDoesNotPostponeTheSweep)
{
    size_t i = 0;
    for (int s = 1; s <= 9; s++) {
        now++;
        rbus_uri_handler_handle_rest_packet(&traffic[i++]->packet);
    }
    EXPECT_NE(nullptr, router->findContext(&orphan->packet)) << "swept before its check period";
    now++;
    rbus_uri_handler_handle_rest_packet(&traffic[i++]->packet);
    EXPECT_EQ(nullptr, router->findContext(&orphan->packet)) << "a packet every second kept the sweep away";
}

TEST_F(SweepTest, SessionDeadlineDecidesOverTheLifeTime)
{
    RbusOutMessage m = post("/box/42/in/late.bin", content_of(1000, 7), 4);
    m.session_name = "job-rbusS--x-d-" + std::to_string(now + 100) + "-p-1";
    auto packets = encode(m);
    rbus_uri_handler_handle_rest_packet(&packets[0]->packet);
    const RbusRestPacketContext *c = router->findContext(&packets[0]->packet);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(now + 100, c->deadline);

    now += 60; /* past its life of 5 s, before deadline + 30 s */
    rbus_uri_handler_handle_rest_packet(&traffic[0]->packet);
    EXPECT_NE(nullptr, router->findContext(&packets[0]->packet));
    EXPECT_EQ(nullptr, router->findContext(&orphan->packet));
    now += 71; /* deadline + 31 s */
    rbus_uri_handler_handle_rest_packet(&traffic[1]->packet);
    EXPECT_EQ(nullptr, router->findContext(&packets[0]->packet));
    /* the handler went with its binding: the partial file is closed, not announced */
    EXPECT_TRUE(notifications().empty());
}

TEST(RbusRestPacketContext, DeadlineNeedsAllThreeMarks)
{
    struct Case {
        const char *session;
        int32_t deadline;
    } cases[] = {
        {"a-rbusS--b-d-1700000000-p-3", 1700000000},
        {"rbusS---d-42-p-", 42},
        {"a-rbusS--b-d-1700000000", 0},
        {"a-d-5-p-1", 0},
        {"-d-5-p-rbusS--", 0},
    };
    for (auto &c : cases) {
        RbusRestPacketContext ctx((time_t)0);
        ctx.session_name = c.session;
        ctx.setDeadline();
        EXPECT_EQ(c.deadline, ctx.deadline) << c.session;
    }
}

TEST(RbusRestPacketContext, KeyOrdersByPipeMethodDispatchSender)
{
    EXPECT_LT(RbusRestPacketContext::makeKey(0, 9, 65535, 65535), RbusRestPacketContext::makeKey(1, 0, 0, 0));
    EXPECT_LT(RbusRestPacketContext::makeKey(1, 1, 65535, 65535), RbusRestPacketContext::makeKey(1, 2, 0, 0));
    EXPECT_LT(RbusRestPacketContext::makeKey(1, 1, 1, 65535), RbusRestPacketContext::makeKey(1, 1, 2, 0));
    RbusRestPacketContext c((time_t)0);
    c.txi = 7;
    c.pipe_num = 5;
    c.method = ROVABUS_METHOD_GET;
    c.dispatch_id = 1;
    c.sender_id = 1;
    EXPECT_EQ("rpc-id:(t,p,m,d,s)=(7,5,2,1,1)", c.getId());
}

TEST(RbusCriticalSection, HolderReentersOthersWaitForTheLastLeave)
{
    RbusCriticalSection cs;
    cs.enter();
    cs.enter();
    EXPECT_EQ(2, cs.depth());
    std::atomic<bool> got{false};
    std::thread other([&] {
        cs.enter();
        got = true;
        cs.leave();
    });
    cs.leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load()) << "entered while the holder was still inside";
    cs.leave();
    other.join();
    EXPECT_TRUE(got.load());
}

} // namespace
