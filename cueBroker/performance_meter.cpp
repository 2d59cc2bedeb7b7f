#include "performance_meter.h"

#include <stdio.h>
#include <string.h>
#include <uthash.h>

#include "arena_allocation.h"
#include "tvo_log.h"

namespace {

struct PerformanceMetric {
    const char *name;
    int32_t count;
    int32_t maximum;
    int32_t minimum;
    int32_t sum;
    UT_hash_handle hh;
};

const long NANOSECONDS_PER_SECOND = 1000000000L;

PerformanceMeterClock meterClock = readTelvoRealTimeClock;

char *copyName(const char *name)
{
    size_t n = strlen(name) + 1;
    char *copy = static_cast<char *>(performanceMeasureAllocate(n));
    memcpy(copy, name, n);
    return copy;
}

bool isBefore(TelvoTime a, TelvoTime b)
{
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

double inNanoseconds(TelvoTime t) { return (double)t.seconds * 1e9 + (double)t.nanoseconds; }

} // namespace

struct PerformanceMeter {
    const char *name;
    PerformanceMetric *metrics;
    uint32_t occurrences;
    TelvoTime maximum;
    TelvoTime minimum;
    TelvoTime total;
    TelvoTime start;
    UT_hash_handle hh;
};

namespace {
PerformanceMeter *meters;
/* counts the reports: a site's meter from before the last one is gone */
uint32_t meterGeneration = 1;
}

void *performanceMeasureAllocate(size_t size) { return allocate(size, PERFORMANCE_METER_ARENA); }

void performanceMeasureFree(void *) {}

PerformanceMeter *startPerformanceMeter(const char *name)
{
    TelvoTime now = meterClock();
    PerformanceMeter *meter = nullptr;
    HASH_FIND_STR(meters, name, meter);
    if (!meter) {
        meter = static_cast<PerformanceMeter *>(performanceMeasureAllocate(sizeof(PerformanceMeter)));
        memset(meter, 0, sizeof(*meter));
        meter->name = copyName(name);
        HASH_ADD_KEYPTR(hh, meters, meter->name, strlen(meter->name), meter);
    }
    meter->start = now;
    return meter;
}

PerformanceMeter *startPerformanceMeterAtSite(const char *name, PerformanceMeterSite *site)
{
    if (site->generation != meterGeneration || !site->meter) {
        site->meter = startPerformanceMeter(name);
        site->generation = meterGeneration;
        return site->meter;
    }
    site->meter->start = meterClock();
    return site->meter;
}

void registerPerformanceMetric(PerformanceMeter *meter, const char *metricName, int32_t value)
{
    PerformanceMetric *metric = nullptr;
    /* most meters have a single metric: spare the hash */
    if (meter->metrics && strcmp(meter->metrics->name, metricName) == 0)
        metric = meter->metrics;
    else
        HASH_FIND_STR(meter->metrics, metricName, metric);
    if (!metric) {
        metric = static_cast<PerformanceMetric *>(performanceMeasureAllocate(sizeof(PerformanceMetric)));
        memset(metric, 0, sizeof(*metric));
        metric->name = copyName(metricName);
        metric->count = 1;
        metric->maximum = metric->minimum = metric->sum = value;
        HASH_ADD_KEYPTR(hh, meter->metrics, metric->name, strlen(metric->name), metric);
        return;
    }
    if (metric->maximum < value)
        metric->maximum = value;
    else if (value < metric->minimum)
        metric->minimum = value;
    metric->sum += value;
    metric->count++;
}

void stopPerformanceMeter(PerformanceMeter *meter)
{
    TelvoTime now = meterClock();
    TelvoTime elapsed = {now.seconds - meter->start.seconds, now.nanoseconds - meter->start.nanoseconds};
    if (elapsed.nanoseconds < 0) {
        elapsed.nanoseconds += NANOSECONDS_PER_SECOND;
        elapsed.seconds--;
    }
    meter->occurrences++;
    if (meter->occurrences == 1) {
        meter->maximum = meter->minimum = meter->total = elapsed;
        return;
    }
    if (isBefore(meter->maximum, elapsed))
        meter->maximum = elapsed;
    else if (isBefore(elapsed, meter->minimum))
        meter->minimum = elapsed;
    meter->total.seconds += elapsed.seconds;
    meter->total.nanoseconds += elapsed.nanoseconds;
    if (meter->total.nanoseconds > 999999999) {
        meter->total.nanoseconds -= NANOSECONDS_PER_SECOND;
        meter->total.seconds++;
    }
}

void reportMetric(PerformanceMeter *meter)
{
    static const char PREFIX[] = "com.telvo.rova";
    const size_t prefixLength = sizeof(PREFIX) - 1;
    const char *rest = strncmp(meter->name, PREFIX, prefixLength) == 0 ? meter->name + prefixLength : meter->name;
    char category[8192];
    snprintf(category, sizeof category, "com.telvo.rova.perf%s", rest);
    log4c_category_t *cat = tvo_log_category(category);
    const int priority = LOG4C_PRIORITY_INFO;

    log4c_category_log(cat, priority, "Occurrence Count %d", (int)meter->occurrences);
    /* A meter started but never stopped has no time to average: its line shows zeros. */
    double occurrences = meter->occurrences;
    double average = meter->occurrences ? inNanoseconds(meter->total) / occurrences : 0.0;
    const char *unit = "microseconds";
    double divisor = 1e3;
    if (average > 1e9) {
        unit = "seconds";
        divisor = 1e9;
    } else if (average > 1e6) {
        unit = "milliseconds";
        divisor = 1e6;
    }
    log4c_category_log(cat, priority, "Elapsed time (in %s) : Max %.3f, Min %.3f, Avg %.3f", unit,
                       inNanoseconds(meter->maximum) / divisor, inNanoseconds(meter->minimum) / divisor,
                       average / divisor);
    for (PerformanceMetric *m = meter->metrics; m; m = static_cast<PerformanceMetric *>(m->hh.next))
        log4c_category_log(cat, priority, "%s : Max %.3f, Min %.3f, Avg %.3f", m->name, (double)m->maximum,
                           (double)m->minimum, meter->occurrences ? (double)m->sum / occurrences : 0.0);
}

void logPerformance(void)
{
    for (PerformanceMeter *m = meters; m; m = static_cast<PerformanceMeter *>(m->hh.next))
        reportMetric(m);
    for (PerformanceMeter *m = meters; m; m = static_cast<PerformanceMeter *>(m->hh.next))
        HASH_CLEAR(hh, m->metrics);
    HASH_CLEAR(hh, meters);
    meterGeneration++;
    deallocate(PERFORMANCE_METER_ARENA);
}

PerformanceMeterClock setPerformanceMeterClock(PerformanceMeterClock clock)
{
    PerformanceMeterClock previous = meterClock;
    meterClock = clock ? clock : readTelvoRealTimeClock;
    return previous;
}
