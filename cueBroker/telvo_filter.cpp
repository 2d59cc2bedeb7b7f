#include "telvo_filter.h"

#include <stdlib.h>
#include <string.h>

#include "arena_allocation.h"
#include "stringutil.h"
#include "telvogel.h"
#include "telvolog.h"
#include "twister.h"

namespace {

struct TelvoFilter;
typedef void (*FilterCallout)(void *filter, const void *payload, int length);

struct TelvoFilter {
    TelvoTime startTime; /* nanoseconds MORE_THAN_ONE_BILLION: not set */
    TelvoTime endTime;
    const char *outputEvent; /* interned */
    const char *inputEvent;  /* interned */
    FilterCallout triggerEventCallout;
    FilterCallout startupCallout;
    FilterCallout shutdownCallout;
    uint32_t outputCounter; /* INVALID_COUNT once released */
    union {
        uint32_t count;           /* CountingFilter */
        int32_t delaySeconds;     /* DurationFilter */
        const char *openEvent;    /* GateFilter */
        TelvoFilter *nextFree;    /* while released */
    } word1;
    union {
        uint32_t counter;         /* CountingFilter */
        int32_t delayNanoseconds; /* DurationFilter */
        const char *closeEvent;   /* GateFilter */
    } word2;
    uint32_t word3; /* CountingFilter: CycleCount; GateFilter: state */
    /* Bumped at every release: timers set for one life of the record (pending outputs, the
     * release itself) do nothing once it has been released and perhaps handed out again. */
    uint32_t generation;
    /* A name the filter needs was missing at activation: it subscribes to no event and posts
     * nothing, and only runs its timers through to its release. */
    int idle;
};

/* A timer that belongs to one life of a record: a pending output of a DurationFilter or a
 * release. Recycled through their own list, in the filter arena. */
struct FilterDeferral {
    TelvoFilter *filter;
    uint32_t generation;
    FilterDeferral *next;
};

const char *const kCategory = TELVO_FILTER_CATEGORY;

TelvoFilter *freeTelvoFilterList = nullptr;
FilterDeferral *freeFilterDeferralList = nullptr;

TelvoFilter *asFilter(void *p) { return static_cast<TelvoFilter *>(p); }

int hasText(const char *text) { return text && text[0] != '\0'; }

/* The payload of an internal event is its name with its NUL; never read past the length. */
int payloadIs(const void *payload, int length, const char *name)
{
    if (!payload || !name || length <= 0)
        return 0;
    size_t n = strlen(name);
    if ((size_t)length < n || memcmp(payload, name, n) != 0)
        return 0;
    return (size_t)length == n || static_cast<const char *>(payload)[n] == '\0';
}

int payloadNonEmpty(const void *payload, int length)
{
    return payload && length > 0 && static_cast<const char *>(payload)[0] != '\0';
}

void subscribeEvent(const char *name, FilterCallout callout, TelvoFilter *f)
{
    subscribeToTelvoGeneralEvents(getEventSubscription(name, callout, f));
}

void cancelEvent(const char *name, FilterCallout callout, TelvoFilter *f)
{
    cancelSubscriptionToTelvoGeneralEvents(getEventSubscription(name, callout, f));
}

FilterDeferral *getFilterDeferral(TelvoFilter *f)
{
    FilterDeferral *d = freeFilterDeferralList;
    if (d)
        freeFilterDeferralList = d->next;
    else
        d = static_cast<FilterDeferral *>(allocate(sizeof(FilterDeferral), FILTER_ARENA));
    d->filter = f;
    d->generation = f->generation;
    d->next = nullptr;
    return d;
}

void putFilterDeferral(FilterDeferral *d)
{
    d->filter = nullptr;
    d->next = freeFilterDeferralList;
    freeFilterDeferralList = d;
}

TelvoFilter *allocateTelvoFilter(void)
{
    TelvoFilter *f = freeTelvoFilterList;
    if (f) {
        freeTelvoFilterList = f->word1.nextFree;
        return f;
    }
    f = static_cast<TelvoFilter *>(allocate(sizeof(TelvoFilter), FILTER_ARENA));
    memset(f, 0, sizeof *f);
    return f;
}

TelvoFilter *telvoFilterConstructor(void)
{
    TelvoFilter *f = allocateTelvoFilter();
    f->startTime.seconds = 0;
    f->startTime.nanoseconds = MORE_THAN_ONE_BILLION;
    f->endTime.seconds = 0;
    f->endTime.nanoseconds = 0;
    f->outputEvent = nullptr;
    f->inputEvent = nullptr;
    f->triggerEventCallout = nullptr;
    f->startupCallout = nullptr;
    f->shutdownCallout = nullptr;
    f->outputCounter = 0;
    f->word1.openEvent = nullptr;
    f->idle = 0;
    return f;
}

void filterOutputGenerationFunction(TelvoFilter *f)
{
    if (f->outputCounter == INVALID_COUNT)
        return;
    f->outputCounter++;
    if (assertLog(hasText(f->outputEvent), kCategory, "Expect a valid output event") && !f->idle)
        postEventOccurrence(f->outputEvent);
}

void telvoFilterFreeCallout(void *userData, const void *, int)
{
    FilterDeferral *d = static_cast<FilterDeferral *>(userData);
    TelvoFilter *f = d->filter;
    if (d->generation != f->generation)
        assertLog(0, kCategory, "Cannot free a freed filter");
    else
        releaseTelvoFilter(f);
    putFilterDeferral(d);
}

/* ---- start-up and shut-down of CountingFilter and DurationFilter ---- */

void telvoFilterShutdownCallout(void *filter, const void *, int)
{
    TelvoFilter *f = asFilter(filter);
    int input = assertLog(hasText(f->inputEvent), kCategory, "Telvo filter should have a valid trigger event");
    int callout = assertLog(f->triggerEventCallout != nullptr, kCategory,
                            "Telvo filter should have a valid trigger event callout function");
    if (!f->idle && input && callout)
        cancelEvent(f->inputEvent, f->triggerEventCallout, f);
    freeTelvoFilter(f);
}

void telvoFilterStartupCallout(void *filter, const void *, int)
{
    TelvoFilter *f = asFilter(filter);
    int input = assertLog(hasText(f->inputEvent), kCategory, "Telvo filter should have a valid trigger event");
    int callout = assertLog(f->triggerEventCallout != nullptr, kCategory,
                            "Telvo filter should have a valid trigger event callout function");
    assertLog(f->shutdownCallout != nullptr, kCategory, "Telvo filter should have a valid shutdown callout function");
    if (!f->idle && input && callout)
        subscribeEvent(f->inputEvent, f->triggerEventCallout, f);
    subscribeToTelvoGeneralEvents(getTimerSubscription(
        f->endTime, f->shutdownCallout ? f->shutdownCallout : telvoFilterShutdownCallout, f));
}

/* ---- class rules ---- */

void countingFilterTriggerEventCalloutFunction(void *filter, const void *payload, int length)
{
    TelvoFilter *f = asFilter(filter);
    assertLog(hasText(f->inputEvent), kCategory, "Counting filter should have a valid triggering event");
    assertLog(payloadNonEmpty(payload, length), kCategory, "The callout should be called for a valid event");
    assertLog(f->word1.count != 0, kCategory, "The counting filter should have a non zero threshold");
    if (!payloadIs(payload, length, f->inputEvent))
        return;
    f->word2.counter++;
    uint32_t n = f->word2.counter;
    if (f->word2.counter == f->word3)
        f->word2.counter = 0;
    if (n == f->word1.count)
        filterOutputGenerationFunction(f);
}

void durationFilterOutputCallout(void *userData, const void *, int)
{
    FilterDeferral *d = static_cast<FilterDeferral *>(userData);
    /* Delays falling due after the release are dropped, also when the record is in use again. */
    if (d->generation == d->filter->generation)
        filterOutputGenerationFunction(d->filter);
    putFilterDeferral(d);
}

void durationFilterTriggerEventCalloutFunction(void *filter, const void *payload, int length)
{
    TelvoTime now = readTelvoRealTimeClock();
    TelvoFilter *f = asFilter(filter);
    assertLog(hasText(f->inputEvent), kCategory, "Timed filter should have a valid triggering event");
    assertLog(payloadNonEmpty(payload, length), kCategory, "The callout should be called for a valid event");
    if (!payloadIs(payload, length, f->inputEvent))
        return;
    TelvoTime delay = {f->word1.delaySeconds, f->word2.delayNanoseconds};
    /* Each input its own timer: a deferral of its own keeps equal due times apart. */
    subscribeToTelvoGeneralEvents(
        getTimerSubscription(incrementTime(now, delay), durationFilterOutputCallout, getFilterDeferral(f)));
}

void gateFilterTriggerEventCalloutFunction(void *filter, const void *payload, int length)
{
    TelvoFilter *f = asFilter(filter);
    assertLog(hasText(f->inputEvent), kCategory, "Gate filter should have a valid triggering event");
    assertLog(hasText(f->word1.openEvent), kCategory, "Gate filter should have a valid open event");
    assertLog(hasText(f->word2.closeEvent), kCategory, "Gate filter should have a valid close event");
    assertLog(payloadNonEmpty(payload, length), kCategory, "The callout should be called for a valid event");
    if (f->idle)
        return;
    if (payloadIs(payload, length, f->word1.openEvent)) {
        assertLog(f->word3 == GATE_CLOSED, kCategory, "Gate filter should receive open events only when it is closed");
        f->word3 = GATE_OPEN;
        subscribeEvent(f->inputEvent, gateFilterTriggerEventCalloutFunction, f);
        subscribeEvent(f->word2.closeEvent, gateFilterTriggerEventCalloutFunction, f);
        cancelEvent(f->word1.openEvent, gateFilterTriggerEventCalloutFunction, f);
    } else if (payloadIs(payload, length, f->word2.closeEvent)) {
        assertLog(f->word3 == GATE_OPEN, kCategory, "Gate filter should receive close events only when it is open");
        f->word3 = GATE_CLOSED;
        cancelEvent(f->inputEvent, gateFilterTriggerEventCalloutFunction, f);
        cancelEvent(f->word2.closeEvent, gateFilterTriggerEventCalloutFunction, f);
        subscribeEvent(f->word1.openEvent, gateFilterTriggerEventCalloutFunction, f);
    } else if (payloadIs(payload, length, f->inputEvent)) {
        assertLog(f->word3 == GATE_OPEN, kCategory, "Gate filter should receive trigger events only when it is open");
        filterOutputGenerationFunction(f);
    }
}

void gateFilterShutdownCallout(void *filter, const void *, int)
{
    TelvoFilter *f = asFilter(filter);
    assertLog(hasText(f->word1.openEvent), kCategory, "Gate filter should have a valid open event");
    assertLog(hasText(f->word2.closeEvent), kCategory, "Gate filter should have a valid close event");
    assertLog(hasText(f->inputEvent), kCategory, "Gate filter should have a valid triggering event");
    assertLog(f->triggerEventCallout != nullptr, kCategory, "Gate filter should have a valid trigger event callout function");
    assertLog(f->word3 == GATE_CLOSED || f->word3 == GATE_OPEN, kCategory, "Gate filter can either be closed or open");
    if (!f->idle) {
        if (f->word3 == GATE_CLOSED) {
            cancelEvent(f->word1.openEvent, gateFilterTriggerEventCalloutFunction, f);
        } else {
            cancelEvent(f->inputEvent, gateFilterTriggerEventCalloutFunction, f);
            cancelEvent(f->word2.closeEvent, gateFilterTriggerEventCalloutFunction, f);
        }
    }
    freeTelvoFilter(f);
}

void gateFilterStartupCallout(void *filter, const void *, int)
{
    TelvoFilter *f = asFilter(filter);
    assertLog(hasText(f->word1.openEvent), kCategory, "Gate filter should have a valid open event");
    assertLog(f->triggerEventCallout != nullptr, kCategory, "Gate filter should have a valid trigger event callout function");
    assertLog(f->shutdownCallout != nullptr, kCategory, "Gate filter should have a valid shutdown callout function");
    if (!f->idle) {
        if (f->word3 == GATE_CLOSED) {
            subscribeEvent(f->word1.openEvent, gateFilterTriggerEventCalloutFunction, f);
        } else {
            assertLog(f->word3 == GATE_OPEN, kCategory, "Gate filter should either be closed or open");
            subscribeEvent(f->inputEvent, gateFilterTriggerEventCalloutFunction, f);
            subscribeEvent(f->word2.closeEvent, gateFilterTriggerEventCalloutFunction, f);
        }
    }
    subscribeToTelvoGeneralEvents(getTimerSubscription(f->endTime, gateFilterShutdownCallout, f));
}

void activateWithNames(TelvoFilter *f, int namesPresent)
{
    activateTelvoFilter(f);
    if (!namesPresent)
        f->idle = 1;
}

const char *internText(const char *text) { return stringDuplicate(text ? text : ""); }

} // namespace

