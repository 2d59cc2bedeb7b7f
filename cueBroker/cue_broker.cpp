/* The program cueBroker: start, run, shutdown, interrupt and the test hooks of its configuration
 * (see cue_broker.h). One thread. */
#include "cue_broker.h"

#include "dtmf_daemon.h"
#include "proputil.h"
#include "self_test.h"
#include "telvo_filter.h"
#include "telvo_sink.h"
#include "telvo_trigger.h"
#include "telvogel.h"
#include "telvolog.h"
#include "telvomq.h"
#include "performance_meter.h"
#include "tvo_log.h"

#include <log4c.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef CUE_BROKER_VERSION
#define CUE_BROKER_VERSION "exported"
#endif

namespace {

volatile sig_atomic_t interruptRecorded = 0;
bool flushRunning = false;

void programInterruptHandler(int) { interruptRecorded = 1; }

} // namespace

void operationsLog(const char *category, const char *format, ...)
{
    const int priority = log4c_priority_to_int(OPERATIONS_LOG_PRIORITY);
    if (!log4c_category_is_priority_enabled(log4c_category_get(OPERATIONS_PREFIX), priority))
        return;
    const size_t prefixLength = strlen(SUBSYSTEM_PREFIX);
    if (category && strncmp(category, SUBSYSTEM_PREFIX, prefixLength) == 0)
        category += prefixLength;
    char name[8192];
    snprintf(name, sizeof name, "%s%s", OPERATIONS_PREFIX, category ? category : "");
    va_list args;
    va_start(args, format);
    log4c_category_vlog(log4c_category_get(name), priority, format, args);
    va_end(args);
}

const char *getVersionNumber(void) { return CUE_BROKER_VERSION; }

void shutdownCueBroker(void)
{
    shutdownTelvoEventDispatcher();
    tearDownTriggers();
    tearDownFilters();
}

int instantiateProductionConfiguration(const char *path)
{
    /* The reader reports a file it cannot open and returns: the caller is told too, since such
     * a run would have nothing to do. */
    const bool readable = path && access(path, R_OK) == 0;
    instantiateConfiguration(path, testConfigurationObjectVisitor);
    return readable ? 0 : -1;
}

int instantiateTestConfiguration(const char *path) { return instantiateProductionConfiguration(path); }

const char *getMagicString(void) { return CUE_BROKER_TEST_HOOK_MARKER; }

int isSpecialObject(const char *objectName, const char *className)
{
    if (!objectName || !className)
        return 0;
    const size_t classLength = strlen(className);
    if (strncmp(objectName, className, classLength) != 0)
        return 0;
    const char *marker = getMagicString();
    return strncmp(objectName + classLength, marker, strlen(marker)) == 0;
}

void testConfigurationObjectVisitor(const char *objectName, const char *className)
{
    if (!isSpecialObject(objectName, className))
        return;
    if (strcmp(className, MESSAGE_QUEUE_SINK_CLASS) == 0) {
        void *sink = getNamedTelvoObject(objectName);
        if (!sink)
            return;
        const char *queue = getMessageQueueSinkOutputMessageQueue(sink);
        assertLog(queue && strcmp(queue, TELVO_GEL_QUEUE_NAME) == 0, CUE_BROKER_TESTUTIL_CATEGORY,
                  "Expected the queue name to be %s, got the name as %s", TELVO_GEL_QUEUE_NAME, queue ? queue : "");
        setMessageQueueSinkMessageQueuePostFunction(sink, sendDtmfToneSequence);
    } else if (strcmp(className, MESSAGE_QUEUE_FLUSHER_SINK_CLASS) == 0) {
        void *sink = getNamedTelvoObject(objectName);
        if (!sink)
            return;
        const char *queue = getMessageQueueFlusherSinkFlushMessageQueue(sink);
        assertLog(queue && strcmp(queue, DTMF_DAEMON_QUEUE_NAME) == 0, CUE_BROKER_TESTUTIL_CATEGORY,
                  "Expected the queue name to be %s, got the name as %s", DTMF_DAEMON_QUEUE_NAME, queue ? queue : "");
        setMessageQueueFlusherSinkMessageQueueFlushFunction(sink, flushDtmfMessages);
    } else if (strcmp(className, CONFIGURATION_LOADER_SINK_CLASS) == 0) {
        void *sink = getNamedTelvoObject(objectName);
        if (sink)
            setConfigurationLoaderSinkCreatedObjectsVisitor(sink, testConfigurationObjectVisitor);
    } else if (strcmp(className, DTMF_TRIGGER_CLASS) == 0) {
        flushDtmfMessages(DTMF_DAEMON_QUEUE_NAME);
    }
}

