/* The event dispatcher of cueBroker: owns the queue "/com.telvo.rova.gel", the subscriptions to
 * named events and to points in time, and the loop that waits on the queue, hands each message
 * to the subscribers of its event and fires the timers that are due. One thread. */
#ifndef CUEBROKER_TELVOGEL_H
#define CUEBROKER_TELVOGEL_H

#include <mqueue.h>
#include <stdint.h>

#include "telvo_time.h"

#define MAGIC_KEY 0x811c9dc5u
#define EXTERNAL_EVENT "com.telvo.rova.cueBroker.ExternalEvent"
#define TELVO_GEL_QUEUE_NAME "/com.telvo.rova.gel"
#define TELVO_GEL_CATEGORY "com.telvo.rova.cueBroker.TelvoGeneralEventLibrary"
#define TELVO_GEL_RECEIVE_BUFFER 8192
#define TELVO_GEL_MAXIMUM_RETRY_COUNT 20

enum SubscriptionKind : uint16_t {
    RELEASED_SUBSCRIPTION = 0,
    TIMER_SUBSCRIPTION = 1,
    EVENT_SUBSCRIPTION = 2,
};

/* (user data, payload, payload length). Timers get a pointer to the current time value and 8. */
typedef void (*TelvoCallout)(void *userData, const void *payload, int length);

struct SubscriptionHandle {
    uint16_t kind;
    /* Bumped at every release: a call chain that holds a handle notices that it was cancelled
     * (and perhaps handed out again) since the chain was built. */
    uint32_t generation;
    SubscriptionHandle *next; /* link of the free list while released */
    void *userData;
    TelvoCallout callout;
    union {
        TelvoTime due;    /* timer */
        const char *name; /* event: interned */
    } key;
};

/* The internal event as it travels on the queue (16 bytes, host byte order). The last word
 * numbers the name in this process's table of posted names: it is looked up, never followed
 * as an address, and the hash and length must match the name found. */
struct TelvoEventMessage {
    uint32_t magic;
    uint32_t hash;       /* FNV-1 32-bit of the name's bytes */
    int32_t length;      /* strlen of the name */
    uint32_t nameNumber; /* 1.. in this process */
};
static_assert(sizeof(TelvoEventMessage) == 16, "the internal event is 16 bytes");

SubscriptionHandle *getEventSubscription(const char *eventName, TelvoCallout callout, void *userData);
SubscriptionHandle *getExternalEventSubscription(TelvoCallout callout, void *userData);
SubscriptionHandle *getTimerSubscription(TelvoTime due, TelvoCallout callout, void *userData);
void subscribeToTelvoGeneralEvents(SubscriptionHandle *handle);
void cancelSubscriptionToTelvoGeneralEvents(SubscriptionHandle *handle);

/* Returns the bytes sent (16) or 0. */
int postEventOccurrence(const char *eventName);
/* Posts the bytes unchanged on the named queue (opened, and created when missing, unless it is
 * the library's own). Returns the length, or 0 when the post could not be delivered. */
int postExternalEventOccurrence(const char *queueName, const void *bytes, int length);

/* Runs ticks while something is subscribed, then tears down. */
void startTelvoEventDispatcher(void);
/* Empties both subscription sets: a running loop ends after its current tick. After the
 * teardown it only logs (it does not set up again). */
void shutdownTelvoEventDispatcher(void);
/* 1: wait on the queue, dispatch, fire timers, then drain; 0: drain only. */
void processOneTick(int flag);
int moreSubscriptions(void);

/* Set-up and teardown are run by the operations above; exposed for the program and tests. */
void setupInfrastructure(void);
void tearDownInfrastructure(void);
/* The library queue's descriptor (-1 when not set up). */
mqd_t getTelvoGeneralEventLibraryQueue(void);

/* Safe points (start of a tick, right after each timed wait, before each drained message) call
 * this hook when it is set; the program runs its interrupt routine there. Returns the previous. */
typedef void (*TelvoSafePointHook)(void);
TelvoSafePointHook setTelvoSafePointHook(TelvoSafePointHook hook);

/* The internal event record of a name (interned and numbered on first use). */
void createEventMessage(const char *eventName, TelvoEventMessage *out);
/* The name a received message stands for, or null when it is not an internal event of this
 * process. */
const char *parseEventMessage(const void *bytes, int length);

/* The order of both subscription sets: kind, then due time or event name, then callout (the
 * probes' placeholder first), then user data. */
int subscriptionComparator(const void *storedKey, const void *givenKey);

/* Time values. */
int timerComparator(const TelvoTime *a, const TelvoTime *b);
TelvoTime incrementTime(TelvoTime a, TelvoTime b);
TelvoTime decrementTime(TelvoTime a, TelvoTime b);
TelvoTime getTickDuration(void);
TelvoTime getTelvoGeneralEventHandlerJiffy(void);
TelvoTime getMinimumMessageQueueBlockingTime(void);
TelvoTime getMaximumPostMessageBlockingTime(void);
/* The deadline of a tick's wait: max(now + tick, min(jiffy, first due time - tick)). */
TelvoTime computeTelvoWaitDeadline(void);

#endif
