/* The OS abstraction's cases: semaphore bounds, thread priority clamping and the real-time
 * fallback, a thread that cannot start, the interrupted sleep, hexadecimal texts. */
#include "osa.h"
#include "tvo_rt_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(Osa, SemaphoreBounds)
{
    OSA_SemHndl s;
    ASSERT_EQ(OSA_semCreate(&s, 0, 5), 0);
    EXPECT_EQ(s.maxCount, 1u);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(OSA_semSignal(&s), 0);
    EXPECT_EQ(s.count, 1u) << "at its maximum nothing changes";
    EXPECT_EQ(OSA_semWait(&s, 1), 0);
    EXPECT_EQ(OSA_semWait(&s, 0), -1) << "empty and no wait: at once";
    OSA_semDelete(&s);

    ASSERT_EQ(OSA_semCreate(&s, 3, 0), 0);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        OSA_semWait(&s, 1);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    OSA_semSignal(&s);
    waiter.join();
    EXPECT_TRUE(woke.load());
    OSA_semDelete(&s);
}

TEST(Osa, HexTexts)
{
    const struct {
        const char *text;
        uint32_t want;
    } cases[] = {{"1aF", 431}, {"0x10", 16}, {"", 0}, {"ffffffff", 0xffffffffu}, {"g1", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(OSA_hexStrToVal(c.text), c.want) << c.text;
}

struct Seen {
    int policy = -1, priority = -1;
};

void *record_sched(void *arg)
{
    auto *s = static_cast<Seen *>(arg);
    struct sched_param sp;
    pthread_getschedparam(pthread_self(), &s->policy, &sp);
    s->priority = sp.sched_priority;
    return nullptr;
}

/* Run in a child: either the policy is granted (root, CAP_SYS_NICE) and the priority is clamped,
 * or it is refused and the thread still starts, with default scheduling. */
TEST(Osa, ThreadPriorityClampedOrDefaultWhereRefused)
{
    const int hi = sched_get_priority_max(SCHED_FIFO);
    for (uint32_t pri : {1000u, (uint32_t)-1, 0u, 10u}) {
        Seen seen;
        OSA_ThrHndl h;
        ASSERT_EQ(OSA_thrCreate(&h, record_sched, pri, 0, &seen), 0);
        OSA_thrJoin(&h);
        if (tvo_rt_fallbacks() == 0) {
            EXPECT_EQ(seen.policy, SCHED_FIFO);
            const int want = pri == 0 ? sched_get_priority_min(SCHED_FIFO) : pri == 10 ? 10 : hi;
            EXPECT_EQ(seen.priority, want) << pri;
        } else {
            EXPECT_EQ(seen.policy, SCHED_OTHER);
        }
    }
}

TEST(Osa, RefusedRealTimeFallsBackAndSaysSoOnce)
{
    if (geteuid() != 0 && tvo_rt_fallbacks() == 0) {
        /* a user whose real-time policy is granted: nothing to refuse */
        struct sched_param sp = {1};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0)
            GTEST_SKIP() << "real-time priority is granted to this user";
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open("/dev/null", O_WRONLY);
        if (geteuid() == 0) {
            /* an ordinary user without CAP_SYS_NICE: the kernel refuses SCHED_FIFO */
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
        }
        int pipefd[2];
        if (pipe(pipefd) != 0)
            _exit(11);
        dup2(pipefd[1], STDERR_FILENO);
        for (int i = 0; i < 2; i++) {
            Seen seen;
            OSA_ThrHndl h;
            if (OSA_thrCreate(&h, record_sched, 50, 0, &seen) != 0)
                _exit(12);
            OSA_thrJoin(&h);
            if (seen.policy != SCHED_OTHER)
                _exit(13);
        }
        close(pipefd[1]);
        dup2(fd, STDERR_FILENO);
        char buf[512] = {};
        ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
        const char want[] = "real-time scheduling refused, threads start with default scheduling\n";
        _exit(n == (ssize_t)(sizeof want - 1) && memcmp(buf, want, sizeof want - 1) == 0 && tvo_rt_fallbacks() == 2
                  ? 0
                  : 14);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

int refuse_start(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

/* A thread that cannot start: the lines, then the wait for 'q', which the end of standard input
 * ends too; the error is returned. */
TEST(Osa, ThreadThatCannotStartReportsAndReturns)
{
    const struct {
        const char *input; /* what standard input holds */
    } cases[] = {{"abq"}, {""}, {"no q at all"}};
    for (const auto &c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], c.input, strlen(c.input)), (ssize_t)strlen(c.input));
        close(p[1]);
        int saved = dup(STDIN_FILENO);
        dup2(p[0], STDIN_FILENO);
        OSA_setThrStarter(refuse_start);
        testing::internal::CaptureStderr();
        OSA_ThrHndl h;
        int rc = OSA_thrCreate(&h, record_sched, 50, 0, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        OSA_setThrStarter(nullptr);
        dup2(saved, STDIN_FILENO);
        close(saved);
        close(p[0]);
        EXPECT_EQ(rc, EAGAIN) << c.input;
        EXPECT_EQ(err, " ERROR  (osa_thr|OSA_thrCreate|42): OSA_thrCreate() - Could not create thread [11]\n"
                       " ASSERT (osa_thr|OSA_thrCreate|43)\r\n");
    }
}

std::atomic<long> g_signal_at_ms{-1};
Clock::time_point g_sleep_start;

void on_usr1(int)
{
    g_signal_at_ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_sleep_start).count();
}

struct Interrupted {
    long signal_at_ms, slept_ms;
};

Interrupted interrupted_sleep(int interrupt_after_ms)
{
    OSA_attachSignalHandler(SIGUSR1, on_usr1);
    pthread_t self = pthread_self();
    g_signal_at_ms = -1;
    g_sleep_start = Clock::now();
    std::thread poker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(interrupt_after_ms));
        pthread_kill(self, SIGUSR1);
    });
    OSA_waitMsecs(1500);
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_sleep_start).count();
    poker.join();
    signal(SIGUSR1, SIG_DFL);
    return {g_signal_at_ms.load(), ms};
}

/* Judged by when the signal arrived: with more than a second left the sleep goes on to its end;
 * with less it ends at the signal. (Within 50 ms of the one-second line either may be.) */
TEST(Osa, InterruptedSleepGoesOnOnlyForAWholeSecondLeft)
{
    for (int after : {200, 600}) {
        Interrupted r = interrupted_sleep(after);
        SCOPED_TRACE("signal at " + std::to_string(r.signal_at_ms) + " ms, slept " + std::to_string(r.slept_ms));
        ASSERT_GE(r.signal_at_ms, 0);
        if (r.signal_at_ms < 450) {
            EXPECT_GE(r.slept_ms, 1500) << "more than a second left: sleeps on";
        } else if (r.signal_at_ms > 550 && r.signal_at_ms < 1500) {
            EXPECT_LT(r.slept_ms, 1500) << "less than a second left: returns early";
            EXPECT_GE(r.slept_ms, r.signal_at_ms);
        }
    }
}

TEST(Osa, TimeCountsFromTheFirstCall)
{
    uint32_t first = OSA_getCurTimeInMsec();
    EXPECT_LT(first, 1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(OSA_getCurTimeInMsec(), first + 30);
}

} // namespace
