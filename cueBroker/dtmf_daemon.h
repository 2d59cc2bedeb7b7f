/* The record cueBroker exchanges with the DTMF detection daemon: requests on "/dtmf.daemon",
 * tone reports (type 9) on the queue a request names. 92 bytes, host (little-endian) integers,
 * each text NUL-terminated inside its 20-byte field with the rest of the field zero. */
#ifndef CUEBROKER_DTMF_DAEMON_H
#define CUEBROKER_DTMF_DAEMON_H

#include <stddef.h>
#include <stdint.h>

#define DTMF_DAEMON_QUEUE_NAME "/dtmf.daemon"
#define DTMF_DAEMON_NAME_FIELD_SIZE 20
#define DTMF_DAEMON_RECORD_SIZE 92

enum DtmfDaemonMessageType : uint32_t {
    DTMF_INITIALIZE_DEVICE = 1,
    DTMF_DEINITIALIZE_DEVICE = 2,
    DTMF_SET_GOERTZEL_SAMPLE_DURATION = 3,
    DTMF_START = 4,
    DTMF_STOP = 5,
    DTMF_REGISTER_TONES = 6,
    DTMF_DEREGISTER_TONES = 7,
    DTMF_DEREGISTER_TONES_FOR_DEVICE = 8,
    DTMF_TONE_RECEIVED = 9,
};

struct DtmfDaemonMessage {
    uint32_t type;
    char deviceName[DTMF_DAEMON_NAME_FIELD_SIZE];
    int32_t sampleRate;
    int32_t goertzelSampleDurationInMicroseconds;
    int32_t minimumInterToneDurationInMilliseconds;
    int32_t minimumToneDurationInMilliseconds;
    int32_t maximumToneSequenceDurationInMilliseconds;
    char toneSequence[DTMF_DAEMON_NAME_FIELD_SIZE];
    char applicationQueueName[DTMF_DAEMON_NAME_FIELD_SIZE];
    /* type 9 only: when the sequence was heard (gettimeofday) */
    uint32_t timeSeconds;
    uint32_t timeMicroseconds;
};

static_assert(sizeof(DtmfDaemonMessage) == DTMF_DAEMON_RECORD_SIZE, "the daemon record is 92 bytes");
static_assert(offsetof(DtmfDaemonMessage, type) == 0, "type at 0");
static_assert(offsetof(DtmfDaemonMessage, deviceName) == 4, "device at 4");
static_assert(offsetof(DtmfDaemonMessage, sampleRate) == 24, "sample rate at 24");
static_assert(offsetof(DtmfDaemonMessage, goertzelSampleDurationInMicroseconds) == 28, "Goertzel duration at 28");
static_assert(offsetof(DtmfDaemonMessage, minimumInterToneDurationInMilliseconds) == 32, "inter-tone at 32");
static_assert(offsetof(DtmfDaemonMessage, minimumToneDurationInMilliseconds) == 36, "tone at 36");
static_assert(offsetof(DtmfDaemonMessage, maximumToneSequenceDurationInMilliseconds) == 40, "sequence at 40");
static_assert(offsetof(DtmfDaemonMessage, toneSequence) == 44, "tone sequence at 44");
static_assert(offsetof(DtmfDaemonMessage, applicationQueueName) == 64, "application queue at 64");
static_assert(offsetof(DtmfDaemonMessage, timeSeconds) == 84, "seconds at 84");
static_assert(offsetof(DtmfDaemonMessage, timeMicroseconds) == 88, "microseconds at 88");

/* Copies at most 19 characters of `text` (null: none) into a 20-byte field, NUL-terminated and
 * zero-filled; never writes past the field. */
inline void copyDtmfDaemonField(char (&field)[DTMF_DAEMON_NAME_FIELD_SIZE], const char *text)
{
    size_t i = 0;
    if (text)
        for (; i + 1 < DTMF_DAEMON_NAME_FIELD_SIZE && text[i]; ++i)
            field[i] = text[i];
    for (; i < DTMF_DAEMON_NAME_FIELD_SIZE; ++i)
        field[i] = '\0';
}

#endif
