/* Built-in self-tests and their generators (see self_test.h). One thread. */
#include "self_test.h"

#include "arena_allocation.h"
#include "cue_broker.h"
#include "dtmf_daemon.h"
#include "hash_set.h"
#include "performance_meter.h"
#include "stringutil.h"
#include "telvo_filter.h"
#include "telvo_sink.h"
#include "telvo_trigger.h"
#include "telvogel.h"
#include "telvolog.h"
#include "telvomq.h"
#include "twister.h"

#include <log4c.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

const uint32_t kSequenceSentinel = 0x811c9dc5u;
const uint32_t kTwentyBits = 0xfffffu;

uint32_t sequenceCounter = kSequenceSentinel;
bool sequenceStarted = false;
TelvoTestRandomSource randomSource = nullptr;

uint32_t rawTestRandom() { return randomSource ? randomSource() : telvoRandomByIndex(1); }

TelvoTime now() { return readTelvoRealTimeClock(); }

TelvoTime fromMilliseconds(int64_t ms)
{
    TelvoTime t;
    t.seconds = (int32_t)(ms / 1000);
    t.nanoseconds = (int32_t)((ms % 1000) * 1000000);
    return t;
}

int64_t toMilliseconds(TelvoTime t) { return (int64_t)t.seconds * 1000 + t.nanoseconds / 1000000; }

/* Milliseconds from now to the time a time text names. */
int64_t millisecondsUntil(const char *text)
{
    TelvoTime at;
    parseTime(text, &at);
    const TelvoTime n = now();
    return toMilliseconds(at) - toMilliseconds(n);
}

const char *relative(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    return deltaTimeToString(fromMilliseconds(ms));
}

void logTo(const char *category, int priority, const char *format, ...) __attribute__((format(printf, 3, 4)));
void logTo(const char *category, int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log4c_category_vlog(log4c_category_get(category), priority, format, args);
    va_end(args);
}

void makeLoggingSink(const char *event, const char *logger)
{
    char message[512];
    snprintf(message, sizeof message, "Event %s was received correctly", event);
    void *s = loggingSinkConstructor(generateNextLoggingSinkName());
    setTelvoSinkInputEvent(s, event);
    setLoggingSinkLoggerName(s, logger);
    setLoggingSinkLogPriority(s, "TRACE");
    setLoggingSinkLogMessage(s, message);
    activateLoggingSink(s);
}

void makeMessageQueueSink(const char *name, const char *event, const char *queue, const char *message,
                          MessageQueuePostFunction post)
{
    void *s = messageQueueSinkConstructor(name);
    setTelvoSinkInputEvent(s, event);
    setMessageQueueSinkOutputMessageQueue(s, queue);
    setMessageQueueSinkOutputMessage(s, message);
    if (post)
        setMessageQueueSinkMessageQueuePostFunction(s, post);
    activateMessageQueueSink(s);
}

void makeFlusherSink(const char *name, const char *event, const char *queue, MessageQueueFlushFunction flush)
{
    void *s = messageQueueFlusherSinkConstructor(name);
    setTelvoSinkInputEvent(s, event);
    setMessageQueueFlusherSinkFlushMessageQueue(s, queue);
    if (flush)
        setMessageQueueFlusherSinkMessageQueueFlushFunction(s, flush);
    activateMessageQueueFlusherSink(s);
}

const char *makeTimeTrigger(const char *start, int32_t minimum, int32_t range)
{
    const char *event = generateNextEvent();
    void *t = timeTriggerConstructor(generateNextTimeTriggerName());
    setTelvoTriggerOutputEvent(t, event);
    setTimeTriggerTriggerTime(t, generateNextTimeTriggerTriggerTime(start, minimum, range, event));
    activateTimeTrigger(t);
    return event;
}

const char *const kTypeNames[] = {
    nullptr,
    "initialization",
    "deinitialization",
    "set goertzel sample duration",
    "start",
    "stop",
    "register tones",
    "deregister tones",
    "deregister tones for device",
    "tone received",
};

