/* `spotd <player settings>` on a simulated board: the usage line, the stop signals, the order of
 * the teardown, the display path chosen by player3_splicer_enable, a failed engine start and an
 * OpenMAX core that cannot shut down. Runs in an IPC namespace of its own (the queue names are
 * the system's). */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::string read_file(const std::string &p)
{
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* A board root with the loop-player settings in /etc/board.conf and the player settings in
 * /etc/player3.conf; spotd's standard output and error go to one file, in the order written. */
class SpotdBoard {
public:
    SpotdBoard()
    {
        char t[] = "/dev/shm/tvo_spotd_main_XXXXXX";
        if (!mkdtemp(t))
            ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        root = t;
        for (const char *d : {"/etc", "/.board", "/out", "/tmp", "/media", "/rescue"})
            mkdir((root + d).c_str(), 0755);
        /* one second: the audio loop keeps 0.6 s queued in the sound card */
        loop["splicer_frame_delay"] = "25";
        loop["splicer_input_mode"] = "1080i50";
        loop["splicer_output_mode"] = "1080i50";
        loop["splicer_input_iface"] = "HD-SDI";
        loop["splicer_output_iface"] = "HD-SDI";
        loop["splicer_trigger_config_file"] = "/etc/trigger.conf";
        loop["relay_vloop_normal_state"] = "11";
        loop["relay_vloop_timeout_state"] = "12";
        loop["relay_splicer_fatal_state"] = "13";
        player["player3_splicer_enable"] = "1";
        player["vid_out_format"] = "1080i50";
        player["vid_in_format"] = "1080i50";
        player["vid_out_width"] = "1920";
        player["vid_out_height"] = "1080";
        player["num_v4l2_frames"] = "40";
        player["vid_pid"] = "480";
        player["aud_type"] = "stereo";
        player["num_output_aud_channels"] = "2";
        player["aud_pids"] = "481";
        player["dec_type"] = "2";
        player["auddec_frame_size"] = "1152";
        player["ac3_enabled"] = "0";
        player["preload_size_in_ms"] = "480";
        player["num_vid_tsout_bufs"] = "8";
        player["vid_tsout_bufsize"] = "524288";
        player["num_viddec_out_sc_inp_buf"] = "6";
        player["num_aud_tsout_bufs"] = "8";
        player["aud_tsout_bufsize"] = "8192";
        player["rescue_for_missing_ads"] = "0";
        player["avfiles_path"] = root + "/media";
        player["rescue_files_path"] = root + "/rescue";
    }
    ~SpotdBoard()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!root.empty() && !getenv("TVO_E2E_KEEP"))
            (void)system(("rm -rf '" + root + "'").c_str());
    }

    void Write()
    {
        std::ofstream l(root + "/etc/board.conf");
        for (auto &kv : loop)
            l << kv.first << "=" << kv.second << "\n";
        std::ofstream p(root + "/etc/player3.conf");
        for (auto &kv : player)
            p << kv.first << "=" << kv.second << "\n";
        std::ofstream(root + "/etc/trigger.conf") << "audio_sampling_rate=48000\nafp_tracking_enabled=0\n";
        std::ofstream(root + "/etc/dvb.cfg") << "# no subtitles\n";
        /* the policy manager wants a rescue clip to choose from */
        std::ofstream(root + "/rescue/r1.ts") << std::string(188 * 4, '\xff');
        std::ofstream(root + "/rescue/r1.cfg") << "duration_in_ms=2000\nstart_timecode_ms=0\n";
        std::ofstream b(root + "/.board/board.conf");
        b << "sdi_in=1080i50\n" << board_extra;
    }

    /* Starts spotd with `args`; `msgq_bytes` > 0 limits the queue memory of its user. */
    void Start(std::vector<std::string> args = {"/etc/player3.conf"}, long msgq_bytes = 0)
    {
        Write();
        /* a fresh board: no queue left by an earlier case in this namespace */
        for (const char *q : {"/com.telvo.rova.vcapture", "/com.telvo.rova.spotd.main_task",
                              "/com.telvo.rova.spotd.policy_mgr"})
            mq_unlink(q);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setenv("TVO_ROOT", root.c_str(), 1);
            if (msgq_bytes > 0) {
                struct rlimit rl = {(rlim_t)msgq_bytes, (rlim_t)msgq_bytes};
                setrlimit(RLIMIT_MSGQUEUE, &rl);
            }
            int out = open((root + "/out/spotd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>("./spotd"));
            for (std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(SPOTD_BIN, argv.data());
            _exit(127);
        }
    }

    std::string Output() { return read_file(root + "/out/spotd.log"); }

    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            pid_ = -1;
            return false;
        }
        return true;
    }
    /* Waits until the output holds `text` (true) or the program ends or time runs out. */
    bool WaitOutput(const char *text, unsigned ms)
    {
        uint64_t end = now_ms() + ms;
        while (Output().find(text) == std::string::npos) {
            if (!Running() || now_ms() > end)
                return Output().find(text) != std::string::npos;
            usleep(10000);
        }
        return true;
    }
    void Signal(int sig) { kill(pid_, sig); }
    /* The names of its threads. */
    std::vector<std::string> Threads()
    {
        std::vector<std::string> names;
        std::string dir = "/proc/" + std::to_string(pid_) + "/task";
        DIR *d = opendir(dir.c_str());
        if (!d)
            return names;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string n = read_file(dir + "/" + e->d_name + "/comm");
            while (!n.empty() && n.back() == '\n')
                n.pop_back();
            names.push_back(n);
        }
        closedir(d);
        return names;
    }
    /* The wait status, or -1 when it does not end in time (then it is killed). */
    int Wait(unsigned ms)
    {
        uint64_t end = now_ms() + ms;
        while (Running()) {
            if (now_ms() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -1;
            }
            usleep(10000);
        }
        return status_;
    }

    std::string root;
    std::map<std::string, std::string> loop, player;
    std::string board_extra;

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

