/* Triggers of cueBroker: configured objects that turn stimuli from outside the event library
 * into its events. DtmfTrigger posts its output event when the DTMF detection daemon reports a
 * tone sequence, TimeTrigger posts once at a given time, MessageTrigger posts when a given raw
 * text arrives on the library queue. Records live in the trigger arena and are released by a
 * timer after their last action. Everything runs on the dispatcher's thread. */
#ifndef CUEBROKER_TELVO_TRIGGER_H
#define CUEBROKER_TELVO_TRIGGER_H

#include <stdint.h>

#include "proputil.h"

#define DTMF_TRIGGER_CLASS "com.telvo.rova.cueBroker.Trigger.DtmfTrigger"
#define TIME_TRIGGER_CLASS "com.telvo.rova.cueBroker.Trigger.TimeTrigger"
#define MESSAGE_TRIGGER_CLASS "com.telvo.rova.cueBroker.Trigger.MessageTrigger"

#define TELVO_TRIGGER_CATEGORY "com.telvo.rova.cueBroker.Trigger"
#define UNUSED_TRIGGERS_CATEGORY "com.telvo.rova.cueBroker.Filter.unusedTriggers"
#define DTMF_TEAR_DOWN_CATEGORY "com.telvo.rova.cueBroker.Trigger.tearDownActivatedDtmfTriggers"

/* Constructors take the object's name and ignore it; each returns a new record with the
 * class's defaults. */
void *dtmfTriggerConstructor(const char *objectName);
void *timeTriggerConstructor(const char *objectName);
void *messageTriggerConstructor(const char *objectName);

/* A trigger whose output event or another required text is missing logs its assertions,
 * stays idle and is released by its timer. */
void activateDtmfTrigger(void *object);
void activateTimeTrigger(void *object);
void activateMessageTrigger(void *object);

/* Stops the running DTMF triggers at the daemon (5, 8, 2 once per device), forgets the
 * registry and the free list and releases the trigger arena. Run after the dispatcher's
 * shutdown: nothing may still be subscribed with a trigger record. */
void tearDownTriggers(void);
/* tearDownTriggers, then an empty registry of running DTMF triggers. */
void setupTriggers(void);

/* Property accessors (texts in, interned texts out). */
void setTelvoTriggerOutputEvent(void *object, const char *text);
const char *getTelvoTriggerOutputEvent(void *object);

void setDtmfTriggerStartTime(void *object, const char *text);
const char *getDtmfTriggerStartTime(void *object);
void setDtmfTriggerEndTime(void *object, const char *text);
const char *getDtmfTriggerEndTime(void *object);
void setDtmfTriggerDevice(void *object, const char *text);
const char *getDtmfTriggerDevice(void *object);
void setDtmfTriggerToneSequence(void *object, const char *text);
const char *getDtmfTriggerToneSequence(void *object);
void setDtmfTriggerSampleRate(void *object, const char *text);
const char *getDtmfTriggerSampleRate(void *object);
void setDtmfTriggerGoertzelSampleDurationInMicroseconds(void *object, const char *text);
const char *getDtmfTriggerGoertzelSampleDurationInMicroseconds(void *object);
void setDtmfTriggerMinimumToneDurationInMilliseconds(void *object, const char *text);
const char *getDtmfTriggerMinimumToneDurationInMilliseconds(void *object);
void setDtmfTriggerMinimumInterToneDurationInMilliseconds(void *object, const char *text);
const char *getDtmfTriggerMinimumInterToneDurationInMilliseconds(void *object);
void setDtmfTriggerMaximumToneSequenceDurationInMilliseconds(void *object, const char *text);
const char *getDtmfTriggerMaximumToneSequenceDurationInMilliseconds(void *object);

void setTimeTriggerTriggerTime(void *object, const char *text);
const char *getTimeTriggerTriggerTime(void *object);

void setMessageTriggerTriggerMessage(void *object, const char *text);
const char *getMessageTriggerTriggerMessage(void *object);
void setMessageTriggerTriggerThreshold(void *object, const char *text);
const char *getMessageTriggerTriggerThreshold(void *object);

/* Rows for the registry's class table, ended by a row without a name. */
extern const TelvoPropertyData dtmfTriggerProperties[];
extern const TelvoPropertyData timeTriggerProperties[];
extern const TelvoPropertyData messageTriggerProperties[];

/* Outputs posted so far; INVALID_COUNT once the record is released. */
uint32_t getTelvoTriggerOutputCount(void *object);
/* Members of the registry of running DTMF triggers (0 when it has none). */
int32_t activatedDtmfTriggerCount(void);

#endif
