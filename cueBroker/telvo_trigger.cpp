#include "telvo_trigger.h"

#include "arena_allocation.h"
#include "dtmf_daemon.h"
#include "red_black_tree.h"
#include "stringutil.h"
#include "telvo_objects.h"
#include "telvogel.h"
#include "telvolog.h"
#include "telvomq.h"

#include <log4c.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char *const kCategory = TELVO_TRIGGER_CATEGORY;

struct TelvoTrigger;

struct DtmfTriggerArea {
    TelvoTime startTime;
    TelvoTime endTime;
    const char *device;
    const char *toneSequence;
    int32_t sampleRate;
    int32_t goertzelSampleDurationInMicroseconds;
    int32_t minimumToneDurationInMilliseconds;
    int32_t minimumInterToneDurationInMilliseconds;
    int32_t maximumToneSequenceDurationInMilliseconds;
    SubscriptionHandle *listening; /* external events, from start-up to shut-down */
};

struct TimeTriggerArea {
    TelvoTime triggerTime;
};

struct MessageTriggerArea {
    const char *triggerMessage;
    uint32_t triggerThreshold;
    SubscriptionHandle *listening;
};

struct TelvoTrigger {
    const char *outputEvent;
    uint32_t outputCount;
    union {
        TelvoTrigger *nextFree; /* first word of the class area while released */
        DtmfTriggerArea dtmf;
        TimeTriggerArea time;
        MessageTriggerArea message;
    } area;
};

TelvoTrigger *freeTelvoTriggerList = nullptr;
RedBlackTree *activatedDtmfTriggers = nullptr;

TelvoTrigger *asTrigger(void *object) { return (TelvoTrigger *)object; }

bool hasText(const char *text) { return text && text[0]; }

TelvoTime addSeconds(TelvoTime t, int32_t seconds)
{
    const TelvoTime d = {seconds, 0};
    return incrementTime(t, d);
}

/* ---- the trigger base ---- */

TelvoTrigger *allocateTelvoTrigger()
{
    TelvoTrigger *t = freeTelvoTriggerList;
    if (t)
        freeTelvoTriggerList = t->area.nextFree;
    else
        t = (TelvoTrigger *)allocate(sizeof(TelvoTrigger), TRIGGER_ARENA);
    memset(t, 0, sizeof *t);
    return t;
}

TelvoTrigger *telvoTriggerConstructor()
{
    TelvoTrigger *t = allocateTelvoTrigger();
    t->outputEvent = nullptr;
    t->outputCount = 0;
    t->area.nextFree = nullptr;
    return t;
}

/* True when the trigger has an output event. */
bool activateTelvoTrigger(TelvoTrigger *t)
{
    return assertLog(hasText(t->outputEvent), kCategory, "Telvo trigger should have a valid output event");
}

void triggerOutputGenerationFunction(TelvoTrigger *t)
{
    if (t->outputCount == INVALID_COUNT)
        return;
    t->outputCount++;
    if (assertLog(hasText(t->outputEvent), kCategory, "Expect a valid output event"))
        postEventOccurrence(t->outputEvent);
}

void releaseTelvoTrigger(TelvoTrigger *t)
{
    weakAssertLog(t->outputCount != 0, UNUSED_TRIGGERS_CATEGORY,
                  "The trigger should have generated atleast one output event");
    if (!assertLog(t->outputCount != INVALID_COUNT, kCategory, "Cannot free a freed trigger"))
        return;
    t->outputCount = INVALID_COUNT;
    t->area.nextFree = freeTelvoTriggerList;
    freeTelvoTriggerList = t;
}

void telvoTriggerFreeCallout(void *userData, const void *, int) { releaseTelvoTrigger(asTrigger(userData)); }

void freeTelvoTrigger(TelvoTrigger *t)
{
    subscribeToTelvoGeneralEvents(getTimerSubscription(getFilterTriggerSinkJiffy(), telvoTriggerFreeCallout, t));
}

/* ---- the DTMF daemon requests ---- */

