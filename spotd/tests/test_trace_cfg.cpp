/* Trace configuration of the media cores against the servers the board boot starts: what the
 * servers recorded, what spotd printed, and how each failure of the exchange ends the process.
 * Each case boots a board of its own in a child process (the boot runs once per process). */
#include "trace_cfg.h"

#include "tvo_board.h"
#include "tvo_uia.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Request {
    int core = 0, id = 0;
    std::vector<unsigned> words;
    int heap = 0;
    unsigned long opens = 0;
};

const char kExchangeText[] = "UIAClient is ready to send a UIA configuration command\n"
                             "UIAClient received UIA_CONFIGURE_ACK\n"
                             "UIAClient is done sending requests\n";

/* The child's side: boots the board of $TVO_ROOT, standard output into <root>/stdout.txt, runs
 * fn and ends with status 0 when every message went back to its heap. */
[[noreturn]] void run_on_board(const std::string &root, void (*fn)())
{
    int fd = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
        _exit(3);
    if (tvo_board_boot() != 0) {
        fprintf(stderr, "board boot failed\n");
        _exit(3);
    }
    fn();
    fflush(stdout);
    if (long out = tvo_messageq_messages_out()) {
        fprintf(stderr, "%ld messages not given back to their heap\n", out);
        _exit(4);
    }
    _exit(0);
}

class TraceCfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* the parent never boots, so it has no threads to lose in the fork */
        GTEST_FLAG_SET(death_test_style, "fast");
        char dir[] = "/tmp/spotd_trace_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        ASSERT_EQ(mkdir((root_ + "/.board").c_str(), 0755), 0);
        setenv("TVO_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TVO_ROOT");
        std::string cmd = "rm -rf " + root_;
        (void)system(cmd.c_str());
    }
    void Board(const std::string &conf) { std::ofstream(root_ + "/.board/board.conf") << conf; }

    /* What the servers recorded, in order. */
    std::vector<Request> Requests() const
    {
        std::vector<Request> r;
        std::ifstream f(root_ + "/out/uia.log");
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            Request q;
            std::string w;
            in >> w >> q.core >> w >> q.id >> w;
            for (unsigned v; in >> v;)
                q.words.push_back(v);
            in.clear();
            in >> w >> q.heap >> w >> q.opens;
            EXPECT_FALSE(in.fail()) << line;
            r.push_back(q);
        }
        return r;
    }
    std::string Stdout() const
    {
        std::ifstream f(root_ + "/stdout.txt");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::string root_;
};

TEST_F(TraceCfg, EnablesOmxDebugLogsOnTheVpssCoreThenTheVideoCore)
{
    Board("");
    EXPECT_EXIT(run_on_board(root_, [] { enable_omx_debug_logs(); }), ::testing::ExitedWithCode(0), "");

    std::vector<Request> r = Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].core, 2);
    EXPECT_EQ(r[0].heap, 5);
    EXPECT_EQ(r[1].core, 1);
    EXPECT_EQ(r[1].heap, 4);
    for (const Request &q : r) {
        EXPECT_EQ(q.id, 85);
        EXPECT_EQ(q.words, (std::vector<unsigned>{1, 8, 1}));
        EXPECT_EQ(q.opens, 1u); /* both up from the boot */
    }
    EXPECT_EQ(Stdout(), std::string(kExchangeText) + kExchangeText);
}

TEST_F(TraceCfg, OnlyCoresOneAndTwoHaveAServer)
{
    Board("");
    EXPECT_EXIT(run_on_board(root_,
                             [] {
                                 const config words = {{7, 9, 11}};
                                 configureUiaLoggerClient(3, &words);
                                 configureUiaLoggerClient(1, &words);
                             }),
                ::testing::ExitedWithCode(0), "");

    std::vector<Request> r = Requests();
    ASSERT_EQ(r.size(), 1u); /* core 3 sent nothing */
    EXPECT_EQ(r[0].core, 1);
    EXPECT_EQ(r[0].words, (std::vector<unsigned>{7, 9, 11}));
    EXPECT_EQ(Stdout(), std::string("Invalid Core id - should be 1 or 2\n") + kExchangeText);
}

/* Start-up waits for cores that are still booting, retrying the open with a pause: under
 * SCHED_RR a retry without one holds a processor from the rest of the host meanwhile. */
TEST_F(TraceCfg, WaitsForALateServerWithoutSpinning)
{
    Board("uia_vpss=up_after_ms 500\nuia_video=up_after_opens 3\n");
    EXPECT_EXIT(run_on_board(root_, [] { enable_omx_debug_logs(); }), ::testing::ExitedWithCode(0), "");

    std::vector<Request> r = Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].core, 2);
    EXPECT_GE(r[0].opens, 2u);
    EXPECT_LE(r[0].opens, 100u) << "tens of tries in 500 ms, not a busy loop";
    EXPECT_EQ(r[1].core, 1);
    EXPECT_GE(r[1].opens, 4u);
    EXPECT_EQ(Stdout(), std::string(kExchangeText) + kExchangeText);
}

struct FailureCase {
    const char *name;
    const char *board;
    const char *text;      /* all the process writes to standard error */
    int requests_recorded; /* -1: either (the get fails whether the answer came or not) */
};

const FailureCase kFailures[] = {
    {"alloc", "messageq_fault=alloc\n", "MessageQ_alloc failed\n", 0},
    {"put", "messageq_fault=put\n", "MessageQ_put failed\n", 0},
    {"get", "messageq_fault=get\n", "MessageQ_get had an error\n", -1},
    {"echoed_request", "uia_vpss=answer 85\n", "Unexpected value\n", 1},
};

class TraceCfgFailure : public TraceCfg, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TraceCfgFailure, EndsTheProcessWithItsText)
{
    const FailureCase &c = GetParam();
    Board(c.board);
    EXPECT_EXIT(run_on_board(root_, [] { enable_omx_debug_logs(); }), ::testing::KilledBySignal(SIGABRT),
                std::string("^") + c.text + "$");
    if (c.requests_recorded >= 0) {
        EXPECT_EQ(Requests().size(), (size_t)c.requests_recorded);
    }
    EXPECT_EQ(Stdout().find("UIAClient is done"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Each, TraceCfgFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

} // namespace