void flushDtmfMessages(const char *queueName)
{
    /* a post inside the flush can dispatch events whose sinks flush again */
    if (flushRunning)
        return;
    flushRunning = true;
    mqd_t queue = openTelvoMessageQueue(queueName);
    parseDtmfMessages(queue);
    closeTelvoMessageQueue(queue);
    flushRunning = false;
}

void sendDtmfToneSequence(const char *queueName, const char *text)
{
    DtmfDaemonMessage m;
    memset(&m, 0, sizeof m);
    m.type = DTMF_TONE_RECEIVED;
    copyDtmfDaemonField(m.deviceName, generateNextDeviceName());
    copyDtmfDaemonField(m.toneSequence, text);
    struct timeval now;
    gettimeofday(&now, nullptr);
    m.timeSeconds = (uint32_t)now.tv_sec;
    m.timeMicroseconds = (uint32_t)now.tv_usec;
    postExternalEventOccurrence(queueName, &m, (int)sizeof m);
    flushDtmfMessages(DTMF_DAEMON_QUEUE_NAME);
}

void installCueBrokerInterruptHandler(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = programInterruptHandler;
    sigemptyset(&action.sa_mask);
    /* no SA_RESTART: the signal ends the dispatcher's timed wait like a time-out */
    sigaction(SIGINT, &action, nullptr);
    setTelvoSafePointHook(cueBrokerInterruptSafePoint);
}

void cueBrokerInterruptSafePoint(void)
{
    if (!interruptRecorded)
        return;
    interruptRecorded = 0;
    shutdownCueBroker();
    /* the players must find the queue gone while nobody reads it */
    tearDownInfrastructure();
    fflush(nullptr);
    signal(SIGINT, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
    _exit(128 + SIGINT); /* not reached */
}

int cueBrokerMain(int argc, char **argv)
{
    installCueBrokerInterruptHandler();
    if (tvo_log_init() != 0) {
        printf("log4c_init() failed");
        fflush(stdout);
        return 1;
    }
    const char *path = argc > 1 ? argv[1] : nullptr;
    if (path) {
        operationsLog(CUE_BROKER_CATEGORY,
                      "Started Cue Broker (subversion revision number : %s) with the configuration %s ",
                      getVersionNumber(), path);
        if (instantiateProductionConfiguration(path) != 0) {
            /* nothing could be built: a run that does nothing is a failure */
            cueBrokerInterruptSafePoint();
            tearDownInfrastructure();
            if (log4c_fini() != 0) {
                printf("log4c_fini() failed");
                fflush(stdout);
            }
            return 1;
        }
    }
    startTelvoEventDispatcher();
    cueBrokerInterruptSafePoint();
    shutdownCueBroker();
    /* the dispatcher has torn itself down; this only makes sure no queue is left */
    tearDownInfrastructure();
    logWeakAssertions();
    logPerformance();
    operationsLog(CUE_BROKER_CATEGORY, "Shutdown Cue Broker (subversion revision number : %s)", getVersionNumber());
    if (log4c_fini() != 0) {
        printf("log4c_fini() failed");
        fflush(stdout);
    }
    return 0;
}