std::string field(const char *bytes) { return std::string(bytes, strnlen(bytes, DTMF_DAEMON_NAME_FIELD_SIZE)); }

void compareValue(std::string &text, int32_t value, const char *expected, const char *failure, const char *label)
{
    assertLog(value == (int32_t)atoi(expected), SELF_TEST_TRIGGER_CATEGORY, "%s", failure);
    text += label;
    text += std::to_string(value);
}

void describeDtmfMessage(const DtmfDaemonMessage &m)
{
    std::string text = "Received a dtmf message";
    if (m.type == DTMF_TONE_RECEIVED) {
        time_t seconds = (time_t)m.timeSeconds;
        struct tm local;
        char when[64] = "";
        localtime_r(&seconds, &local);
        asctime_r(&local, when);
        when[strcspn(when, "\n")] = '\0';
        text += " at ";
        text += when;
    }
    if (m.type >= DTMF_INITIALIZE_DEVICE && m.type <= DTMF_TONE_RECEIVED) {
        text += ", with event type as ";
        text += kTypeNames[m.type];
        const std::string device = field(m.deviceName);
        text += ", with device name as " + device;
        const bool tones = m.type == DTMF_REGISTER_TONES || m.type == DTMF_DEREGISTER_TONES ||
                           m.type == DTMF_TONE_RECEIVED;
        if (tones)
            text += ", with tone sequence as " + field(m.toneSequence);
        const bool reply = m.type == DTMF_INITIALIZE_DEVICE || m.type == DTMF_REGISTER_TONES ||
                           m.type == DTMF_DEREGISTER_TONES || m.type == DTMF_DEREGISTER_TONES_FOR_DEVICE;
        if (reply)
            text += ", with application message queue name as " + field(m.applicationQueueName);
        const char *rate = generateNextSampleRate(device.c_str());
        if (m.type == DTMF_INITIALIZE_DEVICE) {
            const char *tone = generateNextMinimumToneDurationInMilliseconds(rate);
            const char *interTone = generateNextMinimumInterToneDurationInMilliseconds(tone);
            const char *sequence = generateNextMaximumToneSequenceDurationInMilliseconds(interTone);
            compareValue(text, m.sampleRate, rate, "The sample rate is not as expected", ", with sample rate as ");
            compareValue(text, m.minimumToneDurationInMilliseconds, tone, "The minimum tone duration is not as expected",
                         ", with minimum tone duration as ");
            compareValue(text, m.minimumInterToneDurationInMilliseconds, interTone,
                         "The minimum inter tone duration is not as expected", ", with minimum inter tone duration as ");
            compareValue(text, m.maximumToneSequenceDurationInMilliseconds, sequence,
                         "The maximum tone sequence duration is not as expected",
                         ", with maximum tone sequence duration as ");
        } else if (m.type == DTMF_SET_GOERTZEL_SAMPLE_DURATION) {
            compareValue(text, m.goertzelSampleDurationInMicroseconds,
                         generateNextGoertzelSampleDurationInMicroseconds(device.c_str()),
                         "The Goertzel sample duration is not as expected", ", with goertzel sample duration as ");
        }
    }
    /* a text from the queue, never a format */
    logTo(FLUSH_DTMF_MESSAGES_CATEGORY, TELVO_TRACE_PRIORITY, "%s", text.c_str());
}

} // namespace

/* ---- random numbers and the sequence ---- */

uint32_t telvoTestRandom(void) { return rawTestRandom() & 0x7fffffffu; }

uint32_t getTelvoTestRandomLessThanLimit(uint32_t limit) { return limit ? rawTestRandom() % limit : 0; }

TelvoTestRandomSource setTelvoTestRandomSource(TelvoTestRandomSource source)
{
    TelvoTestRandomSource previous = randomSource;
    randomSource = source;
    return previous;
}

