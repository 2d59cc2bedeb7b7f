/* asrund's start-up, receive loop, signal handling and shutdown. */
#include "asrund.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>

#include "tvo_fault.h"
#include "tvo_log.h"

#define MAIN_LOG(prio, ...) TVO_LOG(ASRUND_MAIN_CATEGORY, prio, __VA_ARGS__)

namespace {

const char kQuit[] = "quit";

/* A second, non-blocking handle on the daemon's own queue: a signal handler must never
 * wait for room in a queue that only this (interrupted) thread empties. */
tvo_msgq_t *g_signal_q = nullptr;
volatile sig_atomic_t g_signal = 0;
/* The handler found the queue full: the loop sends "quit" itself once it has made room. */
volatile sig_atomic_t g_quit_unsent = 0;

void asrund_signal_handler(int sig)
{
    int saved = errno;
    g_signal = sig;
    if (!g_signal_q || tvo_msgq_send_message(g_signal_q, kQuit, (int)(sizeof kQuit - 1)) != 0)
        g_quit_unsent = 1;
    errno = saved;
}

/* Installed only once the queue exists and has been emptied. No SA_RESTART: the receive
 * returns EINTR and the loop goes round to read the queued "quit". */
int install_signal_handler(const char *name)
{
    g_signal_q = tvo_msgq_open(name);
    if (!g_signal_q)
        return -errno;
    struct mq_attr attr = {};
    attr.mq_flags = O_NONBLOCK;
    if (mq_setattr(g_signal_q->mqd, &attr, nullptr) != 0) {
        int e = errno;
        tvo_msgq_close(g_signal_q);
        free(g_signal_q);
        g_signal_q = nullptr;
        return -e;
    }
    struct sigaction sa = {};
    sa.sa_handler = asrund_signal_handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0)
        return -errno;
    return 0;
}

void remove_signal_handler()
{
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    if (g_signal_q) {
        tvo_msgq_close(g_signal_q);
        free(g_signal_q); /* a handle is a plain heap record */
        g_signal_q = nullptr;
    }
}

/* The loop's side of a signal: its log lines, and the "quit" the handler could not queue. */
void follow_up_signal()
{
    if (g_signal) {
        MAIN_LOG(LOG4C_PRIORITY_DEBUG, "Got signal %d \n", (int)g_signal);
        g_signal = 0;
        if (!g_quit_unsent)
            MAIN_LOG(LOG4C_PRIORITY_DEBUG, "quit message sent in signal\n");
    }
    if (g_quit_unsent) {
        if (g_signal_q && tvo_msgq_send_message(g_signal_q, kQuit, (int)(sizeof kQuit - 1)) == 0) {
            g_quit_unsent = 0;
            MAIN_LOG(LOG4C_PRIORITY_DEBUG, "quit message sent in signal\n");
        } else {
            MAIN_LOG(LOG4C_PRIORITY_DEBUG, "message send failed \n");
        }
    }
}

asrund_settings g_settings;

/* Runs the loop until "quit" or a receive error; returns the exit status. */
int receive_loop(asrund_settings *s)
{
    for (;;) {
        follow_up_signal();
        memset(s->rx_buf, 0, (size_t)s->msgq_msgsize + 1);
        int n = tvo_msgq_abs_timed_read_message(s->msgq, s->rx_buf, s->msgq_msgsize, &s->deadline);
        if (n == -ETIMEDOUT) {
            MAIN_LOG(LOG4C_PRIORITY_DEBUG, "handling time out ***** \n");
            asrund_process_timeout(s);
            continue;
        }
        if (n == -EINTR)
            continue;
        if (n < 0) {
            MAIN_LOG(LOG4C_PRIORITY_ERROR, "Message queue read failed  %d\n", n);
            return n;
        }
        /* The signal's "quit" and a message filling the buffer carry no NUL of their own. */
        s->rx_buf[n] = '\0';
        struct timeval now;
        gettimeofday(&now, nullptr);
        MAIN_LOG(LOG4C_PRIORITY_DEBUG, "Msg rxd at %d : %s \n", (int)now.tv_sec, s->rx_buf);
        switch (asrund_record_kind(s->rx_buf)) {
        case ASRUND_REC_ADPLAYED:
            asrund_process_adplayed(s);
            break;
        case ASRUND_REC_WINBEGIN:
            asrund_process_winbegin(s);
            break;
        case ASRUND_REC_WINEND:
            asrund_process_winend(s);
            break;
        case ASRUND_REC_QUIT:
            asrund_process_quit(s);
            return 0;
        case ASRUND_REC_UNKNOWN:
            MAIN_LOG(LOG4C_PRIORITY_ERROR, "Got unsupported message %s \n", s->rx_buf);
            break;
        }
    }
}

} // namespace

