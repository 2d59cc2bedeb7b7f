/* Sinks on the real dispatcher and queues, in an IPC namespace of their own: thresholds and
 * release, the texts they write and post, the queues they flush, the files they load and
 * remove, the end of the dispatcher loop, and what a sink without a required text does. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "log_setup.h"
#include "proputil.h"
#include "stringutil.h"
#include "telvo_sink.h"
#include "telvo_test_peer.h"
#include "telvogel.h"
#include "telvomq.h"
#include "tvo_log_capture.h"

/* The registry's class table for this binary: the sink classes only (the library's table is
 * then never linked in). */
const TelvoClassData telvoClassesData[] = {
    {LOGGING_SINK_CLASS, loggingSinkConstructor, activateLoggingSink, nullptr, loggingSinkProperties},
    {MESSAGE_QUEUE_SINK_CLASS, messageQueueSinkConstructor, activateMessageQueueSink, nullptr, messageQueueSinkProperties},
    {MESSAGE_QUEUE_FLUSHER_SINK_CLASS, messageQueueFlusherSinkConstructor, activateMessageQueueFlusherSink, nullptr,
     messageQueueFlusherSinkProperties},
    {CONFIGURATION_LOADER_SINK_CLASS, configurationLoaderSinkConstructor, activateConfigurationLoaderSink, nullptr,
     configurationLoaderSinkProperties},
    {SHUTDOWN_TELVO_EVENT_DISPATCHER_SINK_CLASS, shutdownTelvoEventDispatcherSinkConstructor,
     activateShutdownTelvoEventDispatcherSink, nullptr, shutdownTelvoEventDispatcherSinkProperties},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

/* Names that sort after the external event: moreSubscriptions() tells whether a sink listens. */
const char *const IN = "com.telvo.rova.test.in";
const char *const LATER = "com.telvo.rova.test.later";
const char *const LOGGER = "com.telvo.rova.test.sinkLog";
const char *const SINK_ASSERTS = "com.telvo.rova.assert.cueBroker.Sink";

std::vector<std::string> visited;
void recordVisit(const char *objectName, const char *className)
{
    visited.push_back(std::string(objectName) + " " + className);
}

std::vector<std::string> externalPayloads;
void recordExternal(void *, const void *payload, int length)
{
    externalPayloads.emplace_back(static_cast<const char *>(payload), (size_t)length);
}

bool queueExists(const char *name)
{
    mqd_t q = mq_open(name, O_RDONLY);
    if (q == (mqd_t)-1)
        return false;
    mq_close(q);
    return true;
}

class Sinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        visited.clear();
        externalPayloads.clear();
        setupInfrastructure();
        setupSinks();
        char dir[] = "/tmp/sinks_testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        shutdownTelvoEventDispatcher();
        tearDownInfrastructure();
        tearDownSinks();
        for (const char *q : {"/test.out", "/test.flush", "/test.never"})
            mq_unlink(q);
        std::string rm = "rm -rf " + dir_;
        ASSERT_EQ(system(rm.c_str()), 0);
    }
    /* Each occurrence is posted and dispatched before the next. */
    static void occur(const char *event, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ(postEventOccurrence(event), 16);
            processOneTick(0);
        }
    }
    static void *loggingSink(const char *threshold, const char *message)
    {
        void *s = loggingSinkConstructor("s");
        setTelvoSinkInputEvent(s, IN);
        if (threshold)
            setTelvoSinkEventThreshold(s, threshold);
        setLoggingSinkLoggerName(s, LOGGER);
        setLoggingSinkLogPriority(s, "notice");
        setLoggingSinkLogMessage(s, message);
        return s;
    }
    std::string file(const std::string &name, const std::string &text)
    {
        std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return path;
    }
    std::string dir_;
};

