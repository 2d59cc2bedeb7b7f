/* The program cueBroker around the event library: the operations log, the shutdown order of the
 * library, the interrupt handling and the created-objects visitor that gives objects carrying
 * the test-hook marker in their names a simulated DTMF daemon. `main` (main/) only strings
 * these together. */
#ifndef CUEBROKER_CUE_BROKER_H
#define CUEBROKER_CUE_BROKER_H

#include <stdarg.h>

#define CUE_BROKER_CATEGORY "com.telvo.rova.cueBroker"
#define OPERATIONS_LOG_PRIORITY "INFO"
#define CUE_BROKER_TEST_HOOK_MARKER ".50827316042871590238."
#define CUE_BROKER_TESTUTIL_CATEGORY "com.telvo.rova.cueBroker.test.testutil"

/* One line at INFO in "com.telvo.rova.ops." + category (its "com.telvo.rova." removed), written
 * only while "com.telvo.rova.ops." itself is enabled for INFO. */
void operationsLog(const char *category, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The build's revision text ("exported" when built without one). */
const char *getVersionNumber(void);
/* The dispatcher's shutdown (without setting it up again), then the triggers' teardown (the
 * running DTMF triggers stopped at the daemon), then the filters'. Sinks stay. */
void shutdownCueBroker(void);

/* instantiateConfiguration(path, testConfigurationObjectVisitor). Return 0, or -1 when the file
 * could not be opened (the reader has reported it). */
int instantiateProductionConfiguration(const char *path);
int instantiateTestConfiguration(const char *path);

const char *getMagicString(void);
/* The name begins with the class name, followed directly by the marker. */
int isSpecialObject(const char *objectName, const char *className);
void testConfigurationObjectVisitor(const char *objectName, const char *className);
/* Reads and describes every message waiting on the queue (created when missing); a flush
 * reached from inside another returns at once. */
void flushDtmfMessages(const char *queueName);
/* Posts a tone-received record carrying `text` as its tone sequence on the queue, then flushes
 * "/dtmf.daemon". */
void sendDtmfToneSequence(const char *queueName, const char *text);

/* SIGINT only records the signal; the dispatcher's safe points then run the interrupt routine:
 * the shutdown, the library queue removed, SIGINT back to its default and raised again. */
void installCueBrokerInterruptHandler(void);
/* Runs the interrupt routine when a SIGINT has been recorded and not acted on. */
void cueBrokerInterruptSafePoint(void);

/* The whole program (main calls it). */
int cueBrokerMain(int argc, char **argv);

#endif
