/* End-to-end tests of the asrund program. The test binary runs in an IPC namespace of its
 * own (IPCNS), so the fixed queue "/com.telvo.rova.asrund" is private to the run; each test
 * starts asrund with TVO_ROOT on a temporary board root holding etc/asrund.conf. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mqueue.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "asrun_test_util.h"

extern char **environ;

namespace {

using namespace asrun_test;

const char kQueue[] = "/com.telvo.rova.asrund";
const std::string kData = ASRUN_TEST_DATA;

std::string adplayed(int island, int ad, int h, int m, int s, int f, int dh, int dm, int ds, int df, int status,
                     const char *cookie)
{
    char buf[256];
    snprintf(buf, sizeof buf, "adplayed %04d %02d %02d:%02d:%02d.%02d %02d:%02d:%02d.%02d %04d %s", island, ad, h, m,
             s, f, dh, dm, ds, df, status, cookie);
    return buf;
}

struct Daemon {
    pid_t pid = -1;
    std::string log;
    int status = -1;
};

class AsrundProgram : public ::testing::Test {
protected:
    TempDir dir;
    std::string sch, ver, tz;
    int runs = 0;
    std::vector<pid_t> running;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        mq_unlink(kQueue);
        ASSERT_EQ(0, mkdir((dir / "etc").c_str(), 0755));
        write_file(dir / "etc/asrund.conf", read_file(kData + "/asrund.conf"));
        sch = dir / "playlist.sch";
        ver = dir / "asrun.ver";
        write_file(sch, read_file(kData + "/playlist.sch"));
        tz = noon_zone();
    }
    void TearDown() override
    {
        /* A run a failed assertion left behind. */
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        mq_unlink(kQueue);
    }

    void set_conf(const std::string &key, const std::string &value)
    {
        std::string conf = read_file(dir / "etc/asrund.conf");
        size_t p = conf.find("\n" + key + "=");
        ASSERT_NE(std::string::npos, p) << key;
        size_t v = p + key.size() + 2;
        conf.replace(v, conf.find('\n', v) - v, value);
        write_file(dir / "etc/asrund.conf", conf);
    }

    Daemon start(std::vector<std::string> args, std::vector<std::string> extra_env = {})
    {
        Daemon d;
        d.log = dir / ("asrund." + std::to_string(runs++) + ".log");
        extra_env.push_back("TVO_ROOT=" + dir.path);
        extra_env.push_back("TZ=" + tz);
        std::vector<std::string> env;
        for (char **e = environ; *e; e++) {
            bool replaced = false;
            for (auto &x : extra_env)
                replaced = replaced || strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
            if (!replaced)
                env.emplace_back(*e);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        args.insert(args.begin(), ASRUND_BIN);
        std::vector<char *> argv, envp;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int fd = open(d.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        d.pid = fork();
        if (d.pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fd);
        running.push_back(d.pid);
        return d;
    }

    /* Waits for the program's end; kills it after `ms`. Returns its exit status, or -1. */
    int finish(Daemon &d, int ms = 5000)
    {
        int st = 0;
        bool done = wait_until([&] { return waitpid(d.pid, &st, WNOHANG) == d.pid; }, ms);
        if (!done) {
            kill(d.pid, SIGKILL);
            waitpid(d.pid, &st, 0);
            running.erase(std::remove(running.begin(), running.end(), d.pid), running.end());
            ADD_FAILURE() << "asrund did not end; its log:\n" << read_file(d.log);
            return -1;
        }
        running.erase(std::remove(running.begin(), running.end(), d.pid), running.end());
        d.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return d.status;
    }

    static void send(const std::string &text, bool with_nul = true)
    {
        mqd_t q = mq_open(kQueue, O_WRONLY);
        ASSERT_NE((mqd_t)-1, q) << strerror(errno);
        ASSERT_EQ(0, mq_send(q, text.c_str(), text.size() + (with_nul ? 1 : 0), 0)) << strerror(errno);
        mq_close(q);
    }

    /* Messages sent before asrund has emptied its new queue are dropped by it, so the first
     * "winbegin" is repeated until the playlist load shows in its log. */
    void open_window(const Daemon &d, const std::string &winbegin, size_t loads_before = 0)
    {
        bool loaded = wait_until(
            [&] {
                mqd_t q = mq_open(kQueue, O_WRONLY | O_NONBLOCK);
                if (q == (mqd_t)-1)
                    return false;
                mq_send(q, winbegin.c_str(), winbegin.size() + 1, 0);
                mq_close(q);
                return wait_until([&] { return count_of(read_file(d.log), "Loading playlist file") > loads_before; },
                                  250);
            },
            5000);
        ASSERT_TRUE(loaded) << read_file(d.log);
    }
};

/* winclose_timeout is 3 s and deadlines are whole seconds: records sent together right after
 * the load are never split by a time-out pass. */
TEST_F(AsrundProgram, GoldenRunThenRestartWritesNothingTwice)
{
    Daemon d = start({sch, ver});
    open_window(d, "winbegin 09:00:00.00 09:30:00.00");
    send(adplayed(2, 1, 9, 0, 10, 0, 0, 0, 30, 12, 1, "09:00:00.00"));
    send("winend");
    send("winbegin=10:00:00.00,10:30:00.00");
    send(adplayed(3, 1, 10, 0, 5, 0, 0, 0, 20, 0, 1, "10:00:00.00"));
    send(adplayed(3, 2, 10, 0, 25, 4, 0, 0, 7, 20, 9, "10:00:00.00"));
    send("adplayed 0003 03 10:01:00.00 00:00:30.00 0001");   /* no window begin: dropped */
    send(" quit");                                             /* not a record: dropped */
    send(adplayed(99, 1, 10, 1, 0, 0, 0, 0, 30, 0, 1, "10:00:00.00")); /* not in the playlist */
    send("winend 10:30:00.00");
    /* The time-out pass after winclose_timeout closes the ended windows 10:00 and 11:00. */
    ASSERT_TRUE(wait_until([&] { return read_file(ver).find("0004 01 ELEVEN_SPOT_D") != std::string::npos; }, 8000))
        << read_file(ver) << read_file(d.log);
    send("quit");
    ASSERT_EQ(0, finish(d));

    const std::string golden = read_file(kData + "/golden.ver");
    EXPECT_EQ(golden, read_file(ver));
    struct stat st;
    ASSERT_EQ(0, stat(ver.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    const std::string log = read_file(d.log);
    EXPECT_NE(std::string::npos,
              log.find("Ad MORNING_SPOT_B1 Island Id 0002 Ad Id 01 played in window 09:00:00.00-09:30:00.00"));
    EXPECT_NE(std::string::npos,
              log.find("Ad TEN_SPOT_C2 Island Id 0003 Ad Id 02 aborted in window 10:00:00.00-10:30:00.00"));
    EXPECT_EQ(4u, count_of(log, " not played in window "));
    EXPECT_NE(std::string::npos, log.find("Malformed adplayed command"));
    EXPECT_NE(std::string::npos, log.find("Got unsupported message  quit"));
    EXPECT_NE(std::string::npos, log.find("Could not find ad in sch file: Island Id 0099"));

    /* A second run on the same files reads the as-run file back: its closing passes find
     * every ended line already written. */
    Daemon again = start({sch, ver});
    open_window(again, "winbegin 10:00:00.00 10:30:00.00");
    send("winend");
    send("quit");
    ASSERT_EQ(0, finish(again));
    EXPECT_EQ(golden, read_file(ver));
}

TEST_F(AsrundProgram, TouchedPlaylistBetweenRecordsGivesCommentLine)
{
    /* The 20:00 window is still open at noon, so no time-out pass can close it meanwhile. */
    Daemon d = start({sch, ver});
    open_window(d, "winbegin 20:00:00.00 20:30:00.00");
    send(adplayed(5, 1, 20, 0, 5, 0, 0, 0, 20, 0, 1, "20:00:00.00"));
    ASSERT_TRUE(wait_until([&] { return read_file(ver).find("EVENING_SPOT_E\r") != std::string::npos; }, 5000));
    struct stat st;
    ASSERT_EQ(0, stat(sch.c_str(), &st));
    struct timespec times[2] = {{st.st_mtime + 60, 0}, {st.st_mtime + 60, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, sch.c_str(), times, 0));
    send(adplayed(5, 2, 20, 0, 25, 0, 0, 0, 30, 0, 1, "20:00:00.00"));
    send("quit");
    ASSERT_EQ(0, finish(d));

    const std::string text = read_file(ver);
    std::regex expected("LIN 20:00:00\\.00 20:30:00\\.00 20:00:05\\.00 00:00:20\\.00 0001 0005 01 EVENING_SPOT_E\r\n"
                        "NOP\r\n"
                        "COM New playlist loaded at around [0-2][0-9]:[0-5][0-9]:[0-5][0-9] \r\n"
                        "LIN 20:00:00\\.00 20:30:00\\.00 20:00:25\\.00 00:00:30\\.00 0001 0005 02 EVENING_SPOT_E2\r\n"
                        "NOP\r\n$");
    EXPECT_TRUE(std::regex_search(text, expected)) << text;
    EXPECT_EQ(1u, count_of(text, "EVENING_SPOT_E\r\n"));
    EXPECT_EQ(2u, count_of(read_file(d.log), "Loading playlist file"));
}

TEST_F(AsrundProgram, SigtermProcessesTheQueuedQuitAndExitsZero)
{
    Daemon d = start({sch, ver});
    open_window(d, "winbegin 10:00:00.00 10:30:00.00");
    ASSERT_EQ(0, kill(d.pid, SIGTERM));
    ASSERT_EQ(0, finish(d));
    /* The final pass of "quit" closed the ended windows. */
    EXPECT_NE(std::string::npos, read_file(ver).find("ELEVEN_SPOT_D"));
    EXPECT_EQ(std::string::npos, read_file(ver).find("EVENING_SPOT"));
}

TEST_F(AsrundProgram, SigtermDuringStartUpWaitsForTheQueue)
{
    /* A log4c configuration that is a FIFO holds asrund in its start-up, long before the
     * queue exists, until the test writes it. */
    const char *rc = getenv("LOG4C_RCPATH");
    ASSERT_NE(nullptr, rc);
    const std::string log4crc = read_file(std::string(rc) + "/log4crc");
    ASSERT_FALSE(log4crc.empty());
    ASSERT_EQ(0, mkdir((dir / "rc").c_str(), 0755));
    ASSERT_EQ(0, mkfifo((dir / "rc/log4crc").c_str(), 0644));
    Daemon d = start({sch, ver}, {"LOG4C_RCPATH=" + (dir / "rc")});
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = open((dir / "rc/log4crc").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 5000));
    ASSERT_EQ(0, kill(d.pid, SIGTERM));
    ASSERT_EQ((ssize_t)log4crc.size(), write(fd, log4crc.data(), log4crc.size()));
    close(fd);
    EXPECT_EQ(0, finish(d)) << read_file(d.log);
    EXPECT_NE(std::string::npos, read_file(ver).find("ELEVEN_SPOT_D")) << "the final pass ran";
}

TEST_F(AsrundProgram, SigtermWithAFullQueueStillEndsAfterTheQueuedRecords)
{
    Daemon d = start({sch, ver});
    open_window(d, "winbegin 20:00:00.00 20:30:00.00");
    ASSERT_EQ(0, kill(d.pid, SIGSTOP));
    ASSERT_TRUE(wait_until(
        [&] {
            std::string st = read_file("/proc/" + std::to_string(d.pid) + "/stat");
            size_t p = st.rfind(')');
            return p != std::string::npos && p + 2 < st.size() && st[p + 2] == 'T';
        },
        2000));
    /* Fill the queue while asrund cannot read, ending with a record that must be handled. */
    mqd_t q = mq_open(kQueue, O_WRONLY | O_NONBLOCK);
    ASSERT_NE((mqd_t)-1, q);
    struct mq_attr attr;
    ASSERT_EQ(0, mq_getattr(q, &attr));
    const std::string played = adplayed(5, 2, 20, 1, 0, 0, 0, 0, 15, 0, 1, "20:00:00.00");
    for (long i = attr.mq_curmsgs; i < attr.mq_maxmsg - 1; i++)
        ASSERT_EQ(0, mq_send(q, "winend", 7, 0));
    ASSERT_EQ(0, mq_send(q, played.c_str(), played.size() + 1, 0));
    ASSERT_EQ(-1, mq_send(q, "winend", 7, 0));
    ASSERT_EQ(EAGAIN, errno);
    mq_close(q);
    ASSERT_EQ(0, kill(d.pid, SIGTERM));
    ASSERT_EQ(0, kill(d.pid, SIGCONT));
    ASSERT_EQ(0, finish(d)) << read_file(d.log);
    const std::string text = read_file(ver);
    EXPECT_NE(std::string::npos, text.find("20:01:00.00 00:00:15.00 0001 0005 02 EVENING_SPOT_E2"));
    EXPECT_NE(std::string::npos, text.find("ELEVEN_SPOT_D"));
}

TEST_F(AsrundProgram, WrongArgumentCountExitsNonZero)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{}, {sch}, {sch, ver, ver}}) {
        Daemon d = start(args);
        EXPECT_NE(0, finish(d)) << args.size() << " arguments";
        EXPECT_NE(std::string::npos,
                  read_file(d.log).find("Wrong number of arguments; Usage: asrund <sch file name> <ver file name>"));
    }
}