/* ---- constructors and activators ---- */

void *countingFilterConstructor(const char *)
{
    TelvoFilter *f = telvoFilterConstructor();
    f->triggerEventCallout = countingFilterTriggerEventCalloutFunction;
    f->startupCallout = telvoFilterStartupCallout;
    f->shutdownCallout = telvoFilterShutdownCallout;
    f->word1.count = VERY_LARGE_COUNT;
    f->word2.counter = 0;
    f->word3 = VERY_LARGE_COUNT;
    return f;
}

void *durationFilterConstructor(const char *)
{
    TelvoFilter *f = telvoFilterConstructor();
    f->triggerEventCallout = durationFilterTriggerEventCalloutFunction;
    f->startupCallout = telvoFilterStartupCallout;
    f->shutdownCallout = telvoFilterShutdownCallout;
    f->word1.delaySeconds = 86401;
    f->word2.delayNanoseconds = 999999;
    f->word3 = 0;
    return f;
}

void *gateFilterConstructor(const char *)
{
    TelvoFilter *f = telvoFilterConstructor();
    f->triggerEventCallout = gateFilterTriggerEventCalloutFunction;
    f->startupCallout = gateFilterStartupCallout;
    f->shutdownCallout = gateFilterShutdownCallout;
    f->word1.openEvent = nullptr;
    f->word2.closeEvent = nullptr;
    f->word3 = GATE_CLOSED;
    return f;
}

