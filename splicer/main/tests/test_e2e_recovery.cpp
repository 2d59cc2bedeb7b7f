/* End to end: the splicer program recovers from a capture stall through the reset cycle (fatal
 * keepalive, black on air, the loop back), stays stoppable by SIGTERM while its start-up waits for
 * the capture, announces live off to the overlay daemon, keeps its capture queue to its own
 * user and group, and keeps its exit statuses. */
#include "e2e_board.h"

#include <algorithm>

using namespace e2e;

namespace {

constexpr const char *kKeepaliveQueue = "/com.telvo.rova.bypassd.keepalive";
constexpr const char *kOverlaydQueue = "/com.telvo.rova.overlayd";
constexpr const char *kCaptureQueue = "/com.telvo.rova.vcapture";
const Mode k576i{"576i", 720, 576, 40.0};

const std::string kNormal = "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=11,keepalivetimeoutstate=12";
const std::string kFatal = "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=600,state=0,keepalivetimeoutstate=12";
const std::string kWithdrawal = "cmd=KEEPALIVE,keepaliveid=vloop,msecsvalid=-1";


} // namespace

TEST(SplicerRecovery, StallLongerThanHalfASecondResetsTheLoopWhichComesBack)
{
    const int D = 8;
    QueueReader bypassd(kKeepaliveQueue, 128, 256);
    Board board(k576i);
    board.config["splicer_frame_delay"] = std::to_string(D);
    board.Start();
    ASSERT_TRUE(wait_for([&] { return board.VsyncCount() >= 30 || !board.Running(); }, 10000)) << board.Stderr();
    ASSERT_TRUE(board.Running()) << board.Stderr();

    board.Input("stall 1000");
    ASSERT_TRUE(wait_for([&] { return contains(board.Stderr(), "Capture Stopped !!. Reset"); }, 3000));
    /* black while the capture resets, then numbered frames again */
    auto back_on_air = [&] {
        std::vector<Shown> s = board.Recording();
        size_t i = 0;
        while (i < s.size() && s[i].number >= 0)
            i++;
        while (i < s.size() && s[i].number < 0)
            i++;
        return s.size() - i >= 25;
    };
    ASSERT_TRUE(wait_for(back_on_air, 12000)) << board.Stderr();
    board.Signal(SIGTERM);
    int st = board.Wait(5000);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);

    std::string err = board.Stderr();
    EXPECT_TRUE(contains(err, "============Vloop Reset==============="));
    EXPECT_TRUE(contains(err, "============Vloop Reset Completed ==============="));
    EXPECT_TRUE(contains(err, "Blackout Received on Port 0"));

    /* keepalives: normal ones, the fatal one of the reset, normal ones again, the withdrawal */
    ASSERT_TRUE(bypassd.WaitFor(kWithdrawal, 1000));
    std::vector<std::string> ka = bypassd.Texts();
    auto fatal = std::find(ka.begin(), ka.end(), kFatal);
    ASSERT_NE(fatal, ka.end());
    EXPECT_GE(fatal - ka.begin(), 25);
    EXPECT_TRUE(std::all_of(ka.begin(), fatal, [](const std::string &s) { return s == kNormal; }));
    EXPECT_GE(std::count(fatal, ka.end(), kNormal), 25);
    EXPECT_EQ(ka.back(), kWithdrawal);

    /* on air: the programme, black, the programme again from where it is by then */
    std::vector<Shown> shown = board.Recording();
    std::map<long, double> cap = board.Captures();
    size_t i = 0;
    while (i < shown.size() && shown[i].number >= 0)
        i++;
    size_t first_end = i;
    long last_before = shown[first_end - 1].number;
    size_t black = 0;
    for (; i < shown.size() && shown[i].number < 0; i++) {
        EXPECT_EQ(shown[i].number, -1) << "vsync " << i << " is black";
        black++;
    }
    size_t second = i;
    EXPECT_GE(black, 40u) << "about three seconds of reset";
    ASSERT_LT(second, shown.size());
    /* the stall, half a second to notice it and three seconds of reset: the programme ran on */
    EXPECT_GT(shown[second].number, last_before + 75 + 12);
    for (size_t k = second + 1; k < shown.size(); k++)
        ASSERT_GE(shown[k].number, 0) << "vsync " << k;
    std::vector<double> before = delays_in_frames(shown, cap, k576i.frame_ms, 0, first_end);
    std::vector<double> after = delays_in_frames(shown, cap, k576i.frame_ms, second);
    ASSERT_GE(before.size(), 20u);
    ASSERT_GE(after.size(), 20u);
    std::sort(before.begin(), before.end());
    EXPECT_NEAR(before[before.size() / 2], D, 0.5);
    /* After the reset the live port leaves black when its frames are due by the black frames'
     * clock, which stood still while the display ran dry before the blackout: the delay comes
     * back steady, longer by those frames, for the drift correction to take back. */
    std::vector<double> s = after;
    std::sort(s.begin(), s.end());
    double median = s[s.size() / 2];
    EXPECT_GE(median, D - 0.5);
    EXPECT_LE(median, D + 10);
    for (double d : after)
        EXPECT_NEAR(d, median, 0.5) << "steady after the reset";
}