int asrund_alloc_state(asrund_settings *s, bool rx)
{
    size_t cache = s->max_file_size_bytes > 0 ? (size_t)s->max_file_size_bytes : 0;
    size_t lines = s->max_lines > 0 ? (size_t)s->max_lines : 0;
    s->sch.cache = static_cast<char *>(malloc(cache ? cache : 1));
    s->ver.cache = s->sch.cache ? static_cast<char *>(malloc(cache ? cache : 1)) : nullptr;
    if (!s->sch.cache || !s->ver.cache) {
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Malloc for size %d failed \n", s->max_file_size_bytes);
        asrund_free_state(s);
        return -ENOMEM;
    }
    s->sch.cache_size = s->ver.cache_size = cache;
    s->sch.table = static_cast<asrund_entry *>(calloc(lines ? lines : 1, sizeof(asrund_entry)));
    s->ver.table = s->sch.table ? static_cast<asrund_entry *>(calloc(lines ? lines : 1, sizeof(asrund_entry))) : nullptr;
    if (!s->sch.table || !s->ver.table) {
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Malloc for size %d failed \n", (int)(lines * sizeof(asrund_entry)));
        asrund_free_state(s);
        return -ENOMEM;
    }
    s->sch.max_entries = s->ver.max_entries = (int)lines;
    if (rx) {
        size_t size = s->msgq_msgsize > 0 ? (size_t)s->msgq_msgsize : 0;
        s->rx_buf = static_cast<char *>(malloc(size + 1));
        if (!s->rx_buf) {
            MAIN_LOG(LOG4C_PRIORITY_ERROR, "Malloc for size %d failed \n", s->msgq_msgsize);
            asrund_free_state(s);
            return -ENOMEM;
        }
    }
    return 0;
}

void asrund_free_state(asrund_settings *s)
{
    free(s->sch.cache);
    free(s->ver.cache);
    free(s->sch.table);
    free(s->ver.table);
    free(s->rx_buf);
    s->sch = asrund_lines();
    s->ver = asrund_lines();
    s->rx_buf = nullptr;
}

int asrund_main(int argc, char **argv)
{
    /* SIGINT and SIGTERM wait until their handler has a queue to put "quit" into. */
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

    tvo_fault_set_category(ASRUND_FAULT_CATEGORY);
    tvo_fault_signal_handler();

    if (tvo_log_init() != 0) {
        printf("log4c_init() failed");
        fflush(stdout);
        return 1;
    }
    if (argc != 3) {
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Wrong number of arguments; Usage: asrund <sch file name> <ver file name>\n");
        log4c_fini();
        return 2;
    }
    TVO_LOG(ASRUND_OPS_CATEGORY, LOG4C_PRIORITY_INFO, "Starting asrund for files %s %s \n", argv[1], argv[2]);

    asrund_settings *s = &g_settings;
    int r = asrund_init_config(s, argv[1], argv[2]);
    if (r != 0) {
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Config init failed with error %d\n", r);
        asrund_deinit_config(s);
        log4c_fini();
        return r;
    }
    r = asrund_alloc_state(s, true);
    if (r != 0) {
        asrund_deinit_config(s);
        log4c_fini();
        return r;
    }

    MAIN_LOG(LOG4C_PRIORITY_DEBUG, "Creating message queue %s with msg size %d with max msgs %d \n",
             s->msgq_name ? s->msgq_name : "", s->msgq_msgsize, s->msgq_maxmsgs);
    s->msgq = s->msgq_name ? tvo_msgq_create(s->msgq_name, s->msgq_maxmsgs, s->msgq_msgsize) : nullptr;
    if (!s->msgq) {
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Message queue create failed \n");
        asrund_free_state(s);
        asrund_deinit_config(s);
        log4c_fini();
        return -1;
    }
    r = tvo_msgq_flush(s->msgq);
    if (r != 0) {
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Message queue flush failed \n");
        tvo_msgq_delete(s->msgq);
        asrund_free_state(s);
        asrund_deinit_config(s);
        log4c_fini();
        return r;
    }
    r = install_signal_handler(s->msgq_name);
    if (r != 0)
        MAIN_LOG(LOG4C_PRIORITY_ERROR, "Signal handler not installed (%d); SIGINT and SIGTERM end asrund at once\n", r);
    sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);

    init_start_of_day_seconds(s);
    asrund_set_time_out(s, ASRUND_DAY_SECONDS);

    int status = receive_loop(s);

    remove_signal_handler();
    asrund_close_files(s);
    tvo_msgq_delete(s->msgq);
    s->msgq = nullptr;
    asrund_free_state(s);
    asrund_deinit_config(s);
    log4c_fini();
    return status;
}
