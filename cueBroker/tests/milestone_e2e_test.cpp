/* cueBroker with its neighbours, each a process of its own in this binary's IPC namespace: a
 * player's text passes a MessageTrigger and a CountingFilter, and a MessageQueueSink starts the
 * station logo on the real overlayd, whose recorded graphics plane must show the TGA's pixels;
 * the DTMF daemon's stand-in reports a tone that fires a DtmfTrigger (a log line, and a second
 * configuration loaded and removed), whose TimeTrigger ends the run through a
 * ShutdownTelvoEventDispatcherSink. */
#include "dtmf_daemon.h"
#include "overlay_test_util.h"
#include "telvo_test_peer.h"
#include "tvo_fbdev.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace telvo_test;
using overlay_test::TempRoot;

namespace {

const char *const kGel = "/com.telvo.rova.gel";
const char *const kOverlay = "/com.telvo.rova.overlayd";
constexpr int kW = 16, kH = 8, kX = 100, kY = 100;
const std::string kPlayStarted = "command=play_started, cookie=C1, seek_offset=0";

/* A logo whose every pixel differs, opaque. */
uint32_t logoPixel(int x, int y) { return 0xFF000000u | (uint32_t)(0x40 + y) << 16 | (uint32_t)(0x80 + x) << 8 | 0x5Au; }

std::string readText(const std::string &path) { return overlay_test::read_text(path); }

/* Local date-time text of now plus an offset, as the configuration takes it. */
std::string localTimeText(int offsetSeconds)
{
    const time_t t = time(nullptr) + offsetSeconds;
    struct tm local;
    localtime_r(&t, &local);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

class Milestone : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write("/etc/board.conf", "bugsdir=/mnt/ops/bugs\nsplicer_output_mode=576i\n");
        root.write("/mnt/ops/bugs/logo/meta.txt", "path=logo_%d.tga\nframes=1\nprio=5\nlayer=1\nrep=0\ndur=0\n");
        std::vector<uint32_t> pixels;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                pixels.push_back(logoPixel(x, y));
        overlay_test::TgaHeader h;
        h.width = kW;
        h.height = kH;
        h.x_org = kX;
        h.y_org = kY;
        overlay_test::write_file(root.at("/mnt/ops/bugs/logo/logo_0.tga"),
                                 overlay_test::make_tga(h, overlay_test::pixel_bytes(pixels)));
        root.mkdirs("/rec");
        root.mkdirs("/cue");
        log = root.at("/cue/cueBroker.log");
        root.write("/cue/log4crc", fileLog4crc(log));
    }
    void TearDown() override
    {
        for (pid_t *p : {&overlayd, &peer, &broker})
            if (*p > 0) {
                kill(*p, SIGKILL);
                waitpid(*p, nullptr, 0);
            }
        mq_unlink(kOverlay);
        mq_unlink(DTMF_DAEMON_QUEUE_NAME);
        mq_unlink(kGel);
    }