TEST_F(Sinks, LoggingSinkThresholdsAndALiteralMessage)
{
    struct Case {
        const char *threshold;
        int lines;       /* of 5 occurrences */
        bool released;   /* right after the last line */
        bool listening;  /* after the 5 occurrences */
        const char *assertion;
    } cases[] = {
        {"3", 3, true, false, nullptr},
        {"0", 0, false, false, "Telvo sink should have a positive event threshold"},
        {"-1", 5, false, true, nullptr},
        {nullptr, 1, true, false, nullptr}, /* default 1 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threshold ? c.threshold : "default");
        TvoLogCapture log(LOGGER), asserts(SINK_ASSERTS);
        TelvoSink *s = static_cast<TelvoSink *>(loggingSink(c.threshold, "count %d of %s"));
        activateLoggingSink(s);
        occur(IN, 5);
        auto lines = log.Lines();
        ASSERT_EQ((int)lines.size(), c.lines);
        for (const auto &l : lines) {
            EXPECT_EQ(l.first, LOG4C_PRIORITY_NOTICE);
            EXPECT_EQ(l.second, "count %d of %s");
        }
        EXPECT_EQ(isReleasedTelvoSink(s), c.released);
        EXPECT_EQ(moreSubscriptions(), c.listening);
        if (c.released) { /* the next sink of any class takes the released record */
            EXPECT_EQ(messageQueueSinkConstructor("next"), (void *)s);
        }
        auto a = asserts.Lines();
        ASSERT_EQ(a.size(), c.assertion ? 1u : 0u);
        if (c.assertion) {
            EXPECT_EQ(a[0].second, c.assertion);
        }
        shutdownTelvoEventDispatcher();
    }
}

TEST_F(Sinks, MessageQueueSinkSendsTheTextWithItsNulAtPriorityOne)
{
    void *s = messageQueueSinkConstructor("s");
    setTelvoSinkInputEvent(s, IN);
    setTelvoSinkEventThreshold(s, "2");
    setMessageQueueSinkOutputMessageQueue(s, "/test.out");
    setMessageQueueSinkOutputMessage(s, "play_started");
    activateMessageQueueSink(s);
    occur(IN, 3);

    mqd_t q = mq_open("/test.out", O_RDONLY | O_NONBLOCK);
    ASSERT_NE(q, (mqd_t)-1) << strerror(errno);
    char buffer[8192];
    unsigned priority = 0;
    for (int i = 0; i < 2; ++i) {
        ssize_t n = mq_receive(q, buffer, sizeof buffer, &priority);
        ASSERT_EQ(n, 13);
        EXPECT_EQ(std::string(buffer, 13), std::string("play_started", 13));
        EXPECT_EQ(priority, 1u);
    }
    EXPECT_EQ(mq_receive(q, buffer, sizeof buffer, &priority), -1); /* threshold 2 */
    mq_close(q);

    /* to the library's own queue: it comes back as an outside event */
    subscribeToTelvoGeneralEvents(getExternalEventSubscription(recordExternal, nullptr));
    void *g = messageQueueSinkConstructor("g");
    setTelvoSinkInputEvent(g, IN);
    setMessageQueueSinkOutputMessageQueue(g, TELVO_GEL_QUEUE_NAME);
    setMessageQueueSinkOutputMessage(g, "play_started");
    activateMessageQueueSink(g);
    occur(IN);
    processOneTick(0);
    EXPECT_EQ(externalPayloads, (std::vector<std::string>{std::string("play_started", 13)}));
}

TEST_F(Sinks, FlusherSinkEmptiesItsQueue)
{
    mqd_t q = openTelvoMessageQueue("/test.flush");
    for (const char *m : {"a", "bb", "ccc"})
        sendMessageOnTelvoMessageQueue(q, m, (int)strlen(m));
    ASSERT_EQ(numberOfMessagesOnTelvoMessageQueue(q), 3);
    void *s = messageQueueFlusherSinkConstructor("f");
    setTelvoSinkInputEvent(s, IN);
    setMessageQueueFlusherSinkFlushMessageQueue(s, "/test.flush");
    activateMessageQueueFlusherSink(s);
    occur(IN);
    EXPECT_EQ(numberOfMessagesOnTelvoMessageQueue(q), 0);
    closeTelvoMessageQueue(q);
}

