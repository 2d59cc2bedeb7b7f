#include "utils/binf42d.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDataTag[4] = {'c', 'm', 'd', '\0'};
const char kEndTag[4] = {'e', 'n', 'd', '\0'};

/* Reads until `len` bytes are in or the stream ends: a FIFO hands a long payload over in
 * pieces, and a signal may cut a read short. `*err` tells a failure from the end of file. */
size_t read_full(int fd, void *buf, size_t len, bool *err)
{
    size_t got = 0;
    *err = false;
    while (got < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + got, len - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *err = true;
            break;
        }
    }
    return got;
}

/* Writes all `len` bytes unless the FIFO fails (no reader: EPIPE), so that a record is
 * never left half-written by an interrupted write. */
size_t write_full(int fd, const void *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, len - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

/* Makes the FIFO with exactly BINF42D_FIFO_MODE: mkfifo applies the process's umask, which
 * only removes bits; the chmod then sets the mode in full. Returns false on failure. */
bool make_fifo(const char *path)
{
    if (mkfifo(path, BINF42D_FIFO_MODE) != 0) {
        if (errno != EEXIST)
            return false;
        /* created meanwhile by someone else: acceptable only if it is a FIFO */
        struct stat st;
        return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
    }
    (void)chmod(path, BINF42D_FIFO_MODE);
    return true;
}

/* Opens the path on first use. The path is checked again on the descriptor itself, so that
 * a path replaced after binf42d_open is refused rather than read or written. */
bool open_endpoint(t_rbus_binf42d_context *ctx, int flags)
{
    int fd;
    do {
        fd = open(ctx->path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ctx->no_op = 1;
        ctx->open_error = 1;
        return false;
    }
    if (ctx->fifo) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            close(fd);
            ctx->no_op = 1;
            ctx->not_a_fifo = 1;
            return false;
        }
    }
    ctx->fd = fd;
    return true;
}

void suppress_sigpipe(t_rbus_binf42d_context *ctx, const char *context)
{
    static const char fn[] = "suppress_sigpipe";
    t_sigblock_context *b = &ctx->block_ctx;
    memset(b, 0, sizeof *b);
    b->thread_id = pthread_self();
    sigemptyset(&b->sigpipe_mask);
    sigaddset(&b->sigpipe_mask, SIGPIPE);

    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    b->sigpipe_pending = sigismember(&pending, SIGPIPE) == 1;
    if (b->sigpipe_pending)
        return;

    rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:sigpipe was NOT pending", fn, context);
    sigset_t old;
    sigemptyset(&old);
    pthread_sigmask(SIG_BLOCK, &b->sigpipe_mask, &old);
    rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:blocked sigpipe", fn, context);
    if (sigismember(&old, SIGPIPE) != 1) {
        b->sigpipe_unblock = 1;
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:need to unblock later", fn, context);
    } else {
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO,
                 "[%s] %s:no need to unblock later, as it was blocked earlier", fn, context);
    }
}

void restore_sigpipe(t_rbus_binf42d_context *ctx, const char *context)
{
    static const char fn[] = "restore_sigpipe";
    t_sigblock_context *b = &ctx->block_ctx;
    if (!pthread_equal(pthread_self(), b->thread_id)) {
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_ERROR,
                 "[%s] restore_sigpipe not called in same thread as suppress_sigpipe. Hence a no-op.\n", fn);
        return;
    }
    if (b->sigpipe_pending)
        return;
    rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:sigpipe was NOT pending", fn, context);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:sigpipe was pending", fn, context);
        struct timespec zero = {0, 0};
        int sig;
        do {
            sig = sigtimedwait(&b->sigpipe_mask, nullptr, &zero);
        } while (sig < 0 && errno == EINTR);
        RBUS_ASSERT(sig == SIGPIPE);
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:removed pending sigpipe", fn, context);
    }
    if (b->sigpipe_unblock) {
        pthread_sigmask(SIG_UNBLOCK, &b->sigpipe_mask, nullptr);
        rbus_log(g_rbus_log_cat_utils, LOG4C_PRIORITY_INFO, "[%s] %s:unblocked sigpipe", fn, context);
    }
}

} // namespace

void binf42d_clear_flags(t_rbus_binf42d_context *ctx)
{
    ctx->no_op = 0;
    ctx->not_exist = 0;
    ctx->not_a_fifo = 0;
    ctx->cr_failed = 0;
    ctx->eof = 0;
    ctx->open_error = 0;
    ctx->write_error = 0;
    ctx->read_error = 0;
    ctx->overflow = 0;
    ctx->terminated = 0;
}

