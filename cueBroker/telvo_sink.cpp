#include "telvo_sink.h"

#include <errno.h>
#include <log4c.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "arena_allocation.h"
#include "performance_meter.h"
#include "stringutil.h"
#include "telvogel.h"
#include "telvolog.h"
#include "telvomq.h"
#include "telvo_objects.h"
#include "twister.h"

namespace {

/* No interned string can have this address: a record whose input event is it is released. */
const char releasedSinkMarker[] = "released telvo sink";

TelvoSink *freeTelvoSinkList = nullptr;

TelvoSink *sinkAllocate(void)
{
    return static_cast<TelvoSink *>(allocate(sizeof(TelvoSink), SINK_ARENA));
}

int hasText(const char *text) { return text && text[0] != '\0'; }

TelvoSink *asSink(void *sink) { return static_cast<TelvoSink *>(sink); }

/* Subscribes the sink when the common checks and its class's checks hold; otherwise it stays
 * idle: nothing is ever done with a text it lacks. */
void activateTelvoSinkChecked(TelvoSink *sink, int classChecksHold)
{
    int ok = assertLog(hasText(sink->inputEvent), TELVO_SINK_CATEGORY, "Telvo sink should have a valid triggering event");
    ok &= assertLog(sink->eventThreshold != 0, TELVO_SINK_CATEGORY, "Telvo sink should have a positive event threshold");
    ok &= assertLog(sink->callout != nullptr, TELVO_SINK_CATEGORY, "Telvo sink should have a valid sink callout function");
    sink->eventCounter = 0;
    if (!ok || !classChecksHold)
        return;
    subscribeToTelvoGeneralEvents(getEventSubscription(sink->inputEvent, telvoSinkTriggerEventCallout, sink));
}

} // namespace

/* ---- the sink base ---- */

TelvoSink *allocateTelvoSink(void)
{
    TelvoSink *sink = freeTelvoSinkList;
    if (sink)
        freeTelvoSinkList = sink->word1.nextFree;
    else
        sink = sinkAllocate();
    memset(sink, 0, sizeof *sink);
    return sink;
}

TelvoSink *telvoSinkConstructor(void)
{
    TelvoSink *sink = allocateTelvoSink();
    sink->eventCounter = 0;
    sink->eventThreshold = 1;
    sink->inputEvent = nullptr;
    sink->callout = nullptr;
    return sink;
}

void activateTelvoSink(void *sink) { activateTelvoSinkChecked(asSink(sink), 1); }

void freeTelvoSink(TelvoSink *sink)
{
    if (!assertLog(sink->inputEvent != releasedSinkMarker, TELVO_SINK_CATEGORY, "Cannot free a freed sink"))
        return;
    sink->inputEvent = releasedSinkMarker;
    sink->word1.nextFree = freeTelvoSinkList;
    freeTelvoSinkList = sink;
}

int isReleasedTelvoSink(const TelvoSink *sink) { return sink->inputEvent == releasedSinkMarker; }

void telvoSinkTriggerEventCallout(void *userData, const void *payload, int length)
{
    TelvoSink *sink = asSink(userData);
    if (sink->inputEvent == releasedSinkMarker)
        return;
    const uint32_t n = sink->eventCounter;
    sink->eventCounter = n + 1;
    if (n >= sink->eventThreshold)
        return;
    sink->callout(sink, payload, length);
    /* A post from the callout may have dispatched further occurrences (and even released the
     * sink): this occurrence's own number decides whether it was the last one. */
    if (sink->inputEvent == releasedSinkMarker || n + 1 != sink->eventThreshold)
        return;
    cancelSubscriptionToTelvoGeneralEvents(getEventSubscription(sink->inputEvent, telvoSinkTriggerEventCallout, sink));
    freeTelvoSink(sink);
}

void tearDownSinks(void)
{
    freeTelvoSinkList = nullptr;
    deallocate(SINK_ARENA);
}

void setupSinks(void) { tearDownSinks(); }

/* ---- constructors ---- */

void *loggingSinkConstructor(const char *)
{
    TelvoSink *sink = telvoSinkConstructor();
    sink->callout = loggingSinkLoggingCallout;
    sink->word1.text = nullptr;
    sink->word2.text = nullptr;
    sink->word3.text = nullptr;
    return sink;
}

void *messageQueueSinkConstructor(const char *)
{
    TelvoSink *sink = telvoSinkConstructor();
    sink->callout = messageQueueWriteCallout;
    sink->word1.text = nullptr;
    sink->word2.text = nullptr;
    sink->word3.post = vanillaMessageQueueWrite;
    return sink;
}

void *messageQueueFlusherSinkConstructor(const char *)
{
    TelvoSink *sink = telvoSinkConstructor();
    sink->callout = messageQueueFlushCallout;
    sink->word1.text = nullptr;
    sink->word2.flush = vanillaMessageQueueFlush;
    return sink;
}