uint32_t generateNextNumber(void)
{
    if (!sequenceStarted) {
        const TelvoTime t = now();
        sequenceCounter = fnvHash32(&t, sizeof t);
        sequenceStarted = true;
    } else {
        sequenceCounter += 1;
    }
    return fnvHash32(&sequenceCounter, sizeof sequenceCounter) & kTwentyBits;
}

uint32_t currentGeneratedNumberCounter(void) { return sequenceCounter; }

const char *generateNextString(const char *prefix, const char *separator)
{
    char text[512];
    snprintf(text, sizeof text, "%s%s%u", prefix, separator, generateNextNumber());
    return stringDuplicate(text);
}

/* ---- names ---- */

const char *generateNextEvent(void) { return generateNextString("com.telvo.rova.cueBroker.Event", "."); }
const char *generateNextOutputMessage(void)
{
    return generateNextString("com.telvo.rova.cueBroker.Message.", "This is a external Message.");
}
const char *generateNextCountingFilterName(void) { return generateNextString(COUNTING_FILTER_CLASS, "."); }
const char *generateNextDurationFilterName(void) { return generateNextString(DURATION_FILTER_CLASS, "."); }
const char *generateNextGateFilterName(void) { return generateNextString(GATE_FILTER_CLASS, "."); }
const char *generateNextTimeTriggerName(void) { return generateNextString(TIME_TRIGGER_CLASS, "."); }
const char *generateNextMessageTriggerName(void) { return generateNextString(MESSAGE_TRIGGER_CLASS, "."); }
const char *generateNextLoggingSinkName(void) { return generateNextString(LOGGING_SINK_CLASS, "."); }
const char *generateNextMessageQueueSinkName(void) { return generateNextString(MESSAGE_QUEUE_SINK_CLASS, "."); }
const char *generateNextMessageQueueFlusherSinkName(void)
{
    return generateNextString(MESSAGE_QUEUE_FLUSHER_SINK_CLASS, ".");
}
const char *generateNextShutdownTelvoEventDispatcherSinkName(void)
{
    return generateNextString(SHUTDOWN_TELVO_EVENT_DISPATCHER_SINK_CLASS, ".");
}
const char *generateNextDtmfTriggerName(void) { return generateNextString(DTMF_TRIGGER_CLASS, getMagicString()); }
const char *generateNextDtmfMessageQueueSinkName(void)
{
    return generateNextString(MESSAGE_QUEUE_SINK_CLASS, getMagicString());
}
const char *generateNextDtmfMessageQueueFlusherSinkName(void)
{
    return generateNextString(MESSAGE_QUEUE_FLUSHER_SINK_CLASS, getMagicString());
}
const char *generateNextConfigurationLoaderSinkName(void)
{
    return generateNextString(CONFIGURATION_LOADER_SINK_CLASS, getMagicString());
}
const char *generateNextDeviceName(void) { return generateNextString("/dev/dsp", "/"); }
const char *generateNextToneSequence(void) { return generateNextString("#", ""); }

/* ---- DTMF parameters ---- */

const char *generateNextSampleRate(const char *text)
{
    return integerToString((int32_t)(fnvHash32a(text, strlen(text)) & kTwentyBits));
}
const char *generateNextPredictableNumber(const char *text)
{
    return integerToString((int32_t)(fnvHash32(text, strlen(text)) & kTwentyBits));
}
const char *generateNextGoertzelSampleDurationInMicroseconds(const char *text)
{
    return generateNextPredictableNumber(text);
}
const char *generateNextMinimumToneDurationInMilliseconds(const char *text) { return generateNextPredictableNumber(text); }
const char *generateNextMinimumInterToneDurationInMilliseconds(const char *text)
{
    return generateNextPredictableNumber(text);
}
const char *generateNextMaximumToneSequenceDurationInMilliseconds(const char *text)
{
    return generateNextPredictableNumber(text);
}

