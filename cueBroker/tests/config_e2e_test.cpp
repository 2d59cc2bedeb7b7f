/* Configuration files on the real dispatcher, in an IPC namespace of their own: another
 * process posts the players' texts on "/com.telvo.rova.gel"; triggers, filters and sinks of
 * the program's class table turn them into a message on another queue, load a second file
 * whose objects act on later events, and end the loop. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_setup.h"
#include "proputil.h"
#include "telvo_sink.h"
#include "telvo_test_peer.h"
#include "telvogel.h"
#include "tvo_log_capture.h"

namespace {

const std::string P = "com.telvo.rova.cueBroker.";

/* The class table as a configuration file names it: every class with its properties. */
TEST(ClassTable, EveryClassAndPropertyIsRegisteredInTableOrder)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> classes = {
        {"Filter.CountingFilter",
         {"CountingFilterStartTime", "CountingFilterEndTime", "CountingFilterInputEvent", "CountingFilterOutputEvent",
          "CountingFilterCount", "CountingFilterCycleCount"}},
        {"Filter.DurationFilter",
         {"DurationFilterStartTime", "DurationFilterEndTime", "DurationFilterInputEvent", "DurationFilterOutputEvent",
          "DurationFilterDurationInMilliseconds"}},
        {"Filter.GateFilter",
         {"GateFilterStartTime", "GateFilterEndTime", "GateFilterInputEvent", "GateFilterOutputEvent",
          "GateFilterOpenEvent", "GateFilterCloseEvent", "GateFilterInitialState"}},
        {"Trigger.DtmfTrigger",
         {"DtmfTriggerOutputEvent", "DtmfTriggerStartTime", "DtmfTriggerEndTime", "DtmfTriggerDevice",
          "DtmfTriggerToneSequence", "DtmfTriggerSampleRate", "DtmfTriggerGoertzelSampleDurationInMicroseconds",
          "DtmfTriggerMinimumToneDurationInMilliseconds", "DtmfTriggerMinimumInterToneDurationInMilliseconds",
          "DtmfTriggerMaximumToneSequenceDurationInMilliseconds"}},
        {"Trigger.TimeTrigger", {"TimeTriggerOutputEvent", "TimeTriggerTriggerTime"}},
        {"Trigger.MessageTrigger",
         {"MessageTriggerOutputEvent", "MessageTriggerTriggerMessage", "MessageTriggerTriggerThreshold"}},
        {"Sink.LoggingSink",
         {"LoggingSinkInputEvent", "LoggingSinkEventThreshold", "LoggingSinkLoggerName", "LoggingSinkLogPriority",
          "LoggingSinkLogMessage"}},
        {"Sink.MessageQueueSink",
         {"MessageQueueSinkInputEvent", "MessageQueueSinkEventThreshold", "MessageQueueSinkOutputMessageQueue",
          "MessageQueueSinkOutputMessage"}},
        {"Sink.MessageQueueFlusherSink",
         {"MessageQueueFlusherSinkInputEvent", "MessageQueueFlusherSinkEventThreshold",
          "MessageQueueFlusherSinkFlushMessageQueue"}},
        {"Sink.ConfigurationLoaderSink",
         {"ConfigurationLoaderSinkInputEvent", "ConfigurationLoaderSinkConfigurationFileName",
          "ConfigurationLoaderSinkExpiryTime", "ConfigurationLoaderSinkDeleteOnLoad"}},
        {"Sink.ShutdownTelvoEventDispatcherSink", {"ShutdownTelvoEventDispatcherSinkInputEvent"}},
    };
    size_t row = 0;
    for (; telvoClassesData[row].name; ++row) {
        ASSERT_LT(row, classes.size());
        const TelvoClassData &c = telvoClassesData[row];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, P + classes[row].first);
        EXPECT_NE(c.constructor, nullptr);
        EXPECT_NE(c.activator, nullptr);
        EXPECT_EQ(c.finalizer, nullptr);
        size_t p = 0;
        for (; c.properties[p].name; ++p) {
            ASSERT_LT(p, classes[row].second.size());
            EXPECT_EQ(c.properties[p].name, classes[row].second[p]);
            EXPECT_NE(c.properties[p].setter, nullptr);
            EXPECT_NE(c.properties[p].getter, nullptr);
        }
        EXPECT_EQ(p, classes[row].second.size());
    }
    EXPECT_EQ(row, classes.size());
}

