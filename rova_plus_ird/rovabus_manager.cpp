#include "rovabus_manager.h"

#include "db/rbus_db.h"
#include "tvo_log.h"
#include "tvo_path.h"
#include "tvo_time.h"
#include "utils/binf42d.h"
#include "utils/rbus_env.h"
#include "utils/rbus_log.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const char kCat[] = "com.telvo.rova.rova_ird";
/* At most one line about dropped packets per this many milliseconds. */
const int64_t kDropLogPeriodMs = 1000;

/* A FIFO this process may trust: a FIFO of our user that nobody else can open. */
bool own_private_fifo(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

/* The bus library's exception hooks: nothing of the bridge can recover from them, and the
 * database operations that call them return on their own. */
void bridge_on_exception(const char *, int) {}

} // namespace

void rbus_db_on_exception(const char *text)
{
    rbus_log(g_rbus_log_cat_sat_to_fifo_bridge_dr, LOG4C_PRIORITY_ERROR, "[%s] rbus_db_exception> %s",
             "rbus_db_on_exception", text);
}

/* ------------------------------------------------------------------ RovabusSink */

RovabusSink *RovabusSink::Create()
{
    const std::string path = tvo::path("/tmp/rovabus_fifo");
    const char *p = path.c_str();

    if (mkfifo(p, 0600) != 0) {
        if (errno != EEXIST) {
            TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: mkfifo %s failed: %s", p, strerror(errno));
            return nullptr;
        }
        /* Only our own FIFO, left by an earlier run, is replaced; a file, a link or a FIFO of
         * another user may be someone's attempt to feed or block the bus. */
        struct stat st;
        if (lstat(p, &st) != 0) {
            TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: %s: %s", p, strerror(errno));
            return nullptr;
        }
        if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
            TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: %s exists and is not a FIFO of this user (mode %o, uid %u)",
                    p, (unsigned)st.st_mode, (unsigned)st.st_uid);
            return nullptr;
        }
        if (unlink(p) != 0 || mkfifo(p, 0600) != 0) {
            TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: cannot replace the stale FIFO %s: %s", p,
                    strerror(errno));
            return nullptr;
        }
        TVO_LOG(kCat, LOG4C_PRIORITY_WARN, "RovabusSink: replaced the stale FIFO %s", p);
    }

    int fd = open(p, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: open %s failed: %s", p, strerror(errno));
        return nullptr;
    }
    /* The umask may have taken bits away, never added: set the mode on the descriptor, and
     * check that what was opened is the FIFO just made. */
    struct stat st;
    if (fchmod(fd, 0600) != 0 || fstat(fd, &st) != 0 || !own_private_fifo(st)) {
        TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: %s is not a private FIFO of this user", p);
        close(fd);
        return nullptr;
    }
    return new RovabusSink(fd, path);
}

RovabusSink::~RovabusSink()
{
    if (fd_ >= 0)
        close(fd_);
}

int RovabusSink::GetWritableBuffer(int, unsigned char **, int *) { return 0; }

int RovabusSink::CommitWritableBuffer(unsigned char *, int) { return 0; }

int RovabusSink::WriteBuffer(unsigned char *data, int len)
{
    ssize_t n;
    do {
        n = write(fd_, data, (size_t)len);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) {
        /* The bridge or rbus_fifo_dr stalls: the parser (and the audio behind it) must not. */
        uint64_t total = drops_.fetch_add(1, std::memory_order_relaxed) + 1;
        int64_t now = (int64_t)tvo_monotonic_ms();
        int64_t last = last_drop_log_ms_.load(std::memory_order_relaxed);
        if (now - last >= kDropLogPeriodMs &&
            last_drop_log_ms_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
            uint64_t before = drops_logged_.exchange(total, std::memory_order_relaxed);
            TVO_LOG(kCat, LOG4C_PRIORITY_ERROR, "RovabusSink: bus FIFO full, %llu packets dropped (%llu in all)",
                    (unsigned long long)(total - before), (unsigned long long)total);
        }
    }
    return (int)n;
}

/* ------------------------------------------------------------------ RovabusManager */

RovabusManager::RovabusManager()
{
    const std::string path = tvo::path("/tmp/rovabus_fifo");
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !own_private_fifo(st))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        printf("Error: Unable to open FIFO file");
        fflush(stdout);
    }
    fifo_fd_ = fd;
    ctx_.binf42d_out_ctx.fd = -1;
}

RovabusManager::~RovabusManager()
{
    if (thread_started_) {
        char c = 0;
        ssize_t r = write(stop_pipe_[1], &c, 1);
        (void)r;
        pthread_join(thread_, nullptr);
    }
    for (int &fd : stop_pipe_)
        if (fd >= 0)
            close(fd);
    if (fifo_fd_ >= 0)
        close(fifo_fd_);
    if (ctx_.binf42d_out_ctx.fd >= 0)
        close(ctx_.binf42d_out_ctx.fd);
    if (env_read_) {
        t_rbus_env_nv env[] = {
            {"", &ctx_.dr_fifo_path, 0},           {"", &ctx_.rs_bandwidth_bps, 0},
            {"", &ctx_.rovabus_packet_buffer_num, 0}, {"", &ctx_.rovabus_process_multipacket_num, 0},
            {"", &ctx_.fl_cr_notf_fifo_path, 0},   {"", &ctx_.pid_filter, 0},
        };
        rbus_uninit_env_vars(env, 6);
    }
    if (db_opened_)
        rbus_db_close();
}

