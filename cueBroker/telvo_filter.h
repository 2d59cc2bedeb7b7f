/* Filters of cueBroker: configured objects that listen to one input event during a time window
 * and post an output event by their class's rule. CountingFilter posts on every Count-th input
 * of a cycle, DurationFilter a fixed delay after each input, GateFilter passes inputs only
 * between an open and a close event. Records live in the filter arena and are recycled through
 * one free list shared by all three classes. All of it runs on the dispatcher's thread. */
#ifndef CUEBROKER_TELVO_FILTER_H
#define CUEBROKER_TELVO_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include "proputil.h"
#include "telvo_objects.h"

#define TELVO_FILTER_CATEGORY "com.telvo.rova.cueBroker.Filter"
#define TELVO_UNUSED_FILTERS_CATEGORY "com.telvo.rova.cueBroker.Filter.unusedFilters"

#define COUNTING_FILTER_CLASS "com.telvo.rova.cueBroker.Filter.CountingFilter"
#define DURATION_FILTER_CLASS "com.telvo.rova.cueBroker.Filter.DurationFilter"
#define GATE_FILTER_CLASS "com.telvo.rova.cueBroker.Filter.GateFilter"

/* Rows for the registry's class table, each ended by a row without a name. */
extern const TelvoPropertyData countingFilterProperties[];
extern const TelvoPropertyData durationFilterProperties[];
extern const TelvoPropertyData gateFilterProperties[];

/* Constructors: a record with the class's defaults (the object name is not kept). */
void *countingFilterConstructor(const char *objectName);
void *durationFilterConstructor(const char *objectName);
void *gateFilterConstructor(const char *objectName);

/* Activators: the class's checks, then a timer at StartTime (an unset one becomes
 * now + 512..767 ms). */
void activateCountingFilter(void *filter);
void activateDurationFilter(void *filter);
void activateGateFilter(void *filter);
void activateTelvoFilter(void *filter);

/* Shared by the three classes (the property names differ by class). */
void setTelvoFilterStartTime(void *filter, const char *text);
const char *getTelvoFilterStartTime(void *filter);
void setTelvoFilterEndTime(void *filter, const char *text);
const char *getTelvoFilterEndTime(void *filter);
void setTelvoFilterInputEvent(void *filter, const char *text);
const char *getTelvoFilterInputEvent(void *filter);
void setTelvoFilterOutputEvent(void *filter, const char *text);
const char *getTelvoFilterOutputEvent(void *filter);

void setCountingFilterCount(void *filter, const char *text);
const char *getCountingFilterCount(void *filter);
void setCountingFilterCycleCount(void *filter, const char *text);
const char *getCountingFilterCycleCount(void *filter);

void setDurationFilterDurationInMilliseconds(void *filter, const char *text);
const char *getDurationFilterDurationInMilliseconds(void *filter);

void setGateFilterOpenEvent(void *filter, const char *text);
const char *getGateFilterOpenEvent(void *filter);
void setGateFilterCloseEvent(void *filter, const char *text);
const char *getGateFilterCloseEvent(void *filter);
void setGateFilterInitialState(void *filter, const char *text);
const char *getGateFilterInitialState(void *filter);

/* Outputs posted so far; INVALID_COUNT once the record is released. */
uint32_t getTelvoFilterOutputCounter(void *filter);

/* A shut-down filter is released by a timer 744..999 ms later. */
void freeTelvoFilter(void *filter);
/* Puts the record on the free list (once: a second release is only reported). */
void releaseTelvoFilter(void *filter);

/* Empty the free list and release the filter arena; return the bytes released. Every timer
 * and subscription of a filter must be gone first (the dispatcher shut down). */
size_t tearDownFilters(void);
size_t setupFilters(void);

#endif