void stuffDtmfDaemonParameters(const TelvoTrigger *t, uint32_t type, DtmfDaemonMessage *m)
{
    memset(m, 0, sizeof *m);
    const DtmfTriggerArea &d = t->area.dtmf;
    m->type = type;
    copyDtmfDaemonField(m->deviceName, d.device);
    m->sampleRate = d.sampleRate;
    m->goertzelSampleDurationInMicroseconds = d.goertzelSampleDurationInMicroseconds;
    m->minimumInterToneDurationInMilliseconds = d.minimumInterToneDurationInMilliseconds;
    m->minimumToneDurationInMilliseconds = d.minimumToneDurationInMilliseconds;
    m->maximumToneSequenceDurationInMilliseconds = d.maximumToneSequenceDurationInMilliseconds;
    copyDtmfDaemonField(m->toneSequence, d.toneSequence);
    copyDtmfDaemonField(m->applicationQueueName, TELVO_GEL_QUEUE_NAME);
}

void postDtmfDaemonRequest(const TelvoTrigger *t, uint32_t type)
{
    DtmfDaemonMessage m;
    stuffDtmfDaemonParameters(t, type, &m);
    postExternalEventOccurrence(DTMF_DAEMON_QUEUE_NAME, &m, (int)sizeof m);
}

/* ---- the registry of running DTMF triggers ---- */

int compareTimes(TelvoTime a, TelvoTime b) { return timerComparator(&a, &b); }

int dtmfTriggerComparator(const void *storedKey, const void *givenKey)
{
    const DtmfTriggerArea &a = ((const TelvoTrigger *)storedKey)->area.dtmf;
    const DtmfTriggerArea &b = ((const TelvoTrigger *)givenKey)->area.dtmf;
    int c = strcmp(a.device, b.device);
    if (c == 0)
        c = strcmp(a.toneSequence, b.toneSequence);
    if (c == 0)
        c = compareTimes(a.startTime, b.startTime);
    if (c == 0)
        c = compareTimes(a.endTime, b.endTime);
    return c;
}

RedBlackTree *dtmfTriggerRegistry()
{
    if (!activatedDtmfTriggers) {
        const uint32_t previous = setCurrentArena(TRIGGER_ARENA);
        activatedDtmfTriggers = createRedBlackTree(dtmfTriggerComparator);
        setCurrentArena(previous);
    }
    return activatedDtmfTriggers;
}

bool sameDevice(const void *member, const TelvoTrigger *t)
{
    return member && strcmp(((const TelvoTrigger *)member)->area.dtmf.device, t->area.dtmf.device) == 0;
}

/* A device's triggers are neighbours in the registry, on either side of the record: both
 * neighbours are looked at. */
bool deviceHasOtherRegisteredTrigger(const TelvoTrigger *t)
{
    RedBlackTree *registry = dtmfTriggerRegistry();
    return sameDevice(getNextInRedBlackTree(registry, t), t) || sameDevice(getPrevInRedBlackTree(registry, t), t);
}

void registerActivatedDtmfTrigger(TelvoTrigger *t)
{
    RedBlackTree *registry = dtmfTriggerRegistry();
    /* an identical trigger already registered counts as one of the device's */
    const bool deviceKnown = existsInRedBlackTree(registry, t) || deviceHasOtherRegisteredTrigger(t);
    if (!deviceKnown) {
        postDtmfDaemonRequest(t, DTMF_INITIALIZE_DEVICE);
        postDtmfDaemonRequest(t, DTMF_SET_GOERTZEL_SAMPLE_DURATION);
    }
    postDtmfDaemonRequest(t, DTMF_REGISTER_TONES);
    addToRedBlackTree(registry, t, t);
}

void registerStoppedDtmfTrigger(TelvoTrigger *t)
{
    postDtmfDaemonRequest(t, DTMF_STOP);
    if (!deviceHasOtherRegisteredTrigger(t)) {
        postDtmfDaemonRequest(t, DTMF_DEREGISTER_TONES_FOR_DEVICE);
        postDtmfDaemonRequest(t, DTMF_DEINITIALIZE_DEVICE);
    }
    removeFromRedBlackTree(dtmfTriggerRegistry(), t);
}

/* ---- DtmfTrigger ---- */

void dtmfTriggerTriggerEventCalloutFunction(void *userData, const void *payload, int length)
{
    if (length != DTMF_DAEMON_RECORD_SIZE)
        return;
    TelvoTrigger *t = asTrigger(userData);
    DtmfDaemonMessage m;
    memcpy(&m, payload, sizeof m);
    if (m.type != DTMF_TONE_RECEIVED)
        return;
    /* the daemon reports the sequence as it was registered: cut to its field */
    char expected[DTMF_DAEMON_NAME_FIELD_SIZE];
    copyDtmfDaemonField(expected, t->area.dtmf.toneSequence);
    if (strncmp(m.toneSequence, expected, DTMF_DAEMON_NAME_FIELD_SIZE) == 0)
        triggerOutputGenerationFunction(t);
}

