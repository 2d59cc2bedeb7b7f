/* Threads of the simulated hardware. They stand for work the board does outside the program, so
 * they never take the program's process signals (SIGTERM, SIGINT, SIGUSR1, ...): those must reach
 * the threads the program itself has set up for them, even when a model thread starts before
 * main, as the board start-up's do. */
#ifndef TVO_SIM_THREAD_H
#define TVO_SIM_THREAD_H

#include <pthread.h>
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

} // namespace tvo

#endif
