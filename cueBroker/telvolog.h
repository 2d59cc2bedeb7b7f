/* Assertions of the event library: an assertion logs and goes on, a weak assertion logs at
 * most once per category every 300 seconds and counts every occurrence, a fatal assertion logs
 * and ends the process with status 1. */
#ifndef CUEBROKER_TELVOLOG_H
#define CUEBROKER_TELVOLOG_H

#include <log4c.h>
#include <stdarg.h>
#include <stddef.h>

#include "telvo_time.h"

#define SUBSYSTEM_PREFIX "com.telvo.rova."
#define ASSERT_PREFIX "com.telvo.rova.assert."
#define FATAL_PREFIX "com.telvo.rova.error."
#define OPERATIONS_PREFIX "com.telvo.rova.ops."

/* log4c priorities the library uses */
#define TELVO_FATAL_PRIORITY LOG4C_PRIORITY_FATAL     /* 0 */
#define TELVO_ASSERT_PRIORITY LOG4C_PRIORITY_ERROR    /* 300 */
#define TELVO_WEAK_PRIORITY LOG4C_PRIORITY_WARN       /* 400 */
#define TELVO_INFO_PRIORITY LOG4C_PRIORITY_INFO       /* 600 */
#define TELVO_DEBUG_PRIORITY LOG4C_PRIORITY_DEBUG     /* 700 */
#define TELVO_TRACE_PRIORITY LOG4C_PRIORITY_TRACE     /* 800 */

/* Seconds between two written lines of one weak-assertion category. */
#define WEAK_ASSERTION_INTERVAL 300

/* condition true: returns it. Otherwise logs at 300 in ASSERT_PREFIX + the module category
 * (its SUBSYSTEM_PREFIX removed) and returns 0. */
int assertLog(int condition, const char *moduleCategory, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int assertLogV(int condition, const char *moduleCategory, const char *format, va_list args);
/* condition false: the rate-limited write at 400 in the category built as for assertLog. */
int weakAssertLog(int condition, const char *moduleCategory, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* condition false: logs at 0 in FATAL_PREFIX + the module category and exits with status 1. */
int fatalLog(int condition, const char *moduleCategory, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void weakLoggingWithVariadicArgumentList(const char *category, int priority, const char *format, va_list args);
/* "Occurrence Count %d" per weak-assertion category, in creation order; then forgets them and
 * releases the log arena. */
void logWeakAssertions(void);

void *telvoLogAllocate(size_t size);
void telvoLogFree(void *memory);
char *stringCopy(const char *text);

/* The clock the rate limit reads (the real-time clock unless replaced, for tests). Returns the
 * previous one; null puts the real-time clock back. */
typedef TelvoTime (*TelvoLogClock)(void);
TelvoLogClock setTelvoLogClock(TelvoLogClock clock);

#endif
