/* Runs in an IPC namespace of its own (IPCNS): the test plays the bypass-relay daemon and
 * creates its queue "/com.telvo.rova.bypassd.keepalive" the way the daemon would. */
#include "tvo_log.h"
#include "tvo_relay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mqueue.h>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The injectable clock of the player's rate limiter. */
struct timeval g_now = {1700000000, 0};
int fake_clock(struct timeval *tv)
{
    *tv = g_now;
    return 0;
}
void advance_ms(long ms)
{
    long long us = (long long)g_now.tv_sec * 1000000 + g_now.tv_usec + ms * 1000LL;
    g_now.tv_sec = us / 1000000;
    g_now.tv_usec = us % 1000000;
}

struct Daemon : ::testing::Test {
    mqd_t q = (mqd_t)-1;

    static void SetUpTestSuite() { tvo_log_init(); }

    void SetUp() override
    {
        mq_unlink(RELAY_KEEPALIVE_QUEUE);
        struct mq_attr a = {};
        a.mq_maxmsg = 256;
        a.mq_msgsize = 256;
        q = mq_open(RELAY_KEEPALIVE_QUEUE, O_RDONLY | O_CREAT | O_NONBLOCK, 0666, &a);
        ASSERT_NE(q, (mqd_t)-1) << strerror(errno);

        __relay_init_params_t rs = {11, 12, 13, 21, 22, 23, 31};
        ASSERT_EQ(relay_init(&rs), 0);
        __spotd_bypassd_init_params_t ps = {1, 3, 2, 4, 5};
        ASSERT_EQ(spotd_bypassd_init(&ps), 0);
        spotd_relay_set_clock(fake_clock);
        advance_ms(100000);
        spotd_relayKeepaliveDeinit(); /* forget earlier tests' last send */
        drain();
    }
    void TearDown() override
    {
        spotd_relay_set_clock(nullptr);
        if (q != (mqd_t)-1)
            mq_close(q);
        mq_unlink(RELAY_KEEPALIVE_QUEUE);
    }

    /* Every message waiting, checked for its NUL and priority 1. */
    std::vector<std::string> drain()
    {
        std::vector<std::string> out;
        char buf[256];
        unsigned prio;
        ssize_t n;
        while ((n = mq_receive(q, buf, sizeof buf, &prio)) > 0) {
            EXPECT_EQ(prio, 1u);
            EXPECT_EQ(buf[n - 1], '\0');
            EXPECT_EQ(strlen(buf) + 1, (size_t)n);
            out.emplace_back(buf);
        }
        return out;
    }
};

struct Sender {
    const char *name;
    std::function<int()> send;
    const char *text;
};

} // namespace

TEST_F(Daemon, LoopPlayerKeepaliveTexts)
{
    Sender cases[] = {
        {"vloop", VLOOP_relayKeepaliveSend,
         "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=21,keepalivetimeoutstate=22"},
        {"vloop fatal", VLOOP_relayKeepaliveSendFatalSate,
         "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=23,keepalivetimeoutstate=22"},
        {"splicer fatal", SPLICER_relayKeepaliveSendFatalSate,
         "cmd=KEEPALIVE,keepaliveid=splicer,msecsvalid=600,state=31,keepalivetimeoutstate=22"},
        {"aloop", ALOOP_relayKeepaliveSend,
         "cmd=KEEPALIVE,keepaliveid=aloop,msecsvalid=600,state=11,keepalivetimeoutstate=12"},
        {"aloop fatal", ALOOP_relayKeepaliveSendFatalSate,
         "cmd=KEEPALIVE,keepaliveid=aloop,msecsvalid=600,state=13,keepalivetimeoutstate=12"},
        {"vloop withdrawal", VLOOP_relayKeepaliveDeinit, "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=-1"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), 1);
        EXPECT_EQ(drain(), std::vector<std::string>{c.text});
    }
    __relay_init_params_t ex = {0, 0, 0, 1, 2, 0, 0};
    ASSERT_EQ(relay_init(&ex), 0);
    EXPECT_EQ(VLOOP_relayKeepaliveSend(), 1);
    EXPECT_EQ(drain(), std::vector<std::string>{"cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=1,keepalivetimeoutstate=2"});
}