void activateTelvoFilter(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    if (f->startTime.nanoseconds == MORE_THAN_ONE_BILLION)
        f->startTime = getDefaultFilterOrTriggerStartTime();
    TelvoTime now = readTelvoRealTimeClock();
    TelvoTime latestStart = incrementTime(f->startTime, TelvoTime{60, 0});
    assertLog(timerComparator(&latestStart, &now) >= 0, kCategory,
              "Telvo filter should have a start time that is greater than the current time");
    assertLog(timerComparator(&f->startTime, &f->endTime) < 0, kCategory,
              "Telvo filter should have an end time that is greater than it's start time");
    int input = assertLog(hasText(f->inputEvent), kCategory, "Telvo filter should have a valid triggering event");
    int output = assertLog(hasText(f->outputEvent), kCategory, "Telvo filter should have a valid output event");
    assertLog(f->triggerEventCallout != nullptr, kCategory, "Telvo filter should have a valid trigger event callout function");
    assertLog(f->startupCallout != nullptr, kCategory, "Telvo filter should have a valid startup callout function");
    assertLog(f->shutdownCallout != nullptr, kCategory, "Telvo filter should have a valid shutdown callout function");
    if (!input || !output)
        f->idle = 1;
    subscribeToTelvoGeneralEvents(getTimerSubscription(
        f->startTime, f->startupCallout ? f->startupCallout : telvoFilterStartupCallout, f));
}

