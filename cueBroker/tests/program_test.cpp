/* The program's library side, in process and in an IPC namespace of its own: the operations log,
 * the test hooks of a configuration (special names, simulated tones, the DTMF daemon's queue
 * read and described), the generators and the message-queue and smoke self-tests. */
#include "cue_broker.h"
#include "self_test.h"
#include "stringutil.h"

#include "dtmf_daemon.h"
#include "log_setup.h"
#include "proputil.h"
#include "telvo_sink.h"
#include "telvo_test_peer.h"
#include "telvo_trigger.h"
#include "telvogel.h"
#include "telvolog.h"
#include "telvomq.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace telvo_test;

namespace {

const std::string kMarker = ".50827316042871590238.";

/* FNV-1 and FNV-1a, written out again here: the generators must use one each. */
uint32_t fnv1(const std::string &s)
{
    uint32_t h = 0x811c9dc5u;
    for (unsigned char c : s)
        h = (h * 0x01000193u) ^ c;
    return h;
}
uint32_t fnv1a(const std::string &s)
{
    uint32_t h = 0x811c9dc5u;
    for (unsigned char c : s)
        h = (h ^ c) * 0x01000193u;
    return h;
}

std::string writeTemp(const std::string &text)
{
    char tmpl[] = "/tmp/cueBroker_program_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)text.size(), write(fd, text.data(), text.size()));
    close(fd);
    return tmpl;
}

void traceOn(const char *category) { log4c_category_set_priority(log4c_category_get(category), LOG4C_PRIORITY_TRACE); }

/* Records posted as raw bytes to the library queue, seen as external events. */
std::vector<std::string> external;
void keepExternal(void *, const void *payload, int length) { external.emplace_back((const char *)payload, length); }

int waitingOn(const char *name)
{
    mqd_t q = mq_open(name, O_RDONLY);
    if (q == (mqd_t)-1)
        return -1;
    struct mq_attr a;
    mq_getattr(q, &a);
    mq_close(q);
    return (int)a.mq_curmsgs;
}

DtmfDaemonMessage record(uint32_t type, const char *device)
{
    DtmfDaemonMessage m;
    memset(&m, 0, sizeof m);
    m.type = type;
    copyDtmfDaemonField(m.deviceName, device);
    copyDtmfDaemonField(m.toneSequence, "#12");
    copyDtmfDaemonField(m.applicationQueueName, TELVO_GEL_QUEUE_NAME);
    return m;
}

/* The daemon's queue as the daemon would have made it, for peerPost, which only opens. */
void makeDaemonQueue() { closeTelvoMessageQueue(openTelvoMessageQueue(DTMF_DAEMON_QUEUE_NAME)); }

std::string bytesOf(const DtmfDaemonMessage &m) { return std::string((const char *)&m, sizeof m); }

class ProgramLibraryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        shutdownCueBroker();
        tearDownInfrastructure();
        mq_unlink(DTMF_DAEMON_QUEUE_NAME);
        mq_unlink(EXTERNAL_MESSAGE_QUEUE_NAME);
        external.clear();
    }
};

TEST_F(ProgramLibraryTest, OperationsLogIsGatedByThePrefixCategoryItself)
{
    log4c_category_t *prefix = log4c_category_get("com.telvo.rova.ops.");
    log4c_category_t *program = log4c_category_get("com.telvo.rova.ops.cueBroker");
    log4c_category_set_priority(program, LOG4C_PRIORITY_TRACE);
    TvoLogCapture lines("com.telvo.rova.ops.cueBroker");
    TvoLogCapture other("com.telvo.rova.ops.other.module");

    log4c_category_set_priority(prefix, LOG4C_PRIORITY_WARN);
    operationsLog(CUE_BROKER_CATEGORY, "gated %d", 1);
    EXPECT_TRUE(lines.Lines().empty()) << "written although the prefix category is off for INFO";

    log4c_category_set_priority(prefix, LOG4C_PRIORITY_INFO);
    operationsLog(CUE_BROKER_CATEGORY, "open %d", 2);
    operationsLog("other.module", "unprefixed %s", "category"); /* nothing to strip */
    EXPECT_TRUE(lines.Has(LOG4C_PRIORITY_INFO, "open 2"));
    EXPECT_TRUE(other.Has(LOG4C_PRIORITY_INFO, "unprefixed category"));
    EXPECT_STRNE("", getVersionNumber());
}