TelvoTime getConfigurationLoadJiffy(void)
{
    const TelvoTime day = {86400, 0};
    return incrementTime(telvoTimeFromNow(768 + (int32_t)(telvoRandom() % 128u)), day);
}

void *configurationLoaderSinkConstructor(const char *)
{
    TelvoSink *sink = telvoSinkConstructor();
    sink->callout = configurationLoaderCallout;
    sink->word1.text = nullptr;
    sink->deleteOnLoad = 0;
    sink->visitor = vanillaCreatedObjectsVisitor;
    const TelvoTime expiry = getConfigurationLoadJiffy();
    sink->word2.seconds = expiry.seconds;
    sink->word3.nanoseconds = expiry.nanoseconds;
    return sink;
}

void *shutdownTelvoEventDispatcherSinkConstructor(const char *)
{
    TelvoSink *sink = telvoSinkConstructor();
    sink->callout = shutdownTelvoEventDispatcherCallout;
    return sink;
}

/* ---- activators ---- */

void activateLoggingSink(void *object)
{
    TelvoSink *sink = asSink(object);
    int ok = assertLog(hasText(sink->word1.text), TELVO_SINK_CATEGORY, "Logging sink should have a valid logger name");
    ok &= assertLog(hasText(sink->word2.text), TELVO_SINK_CATEGORY, "Logging sink should have a valid log priority");
    ok &= assertLog(hasText(sink->word3.text), TELVO_SINK_CATEGORY, "Logging sink should have a valid log message");
    activateTelvoSinkChecked(sink, ok);
}

void activateMessageQueueSink(void *object)
{
    TelvoSink *sink = asSink(object);
    int ok = assertLog(hasText(sink->word1.text), TELVO_SINK_CATEGORY,
                       "Message queue sink should have a valid message queue to write to");
    ok &= assertLog(hasText(sink->word2.text), TELVO_SINK_CATEGORY, "Message queue sink should have a valid message to be written");
    ok &= assertLog(sink->word3.post != nullptr, TELVO_SINK_CATEGORY,
                    "Message queue sink should have a valid function to post messages");
    activateTelvoSinkChecked(sink, ok);
}

void activateMessageQueueFlusherSink(void *object)
{
    TelvoSink *sink = asSink(object);
    int ok = assertLog(hasText(sink->word1.text), TELVO_SINK_CATEGORY,
                       "Message queue flusher sink should have a valid message queue to flush");
    ok &= assertLog(sink->word2.flush != nullptr, TELVO_SINK_CATEGORY, "Message queue flusher sink should have a valid flush function");
    activateTelvoSinkChecked(sink, ok);
}

void activateConfigurationLoaderSink(void *object)
{
    TelvoSink *sink = asSink(object);
    int ok = assertLog(hasText(sink->word1.text), TELVO_SINK_CATEGORY,
                       "Configuration loader sink should have a valid configuration file to load");
    /* An expired or odd time, or an odd flag, only changes what an occurrence does. */
    assertLog(sink->word2.seconds > 0, TELVO_SINK_CATEGORY,
              "Configuration loader sink should have a valid expiry time for the configuration file to be loaded");
    assertLog(sink->deleteOnLoad <= 1, TELVO_SINK_CATEGORY,
              "Configuration loader sink can only have a boolean value for the delete on load option");
    assertLog(sink->visitor != nullptr, TELVO_SINK_CATEGORY,
              "Configuration loader sink should have a vaild created objects visitor");
    activateTelvoSinkChecked(sink, ok);
}

void activateShutdownTelvoEventDispatcherSink(void *object)
{
    TelvoSink *sink = asSink(object);
    sink->eventThreshold = SHUTDOWN_SINK_EVENT_THRESHOLD;
    activateTelvoSinkChecked(sink, 1);
}

/* ---- class callouts ---- */

void loggingSinkLoggingCallout(TelvoSink *sink, const void *payload, int length)
{
    const char *event = sink->inputEvent;
    /* The payload of an outside message is raw bytes: compared and shown within its length. */
    const char *bytes = static_cast<const char *>(payload);
    const size_t size = (payload && length > 0) ? (size_t)length : 0;
    const int same = hasText(event) && size == strlen(event) + 1 && memcmp(bytes, event, size) == 0;
    assertLog(same, TELVO_SINK_CATEGORY, "Subscribed to the event %s, callout invoked for event %.*s", event ? event : "",
              (int)strnlen(size ? bytes : "", size), size ? bytes : "");
    const char *loggerName = sink->word1.text;
    const char *priorityName = sink->word2.text;
    const char *message = sink->word3.text;
    int ok = assertLog(hasText(loggerName), TELVO_SINK_CATEGORY, "Logging sink should have a valid logger name");
    ok &= assertLog(hasText(priorityName), TELVO_SINK_CATEGORY, "Logging sink should have a valid log priority");
    ok &= assertLog(hasText(message), TELVO_SINK_CATEGORY, "Logging sink should have a valid log message");
    if (!ok)
        return;
    PerformanceMeter *meter = startPerformanceMeter(loggerName);
    /* The message is configuration text: written as it stands, never read as a format. */
    log4c_category_log(log4c_category_get(loggerName), log4c_priority_to_int(priorityName), "%s", message);
    stopPerformanceMeter(meter);
}