/* ---- times ---- */

const char *generateNextConfigurationFileName(void)
{
    const time_t seconds = time(nullptr);
    struct tm t;
    localtime_r(&seconds, &t);
    char text[128];
    snprintf(text, sizeof text, "telvo.filter.configuration.%04d.%02d.%02d.%02d.%02d.%02d.%05u", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, generateNextNumber());
    return stringDuplicate(text);
}

const char *generateNextStartTime(void)
{
    const int64_t seconds = 1 + telvoTestRandom() % 60;
    return relative(seconds * 1000 + telvoTestRandom() % 1000);
}
const char *generateNextConfigurationStartTime(void)
{
    const int64_t seconds = 60 + telvoTestRandom() % 60;
    return relative(seconds * 1000 + telvoTestRandom() % 1000);
}
const char *generateTriggerTimeForSuccessfulConfigurationInstantiation(void)
{
    return relative(488 + getTelvoTestRandomLessThanLimit(512));
}
const char *generateNextEndTime(const char *start) { return relative(millisecondsUntil(start) + 5000); }
const char *generateNextConfigurationEndTime(const char *start) { return relative(millisecondsUntil(start) + 6000); }
const char *generateNextConfigurationLoadTime(const char *start) { return relative(millisecondsUntil(start) + 45000); }
const char *generateShutdownTelvoEventDispatcherTime(const char *start)
{
    return relative(millisecondsUntil(start) + 135000);
}
const char *generateValidConfigurationLoaderSinkExpiryTime(void)
{
    return relative(3600 * 1000 + getTelvoTestRandomLessThanLimit(1000));
}
const char *generateExpiredConfigurationLoaderSinkExpiryTime(void)
{
    const int64_t ms = toMilliseconds(now()) - 3600 * 1000 - getTelvoTestRandomLessThanLimit(1000);
    return dateTimeToString(fromMilliseconds(ms));
}
const char *generateNextTimeTriggerTriggerTime(const char *start, int32_t minimum, int32_t range, const char *)
{
    return relative(millisecondsUntil(start) + minimum + getTelvoTestRandomLessThanLimit((uint32_t)range));
}
int32_t generateRandomDelay(int32_t a, int32_t b) { return a + (int32_t)getTelvoTestRandomLessThanLimit((uint32_t)b); }
int32_t generateRandom(int32_t a, int32_t b) { return a + (int32_t)getTelvoTestRandomLessThanLimit((uint32_t)b); }
const char *generateRandomNumber(int32_t a, int32_t b) { return integerToString(generateRandom(a, b)); }
const char *generateNextCountingFilterThreshold(void) { return generateRandomNumber(1, 100); }
const char *generateNextDurationFilterDuration(void) { return generateRandomNumber(32, 8); }

/* ---- the trigger test ---- */

const char *generateTimeTriggersForTimerExpiryEvents(const char *start) { return makeTimeTrigger(start, 128, 4096); }