/* After the loop has torn itself down, the program's shutdown must not make the library queue
 * again: nobody would read it, and the players would keep filling it. */
TEST_F(ProgramLibraryTest, ShutdownAfterTheLoopLeavesNoQueue)
{
    startTelvoEventDispatcher(); /* nothing subscribed: sets up, ends, tears down */
    TvoLogCapture done("com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.shutdownTelvoEventDispatcher");
    log4c_category_set_priority(
        log4c_category_get("com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.shutdownTelvoEventDispatcher"),
        LOG4C_PRIORITY_DEBUG);
    shutdownCueBroker();
    EXPECT_TRUE(done.Has(LOG4C_PRIORITY_DEBUG, "Done with tear down of the telvo event dispatcher"));
    EXPECT_EQ(-1, getTelvoGeneralEventLibraryQueue());
    errno = 0;
    EXPECT_EQ((mqd_t)-1, mq_open(TELVO_GEL_QUEUE_NAME, O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(ProgramLibraryTest, SpecialObjectsCarryTheirClassNameAndTheMarker)
{
    struct Case {
        std::string name, className;
        bool special;
    } cases[] = {
        {MESSAGE_QUEUE_SINK_CLASS + kMarker + "7", MESSAGE_QUEUE_SINK_CLASS, true},
        {MESSAGE_QUEUE_SINK_CLASS + kMarker, MESSAGE_QUEUE_SINK_CLASS, true},
        {DTMF_TRIGGER_CLASS + kMarker + "x.y", DTMF_TRIGGER_CLASS, true},
        /* another class's name before the marker */
        {LOGGING_SINK_CLASS + kMarker + "7", MESSAGE_QUEUE_SINK_CLASS, false},
        {MESSAGE_QUEUE_SINK_CLASS + std::string(".7"), MESSAGE_QUEUE_SINK_CLASS, false},
        {MESSAGE_QUEUE_SINK_CLASS + std::string(".5082731604287159023.x"), MESSAGE_QUEUE_SINK_CLASS, false},
        {"x" + std::string(MESSAGE_QUEUE_SINK_CLASS) + kMarker, MESSAGE_QUEUE_SINK_CLASS, false},
        {MESSAGE_QUEUE_SINK_CLASS, MESSAGE_QUEUE_SINK_CLASS, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.special, isSpecialObject(c.name.c_str(), c.className.c_str()) != 0) << c.name;
    EXPECT_EQ(kMarker, getMagicString());
}

/* A special MessageQueueSink plays its text as a tone report; one of its class that only carries
 * another class's name before the marker posts its text as it is. */
TEST_F(ProgramLibraryTest, SpecialMessageQueueSinkPostsAToneRecordCarryingItsText)
{
    const std::string special = MESSAGE_QUEUE_SINK_CLASS + kMarker + "a";
    const std::string plain = LOGGING_SINK_CLASS + kMarker + "b";
    const std::string config = special + "=" MESSAGE_QUEUE_SINK_CLASS "\n" + special +
                               ".MessageQueueSinkInputEvent=com.telvo.rova.cueBroker.Event.play\n" + special +
                               ".MessageQueueSinkOutputMessageQueue=/com.telvo.rova.gel\n" + special +
                               ".MessageQueueSinkOutputMessage=#58\n" + plain + "=" MESSAGE_QUEUE_SINK_CLASS "\n" +
                               plain + ".MessageQueueSinkInputEvent=com.telvo.rova.cueBroker.Event.play\n" + plain +
                               ".MessageQueueSinkOutputMessageQueue=/com.telvo.rova.gel\n" + plain +
                               ".MessageQueueSinkOutputMessage=plain text\n";
    const std::string path = writeTemp(config);
    TvoLogCapture hooks("com.telvo.rova.assert.cueBroker.test.testutil");
    ASSERT_EQ(0, instantiateProductionConfiguration(path.c_str()));
    unlink(path.c_str());
    EXPECT_TRUE(hooks.Lines().empty());
    subscribeToTelvoGeneralEvents(getExternalEventSubscription(keepExternal, nullptr));

    struct timeval before;
    gettimeofday(&before, nullptr);
    ASSERT_EQ(16, postEventOccurrence("com.telvo.rova.cueBroker.Event.play"));
    processOneTick(0);
    ASSERT_EQ(2u, external.size());
    int tones = 0, texts = 0;
    for (const auto &m : external) {
        if (m.size() == DTMF_DAEMON_RECORD_SIZE) {
            DtmfDaemonMessage r;
            memcpy(&r, m.data(), sizeof r);
            EXPECT_EQ((uint32_t)DTMF_TONE_RECEIVED, r.type);
            EXPECT_STREQ("#58", r.toneSequence);
            EXPECT_EQ(0, strncmp(r.deviceName, "/dev/dsp/", 9)) << r.deviceName;
            EXPECT_GE(r.timeSeconds, (uint32_t)before.tv_sec);
            EXPECT_EQ(0, r.sampleRate);
            EXPECT_EQ(0, r.applicationQueueName[0]);
            ++tones;
        } else {
            EXPECT_EQ(std::string("plain text", 11), m);
            ++texts;
        }
    }
    EXPECT_EQ(1, tones);
    EXPECT_EQ(1, texts);
}

TEST_F(ProgramLibraryTest, SpecialSinksOnOtherQueuesAreReportedAndStillHooked)
{
    const std::string sink = MESSAGE_QUEUE_SINK_CLASS + kMarker + "q";
    const std::string flusher = MESSAGE_QUEUE_FLUSHER_SINK_CLASS + kMarker + "f";
    const std::string config = sink + "=" MESSAGE_QUEUE_SINK_CLASS "\n" + sink +
                               ".MessageQueueSinkInputEvent=com.telvo.rova.cueBroker.Event.q\n" + sink +
                               ".MessageQueueSinkOutputMessageQueue=/elsewhere\n" + sink +
                               ".MessageQueueSinkOutputMessage=#1\n" + flusher +
                               "=" MESSAGE_QUEUE_FLUSHER_SINK_CLASS "\n" + flusher +
                               ".MessageQueueFlusherSinkInputEvent=com.telvo.rova.cueBroker.Event.q\n" + flusher +
                               ".MessageQueueFlusherSinkFlushMessageQueue=/dtmf.daemon\n";
    const std::string path = writeTemp(config);
    TvoLogCapture hooks("com.telvo.rova.assert.cueBroker.test.testutil");
    TvoLogCapture described(FLUSH_DTMF_MESSAGES_CATEGORY);
    traceOn(FLUSH_DTMF_MESSAGES_CATEGORY);
    ASSERT_EQ(0, instantiateProductionConfiguration(path.c_str()));
    unlink(path.c_str());
    EXPECT_TRUE(hooks.Has(LOG4C_PRIORITY_ERROR,
                          "Expected the queue name to be /com.telvo.rova.gel, got the name as /elsewhere"));
    EXPECT_EQ(1u, hooks.Lines().size());

    /* the flusher reads and describes what waits on the daemon's queue */
    makeDaemonQueue();
    ASSERT_EQ(1, peerPost(DTMF_DAEMON_QUEUE_NAME, {bytesOf(record(DTMF_START, "/dev/dsp/3"))}));
    ASSERT_EQ(16, postEventOccurrence("com.telvo.rova.cueBroker.Event.q"));
    processOneTick(0);
    EXPECT_EQ(0, waitingOn(DTMF_DAEMON_QUEUE_NAME));
    EXPECT_TRUE(described.Has(LOG4C_PRIORITY_TRACE, "with event type as start, with device name as /dev/dsp/3"));
    /* the hooked sink played its tone on its own queue */
    EXPECT_EQ(1, waitingOn("/elsewhere"));
    mq_unlink("/elsewhere");
}

/* A special DtmfTrigger empties the daemon's queue as soon as it is activated: its own requests
 * and whatever waited there are read and described instead of served. */
TEST_F(ProgramLibraryTest, SpecialDtmfTriggerEmptiesTheDaemonQueue)
{
    makeDaemonQueue();
    ASSERT_EQ(1, peerPost(DTMF_DAEMON_QUEUE_NAME, {bytesOf(record(DTMF_START, "/dev/dsp/9"))}));
    const std::string trigger = DTMF_TRIGGER_CLASS + kMarker + "t";
    const std::string config = trigger + "=" DTMF_TRIGGER_CLASS "\n" + trigger +
                               ".DtmfTriggerOutputEvent=com.telvo.rova.cueBroker.Event.dtmf\n" + trigger +
                               ".DtmfTriggerEndTime=+00:00:30.0\n" + trigger + ".DtmfTriggerDevice=/dev/dsp/4\n" +
                               trigger + ".DtmfTriggerToneSequence=#4\n";
    const std::string path = writeTemp(config);
    TvoLogCapture described(FLUSH_DTMF_MESSAGES_CATEGORY);
    traceOn(FLUSH_DTMF_MESSAGES_CATEGORY);
    ASSERT_EQ(0, instantiateProductionConfiguration(path.c_str()));
    unlink(path.c_str());
    EXPECT_EQ(0, waitingOn(DTMF_DAEMON_QUEUE_NAME));
    EXPECT_TRUE(described.Has(LOG4C_PRIORITY_TRACE, "with event type as start, with device name as /dev/dsp/9"));
    EXPECT_TRUE(described.Has(LOG4C_PRIORITY_TRACE,
                              "with event type as initialization, with device name as /dev/dsp/4, with application "
                              "message queue name as /com.telvo.rova.gel, with sample rate as 0"));
    EXPECT_TRUE(described.Has(LOG4C_PRIORITY_TRACE,
                              "with event type as register tones, with device name as /dev/dsp/4, with tone sequence "
                              "as #4, with application message queue name as /com.telvo.rova.gel"));
}

TEST_F(ProgramLibraryTest, AnUnreadableConfigurationIsReportedToTheCaller)
{
    EXPECT_EQ(-1, instantiateProductionConfiguration("/nonexistent/cueBroker.conf"));
    const std::string path = writeTemp("");
    EXPECT_EQ(0, instantiateTestConfiguration(path.c_str()));
    unlink(path.c_str());
}

/* The parser's texts by record type; a message of another size is reported and skipped, and
 * reading goes on (it used to end the program). */
TEST_F(ProgramLibraryTest, ParserDescribesEachRecordTypeAndSurvivesOtherSizes)
{
    traceOn(FLUSH_DTMF_MESSAGES_CATEGORY);
    TvoLogCapture described(FLUSH_DTMF_MESSAGES_CATEGORY);
    TvoLogCapture asserts("com.telvo.rova.assert.cueBroker.test.Trigger");

    DtmfDaemonMessage tone = record(DTMF_TONE_RECEIVED, "/dev/dsp/1");
    tone.timeSeconds = 1700000000;
    DtmfDaemonMessage start = record(DTMF_START, "/dev/dsp/2");
    DtmfDaemonMessage init = record(DTMF_INITIALIZE_DEVICE, "/dev/dsp/5");
    init.sampleRate = (int32_t)(fnv1a("/dev/dsp/5") & 0xfffff);
    const std::string rate = std::to_string(init.sampleRate);
    init.minimumToneDurationInMilliseconds = (int32_t)(fnv1(rate) & 0xfffff);
    const std::string tone2 = std::to_string(init.minimumToneDurationInMilliseconds);
    init.minimumInterToneDurationInMilliseconds = (int32_t)(fnv1(tone2) & 0xfffff);
    const std::string inter = std::to_string(init.minimumInterToneDurationInMilliseconds);
    init.maximumToneSequenceDurationInMilliseconds = (int32_t)(fnv1(inter) & 0xfffff);
    DtmfDaemonMessage goertzel = record(DTMF_SET_GOERTZEL_SAMPLE_DURATION, "/dev/dsp/6");
    goertzel.goertzelSampleDurationInMicroseconds = 17; /* not the predictable number */
    DtmfDaemonMessage unknown = record(12, "/dev/dsp/8");

    makeDaemonQueue();
    ASSERT_EQ(6, peerPost(DTMF_DAEMON_QUEUE_NAME, {std::string(200, 'x'), bytesOf(tone), bytesOf(start),
                                                   bytesOf(init), bytesOf(goertzel), bytesOf(unknown)}));
    flushDtmfMessages(DTMF_DAEMON_QUEUE_NAME);
    EXPECT_EQ(0, waitingOn(DTMF_DAEMON_QUEUE_NAME));

    time_t seconds = 1700000000;
    struct tm local;
    char when[64];
    localtime_r(&seconds, &local);
    asctime_r(&local, when);
    when[strcspn(when, "\n")] = '\0';
    const std::vector<std::string> expected = {
        std::string("Received a dtmf message at ") + when +
            ", with event type as tone received, with device name as /dev/dsp/1, with tone sequence as #12",
        "Received a dtmf message, with event type as start, with device name as /dev/dsp/2",
        "Received a dtmf message, with event type as initialization, with device name as /dev/dsp/5, with "
        "application message queue name as /com.telvo.rova.gel, with sample rate as " +
            rate + ", with minimum tone duration as " + tone2 + ", with minimum inter tone duration as " + inter +
            ", with maximum tone sequence duration as " + std::to_string(init.maximumToneSequenceDurationInMilliseconds),
        "Received a dtmf message, with event type as set goertzel sample duration, with device name as /dev/dsp/6, "
        "with goertzel sample duration as 17",
        "Received a dtmf message",
    };
    std::vector<std::string> got;
    for (const auto &l : described.Lines()) {
        EXPECT_EQ(LOG4C_PRIORITY_TRACE, l.first);
        got.push_back(l.second);
    }
    EXPECT_EQ(expected, got);
    const auto a = asserts.Lines();
    ASSERT_EQ(2u, a.size());
    EXPECT_EQ("Received message size 200, expected size 92", a[0].second);
    EXPECT_EQ("The Goertzel sample duration is not as expected", a[1].second);
}

TEST_F(ProgramLibraryTest, PlayedToneIsOneRecordAndTheDaemonQueueIsRead)
{
    makeDaemonQueue();
    ASSERT_EQ(1, peerPost(DTMF_DAEMON_QUEUE_NAME, {bytesOf(record(DTMF_STOP, "/dev/dsp/2"))}));
    sendDtmfToneSequence(TELVO_GEL_QUEUE_NAME, "#99");
    EXPECT_EQ(0, waitingOn(DTMF_DAEMON_QUEUE_NAME));
    EXPECT_EQ(1, waitingOn(TELVO_GEL_QUEUE_NAME));
}

TEST(Generators, NamesTimesAndNumbers)
{
    /* consecutive counter values, hashed */
    const char *first = generateNextEvent();
    const uint32_t counter = currentGeneratedNumberCounter();
    const char *second = generateNextEvent();
    EXPECT_EQ(counter + 1, currentGeneratedNumberCounter());
    auto hashed = [](uint32_t c) { return fnv1(std::string((const char *)&c, 4)) & 0xfffff; };
    EXPECT_EQ("com.telvo.rova.cueBroker.Event." + std::to_string(hashed(counter)), first);
    EXPECT_EQ("com.telvo.rova.cueBroker.Event." + std::to_string(hashed(counter + 1)), second);

    struct Named {
        const char *(*generate)(void);
        std::string prefix;
    } named[] = {
        {generateNextOutputMessage, "com.telvo.rova.cueBroker.Message.This is a external Message."},
        {generateNextCountingFilterName, "com.telvo.rova.cueBroker.Filter.CountingFilter."},
        {generateNextShutdownTelvoEventDispatcherSinkName, SHUTDOWN_TELVO_EVENT_DISPATCHER_SINK_CLASS "."},
        {generateNextDtmfTriggerName, DTMF_TRIGGER_CLASS + kMarker},
        {generateNextConfigurationLoaderSinkName, CONFIGURATION_LOADER_SINK_CLASS + kMarker},
        {generateNextDeviceName, "/dev/dsp/"},
        {generateNextToneSequence, "#"},
    };
    for (const auto &n : named) {
        const std::string text = n.generate();
        ASSERT_EQ(0u, text.find(n.prefix)) << text;
        const std::string digits = text.substr(n.prefix.size());
        ASSERT_FALSE(digits.empty()) << text;
        EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789")) << text;
        EXPECT_LE(std::stoul(digits), 1048575ul);
    }
    EXPECT_TRUE(isSpecialObject(generateNextDtmfMessageQueueSinkName(), MESSAGE_QUEUE_SINK_CLASS));

    /* FNV-1a for the sample rate, FNV-1 for the predictable numbers */
    for (const char *text : {"a", "/dev/dsp/12345", "foobar"}) {
        EXPECT_EQ(std::to_string(fnv1a(text) & 0xfffff), generateNextSampleRate(text));
        EXPECT_EQ(std::to_string(fnv1(text) & 0xfffff), generateNextPredictableNumber(text));
        EXPECT_STRNE(generateNextSampleRate(text), generateNextPredictableNumber(text));
    }
    EXPECT_STREQ("796972", generateNextSampleRate("a"));      /* 0xe40c292c */
    EXPECT_STREQ("810366", generateNextPredictableNumber("a")); /* 0x050c5d7e */

    for (int i = 0; i < 200; ++i) {
        const int threshold = atoi(generateNextCountingFilterThreshold());
        EXPECT_TRUE(threshold >= 1 && threshold <= 100) << threshold;
        const int duration = atoi(generateNextDurationFilterDuration());
        EXPECT_TRUE(duration >= 32 && duration <= 39) << duration;
        const int delay = generateRandomDelay(10, 5);
        EXPECT_TRUE(delay >= 10 && delay < 15) << delay;
    }

    /* times: the start 1..61 s ahead, the end 5 s after it */
    auto ahead = [](const char *text) {
        TelvoTime t;
        parseTime(text, &t);
        const TelvoTime n = readTelvoRealTimeClock();
        return (t.seconds - n.seconds) * 1000.0 + (t.nanoseconds - n.nanoseconds) / 1e6;
    };
    for (int i = 0; i < 50; ++i) {
        const char *start = generateNextStartTime();
        const double s = ahead(start);
        EXPECT_TRUE(s > 900 && s < 61100) << start;
        EXPECT_NEAR(s + 5000, ahead(generateNextEndTime(start)), 50) << start;
        EXPECT_NEAR(s + 135000, ahead(generateShutdownTelvoEventDispatcherTime(start)), 50) << start;
        const double c = ahead(generateNextConfigurationStartTime());
        EXPECT_TRUE(c > 59900 && c < 121100) << c;
        const double t = ahead(generateNextTimeTriggerTriggerTime(start, 128, 4096, "e"));
        EXPECT_TRUE(t >= s + 128 - 50 && t <= s + 4223 + 50) << t;
    }
    EXPECT_NEAR(-3600500.0, ahead(generateExpiredConfigurationLoaderSinkExpiryTime()), 1500);
    EXPECT_NEAR(3600500.0, ahead(generateValidConfigurationLoaderSinkExpiryTime()), 1500);
    EXPECT_EQ(0u, std::string(generateNextConfigurationFileName()).find("telvo.filter.configuration."));
}

/* The queue test tops the queue at its depth. Its 30 s wait on the empty queue is cut short by a
 * signal, which the wrapper takes like a time-out; it runs in a child so the handler stays there. */
TEST(SelfTests, MessageQueueTestToppingAndSmokeTest)
{
    log4c_category_set_priority(log4c_category_get(TEST_MESSAGE_QUEUE_CATEGORY), LOG4C_PRIORITY_DEBUG);
    pid_t child = startChild([] {
        struct sigaction a;
        memset(&a, 0, sizeof a);
        a.sa_handler = [](int) {};
        sigaction(SIGUSR1, &a, nullptr);
        TvoLogCapture inChild(TEST_MESSAGE_QUEUE_CATEGORY);
        testTelvoMessageQueue();
        const char *want[] = {
            "Successfully created the message queue - /com.telvo.rova.cueBroker.TelvoMessageQueue",
            "Successfully sent the message Hello World of size 12 on the message queue "
            "/com.telvo.rova.cueBroker.TelvoMessageQueue",
            "Successfully received the message Hello World of size 12",
            "Timed out waiting to receive message on the message queue /com.telvo.rova.cueBroker.TelvoMessageQueue",
            "Successfully topped the message queue /com.telvo.rova.cueBroker.TelvoMessageQueue. The message was sent "
            "32 times",
            "There were 32 messages to be read",
            "Successfully closed the message queue",
            "Successfully removed the message queue",
        };
        int missing = 0;
        for (const char *w : want)
            if (!inChild.Has(LOG4C_PRIORITY_DEBUG, w)) {
                fprintf(stderr, "missing: %s\n", w);
                ++missing;
            }
        for (const auto &l : inChild.Lines())
            fprintf(stderr, "line: %s\n", l.second.c_str());
        mqd_t gone = mq_open(TEST_MESSAGE_QUEUE_NAME, O_RDONLY);
        return missing + (gone == (mqd_t)-1 && errno == ENOENT ? 0 : 50);
    });
    usleep(300000);
    kill(child, SIGUSR1);
    EXPECT_EQ(0, waitChild(child));

    TvoLogCapture smoke(SMOKE_TEST_CATEGORY);
    log4c_category_set_priority(log4c_category_get(SMOKE_TEST_CATEGORY), LOG4C_PRIORITY_DEBUG);
    cueBrokerSmokeTest();
    EXPECT_TRUE(smoke.Has(LOG4C_PRIORITY_DEBUG, "Done with Smoke test of the cue broker"));
}

} // namespace
