#include "utils/binf42d.h"
#include "utils/tests/rbus_log_capture.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using rbus_test::capture_stream;
using rbus_test::TempDir;

namespace {

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { rbus_test::start_capture("<fifo_dr> ", "info"); }
    void TearDown() override { rbus_log_uninit(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

t_rbus_binf42d_context endpoint(const std::string &path, char *buf, int len, bool read, bool fifo, bool create)
{
    t_rbus_binf42d_context c;
    memset(&c, 0, sizeof c);
    c.path = path.c_str();
    c.buffer = buf;
    c.buffer_len = len;
    c.read = read;
    c.fifo = fifo;
    c.create = create;
    c.fd = -1;
    return c;
}

std::string reason(const t_rbus_binf42d_context &c, const char *context = "ctx")
{
    return capture_stream([&](FILE *f) { dump_reason_for_no_op(&c, f, context); });
}

std::string record(const std::string &payload)
{
    std::string r("cmd\0", 4);
    r += static_cast<char>(payload.size() & 0xff);
    r += static_cast<char>(payload.size() >> 8);
    return r + payload;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return s;
}

/* Both ends of a FIFO held by the test, so that endpoints open without waiting. */
struct RawFifo {
    std::string path;
    int rdwr = -1;
    explicit RawFifo(const std::string &p) : path(p)
    {
        if (access(p.c_str(), F_OK) != 0)
            mkfifo(p.c_str(), 0600);
        rdwr = open(p.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~RawFifo()
    {
        if (rdwr >= 0)
            close(rdwr);
    }
    void put(const std::string &bytes) const { ASSERT_EQ(write(rdwr, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    /* Everything waiting in the FIFO, without blocking. */
    std::string drain() const
    {
        int fl = fcntl(rdwr, F_GETFL);
        fcntl(rdwr, F_SETFL, fl | O_NONBLOCK);
        std::string out;
        char buf[8192];
        ssize_t n;
        while ((n = read(rdwr, buf, sizeof buf)) > 0)
            out.append(buf, n);
        fcntl(rdwr, F_SETFL, fl);
        return out;
    }
};

bool sigpipe_blocked()
{
    sigset_t cur;
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    return sigismember(&cur, SIGPIPE) == 1;
}

bool sigpipe_pending()
{
    sigset_t p;
    sigpending(&p);
    return sigismember(&p, SIGPIPE) == 1;
}

/* Runs `fn` in a thread of its own, so that signal masks set there do not leak. */
template <typename Fn> void in_thread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

int wait_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

/* ---- set-up ---- */

TEST(Binf42dOpen, PathCases)
{
    enum Kind { MISSING, FIFO, REGULAR, FOLDER, NO_PARENT };
    struct Case {
        const char *what;
        Kind kind;
        bool read, fifo, create;
        const char *reason; /* "" when set up */
        bool fifo_after;
    } cases[] = {
        {"writer, must exist, missing", MISSING, false, true, false, "ctx:error:%s:does not exist", false},
        {"reader re-creates a missing fifo", MISSING, true, true, true, "", true},
        {"writer may create too", MISSING, false, true, true, "", true},
        {"no fifo bit: missing path goes on", MISSING, true, false, false, "", false},
        {"create without fifo bit creates nothing", MISSING, true, false, true, "", false},
        {"regular file must be a fifo", REGULAR, true, true, false, "ctx:error:%s:not a fifo", false},
        {"regular file, create set, still refused", REGULAR, true, true, true, "ctx:error:%s:not a fifo", false},
        {"folder is no fifo", FOLDER, false, true, false, "ctx:error:%s:not a fifo", false},
        {"regular file without fifo bit", REGULAR, true, false, false, "", false},
        {"existing fifo", FIFO, false, true, false, "", true},
        {"creation fails", NO_PARENT, true, true, true, "ctx:error:%s:creation failed", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = c.kind == NO_PARENT ? dir / "none/f" : dir / "f";
        if (c.kind == FIFO) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.kind == REGULAR)
            rbus_test::write_file(path, "x");
        if (c.kind == FOLDER) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        auto e = endpoint(path, nullptr, 0, c.read, c.fifo, c.create);
        e.fd = 77;
        in_thread([&] { binf42d_open(&e, "t"); });
        char expected[256];
        snprintf(expected, sizeof expected, c.reason, path.c_str());
        EXPECT_EQ(reason(e), expected);
        EXPECT_EQ(e.no_op, *c.reason != 0);
        EXPECT_EQ(e.created, *c.reason == 0);
        EXPECT_EQ(e.fd, -1) << "set-up opens no descriptor";
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode), c.fifo_after);
        if (c.kind == FIFO) {
            EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing fifo keeps its mode";
        }
    }
}

TEST(Binf42dOpen, CreatedFifoIsOwnerAndGroupOnlyWhateverTheUmask)
{
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        std::string path = dir / "fifo";
        mode_t old = umask(mask);
        auto e = endpoint(path, nullptr, 0, true, true, true);
        binf42d_open(&e, "t");
        umask(old);
        ASSERT_FALSE(e.no_op);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        binf42d_close(&e, "t", 1);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "close with remove_file removes the path";
    }
}

TEST(Binf42dOpen, PathReplacedAfterSetUpIsRefused)
{
    TempDir dir;
    std::string path = dir / "f";
    const std::string planted = record("abc");
    char buf[64];

    auto r = endpoint(path, buf, sizeof buf, true, true, true);
    binf42d_open(&r, "r");
    ASSERT_FALSE(r.no_op);
    unlink(path.c_str());
    rbus_test::write_file(path, planted);
    binf42d_read_packet(&r);
    EXPECT_EQ(reason(r), "ctx:error:" + path + ":not a fifo");
    EXPECT_EQ(r.fd, -1);
    binf42d_close(&r, "r", 0);

    unlink(path.c_str());
    mkfifo(path.c_str(), 0600);
    in_thread([&] {
        auto w = endpoint(path, buf, sizeof buf, false, true, false);
        binf42d_open(&w, "w");
        ASSERT_FALSE(w.no_op);
        unlink(path.c_str());
        rbus_test::write_file(path, planted);
        w.op_len = 3;
        memcpy(buf, "xyz", 3);
        binf42d_write_packet(&w, 0);
        EXPECT_EQ(reason(w), "ctx:error:" + path + ":not a fifo");
        binf42d_close(&w, "w", 0);
    });
    EXPECT_EQ(rbus_test::read_file(path), planted) << "the planted file is not written";
}

/* ---- record format ---- */

TEST(Binf42dFormat, WriterPutsTagLittleEndianLengthAndPayload)
{
    TempDir dir;
    RawFifo raw(dir / "fifo");
    std::vector<char> buf(4096);
    in_thread([&] {
        auto w = endpoint(raw.path, buf.data(), 4096, false, true, false);
        binf42d_open(&w, "w");
        ASSERT_FALSE(w.no_op);
        for (size_t n : {0u, 1u, 188u, 300u, 4096u}) {
            SCOPED_TRACE(n);
            std::string p = pattern(n, n);
            memcpy(buf.data(), p.data(), n);
            w.op_len = n;
            binf42d_write_packet(&w, 0);
            EXPECT_FALSE(w.no_op);
            EXPECT_EQ(raw.drain(), record(p));
        }
        std::string hdr = record(std::string(300, 'x')).substr(4, 2);
        EXPECT_EQ(hdr, std::string("\x2c\x01", 2));
        EXPECT_EQ(fcntl(w.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        binf42d_close(&w, "w", 0);
        EXPECT_EQ(raw.drain(), std::string("end\0", 4));
        EXPECT_FALSE(w.created);
        EXPECT_EQ(w.fd, -1);
    });
}

TEST(Binf42dFormat, EndRecordIsWrittenOnce)
{
    TempDir dir;
    RawFifo raw(dir / "fifo");
    char buf[8];
    in_thread([&] {
        auto w = endpoint(raw.path, buf, sizeof buf, false, true, false);
        binf42d_open(&w, "w");
        binf42d_write_packet(&w, 1);
        EXPECT_FALSE(w.no_op);
        EXPECT_TRUE(w.term_written);
        binf42d_clear_flags(&w);
        EXPECT_TRUE(w.term_written) << "clear_flags keeps the state bits";
        EXPECT_TRUE(w.created);
        binf42d_close(&w, "w", 0);
        EXPECT_EQ(raw.drain(), std::string("end\0", 4));
        EXPECT_FALSE(w.term_written);
        /* closing again: not set up any more, nothing happens */
        binf42d_close(&w, "w", 0);
        EXPECT_EQ(raw.drain(), "");
    });
}

TEST(Binf42dFormat, ReaderCases)
{
    const int kBuf = 16;
    struct Case {
        const char *what;
        std::string bytes;
        const char *reason;
        std::string payload;
    } cases[] = {
        {"zero-length record", record(""), "", ""},
        {"any other tag is data", std::string("xyz\1\3\0abc", 9), "", "abc"},
        {"buffer_len - 1 is read whole", record(pattern(kBuf - 1, 3)), "", pattern(kBuf - 1, 3)},
        {"exactly buffer_len overflows", record(pattern(kBuf, 3)), "ctx:info :%s:request to end", ""},
        {"end record", std::string("end\0", 4), "ctx:info :%s:request to end", ""},
        {"end with any fourth byte", "endX", "ctx:info :%s:request to end", ""},
    };
    cases[3].reason = "ctx:error:%s:has a small buffer";
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RawFifo raw(dir / "fifo");
        raw.put(c.bytes);
        char buf[kBuf];
        memset(buf, 0, sizeof buf);
        auto r = endpoint(raw.path, buf, kBuf, true, true, false);
        binf42d_open(&r, "r");
        r.op_len = 999;
        binf42d_read_packet(&r);
        char expected[256];
        snprintf(expected, sizeof expected, c.reason, raw.path.c_str());
        EXPECT_EQ(reason(r), expected);
        if (!*c.reason) {
            EXPECT_FALSE(r.no_op);
            EXPECT_EQ(r.op_len, c.payload.size());
            EXPECT_EQ(std::string(buf, r.op_len), c.payload);
        }
        EXPECT_EQ(fcntl(r.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        binf42d_close(&r, "r", 0);
    }
}

TEST(Binf42dFormat, ShortRecordAndEndOfFile)
{
    struct Case {
        const char *what;
        std::string tail; /* bytes after one good record, then every writer closes */
        const char *reason;
    } cases[] = {
        {"writers gone at a record boundary", "", "ctx:info :%s:eof reached"},
        {"cut inside the tag", "cm", "ctx:error:%s:on read"},
        {"cut inside the length", std::string("cmd\0\5", 5), "ctx:error:%s:on read"},
        {"cut inside the payload", std::string("cmd\0\5\0ab", 8), "ctx:error:%s:on read"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "fifo";
        auto raw = std::make_unique<RawFifo>(path);
        raw->put(record("ok") + c.tail);
        char buf[32];
        auto r = endpoint(path, buf, sizeof buf, true, true, false);
        binf42d_open(&r, "r");
        binf42d_read_packet(&r); /* opens while a writer is there */
        ASSERT_FALSE(r.no_op);
        EXPECT_EQ(std::string(buf, r.op_len), "ok");
        raw.reset();
        binf42d_read_packet(&r);
        char expected[256];
        snprintf(expected, sizeof expected, c.reason, path.c_str());
        EXPECT_EQ(reason(r), expected);
        binf42d_close(&r, "r", 0);
    }
}

/* ---- two processes over a real FIFO ---- */

class Binf42dProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "dr_fifo";

    /* The writer process: sets up on the existing FIFO and runs `body`; exits with body's
     * result (0 success). Never returns in the child. */
    template <typename Fn> pid_t spawn_writer(Fn body)
    {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char> buf(70000);
            auto w = endpoint(path, buf.data(), (int)buf.size(), false, true, false);
            binf42d_open(&w, "splicer");
            int rc = w.no_op ? 90 : body(w, buf.data());
            _exit(rc);
        }
        return pid;
    }

    t_rbus_binf42d_context reader(std::vector<char> &buf)
    {
        auto r = endpoint(path, buf.data(), (int)buf.size(), true, true, true);
        binf42d_open(&r, "rbus_fifo_dr");
        return r;
    }
};

TEST_F(Binf42dProcess, RecordsThenEndRecord)
{
    std::vector<char> rbuf(4096);
    auto r = reader(rbuf);
    ASSERT_FALSE(r.no_op);
    const size_t sizes[] = {0, 1, 188, 4095};
    pid_t pid = spawn_writer([&](t_rbus_binf42d_context &w, char *buf) {
        for (size_t n : sizes) {
            std::string p = pattern(n, n);
            memcpy(buf, p.data(), n);
            w.op_len = n;
            binf42d_write_packet(&w, 0);
            if (w.no_op)
                return 1;
        }
        binf42d_close(&w, "splicer", 0); /* sends the end record */
        return w.no_op ? 2 : 0;
    });
    for (size_t n : sizes) {
        binf42d_read_packet(&r);
        ASSERT_FALSE(r.no_op) << reason(r);
        EXPECT_EQ(r.op_len, n);
        EXPECT_EQ(std::string(rbuf.data(), r.op_len), pattern(n, n));
    }
    binf42d_read_packet(&r);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(reason(r, "rbus_fifo_dr"), "rbus_fifo_dr:info :" + path + ":request to end");
    int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    binf42d_close(&r, "rbus_fifo_dr", 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Binf42dProcess, PayloadLargerThanThePipeArrivesWhole)
{
    std::vector<char> rbuf(70000);
    auto r = reader(rbuf);
    /* A small pipe makes the kernel hand the payload over in many pieces. */
    int keep = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    ASSERT_GE(fcntl(keep, F_SETPIPE_SZ, 4096), 4096);
    pid_t pid = spawn_writer([&](t_rbus_binf42d_context &w, char *buf) {
        std::string p = pattern(65535, 7);
        memcpy(buf, p.data(), p.size());
        w.op_len = 65535;
        binf42d_write_packet(&w, 0);
        binf42d_close(&w, "splicer", 0);
        return w.no_op ? 1 : 0;
    });
    binf42d_read_packet(&r);
    ASSERT_FALSE(r.no_op) << reason(r);
    EXPECT_EQ(r.op_len, 65535);
    EXPECT_TRUE(std::string(rbuf.data(), 65535) == pattern(65535, 7));
    binf42d_read_packet(&r);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(wait_child(pid), 0);
    binf42d_close(&r, "r", 1);
    close(keep);
}

TEST_F(Binf42dProcess, RecordTooLongForTheReader)
{
    std::vector<char> rbuf(4096);
    auto r = reader(rbuf);
    pid_t pid = spawn_writer([&](t_rbus_binf42d_context &w, char *buf) {
        memset(buf, 'L', 4096);
        w.op_len = 4096;
        binf42d_write_packet(&w, 0);
        binf42d_close(&w, "splicer", 0);
        return 0; /* the end record may find the reader gone: that is no failure here */
    });
    binf42d_read_packet(&r);
    EXPECT_TRUE(r.no_op);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(reason(r, "fifo_dr_loop"), "fifo_dr_loop:error:" + path + ":has a small buffer");
    binf42d_close(&r, "r", 1);
    int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer ended by signal " << WTERMSIG(status);
}

TEST_F(Binf42dProcess, ReaderGoesAwayWriterSeesWriteFailure)
{
    std::vector<char> rbuf(4096);
    auto r = reader(rbuf);
    pid_t pid = spawn_writer([&](t_rbus_binf42d_context &w, char *buf) {
        memset(buf, 'p', 188);
        w.op_len = 188;
        for (int i = 0; i < 100000 && !w.no_op; i++)
            binf42d_write_packet(&w, 0);
        if (!w.write_error)
            return 1;
        std::string text = reason(w, "splicer");
        if (text != "splicer:error:" + path + ":on write")
            return 2;
        binf42d_close(&w, "splicer", 0); /* the end record fails too */
        /* the writer's SIGPIPE state is back as it was: unblocked, nothing pending */
        if (sigpipe_blocked() || sigpipe_pending())
            return 3;
        return 0;
    });
    binf42d_read_packet(&r);
    ASSERT_FALSE(r.no_op) << reason(r);
    EXPECT_EQ(r.op_len, 188);
    binf42d_close(&r, "r", 0); /* the reader goes away */
    int status = wait_child(pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "writer killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    unlink(path.c_str());
}

TEST_F(Binf42dProcess, WriterGoneWithoutEndRecordIsEndOfFile)
{
    std::vector<char> rbuf(4096);
    auto r = reader(rbuf);
    pid_t pid = spawn_writer([&](t_rbus_binf42d_context &w, char *buf) {
        memcpy(buf, "last", 4);
        w.op_len = 4;
        binf42d_write_packet(&w, 0);
        return w.no_op ? 1 : 0; /* exits without closing the endpoint */
    });
    binf42d_read_packet(&r);
    ASSERT_FALSE(r.no_op);
    EXPECT_EQ(std::string(rbuf.data(), 4), "last");
    binf42d_read_packet(&r);
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(reason(r), "ctx:info :" + path + ":eof reached");
    EXPECT_EQ(wait_child(pid), 0);
    binf42d_close(&r, "r", 1);
}

/* ---- SIGPIPE state of a writer ---- */

TEST(Binf42dSigpipe, UnblockedBeforeIsBlockedThenRestored)
{
    TempDir dir;
    RawFifo raw(dir / "fifo");
    rbus_test::take_lines();
    in_thread([&] {
        ASSERT_FALSE(sigpipe_blocked());
        auto w = endpoint(raw.path, nullptr, 0, false, true, false);
        binf42d_open(&w, "ctxA");
        EXPECT_TRUE(sigpipe_blocked());
        EXPECT_EQ(w.block_ctx.sigpipe_unblock, 1);
        EXPECT_EQ(w.block_ctx.sigpipe_pending, 0);
        binf42d_close(&w, "ctxB", 0);
        EXPECT_FALSE(sigpipe_blocked());
    });
    const char *u = ",INFO, com.telvo.rova.rovabus.utils, <fifo_dr> ";
    std::vector<std::string> expected = {
        std::string(u) + "[suppress_sigpipe] ctxA:sigpipe was NOT pending\n",
        std::string(u) + "[suppress_sigpipe] ctxA:blocked sigpipe\n",
        std::string(u) + "[suppress_sigpipe] ctxA:need to unblock later\n",
        std::string(u) + "[restore_sigpipe] ctxB:sigpipe was NOT pending\n",
        std::string(u) + "[restore_sigpipe] ctxB:unblocked sigpipe\n",
    };
    EXPECT_EQ(rbus_test::take_lines(), expected);
}

TEST(Binf42dSigpipe, BlockedBeforeStaysBlocked)
{
    TempDir dir;
    RawFifo raw(dir / "fifo");
    rbus_test::take_lines();
    in_thread([&] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        auto w = endpoint(raw.path, nullptr, 0, false, true, false);
        binf42d_open(&w, "c");
        EXPECT_EQ(w.block_ctx.sigpipe_unblock, 0);
        binf42d_close(&w, "c", 0);
        EXPECT_TRUE(sigpipe_blocked());
    });
    auto lines = rbus_test::take_lines();
    EXPECT_TRUE(rbus_test::has_line(lines, ",INFO, com.telvo.rova.rovabus.utils, <fifo_dr> [suppress_sigpipe] "
                                           "c:no need to unblock later, as it was blocked earlier\n"));
}

TEST(Binf42dSigpipe, PendingAtSetUpIsLeftAlone)
{
    TempDir dir;
    RawFifo raw(dir / "fifo");
    in_thread([&] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        pthread_kill(pthread_self(), SIGPIPE);
        ASSERT_TRUE(sigpipe_pending());
        auto w = endpoint(raw.path, nullptr, 0, false, true, false);
        binf42d_open(&w, "c");
        EXPECT_EQ(w.block_ctx.sigpipe_pending, 1);
        EXPECT_EQ(w.block_ctx.sigpipe_unblock, 0);
        binf42d_close(&w, "c", 0);
        EXPECT_TRUE(sigpipe_blocked());
        EXPECT_TRUE(sigpipe_pending()) << "neither taken nor unblocked";
        struct timespec zero = {0, 0};
        EXPECT_EQ(sigtimedwait(&s, nullptr, &zero), SIGPIPE);
    });
}

TEST(Binf42dSigpipe, CloseInAnotherThreadLeavesTheMask)
{
    TempDir dir;
    RawFifo raw(dir / "fifo");
    auto w = endpoint(raw.path, nullptr, 0, false, true, false);
    rbus_test::take_lines();
    bool blocked_after = false;
    in_thread([&] {
        binf42d_open(&w, "c");
        std::thread([&] { binf42d_close(&w, "c", 0); }).join();
        blocked_after = sigpipe_blocked();
    });
    EXPECT_TRUE(blocked_after);
    EXPECT_FALSE(w.created);
    auto lines = rbus_test::take_lines();
    EXPECT_TRUE(rbus_test::has_line(lines, ",ERROR, com.telvo.rova.rovabus.utils, <fifo_dr> [restore_sigpipe] "
                                           "restore_sigpipe not called in same thread as suppress_sigpipe. "
                                           "Hence a no-op.\n\n"));
}

/* ---- reasons and caller errors ---- */

TEST(Binf42dReason, TextsInOrder)
{
    struct Case {
        unsigned int t_rbus_binf42d_context::*bit;
        const char *text;
    };
    auto set = [](t_rbus_binf42d_context &c, int which) {
        switch (which) {
        case 0: c.not_exist = 1; break;
        case 1: c.not_a_fifo = 1; break;
        case 2: c.cr_failed = 1; break;
        case 3: c.eof = 1; break;
        case 4: c.open_error = 1; break;
        case 5: c.write_error = 1; break;
        case 6: c.read_error = 1; break;
        case 7: c.overflow = 1; break;
        case 8: c.terminated = 1; break;
        }
    };
    const char *texts[] = {
        "rbus_cfs:error:/tmp/p:does not exist", "rbus_cfs:error:/tmp/p:not a fifo",
        "rbus_cfs:error:/tmp/p:creation failed", "rbus_cfs:info :/tmp/p:eof reached",
        "rbus_cfs:error:/tmp/p:on open",         "rbus_cfs:error:/tmp/p:on write",
        "rbus_cfs:error:/tmp/p:on read",         "rbus_cfs:error:/tmp/p:has a small buffer",
        "rbus_cfs:info :/tmp/p:request to end",
    };
    std::string path = "/tmp/p";
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        auto c = endpoint(path, nullptr, 0, true, true, false);
        c.no_op = 1;
        set(c, i);
        EXPECT_EQ(reason(c, "rbus_cfs"), texts[i]);
        /* a later reason in the table never hides an earlier one */
        for (int j = i + 1; j < 9; j++)
            set(c, j);
        EXPECT_EQ(reason(c, "rbus_cfs"), texts[i]);
        binf42d_clear_flags(&c);
        EXPECT_FALSE(c.no_op);
        EXPECT_EQ(reason(c, "rbus_cfs"), "");
    }
    auto none = endpoint(path, nullptr, 0, true, true, false);
    none.no_op = 1;
    EXPECT_EQ(reason(none), "");
}

TEST(Binf42dClose, NeverSetUpDoesNothing)
{
    TempDir dir;
    std::string path = dir / "f";
    rbus_test::write_file(path, "x");
    auto c = endpoint(path, nullptr, 0, false, true, false);
    c.fd = 12345;
    c.eof = 1;
    binf42d_close(&c, "c", 1);
    EXPECT_EQ(c.fd, 12345);
    EXPECT_TRUE(c.eof);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST(Binf42dDeath, CallerErrorsStop)
{
    char buf[4];
    std::string p = "/tmp/x";
    auto none = endpoint(p, buf, 4, true, true, false);
    none.path = nullptr;
    EXPECT_DEATH(binf42d_open(&none, "c"), "ctx->path");
    auto w = endpoint(p, buf, 4, false, false, false);
    EXPECT_DEATH(binf42d_read_packet(&w), "ctx->read");
    auto r = endpoint(p, buf, 4, true, false, false);
    EXPECT_DEATH(binf42d_write_packet(&r, 0), "!ctx->read");
    w.op_len = 5;
    EXPECT_DEATH(binf42d_write_packet(&w, 0), "op_len <= ctx->buffer_len");
}