void dtmfTriggerShutdownCallout(void *userData, const void *, int)
{
    TelvoTrigger *t = asTrigger(userData);
    if (t->area.dtmf.listening) {
        cancelSubscriptionToTelvoGeneralEvents(t->area.dtmf.listening);
        t->area.dtmf.listening = nullptr;
    }
    registerStoppedDtmfTrigger(t);
    freeTelvoTrigger(t);
}

void dtmfTriggerStartupCallout(void *userData, const void *, int)
{
    TelvoTrigger *t = asTrigger(userData);
    postDtmfDaemonRequest(t, DTMF_START);
    t->area.dtmf.listening = getExternalEventSubscription(dtmfTriggerTriggerEventCalloutFunction, t);
    subscribeToTelvoGeneralEvents(t->area.dtmf.listening);
    subscribeToTelvoGeneralEvents(getTimerSubscription(t->area.dtmf.endTime, dtmfTriggerShutdownCallout, t));
}

void setupDefaultStartTime(TelvoTrigger *t)
{
    if (t->area.dtmf.startTime.nanoseconds == (int32_t)MORE_THAN_ONE_BILLION)
        t->area.dtmf.startTime = getDefaultFilterOrTriggerStartTime();
}

/* True when the text fits its 20-byte field with the NUL. */
bool fitsField(const char *text, const char *format)
{
    if (!text)
        return true;
    const int length = (int)strlen(text);
    return assertLog(length < DTMF_DAEMON_NAME_FIELD_SIZE, kCategory, format, text, length + 1,
                     DTMF_DAEMON_NAME_FIELD_SIZE);
}

/* ---- MessageTrigger and TimeTrigger ---- */

void messageTriggerEventCalloutFunction(void *userData, const void *payload, int length)
{
    TelvoTrigger *t = asTrigger(userData);
    MessageTriggerArea &m = t->area.message;
    const int n = (int)strlen(m.triggerMessage);
    if (length != n && length != n + 1)
        return;
    /* with length n + 1 the payload's NUL is compared with the text's */
    if (memcmp(payload, m.triggerMessage, (size_t)length) != 0)
        return;
    if (t->outputCount >= m.triggerThreshold)
        return;
    triggerOutputGenerationFunction(t);
    if (t->outputCount == m.triggerThreshold) {
        cancelSubscriptionToTelvoGeneralEvents(m.listening);
        m.listening = nullptr;
        freeTelvoTrigger(t);
    }
}

void timeTriggerTriggerEventCalloutFunction(void *userData, const void *, int)
{
    TelvoTrigger *t = asTrigger(userData);
    triggerOutputGenerationFunction(t);
    freeTelvoTrigger(t);
}

/* ---- tear-down ---- */

struct TearDownWalk {
    mqd_t queue;
    const char *lastDevice;
    bool gaveUp;
};

/* One bounded send: a daemon that reads nothing makes the tear-down give up, not hang. */
bool sendTearDownRequest(TearDownWalk *walk, const TelvoTrigger *t, uint32_t type)
{
    DtmfDaemonMessage m;
    stuffDtmfDaemonParameters(t, type, &m);
    const TelvoTime deadline = getMaximumPostMessageBlockingTime();
    if (timedSendMessageOnTelvoMessageQueue(walk->queue, &deadline, &m, (int)sizeof m) == (int)sizeof m)
        return true;
    assertLog(0, kCategory,
              "Could not send the request of type %u for the device %s on the message queue %s containing %d "
              "messages; the remaining tear down requests are given up",
              type, t->area.dtmf.device, DTMF_DAEMON_QUEUE_NAME, numberOfMessagesOnTelvoMessageQueue(walk->queue));
    walk->gaveUp = true;
    return false;
}

int tearDownVisitor(void *context, void *key, void *)
{
    TearDownWalk *walk = (TearDownWalk *)context;
    const TelvoTrigger *t = (const TelvoTrigger *)key;
    if (walk->lastDevice && strcmp(walk->lastDevice, t->area.dtmf.device) == 0)
        return 1;
    walk->lastDevice = t->area.dtmf.device;
    /* Nothing waiting on the queue is dropped: it holds the requests of the devices handled
     * before and those of other clients of the daemon. */
    if (sendTearDownRequest(walk, t, DTMF_STOP) && sendTearDownRequest(walk, t, DTMF_DEREGISTER_TONES_FOR_DEVICE))
        sendTearDownRequest(walk, t, DTMF_DEINITIALIZE_DEVICE);
    return walk->gaveUp ? 0 : 1;
}

