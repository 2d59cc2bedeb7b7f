#include "telvomq.h"

#include "telvolog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

namespace {

const char kCategory[] = TELVO_MQ_CATEGORY;

/* The system's error text, for the fatal lines. */
const char *errorText(int error, char *buffer, size_t size)
{
    translateError(error, buffer, size);
    return buffer;
}

/* A deadline that has passed already: the timed calls then take or leave at once. */
const TelvoTime kPast = {0, 0};

struct timespec toTimespec(const TelvoTime &t)
{
    struct timespec ts;
    ts.tv_sec = t.seconds;
    ts.tv_nsec = t.nanoseconds;
    return ts;
}

} // namespace

void translateError(int error, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    const char *text = strerrordesc_np(error);
    if (text)
        snprintf(buffer, size, "%s", text);
    else
        snprintf(buffer, size, "Could not translate the error : %d", error);
}

mqd_t openTelvoMessageQueue(const char *name)
{
    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = TELVO_MQ_MAX_MESSAGES;
    attr.mq_msgsize = TELVO_MQ_MESSAGE_SIZE;
    mqd_t q = mq_open(name, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR, &attr);
    if (q == (mqd_t)-1) {
        char e[256];
        fatalLog(0, kCategory, "Could not create the message queue %s - %s", name ? name : "(null)",
                 errorText(errno, e, sizeof e));
    }
    return q;
}

int closeTelvoMessageQueue(mqd_t queue)
{
    if (mq_close(queue) != 0) {
        char e[256];
        fatalLog(0, kCategory, "Could not close the message queue - %s", errorText(errno, e, sizeof e));
    }
    return 0;
}

int removeTelvoMessageQueue(const char *name)
{
    if (mq_unlink(name) != 0) {
        char e[256];
        fatalLog(0, kCategory, "Could not remove the message queue %s - %s", name ? name : "(null)",
                 errorText(errno, e, sizeof e));
    }
    return 0;
}

/* A message longer than the queue's message size can only come from a queue another program
 * made smaller: the post is lost, the program goes on. */
static void reportUndeliverable(int error)
{
    char e[256];
    assertLog(0, kCategory, "Could not write into the message queue - %s", errorText(error, e, sizeof e));
}

int sendMessageOnTelvoMessageQueue(mqd_t queue, const void *bytes, int length)
{
    if (mq_send(queue, (const char *)bytes, (size_t)length, TELVO_MQ_PRIORITY) != 0) {
        int err = errno;
        if (err == EMSGSIZE) {
            reportUndeliverable(err);
            return 0;
        }
        char e[256];
        fatalLog(0, kCategory, "Could not write into the message queue - %s", errorText(err, e, sizeof e));
    }
    return length;
}

enum TelvoMqStatus timedSendOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, const void *bytes,
                                                int length)
{
    const struct timespec until = toTimespec(*deadline);
    if (mq_timedsend(queue, (const char *)bytes, (size_t)length, TELVO_MQ_PRIORITY, &until) == 0)
        return TELVO_MQ_DONE;
    int err = errno;
    if (err == ETIMEDOUT || err == EINTR || err == EAGAIN)
        return TELVO_MQ_TIMED_OUT;
    if (err == EMSGSIZE) {
        reportUndeliverable(err);
        return TELVO_MQ_UNDELIVERABLE;
    }
    char e[256];
    fatalLog(0, kCategory, "Could not write into the message queue - %s", errorText(err, e, sizeof e));
    return TELVO_MQ_UNDELIVERABLE;
}

int timedSendMessageOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, const void *bytes, int length)
{
    return timedSendOnTelvoMessageQueue(queue, deadline, bytes, length) == TELVO_MQ_DONE ? length : 0;
}

/* One receive; timed when `deadline` is given. Returns the size, or -1 on time-out. */
static int receiveOne(mqd_t queue, const TelvoTime *deadline, void *buffer, int size)
{
    char privateBuffer[TELVO_MQ_MESSAGE_SIZE];
    const bool small = size < TELVO_MQ_MESSAGE_SIZE;
    char *into = small ? privateBuffer : (char *)buffer;
    const size_t intoSize = small ? sizeof privateBuffer : (size_t)size;
    struct timespec until;
    if (deadline)
        until = toTimespec(*deadline);
    ssize_t n = deadline ? mq_timedreceive(queue, into, intoSize, nullptr, &until)
                         : mq_receive(queue, into, intoSize, nullptr);
    if (n < 0) {
        int err = errno;
        if (deadline && (err == ETIMEDOUT || err == EINTR || err == EAGAIN))
            return -1;
        char e[256];
        fatalLog(0, kCategory, "Could not read from the message queue - %s", errorText(err, e, sizeof e));
        return -1;
    }
    if (n > size) {
        fatalLog(0, kCategory, "Could not copy the message of size %d into the passed message buffer of size %d",
                 (int)n, size);
        return -1;
    }
    if (small)
        memcpy(buffer, privateBuffer, (size_t)n);
    return (int)n;
}

int receiveMessageOnTelvoMessageQueue(mqd_t queue, void *buffer, int size)
{
    return receiveOne(queue, nullptr, buffer, size);
}

int timedReceiveOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, void *buffer, int size)
{
    return receiveOne(queue, deadline, buffer, size);
}

int timedReceiveMessageOnTelvoMessageQueue(mqd_t queue, const TelvoTime *deadline, void *buffer, int size)
{
    int n = receiveOne(queue, deadline, buffer, size);
    return n < 0 ? 0 : n;
}

int numberOfMessagesOnTelvoMessageQueue(mqd_t queue)
{
    struct mq_attr attr;
    if (mq_getattr(queue, &attr) != 0) {
        char e[256];
        fatalLog(0, kCategory, "Could not get the attributes from the message queue - %s",
                 errorText(errno, e, sizeof e));
        return 0;
    }
    return (int)attr.mq_curmsgs;
}

void flushTelvoMessageQueue(mqd_t queue)
{
    struct mq_attr attr;
    if (mq_getattr(queue, &attr) != 0) {
        char e[256];
        fatalLog(0, kCategory, "Could not get the attributes from the message queue - %s",
                 errorText(errno, e, sizeof e));
        return;
    }
    /* The messages are dropped unread, so a queue that another program made for messages
     * longer than ours is flushed through a buffer of its own size: the system refuses any
     * receive into a smaller one. */
    std::vector<char> larger;
    char buffer[TELVO_MQ_MESSAGE_SIZE];
    char *into = buffer;
    int size = (int)sizeof buffer;
    if (attr.mq_msgsize > TELVO_MQ_MESSAGE_SIZE) {
        larger.resize((size_t)attr.mq_msgsize);
        into = larger.data();
        size = (int)attr.mq_msgsize;
    }
    /* Counted once; each take is one that does not wait, so a message that another reader
     * took meanwhile only ends the flush early. */
    for (long waiting = attr.mq_curmsgs; waiting > 0; --waiting)
        if (receiveOne(queue, &kPast, into, size) < 0)
            break;
}
