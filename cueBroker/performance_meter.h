/* PerformanceMeter: how often and how long named stretches run, with integer metrics, reported
 * per meter at the end of the program. Single thread. */
#ifndef CUEBROKER_PERFORMANCE_METER_H
#define CUEBROKER_PERFORMANCE_METER_H

#include <stddef.h>
#include <stdint.h>

#include "telvo_time.h"

struct PerformanceMeter;

PerformanceMeter *startPerformanceMeter(const char *name);

/* A call site's memory of its meter, so that a start there skips the name lookup until the
 * meters are reported and forgotten. Zero-initialise it (a static of the call site). */
struct PerformanceMeterSite {
    PerformanceMeter *meter;
    uint32_t generation;
};
PerformanceMeter *startPerformanceMeterAtSite(const char *name, PerformanceMeterSite *site);
void registerPerformanceMetric(PerformanceMeter *meter, const char *metricName, int32_t value);
void stopPerformanceMeter(PerformanceMeter *meter);
/* Reports every meter in creation order, forgets them and releases the meter arena. */
void logPerformance(void);
void reportMetric(PerformanceMeter *meter);

void *performanceMeasureAllocate(size_t size);
void performanceMeasureFree(void *memory);

/* The clock the meters read (the real-time clock unless replaced, for tests). Returns the
 * previous one; null puts the real-time clock back. */
typedef TelvoTime (*PerformanceMeterClock)(void);
PerformanceMeterClock setPerformanceMeterClock(PerformanceMeterClock clock);

#endif