void activateCountingFilter(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    assertLog(f->word1.count != 0, kCategory, "The counting filter should have a non zero threshold");
    assertLog(f->word3 != 0, kCategory, "The counting filter should have a non zero cycle count");
    activateTelvoFilter(f);
}

void activateDurationFilter(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    int64_t wholeMilliseconds = (int64_t)f->word2.delayNanoseconds / 1000000 + (int64_t)f->word1.delaySeconds * 1000;
    assertLog(wholeMilliseconds > 0 || f->word1.delaySeconds > 0, kCategory,
              "The delay between receiving a trigger and sending an output should be greater than a millisecond");
    assertLog(f->word1.delaySeconds < 86400, kCategory,
              "The delay between receiving a trigger and sending an output should be less than a day");
    activateTelvoFilter(f);
}

void activateGateFilter(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    int open = assertLog(hasText(f->word1.openEvent), kCategory, "Gate filter should have a valid open event");
    int close = assertLog(hasText(f->word2.closeEvent), kCategory, "Gate filter should have a valid close event");
    activateWithNames(f, open && close);
}

/* ---- properties ---- */

void setTelvoFilterStartTime(void *filter, const char *text) { parseTime(text, &asFilter(filter)->startTime); }
const char *getTelvoFilterStartTime(void *filter) { return timeToString(asFilter(filter)->startTime); }
void setTelvoFilterEndTime(void *filter, const char *text) { parseTime(text, &asFilter(filter)->endTime); }
const char *getTelvoFilterEndTime(void *filter) { return timeToString(asFilter(filter)->endTime); }
void setTelvoFilterInputEvent(void *filter, const char *text) { asFilter(filter)->inputEvent = internText(text); }
const char *getTelvoFilterInputEvent(void *filter)
{
    const char *t = asFilter(filter)->inputEvent;
    return t ? t : "";
}
void setTelvoFilterOutputEvent(void *filter, const char *text) { asFilter(filter)->outputEvent = internText(text); }
const char *getTelvoFilterOutputEvent(void *filter)
{
    const char *t = asFilter(filter)->outputEvent;
    return t ? t : "";
}

