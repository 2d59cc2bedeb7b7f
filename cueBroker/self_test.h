/* The built-in self-tests of cueBroker and the generators they use: names, events, times and
 * DTMF parameters, and the parser that describes the DTMF daemon's records. The program never
 * runs the test entry points; the parser and the device names serve its test hooks. */
#ifndef CUEBROKER_SELF_TEST_H
#define CUEBROKER_SELF_TEST_H

#include <mqueue.h>
#include <stdint.h>

#include "telvo_time.h"

#define EXTERNAL_MESSAGE_QUEUE_NAME "/com.telvo.rova.mediaPlayer"
#define SELF_TEST_TRIGGER_CATEGORY "com.telvo.rova.cueBroker.test.Trigger"
#define FLUSH_DTMF_MESSAGES_CATEGORY "com.telvo.rova.cueBroker.test.Trigger.flushDtmfMessages"
#define TEST_TRIGGERS_METER "com.telvo.rova.cueBroker.test.Trigger.testTriggers"
#define DTMF_OUTPUT_LOGGER "com.telvo.rova.cueBroker.test.Trigger.dtmfTriggerOutputReceiveCallout"
#define TIME_OUTPUT_LOGGER "com.telvo.rova.cueBroker.test.Trigger.timeTriggerOutputReceiveCallout"
#define MESSAGE_OUTPUT_LOGGER "com.telvo.rova.cueBroker.test.Trigger.messageTriggerOutputReceiveCallout"
#define TEST_MESSAGE_QUEUE_NAME "/com.telvo.rova.cueBroker.TelvoMessageQueue"
#define TEST_MESSAGE_QUEUE_CATEGORY "com.telvo.rova.cueBroker.TelvoMessageQueue.testTelvoMessageQueue"
#define SMOKE_TEST_CATEGORY "com.telvo.rova.cueBroker.test.Configuration.cueBrokerSmokeTest"

/* Random numbers of the tests (state 1 of the bank). */
uint32_t telvoTestRandom(void);
uint32_t getTelvoTestRandomLessThanLimit(uint32_t limit);
/* Replaces the source of telvoTestRandom's draws (null: the bank again), so that a test can
 * keep the generated times short. Returns the previous. */
typedef uint32_t (*TelvoTestRandomSource)(void);
TelvoTestRandomSource setTelvoTestRandomSource(TelvoTestRandomSource source);

/* 20-bit number from the FNV-1 hash of a counter that starts from the hashed clock. */
uint32_t generateNextNumber(void);
/* The counter behind the last generateNextNumber (for tests). */
uint32_t currentGeneratedNumberCounter(void);
const char *generateNextString(const char *prefix, const char *separator);

const char *generateNextEvent(void);
const char *generateNextOutputMessage(void);
const char *generateNextCountingFilterName(void);
const char *generateNextDurationFilterName(void);
const char *generateNextGateFilterName(void);
const char *generateNextTimeTriggerName(void);
const char *generateNextMessageTriggerName(void);
const char *generateNextLoggingSinkName(void);
const char *generateNextMessageQueueSinkName(void);
const char *generateNextMessageQueueFlusherSinkName(void);
const char *generateNextShutdownTelvoEventDispatcherSinkName(void);
const char *generateNextDtmfTriggerName(void);
const char *generateNextDtmfMessageQueueSinkName(void);
const char *generateNextDtmfMessageQueueFlusherSinkName(void);
const char *generateNextConfigurationLoaderSinkName(void);
const char *generateNextDeviceName(void);
const char *generateNextToneSequence(void);
/* FNV-1a of the text, 20 bits, as decimal text. */
const char *generateNextSampleRate(const char *text);
/* FNV-1 of the text, 20 bits, as decimal text. */
const char *generateNextPredictableNumber(const char *text);
const char *generateNextGoertzelSampleDurationInMicroseconds(const char *text);
const char *generateNextMinimumToneDurationInMilliseconds(const char *text);
const char *generateNextMinimumInterToneDurationInMilliseconds(const char *text);
const char *generateNextMaximumToneSequenceDurationInMilliseconds(const char *text);
const char *generateNextConfigurationFileName(void);
const char *generateNextStartTime(void);
const char *generateNextConfigurationStartTime(void);
const char *generateTriggerTimeForSuccessfulConfigurationInstantiation(void);
const char *generateNextEndTime(const char *start);
const char *generateNextConfigurationEndTime(const char *start);
const char *generateNextConfigurationLoadTime(const char *start);
const char *generateShutdownTelvoEventDispatcherTime(const char *start);
const char *generateValidConfigurationLoaderSinkExpiryTime(void);
const char *generateExpiredConfigurationLoaderSinkExpiryTime(void);
const char *generateNextTimeTriggerTriggerTime(const char *start, int32_t minimum, int32_t range, const char *event);
int32_t generateRandomDelay(int32_t a, int32_t b);
int32_t generateRandom(int32_t a, int32_t b);
const char *generateRandomNumber(int32_t a, int32_t b);
const char *generateNextCountingFilterThreshold(void);
const char *generateNextDurationFilterDuration(void);

/* Test entry points. */
void testTriggers(void);
void testDtmfTriggers(int count);
void testTimeTriggers(int count);
void testMessageTriggers(int count);
/* A TimeTrigger at start + 128..4223 ms; returns its output event. */
const char *generateTimeTriggersForTimerExpiryEvents(const char *start);
void testTelvoMessageQueue(void);
void cueBrokerSmokeTest(void);
/* Describes and consumes every message waiting on the queue. */
void parseDtmfMessages(mqd_t queue);

#endif
