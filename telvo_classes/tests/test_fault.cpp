#include "tvo_fault.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

TEST(FaultReasons, TableOfSignalsAndCodes)
{
    struct Case {
        int code, sig;
        const char *text;
    } cases[] = {
        {0, SIGQUIT, "kill, sigsend or raise "},
        {128, SIGSEGV, "kernel"},
        {-1, SIGBUS, "sigqueue"},
        {1, SIGILL, "illegal opcode"},
        {5, SIGILL, "Unhandled signal handler"},
        {8, SIGILL, "internal stack error"},
        {1, SIGFPE, "integer divide by zero"},
        {8, SIGFPE, "subscript out of range"},
        {1, SIGSEGV, "address not mapped to object"},
        {2, SIGSEGV, "invalid permissions for mapped object"},
        {3, SIGSEGV, "Unhandled signal handler"},
        {3, SIGBUS, "object specific hardware error"},
        {2, SIGTRAP, "process trace trap"},
        {1, SIGQUIT, "Unhandled signal handler"},
        {9, SIGFPE, "Unhandled signal handler"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(code2str(c.code, c.sig), c.text) << c.sig << "/" << c.code;
}

namespace {
/* In the death-test child: log to standard error (config/log4crc) through the handler. */
void crash_with(void (*fault)())
{
    tvo_log_init();
    tvo_fault_set_category("com.telvo.rova.asrund");
    tvo_fault_signal_handler();
    fault();
}
void null_write()
{
    volatile int *p = nullptr;
    *p = 1;
}
void raise_segv() { raise(SIGSEGV); } /* raise() sends with tgkill: SI_TKILL */
void kill_quit() { kill(getpid(), SIGQUIT); pause(); }
} // namespace

TEST(FaultHandlerDeathTest, NullWriteReportsAndAborts)
{
    EXPECT_EXIT(crash_with(null_write), ::testing::KilledBySignal(SIGABRT),
                ",FATAL, com.telvo.rova.asrund, \n\\*+\n\\*      EXCEPTION CAUGHT        \\*\n\\*+\n"
                "Process ID: [0-9]+\nThread ID: [0-9]+\nException: Segmentation fault\n"
                "Reason: address not mapped to object\nFault Address: \\(nil\\)\n"
                "Signal error: Success\nLast error: [^[:cntrl:]]*\nTime stamp: [^[:cntrl:]]+\n"
                ".*,FATAL, com.telvo.rova.asrund, [^[:cntrl:]]*fault_handler");
}

TEST(FaultHandlerDeathTest, RaisedAndKilledSignalsNameTheSender)
{
    EXPECT_EXIT(crash_with(raise_segv), ::testing::KilledBySignal(SIGABRT),
                "Exception: Segmentation fault\nReason: kill, sigsend or raise \n");
    EXPECT_EXIT(crash_with(kill_quit), ::testing::KilledBySignal(SIGABRT),
                "Exception: Quit\nReason: kill, sigsend or raise \n");
}