void setCountingFilterCount(void *filter, const char *text) { asFilter(filter)->word1.count = (uint32_t)atoi(text ? text : ""); }
const char *getCountingFilterCount(void *filter) { return integerToString((int32_t)asFilter(filter)->word1.count); }
void setCountingFilterCycleCount(void *filter, const char *text) { asFilter(filter)->word3 = (uint32_t)atoi(text ? text : ""); }
const char *getCountingFilterCycleCount(void *filter) { return integerToString((int32_t)asFilter(filter)->word3); }

void setDurationFilterDurationInMilliseconds(void *filter, const char *text)
{
    TelvoFilter *f = asFilter(filter);
    int32_t m = atoi(text ? text : "");
    assertLog(m > 0, kCategory, "The delay between receiving a trigger and sending an output should be greater than a millisecond");
    assertLog(m / 1000 < 86400, kCategory, "The delay between receiving a trigger and sending an output should be less than a day");
    /* A negative delay would make a time value with negative nanoseconds: it counts as none. */
    if (m < 0)
        m = 0;
    f->word1.delaySeconds = m / 1000;
    f->word2.delayNanoseconds = (m % 1000) * 1000000 + (int32_t)(256 + telvoRandom() % 512u) * 1000;
}
const char *getDurationFilterDurationInMilliseconds(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    return integerToString(f->word2.delayNanoseconds / 1000000 + f->word1.delaySeconds * 1000);
}