void messageQueueWriteCallout(TelvoSink *sink, const void *, int)
{
    int ok = assertLog(hasText(sink->word1.text), TELVO_SINK_CATEGORY,
                       "Message queue sink should have a valid message queue to write to");
    ok &= assertLog(hasText(sink->word2.text), TELVO_SINK_CATEGORY, "Message queue sink should have a valid message to be written");
    ok &= assertLog(sink->word3.post != nullptr, TELVO_SINK_CATEGORY,
                    "Message queue sink should have a valid function to post messages");
    if (ok)
        sink->word3.post(sink->word1.text, sink->word2.text);
}

void vanillaMessageQueueWrite(const char *queueName, const char *text)
{
    postExternalEventOccurrence(queueName, text, (int)strlen(text) + 1);
}

void messageQueueFlushCallout(TelvoSink *sink, const void *, int)
{
    int ok = assertLog(hasText(sink->word1.text), TELVO_SINK_CATEGORY,
                       "Message queue flusher sink should have a valid message queue to flush");
    ok &= assertLog(sink->word2.flush != nullptr, TELVO_SINK_CATEGORY, "Message queue flusher sink should have a valid flush function");
    if (ok)
        sink->word2.flush(sink->word1.text);
}

void vanillaMessageQueueFlush(const char *queueName)
{
    mqd_t queue = openTelvoMessageQueue(queueName);
    flushTelvoMessageQueue(queue);
    closeTelvoMessageQueue(queue);
}

void shutdownTelvoEventDispatcherCallout(TelvoSink *, const void *, int) { shutdownTelvoEventDispatcher(); }

void configurationLoaderCallout(TelvoSink *sink, const void *, int)
{
    const char *fileName = sink->word1.text;
    if (!assertLog(hasText(fileName), TELVO_SINK_CATEGORY,
                   "Configuration loader sink should have a valid configuration file to load"))
        return;
    assertLog(sink->visitor != nullptr, TELVO_SINK_CATEGORY,
              "Configuration loader sink should have a vaild created objects visitor");
    const TelvoTime expiry = {sink->word2.seconds, sink->word3.nanoseconds};
    const TelvoTime now = readTelvoRealTimeClock();
    /* Reached from a dispatch nested inside another load, the load is refused (and reported by
     * the registry): the file is kept then, not removed unread. */
    const int refused = isConfigurationBeingInstantiated();
    if (timerComparator(&expiry, &now) >= 0)
        instantiateConfiguration(fileName, sink->visitor);
    if (sink->deleteOnLoad && !refused)
        unlink(fileName);
}

void vanillaCreatedObjectsVisitor(const char *, const char *) {}

/* ---- properties ---- */

void setTelvoSinkInputEvent(void *sink, const char *text) { asSink(sink)->inputEvent = stringDuplicate(text); }
const char *getTelvoSinkInputEvent(void *sink)
{
    const char *event = asSink(sink)->inputEvent;
    return event == releasedSinkMarker ? nullptr : event;
}

void setTelvoSinkEventThreshold(void *sink, const char *text)
{
    asSink(sink)->eventThreshold = (uint32_t)atoi(text ? text : "");
}
const char *getTelvoSinkEventThreshold(void *sink) { return integerToString((int32_t)asSink(sink)->eventThreshold); }

void setLoggingSinkLoggerName(void *sink, const char *text) { asSink(sink)->word1.text = stringDuplicate(text); }
const char *getLoggingSinkLoggerName(void *sink) { return asSink(sink)->word1.text; }
void setLoggingSinkLogPriority(void *sink, const char *text) { asSink(sink)->word2.text = stringDuplicate(text); }
const char *getLoggingSinkLogPriority(void *sink) { return asSink(sink)->word2.text; }
void setLoggingSinkLogMessage(void *sink, const char *text) { asSink(sink)->word3.text = stringDuplicate(text); }
const char *getLoggingSinkLogMessage(void *sink) { return asSink(sink)->word3.text; }

void setMessageQueueSinkOutputMessageQueue(void *sink, const char *text) { asSink(sink)->word1.text = stringDuplicate(text); }
const char *getMessageQueueSinkOutputMessageQueue(void *sink) { return asSink(sink)->word1.text; }
void setMessageQueueSinkOutputMessage(void *sink, const char *text) { asSink(sink)->word2.text = stringDuplicate(text); }
const char *getMessageQueueSinkOutputMessage(void *sink) { return asSink(sink)->word2.text; }

