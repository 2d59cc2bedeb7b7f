/* What the configured objects of cueBroker (filters, triggers, sinks) share: the marker words of
 * their records and the times they compute from the clock. */
#ifndef CUEBROKER_TELVO_OBJECTS_H
#define CUEBROKER_TELVO_OBJECTS_H

#include <stdint.h>

#include "telvo_time.h"

#define INVALID_COUNT 0x811c9dc5u
#define VERY_LARGE_COUNT 0x811c9dc5u
#define GATE_OPEN 0x811c9dc5u
#define GATE_CLOSED 0x4581d3c5u
#define MORE_THAN_ONE_BILLION 0x4581d3c5

/* A start time nobody set: now + 512 ms + random(0..255) ms. */
TelvoTime getDefaultFilterOrTriggerStartTime(void);
/* When a shut-down filter or trigger is released: now + 744 ms + random(0..255) ms. */
TelvoTime getFilterTriggerSinkJiffy(void);
/* now + a number of milliseconds (may be negative). */
TelvoTime telvoTimeFromNow(int32_t milliseconds);

#endif