TEST(SplicerRecovery, StartupWaitingForTheCaptureStopsOnSigterm)
{
    QueueReader bypassd(kKeepaliveQueue, 128, 256);
    QueueReader overlayd(kOverlaydQueue, 10, 8192);
    Board board(k576i);
    board.sdi_in = "none"; /* no cable: the capture never starts */
    board.config["splicer_audio_on"] = "1";
    board.config["ts_ip_input_flag"] = "1";
    board.config["dec_type"] = "1";
    /* an older run left the capture queue open to everyone */
    mq_unlink(kCaptureQueue);
    struct mq_attr la;
    memset(&la, 0, sizeof la);
    la.mq_maxmsg = 16;
    la.mq_msgsize = 512;
    mqd_t left = mq_open(kCaptureQueue, O_RDWR | O_CREAT, 0600, &la);
    ASSERT_NE(left, (mqd_t)-1) << strerror(errno);
    ASSERT_EQ(fchmod((int)left, 0777), 0);
    mq_close(left);
    board.Start();
    /* the audio loop plays from the IP input's pipe and has started trigger detection */
    ASSERT_TRUE(wait_for([&] { return contains(board.Stderr(), "Trigger detect task created:trigger_detect_entry"); },
                         8000))
        << board.Stderr();
    std::string err = board.Stderr();
    EXPECT_TRUE(contains(err, "================== VFP Status: DISABLED ================="));
    EXPECT_FALSE(contains(err, "trigger_detect_init FAILED ABORTING"));
    EXPECT_TRUE(contains(err, "AC3 Enabled:0 num_channels:2"));
    EXPECT_FALSE(contains(err, "StartAudioCaptureMainTask"));
    /* the media player engine runs, ahead of the capture */
    EXPECT_TRUE(contains(err, "==================Av render Init done successfully"));
    EXPECT_TRUE(contains(err, "Spotd Main Task: "));
    EXPECT_TRUE(contains(err, "Unable to capture frames. Video cable may not be connected"));

    /* the capture queue is the program's own user's and group's, the older run's narrowed too */
    mqd_t q = mq_open(kCaptureQueue, O_WRONLY | O_NONBLOCK);
    ASSERT_NE(q, (mqd_t)-1) << strerror(errno);
    struct stat stq;
    ASSERT_EQ(fstat((int)q, &stq), 0);
    EXPECT_EQ(stq.st_mode & 07777, 0660u) << std::oct << stq.st_mode;
    struct mq_attr a;
    ASSERT_EQ(mq_getattr(q, &a), 0);
    EXPECT_EQ(a.mq_maxmsg, 16);
    EXPECT_EQ(a.mq_msgsize, 512);

    /* live off without a signal: at once, and the overlay daemon hears of it */
    const char off[] = "liveoff 0";
    ASSERT_EQ(mq_send(q, off, sizeof off, 1), 0);
    mq_close(q);
    EXPECT_TRUE(overlayd.WaitFor("action=set_liveon_mode, liveon=0", 5000));

    /* SIGUSR1 is taken and ignored */
    board.Signal(SIGUSR1);
    usleep(300 * 1000);
    ASSERT_TRUE(board.Running());

    uint64_t t0 = now_ms();
    board.Signal(SIGTERM);
    int st = board.Wait(4000);
    ASSERT_TRUE(WIFEXITED(st)) << "still waiting for the capture: status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_LT(now_ms() - t0, 4000u);
    ASSERT_TRUE(bypassd.WaitFor(kWithdrawal, 1000));
    EXPECT_EQ(bypassd.Texts().back(), kWithdrawal);
    EXPECT_FALSE(contains(board.Stderr(), "Got input signal."));
    /* the engine took the audio loop's player pipe */
    EXPECT_TRUE(contains(board.Stdout(), "spotd_main_task_set_aud_pb_hndl DONE"));
}