void tearDownActivatedDtmfTriggers()
{
    if (activatedDtmfTriggers && memberCountOfRedBlackTree(activatedDtmfTriggers) > 0) {
        TearDownWalk walk = {openTelvoMessageQueue(DTMF_DAEMON_QUEUE_NAME), nullptr, false};
        forEachMemberOfRedBlackTree(activatedDtmfTriggers, &walk, tearDownVisitor);
        closeTelvoMessageQueue(walk.queue);
    }
    log4c_category_log(log4c_category_get(DTMF_TEAR_DOWN_CATEGORY), TELVO_DEBUG_PRIORITY,
                       "Done with tear down of activated dtmf triggers");
}

const char *internedOrNull(const char *text) { return text ? stringDuplicate(text) : nullptr; }
int32_t integerOf(const char *text) { return text ? atoi(text) : 0; }

} // namespace

/* ---- constructors and activators ---- */

void *dtmfTriggerConstructor(const char *)
{
    TelvoTrigger *t = telvoTriggerConstructor();
    memset(&t->area.dtmf, 0, sizeof t->area.dtmf);
    t->area.dtmf.startTime.seconds = 0;
    t->area.dtmf.startTime.nanoseconds = (int32_t)MORE_THAN_ONE_BILLION;
    return t;
}

void *timeTriggerConstructor(const char *)
{
    TelvoTrigger *t = telvoTriggerConstructor();
    t->area.time.triggerTime = TelvoTime{0, 0};
    return t;
}

void *messageTriggerConstructor(const char *)
{
    TelvoTrigger *t = telvoTriggerConstructor();
    t->area.message.triggerMessage = nullptr;
    t->area.message.triggerThreshold = VERY_LARGE_COUNT;
    t->area.message.listening = nullptr;
    return t;
}

void activateDtmfTrigger(void *object)
{
    TelvoTrigger *t = asTrigger(object);
    DtmfTriggerArea &d = t->area.dtmf;
    const bool hasOutput = activateTelvoTrigger(t);
    setupDefaultStartTime(t);
    const TelvoTime now = readTelvoRealTimeClock();
    const TelvoTime latestStart = addSeconds(d.startTime, 60);
    assertLog(compareTimes(latestStart, now) >= 0, kCategory,
              "Dtmf trigger should have a start time that is greater than the current time");
    assertLog(compareTimes(d.startTime, d.endTime) < 0, kCategory,
              "Dtmf trigger should have an end time that is greater than it's start time");
    const bool hasDevice = assertLog(hasText(d.device), kCategory, "Dtmf trigger should have a valid device name");
    const bool hasSequence =
        assertLog(hasText(d.toneSequence), kCategory, "Dtmf trigger should listen to a valid tone sequence");
    assertLog(d.sampleRate != 0, kCategory, "Dtmf trigger should have a valid sample rate");
    assertLog(d.goertzelSampleDurationInMicroseconds != 0, kCategory,
              "Dtmf trigger should have a valid Goertzel sample duration (in microseconds)");
    assertLog(d.minimumToneDurationInMilliseconds != 0, kCategory,
              "Dtmf trigger should have a valid minimum tone duration (in milliseconds)");
    assertLog(d.minimumInterToneDurationInMilliseconds != 0, kCategory,
              "Dtmf trigger should have a valid minimum intertone duration (in milliseconds)");
    assertLog(d.maximumToneSequenceDurationInMilliseconds != 0, kCategory,
              "Dtmf trigger should have a valid maximum tone sequence duration (in milliseconds)");
    /* Too long a text is carried cut to its field (19 characters and the NUL). */
    fitsField(d.device, "The device name %s for the dtmf trigger has a length %d. The permissible length is below %d");
    fitsField(d.toneSequence,
              "The tone sequence %s for the dtmf trigger has a length %d. The permissible length is below %d");
    fitsField(TELVO_GEL_QUEUE_NAME,
              "The queue name %s for the dtmf trigger has a length %d. The permissible length is below %d");
    if (!hasOutput || !hasDevice || !hasSequence) {
        /* nothing to tell the daemon, nothing to listen for: only released */
        freeTelvoTrigger(t);
        return;
    }
    registerActivatedDtmfTrigger(t);
    subscribeToTelvoGeneralEvents(getTimerSubscription(d.startTime, dtmfTriggerStartupCallout, t));
}