/* Each text found after the one before it: their positions, or the first missing one. */
::testing::AssertionResult InOrder(const std::string &out, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &t : texts) {
        size_t p = out.find(t, at);
        if (p == std::string::npos) {
            if (out.find(t) != std::string::npos)
                return ::testing::AssertionFailure() << "\"" << t << "\" out of order\n" << out;
            return ::testing::AssertionFailure() << "\"" << t << "\" missing\n" << out;
        }
        at = p + t.size();
    }
    return ::testing::AssertionSuccess();
}

bool QueueExists(const char *name, mode_t *mode)
{
    mqd_t q = mq_open(name, O_RDONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    struct stat st;
    if (mode && fstat((int)q, &st) == 0)
        *mode = st.st_mode & 07777;
    mq_close(q);
    return true;
}

constexpr const char *kCaptureQueue = "/com.telvo.rova.vcapture";
constexpr const char *kStarted = "Calling spotd_sig_handler";

/* The teardown as it must come out, capture first (when there is one). */
std::vector<std::string> TeardownLines(bool capture)
{
    std::vector<std::string> v;
    if (capture)
        v.push_back("De-init VLoopCapture");
    for (const char *t : {"Do spotd_main_task_deinit", "spotd_main_task_deinit Done", "display_engine deinit",
                          "Entering DisplayController de-init", "Exited DisplayController thread",
                          "Exited DisplayCore thread", "Exiting DisplayController de-init",
                          "display_engine deinit done", "vloop_q deinit", "vloop_q deinit done", "aloop_main_deinit",
                          "Done aloop_main_deinit", "done OMX_Deinit", "spotd deinit succeeded"})
        v.push_back(t);
    return v;
}

} // namespace

/* Without an argument: the usage line and status 1, before the scheduler, OMX and log4c. */
TEST(SpotdMain, WithoutArgumentPrintsUsageAndEndsWith1)
{
    SpotdBoard b;
    b.Start({});
    int st = b.Wait(10000);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(b.Output(), "./spotd  <spotd_config_file>\n") << "nothing else comes first";
}

struct PathCase {
    const char *name;
    const char *enable;
    bool capture;      /* capture queue and thread */
    const char *audio; /* the audio loop's input and mode */
};

class SpotdPath : public ::testing::TestWithParam<PathCase> {};

/* The display path and the audio mode by player3_splicer_enable; SIGUSR1 changes nothing, and
 * SIGTERM tears everything down in order and ends with 0. */