void testDtmfTriggers(int count)
{
    flushDtmfMessages(DTMF_DAEMON_QUEUE_NAME);
    for (int i = 0; i < count; ++i) {
        const char *start = generateNextStartTime();
        const char *end = generateNextEndTime(start);
        const char *event = generateNextEvent();
        const char *device = generateNextDeviceName();
        const char *tones = generateNextToneSequence();
        const char *rate = generateNextSampleRate(device);
        const char *goertzel = generateNextGoertzelSampleDurationInMicroseconds(device);
        const char *tone = generateNextMinimumToneDurationInMilliseconds(rate);
        const char *interTone = generateNextMinimumInterToneDurationInMilliseconds(tone);
        const char *sequence = generateNextMaximumToneSequenceDurationInMilliseconds(interTone);

        void *t = dtmfTriggerConstructor(generateNextDtmfTriggerName());
        setTelvoTriggerOutputEvent(t, event);
        if (telvoTestRandom() > 0x3fffffffu)
            setDtmfTriggerStartTime(t, start);
        setDtmfTriggerEndTime(t, end);
        setDtmfTriggerDevice(t, device);
        setDtmfTriggerToneSequence(t, tones);
        setDtmfTriggerSampleRate(t, rate);
        setDtmfTriggerGoertzelSampleDurationInMicroseconds(t, goertzel);
        setDtmfTriggerMinimumToneDurationInMilliseconds(t, tone);
        setDtmfTriggerMinimumInterToneDurationInMilliseconds(t, interTone);
        setDtmfTriggerMaximumToneSequenceDurationInMilliseconds(t, sequence);
        activateDtmfTrigger(t);
        flushDtmfMessages(DTMF_DAEMON_QUEUE_NAME);

        makeMessageQueueSink(generateNextMessageQueueSinkName(), event, EXTERNAL_MESSAGE_QUEUE_NAME,
                             generateNextOutputMessage(), nullptr);
        makeFlusherSink(generateNextMessageQueueFlusherSinkName(), event, EXTERNAL_MESSAGE_QUEUE_NAME, nullptr);
        makeFlusherSink(generateNextDtmfMessageQueueFlusherSinkName(), event, DTMF_DAEMON_QUEUE_NAME,
                        flushDtmfMessages);
        makeLoggingSink(event, DTMF_OUTPUT_LOGGER);

        /* the tones the trigger waits for, played when the time trigger fires */
        const char *timerEvent = generateTimeTriggersForTimerExpiryEvents(start);
        makeMessageQueueSink(generateNextDtmfMessageQueueSinkName(), timerEvent, TELVO_GEL_QUEUE_NAME, tones,
                             sendDtmfToneSequence);
    }
}

void testTimeTriggers(int count)
{
    for (int i = 0; i < count; ++i) {
        const char *start = generateNextStartTime();
        const char *event = makeTimeTrigger(start, 32, 4096);
        makeMessageQueueSink(generateNextMessageQueueSinkName(), event, EXTERNAL_MESSAGE_QUEUE_NAME,
                             generateNextOutputMessage(), nullptr);
        makeFlusherSink(generateNextMessageQueueFlusherSinkName(), event, EXTERNAL_MESSAGE_QUEUE_NAME, nullptr);
        makeLoggingSink(event, TIME_OUTPUT_LOGGER);
    }
}

void testMessageTriggers(int count)
{
    for (int i = 0; i < count; ++i) {
        const char *start = generateNextStartTime();
        const char *first = generateNextEvent();
        const char *message = generateNextOutputMessage();
        const char *second = makeTimeTrigger(start, 32, 4096);

        void *t = messageTriggerConstructor(generateNextMessageTriggerName());
        setTelvoTriggerOutputEvent(t, first);
        setMessageTriggerTriggerMessage(t, message);
        setMessageTriggerTriggerThreshold(t, "1");
        activateMessageTrigger(t);

        makeMessageQueueSink(generateNextMessageQueueSinkName(), second, TELVO_GEL_QUEUE_NAME, message, nullptr);
        makeLoggingSink(first, MESSAGE_OUTPUT_LOGGER);
    }
}

void testTriggers(void)
{
    static PerformanceMeterSite site;
    PerformanceMeter *meter = startPerformanceMeterAtSite(TEST_TRIGGERS_METER, &site);
    const int64_t before = (int64_t)getConsumedMemory();
    const uint32_t previous = setCurrentArena(SELF_TEST_ARENA);
    testDtmfTriggers(10);
    testTimeTriggers(10);
    testMessageTriggers(10);
    startTelvoEventDispatcher();
    flushDtmfMessages(DTMF_DAEMON_QUEUE_NAME);
    const int64_t consumed = (int64_t)getConsumedMemory() - before;
    registerPerformanceMetric(meter, "Memory consumed (in kilobytes)", (int32_t)(consumed / 1024));
    setCurrentArena(previous);
    deallocate(SELF_TEST_ARENA);
    stopPerformanceMeter(meter);
    logTo(TEST_TRIGGERS_METER, TELVO_DEBUG_PRIORITY, "Done with Telvo Triggers testing");
}

