/* Test helpers of the cueBroker tests: a peer process that stands for another
 * program on the queues, a child run with a time limit, and the DTMF daemon's stand-in. */
#ifndef CUEBROKER_TELVO_TEST_PEER_H
#define CUEBROKER_TELVO_TEST_PEER_H

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace telvo_test {

/* Armed with n, the next n readings of a queue's attributes are each followed by one message
 * taken from the queue (steal_after_count.cpp). */
extern int stealAfterCount;

/* Exit status, or 128 + the signal that ended the process. */
inline int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

/* Waits for the child; its status, or -1 when it had not ended within `limitMs` (it is killed
 * then). */
inline int waitChildFor(pid_t pid, int limitMs)
{
    for (int waited = 0;; waited += 5) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return exitStatusOf(status);
        if (waited >= limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(5000);
    }
}

/* Runs `body` in a child process; returns its exit status, or -1 when it had not ended within
 * `limitMs` (it is killed then). */
inline int runChild(const std::function<int()> &body, int limitMs)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return waitChildFor(pid, limitMs);
}

/* Starts `body` in a child process and returns its id. */
inline pid_t startChild(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

inline int waitChild(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return exitStatusOf(status);
}

/* True when the queue does not exist (opening it fails with ENOENT). */
inline bool queueIsGone(const char *name)
{
    errno = 0;
    mqd_t q = mq_open(name, O_RDONLY);
    if (q != (mqd_t)-1) {
        mq_close(q);
        return false;
    }
    return errno == ENOENT;
}

/* Another program posting as the players do: open, send non-blocking at priority 1, close.
 * Returns the number of messages sent. */
inline int peerPost(const char *queue, const std::vector<std::string> &messages, unsigned priority = 1)
{
    return runChild(
        [&]() {
            mqd_t q = mq_open(queue, O_RDWR | O_NONBLOCK);
            if (q == (mqd_t)-1)
                return 100;
            int sent = 0;
            for (const auto &m : messages)
                if (mq_send(q, m.data(), m.size(), priority) == 0)
                    ++sent;
            mq_close(q);
            return sent;
        },
        5000);
}

/* A text as the players send it: formatted, with its terminating NUL. */
inline std::string withNul(const std::string &text)
{
    return std::string(text.c_str(), text.size() + 1);
}

inline double monotonicMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The DTMF daemon's stand-in (cueBroker_dtmf_peer at `program`), started on a record file and a
 * command FIFO with its standard output on a pipe: true once it is ready (the record file is
 * there). */
inline bool startDtmfPeer(const char *program, const std::string &records, const std::string &fifo, pid_t &pid,
                          int &output)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(program, program, records.c_str(), fifo.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    output = fds[0];
    struct stat st;
    const double end = monotonicMs() + 5000;
    while (stat(records.c_str(), &st) != 0 && monotonicMs() < end)
        usleep(2000);
    return stat(records.c_str(), &st) == 0;
}

/* One command line to the peer ("tone <device> <sequence>", "quit"). */
inline bool commandDtmfPeer(const std::string &fifo, const std::string &line)
{
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return written;
}

/* Ends the peer: what it printed (each device's request types), and its exit status. */
inline std::string quitDtmfPeer(const std::string &fifo, pid_t &pid, int &output, int &status)
{
    commandDtmfPeer(fifo, "quit");
    std::string printed;
    char buffer[512];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0)
        printed.append(buffer, (size_t)n);
    close(output);
    output = -1;
    status = waitChild(pid);
    pid = -1;
    return printed;
}

/* A log4c configuration that writes every com.telvo.rova line, TRACE and up, to `logPath`. */
inline std::string fileLog4crc(const std::string &logPath)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE log4c SYSTEM \"\">\n"
           "<log4c version=\"1.2.4\">\n<config><bufsize>0</bufsize><debug level=\"0\"/>"
           "<nocleanup>0</nocleanup><reread>0</reread></config>\n"
           "<category name=\"root\" priority=\"notice\" appender=\"" + logPath + "\"/>\n"
           "<category name=\"com.telvo.rova\" priority=\"trace\"/>\n"
           "<appender name=\"" + logPath + "\" type=\"stream\" layout=\"telvo_r\"/>\n"
           "<layout name=\"telvo_r\" type=\"telvo_r\"/>\n</log4c>\n";
}

} // namespace telvo_test

#endif