TEST_F(AsrundProgram, TimeColumnNarrowerThanATimeIsRefusedAtStart)
{
    set_conf("com.telvo.rova.asrund.actairduration_width", "8");
    Daemon d = start({sch, ver});
    EXPECT_NE(0, finish(d));
    const std::string log = read_file(d.log);
    EXPECT_NE(std::string::npos, log.find("com.telvo.rova.asrund.actairduration_width is 8")) << log;
    EXPECT_NE(std::string::npos, log.find("Config init failed with error -22"));
    struct stat st;
    EXPECT_NE(0, stat(ver.c_str(), &st)) << "nothing is written with a refused configuration";
}

TEST_F(AsrundProgram, FailedQueueReadExitsNonZero)
{
    /* A queue left with larger messages than msgq_msgsize cannot be read into the buffer. */
    struct mq_attr a = {};
    a.mq_maxmsg = 4;
    a.mq_msgsize = 1024;
    mqd_t q = mq_open(kQueue, O_RDWR | O_CREAT, 0644, &a);
    ASSERT_NE((mqd_t)-1, q);
    mq_close(q);
    Daemon d = start({sch, ver});
    EXPECT_NE(0, finish(d));
    EXPECT_NE(std::string::npos, read_file(d.log).find("Message queue read failed"));
}

} // namespace