TEST(SplicerRecovery, ExitStatuses)
{
    {
        Board board(k576i);
        board.Start({});
        int st = board.Wait(5000);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 3);
        EXPECT_EQ(board.Stdout(), "splicer <config_filename>\n");
    }
    {
        /* SIGINT stops it as SIGTERM does */
        Board board(k576i);
        board.sdi_in = "none";
        board.config["relay"] = "0";
        board.Start();
        ASSERT_TRUE(wait_for([&] { return contains(board.Stderr(), "Not starting audio"); }, 8000)) << board.Stderr();
        board.Signal(SIGINT);
        int st = board.Wait(4000);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    /* the settings reader keeps a mode outside the table; splicer, which loops by it, refuses it */
    struct BadMode {
        const char *key, *value;
    } bad[] = {
        {"splicer_input_mode", "1080i"},
        {"splicer_output_mode", "1080p25"},
        {"splicer_input_mode", ""},
    };
    for (const BadMode &b : bad) {
        Board board(k576i);
        board.config["relay"] = "0";
        board.config[b.key] = b.value;
        board.Start();
        int st = board.Wait(5000);
        ASSERT_TRUE(WIFSIGNALED(st)) << b.key << "=" << b.value << " " << st;
        EXPECT_EQ(WTERMSIG(st), SIGABRT);
        std::string want = std::string("Unknown ") + b.key + " \"" + b.value + "\" in the configuration file";
        EXPECT_TRUE(contains(board.Stderr(), want.c_str())) << board.Stderr();
        EXPECT_FALSE(contains(board.Stderr(), "Not starting audio"));
    }
}

TEST(SplicerRecovery, FaultSignalGivesTheReportAndTheFatalKeepalive)
{
    QueueReader bypassd(kKeepaliveQueue, 128, 256);
    Board board(k576i);
    board.sdi_in = "none";
    board.Start();
    ASSERT_TRUE(wait_for([&] { return contains(board.Stderr(), "Not starting audio"); }, 8000)) << board.Stderr();
    board.Signal(SIGQUIT);
    int st = board.Wait(5000);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGABRT);
    std::string err = board.Stderr();
    EXPECT_TRUE(contains(err, ",ERROR, com.telvo.rova.splicer.main, \n********************************\n*      "
                              "EXCEPTION CAUGHT        *\n********************************\nProcess ID: "));
    EXPECT_TRUE(contains(err, "\nException: Quit\nReason: kill, sigsend or raise \nFault Address: "));
    EXPECT_TRUE(contains(err, "\nTime stamp: "));
    EXPECT_TRUE(bypassd.WaitFor("cmd=KEEPALIVE,keepaliveid=splicer,msecsvalid=600,state=13,keepalivetimeoutstate=12",
                                1000));
}
