/* The netview program on a simulated board root: its command line (usage text byte for byte),
 * the display size read back from the display's timings, the media cores' logger configuration
 * as the servers recorded it, the signals and the exit statuses; and each failure of the
 * MessageQ exchange ending in its abort text. */
#include "netview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "netview -w <image_width> -h <image_height> -f <frame_rate> -i <input_file> -g <gfx on/off> -d <0/1>\n"
    "-i | --input           input filename \n"
    "-w | --width           image width \n"
    "-h | --height          image height \n"
    "-f | --framerate       decode frame rate - max 60 \n"
    "-c | --codec           codec to be used - should be one of h264,h263,mpeg4,vc1,mpeg2 \n"
    "-g | --gfx             gfx - 0 - off, 1 - on \n"
    "-d | --display_id      0 - for on-chip HDMI, 1 for secondary display \n"
    "                       3 - for on-chip component (DM816x only)\n"
    "     --display_mode    1080P,1080I,720P or other sysfs mode,\n"
    "                       or custom mode:\n"
    "                                      \n"
    "                       custom:pixelClock_kHz,width/hFrontP/hBackP/hSyncLen,height/vFrontP/vBackP/vSyncLen,"
    "scanFormat\n"
    "                          scanFormat=0 for interlaced, 1 for progressive\n"
    "   | --aplay           enable RTP audio. If not present, audio playback is disabled\n"
    " example : ./netview_a8host_debug.xv5T -i sample.h264 -w 1920 -h 1080 -f 30 -g 0 -d 0  -c h264 \n";

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

