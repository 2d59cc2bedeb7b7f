#include "telvogel.h"

#include "arena_allocation.h"
#include "hash_set.h"
#include "performance_meter.h"
#include "red_black_tree.h"
#include "stringutil.h"
#include "telvolog.h"
#include "telvomq.h"
#include "twister.h"

#include <log4c.h>
#include <string.h>

#include <unordered_map>
#include <vector>

namespace {

const char kCategory[] = TELVO_GEL_CATEGORY;
const char kElapsedCategory[] = TELVO_GEL_CATEGORY ".elapsedSubscriptions";
const char kShutdownCategory[] = TELVO_GEL_CATEGORY ".shutdownTelvoEventDispatcher";
const char kCallChainMeter[] = TELVO_GEL_CATEGORY ".invokeCallChain";

/* One entry of a dispatch's own call chain. The handle's generation at the time the chain was
 * built tells whether an earlier callout released it since. */
struct ChainLink {
    SubscriptionHandle *handle;
    uint32_t generation;
    ChainLink *next;
};

mqd_t telvoGeneralEventLibraryQueue = (mqd_t)-1;
RedBlackTree *timerSubscriptions;
RedBlackTree *eventSubscriptions;
SubscriptionHandle *freeSubscriptionHandleList;
ChainLink *freeChainLinks;
bool setupComplete;
TelvoSafePointHook safePointHook;

/* Names posted as internal events, numbered from 1 for the life of the process (interned
 * names are never freed). */
std::vector<const char *> &postedNames()
{
    static std::vector<const char *> names;
    return names;
}
std::unordered_map<const char *, uint32_t> &postedNameNumbers()
{
    static std::unordered_map<const char *, uint32_t> numbers;
    return numbers;
}

void safePoint()
{
    if (safePointHook)
        safePointHook();
}

void ensureSetup()
{
    if (!setupComplete)
        setupInfrastructure();
}

TelvoTime now()
{
    return readTelvoRealTimeClock();
}

TelvoTime milliseconds(int32_t ms)
{
    TelvoTime t;
    t.seconds = ms / 1000;
    t.nanoseconds = (ms % 1000) * 1000000;
    return t;
}

/* The placeholder callout of probes: never called. */
void comparatorCalloutFunction(void *, const void *, int) {}

int calloutComparator(TelvoCallout a, TelvoCallout b)
{
    const bool aProbe = a == comparatorCalloutFunction, bProbe = b == comparatorCalloutFunction;
    if (aProbe && bProbe) {
        assertLog(0, kCategory, "Comparing dummy functions");
        return 0;
    }
    if (aProbe)
        return -1;
    if (bProbe)
        return 1;
    /* any total order that holds for the life of the process: the code addresses */
    const uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

int eventComparator(const char *a, const char *b)
{
    if (a == b)
        return 0;
    int c = strcmp(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

SubscriptionHandle *allocateSubscriptionHandle()
{
    SubscriptionHandle *h = freeSubscriptionHandleList;
    if (h) {
        freeSubscriptionHandleList = h->next;
    } else {
        h = (SubscriptionHandle *)allocate(sizeof(SubscriptionHandle), DISPATCHER_ARENA);
        h->generation = 0;
    }
    h->next = nullptr;
    return h;
}

void freeSubscriptionHandle(SubscriptionHandle *h)
{
    if (h->kind == RELEASED_SUBSCRIPTION) {
        assertLog(0, kCategory, "Cannot free an a freed handle");
        return;
    }
    h->kind = RELEASED_SUBSCRIPTION;
    h->generation++;
    h->next = freeSubscriptionHandleList;
    freeSubscriptionHandleList = h;
}

SubscriptionHandle makeProbe(uint16_t kind)
{
    SubscriptionHandle p;
    memset(&p, 0, sizeof p);
    p.kind = kind;
    p.callout = comparatorCalloutFunction;
    return p;
}

ChainLink *takeChainLink(SubscriptionHandle *h)
{
    ChainLink *l = freeChainLinks;
    if (l)
        freeChainLinks = l->next;
    else
        l = (ChainLink *)allocate(sizeof(ChainLink), DISPATCHER_ARENA);
    l->handle = h;
    l->generation = h->generation;
    l->next = nullptr;
    return l;
}

void releaseChain(ChainLink *chain)
{
    while (chain) {
        ChainLink *next = chain->next;
        chain->next = freeChainLinks;
        freeChainLinks = chain;
        chain = next;
    }
}

bool stillHeld(const ChainLink *l)
{
    return l->handle->generation == l->generation;
}

/* Calls each handle of the chain that no earlier callout released. */
void invokeCallChain(ChainLink *chain, const void *payload, int length)
{
    PerformanceMeter *meter = startPerformanceMeter(kCallChainMeter);
    for (ChainLink *l = chain; l; l = l->next) {
        if (!stillHeld(l))
            continue;
        SubscriptionHandle *h = l->handle;
        if (h->kind == TIMER_SUBSCRIPTION || h->kind == EVENT_SUBSCRIPTION)
            h->callout(h->userData, payload, length);
    }
    stopPerformanceMeter(meter);
}

struct EventVisit {
    const char *name;
    ChainLink *chain;
};

int registeredEventVisitor(void *context, void *key, void *data)
{
    EventVisit *v = (EventVisit *)context;
    SubscriptionHandle *h = (SubscriptionHandle *)data;
    if (h->kind != EVENT_SUBSCRIPTION || eventComparator(h->key.name, v->name) != 0)
        return 0;
    ChainLink *l = takeChainLink(h);
    l->next = v->chain;
    v->chain = l;
    return 1;
}

void dispatchMessage(const char *bytes, int length)
{
    const char *name = parseEventMessage(bytes, length);
    const void *payload = bytes;
    int payloadLength = length;
    if (name) {
        payload = name;
        payloadLength = (int)strlen(name) + 1;
    } else {
        name = stringDuplicate(EXTERNAL_EVENT);
    }
    SubscriptionHandle probe = makeProbe(EVENT_SUBSCRIPTION);
    probe.key.name = name;
    probe.userData = (void *)payload;
    EventVisit visit = {name, nullptr};
    forEachMemberOfRedBlackTreeNotLessThanKey(eventSubscriptions, &probe, &visit, registeredEventVisitor);
    if (visit.chain) {
        invokeCallChain(visit.chain, payload, payloadLength);
        releaseChain(visit.chain);
    }
}

struct TimerVisit {
    TelvoTime limit;
    ChainLink *first;
    ChainLink *last;
};

int elapsedTimerVisitor(void *context, void *key, void *data)
{
    TimerVisit *v = (TimerVisit *)context;
    SubscriptionHandle *h = (SubscriptionHandle *)data;
    if (!assertLog(h->kind == TIMER_SUBSCRIPTION, kCategory,
                   "Expected the visited subscription to be timer subscription handle"))
        return 0;
    if (timerComparator(&h->key.due, &v->limit) > 0)
        return 0;
    ChainLink *l = takeChainLink(h);
    if (v->last)
        v->last->next = l;
    else
        v->first = l;
    v->last = l;
    return 1;
}

void processElapsedTimerSubscriptions()
{
    TelvoTime current = now();
    SubscriptionHandle probe = makeProbe(TIMER_SUBSCRIPTION);
    probe.key.due = incrementTime(current, getTickDuration());
    assertLog(probe.kind == TIMER_SUBSCRIPTION, kCategory, "Expected the dummy handle to be a timer subscription handle");
    TimerVisit visit = {probe.key.due, nullptr, nullptr};
    forEachMemberOfRedBlackTree(timerSubscriptions, &visit, elapsedTimerVisitor);
    if (!visit.first)
        return;
    for (ChainLink *l = visit.first; l; l = l->next)
        if (assertLog(l->handle->kind == TIMER_SUBSCRIPTION, kCategory, "Was expecting to cancel a timer subscription"))
            removeFromRedBlackTree(timerSubscriptions, l->handle);
    invokeCallChain(visit.first, &current, (int)sizeof current);
    /* One-shot: each collected handle goes back, unless a callout cancelled it already. */
    for (ChainLink *l = visit.first; l; l = l->next)
        if (stillHeld(l) &&
            assertLog(l->handle->kind == TIMER_SUBSCRIPTION, kCategory, "Was expecting to free a timer subscription"))
            freeSubscriptionHandle(l->handle);
    releaseChain(visit.first);
}

/* Sends with the tick's deadline and drains the library queue between tries, which makes room
 * when the full queue is the library's own. A message the queue can never take is not retried. */
int timedSendMessage(mqd_t queue, const void *bytes, int length)
{
    const TelvoTime budget = getMaximumPostMessageBlockingTime();
    for (int tries = 0;;) {
        const TelvoTime deadline = computeTelvoWaitDeadline();
        const TelvoMqStatus status = timedSendOnTelvoMessageQueue(queue, &deadline, bytes, length);
        if (status == TELVO_MQ_DONE)
            return length;
        if (status == TELVO_MQ_UNDELIVERABLE)
            return 0;
        processOneTick(0);
        ++tries;
        if (tries < TELVO_GEL_MAXIMUM_RETRY_COUNT)
            continue;
        TelvoTime current = now();
        if (timerComparator(&current, &budget) < 0)
            continue;
        return 0;
    }
}

struct FirstMember {
    SubscriptionHandle *key;
    SubscriptionHandle *data;
};

int firstMemberVisitor(void *context, void *key, void *data)
{
    FirstMember *f = (FirstMember *)context;
    f->key = (SubscriptionHandle *)key;
    f->data = (SubscriptionHandle *)data;
    return 0;
}

} // namespace

int subscriptionComparator(const void *storedKey, const void *givenKey)
{
    const SubscriptionHandle *a = (const SubscriptionHandle *)storedKey;
    const SubscriptionHandle *b = (const SubscriptionHandle *)givenKey;
    if (a->kind != b->kind) {
        assertLog(0, kCategory, "Comparing different types of subscription handles");
        return a->kind < b->kind ? -1 : 1;
    }
    int c = 0;
    if (a->kind == TIMER_SUBSCRIPTION)
        c = timerComparator(&a->key.due, &b->key.due);
    else if (a->kind == EVENT_SUBSCRIPTION)
        c = eventComparator(a->key.name, b->key.name);
    else
        return 0;
    if (c)
        return c;
    c = calloutComparator(a->callout, b->callout);
    if (c)
        return c;
    const uintptr_t x = (uintptr_t)a->userData, y = (uintptr_t)b->userData;
    return x < y ? -1 : x > y ? 1 : 0;
}

/* ---- time values ---- */

int timerComparator(const TelvoTime *a, const TelvoTime *b)
{
    if (a->seconds != b->seconds)
        return a->seconds < b->seconds ? -1 : 1;
    if (a->nanoseconds != b->nanoseconds)
        return a->nanoseconds < b->nanoseconds ? -1 : 1;
    return 0;
}

TelvoTime incrementTime(TelvoTime a, TelvoTime b)
{
    TelvoTime r;
    int64_t ns = (int64_t)a.nanoseconds + b.nanoseconds;
    r.seconds = a.seconds + b.seconds;
    if (ns > 999999999) {
        ns -= 1000000000;
        r.seconds += 1;
    }
    r.nanoseconds = (int32_t)ns;
    return r;
}

TelvoTime decrementTime(TelvoTime a, TelvoTime b)
{
    TelvoTime r;
    int64_t ns = (int64_t)a.nanoseconds - b.nanoseconds;
    r.seconds = a.seconds - b.seconds;
    if (ns < 0) {
        ns += 1000000000;
        r.seconds -= 1;
    }
    r.nanoseconds = (int32_t)ns;
    return r;
}

TelvoTime getTickDuration(void)
{
    return milliseconds(40);
}

TelvoTime getTelvoGeneralEventHandlerJiffy(void)
{
    return incrementTime(now(), milliseconds(256 + (int32_t)(telvoRandom() % 512u)));
}

TelvoTime getMinimumMessageQueueBlockingTime(void)
{
    return incrementTime(now(), getTickDuration());
}

TelvoTime getMaximumPostMessageBlockingTime(void)
{
    return incrementTime(now(), milliseconds(10000));
}

TelvoTime computeTelvoWaitDeadline(void)
{
    ensureSetup();
    TelvoTime deadline = getTelvoGeneralEventHandlerJiffy();
    const TelvoTime minimum = getMinimumMessageQueueBlockingTime();
    SubscriptionHandle *first = (SubscriptionHandle *)getFirstInRedBlackTree(timerSubscriptions);
    if (first) {
        TelvoTime t = decrementTime(first->key.due, getTickDuration());
        if (timerComparator(&deadline, &t) >= 0)
            deadline = t;
    }
    if (timerComparator(&minimum, &deadline) >= 0)
        deadline = minimum;
    return deadline;
}

/* ---- the internal event record ---- */

void createEventMessage(const char *eventName, TelvoEventMessage *out)
{
    const char *name = stringDuplicate(eventName);
    auto &numbers = postedNameNumbers();
    auto found = numbers.find(name);
    uint32_t number;
    if (found == numbers.end()) {
        postedNames().push_back(name);
        number = (uint32_t)postedNames().size();
        numbers.emplace(name, number);
    } else {
        number = found->second;
    }
    const size_t length = strlen(name);
    out->magic = MAGIC_KEY;
    out->hash = fnvHash32(name, length);
    out->length = (int32_t)length;
    out->nameNumber = number;
}

const char *parseEventMessage(const void *bytes, int length)
{
    if (length != (int)sizeof(TelvoEventMessage))
        return nullptr;
    TelvoEventMessage m;
    memcpy(&m, bytes, sizeof m);
    if (m.magic != MAGIC_KEY)
        return nullptr;
    const auto &names = postedNames();
    if (m.nameNumber == 0 || m.nameNumber > names.size())
        return nullptr;
    const char *name = names[m.nameNumber - 1];
    const size_t nameLength = strlen(name);
    if (m.length < 0 || (size_t)m.length != nameLength)
        return nullptr;
    if (fnvHash32(name, nameLength) != m.hash)
        return nullptr;
    return name;
}

/* ---- set-up and teardown ---- */

void setupInfrastructure(void)
{
    if (setupComplete)
        return;
    const uint32_t previous = setCurrentArena(DISPATCHER_ARENA);
    telvoGeneralEventLibraryQueue = openTelvoMessageQueue(TELVO_GEL_QUEUE_NAME);
    flushTelvoMessageQueue(telvoGeneralEventLibraryQueue);
    deallocate(DISPATCHER_ARENA);
    timerSubscriptions = createRedBlackTree(subscriptionComparator);
    eventSubscriptions = createRedBlackTree(subscriptionComparator);
    freeSubscriptionHandleList = nullptr;
    freeChainLinks = nullptr;
    setCurrentArena(previous);
    setupComplete = true;
}

void tearDownInfrastructure(void)
{
    if (!setupComplete)
        return;
    closeTelvoMessageQueue(telvoGeneralEventLibraryQueue);
    removeTelvoMessageQueue(TELVO_GEL_QUEUE_NAME);
    telvoGeneralEventLibraryQueue = (mqd_t)-1;
    deallocate(DISPATCHER_ARENA);
    timerSubscriptions = nullptr;
    eventSubscriptions = nullptr;
    freeSubscriptionHandleList = nullptr;
    freeChainLinks = nullptr;
    setupComplete = false;
}

mqd_t getTelvoGeneralEventLibraryQueue(void)
{
    return telvoGeneralEventLibraryQueue;
}

TelvoSafePointHook setTelvoSafePointHook(TelvoSafePointHook hook)
{
    TelvoSafePointHook previous = safePointHook;
    safePointHook = hook;
    return previous;
}

/* ---- subscriptions ---- */

SubscriptionHandle *getEventSubscription(const char *eventName, TelvoCallout callout, void *userData)
{
    ensureSetup();
    SubscriptionHandle *h = allocateSubscriptionHandle();
    h->kind = EVENT_SUBSCRIPTION;
    h->userData = userData;
    h->callout = callout;
    h->key.name = stringDuplicate(eventName);
    return h;
}

SubscriptionHandle *getExternalEventSubscription(TelvoCallout callout, void *userData)
{
    return getEventSubscription(EXTERNAL_EVENT, callout, userData);
}

SubscriptionHandle *getTimerSubscription(TelvoTime due, TelvoCallout callout, void *userData)
{
    ensureSetup();
    assertLog(due.seconds >= 1 && due.nanoseconds >= 0 && due.nanoseconds <= 999999999, kCategory,
              "Invalid timeout specified for timer subscription");
    SubscriptionHandle *h = allocateSubscriptionHandle();
    h->kind = TIMER_SUBSCRIPTION;
    h->userData = userData;
    h->callout = callout;
    h->key.due = due;
    return h;
}

void subscribeToTelvoGeneralEvents(SubscriptionHandle *handle)
{
    ensureSetup();
    if (handle->kind == TIMER_SUBSCRIPTION) {
        TelvoTime current = now();
        weakAssertLog(timerComparator(&handle->key.due, &current) >= 0, kElapsedCategory,
                      "Received elapsed subscriptions");
        addToRedBlackTree(timerSubscriptions, handle, handle);
    } else if (handle->kind == EVENT_SUBSCRIPTION) {
        addToRedBlackTree(eventSubscriptions, handle, handle);
    }
}

void cancelSubscriptionToTelvoGeneralEvents(SubscriptionHandle *handle)
{
    ensureSetup();
    RedBlackTree *set = handle->kind == TIMER_SUBSCRIPTION   ? timerSubscriptions
                        : handle->kind == EVENT_SUBSCRIPTION ? eventSubscriptions
                                                             : nullptr;
    if (!set)
        return;
    /* The entry equal to the handle may hold another handle (one subscribed before it with the
     * same key, callout and user data): that one goes too. */
    FirstMember entry = {nullptr, nullptr};
    forEachMemberOfRedBlackTreeNotLessThanKey(set, handle, &entry, firstMemberVisitor);
    if (entry.key && subscriptionComparator(entry.key, handle) == 0) {
        removeFromRedBlackTree(set, handle);
        if (entry.key != handle && entry.key->kind != RELEASED_SUBSCRIPTION)
            freeSubscriptionHandle(entry.key);
        if (entry.data != handle && entry.data != entry.key && entry.data->kind != RELEASED_SUBSCRIPTION)
            freeSubscriptionHandle(entry.data);
    }
    freeSubscriptionHandle(handle);
}

/* ---- posting ---- */

int postEventOccurrence(const char *eventName)
{
    ensureSetup();
    TelvoEventMessage m;
    createEventMessage(eventName, &m);
    int sent = postExternalEventOccurrence(TELVO_GEL_QUEUE_NAME, &m, (int)sizeof m);
    if (sent != (int)sizeof m)
        assertLog(0, kCategory, "Could not post the event %s on the message queue %s", eventName,
                  TELVO_GEL_QUEUE_NAME);
    return sent;
}

int postExternalEventOccurrence(const char *queueName, const void *bytes, int length)
{
    ensureSetup();
    int sent;
    int waiting = 0;
    if (strcmp(queueName, TELVO_GEL_QUEUE_NAME) == 0) {
        sent = timedSendMessage(telvoGeneralEventLibraryQueue, bytes, length);
        if (sent != length)
            waiting = numberOfMessagesOnTelvoMessageQueue(telvoGeneralEventLibraryQueue);
    } else {
        mqd_t q = openTelvoMessageQueue(queueName);
        sent = timedSendMessage(q, bytes, length);
        if (sent != length)
            waiting = numberOfMessagesOnTelvoMessageQueue(q);
        closeTelvoMessageQueue(q);
    }
    if (sent != length) {
        assertLog(0, kCategory, "Could not post an external event on the message queue %s containing %d messages",
                  queueName, waiting);
        return 0;
    }
    return sent;
}

/* ---- the loop ---- */

void processOneTick(int flag)
{
    ensureSetup();
    char buffer[TELVO_GEL_RECEIVE_BUFFER];
    safePoint();
    if (flag) {
        const TelvoTime deadline = computeTelvoWaitDeadline();
        /* an empty message reads as a time-out here */
        int n = timedReceiveMessageOnTelvoMessageQueue(telvoGeneralEventLibraryQueue, &deadline, buffer,
                                                       sizeof buffer);
        safePoint();
        if (n > 0)
            dispatchMessage(buffer, n);
        processElapsedTimerSubscriptions();
    }
    /* Counted each round, taken without waiting: another reader of the queue only ends the
     * drain early. */
    static const TelvoTime past = {0, 0};
    while (setupComplete && numberOfMessagesOnTelvoMessageQueue(telvoGeneralEventLibraryQueue) > 0) {
        safePoint();
        int n = timedReceiveOnTelvoMessageQueue(telvoGeneralEventLibraryQueue, &past, buffer, sizeof buffer);
        if (n < 0)
            break;
        dispatchMessage(buffer, n);
        processElapsedTimerSubscriptions();
    }
}

int moreSubscriptions(void)
{
    ensureSetup();
    if (getFirstInRedBlackTree(timerSubscriptions))
        return 1;
    if (memberCountOfRedBlackTree(eventSubscriptions) == 0)
        return 0;
    SubscriptionHandle probe = makeProbe(EVENT_SUBSCRIPTION);
    probe.key.name = stringDuplicate(EXTERNAL_EVENT);
    return getNextInRedBlackTree(eventSubscriptions, &probe) != nullptr;
}

void startTelvoEventDispatcher(void)
{
    ensureSetup();
    while (moreSubscriptions())
        processOneTick(1);
    tearDownInfrastructure();
}

void shutdownTelvoEventDispatcher(void)
{
    /* Torn down already, nothing is subscribed: setting up again here would create the
     * library queue anew and leave it behind with nobody reading it. */
    if (setupComplete) {
        purgeRedBlackTree(timerSubscriptions);
        purgeRedBlackTree(eventSubscriptions);
    }
    log4c_category_log(log4c_category_get(kShutdownCategory), TELVO_DEBUG_PRIORITY,
                       "Done with tear down of the telvo event dispatcher");
}
