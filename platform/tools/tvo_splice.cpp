/* tvo-splice: splices one island into a run of `splicer` on the simulated board, as trigger
 * detection and the scheduler do on the box. Started in the program's IPC namespace just before
 * it (run-board.sh), it
 *  - takes the as-run queue the engine reports to, and writes each record to a file;
 *  - puts itself in the background, so the caller can start the program;
 *  - waits until the program's queues exist and its audio loop has played a second of sound
 *    (a splice announced while the loop primes lands late), then announces a splice some time
 *    ahead: the engine's detect offset with the splice time, the loop's play offset, the island;
 *  - ends once the program (the process named) has ended.
 * Times are monotonic milliseconds, the clock of the board's recordings. */
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

const char *const kPlayerQueue = "/com.telvo.rova.mediaPlayer";
const char *const kAloopQueue = "/com.telvo.rova.splicer.aloop";
const char *const kAsrundQueue = "/com.telvo.rova.asrund";

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

bool queue_exists(const char *name)
{
    mqd_t q = mq_open(name, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    mq_close(q);
    return true;
}

bool send_to(const char *name, const std::string &text, unsigned prio)
{
    mqd_t q = mq_open(name, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return false;
    bool ok = mq_send(q, text.c_str(), text.size() + 1, prio) == 0;
    mq_close(q);
    return ok;
}

/* The last frame count of an audio recording's times file (<frame> <ms> a line), or -1. */
long long last_audio_frame(const std::string &path)
{
    std::ifstream f(path);
    long long frame = -1, v = 0;
    std::string line;
    while (std::getline(f, line))
        if (sscanf(line.c_str(), "%lld", &v) == 1)
            frame = v;
    return frame;
}

void usage(FILE *f)
{
    fprintf(f, "usage: tvo-splice -p pid -w air.wav.times -i playlist -d island_ms -a asrun.log -l splice.log "
               "[-n lead_ms] [-c cookie]\n"
               "  -p  the program's process id: ends when it has ended\n"
               "  -w  the audio loop's output times: the splice waits for a second of sound on air\n"
               "  -i  the island's playlist (its ads, as the engine reads them)\n"
               "  -d  the island's duration in ms\n"
               "  -a  file for the as-run records the engine sends\n"
               "  -l  file for what was sent, and when\n"
               "  -n  the splice this long after it is announced (default 3000 ms)\n"
               "  -c  the island's cookie (default c1)\n");
}

} // namespace

int main(int argc, char **argv)
{
    pid_t pid = 0;
    std::string times, playlist, asrun_path, log_path, cookie = "c1";
    long island_ms = 0, lead_ms = 3000;
    int opt;
    while ((opt = getopt(argc, argv, "p:w:i:d:a:l:n:c:h")) != -1) {
        switch (opt) {
        case 'p': pid = (pid_t)atol(optarg); break;
        case 'w': times = optarg; break;
        case 'i': playlist = optarg; break;
        case 'd': island_ms = atol(optarg); break;
        case 'a': asrun_path = optarg; break;
        case 'l': log_path = optarg; break;
        case 'n': lead_ms = atol(optarg); break;
        case 'c': cookie = optarg; break;
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (pid <= 0 || times.empty() || playlist.empty() || island_ms <= 0 || asrun_path.empty() || log_path.empty() ||
        lead_ms < 0) {
        usage(stderr);
        return 2;
    }
    FILE *asrun = fopen(asrun_path.c_str(), "w");
    FILE *log = fopen(log_path.c_str(), "w");
    if (!asrun || !log) {
        fprintf(stderr, "tvo-splice: cannot write %s or %s: %s\n", asrun_path.c_str(), log_path.c_str(),
                strerror(errno));
        return 1;
    }
    /* the engine's as-run queue, taken before the program starts, as asrund does */
    struct mq_attr attr = {};
    attr.mq_maxmsg = 10;
    attr.mq_msgsize = 1024;
    mq_unlink(kAsrundQueue);
    mqd_t asrund = mq_open(kAsrundQueue, O_RDONLY | O_CREAT | O_NONBLOCK, 0660, &attr);
    if (asrund == (mqd_t)-1) {
        fprintf(stderr, "tvo-splice: %s: %s\n", kAsrundQueue, strerror(errno));
        return 1;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("tvo-splice: fork");
        return 1;
    }
    if (child > 0)
        return 0;
    setsid();

    auto running = [&] { return kill(pid, 0) == 0 || errno == EPERM; };
    auto drain = [&] {
        char buf[1025];
        ssize_t n;
        while ((n = mq_receive(asrund, buf, sizeof buf - 1, nullptr)) >= 0) {
            buf[n] = 0;
            fprintf(asrun, "%llu %s\n", (unsigned long long)now_ms(), buf);
            fflush(asrun);
        }
    };
    const long long second = 48000;
    bool sent = false;
    while (running()) {
        drain();
        if (!sent && queue_exists(kPlayerQueue) && queue_exists(kAloopQueue) && last_audio_frame(times) >= second) {
            const uint64_t splice = now_ms() + (uint64_t)lead_ms;
            const std::string s = std::to_string((uint32_t)splice);
            const std::string detect = "action=set_afp_detect_offset, offset=0, duration=0, splice_clock_ts=" + s +
                                       ", max_nw_pcm_val=0, total_delay_ms=0";
            const std::string play = "aloop_play_offset " + s + " 0";
            const std::string island = "command=playi, playlistFile=" + playlist +
                                       ", playlistId=7, position=0, numAds=1, island_duration=" +
                                       std::to_string(island_ms) + ", cookie=" + cookie;
            bool ok = send_to(kPlayerQueue, detect, 1) && send_to(kAloopQueue, play, 0) &&
                      send_to(kPlayerQueue, island, 0);
            fprintf(log, "%llu splice at %llu ms (monotonic)%s\n%s\n%s\n%s\n", (unsigned long long)now_ms(),
                    (unsigned long long)splice, ok ? "" : ": NOT SENT (a queue refused)", detect.c_str(),
                    play.c_str(), island.c_str());
            fflush(log);
            sent = true;
        }
        usleep(20000);
    }
    drain();
    if (!sent)
        fprintf(log, "no splice: the program ended before its audio loop had played a second\n");
    fclose(log);
    fclose(asrun);
    mq_close(asrund);
    mq_unlink(kAsrundQueue);
    return 0;
}