TEST_P(SpotdPath, RunsUntilSigtermAndTearsDownInOrder)
{
    const PathCase c = GetParam();
    SpotdBoard b;
    b.player["player3_splicer_enable"] = c.enable;
    b.loop["splicer_audio_in"] = "plughw:APP32,1";
    b.Start();
    ASSERT_TRUE(b.WaitOutput(kStarted, 60000)) << b.Output();
    EXPECT_TRUE(InOrder(b.Output(), {"Spotd Process Sched RR prio=", "aloop_main_init done", "spotd init succeeded",
                                     kStarted}));
    EXPECT_NE(b.Output().find(c.audio), std::string::npos) << b.Output();

    std::vector<std::string> threads = b.Threads();
    /* the kernel keeps 15 characters of a thread's name */
    auto has = [&](const std::string &n) {
        return std::find(threads.begin(), threads.end(), n.substr(0, 15)) != threads.end();
    };
    EXPECT_EQ(has("VLoopCaptureTask"), c.capture);
    for (const char *n : {"DisplayControllerTask", "spotd_pol_mgr", "spotd-main_task", "AudioPlaybackMainTask"})
        EXPECT_TRUE(has(n)) << n;

    mode_t mode = 0;
    EXPECT_EQ(QueueExists(kCaptureQueue, &mode), c.capture);
    if (c.capture) {
        EXPECT_EQ(mode, 0660u) << "the capture queue is the program's user's and group's only";
    }

    /* SIGUSR1 is taken and ignored, also twice in a row */
    b.Signal(SIGUSR1);
    b.Signal(SIGUSR1);
    usleep(300 * 1000);
    ASSERT_TRUE(b.Running()) << b.Output();
    EXPECT_EQ(b.Output().find("Do spotd_main_task_deinit"), std::string::npos);

    b.Signal(SIGTERM);
    int st = b.Wait(60000);
    std::string out = b.Output();
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(InOrder(out, TeardownLines(c.capture)));
    if (!c.capture) {
        EXPECT_EQ(out.find("De-init VLoopCapture"), std::string::npos);
    }
    EXPECT_EQ(out.find("EXCEPTION CAUGHT"), std::string::npos);
    EXPECT_EQ(out.find("has no physical address"), std::string::npos) << "the capture's buffers left the display";
}

INSTANTIATE_TEST_SUITE_P(
    Enable, SpotdPath,
    ::testing::Values(PathCase{"LoopPlayer", "1", true, "input plughw:APP32,1, mode 2"},
                      PathCase{"PlayerOnly", "0", false, "input none, mode 1"},
                      PathCase{"LoopDisplayPlayerAudio", "2", true, "input none, mode 1"}),
    [](const ::testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

/* SIGINT stops it as SIGTERM does. Stop signals and SIGUSR1 that come while it tears down land
 * on whichever thread does not block them: they must not end the process before its teardown is
 * through. */
TEST(SpotdMain, SigintEndsWith0AlsoWithSignalsDuringTheTeardown)
{
    SpotdBoard b;
    b.player["player3_splicer_enable"] = "0";
    b.Start();
    ASSERT_TRUE(b.WaitOutput(kStarted, 60000)) << b.Output();
    b.Signal(SIGINT);
    ASSERT_TRUE(b.WaitOutput("Do spotd_main_task_deinit", 30000)) << b.Output();
    b.Signal(SIGTERM);
    b.Signal(SIGUSR1);
    b.Signal(SIGINT);
    int st = b.Wait(60000);
    ASSERT_TRUE(WIFEXITED(st)) << st << "\n" << b.Output();
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(InOrder(b.Output(), TeardownLines(false)));
}

/* An OpenMAX core that cannot shut down: the log line, then abort. */
TEST(SpotdMain, OmxDeinitFailureAborts)
{
    SpotdBoard b;
    b.player["player3_splicer_enable"] = "0";
    b.board_extra = "omx_deinit_result=0x80001000\n";
    b.Start();
    ASSERT_TRUE(b.WaitOutput(kStarted, 60000)) << b.Output();
    b.Signal(SIGTERM);
    int st = b.Wait(60000);
    std::string out = b.Output();
    ASSERT_TRUE(WIFSIGNALED(st)) << st << "\n" << out;
    EXPECT_EQ(WTERMSIG(st), SIGABRT);
    EXPECT_TRUE(InOrder(out, {"Done aloop_main_deinit", "Error from OMX_FreeHandle State : -2147479552 Aborting"}));
    EXPECT_EQ(out.find("done OMX_Deinit"), std::string::npos);
}

/* The engine cannot start (its command queue does not fit in the user's queue memory): the
 * display, the capture and the audio loop are torn down in the usual order before the OpenMAX
 * core goes, and the status is 0. */
TEST(SpotdMain, EngineStartFailureTearsDownAndEndsWith0)
{
    SpotdBoard b;
    b.player["player3_splicer_enable"] = "1";
    /* room for the small queues, not for the engine's 32 x 8192 */
    b.Start({"/etc/player3.conf"}, 200000);
    int st = b.Wait(90000);
    std::string out = b.Output();
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::vector<std::string> want = {"aloop_main_init done", "ts_hndl init FAILED"};
    for (const std::string &t : TeardownLines(true))
        want.push_back(t);
    EXPECT_TRUE(InOrder(out, want));
    EXPECT_EQ(out.find(kStarted), std::string::npos);
    EXPECT_EQ(out.find("spotd init succeeded"), std::string::npos);
}