TEST_F(Daemon, PlayerKeepaliveTexts)
{
    Sender cases[] = {
        {"play", spotd_relayKeepalivePlayState,
         "cmd=KEEPALIVE,keepaliveid=spotd,msecsvalid=600,state=1,keepalivetimeoutstate=2"},
        {"rescue", spotd_relayKeepaliveRescueState,
         "cmd=KEEPALIVE,keepaliveid=spotd,msecsvalid=600,state=3,keepalivetimeoutstate=2"},
        {"live-on state", spotd_relayKeepaliveLiveOnState,
         "cmd=KEEPALIVE,keepaliveid=spotd,msecsvalid=600,state=5,keepalivetimeoutstate=2"},
        {"fatal", spotd_relayKeepaliveFatalState,
         "cmd=KEEPALIVE,keepaliveid=spotd,msecsvalid=600,state=4,keepalivetimeoutstate=2"},
        {"live on", spotd_relayKeepaliveLiveON,
         "cmd=KEEPALIVE,keepaliveid=liveon,msecsvalid=600,state=5,keepalivetimeoutstate=5"},
        {"live off", spotd_relayKeepaliveLiveOFF,
         "cmd=KEEPALIVE,keepaliveid=liveon,msecsvalid=-1,state=5,keepalivetimeoutstate=5"},
        {"withdrawal", spotd_relayKeepaliveDeinit,
         "cmd=KEEPALIVE,keepaliveid=spotd,msecsvalid=-1,state=4,keepalivetimeoutstate=2"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), 1);
        EXPECT_EQ(drain(), std::vector<std::string>{c.text});
    }
}

TEST_F(Daemon, OtherProgramsTextsFromTheSameFormat)
{
    char buf[256];
    relay_format_keepalive(buf, sizeof buf, "dvb_sub_player", 1000, 1, 2);
    EXPECT_STREQ(buf, "cmd=KEEPALIVE,keepaliveid=dvb_sub_player,msecsvalid=1000,state=1,keepalivetimeoutstate=2");
    relay_send_text(buf);
    EXPECT_EQ(drain(), std::vector<std::string>{buf});
}

TEST_F(Daemon, LoggedPlayerKeepalives)
{
    ::testing::internal::CaptureStderr();
    spotd_relayKeepalivePlayState();
    spotd_relayKeepaliveLiveON();
    spotd_relayKeepaliveLiveOFF();
    spotd_relayKeepaliveFatalState();
    fflush(stderr);
    std::string log = ::testing::internal::GetCapturedStderr();
    const std::string cat = ",INFO, com.telvo.rova.player3.spotd, ";
    EXPECT_NE(log.find(cat + "cmd=KEEPALIVE,keepaliveid=liveon,msecsvalid=600,state=5,keepalivetimeoutstate=5\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find(cat + "cmd=KEEPALIVE,keepaliveid=liveon,msecsvalid=-1,state=5,keepalivetimeoutstate=5\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find(cat + "cmd=KEEPALIVE,keepaliveid=spotd,msecsvalid=600,state=4,keepalivetimeoutstate=2\n"),
              std::string::npos) << log;
    EXPECT_EQ(log.find("state=1,"), std::string::npos) << "the play keepalive is not logged";
    EXPECT_EQ(drain().size(), 4u);
}

TEST_F(Daemon, MissingQueueLosesKeepalivesSilently)
{
    mq_close(q);
    q = (mqd_t)-1;
    mq_unlink(RELAY_KEEPALIVE_QUEUE);
    std::function<int()> all[] = {
        VLOOP_relayKeepaliveSend,         VLOOP_relayKeepaliveSendFatalSate, SPLICER_relayKeepaliveSendFatalSate,
        ALOOP_relayKeepaliveSend,         ALOOP_relayKeepaliveSendFatalSate, VLOOP_relayKeepaliveDeinit,
        spotd_relayKeepalivePlayState,    spotd_relayKeepaliveRescueState,   spotd_relayKeepaliveLiveOnState,
        spotd_relayKeepaliveFatalState,   spotd_relayKeepaliveLiveON,        spotd_relayKeepaliveLiveOFF,
        spotd_relayKeepaliveDeinit,
    };
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    for (auto &f : all)
        EXPECT_EQ(f(), 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.find("_queue:"), std::string::npos) << err;
    EXPECT_EQ(err.find("send_message"), std::string::npos) << err;
}

TEST_F(Daemon, PlayerSendersAfterDeinitSendNothing)
{
    spotd_bypassd_deinit();
    std::function<int()> player[] = {spotd_relayKeepalivePlayState, spotd_relayKeepaliveRescueState,
                                     spotd_relayKeepaliveLiveOnState, spotd_relayKeepaliveFatalState,
                                     spotd_relayKeepaliveLiveON,      spotd_relayKeepaliveLiveOFF,
                                     spotd_relayKeepaliveDeinit};
    for (auto &f : player)
        EXPECT_EQ(f(), -1);
    EXPECT_TRUE(drain().empty());
}

TEST(RelayContext, LoopPlayerSendersWithoutInitReturnMinusOne)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe"; /* a fresh process: no context */
    EXPECT_EXIT(
        {
            int bad = 0;
            for (auto f : {VLOOP_relayKeepaliveSend, VLOOP_relayKeepaliveSendFatalSate,
                           SPLICER_relayKeepaliveSendFatalSate, ALOOP_relayKeepaliveSend,
                           ALOOP_relayKeepaliveSendFatalSate, VLOOP_relayKeepaliveDeinit,
                           spotd_relayKeepalivePlayState, spotd_relayKeepaliveLiveON})
                bad += f() != -1;
            exit(bad);
        },
        ::testing::ExitedWithCode(0), "");
}

