/* Threads of the simulated hardware. They stand for work the board does outside the program, so
 * they never take the program's process signals (SIGTERM, SIGINT, SIGUSR1, ...): those must reach
 * the threads the program itself has set up for them, even when a model thread starts before
 * main, as the board start-up's do. */
#ifndef TVO_SIM_THREAD_H
#define TVO_SIM_THREAD_H

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace tvo {

template <typename... Args>
std::thread sim_thread(Args &&...args)
{
    sigset_t quiet, old;
    sigemptyset(&quiet);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGPIPE, SIGALRM, SIGCHLD})
        sigaddset(&quiet, s);
    pthread_sigmask(SIG_BLOCK, &quiet, &old);
    std::thread t(std::forward<Args>(args)...);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

/* Real-time priority of the threads that stand for hardware (capture, display clock, DMA):
 * above every program thread (the programs ask for up to max - 50), as the hardware itself
 * never waits for the processor. */
constexpr int kSimHardwarePriority = 80;

/* Puts the calling thread at the hardware priority. Granted where the process may use
 * real-time priority (root, or CAP_SYS_NICE as ipcns-run gives); elsewhere the thread goes on at
 * normal priority and false is returned. */
inline bool sim_hardware_priority()
{
    struct sched_param sp;
    sp.sched_priority = kSimHardwarePriority;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &sp) == 0;
}

/* A mutex with priority inheritance, for locks that program threads share with the threads that
 * stand for hardware: a holder preempted at normal priority is raised to the waiter's, so it
 * never keeps the hardware from its time. Usable with std::condition_variable_any. */
class PiMutex {
public:
    PiMutex()
    {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_, &a);
        pthread_mutexattr_destroy(&a);
    }
    PiMutex(const PiMutex &) = delete;
    PiMutex &operator=(const PiMutex &) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

private:
    pthread_mutex_t m_;
};

} // namespace tvo

#endif