void setGateFilterOpenEvent(void *filter, const char *text) { asFilter(filter)->word1.openEvent = internText(text); }
const char *getGateFilterOpenEvent(void *filter)
{
    const char *t = asFilter(filter)->word1.openEvent;
    return t ? t : "";
}
void setGateFilterCloseEvent(void *filter, const char *text) { asFilter(filter)->word2.closeEvent = internText(text); }
const char *getGateFilterCloseEvent(void *filter)
{
    const char *t = asFilter(filter)->word2.closeEvent;
    return t ? t : "";
}
void setGateFilterInitialState(void *filter, const char *text)
{
    if (text && strcmp(text, "open") == 0)
        asFilter(filter)->word3 = GATE_OPEN;
}
const char *getGateFilterInitialState(void *filter) { return asFilter(filter)->word3 == GATE_OPEN ? "open" : "close"; }

uint32_t getTelvoFilterOutputCounter(void *filter) { return asFilter(filter)->outputCounter; }

/* ---- release ---- */

void freeTelvoFilter(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    subscribeToTelvoGeneralEvents(getTimerSubscription(getFilterTriggerSinkJiffy(), telvoFilterFreeCallout, getFilterDeferral(f)));
}

void releaseTelvoFilter(void *filter)
{
    TelvoFilter *f = asFilter(filter);
    weakAssertLog(f->outputCounter != 0, TELVO_UNUSED_FILTERS_CATEGORY,
                  "The filter should have generated atleast one output event");
    if (!assertLog(f->outputCounter != INVALID_COUNT, kCategory, "Cannot free a freed filter"))
        return;
    f->outputCounter = INVALID_COUNT;
    f->generation++;
    f->word1.nextFree = freeTelvoFilterList;
    freeTelvoFilterList = f;
}

size_t tearDownFilters(void)
{
    freeTelvoFilterList = nullptr;
    freeFilterDeferralList = nullptr;
    return deallocate(FILTER_ARENA);
}

size_t setupFilters(void) { return tearDownFilters(); }

/* ---- the registry's rows ---- */

const TelvoPropertyData countingFilterProperties[] = {
    {"CountingFilterStartTime", setTelvoFilterStartTime, getTelvoFilterStartTime},
    {"CountingFilterEndTime", setTelvoFilterEndTime, getTelvoFilterEndTime},
    {"CountingFilterInputEvent", setTelvoFilterInputEvent, getTelvoFilterInputEvent},
    {"CountingFilterOutputEvent", setTelvoFilterOutputEvent, getTelvoFilterOutputEvent},
    {"CountingFilterCount", setCountingFilterCount, getCountingFilterCount},
    {"CountingFilterCycleCount", setCountingFilterCycleCount, getCountingFilterCycleCount},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData durationFilterProperties[] = {
    {"DurationFilterStartTime", setTelvoFilterStartTime, getTelvoFilterStartTime},
    {"DurationFilterEndTime", setTelvoFilterEndTime, getTelvoFilterEndTime},
    {"DurationFilterInputEvent", setTelvoFilterInputEvent, getTelvoFilterInputEvent},
    {"DurationFilterOutputEvent", setTelvoFilterOutputEvent, getTelvoFilterOutputEvent},
    {"DurationFilterDurationInMilliseconds", setDurationFilterDurationInMilliseconds,
     getDurationFilterDurationInMilliseconds},
    {nullptr, nullptr, nullptr},
};

const TelvoPropertyData gateFilterProperties[] = {
    {"GateFilterStartTime", setTelvoFilterStartTime, getTelvoFilterStartTime},
    {"GateFilterEndTime", setTelvoFilterEndTime, getTelvoFilterEndTime},
    {"GateFilterInputEvent", setTelvoFilterInputEvent, getTelvoFilterInputEvent},
    {"GateFilterOutputEvent", setTelvoFilterOutputEvent, getTelvoFilterOutputEvent},
    {"GateFilterOpenEvent", setGateFilterOpenEvent, getGateFilterOpenEvent},
    {"GateFilterCloseEvent", setGateFilterCloseEvent, getGateFilterCloseEvent},
    {"GateFilterInitialState", setGateFilterInitialState, getGateFilterInitialState},
    {nullptr, nullptr, nullptr},
};
