#include "telvolog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uthash.h>

#include "arena_allocation.h"
#include "tvo_log.h"

namespace {

const size_t CATEGORY_BUFFER_SIZE = 8192;

/* One per category that has had a weak assertion; kept in creation order by uthash. */
struct WeakAssertRecord {
    const char *category;
    TelvoTime nextAllowed;
    int32_t count;
    UT_hash_handle hh;
};

WeakAssertRecord *loggedAsserts;
TelvoLogClock logClock = readTelvoRealTimeClock;

/* prefix + the module category without its leading SUBSYSTEM_PREFIX, cut to 8191 characters */
void buildCategory(char *buffer, const char *prefix, const char *moduleCategory)
{
    const size_t subsystemLength = sizeof(SUBSYSTEM_PREFIX) - 1;
    if (!moduleCategory)
        moduleCategory = "";
    if (strncmp(moduleCategory, SUBSYSTEM_PREFIX, subsystemLength) == 0)
        moduleCategory += subsystemLength;
    snprintf(buffer, CATEGORY_BUFFER_SIZE, "%s%s", prefix, moduleCategory);
}

bool isAfter(TelvoTime a, TelvoTime b)
{
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

} // namespace

int assertLogV(int condition, const char *moduleCategory, const char *format, va_list args)
{
    if (condition)
        return condition;
    char category[CATEGORY_BUFFER_SIZE];
    buildCategory(category, ASSERT_PREFIX, moduleCategory);
    log4c_category_vlog(tvo_log_category(category), TELVO_ASSERT_PRIORITY, format, args);
    return condition;
}

int assertLog(int condition, const char *moduleCategory, const char *format, ...)
{
    if (condition)
        return condition;
    va_list args;
    va_start(args, format);
    assertLogV(condition, moduleCategory, format, args);
    va_end(args);
    return condition;
}

int weakAssertLog(int condition, const char *moduleCategory, const char *format, ...)
{
    if (condition)
        return condition;
    char category[CATEGORY_BUFFER_SIZE];
    buildCategory(category, ASSERT_PREFIX, moduleCategory);
    va_list args;
    va_start(args, format);
    weakLoggingWithVariadicArgumentList(category, TELVO_WEAK_PRIORITY, format, args);
    va_end(args);
    return condition;
}

int fatalLog(int condition, const char *moduleCategory, const char *format, ...)
{
    if (condition)
        return condition;
    char category[CATEGORY_BUFFER_SIZE];
    buildCategory(category, FATAL_PREFIX, moduleCategory);
    va_list args;
    va_start(args, format);
    log4c_category_vlog(tvo_log_category(category), TELVO_FATAL_PRIORITY, format, args);
    va_end(args);
    exit(1);
}

void weakLoggingWithVariadicArgumentList(const char *category, int priority, const char *format, va_list args)
{
    WeakAssertRecord *record = nullptr;
    HASH_FIND_STR(loggedAsserts, category, record);
    if (!record) {
        record = static_cast<WeakAssertRecord *>(telvoLogAllocate(sizeof(WeakAssertRecord)));
        memset(record, 0, sizeof(*record));
        record->category = stringCopy(category);
        HASH_ADD_KEYPTR(hh, loggedAsserts, record->category, strlen(record->category), record);
    }
    TelvoTime now = logClock();
    if (record->count > 0 && !isAfter(now, record->nextAllowed)) {
        record->count++;
        return;
    }
    record->nextAllowed = now;
    record->nextAllowed.seconds += WEAK_ASSERTION_INTERVAL;
    log4c_category_vlog(tvo_log_category(category), priority, format, args);
    record->count++;
}

void logWeakAssertions(void)
{
    for (WeakAssertRecord *r = loggedAsserts; r; r = static_cast<WeakAssertRecord *>(r->hh.next)) {
        log4c_category_t *cat = tvo_log_category(r->category);
        if (log4c_category_is_priority_enabled(cat, TELVO_WEAK_PRIORITY))
            log4c_category_log(cat, TELVO_WEAK_PRIORITY, "Occurrence Count %d", r->count);
    }
    HASH_CLEAR(hh, loggedAsserts);
    deallocate(WEAK_ASSERTION_LOG_ARENA);
}

void *telvoLogAllocate(size_t size) { return allocate(size, WEAK_ASSERTION_LOG_ARENA); }

void telvoLogFree(void *) {}

char *stringCopy(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(telvoLogAllocate(n));
    memcpy(copy, text, n);
    return copy;
}

TelvoLogClock setTelvoLogClock(TelvoLogClock clock)
{
    TelvoLogClock previous = logClock;
    logClock = clock ? clock : readTelvoRealTimeClock;
    return previous;
}
