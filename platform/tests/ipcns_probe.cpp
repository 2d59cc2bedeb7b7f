/* Creates the system's fixed queue names with their full sizes, fills one with its own
 * tag, waits so a parallel run overlaps, and checks it reads back only its own messages.
 * Exit 0 when the queues behaved as private ones. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *tag = argc > 1 ? argv[1] : "x";
    /* the sizes the programs use: together more than half the per-user budget, so two
     * parallel runs only fit when each has a budget of its own */
    const char *names[] = {"/com.telvo.rova.mediaPlayer", "/com.telvo.rova.splicer.fpdetect",
                           "/com.telvo.rova.vcapture", "/com.telvo.rova.bypassd.keepalive"};
    const long sizes[][2] = {{32, 8192}, {64, 2048}, {16, 512}, {128, 256}};
    const int nq = 4;
    mqd_t q[nq];
    for (int i = 0; i < nq; i++) {
        mq_attr a{};
        a.mq_maxmsg = sizes[i][0];
        a.mq_msgsize = sizes[i][1];
        q[i] = mq_open(names[i], O_RDWR | O_CREAT | O_EXCL, 0600, &a);
        if (q[i] == (mqd_t)-1) {
            fprintf(stderr, "%s: mq_open %s: %s\n", tag, names[i], strerror(errno));
            return 2;
        }
    }
    for (int n = 0; n < 32; n++) {
        std::string m = std::string(tag) + ":" + std::to_string(n);
        if (mq_send(q[0], m.c_str(), m.size() + 1, 1) != 0) {
            fprintf(stderr, "%s: send %d: %s\n", tag, n, strerror(errno));
            return 3;
        }
    }
    usleep(300 * 1000);
    char buf[8192];
    for (int n = 0; n < 32; n++) {
        ssize_t r = mq_receive(q[0], buf, sizeof buf, nullptr);
        std::string want = std::string(tag) + ":" + std::to_string(n);
        if (r <= 0 || want != buf) {
            fprintf(stderr, "%s: got '%s' want '%s'\n", tag, r > 0 ? buf : "", want.c_str());
            return 4;
        }
    }
    /* the full depth of the create_queue family */
    for (int n = 0; n < 128; n++)
        if (mq_send(q[3], "k", 2, 1) != 0) {
            fprintf(stderr, "%s: keepalive send %d: %s\n", tag, n, strerror(errno));
            return 5;
        }
    for (int i = 0; i < nq; i++) {
        mq_close(q[i]);
        mq_unlink(names[i]);
    }
    return 0;
}
