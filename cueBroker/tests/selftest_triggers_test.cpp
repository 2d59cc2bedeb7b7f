/* The trigger self-test, alone in an IPC namespace of its own: 10 DTMF, 10 time and 10 message
 * triggers built with their sinks, the dispatcher run until nothing is subscribed. Its random
 * draws are made small so that every trigger is due within a few seconds. */
#include "self_test.h"

#include "cue_broker.h"
#include "dtmf_daemon.h"
#include "log_setup.h"
#include "telvogel.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <mqueue.h>

#include <set>
#include <string>

namespace {

uint32_t drawCount = 0;
/* Alternates below and above 0x3fffffff (half the DTMF triggers get their start time), and
 * keeps every "mod 60" and "mod 1000" small. */
uint32_t smallDraws(void) { return (drawCount++ % 2) ? 1073742000u : 0u; } /* 1073742000 = 357914 * 3000 */

TEST(TestTriggers, EveryTriggerIsReceivedAndTheDaemonRequestsParse)
{
    const char *loggers[] = {DTMF_OUTPUT_LOGGER, TIME_OUTPUT_LOGGER, MESSAGE_OUTPUT_LOGGER};
    for (const char *l : loggers)
        log4c_category_set_priority(log4c_category_get(l), LOG4C_PRIORITY_TRACE);
    log4c_category_set_priority(log4c_category_get(TEST_TRIGGERS_METER), LOG4C_PRIORITY_DEBUG);
    log4c_category_set_priority(log4c_category_get(FLUSH_DTMF_MESSAGES_CATEGORY), LOG4C_PRIORITY_TRACE);
    TvoLogCapture dtmf(DTMF_OUTPUT_LOGGER), time(TIME_OUTPUT_LOGGER), message(MESSAGE_OUTPUT_LOGGER);
    TvoLogCapture done(TEST_TRIGGERS_METER);
    TvoLogCapture parsed(FLUSH_DTMF_MESSAGES_CATEGORY);
    TvoLogCapture asserts("com.telvo.rova.assert.cueBroker.test.Trigger");
    TvoLogCapture sinkAsserts("com.telvo.rova.assert.cueBroker.Sink");

    setTelvoTestRandomSource(smallDraws);
    testTriggers();
    setTelvoTestRandomSource(nullptr);

    std::set<std::string> events;
    int lines = 0;
    for (const TvoLogCapture *c : {&dtmf, &time, &message}) {
        int here = 0;
        for (const auto &l : c->Lines()) {
            EXPECT_EQ(LOG4C_PRIORITY_TRACE, l.first) << l.second;
            const std::string prefix = "Event com.telvo.rova.cueBroker.Event.";
            EXPECT_EQ(0u, l.second.find(prefix)) << l.second;
            EXPECT_NE(std::string::npos, l.second.find(" was received correctly")) << l.second;
            events.insert(l.second);
            ++here;
        }
        EXPECT_EQ(10, here);
        lines += here;
    }
    EXPECT_EQ(30, lines);
    EXPECT_EQ(30u, events.size());
    EXPECT_TRUE(done.Has(LOG4C_PRIORITY_DEBUG, "Done with Telvo Triggers testing"));

    /* every request of the 10 DTMF triggers was read: 1, 3, 6 at activation, 4, then 5, 8, 2 */
    int initialisations = 0, starts = 0, deinitialisations = 0, tones = 0;
    for (const auto &l : parsed.Lines()) {
        initialisations += l.second.find("event type as initialization") != std::string::npos;
        starts += l.second.find("event type as start,") != std::string::npos;
        deinitialisations += l.second.find("event type as deinitialization") != std::string::npos;
        tones += l.second.find("event type as tone received") != std::string::npos;
    }
    EXPECT_EQ(10, initialisations);
    EXPECT_EQ(10, starts);
    EXPECT_EQ(10, deinitialisations);
    EXPECT_EQ(0, tones);
    for (const auto &l : asserts.Lines())
        ADD_FAILURE() << l.second;
    for (const auto &l : sinkAsserts.Lines())
        ADD_FAILURE() << l.second;

    /* the dispatcher tore down: its queue is gone, the daemon's is empty */
    errno = 0;
    EXPECT_EQ((mqd_t)-1, mq_open(TELVO_GEL_QUEUE_NAME, O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
    mqd_t daemon = mq_open(DTMF_DAEMON_QUEUE_NAME, O_RDONLY);
    ASSERT_NE((mqd_t)-1, daemon);
    struct mq_attr a;
    mq_getattr(daemon, &a);
    EXPECT_EQ(0, a.mq_curmsgs);
    mq_close(daemon);
}

} // namespace