std::string objectLines(const std::string &className, const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &properties)
{
    std::string object = P + className + "." + name;
    std::string text = object + " = " + P + className + "\n";
    const std::string shortName = className.substr(className.find('.') + 1);
    for (const auto &p : properties)
        text += object + "." + shortName + p.first + " = " + p.second + "\n";
    return text;
}

void writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

/* Another program posting one text with its NUL, as the players do. */
void post(const char *text)
{
    mqd_t q = mq_open(TELVO_GEL_QUEUE_NAME, O_WRONLY);
    if (q == (mqd_t)-1)
        _exit(10);
    if (mq_send(q, text, strlen(text) + 1, 1) != 0)
        _exit(11);
    mq_close(q);
}

void sleepUntil(double startMs, double atMs)
{
    const double wait = startMs + atMs - telvo_test::monotonicMs();
    if (wait > 0)
        usleep((useconds_t)(wait * 1000));
}

TEST(ConfigurationEndToEnd, PlayerTextsPassTriggersAndFiltersToSinksThatLoadMoreAndEndTheLoop)
{
    char dirTemplate[] = "/tmp/config_e2eXXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string second = dir + "/second.properties";
    const char *const play = "command=play_started, cookie=C1, seek_offset=0";

    /* The second file: a sink for the gate's later outputs and the way out. */
    writeFile(second,
              objectLines("Sink.MessageQueueSink", "second",
                          {{"InputEvent", "com.telvo.rova.test.gated"},
                           {"OutputMessageQueue", "/test.reader"},
                           {"OutputMessage", "second file"}}) +
                  objectLines("Trigger.MessageTrigger", "stop",
                              {{"TriggerMessage", "stop"}, {"OutputEvent", "com.telvo.rova.test.stop"}}) +
                  objectLines("Sink.ShutdownTelvoEventDispatcherSink", "end", {{"InputEvent", "com.telvo.rova.test.stop"}}));
    /* The first file: the play text counts in pairs, and every second one passes the gate once
     * a time trigger has opened it. */
    const std::string first = dir + "/first.properties";
    writeFile(first,
              objectLines("Trigger.MessageTrigger", "play",
                          {{"TriggerMessage", play}, {"OutputEvent", "com.telvo.rova.test.played"}}) +
                  objectLines("Filter.CountingFilter", "pairs",
                              {{"StartTime", "+00:00:00.100000000"},
                               {"EndTime", "+00:00:30"},
                               {"InputEvent", "com.telvo.rova.test.played"},
                               {"OutputEvent", "com.telvo.rova.test.counted"},
                               {"Count", "2"},
                               {"CycleCount", "2"}}) +
                  objectLines("Trigger.TimeTrigger", "opener",
                              {{"TriggerTime", "+00:00:01"}, {"OutputEvent", "com.telvo.rova.test.open"}}) +
                  objectLines("Filter.GateFilter", "gate",
                              {{"StartTime", "+00:00:00.100000000"},
                               {"EndTime", "+00:00:30"},
                               {"InputEvent", "com.telvo.rova.test.counted"},
                               {"OutputEvent", "com.telvo.rova.test.gated"},
                               {"OpenEvent", "com.telvo.rova.test.open"},
                               {"CloseEvent", "com.telvo.rova.test.close"}}) +
                  objectLines("Sink.MessageQueueSink", "out",
                              {{"InputEvent", "com.telvo.rova.test.gated"},
                               {"OutputMessageQueue", "/test.reader"},
                               {"OutputMessage", "play_started"}}) +
                  objectLines("Sink.ConfigurationLoaderSink", "more",
                              {{"InputEvent", "com.telvo.rova.test.gated"},
                               {"ConfigurationFileName", second},
                               {"DeleteOnLoad", "true"}}) +
                  /* never fed: released without an output */
                  objectLines("Filter.CountingFilter", "idle",
                              {{"StartTime", "+00:00:00.050000000"},
                               {"EndTime", "+00:00:00.200000000"},
                               {"InputEvent", "com.telvo.rova.test.never"},
                               {"OutputEvent", "com.telvo.rova.test.nothing"}}) +
                  /* outside its class's namespace, and logging every count, passed or not */
                  "countLog = " + P + "Sink.LoggingSink\n" +
                  "countLog.LoggingSinkInputEvent = com.telvo.rova.test.counted\n"
                  "countLog.LoggingSinkEventThreshold = -1\n"
                  "countLog.LoggingSinkLoggerName = com.telvo.rova.test.e2eLog\n"
                  "countLog.LoggingSinkLogPriority = notice\n"
                  "countLog.LoggingSinkLogMessage = counted %s\n");

    mq_unlink("/test.reader");
    TvoLogCapture registryAsserts("com.telvo.rova.assert.utils.PropertyUtilities");
    TvoLogCapture unusedFilters("com.telvo.rova.assert.cueBroker.Filter.unusedFilters");
    TvoLogCapture countLog("com.telvo.rova.test.e2eLog");

    std::vector<std::string> visited;
    static std::vector<std::string> *visits;
    visits = &visited;
    setupInfrastructure();
    instantiateConfiguration(first.c_str(), [](const char *object, const char *) { visits->push_back(object); });
    ASSERT_EQ(visited.size(), 8u);

    const double start = telvo_test::monotonicMs();
    pid_t player = telvo_test::startChild([start, play]() {
        /* two plays while the gate is still closed, two after it opened (the first file's
         * sinks act and the second file is loaded), two more (the second file's sink acts) */
        for (double at : {500.0, 1400.0, 1800.0}) {
            sleepUntil(start, at);
            post(play);
            post(play);
        }
        sleepUntil(start, 2200.0);
        post("stop");
        return 0;
    });
    alarm(20); /* a loop that never ends fails the test instead of hanging it */
    startTelvoEventDispatcher();
    alarm(0);
    const double ranMs = telvo_test::monotonicMs() - start;
    EXPECT_EQ(telvo_test::waitChild(player), 0);
    EXPECT_GT(ranMs, 2100.0);
    EXPECT_LT(ranMs, 4000.0);

    mqd_t reader = mq_open("/test.reader", O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, (mqd_t)-1);
    char buffer[8192];
    unsigned priority = 0;
    for (const std::string &expected : {std::string("play_started", 13), std::string("second file", 12)}) {
        ssize_t n = mq_receive(reader, buffer, sizeof buffer, &priority);
        ASSERT_EQ(n, (ssize_t)expected.size());
        EXPECT_EQ(std::string(buffer, n), expected);
        EXPECT_EQ(priority, 1u);
    }
    EXPECT_EQ(mq_receive(reader, buffer, sizeof buffer, &priority), -1);
    mq_close(reader);
    mq_unlink("/test.reader");

    EXPECT_NE(access(second.c_str(), F_OK), 0); /* loaded, then removed */
    auto counted = countLog.Lines();
    ASSERT_EQ(counted.size(), 3u);
    for (const auto &l : counted)
        EXPECT_EQ(l.second, "counted %s");
    EXPECT_TRUE(registryAsserts.Has(LOG4C_PRIORITY_ERROR,
                                    "The object countLog does not use the namespace of it's class " + P + "Sink.LoggingSink"));
    EXPECT_TRUE(unusedFilters.Has(LOG4C_PRIORITY_WARN, "The filter should have generated atleast one output event"));

    /* the loop tore the dispatcher down; the next use sets it up afresh */
    shutdownTelvoEventDispatcher();
    tearDownInfrastructure();
    unlink(first.c_str());
    rmdir(dir.c_str());
}

} // namespace