void activateTimeTrigger(void *object)
{
    TelvoTrigger *t = asTrigger(object);
    const bool hasOutput = activateTelvoTrigger(t);
    const TelvoTime latest = addSeconds(t->area.time.triggerTime, 60);
    assertLog(compareTimes(latest, readTelvoRealTimeClock()) >= 0, kCategory,
              "Time trigger should have a trigger time that is greater than the current time");
    if (!hasOutput) {
        freeTelvoTrigger(t);
        return;
    }
    subscribeToTelvoGeneralEvents(
        getTimerSubscription(t->area.time.triggerTime, timeTriggerTriggerEventCalloutFunction, t));
}

void activateMessageTrigger(void *object)
{
    TelvoTrigger *t = asTrigger(object);
    const bool hasOutput = activateTelvoTrigger(t);
    const bool hasMessage = assertLog(hasText(t->area.message.triggerMessage), kCategory,
                                      "Message trigger should have a valid trigger message");
    if (!hasOutput || !hasMessage) {
        freeTelvoTrigger(t);
        return;
    }
    t->area.message.listening = getExternalEventSubscription(messageTriggerEventCalloutFunction, t);
    subscribeToTelvoGeneralEvents(t->area.message.listening);
}

void tearDownTriggers(void)
{
    tearDownActivatedDtmfTriggers();
    activatedDtmfTriggers = nullptr;
    freeTelvoTriggerList = nullptr;
    deallocate(TRIGGER_ARENA);
}

void setupTriggers(void)
{
    tearDownTriggers();
    dtmfTriggerRegistry();
}

uint32_t getTelvoTriggerOutputCount(void *object) { return asTrigger(object)->outputCount; }

int32_t activatedDtmfTriggerCount(void)
{
    return activatedDtmfTriggers ? memberCountOfRedBlackTree(activatedDtmfTriggers) : 0;
}

/* ---- properties ---- */

void setTelvoTriggerOutputEvent(void *object, const char *text) { asTrigger(object)->outputEvent = internedOrNull(text); }
const char *getTelvoTriggerOutputEvent(void *object) { return asTrigger(object)->outputEvent; }

void setDtmfTriggerStartTime(void *object, const char *text) { parseTime(text, &asTrigger(object)->area.dtmf.startTime); }
const char *getDtmfTriggerStartTime(void *object) { return timeToString(asTrigger(object)->area.dtmf.startTime); }
void setDtmfTriggerEndTime(void *object, const char *text) { parseTime(text, &asTrigger(object)->area.dtmf.endTime); }
const char *getDtmfTriggerEndTime(void *object) { return timeToString(asTrigger(object)->area.dtmf.endTime); }
void setDtmfTriggerDevice(void *object, const char *text) { asTrigger(object)->area.dtmf.device = internedOrNull(text); }
const char *getDtmfTriggerDevice(void *object) { return asTrigger(object)->area.dtmf.device; }
void setDtmfTriggerToneSequence(void *object, const char *text)
{
    asTrigger(object)->area.dtmf.toneSequence = internedOrNull(text);
}
const char *getDtmfTriggerToneSequence(void *object) { return asTrigger(object)->area.dtmf.toneSequence; }
void setDtmfTriggerSampleRate(void *object, const char *text) { asTrigger(object)->area.dtmf.sampleRate = integerOf(text); }
const char *getDtmfTriggerSampleRate(void *object) { return integerToString(asTrigger(object)->area.dtmf.sampleRate); }
void setDtmfTriggerGoertzelSampleDurationInMicroseconds(void *object, const char *text)
{
    asTrigger(object)->area.dtmf.goertzelSampleDurationInMicroseconds = integerOf(text);
}
const char *getDtmfTriggerGoertzelSampleDurationInMicroseconds(void *object)
{
    return integerToString(asTrigger(object)->area.dtmf.goertzelSampleDurationInMicroseconds);
}
void setDtmfTriggerMinimumToneDurationInMilliseconds(void *object, const char *text)
{
    asTrigger(object)->area.dtmf.minimumToneDurationInMilliseconds = integerOf(text);
}
const char *getDtmfTriggerMinimumToneDurationInMilliseconds(void *object)
{
    return integerToString(asTrigger(object)->area.dtmf.minimumToneDurationInMilliseconds);
}
void setDtmfTriggerMinimumInterToneDurationInMilliseconds(void *object, const char *text)
{
    asTrigger(object)->area.dtmf.minimumInterToneDurationInMilliseconds = integerOf(text);
}
const char *getDtmfTriggerMinimumInterToneDurationInMilliseconds(void *object)
{
    return integerToString(asTrigger(object)->area.dtmf.minimumInterToneDurationInMilliseconds);
}
void setDtmfTriggerMaximumToneSequenceDurationInMilliseconds(void *object, const char *text)
{
    asTrigger(object)->area.dtmf.maximumToneSequenceDurationInMilliseconds = integerOf(text);
}
const char *getDtmfTriggerMaximumToneSequenceDurationInMilliseconds(void *object)
{
    return integerToString(asTrigger(object)->area.dtmf.maximumToneSequenceDurationInMilliseconds);
}