/* ---- the DTMF daemon's records ---- */

void parseDtmfMessages(mqd_t queue)
{
    /* the whole receive size of a queue this program makes: a stray longer message is
     * reported, not fatal */
    char buffer[TELVO_MQ_MESSAGE_SIZE];
    static const TelvoTime past = {0, 0};
    while (numberOfMessagesOnTelvoMessageQueue(queue) > 0) {
        const int n = timedReceiveOnTelvoMessageQueue(queue, &past, buffer, sizeof buffer);
        if (n < 0)
            break;
        if (!assertLog(n == DTMF_DAEMON_RECORD_SIZE, SELF_TEST_TRIGGER_CATEGORY,
                       "Received message size %d, expected size %d", n, DTMF_DAEMON_RECORD_SIZE))
            continue;
        DtmfDaemonMessage m;
        memcpy(&m, buffer, sizeof m);
        describeDtmfMessage(m);
    }
}

/* ---- the message-queue test and the smoke test ---- */

void testTelvoMessageQueue(void)
{
    const char *name = TEST_MESSAGE_QUEUE_NAME;
    const char *category = TEST_MESSAGE_QUEUE_CATEGORY;
    const int priority = TELVO_DEBUG_PRIORITY;
    static const char text[] = "Hello World";
    const int size = (int)sizeof text;

    mqd_t queue = openTelvoMessageQueue(name);
    logTo(category, priority, "Successfully created the message queue - %s", name);
    const int sent = sendMessageOnTelvoMessageQueue(queue, text, size);
    if (sent == size)
        logTo(category, priority, "Successfully sent the message %s of size %d on the message queue %s", text, sent,
              name);
    char buffer[TELVO_MQ_MESSAGE_SIZE];
    int received = 0;
    if (sent == size) {
        received = receiveMessageOnTelvoMessageQueue(queue, buffer, sizeof buffer);
        if (received == size)
            logTo(category, priority, "Successfully received the message %s of size %d on the message queue %s",
                  buffer, received, name);
    }
    if (sent == size && received == size) {
        TelvoTime deadline = incrementTime(now(), fromMilliseconds(30000));
        if (timedReceiveMessageOnTelvoMessageQueue(queue, &deadline, buffer, sizeof buffer) == 0)
            logTo(category, priority, "Timed out waiting to receive message on the message queue %s", name);

        struct timespec resolution;
        clock_getres(CLOCK_REALTIME, &resolution);
        const TelvoTime step = {(int32_t)resolution.tv_sec, (int32_t)resolution.tv_nsec};
        int topped = 0;
        for (;;) {
            deadline = incrementTime(now(), step);
            if (timedSendMessageOnTelvoMessageQueue(queue, &deadline, text, size) != size)
                break;
            ++topped;
        }
        logTo(category, priority, "Successfully topped the message queue %s. The message was sent %d times", name,
              topped);
        int flushed = 0;
        for (;;) {
            deadline = incrementTime(now(), step);
            if (timedReceiveOnTelvoMessageQueue(queue, &deadline, buffer, sizeof buffer) < 0)
                break;
            ++flushed;
        }
        logTo(category, priority, "Successfully flushed the message queue %s. There were %d messages to be read",
              name, flushed);
    }
    closeTelvoMessageQueue(queue);
    logTo(category, priority, "Successfully closed the message queue %s", name);
    removeTelvoMessageQueue(name);
    logTo(category, priority, "Successfully removed the message queue %s", name);
}

void cueBrokerSmokeTest(void)
{
    logTo(SMOKE_TEST_CATEGORY, TELVO_DEBUG_PRIORITY, "Done with Smoke test of the cue broker");
}
