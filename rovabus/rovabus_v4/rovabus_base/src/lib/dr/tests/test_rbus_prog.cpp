/* Signals in the frame of the bus programs (rbus_prog): each case runs a small main with the
 * recovery point, the handlers and a wait for records, in a death-test child that logs on
 * standard error (config/log4crc). The work holds a lock that the teardown needs, as a thread
 * in malloc, stdio or log4c does: a stop signal must not leave the work through the recovery
 * point with that lock taken. */
#include "dr/rbus_prog.h"
#include "utils/rbus_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

sigjmp_buf g_recovery;
std::mutex g_library_lock;
std::thread g_other; /* joined by the teardown: the recovery point skips the work's own scope */

enum class Event {
    StopAtWork,        /* SIGTERM while the work holds the lock */
    StopWhileWaiting,  /* SIGTERM, raised in another thread, while main waits for a record */
    SecondStop,        /* SIGTERM, then SIGINT before main gets to its wait */
    FatalErrorAtWork,  /* abort(), as a fatal error of the library (the lock let go of) */
};

void note(const char *text)
{
    fprintf(stderr, "%s\n", text);
}

[[noreturn]] void small_main(Event event)
{
    /* a teardown that waits for a lock left taken never ends: this ends it */
    alarm(20);
    rbus_log_init("<test> ");
    rbus_prog_set_step_category(&g_rbus_log_cat_default);
    rbus_prog_set_recovery(&g_recovery);
    rbus_prog_install_signal_handlers();
    static volatile int status = 0;
    int code = sigsetjmp(g_recovery, 1);
    if (code == 0) {
        try {
            {
                std::lock_guard<std::mutex> g(g_library_lock);
                if (event == Event::StopAtWork || event == Event::SecondStop)
                    raise(SIGTERM);
                if (event == Event::SecondStop)
                    raise(SIGINT);
                note("the work went on");
            }
            if (event == Event::FatalErrorAtWork)
                abort();
            int fds[2];
            if (pipe(fds) != 0)
                abort();
            if (event == Event::StopWhileWaiting)
                g_other = std::thread([] { raise(SIGTERM); });
            rbus_prog_wait_begin();
            char c;
            ssize_t n = read(fds[0], &c, 1); /* nobody writes: only a signal ends this */
            rbus_prog_wait_end();
            fprintf(stderr, "read %zd\n", n);
            status = 0;
        } catch (const RbusProgExit &e) {
            status = e.status;
            bt_display_frames_and_symbols();
            bt_release_frames_and_symbols();
        }
    } else {
        status = code;
        bt_display_frames_and_symbols();
        bt_release_frames_and_symbols();
    }
    if (g_other.joinable())
        g_other.join();
    {
        std::lock_guard<std::mutex> g(g_library_lock);
        note("the teardown took the lock");
    }
    fprintf(stderr, "signal %d\n", rbus_prog_last_signal());
    fflush(stderr);
    _exit(status);
}

struct Case {
    const char *name;
    Event event;
    int status;
    const char *output;
};

class RbusProgDeathTest : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(RbusProgDeathTest, EndsThroughTheTeardown)
{
    const Case &c = GetParam();
    EXPECT_EXIT(small_main(c.event), ::testing::ExitedWithCode(c.status), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RbusProgDeathTest,
    ::testing::Values(
        /* the work finishes and lets go of the lock; main stops where it would wait */
        Case{"StopAtWork", Event::StopAtWork, 21,
             "the work went on\n.*,FATAL, com.telvo.rova.rovabus.default, <test> BACKTRACE> .*"
             "the teardown took the lock\nsignal 15\n"},
        /* the wait ends at once, through the recovery point; the other thread's signal is main's */
        Case{"StopWhileWaiting", Event::StopWhileWaiting, 21,
             "the work went on\n.*BACKTRACE> .*the teardown took the lock\nsignal 15\n"},
        Case{"SecondStop", Event::SecondStop, 1, "<test> \\[signal_handler\\] signal=2. too many signals, aborting\n"},
        /* a fault cannot go on: it leaves through the recovery point as before */
        Case{"FatalErrorAtWork", Event::FatalErrorAtWork, 21,
             "BACKTRACE> .*the teardown took the lock\nsignal 6\n"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