void setMessageQueueFlusherSinkFlushMessageQueue(void *sink, const char *text)
{
    asSink(sink)->word1.text = stringDuplicate(text);
}
const char *getMessageQueueFlusherSinkFlushMessageQueue(void *sink) { return asSink(sink)->word1.text; }

void setConfigurationLoaderSinkConfigurationFileName(void *sink, const char *text)
{
    asSink(sink)->word1.text = stringDuplicate(text);
}
const char *getConfigurationLoaderSinkConfigurationFileName(void *sink) { return asSink(sink)->word1.text; }

void setConfigurationLoaderSinkExpiryTime(void *sink, const char *text)
{
    TelvoTime expiry;
    parseTime(text, &expiry);
    asSink(sink)->word2.seconds = expiry.seconds;
    asSink(sink)->word3.nanoseconds = expiry.nanoseconds;
}
const char *getConfigurationLoaderSinkExpiryTime(void *sink)
{
    return timeToString(TelvoTime{asSink(sink)->word2.seconds, asSink(sink)->word3.nanoseconds});
}

void setConfigurationLoaderSinkDeleteOnLoad(void *sink, const char *text)
{
    asSink(sink)->deleteOnLoad = (uint32_t)parseBoolean(text);
}
const char *getConfigurationLoaderSinkDeleteOnLoad(void *sink) { return booleanToString((int32_t)asSink(sink)->deleteOnLoad); }

/* ---- hooks ---- */

void setMessageQueueSinkMessageQueuePostFunction(void *sink, MessageQueuePostFunction function)
{
    asSink(sink)->word3.post = function;
}

void setMessageQueueFlusherSinkMessageQueueFlushFunction(void *sink, MessageQueueFlushFunction function)
{
    asSink(sink)->word2.flush = function;
}

void setConfigurationLoaderSinkCreatedObjectsVisitor(void *sink, CreatedObjectsVisitor visitor)
{
    asSink(sink)->visitor = visitor;
}

/* ---- property rows ---- */

const TelvoPropertyData loggingSinkProperties[] = {
    {"LoggingSinkInputEvent", setTelvoSinkInputEvent, getTelvoSinkInputEvent},
    {"LoggingSinkEventThreshold", setTelvoSinkEventThreshold, getTelvoSinkEventThreshold},
    {"LoggingSinkLoggerName", setLoggingSinkLoggerName, getLoggingSinkLoggerName},
    {"LoggingSinkLogPriority", setLoggingSinkLogPriority, getLoggingSinkLogPriority},
    {"LoggingSinkLogMessage", setLoggingSinkLogMessage, getLoggingSinkLogMessage},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData messageQueueSinkProperties[] = {
    {"MessageQueueSinkInputEvent", setTelvoSinkInputEvent, getTelvoSinkInputEvent},
    {"MessageQueueSinkEventThreshold", setTelvoSinkEventThreshold, getTelvoSinkEventThreshold},
    {"MessageQueueSinkOutputMessageQueue", setMessageQueueSinkOutputMessageQueue, getMessageQueueSinkOutputMessageQueue},
    {"MessageQueueSinkOutputMessage", setMessageQueueSinkOutputMessage, getMessageQueueSinkOutputMessage},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData messageQueueFlusherSinkProperties[] = {
    {"MessageQueueFlusherSinkInputEvent", setTelvoSinkInputEvent, getTelvoSinkInputEvent},
    {"MessageQueueFlusherSinkEventThreshold", setTelvoSinkEventThreshold, getTelvoSinkEventThreshold},
    {"MessageQueueFlusherSinkFlushMessageQueue", setMessageQueueFlusherSinkFlushMessageQueue,
     getMessageQueueFlusherSinkFlushMessageQueue},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData configurationLoaderSinkProperties[] = {
    {"ConfigurationLoaderSinkInputEvent", setTelvoSinkInputEvent, getTelvoSinkInputEvent},
    {"ConfigurationLoaderSinkConfigurationFileName", setConfigurationLoaderSinkConfigurationFileName,
     getConfigurationLoaderSinkConfigurationFileName},
    {"ConfigurationLoaderSinkExpiryTime", setConfigurationLoaderSinkExpiryTime, getConfigurationLoaderSinkExpiryTime},
    {"ConfigurationLoaderSinkDeleteOnLoad", setConfigurationLoaderSinkDeleteOnLoad, getConfigurationLoaderSinkDeleteOnLoad},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData shutdownTelvoEventDispatcherSinkProperties[] = {
    {"ShutdownTelvoEventDispatcherSinkInputEvent", setTelvoSinkInputEvent, getTelvoSinkInputEvent},
    {nullptr, nullptr, nullptr},
};
