/* Sinks: the configured objects of cueBroker that act on the outside world when their input
 * event occurs (a log line, a message on a queue, a flushed queue, a further configuration
 * file, the end of the dispatcher). A sink acts on the first EventThreshold occurrences from
 * its activation on and is then released at once. Records come from the sink arena (9). */
#ifndef CUEBROKER_TELVO_SINK_H
#define CUEBROKER_TELVO_SINK_H

#include <stdint.h>

#include "proputil.h"
#include "telvo_time.h"

#define TELVO_SINK_CATEGORY "com.telvo.rova.cueBroker.Sink"

#define LOGGING_SINK_CLASS "com.telvo.rova.cueBroker.Sink.LoggingSink"
#define MESSAGE_QUEUE_SINK_CLASS "com.telvo.rova.cueBroker.Sink.MessageQueueSink"
#define MESSAGE_QUEUE_FLUSHER_SINK_CLASS "com.telvo.rova.cueBroker.Sink.MessageQueueFlusherSink"
#define CONFIGURATION_LOADER_SINK_CLASS "com.telvo.rova.cueBroker.Sink.ConfigurationLoaderSink"
#define SHUTDOWN_TELVO_EVENT_DISPATCHER_SINK_CLASS "com.telvo.rova.cueBroker.Sink.ShutdownTelvoEventDispatcherSink"

/* The threshold of a ShutdownTelvoEventDispatcherSink: it acts on every occurrence. */
#define SHUTDOWN_SINK_EVENT_THRESHOLD 0x811c9dc5u

struct TelvoSink;
typedef void (*TelvoSinkCallout)(TelvoSink *sink, const void *payload, int length);
typedef void (*MessageQueuePostFunction)(const char *queueName, const char *text);
typedef void (*MessageQueueFlushFunction)(const char *queueName);

struct TelvoSink {
    uint32_t eventCounter;   /* occurrences since activation */
    uint32_t eventThreshold; /* occurrences acted on */
    const char *inputEvent;  /* interned; the released marker once released */
    TelvoSinkCallout callout;
    union {
        const char *text; /* LoggerName, OutputMessageQueue, FlushMessageQueue, ConfigurationFileName */
        TelvoSink *nextFree;
    } word1;
    union {
        const char *text; /* LogPriority, OutputMessage */
        MessageQueueFlushFunction flush;
        int32_t seconds; /* ExpiryTime */
    } word2;
    union {
        const char *text; /* LogMessage */
        MessageQueuePostFunction post;
        int32_t nanoseconds; /* ExpiryTime */
    } word3;
    uint32_t deleteOnLoad;
    CreatedObjectsVisitor visitor;
};

/* The sink base. */
TelvoSink *allocateTelvoSink(void);
TelvoSink *telvoSinkConstructor(void);
/* Checks the common fields and subscribes; a sink without a valid input event, threshold or
 * callout stays idle (never subscribed). */
void activateTelvoSink(void *sink);
void telvoSinkTriggerEventCallout(void *sink, const void *payload, int length);
void freeTelvoSink(TelvoSink *sink);
/* True once the record has been released (it may since have been handed out again). */
int isReleasedTelvoSink(const TelvoSink *sink);
void setupSinks(void);
void tearDownSinks(void);

/* Constructors (the name is not kept) and activators. */
void *loggingSinkConstructor(const char *objectName);
void *messageQueueSinkConstructor(const char *objectName);
void *messageQueueFlusherSinkConstructor(const char *objectName);
void *configurationLoaderSinkConstructor(const char *objectName);
void *shutdownTelvoEventDispatcherSinkConstructor(const char *objectName);
void activateLoggingSink(void *sink);
void activateMessageQueueSink(void *sink);
void activateMessageQueueFlusherSink(void *sink);
void activateConfigurationLoaderSink(void *sink);
void activateShutdownTelvoEventDispatcherSink(void *sink);

/* Class callouts and the default actions. */
void loggingSinkLoggingCallout(TelvoSink *sink, const void *payload, int length);
void messageQueueWriteCallout(TelvoSink *sink, const void *payload, int length);
void messageQueueFlushCallout(TelvoSink *sink, const void *payload, int length);
void configurationLoaderCallout(TelvoSink *sink, const void *payload, int length);
void shutdownTelvoEventDispatcherCallout(TelvoSink *sink, const void *payload, int length);
void vanillaMessageQueueWrite(const char *queueName, const char *text);
void vanillaMessageQueueFlush(const char *queueName);
void vanillaCreatedObjectsVisitor(const char *objectName, const char *className);
/* now + 86400 s + 768 ms + random(0..127) ms */
TelvoTime getConfigurationLoadJiffy(void);

/* Setters and getters of the properties (shared ones first). */
void setTelvoSinkInputEvent(void *sink, const char *text);
const char *getTelvoSinkInputEvent(void *sink);
void setTelvoSinkEventThreshold(void *sink, const char *text);
const char *getTelvoSinkEventThreshold(void *sink);
void setLoggingSinkLoggerName(void *sink, const char *text);
const char *getLoggingSinkLoggerName(void *sink);
void setLoggingSinkLogPriority(void *sink, const char *text);
const char *getLoggingSinkLogPriority(void *sink);
void setLoggingSinkLogMessage(void *sink, const char *text);
const char *getLoggingSinkLogMessage(void *sink);
void setMessageQueueSinkOutputMessageQueue(void *sink, const char *text);
const char *getMessageQueueSinkOutputMessageQueue(void *sink);
void setMessageQueueSinkOutputMessage(void *sink, const char *text);
const char *getMessageQueueSinkOutputMessage(void *sink);
void setMessageQueueFlusherSinkFlushMessageQueue(void *sink, const char *text);
const char *getMessageQueueFlusherSinkFlushMessageQueue(void *sink);
void setConfigurationLoaderSinkConfigurationFileName(void *sink, const char *text);
const char *getConfigurationLoaderSinkConfigurationFileName(void *sink);
void setConfigurationLoaderSinkExpiryTime(void *sink, const char *text);
const char *getConfigurationLoaderSinkExpiryTime(void *sink);
void setConfigurationLoaderSinkDeleteOnLoad(void *sink, const char *text);
const char *getConfigurationLoaderSinkDeleteOnLoad(void *sink);

/* Hooks without a property, for the program's created-objects visitor. */
void setMessageQueueSinkMessageQueuePostFunction(void *sink, MessageQueuePostFunction function);
void setMessageQueueFlusherSinkMessageQueueFlushFunction(void *sink, MessageQueueFlushFunction function);
void setConfigurationLoaderSinkCreatedObjectsVisitor(void *sink, CreatedObjectsVisitor visitor);

/* Property rows of the registry's class table, each ended by a row without a name. */
extern const TelvoPropertyData loggingSinkProperties[];
extern const TelvoPropertyData messageQueueSinkProperties[];
extern const TelvoPropertyData messageQueueFlusherSinkProperties[];
extern const TelvoPropertyData configurationLoaderSinkProperties[];
extern const TelvoPropertyData shutdownTelvoEventDispatcherSinkProperties[];

#endif