void binf42d_open(t_rbus_binf42d_context *ctx, const char *context)
{
    RBUS_ASSERT(ctx);
    RBUS_ASSERT(ctx->path);
    binf42d_clear_flags(ctx);
    ctx->fd = -1;

    struct stat st;
    if (stat(ctx->path, &st) != 0) {
        if (ctx->create && ctx->fifo) {
            if (!make_fifo(ctx->path)) {
                ctx->no_op = 1;
                ctx->cr_failed = 1;
                return;
            }
        } else if (ctx->fifo) {
            ctx->no_op = 1;
            ctx->not_exist = 1;
            return;
        }
    } else if (ctx->fifo && !S_ISFIFO(st.st_mode)) {
        ctx->no_op = 1;
        ctx->not_a_fifo = 1;
        return;
    }

    if (!ctx->read)
        suppress_sigpipe(ctx, context ? context : "");
    ctx->created = 1;
}

void binf42d_read_packet(t_rbus_binf42d_context *ctx)
{
    RBUS_ASSERT(ctx);
    RBUS_ASSERT(ctx->read);
    binf42d_clear_flags(ctx);
    if (ctx->fd < 0 && !open_endpoint(ctx, O_RDONLY))
        return;

    auto short_read = [ctx](size_t got, bool err) {
        ctx->no_op = 1;
        if (got == 0 && !err)
            ctx->eof = 1;
        else
            ctx->read_error = 1;
    };

    unsigned char tag[4];
    bool err;
    size_t got = read_full(ctx->fd, tag, sizeof tag, &err);
    if (got < sizeof tag)
        return short_read(got, err);
    if (memcmp(tag, kEndTag, 3) == 0) {
        ctx->no_op = 1;
        ctx->terminated = 1;
        return;
    }

    unsigned char len[2];
    got = read_full(ctx->fd, len, sizeof len, &err);
    if (got < sizeof len)
        return short_read(got, err);
    int32_t n = len[0] + 256 * len[1];
    if (n >= ctx->buffer_len) {
        ctx->no_op = 1;
        ctx->overflow = 1;
        return;
    }
    if (n > 0) {
        got = read_full(ctx->fd, ctx->buffer, static_cast<size_t>(n), &err);
        if (got < static_cast<size_t>(n))
            return short_read(got, err);
    }
    ctx->op_len = static_cast<uint16_t>(n);
}

void binf42d_write_packet(t_rbus_binf42d_context *ctx, int terminate)
{
    RBUS_ASSERT(ctx);
    RBUS_ASSERT(!ctx->read);
    if (!terminate)
        RBUS_ASSERT(ctx->op_len <= ctx->buffer_len);
    binf42d_clear_flags(ctx);
    if (ctx->fd < 0 && !open_endpoint(ctx, O_WRONLY)) {
        if (ctx->open_error)
            perror(ctx->path);
        return;
    }

    if (terminate) {
        if (write_full(ctx->fd, kEndTag, sizeof kEndTag) < sizeof kEndTag) {
            ctx->no_op = 1;
            ctx->write_error = 1;
        }
        ctx->term_written = 1;
        return;
    }

    const unsigned char len[2] = {static_cast<unsigned char>(ctx->op_len & 0xff),
                                  static_cast<unsigned char>(ctx->op_len >> 8)};
    if (write_full(ctx->fd, kDataTag, sizeof kDataTag) < sizeof kDataTag ||
        write_full(ctx->fd, len, sizeof len) < sizeof len ||
        write_full(ctx->fd, ctx->buffer, ctx->op_len) < ctx->op_len) {
        ctx->no_op = 1;
        ctx->write_error = 1;
        return;
    }
    (void)fsync(ctx->fd);
}

void binf42d_close(t_rbus_binf42d_context *ctx, const char *context, int remove_file)
{
    RBUS_ASSERT(ctx);
    if (!ctx->created)
        return;
    if (!context)
        context = "";
    if (!ctx->read) {
        if (!ctx->term_written)
            binf42d_write_packet(ctx, 1);
        ctx->term_written = 0;
        restore_sigpipe(ctx, context);
    }
    if (ctx->fd >= 0) {
        close(ctx->fd);
        ctx->fd = -1;
    }
    if (remove_file) {
        RBUS_ASSERT(ctx->path);
        remove(ctx->path);
    }
    binf42d_clear_flags(ctx);
    ctx->created = 0;
}

void dump_reason_for_no_op(const t_rbus_binf42d_context *ctx, FILE *stream, const char *context)
{
    RBUS_ASSERT(ctx);
    RBUS_ASSERT(stream);
    const char *text = nullptr;
    if (ctx->not_exist)
        text = "%s:error:%s:does not exist";
    else if (ctx->not_a_fifo)
        text = "%s:error:%s:not a fifo";
    else if (ctx->cr_failed)
        text = "%s:error:%s:creation failed";
    else if (ctx->eof)
        text = "%s:info :%s:eof reached";
    else if (ctx->open_error)
        text = "%s:error:%s:on open";
    else if (ctx->write_error)
        text = "%s:error:%s:on write";
    else if (ctx->read_error)
        text = "%s:error:%s:on read";
    else if (ctx->overflow)
        text = "%s:error:%s:has a small buffer";
    else if (ctx->terminated)
        text = "%s:info :%s:request to end";
    if (text)
        fprintf(stream, text, context ? context : "", ctx->path ? ctx->path : "");
}