/* Called every 40 ms, one state goes out once per 320 ms (the first call at or beyond
 * 301 ms after the last send); a different state goes out at once. */
TEST_F(Daemon, RateLimiterLetsOneStatePassPer301Ms)
{
    int sent = 0;
    for (int t = 0; t < 3000; t += 40) {
        EXPECT_EQ(spotd_relayKeepalivePlayState(), 1);
        sent += (int)drain().size();
        advance_ms(40);
    }
    EXPECT_EQ(sent, 10); /* t = 0, 320, 640, ..., 2880 */

    advance_ms(400);
    spotd_relayKeepalivePlayState();
    advance_ms(40);
    spotd_relayKeepaliveRescueState(); /* change of state: at once */
    advance_ms(40);
    spotd_relayKeepalivePlayState(); /* and back: at once */
    advance_ms(40);
    spotd_relayKeepalivePlayState(); /* same state 40 ms later: held back */
    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[1].find("state=3,"), std::string::npos);
    EXPECT_NE(got[2].find("state=1,"), std::string::npos);
}

TEST_F(Daemon, RateLimiterBoundaryBackwardClockAndDeinit)
{
    spotd_relayKeepalivePlayState();
    advance_ms(300);
    spotd_relayKeepalivePlayState();
    EXPECT_EQ(drain().size(), 1u) << "300 ms: too early";
    advance_ms(1);
    spotd_relayKeepalivePlayState();
    EXPECT_EQ(drain().size(), 1u) << "301 ms after the last send";

    advance_ms(-5000); /* clock stepped back */
    spotd_relayKeepalivePlayState();
    EXPECT_EQ(drain().size(), 1u);

    advance_ms(40);
    spotd_relayKeepaliveDeinit(); /* clears the limiter */
    advance_ms(40);
    spotd_relayKeepalivePlayState();
    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("msecsvalid=-1"), std::string::npos);
    EXPECT_NE(got[1].find("msecsvalid=600,state=1,"), std::string::npos);

    /* Unlimited senders are never held back. */
    for (int i = 0; i < 3; i++)
        spotd_relayKeepaliveLiveON();
    EXPECT_EQ(drain().size(), 3u);
}

TEST_F(Daemon, RateLimiterOnTheRealClock)
{
    spotd_relay_set_clock(nullptr);
    spotd_relayKeepalivePlayState();
    spotd_relayKeepalivePlayState();
    EXPECT_EQ(drain().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(320));
    spotd_relayKeepalivePlayState();
    EXPECT_EQ(drain().size(), 1u);
}