TEST_F(Sinks, LoaderSinkLoadsUntilItsExpiryAndRemovesTheFileOnlyWhenAskedTo)
{
    const std::string prefix = std::string(LOGGING_SINK_CLASS) + ".late";
    const std::string text = prefix + " = " + LOGGING_SINK_CLASS + "\n" + prefix + ".LoggingSinkInputEvent = " + LATER +
                             "\n" + prefix + ".LoggingSinkLoggerName = " + LOGGER + "\n" + prefix +
                             ".LoggingSinkLogPriority = notice\n" + prefix + ".LoggingSinkLogMessage = loaded\n";
    struct Case {
        const char *expiry, *deleteOnLoad;
        bool loads, kept;
        const char *flag; /* as the getter reads it back */
    } cases[] = {
        {"2020-01-01T00:00:00.0", "true", false, false, "true"},
        {"+01:00:00", "yes", true, true, "false"},
        {"+01:00:00", "1", true, false, "true"},
        {nullptr, nullptr, true, true, "false"}, /* a day ahead, kept */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.expiry ? c.expiry : "default") + " " + (c.deleteOnLoad ? c.deleteOnLoad : "-"));
        visited.clear();
        const std::string path = file("more.properties", text);
        void *s = configurationLoaderSinkConstructor("l");
        setTelvoSinkInputEvent(s, IN);
        setConfigurationLoaderSinkConfigurationFileName(s, path.c_str());
        if (c.expiry)
            setConfigurationLoaderSinkExpiryTime(s, c.expiry);
        if (c.deleteOnLoad)
            setConfigurationLoaderSinkDeleteOnLoad(s, c.deleteOnLoad);
        setConfigurationLoaderSinkCreatedObjectsVisitor(s, recordVisit);
        EXPECT_STREQ(getConfigurationLoaderSinkDeleteOnLoad(s), c.flag);
        TvoLogCapture asserts(SINK_ASSERTS);
        activateConfigurationLoaderSink(s);
        EXPECT_TRUE(asserts.Lines().empty());
        occur(IN, 2); /* acts once */
        EXPECT_EQ(visited, c.loads ? std::vector<std::string>{prefix + " " + LOGGING_SINK_CLASS} : std::vector<std::string>{});
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.kept);
        TvoLogCapture log(LOGGER);
        occur(LATER); /* the loaded objects act on later events */
        EXPECT_EQ(log.Lines().size(), c.loads ? 1u : 0u);
        shutdownTelvoEventDispatcher();
        unlink(path.c_str());
    }
}

TEST_F(Sinks, LoaderSinkWithAMissingFileLoadsNothing)
{
    void *s = configurationLoaderSinkConstructor("l");
    setTelvoSinkInputEvent(s, IN);
    setConfigurationLoaderSinkConfigurationFileName(s, (dir_ + "/absent").c_str());
    setConfigurationLoaderSinkDeleteOnLoad(s, "true");
    setConfigurationLoaderSinkCreatedObjectsVisitor(s, recordVisit);
    activateConfigurationLoaderSink(s);
    occur(IN);
    EXPECT_TRUE(visited.empty());
    EXPECT_FALSE(moreSubscriptions());
}

/* The input event dispatched while the file that holds the loader is still being loaded (here
 * from the created-objects visitor): the nested load is refused and its file kept. */
void dispatchWhileLoading(const char *, const char *)
{
    postEventOccurrence(IN);
    processOneTick(0);
}

TEST_F(Sinks, LoaderReachedInsideALoadKeepsItsFile)
{
    const std::string inner = file("inner.properties", std::string(LOGGING_SINK_CLASS) + ".x = " + LOGGING_SINK_CLASS + "\n");
    const std::string loader = std::string(CONFIGURATION_LOADER_SINK_CLASS) + ".l";
    const std::string outer = file("outer.properties", loader + " = " + CONFIGURATION_LOADER_SINK_CLASS + "\n" + loader +
                                                           ".ConfigurationLoaderSinkInputEvent = " + IN + "\n" + loader +
                                                           ".ConfigurationLoaderSinkConfigurationFileName = " + inner +
                                                           "\n" + loader + ".ConfigurationLoaderSinkDeleteOnLoad = true\n");
    TvoLogCapture asserts("com.telvo.rova.assert.utils.PropertyUtilities");
    instantiateConfiguration(outer.c_str(), dispatchWhileLoading);
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "cannot be loaded while another configuration is being loaded"));
    EXPECT_EQ(access(inner.c_str(), F_OK), 0);
    EXPECT_FALSE(moreSubscriptions()); /* the loader acted (once) */
}

TEST_F(Sinks, ShutdownSinkEndsTheDispatcherLoopAndListensToEveryOccurrence)
{
    void *s = shutdownTelvoEventDispatcherSinkConstructor("x");
    setTelvoSinkInputEvent(s, IN);
    activateShutdownTelvoEventDispatcherSink(s);
    EXPECT_STREQ(getTelvoSinkEventThreshold(s), integerToString((int32_t)0x811c9dc5u));
    ASSERT_TRUE(moreSubscriptions());
    ASSERT_EQ(postEventOccurrence(IN), 16);
    const double start = telvo_test::monotonicMs();
    startTelvoEventDispatcher(); /* returns once the sink has emptied the subscriptions */
    EXPECT_LT(telvo_test::monotonicMs() - start, 5000.0);
    EXPECT_FALSE(isReleasedTelvoSink(static_cast<TelvoSink *>(s)));
    EXPECT_EQ(getTelvoGeneralEventLibraryQueue(), (mqd_t)-1); /* torn down */
}