int RovabusManager::Init()
{
    int r = ROVABUS_Init();
    if (r == 0) {
        printf("Error: ROVABUS_Init failed");
        fflush(stdout);
    }
    return r;
}

int RovabusManager::ROVABUS_Init()
{
    rbus_log_init("<satcomm_dr> ");
    /* Waits until the ops-logger FIFO's reader has it open. */
    rbus_db_open();
    db_opened_ = true;
    rbus_log_rehash();

    memset(&ctx_, 0, sizeof ctx_);
    ctx_.binf42d_in_ctx.fd = -1;
    ctx_.binf42d_out_ctx.fd = -1;
    int first_word;
    memcpy(&first_word, &ctx_, sizeof first_word);
    ctx_.pf_on_exception = bridge_on_exception;
    printf("g_dr_ctx: %d\n", first_word);
    fflush(stdout);

    t_rbus_env_nv env[] = {
        {"ROVABUS_ROVA_MPEG_PKTS_TO_DR_FIFO", &ctx_.dr_fifo_path, 0},
        {"ROVABUS_RS_BANDWIDTH_BPS", &ctx_.rs_bandwidth_bps, 0},
        {"ROVABUS_PACKET_BUFFER_NUM", &ctx_.rovabus_packet_buffer_num, 0},
        {"ROVABUS_PROCESS_MULTIPACKET_NUM", &ctx_.rovabus_process_multipacket_num, 0},
        {"ROVABUS_OPS_ROVA_PATH_CREATION_NOTF_FILE", &ctx_.fl_cr_notf_fifo_path, 0},
        {"ROVABUS_ROVA_PID_FILTER", &ctx_.pid_filter, 0},
    };
    env_read_ = true;
    if (!rbus_read_env_vars(env, 6, g_rbus_log_cat_sat_to_fifo_bridge_dr, "config"))
        return 0;

    t_rbus_binf42d_context *out = &ctx_.binf42d_out_ctx;
    out->path = ctx_.dr_fifo_path;
    out->read = 0;
    out->fifo = 1;   /* rbus_fifo_dr makes it */
    out->create = 0;
    out->buffer = reinterpret_cast<char *>(packet_);
    out->buffer_len = sizeof packet_;
    binf42d_open(out, "rbus_sat_to_fifo_bridge_dr:creating outgoing resources");
    if (out->no_op) {
        ReportNoOp("open_dr_fifo");
        return 2;
    }
    return 1;
}

void RovabusManager::ReportNoOp(const char *context)
{
    char reason[512] = "";
    FILE *f = fmemopen(reason, sizeof reason - 1, "w");
    if (f) {
        dump_reason_for_no_op(&ctx_.binf42d_out_ctx, f, context);
        fclose(f);
    }
    rbus_log(g_rbus_log_cat_sat_to_fifo_bridge_dr, LOG4C_PRIORITY_ERROR, "[%s] %s:bin_file_42d_failed (%s)",
             "log_bin_file_42d_error", context, reason);
}

int RovabusManager::StartRovaBusManagerThread()
{
    if (fifo_fd_ < 0)
        return EBADF;
    if (thread_started_)
        return EBUSY;
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0)
        return errno;
    int r = pthread_create(&thread_, nullptr, ThreadEntryFunc, this);
    if (r != 0) {
        printf("Error: pthread_create failed\n");
        fflush(stdout);
        return r;
    }
    thread_started_ = true;
    return 0;
}

void *RovabusManager::ThreadEntryFunc(void *arg)
{
    static_cast<RovabusManager *>(arg)->Run();
    return nullptr;
}

void RovabusManager::Run()
{
    prctl(PR_SET_NAME, "rovabus-bridge", 0, 0, 0);
    /* A write to the driver's FIFO after rbus_fifo_dr went away must fail, not end the
     * process; the endpoint blocked SIGPIPE only in the thread that set it up. */
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

    t_rbus_binf42d_context *out = &ctx_.binf42d_out_ctx;
    for (;;) {
        struct pollfd p[2] = {{fifo_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        ssize_t n = read(fifo_fd_, packet_, sizeof packet_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            printf("Error in reading from FIFO: %d\n", (int)n);
            fflush(stdout);
            continue;
        }
        out->buffer = reinterpret_cast<char *>(packet_);
        out->buffer_len = sizeof packet_;
        out->op_len = (uint16_t)n;
        binf42d_write_packet(out, 0);
        forwarded_.fetch_add(1);
        if (out->no_op && errors_reported_.load() < 5) {
            /* counted once its line is out: the count says what was reported */
            ReportNoOp("sat_to_fifo_bridge_handler");
            errors_reported_.fetch_add(1);
        }
    }
}
