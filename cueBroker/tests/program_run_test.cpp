/* The program cueBroker itself, run as a child in this binary's IPC namespace with its log in a
 * file of a temporary folder: the start and stop lines, the exit statuses, the library queue
 * gone after every end, and SIGINT with the DTMF daemon's stand-in. */
#include "dtmf_daemon.h"
#include "telvo_test_peer.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace telvo_test;

namespace {

const char *const kGel = "/com.telvo.rova.gel";

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class ProgramRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cueBroker_run_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        log = dir + "/cueBroker.log";
        writeFile(dir + "/log4crc", fileLog4crc(log));
    }
    void TearDown() override
    {
        if (peer > 0) {
            kill(peer, SIGTERM);
            waitChild(peer);
        }
        mq_unlink(DTMF_DAEMON_QUEUE_NAME);
        mq_unlink(kGel);
        if (!HasFailure() && system(("rm -rf '" + dir + "'").c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    pid_t start(const std::vector<std::string> &args)
    {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("LOG4C_RCPATH", dir.c_str(), 1);
            int out = open((dir + "/cueBroker.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            std::vector<char *> argv;
            argv.push_back((char *)"cueBroker");
            for (const auto &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(TVO_CUE_BROKER, argv.data());
            _exit(127);
        }
        return pid;
    }
    /* Runs the program to its end (killed after limitMs); returns its status. */
    int run(const std::vector<std::string> &args, int limitMs = 10000)
    {
        return waitChildFor(start(args), limitMs);
    }
    std::string config(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        writeFile(path, text);
        return path;
    }

    void startPeer()
    {
        records = dir + "/requests.bin";
        fifo = dir + "/commands";
        ASSERT_TRUE(startDtmfPeer(TVO_DTMF_PEER, records, fifo, peer, peerOutput)) << "the peer did not start";
    }
    void command(const std::string &line) { ASSERT_TRUE(commandDtmfPeer(fifo, line)); }
    std::string quitPeer()
    {
        int status = -1;
        const std::string printed = quitDtmfPeer(fifo, peer, peerOutput, status);
        EXPECT_EQ(0, status);
        return printed;
    }
    std::vector<uint32_t> recordTypes()
    {
        const std::string bytes = readFile(records);
        std::vector<uint32_t> types;
        for (size_t i = 0; i + DTMF_DAEMON_RECORD_SIZE <= bytes.size(); i += DTMF_DAEMON_RECORD_SIZE) {
            uint32_t t;
            memcpy(&t, bytes.data() + i, 4);
            types.push_back(t);
        }
        return types;
    }
    bool waitForRecords(size_t count, int limitMs)
    {
        const double end = monotonicMs() + limitMs;
        while (recordTypes().size() < count && monotonicMs() < end)
            usleep(5000);
        return recordTypes().size() >= count;
    }

    std::string dir, log, records, fifo;
    pid_t peer = -1;
    int peerOutput = -1;
};

const char *const kStart = ",INFO, com.telvo.rova.ops.cueBroker, Started Cue Broker (subversion revision number : ";
const char *const kStop = ",INFO, com.telvo.rova.ops.cueBroker, Shutdown Cue Broker (subversion revision number : ";

TEST_F(ProgramRunTest, WithoutArgumentItStopsAtOnceAndLeavesNoQueue)
{
    ASSERT_EQ(0, run({}));
    const std::string text = readFile(log);
    EXPECT_EQ(std::string::npos, text.find(kStart)) << text;
    EXPECT_NE(std::string::npos, text.find(kStop)) << text;
    EXPECT_TRUE(queueIsGone(kGel));
}

/* A file that cannot be opened leaves nothing to run: reported, then status 1. A file that is
 * read in part still runs what it built. */
TEST_F(ProgramRunTest, AnUnreadableConfigurationEndsWithStatusOne)
{
    const std::string missing = dir + "/missing.conf";
    ASSERT_EQ(1, run({missing, "ignored"}));
    const std::string text = readFile(log);
    EXPECT_NE(std::string::npos, text.find(std::string(kStart))) << text;
    EXPECT_NE(std::string::npos, text.find("with the configuration " + missing + " \n")) << text;
    EXPECT_NE(std::string::npos,
              text.find(",ERROR, com.telvo.rova.assert.utils.PropertiesLoader, Err:")) << text;
    EXPECT_NE(std::string::npos, text.find("Could not process properties file " + missing)) << text;
    EXPECT_TRUE(queueIsGone(kGel));

    /* the last line without its line feed: the reader reports it, what came before runs */
    const std::string partial = config("partial.conf",
                                       "com.telvo.rova.cueBroker.Trigger.TimeTrigger.t=com.telvo.rova.cueBroker.Trigger.TimeTrigger\n"
                                       "com.telvo.rova.cueBroker.Trigger.TimeTrigger.t.TimeTriggerOutputEvent=com.telvo.rova.cueBroker.Event.t\n"
                                       "com.telvo.rova.cueBroker.Trigger.TimeTrigger.t.TimeTriggerTriggerTime=+00:00:00.100\n"
                                       "unterminated=line");
    ASSERT_EQ(0, run({partial}));
    EXPECT_NE(std::string::npos, readFile(log).find(kStop));
    EXPECT_TRUE(queueIsGone(kGel));
}

/* A normal end removes the library queue: the players' texts then fail to open it instead of
 * filling a queue nobody reads. */
TEST_F(ProgramRunTest, NormalEndRemovesTheQueueAndReports)
{
    const std::string path = config("time.conf",
                                    "com.telvo.rova.cueBroker.Trigger.TimeTrigger.t=com.telvo.rova.cueBroker.Trigger.TimeTrigger\n"
                                    "com.telvo.rova.cueBroker.Trigger.TimeTrigger.t.TimeTriggerOutputEvent=com.telvo.rova.cueBroker.Event.t\n"
                                    "com.telvo.rova.cueBroker.Trigger.TimeTrigger.t.TimeTriggerTriggerTime=+00:00:00.200\n"
                                    "com.telvo.rova.cueBroker.Sink.LoggingSink.l=com.telvo.rova.cueBroker.Sink.LoggingSink\n"
                                    "com.telvo.rova.cueBroker.Sink.LoggingSink.l.LoggingSinkInputEvent=com.telvo.rova.cueBroker.Event.t\n"
                                    "com.telvo.rova.cueBroker.Sink.LoggingSink.l.LoggingSinkLoggerName=com.telvo.rova.cueBroker.test.run\n"
                                    "com.telvo.rova.cueBroker.Sink.LoggingSink.l.LoggingSinkLogPriority=INFO\n"
                                    "com.telvo.rova.cueBroker.Sink.LoggingSink.l.LoggingSinkLogMessage=the timer fired\n");
    ASSERT_EQ(0, run({path}));
    const std::string text = readFile(log);
    const size_t started = text.find(kStart);
    const size_t fired = text.find(",INFO, com.telvo.rova.cueBroker.test.run, the timer fired");
    const size_t stopped = text.find(kStop);
    ASSERT_NE(std::string::npos, started) << text;
    ASSERT_NE(std::string::npos, fired) << text;
    ASSERT_NE(std::string::npos, stopped) << text;
    EXPECT_LT(started, fired);
    EXPECT_LT(fired, stopped);
    EXPECT_NE(std::string::npos, text.find("com.telvo.rova.perf.")) << "no meter reports";
    EXPECT_TRUE(queueIsGone(kGel));
}

/* SIGINT while the dispatcher waits: the running DTMF trigger is stopped at the daemon (5, 8, 2),
 * the queue is removed and the process ends by the signal, without the reports. */
TEST_F(ProgramRunTest, InterruptStopsTheDtmfTriggersAndEndsBySigint)
{
    startPeer();
    const std::string path = config("dtmf.conf",
                                    "com.telvo.rova.cueBroker.Trigger.DtmfTrigger.d=com.telvo.rova.cueBroker.Trigger.DtmfTrigger\n"
                                    "com.telvo.rova.cueBroker.Trigger.DtmfTrigger.d.DtmfTriggerOutputEvent=com.telvo.rova.cueBroker.Event.d\n"
                                    "com.telvo.rova.cueBroker.Trigger.DtmfTrigger.d.DtmfTriggerEndTime=+00:01:00.0\n"
                                    "com.telvo.rova.cueBroker.Trigger.DtmfTrigger.d.DtmfTriggerDevice=/dev/dsp/7\n"
                                    "com.telvo.rova.cueBroker.Trigger.DtmfTrigger.d.DtmfTriggerToneSequence=#582\n");
    pid_t program = start({path});
    /* initialise, set the duration, register, then start when its start time comes */
    ASSERT_TRUE(waitForRecords(4, 5000)) << recordTypes().size();
    usleep(100000); /* into the next wait */
    ASSERT_EQ(0, kill(program, SIGINT));
    int status = 0;
    const double end = monotonicMs() + 5000;
    while (waitpid(program, &status, WNOHANG) == 0 && monotonicMs() < end)
        usleep(5000);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << exitStatusOf(status);
    EXPECT_EQ(SIGINT, WTERMSIG(status));
    ASSERT_TRUE(waitForRecords(7, 2000));
    EXPECT_EQ("/dev/dsp/7: 1 3 6 4 5 8 2\n", quitPeer());
    EXPECT_TRUE(queueIsGone(kGel));
    const std::string text = readFile(log);
    EXPECT_NE(std::string::npos, text.find(kStart)) << text;
    EXPECT_NE(std::string::npos, text.find("Done with tear down of the telvo event dispatcher")) << text;
    EXPECT_EQ(std::string::npos, text.find(kStop)) << text;
    EXPECT_EQ(std::string::npos, text.find("com.telvo.rova.perf.")) << text;
}

} // namespace