    void startOverlayd()
    {
        overlayd = fork();
        if (overlayd == 0) {
            int out = open(root.at("/overlayd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("TVO_FB_RECORD", root.at("/rec").c_str(), 1);
            execl(OVERLAYD_BIN, "overlayd", (char *)nullptr);
            _exit(127);
        }
        const double end = monotonicMs() + 10000;
        mqd_t q;
        while ((q = mq_open(kOverlay, O_WRONLY | O_NONBLOCK)) == (mqd_t)-1) {
            ASSERT_LT(monotonicMs(), end) << "no overlayd queue";
            ASSERT_EQ(0, waitpid(overlayd, nullptr, WNOHANG)) << "overlayd ended at start";
            usleep(10000);
        }
        mq_close(q);
    }
    void startPeer()
    {
        records = root.at("/cue/requests.bin");
        fifo = root.at("/cue/commands");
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
    size_t peerRecords() { return readText(records).size() / DTMF_DAEMON_RECORD_SIZE; }
    void startBroker(const std::string &path)
    {
        broker = fork();
        if (broker == 0) {
            setenv("LOG4C_RCPATH", root.at("/cue").c_str(), 1);
            int out = open(root.at("/cue/cueBroker.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            execl(TVO_CUE_BROKER, "cueBroker", path.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    /* The number of recorded frames of plane 1 whose logo rectangle holds exactly the TGA's
     * pixels, and of those that show any of them otherwise. */
    void logoFrames(int &exact, int &torn)
    {
        exact = torn = 0;
        FILE *f = fopen(root.at("/rec/fb1.rec").c_str(), "rb");
        if (!f)
            return;
        tvo_fbdev_frame fr{};
        while (tvo_fbdev_record_next(f, &fr) == 1) {
            int same = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    same += fr.pixels[(size_t)(kY + y) * fr.hdr.xres + (size_t)(kX + x)] == logoPixel(x, y);
            if (same == kW * kH)
                ++exact;
            else if (same > 0)
                ++torn;
        }
        tvo_fbdev_frame_release(&fr);
        fclose(f);
    }

    TempRoot root;
    std::string log, records, fifo;
    pid_t overlayd = -1, peer = -1, broker = -1;
    int peerOutput = -1;
};

#define CB "com.telvo.rova.cueBroker."

TEST_F(Milestone, PlayerTextToLogoToneToLoadedShutdown)
{
    startOverlayd();
    startPeer();
    const std::string second = root.at("/cue/second.conf");
    root.write("/cue/second.conf",
               CB "Trigger.TimeTrigger.end=" CB "Trigger.TimeTrigger\n"
               CB "Trigger.TimeTrigger.end.TimeTriggerOutputEvent=" CB "Event.end\n"
               CB "Trigger.TimeTrigger.end.TimeTriggerTriggerTime=+00:00:00.300\n"
               CB "Sink.ShutdownTelvoEventDispatcherSink.stop=" CB "Sink.ShutdownTelvoEventDispatcherSink\n"
               CB "Sink.ShutdownTelvoEventDispatcherSink.stop.ShutdownTelvoEventDispatcherSinkInputEvent=" CB "Event.end\n");
    const std::string first = root.at("/cue/first.conf");
    root.write("/cue/first.conf",
               CB "Trigger.MessageTrigger.play=" CB "Trigger.MessageTrigger\n"
               CB "Trigger.MessageTrigger.play.MessageTriggerOutputEvent=" CB "Event.play\n"
               CB "Trigger.MessageTrigger.play.MessageTriggerTriggerMessage=" + kPlayStarted + "\n"
               CB "Trigger.MessageTrigger.play.MessageTriggerTriggerThreshold=1\n"
               CB "Filter.CountingFilter.first=" CB "Filter.CountingFilter\n"
               CB "Filter.CountingFilter.first.CountingFilterInputEvent=" CB "Event.play\n"
               CB "Filter.CountingFilter.first.CountingFilterOutputEvent=" CB "Event.logo\n"
               CB "Filter.CountingFilter.first.CountingFilterCount=1\n"
               CB "Filter.CountingFilter.first.CountingFilterCycleCount=1\n"
               CB "Filter.CountingFilter.first.CountingFilterEndTime=+00:00:30.0\n"
               CB "Sink.MessageQueueSink.logo=" CB "Sink.MessageQueueSink\n"
               CB "Sink.MessageQueueSink.logo.MessageQueueSinkInputEvent=" CB "Event.logo\n"
               CB "Sink.MessageQueueSink.logo.MessageQueueSinkOutputMessageQueue=/com.telvo.rova.overlayd\n"
               CB "Sink.MessageQueueSink.logo.MessageQueueSinkOutputMessage=action=seq_start, assetid=logo, seq_id=LOGO\n"
               CB "Trigger.DtmfTrigger.tone=" CB "Trigger.DtmfTrigger\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerOutputEvent=" CB "Event.tone\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerEndTime=+00:00:30.0\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerDevice=/dev/dsp/7\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerToneSequence=#582\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerSampleRate=8000\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerGoertzelSampleDurationInMicroseconds=12750\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerMinimumToneDurationInMilliseconds=40\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerMinimumInterToneDurationInMilliseconds=40\n"
               CB "Trigger.DtmfTrigger.tone.DtmfTriggerMaximumToneSequenceDurationInMilliseconds=2000\n"
               CB "Sink.LoggingSink.tone=" CB "Sink.LoggingSink\n"
               CB "Sink.LoggingSink.tone.LoggingSinkInputEvent=" CB "Event.tone\n"
               CB "Sink.LoggingSink.tone.LoggingSinkLoggerName=" CB "test.milestone\n"
               CB "Sink.LoggingSink.tone.LoggingSinkLogPriority=INFO\n"
               CB "Sink.LoggingSink.tone.LoggingSinkLogMessage=the tones #582 were heard\n"
               CB "Sink.ConfigurationLoaderSink.next=" CB "Sink.ConfigurationLoaderSink\n"
               CB "Sink.ConfigurationLoaderSink.next.ConfigurationLoaderSinkInputEvent=" CB "Event.tone\n"
               CB "Sink.ConfigurationLoaderSink.next.ConfigurationLoaderSinkConfigurationFileName=" + second + "\n"
               CB "Sink.ConfigurationLoaderSink.next.ConfigurationLoaderSinkDeleteOnLoad=true\n"
               /* already due: counted as a weak assertion */
               CB "Trigger.TimeTrigger.late=" CB "Trigger.TimeTrigger\n"
               CB "Trigger.TimeTrigger.late.TimeTriggerOutputEvent=" CB "Event.late\n"
               CB "Trigger.TimeTrigger.late.TimeTriggerTriggerTime=" + localTimeText(-2) + "\n");
    startBroker(first);

    /* the DTMF trigger has started at the daemon (1, 3, 6, then 4 at its start time); the
     * counting filter's window opens in the same 512..767 ms after activation */
    const double end = monotonicMs() + 5000;
    while (peerRecords() < 4 && monotonicMs() < end)
        usleep(5000);
    ASSERT_GE(peerRecords(), 4u);
    usleep(300000);

    const double sent = monotonicMs();
    ASSERT_EQ(1, peerPost(kGel, {withNul(kPlayStarted)}));
    int exact = 0, torn = 0;
    while (monotonicMs() < sent + 5000) {
        logoFrames(exact, torn);
        if (exact > 0)
            break;
        usleep(20000);
    }
    EXPECT_GT(exact, 0) << "the logo never reached the plane";
    EXPECT_EQ(0, torn);
    fprintf(stderr, "logo on the plane %.0f ms after the player's text\n", monotonicMs() - sent);

    command("tone /dev/dsp/7 #582");
    ASSERT_EQ(0, waitChildFor(broker, 5000));
    broker = -1;
    EXPECT_EQ("/dev/dsp/7: 1 3 6 4 5 8 2\n", quitPeer());

    struct stat st;
    EXPECT_NE(0, stat(second.c_str(), &st)) << "DeleteOnLoad removed the second file";
    EXPECT_TRUE(queueIsGone(kGel));

    const std::string text = readText(log);
    const size_t started = text.find(",INFO, com.telvo.rova.ops.cueBroker, Started Cue Broker (subversion revision "
                                     "number : ");
    const size_t heard = text.find(",INFO, " CB "test.milestone, the tones #582 were heard");
    const size_t weak = text.find(",WARN, com.telvo.rova.assert.cueBroker.TelvoGeneralEventLibrary.elapsedSubscriptions, Occurrence Count ");
    const size_t perf = text.find(",INFO, com.telvo.rova.perf.");
    const size_t stopped = text.find(",INFO, com.telvo.rova.ops.cueBroker, Shutdown Cue Broker (subversion revision "
                                     "number : ");
    ASSERT_NE(std::string::npos, started) << text;
    EXPECT_NE(std::string::npos, text.find("with the configuration " + first + " \n"));
    ASSERT_NE(std::string::npos, heard) << text;
    ASSERT_NE(std::string::npos, weak) << text;
    ASSERT_NE(std::string::npos, perf) << text;
    ASSERT_NE(std::string::npos, stopped) << text;
    EXPECT_LT(started, heard);
    EXPECT_LT(heard, weak);
    EXPECT_LT(weak, stopped);
    EXPECT_LT(perf, stopped);
    EXPECT_EQ(std::string::npos, text.find(",ERROR, ")) << text;

    /* overlayd still runs and ends normally */
    mqd_t q = mq_open(kOverlay, O_WRONLY);
    ASSERT_NE((mqd_t)-1, q);
    ASSERT_EQ(0, mq_send(q, "action=quit", 12, 0));
    mq_close(q);
    EXPECT_EQ(0, waitChildFor(overlayd, 10000));
    overlayd = -1;
}

} // namespace