void setTimeTriggerTriggerTime(void *object, const char *text) { parseTime(text, &asTrigger(object)->area.time.triggerTime); }
const char *getTimeTriggerTriggerTime(void *object) { return timeToString(asTrigger(object)->area.time.triggerTime); }

void setMessageTriggerTriggerMessage(void *object, const char *text)
{
    asTrigger(object)->area.message.triggerMessage = internedOrNull(text);
}
const char *getMessageTriggerTriggerMessage(void *object) { return asTrigger(object)->area.message.triggerMessage; }
void setMessageTriggerTriggerThreshold(void *object, const char *text)
{
    asTrigger(object)->area.message.triggerThreshold = (uint32_t)integerOf(text);
}
const char *getMessageTriggerTriggerThreshold(void *object)
{
    return integerToString((int32_t)asTrigger(object)->area.message.triggerThreshold);
}

const TelvoPropertyData dtmfTriggerProperties[] = {
    {"DtmfTriggerOutputEvent", setTelvoTriggerOutputEvent, getTelvoTriggerOutputEvent},
    {"DtmfTriggerStartTime", setDtmfTriggerStartTime, getDtmfTriggerStartTime},
    {"DtmfTriggerEndTime", setDtmfTriggerEndTime, getDtmfTriggerEndTime},
    {"DtmfTriggerDevice", setDtmfTriggerDevice, getDtmfTriggerDevice},
    {"DtmfTriggerToneSequence", setDtmfTriggerToneSequence, getDtmfTriggerToneSequence},
    {"DtmfTriggerSampleRate", setDtmfTriggerSampleRate, getDtmfTriggerSampleRate},
    {"DtmfTriggerGoertzelSampleDurationInMicroseconds", setDtmfTriggerGoertzelSampleDurationInMicroseconds,
     getDtmfTriggerGoertzelSampleDurationInMicroseconds},
    {"DtmfTriggerMinimumToneDurationInMilliseconds", setDtmfTriggerMinimumToneDurationInMilliseconds,
     getDtmfTriggerMinimumToneDurationInMilliseconds},
    {"DtmfTriggerMinimumInterToneDurationInMilliseconds", setDtmfTriggerMinimumInterToneDurationInMilliseconds,
     getDtmfTriggerMinimumInterToneDurationInMilliseconds},
    {"DtmfTriggerMaximumToneSequenceDurationInMilliseconds", setDtmfTriggerMaximumToneSequenceDurationInMilliseconds,
     getDtmfTriggerMaximumToneSequenceDurationInMilliseconds},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData timeTriggerProperties[] = {
    {"TimeTriggerOutputEvent", setTelvoTriggerOutputEvent, getTelvoTriggerOutputEvent},
    {"TimeTriggerTriggerTime", setTimeTriggerTriggerTime, getTimeTriggerTriggerTime},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData messageTriggerProperties[] = {
    {"MessageTriggerOutputEvent", setTelvoTriggerOutputEvent, getTelvoTriggerOutputEvent},
    {"MessageTriggerTriggerMessage", setMessageTriggerTriggerMessage, getMessageTriggerTriggerMessage},
    {"MessageTriggerTriggerThreshold", setMessageTriggerTriggerThreshold, getMessageTriggerTriggerThreshold},
    {nullptr, nullptr, nullptr},
};