/* A sink that lacks a text it needs logs its activation assertion and then stays idle: it
 * never subscribes, so it never logs, posts, flushes, loads or removes with the missing text. */
TEST_F(Sinks, SinkWithoutARequiredTextNeverActs)
{
    const std::string loadPath = file("idle.properties", "");
    struct Case {
        const char *assertion;
        std::function<void *()> make;
        void (*activator)(void *);
    } cases[] = {
        {"Telvo sink should have a valid triggering event",
         [] {
             void *s = loggingSink(nullptr, "m");
             setTelvoSinkInputEvent(s, "");
             return s;
         },
         activateLoggingSink},
        {"Logging sink should have a valid logger name",
         [] {
             void *s = loggingSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             setLoggingSinkLogPriority(s, "notice");
             setLoggingSinkLogMessage(s, "m");
             return s;
         },
         activateLoggingSink},
        {"Logging sink should have a valid log priority",
         [] {
             void *s = loggingSink(nullptr, "m");
             setLoggingSinkLogPriority(s, "");
             return s;
         },
         activateLoggingSink},
        {"Logging sink should have a valid log message", [] { return loggingSink(nullptr, ""); }, activateLoggingSink},
        {"Message queue sink should have a valid message queue to write to",
         [] {
             void *s = messageQueueSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             setMessageQueueSinkOutputMessage(s, "play_started");
             return s;
         },
         activateMessageQueueSink},
        {"Message queue sink should have a valid message to be written",
         [] {
             void *s = messageQueueSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             setMessageQueueSinkOutputMessageQueue(s, "/test.never");
             return s;
         },
         activateMessageQueueSink},
        {"Message queue sink should have a valid function to post messages",
         [] {
             void *s = messageQueueSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             setMessageQueueSinkOutputMessageQueue(s, "/test.never");
             setMessageQueueSinkOutputMessage(s, "play_started");
             setMessageQueueSinkMessageQueuePostFunction(s, nullptr);
             return s;
         },
         activateMessageQueueSink},
        {"Message queue flusher sink should have a valid message queue to flush",
         [] {
             void *s = messageQueueFlusherSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             return s;
         },
         activateMessageQueueFlusherSink},
        {"Message queue flusher sink should have a valid flush function",
         [] {
             void *s = messageQueueFlusherSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             setMessageQueueFlusherSinkFlushMessageQueue(s, "/test.never");
             setMessageQueueFlusherSinkMessageQueueFlushFunction(s, nullptr);
             return s;
         },
         activateMessageQueueFlusherSink},
        {"Configuration loader sink should have a valid configuration file to load",
         [] {
             void *s = configurationLoaderSinkConstructor("s");
             setTelvoSinkInputEvent(s, IN);
             setConfigurationLoaderSinkDeleteOnLoad(s, "true");
             setConfigurationLoaderSinkCreatedObjectsVisitor(s, recordVisit);
             return s;
         },
         activateConfigurationLoaderSink},
        {"Telvo sink should have a valid triggering event",
         [loadPath] {
             void *s = configurationLoaderSinkConstructor("s");
             setConfigurationLoaderSinkConfigurationFileName(s, loadPath.c_str());
             setConfigurationLoaderSinkDeleteOnLoad(s, "true");
             return s;
         },
         activateConfigurationLoaderSink},
        {"Telvo sink should have a valid triggering event",
         [] { return shutdownTelvoEventDispatcherSinkConstructor("s"); }, activateShutdownTelvoEventDispatcherSink},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assertion);
        TvoLogCapture asserts(SINK_ASSERTS), log(LOGGER);
        void *s = c.make();
        c.activator(s);
        auto a = asserts.Lines();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].first, LOG4C_PRIORITY_ERROR);
        EXPECT_EQ(a[0].second, c.assertion);
        EXPECT_FALSE(moreSubscriptions());
        occur(IN, 2);
        ASSERT_NE(getTelvoGeneralEventLibraryQueue(), (mqd_t)-1); /* still running */
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_FALSE(queueExists("/test.never"));
        EXPECT_TRUE(visited.empty());
        EXPECT_EQ(access(loadPath.c_str(), F_OK), 0);
        EXPECT_EQ(asserts.Lines().size(), 1u);
    }
}

