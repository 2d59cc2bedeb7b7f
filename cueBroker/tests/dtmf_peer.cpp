/* cueBroker_dtmf_peer: stands for the DTMF detection daemon in tests.
 *
 * usage: cueBroker_dtmf_peer <record file> <command fifo>
 *
 * Reads the requests on "/dtmf.daemon" (created, 32 x 8192 bytes, when missing) and appends
 * each one, raw, to <record file> as it arrives. Takes commands, one a line, on <command fifo>
 * (made when missing):
 *   tone <device> <sequence>   posts a type 9 record (device, sequence, time of day) on the
 *                              queue named by that device's latest request
 *   quit                       ends the peer (status 0)
 * The record file is created empty once the queue and the fifo are open: its presence says the
 * peer is ready. At the end each device's request types are printed in order on standard
 * output, one line a device: "<device>: 1 3 6 4 5 8 2". SIGTERM ends it like quit.
 * Exit status 2: bad usage or a queue, fifo or file that could not be opened. */
#include "dtmf_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void onTerm(int) { stopRequested = 1; }

struct Device {
    std::vector<uint32_t> types;
    std::string replyQueue;
};

std::string fieldText(const char *field)
{
    return std::string(field, strnlen(field, DTMF_DAEMON_NAME_FIELD_SIZE));
}

bool writeAll(int fd, const void *bytes, size_t size)
{
    const char *p = (const char *)bytes;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

int postTone(std::map<std::string, Device> &devices, const std::string &device, const std::string &sequence)
{
    auto found = devices.find(device);
    if (found == devices.end() || found->second.replyQueue.empty()) {
        fprintf(stderr, "cueBroker_dtmf_peer: no request named a reply queue for %s\n", device.c_str());
        return 1;
    }
    DtmfDaemonMessage m;
    memset(&m, 0, sizeof m);
    m.type = DTMF_TONE_RECEIVED;
    copyDtmfDaemonField(m.deviceName, device.c_str());
    copyDtmfDaemonField(m.toneSequence, sequence.c_str());
    struct timeval now;
    gettimeofday(&now, nullptr);
    m.timeSeconds = (uint32_t)now.tv_sec;
    m.timeMicroseconds = (uint32_t)now.tv_usec;
    mqd_t q = mq_open(found->second.replyQueue.c_str(), O_WRONLY);
    if (q == (mqd_t)-1) {
        fprintf(stderr, "cueBroker_dtmf_peer: cannot open %s: %s\n", found->second.replyQueue.c_str(),
                strerror(errno));
        return 1;
    }
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    int rc = mq_timedsend(q, (const char *)&m, sizeof m, 1, &until);
    if (rc != 0)
        fprintf(stderr, "cueBroker_dtmf_peer: cannot post on %s: %s\n", found->second.replyQueue.c_str(),
                strerror(errno));
    mq_close(q);
    return rc == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <record file> <command fifo>\n"
                        "  appends each request read on %s (raw 92-byte records) to <record file>;\n"
                        "  commands on <command fifo>: 'tone <device> <sequence>' posts a type 9 record on\n"
                        "  the queue the device's requests named; 'quit' ends the peer\n",
                argv[0], DTMF_DAEMON_QUEUE_NAME);
        return 2;
    }
    const char *recordPath = argv[1];
    const char *fifoPath = argv[2];

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);

    struct mq_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = 32;
    attr.mq_msgsize = 8192;
    mqd_t queue = mq_open(DTMF_DAEMON_QUEUE_NAME, O_RDONLY | O_CREAT | O_NONBLOCK, 0600, &attr);
    if (queue == (mqd_t)-1) {
        fprintf(stderr, "cueBroker_dtmf_peer: cannot open %s: %s\n", DTMF_DAEMON_QUEUE_NAME, strerror(errno));
        return 2;
    }
    if (mkfifo(fifoPath, 0600) != 0 && errno != EEXIST) {
        fprintf(stderr, "cueBroker_dtmf_peer: cannot make %s: %s\n", fifoPath, strerror(errno));
        return 2;
    }
    /* read and write: the fifo never reads as ended when a writer closes it */
    int fifo = open(fifoPath, O_RDWR | O_NONBLOCK);
    if (fifo < 0) {
        fprintf(stderr, "cueBroker_dtmf_peer: cannot open %s: %s\n", fifoPath, strerror(errno));
        return 2;
    }
    int records = open(recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (records < 0) {
        fprintf(stderr, "cueBroker_dtmf_peer: cannot open %s: %s\n", recordPath, strerror(errno));
        return 2;
    }

    std::map<std::string, Device> devices;
    std::vector<std::string> order;
    std::string pending;
    int status = 0;
    bool quit = false;
    /* Takes every request waiting now. */
    auto drain = [&]() {
        char buffer[8192];
        for (;;) {
            ssize_t n = mq_receive(queue, buffer, sizeof buffer, nullptr);
            if (n < 0)
                return;
            if (!writeAll(records, buffer, (size_t)n))
                status = 1;
            if (n != DTMF_DAEMON_RECORD_SIZE) {
                fprintf(stderr, "cueBroker_dtmf_peer: a message of %zd bytes\n", n);
                continue;
            }
            DtmfDaemonMessage m;
            memcpy(&m, buffer, sizeof m);
            const std::string device = fieldText(m.deviceName);
            if (!devices.count(device))
                order.push_back(device);
            Device &d = devices[device];
            d.types.push_back(m.type);
            if (m.applicationQueueName[0])
                d.replyQueue = fieldText(m.applicationQueueName);
        }
    };
    while (!quit && !stopRequested) {
        struct pollfd fds[2] = {{(int)queue, POLLIN, 0}, {fifo, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fifo, buffer, sizeof buffer)) > 0)
            pending.append(buffer, (size_t)n);
        /* after the commands are read: a request sent before a command is known to it */
        drain();
        size_t end;
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string word, device, sequence;
            line >> word;
            if (word == "quit") {
                quit = true;
            } else if (word == "tone" && (line >> device >> sequence)) {
                if (postTone(devices, device, sequence) != 0)
                    status = 1;
            } else if (!word.empty()) {
                fprintf(stderr, "cueBroker_dtmf_peer: unknown command %s\n", word.c_str());
                status = 1;
            }
        }
    }
    drain();
    for (const auto &name : order) {
        printf("%s:", name.c_str());
        for (uint32_t t : devices[name].types)
            printf(" %u", t);
        printf("\n");
    }
    close(records);
    close(fifo);
    mq_close(queue);
    return status;
}
