/* tvo-spotd-sched: an outside scheduler for `spotd` on the simulated board. It reads a schedule,
 * one line a message:
 *
 *     <ms after the start> <text for the policy manager>
 *
 * (blank lines and lines starting with # are skipped), waits until the policy manager's queue
 * exists, takes that moment as the start and sends each text at its time. In a text, @T+<ms> and
 * @T-<ms> stand for the local wall time that far from the start, written as the scheduler writes
 * timestamps ("2026-12-18T03:15:54.123456"). It logs the start and every message sent, one line
 * each:
 *
 *     start <monotonic ms> <wall seconds>.<microseconds>
 *     <monotonic ms when sent> <text as sent>
 *
 * Usage: tvo-spotd-sched [-q queue] [-w ms to wait for the queue] [-l log] schedule
 * Exit status 0 when every message went out; 1 when the queue never came or a send failed; 2 on
 * a bad command line or schedule. Runs in the IPC namespace of the program (ipcns-run). */
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const kPolicyQueue = "/com.telvo.rova.spotd.policy_mgr";

uint64_t ms_of(const struct timespec &ts) { return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000; }

/* "YYYY-MM-DDTHH:MM:SS.uuuuuu", local time: the fraction is read back as microseconds */
std::string wall_text(struct timespec t)
{
    struct tm tm;
    localtime_r(&t.tv_sec, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, t.tv_nsec / 1000);
    return buf;
}

struct timespec wall_plus(struct timespec t, long long ms)
{
    long long ns = (long long)t.tv_sec * 1000000000LL + t.tv_nsec + ms * 1000000LL;
    struct timespec r;
    r.tv_sec = (time_t)(ns / 1000000000LL);
    r.tv_nsec = (long)(ns % 1000000000LL);
    if (r.tv_nsec < 0) {
        r.tv_nsec += 1000000000L;
        r.tv_sec -= 1;
    }
    return r;
}

/* The text with every @T+ms / @T-ms replaced; false on a marker without its number. */
bool expand(const std::string &in, const struct timespec &start_wall, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < in.size();) {
        if (in.compare(i, 2, "@T") != 0) {
            out->push_back(in[i++]);
            continue;
        }
        size_t j = i + 2;
        if (j >= in.size() || (in[j] != '+' && in[j] != '-'))
            return false;
        const bool minus = in[j] == '-';
        size_t k = ++j;
        while (k < in.size() && in[k] >= '0' && in[k] <= '9')
            k++;
        if (k == j)
            return false;
        const long long ms = atoll(in.substr(j, k - j).c_str());
        out->append(wall_text(wall_plus(start_wall, minus ? -ms : ms)));
        i = k;
    }
    return true;
}

int usage()
{
    fprintf(stderr, "usage: tvo-spotd-sched [-q queue] [-w ms] [-l log] schedule\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *queue = kPolicyQueue;
    const char *log_path = nullptr;
    long wait_ms = 20000;
    int opt;
    while ((opt = getopt(argc, argv, "q:w:l:")) != -1) {
        switch (opt) {
        case 'q': queue = optarg; break;
        case 'w': wait_ms = atol(optarg); break;
        case 'l': log_path = optarg; break;
        default: return usage();
        }
    }
    if (optind + 1 != argc)
        return usage();

    std::ifstream in(argv[optind]);
    if (!in) {
        fprintf(stderr, "tvo-spotd-sched: cannot read %s\n", argv[optind]);
        return 2;
    }
    std::vector<std::pair<long long, std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        long long at;
        if (!(l >> at) || at < 0) {
            fprintf(stderr, "tvo-spotd-sched: bad line: %s\n", line.c_str());
            return 2;
        }
        std::string text;
        std::getline(l >> std::ws, text);
        lines.emplace_back(at, text);
    }

    FILE *log = log_path ? fopen(log_path, "w") : stdout;
    if (!log) {
        fprintf(stderr, "tvo-spotd-sched: %s: %s\n", log_path, strerror(errno));
        return 2;
    }
    setvbuf(log, nullptr, _IOLBF, 0);

    mqd_t q = (mqd_t)-1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const uint64_t give_up = ms_of(start) + (uint64_t)wait_ms;
    for (;;) {
        q = mq_open(queue, O_WRONLY);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (q != (mqd_t)-1 || ms_of(now) > give_up)
            break;
        usleep(20 * 1000);
    }
    if (q == (mqd_t)-1) {
        fprintf(stderr, "tvo-spotd-sched: no queue %s after %ld ms\n", queue, wait_ms);
        return 1;
    }

    struct timespec start_wall;
    clock_gettime(CLOCK_MONOTONIC, &start);
    clock_gettime(CLOCK_REALTIME, &start_wall);
    fprintf(log, "start %llu %ld.%06ld\n", (unsigned long long)ms_of(start), (long)start_wall.tv_sec,
            start_wall.tv_nsec / 1000);
    int status = 0;
    for (const auto &l : lines) {
        std::string text;
        if (!expand(l.second, start_wall, &text)) {
            fprintf(stderr, "tvo-spotd-sched: bad time marker in: %s\n", l.second.c_str());
            status = 2;
            break;
        }
        struct timespec due = start;
        due.tv_sec += (time_t)(l.first / 1000);
        due.tv_nsec += (long)(l.first % 1000) * 1000000L;
        if (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            due.tv_sec += 1;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        /* the policy manager takes texts of up to 8192 bytes, its NUL included */
        if (text.size() + 1 > 8192 || mq_send(q, text.c_str(), text.size() + 1, 0) != 0) {
            fprintf(stderr, "tvo-spotd-sched: send failed (%s): %s\n", strerror(errno), text.c_str());
            status = 1;
            break;
        }
        struct timespec sent;
        clock_gettime(CLOCK_MONOTONIC, &sent);
        fprintf(log, "%llu %s\n", (unsigned long long)ms_of(sent), text.c_str());
    }
    mq_close(q);
    if (log != stdout)
        fclose(log);
    return status;
}
