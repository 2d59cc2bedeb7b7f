/* POSIX message queues of cueBroker: the library queue of the dispatcher, the queues that
 * sinks post to or flush and the DTMF daemon's queue. A call succeeds, reports a time-out as
 * 0, or ends the program through the fatal log; a message too long for a queue that another
 * program created is the one error reported back (as an undeliverable post). */
#ifndef CUEBROKER_TELVOMQ_H
#define CUEBROKER_TELVOMQ_H

#include <mqueue.h>
#include <stddef.h>
#include "telvo_time.h"

/* Attributes of a queue this program creates. */
enum {
    TELVO_MQ_MAX_MESSAGES = 32,
    TELVO_MQ_MESSAGE_SIZE = 8192,
    TELVO_MQ_PRIORITY = 1,
};

#define TELVO_MQ_CATEGORY "com.telvo.rova.cueBroker.TelvoMessageQueue"

/* Outcome of a send or receive that may not complete. */
enum TelvoMqStatus {
    TELVO_MQ_DONE = 0,
    TELVO_MQ_TIMED_OUT = 1,     /* deadline passed, or a signal ended the wait */
    TELVO_MQ_UNDELIVERABLE = 2, /* longer than the queue's message size */
};

mqd_t openTelvoMessageQueue(const char *name);
int closeTelvoMessageQueue(mqd_t queue);
int removeTelvoMessageQueue(const char *name);

/* Waits while the queue is full. Returns the length, or 0 when the message is longer than
 * the queue takes (logged as an assertion). */
int sendMessageOnTelvoMessageQueue(mqd_t queue, const void *bytes, int length);
/* Returns the length, or 0 on time-out, on a signal or when the message does not fit. */
int timedSendMessageOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, const void *bytes, int length);
/* The same, telling a time-out from a message the queue can never take. */
enum TelvoMqStatus timedSendOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, const void *bytes,
                                                int length);

/* Returns the message size (waits for a message). */
int receiveMessageOnTelvoMessageQueue(mqd_t queue, void *buffer, int size);
/* Returns the message size, or 0 on time-out or signal. */
int timedReceiveMessageOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, void *buffer, int size);
/* Returns the message size (0 for an empty message), or -1 on time-out or signal. A deadline
 * in the past takes a waiting message without ever waiting. */
int timedReceiveOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, void *buffer, int size);

int numberOfMessagesOnTelvoMessageQueue(mqd_t queue);
/* Drops at most the messages waiting when it starts; never waits (another reader may take
 * some of them meanwhile). */
void flushTelvoMessageQueue(mqd_t queue);

void translateError(int error, char *buffer, size_t size);

#endif
