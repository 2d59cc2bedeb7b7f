#include "stringutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "arena_allocation.h"
#include "hash_set.h"

namespace {

HashSet *stringHashSet;

uint32_t stringHash(const void *element)
{
    const char *s = static_cast<const char *>(element);
    return fnvHash32(s, strlen(s));
}

int stringEqual(const void *a, const void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

const long NANOSECONDS_PER_SECOND = 1000000000L;

ParseTimeClock parseTimeClock = readTelvoRealTimeClock;

} // namespace

const char *stringDuplicate(const char *text)
{
    if (!text)
        return nullptr;
    if (!stringHashSet) {
        uint32_t previous = setCurrentArena(INTERNED_STRINGS_ARENA);
        stringHashSet = createHashSet(stringHash, stringEqual);
        setCurrentArena(previous);
    }
    const char *stored = static_cast<const char *>(getFromHashSet(stringHashSet, text));
    if (stored)
        return stored;
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(allocate(n, INTERNED_STRINGS_ARENA));
    memcpy(copy, text, n);
    putIntoHashSet(stringHashSet, copy);
    return copy;
}

void stringFree(const char *) {}

const char *integerToString(int32_t value)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%d", (int)value);
    return stringDuplicate(buffer);
}

int32_t parseBoolean(const char *text)
{
    if (!text)
        return 0;
    if (strncmp(text, "true", 4) == 0)
        return 1;
    return atoi(text);
}

const char *booleanToString(int32_t flag) { return stringDuplicate(flag ? "true" : "false"); }

void parseTime(const char *text, TelvoTime *out)
{
    TelvoTime now = parseTimeClock();
    time_t nowSeconds = now.seconds;
    struct tm start;
    localtime_r(&nowSeconds, &start);
    struct tm fields = start;
    long nanoseconds = 0;
    out->nanoseconds = 0;
    time_t converted;
    if (!text)
        text = "";
    if (text[0] == '+') {
        sscanf(text + 1, "%d:%d:%d.%ld", &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &nanoseconds);
        /* A duration: both ends keep one daylight-saving flag, and the second end is midnight of
         * the same starting day (not of the day the first end rolled over to), so that 30 hours
         * stay 30 hours. */
        converted = mktime(&fields);
        if (converted != (time_t)-1) {
            struct tm midnight = start;
            midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
            time_t base = mktime(&midnight);
            if (base == (time_t)-1) {
                converted = base;
            } else {
                long long total = (long long)(converted - base) + now.seconds;
                long long ns = (long long)nanoseconds + now.nanoseconds;
                total += ns / NANOSECONDS_PER_SECOND;
                ns %= NANOSECONDS_PER_SECOND;
                if (ns < 0) {
                    ns += NANOSECONDS_PER_SECOND;
                    total--;
                }
                out->seconds = (int32_t)total;
                out->nanoseconds = (int32_t)ns;
            }
        }
    } else {
        if (strchr(text, 'T')) {
            int year = fields.tm_year + 1900, month = fields.tm_mon + 1;
            sscanf(text, "%4d-%2d-%2dT%d:%d:%d.%ld", &year, &month, &fields.tm_mday, &fields.tm_hour,
                   &fields.tm_min, &fields.tm_sec, &nanoseconds);
            fields.tm_year = year - 1900;
            fields.tm_mon = month - 1;
        } else {
            sscanf(text, "%d:%d:%d.%ld", &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &nanoseconds);
        }
        /* The daylight-saving flag of the given date and time, not of today's clock. */
        fields.tm_isdst = -1;
        converted = mktime(&fields);
        if (converted != (time_t)-1) {
            out->seconds = (int32_t)converted;
            out->nanoseconds = (int32_t)nanoseconds;
        }
    }
    if (converted == (time_t)-1)
        *out = now;
}

ParseTimeClock setParseTimeClock(ParseTimeClock clock)
{
    ParseTimeClock previous = parseTimeClock;
    parseTimeClock = clock ? clock : readTelvoRealTimeClock;
    return previous;
}

const char *timeToString(TelvoTime time)
{
    time_t seconds = time.seconds;
    struct tm t;
    localtime_r(&seconds, &t);
    char buffer[64];
    if (time.nanoseconds <= 0)
        snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    else
        snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%ld", t.tm_hour, t.tm_min, t.tm_sec, (long)time.nanoseconds);
    return stringDuplicate(buffer);
}

const char *deltaTimeToString(TelvoTime time)
{
    time_t seconds = time.seconds;
    struct tm t;
    gmtime_r(&seconds, &t);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "+%02d:%02d:%02d.%ld", t.tm_hour, t.tm_min, t.tm_sec, (long)time.nanoseconds);
    return stringDuplicate(buffer);
}

const char *dateTimeToString(TelvoTime time)
{
    time_t seconds = time.seconds;
    struct tm t;
    localtime_r(&seconds, &t);
    char buffer[96];
    if (time.nanoseconds <= 0)
        snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    else
        snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%ld", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (long)time.nanoseconds);
    return stringDuplicate(buffer);
}