struct Outcome {
    int status = -1; /* wait status */
    std::string out, err;
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

class NetviewProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/netview_prog_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        mkdir((root_ + "/.board").c_str(), 0755);
        mkdir((root_ + "/out").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

    void board(const std::string &lines) { std::ofstream(root_ + "/.board/board.conf") << lines; }

    /* Starts netview; when `wait_for` is given, sends each of `signals` once standard output holds
     * that text (one at a time, each after the program's line for the one before). */
    Outcome run(std::vector<std::string> args, const std::string &wait_for = "", std::vector<int> signals = {})
    {
        args.insert(args.begin(), NETVIEW_BIN);
        std::string out = root_ + "/stdout.txt", err = root_ + "/stderr.txt";
        unlink(out.c_str()); /* a former run's text must not count as this one's */
        unlink(err.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TVO_ROOT", root_.c_str(), 1);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome r;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto wait_text = [&](const std::string &file, const std::string &text, size_t count) {
            while (std::chrono::steady_clock::now() < deadline) {
                std::string s = slurp(file);
                size_t n = 0;
                for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1))
                    n++;
                if (n >= count)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        if (!wait_for.empty()) {
            EXPECT_TRUE(wait_text(out, wait_for, 1)) << "never printed: " << wait_for;
            for (int s : signals)
                kill(pid, s);
        }
        while (waitpid(pid, &r.status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &r.status, 0);
                ADD_FAILURE() << "netview did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string root_;
};

const std::vector<std::string> kMinimal = {"-i", "a.h264", "-f", "30", "-g", "0", "-c", "h264", "-d", "0"};

TEST_F(NetviewProgram, CommandLineErrorsPrintTheUsageAndExit1)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-i", "a.h264", "-f", "30", "-c", "h264", "-d", "0"},            /* no -g */
        {"-f", "30", "-g", "0", "-c", "h264", "-d", "0"},                 /* no -i */
        {"-i", "a.h264", "-g", "0", "-c", "h264", "-d", "0"},             /* no -f */
        {"-i", "a.h264", "-f", "30", "-g", "0", "-d", "0"},               /* no -c */
        {"-i", "a.h264", "-f", "30", "-g", "0", "-c", "h264"},            /* no -d */
        {"-i", "a.h264", "-f", "30", "-g", "0", "-c", "h264", "-d", "0", "extra"},
        {"-i", "a.h264", "-f", "30", "-g", "0", "-c", "h264", "-d", "0", "--bogus"},
        {"-i", "a.h264", "-f", "30", "-g", "0", "-c", "h264", "-d", "0", "-x", "1"},
    };
    for (const auto &args : cases) {
        Outcome r = run(args);
        std::string line;
        for (auto &a : args)
            line += a + " ";
        EXPECT_EQ(r.exit_code(), 1) << line;
        EXPECT_EQ(r.out, kUsage) << line;
        EXPECT_EQ(slurp(root_ + "/out/uia.log"), "") << "nothing started: " << line;
    }
}

TEST_F(NetviewProgram, SummaryAndDisplaySizeFromTheReadBackTimings)
{
    const struct {
        std::vector<std::string> extra;
        std::string want;
    } cases[] = {
        {{}, "width: 0\nheight: 0\nframe_rate: 30\ngfx: fbdev disable\ncodec: h264\ndisplay_id: 0\n"
             "display_mode: 2(1920x1080)\naplay: 0\nartpport: 0\n"},
        {{"--display_mode", "1080I60"}, "display_mode: 4(1920x1080)\n"},
        {{"--display_mode", "720p"}, "display_mode: 3(1280x720)\n"},
        {{"--display_mode", "480i-60", "-d", "1"}, "display_id: 1\ndisplay_mode: 6(720x480)\n"},
        {{"--display_mode", "576i-50", "-d", "2"}, "display_mode: 6(720x576)\n"},
        {{"--display_mode", "custom:74250,1280/110/220/40,720/5/20/5,1", "-d", "3"}, "display_mode: 6(1280x720)\n"},
        {{"--aplay", "-g", "1", "-w", "1280", "-h", "720"}, "width: 1280\nheight: 720\nframe_rate: 30\n"
                                                              "gfx: fbdev enable\n"},
        {{"--aplay"}, "aplay: 1\nartpport: 0\n"},
        {{"--artpport", "7000"}, "aplay: 0\nartpport: 7000\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = kMinimal;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome r = run(args);
        SCOPED_TRACE(r.out + r.err);
        EXPECT_TRUE(contains(r.out, "input file: a.h264\n"));
        EXPECT_TRUE(contains(r.out, c.want));
        /* the decode flow is not built yet: a run that cannot decode is a failed one */
        EXPECT_TRUE(contains(r.out, " NetView example \n===============================\n OMX_Init completed \n "));
        EXPECT_TRUE(contains(r.out, "exiting " NETVIEW_BIN "\n"));
        EXPECT_EQ(r.exit_code(), 1);
    }
}

TEST_F(NetviewProgram, RefusedDisplayMode)
{
    Outcome r = run({"-i", "a", "-f", "30", "-g", "0", "-c", "h264", "-d", "1", "--display_mode", "999p"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_TRUE(contains(r.err, "Bad display mode [999p] on display_id 1\n")) << r.err;
    EXPECT_EQ(r.out, kUsage);
}

TEST_F(NetviewProgram, LoggersOfTheVpssCoreThenTheVideoCore)
{
    board("uia_vpss=up_after_ms 300\n");
    Outcome r = run(kMinimal);
    EXPECT_EQ(r.exit_code(), 1);
    std::istringstream log(slurp(root_ + "/out/uia.log"));
    std::string l1, l2, extra;
    ASSERT_TRUE(std::getline(log, l1));
    ASSERT_TRUE(std::getline(log, l2));
    EXPECT_FALSE(std::getline(log, extra));
    EXPECT_EQ(l1.rfind("core 2 id 85 words 0 1 1 heap 5 opens ", 0), 0u) << l1;
    EXPECT_EQ(l2, "core 1 id 85 words 0 1 1 heap 4 opens 1");
    /* waiting 300 ms for the VPSS core pauses between tries (a busy loop tries millions of times) */
    unsigned long opens = std::stoul(l1.substr(l1.rfind(' ') + 1));
    EXPECT_GT(opens, 1u);
    EXPECT_LT(opens, 100u);
    const std::string exchange = "UIAClient is ready to send a UIA configuration command\n"
                                 "UIAClient received UIA_CONFIGURE_ACK\n"
                                 "UIAClient is done sending requests\n";
    EXPECT_EQ(r.err, exchange + exchange);
}

TEST_F(NetviewProgram, SignalsWhileACoreNeverComesUp)
{
    board("uia_vpss=never\n");
    Outcome term = run(kMinimal, " OMX_Init completed", {SIGTERM});
    EXPECT_EQ(term.exit_code(), 1);
    EXPECT_EQ(term.err, "Caught signal, extiting\n");
    EXPECT_TRUE(contains(term.out, "j6_demo_shutdown_loaders: the network loaders are not built\n")) << term.out;
    EXPECT_TRUE(contains(term.out, "exiting " NETVIEW_BIN "\n"));

    Outcome intr = run(kMinimal, " OMX_Init completed", {SIGINT});
    EXPECT_EQ(intr.exit_code(), 1);
    EXPECT_EQ(intr.err, "Quit\n");
    EXPECT_FALSE(contains(intr.out, "Netview_Example")) << "a quit run does not start the flow";
    EXPECT_EQ(slurp(root_ + "/out/uia.log"), "");
}

TEST_F(NetviewProgram, MessageQFailuresAbortWithTheirText)
{
    const struct {
        const char *board;
        const char *text;
    } cases[] = {
        {"messageq_fault=alloc\n", "MessageQ_alloc failed\n"},
        {"messageq_fault=put\n", "MessageQ_put failed\n"},
        {"messageq_fault=get\n", "MessageQ_get had an error\n"},
        {"uia_vpss=answer 87\n", "Unexpected value\n"},
        {"uia_video=answer 85\n", "Unexpected value\n"},
    };
    for (const auto &c : cases) {
        board(c.board);
        Outcome r = run(kMinimal);
        SCOPED_TRACE(c.board + r.err);
        EXPECT_EQ(r.signal(), SIGABRT);
        ASSERT_GE(r.err.size(), strlen(c.text));
        EXPECT_EQ(r.err.substr(r.err.size() - strlen(c.text)), c.text);
    }
}

/* The handler itself, seven SIGINTs in a child: five "Quit", the sixth "Hit quit again to
 * force", the seventh ends the process by the default action. */
TEST(NetviewSignals, SeventhSigintKills)
{
    for (int first_term : {0, 1}) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p[1], STDERR_FILENO);
            struct sigaction sa = {};
            sa.sa_handler = signalHandler;
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGTERM, &sa, nullptr);
            if (first_term)
                raise(SIGTERM); /* the count is shared */
            for (int i = 0; i < 7 - first_term; i++)
                raise(SIGINT);
            _exit(gbl_get_quit() ? 3 : 4);
        }
        close(p[1]);
        std::string err;
        char buf[256];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            err.append(buf, n);
        close(p[0]);
        int status;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << err;
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        std::string want = first_term ? "Caught signal, extiting\nQuit\nQuit\nQuit\nQuit\n"
                                      : "Quit\nQuit\nQuit\nQuit\nQuit\n";
        EXPECT_EQ(err, want + "Hit quit again to force\n");
    }
}

} // namespace