TEST(RelayChecker, Trim)
{
    char a[] = " \t key = v \n";
    EXPECT_STREQ(relay_trim(a), "key = v");
    char b[] = "   ";
    EXPECT_STREQ(relay_trim(b), "");
    char c[] = "x";
    EXPECT_STREQ(relay_trim(c), "x");
}

TEST(RelayChecker, NameValueTuples)
{
    char text[] = ",,a = 1 ,b=2=3,c,,d=4";
    char *names[5], *values[5];
    ASSERT_EQ(relay_getNameValueTuples(text, names, values, 5), 3);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(values[0], "1");
    EXPECT_STREQ(names[1], "b");
    EXPECT_STREQ(values[1], "2");
    EXPECT_STREQ(names[2], "d");
    EXPECT_STREQ(values[2], "4");

    char lead[] = "==x==y,z=";
    ASSERT_EQ(relay_getNameValueTuples(lead, names, values, 5), 1);
    EXPECT_STREQ(names[0], "x");
    EXPECT_STREQ(values[0], "y");

    char many[] = "a=1,b=2,c=3,d=4";
    EXPECT_EQ(relay_getNameValueTuples(many, names, values, 2), 2);
    EXPECT_STREQ(names[1], "b");
}

TEST(RelayChecker, MessageVocabulary)
{
    struct Case {
        const char *text;
        int valid;
    } cases[] = {
        {"cmd=KEEPALIVE,keepaliveid=splicer,msecsvalid=600,state=31,keepalivetimeoutstate=22", 1},
        {"cmd=KEEPALIVE_OVER_UDP,keepaliveid=x,msecsvalid=600,state=1,keepalivetimeoutstate=2", 1},
        {"mqueue=/q,cmd=KEEPALIVE,keepaliveid=splicer,msecsvalid=600,state=31,keepalivetimeoutstate=22", 0},
        {"cmd=KEEPALIVE,keepaliveid=splicer,mqueue=/q,msecsvalid=600,state=31,keepalivetimeoutstate=22", 0},
        {"keepaliveid=splicer,msecsvalid=600,state=31,keepalivetimeoutstate=22", 0},
        {"cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=-1", 0},
        {"cmd=BYPASS_MODE,mqueue=/com.telvo.rova.x", 1},
        {"cmd=GET_MODE,mqueue=/q", 1},
        {"cmd=KEEPALIVE_BYPASS_MODE,mqueue=/q", 1},
        {"cmd=ROVA_MODE", 0},
        {"cmd=ROVA_ACK", 1},
        {"cmd=KEEPALIVE_BYPASS_NACK", 1},
        {"cmd=BYPASS_ACK,mqueue=/q", 0},
        {"cmd=REBOOT", 0},
        {"cmd=ROVA_ACK,colour=red", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string copy = c.text;
        std::vector<char> text(copy.begin(), copy.end());
        text.push_back('\0');
        char *fields[RELAY_NUM_FIELDS], *names[RELAY_MAX_PAIRS], *values[RELAY_MAX_PAIRS];
        EXPECT_EQ(relayExtractMessageContents(fields, names, values, text.data()), c.valid);
    }

    char text[] = "cmd=KEEPALIVE,keepaliveid=aloop,msecsvalid=600,state=11,keepalivetimeoutstate=12";
    char *fields[RELAY_NUM_FIELDS], *names[RELAY_MAX_PAIRS], *values[RELAY_MAX_PAIRS];
    ASSERT_EQ(relayExtractMessageContents(fields, names, values, text), 1);
    EXPECT_STREQ(fields[RELAY_FIELD_CMD], "KEEPALIVE");
    EXPECT_EQ(fields[RELAY_FIELD_MQUEUE], nullptr);
    EXPECT_STREQ(fields[RELAY_FIELD_KEEPALIVEID], "aloop");
    EXPECT_STREQ(fields[RELAY_FIELD_MSECSVALID], "600");
    EXPECT_STREQ(fields[RELAY_FIELD_STATE], "11");
    EXPECT_STREQ(fields[RELAY_FIELD_KEEPALIVETIMEOUTSTATE], "12");
}