/* A text emptied after a sound activation is checked again when the event comes. */
TEST_F(Sinks, TextEmptiedAfterActivationIsNotUsed)
{
    TvoLogCapture asserts(SINK_ASSERTS), log(LOGGER);
    void *l = loggingSink(nullptr, "m");
    activateLoggingSink(l);
    setLoggingSinkLogMessage(l, "");
    void *q = messageQueueSinkConstructor("q");
    setTelvoSinkInputEvent(q, IN);
    setMessageQueueSinkOutputMessageQueue(q, "/test.never");
    setMessageQueueSinkOutputMessage(q, "play_started");
    activateMessageQueueSink(q);
    setMessageQueueSinkOutputMessage(q, "");
    ASSERT_TRUE(asserts.Lines().empty());
    occur(IN);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(queueExists("/test.never"));
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "Logging sink should have a valid log message"));
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "Message queue sink should have a valid message to be written"));
}

/* An outside message is raw bytes, not a text: a logging sink on the external event names it
 * within its length (no terminating NUL is read past it) and still logs. */
TEST_F(Sinks, LoggingSinkOnOutsideBytesComparesThemWithinTheirLength)
{
    void *s = loggingSink("-1", "outside");
    setTelvoSinkInputEvent(s, EXTERNAL_EVENT);
    activateLoggingSink(s);
    TvoLogCapture asserts(SINK_ASSERTS), log(LOGGER);
    ASSERT_EQ(telvo_test::peerPost(TELVO_GEL_QUEUE_NAME, {std::string("abc"), std::string("x\0yz", 4)}), 2);
    processOneTick(0);
    EXPECT_EQ(log.Lines().size(), 2u);
    auto a = asserts.Lines();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].second, "Subscribed to the event com.telvo.rova.cueBroker.ExternalEvent, callout invoked for event abc");
    EXPECT_EQ(a[1].second, "Subscribed to the event com.telvo.rova.cueBroker.ExternalEvent, callout invoked for event x");
}

/* A post to a full queue dispatches the waiting messages inside the sink's own callout, so
 * further occurrences of its event arrive nested; the occurrence that reached the threshold
 * still releases the sink, once. */
int nestedPosts = 0;
void postAndDispatchNested(const char *, const char *)
{
    ++nestedPosts;
    postEventOccurrence(IN);
    processOneTick(0);
}

TEST_F(Sinks, OccurrencesNestedInASinksOwnPostReleaseItOnce)
{
    for (const char *threshold : {"1", "2"}) {
        SCOPED_TRACE(threshold);
        nestedPosts = 0;
        TvoLogCapture asserts(SINK_ASSERTS);
        void *s = messageQueueSinkConstructor("n");
        setTelvoSinkInputEvent(s, IN);
        setTelvoSinkEventThreshold(s, threshold);
        setMessageQueueSinkOutputMessageQueue(s, "/test.never");
        setMessageQueueSinkOutputMessage(s, "x");
        setMessageQueueSinkMessageQueuePostFunction(s, postAndDispatchNested);
        activateMessageQueueSink(s);
        occur(IN);
        EXPECT_EQ(nestedPosts, atoi(threshold));
        EXPECT_TRUE(isReleasedTelvoSink(static_cast<TelvoSink *>(s)));
        EXPECT_FALSE(moreSubscriptions());
        EXPECT_TRUE(asserts.Lines().empty()); /* never released twice */
        processOneTick(0);
        shutdownTelvoEventDispatcher();
    }
}

TEST_F(Sinks, ReleasingTwiceIsReportedAndKeepsTheFreeListSound)
{
    TvoLogCapture asserts(SINK_ASSERTS);
    TelvoSink *a = static_cast<TelvoSink *>(loggingSinkConstructor("a"));
    freeTelvoSink(a);
    freeTelvoSink(a);
    EXPECT_TRUE(asserts.Has(LOG4C_PRIORITY_ERROR, "Cannot free a freed sink"));
    void *first = loggingSinkConstructor("b");
    void *second = loggingSinkConstructor("c");
    EXPECT_EQ(first, (void *)a);
    EXPECT_NE(second, first);
}

} // namespace
