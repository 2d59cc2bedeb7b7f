/* Interned strings and the conversions between property texts and numbers, booleans and
 * times. Returned texts are interned: kept for the whole program, never freed. */
#ifndef CUEBROKER_STRINGUTIL_H
#define CUEBROKER_STRINGUTIL_H

#include <stdint.h>

#include "telvo_time.h"

/* The stored instance of an equal text, stored first when there is none. */
const char *stringDuplicate(const char *text);
void stringFree(const char *text);
const char *integerToString(int32_t value);
/* 1 when the text begins with "true", else its leading integer (atoi). */
int32_t parseBoolean(const char *text);
const char *booleanToString(int32_t flag);
/* "+h:m:s.ns" (from now), "YYYY-MM-DDTh:m:s.ns" (local) or "h:m:s.ns" (today, local). */
void parseTime(const char *text, TelvoTime *out);
/* The clock parseTime counts from (the real-time clock unless replaced, for tests). Returns the
 * previous one; null puts the real-time clock back. */
typedef TelvoTime (*ParseTimeClock)(void);
ParseTimeClock setParseTimeClock(ParseTimeClock clock);
const char *timeToString(TelvoTime time);
const char *deltaTimeToString(TelvoTime time);
const char *dateTimeToString(TelvoTime time);

#endif
