/* splicer's fault handler: a quit request that lands on a thread while it holds a lock the
 * report needs (here the lock of a log appender, as malloc, stdio and log4c have) is reported
 * once the thread has let go of it; a fault of a thread is reported at once. Each case runs in
 * a death-test child that logs to standard error through such an appender. */
#include "splicer_fault.h"
#include "tvo_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#define MAIN_CAT "com.telvo.rova.splicer.main"

namespace {
std::mutex g_append_lock;
}

/* Not static: the back-trace names it. A line "quit now" raises SIGQUIT while the lock is held. */
int appender_holding_its_lock(log4c_appender_t *, const log4c_logging_event_t *e)
{
    std::lock_guard<std::mutex> g(g_append_lock);
    if (strstr(e->evt_msg, "quit now"))
        raise(SIGQUIT);
    fputs(e->evt_rendered_msg, stderr);
    return 0;
}

namespace {

const log4c_appender_type_t kLockedAppender = {"tvo_locked", nullptr, appender_holding_its_lock, nullptr};

void start_logging()
{
    char dir[] = "/tmp/tvo_fault_XXXXXX";
    if (!mkdtemp(dir))
        abort();
    std::ofstream(std::string(dir) + "/log4crc")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<log4c version=\"1.2.4\">\n"
           "  <config><bufsize>0</bufsize><nocleanup>0</nocleanup><reread>0</reread></config>\n"
           "  <category name=\"com.telvo.rova\" priority=\"info\" appender=\"locked\"/>\n"
           "  <appender name=\"locked\" type=\"tvo_locked\" layout=\"telvo_r\"/>\n"
           "  <layout name=\"telvo_r\" type=\"telvo_r\"/>\n"
           "</log4c>\n";
    setenv("LOG4C_RCPATH", dir, 1);
    log4c_appender_type_set(&kLockedAppender);
    if (tvo_log_init() != 0 || splicer::install_fault_handler() != 0)
        abort();
    std::string cmd = std::string("rm -rf ") + dir;
    (void)system(cmd.c_str());
    /* a handler that waits for the lock its own thread holds never ends: this does */
    alarm(20);
}

void quit_while_logging()
{
    start_logging();
    std::thread t([] { TVO_LOG(MAIN_CAT, 600, "quit now"); });
    t.join();
    pause(); /* the report's own thread ends the process */
}

#if defined(__GNUC__) && !defined(__clang__)
__attribute__((no_sanitize_undefined)) /* the null write is the point */
#endif
void null_write_in_a_thread()
{
    start_logging();
    std::thread t([] {
        volatile int *p = nullptr;
        *p = 1;
    });
    t.join();
}

} // namespace

TEST(SplicerFaultDeathTest, QuitLandingWhileItsThreadHoldsTheLogLockIsReportedAfterwards)
{
    EXPECT_EXIT(quit_while_logging(), ::testing::KilledBySignal(SIGABRT),
                /* the thread's own line first: it went on and let go of the lock */
                ",INFO, com.telvo.rova.splicer.main, quit now\n"
                ",ERROR, com.telvo.rova.splicer.main, \n\\*+\n\\*      EXCEPTION CAUGHT        \\*\n\\*+\n"
                "Process ID: [0-9]+\nThread ID: [0-9]+\nException: Quit\nReason: kill, sigsend or raise \n"
                "Fault Address: [^\n]*\nSignal error: Success\nLast error: [^\n]*\nTime stamp: [^\n]+\n"
                /* the back-trace is that of the thread the signal landed on */
                ".*appender_holding_its_lock");
}

TEST(SplicerFaultDeathTest, FaultOfAThreadIsReportedAtOnce)
{
    EXPECT_EXIT(null_write_in_a_thread(), ::testing::KilledBySignal(SIGABRT),
                "EXCEPTION CAUGHT.*\nException: Segmentation fault\nReason: address not mapped to object\n"
                "Fault Address: \\(nil\\)\n");
}
