/* Runs in an IPC namespace of its own (IPCNS): the queues here are private to the run. */
#include "tvo_msgq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

int count_open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

/* Creates a queue for the test and removes it afterwards. */
struct QueueFixture : ::testing::Test {
    std::string name;
    void SetUp() override
    {
        name = std::string("/com.telvo.rova.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mq_unlink(name.c_str());
    }
    void TearDown() override { mq_unlink(name.c_str()); }
};

mqd_t raw_queue(const std::string &name, int maxmsg, int msgsize, int flags)
{
    struct mq_attr a = {};
    a.mq_maxmsg = maxmsg;
    a.mq_msgsize = msgsize;
    return mq_open(name.c_str(), O_RDWR | O_CREAT | flags, 0600, &a);
}

} // namespace

/* ---------------------------------------------------------------------------- creation */

using CreatedQueue = QueueFixture;

mode_t queue_mode(mqd_t q)
{
    struct stat st;
    EXPECT_EQ(fstat((int)q, &st), 0);
    return st.st_mode & 07777;
}

/* Every creator of a queue ends with no bits beyond its mode: a new queue gets the mode
 * whatever the umask; one left wider by an older run is narrowed, keeping its sizes and
 * messages; one left narrower stays so. */
TEST_F(CreatedQueue, EveryCreatorNarrowsAQueueLeftWiderByAnOlderRun)
{
    struct Creator {
        const char *what;
        mode_t mode;
        std::function<mqd_t(const std::string &)> open;
        std::function<void(mqd_t)> close;
    } creators[] = {
        {"tvo_mq_create 0660", 0660,
         [](const std::string &n) {
             struct mq_attr a = {};
             a.mq_maxmsg = 16;
             a.mq_msgsize = 512;
             return tvo_mq_create(n.c_str(), O_NONBLOCK, 0660, &a);
         },
         [](mqd_t q) { mq_close(q); }},
        {"create_queue", 0644, [](const std::string &n) { return (mqd_t)create_queue(n.c_str()); },
         [](mqd_t q) { mq_close(q); }},
        {"create_queue_nonblock", 0644, [](const std::string &n) { return (mqd_t)create_queue_nonblock(n.c_str()); },
         [](mqd_t q) { mq_close(q); }},
        {"tvo_msgq_create", 0644,
         [](const std::string &n) {
             tvo_msgq_t *h = tvo_msgq_create(n.c_str(), 16, 512);
             if (!h)
                 return (mqd_t)-1;
             mqd_t q = h->mqd;
             free(h);
             return q;
         },
         [](mqd_t q) { mq_close(q); }},
    };
    for (const Creator &c : creators) {
        for (mode_t mask : {(mode_t)0, (mode_t)022, (mode_t)077}) {
            mq_unlink(name.c_str());
            mode_t old = umask(mask);
            mqd_t q = c.open(name);
            umask(old);
            ASSERT_NE(q, (mqd_t)-1) << c.what << ": " << strerror(errno);
            EXPECT_EQ(queue_mode(q), c.mode) << c.what << ", new under umask " << std::oct << mask;
            c.close(q);
        }
        for (mode_t left : {(mode_t)0777, (mode_t)0666, (mode_t)0600}) {
            mq_unlink(name.c_str());
            mqd_t older = raw_queue(name, 4, 128, 0);
            ASSERT_NE(older, (mqd_t)-1);
            ASSERT_EQ(fchmod((int)older, left), 0);
            ASSERT_EQ(mq_send(older, "kept", 5, 1), 0);
            mqd_t q = c.open(name);
            ASSERT_NE(q, (mqd_t)-1) << c.what << ": " << strerror(errno);
            EXPECT_EQ(queue_mode(q), left & c.mode) << c.what << ", left " << std::oct << left;
            struct mq_attr a;
            ASSERT_EQ(mq_getattr(q, &a), 0);
            EXPECT_EQ(a.mq_maxmsg, 4) << c.what << ": an existing queue keeps its sizes";
            EXPECT_EQ(a.mq_curmsgs, 1) << c.what << ": and its messages";
            c.close(q);
            mq_close(older);
        }
    }
    EXPECT_EQ(tvo_mq_create("no-slash", 0, 0644, nullptr), (mqd_t)-1);
    EXPECT_EQ(errno, EINVAL);
}

using TextQueue = QueueFixture;

TEST_F(TextQueue, RoundTripWithSizesAndPriority)
{
    int q = create_queue(name.c_str());
    ASSERT_GE(q, 0);
    struct mq_attr a;
    ASSERT_EQ(mq_getattr(q, &a), 0);
    EXPECT_EQ(a.mq_maxmsg, 128);
    EXPECT_EQ(a.mq_msgsize, 256);
    EXPECT_EQ(a.mq_flags & O_NONBLOCK, 0);

    char text[] = "aloop_play_offset 12345 2";
    ASSERT_EQ(send_message(q, text), 0);
    char buf[256];
    unsigned prio = 99;
    ASSERT_EQ(mq_receive(q, buf, sizeof buf, &prio), (ssize_t)sizeof text);
    EXPECT_EQ(prio, 1u);
    EXPECT_STREQ(buf, text);

    ASSERT_EQ(send_message(q, text), 0);
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(read_message(q, buf), (int)sizeof text);
    EXPECT_STREQ(buf, text);
    EXPECT_EQ(close_queue(q), 1);
    EXPECT_EQ(remove_queue(name.c_str()), 1);
}

TEST_F(TextQueue, LongTextIsCutTo255CharactersAndItsNul)
{
    int q = create_queue(name.c_str());
    ASSERT_GE(q, 0);
    std::string long_text(300, 'k');
    std::vector<char> text(long_text.begin(), long_text.end());
    text.push_back('\0');
    ASSERT_EQ(send_message(q, text.data()), 0);
    EXPECT_EQ(strlen(text.data()), 255u); /* the caller's text is cut in place */
    char buf[256];
    ASSERT_EQ(read_message(q, buf), 256);
    EXPECT_EQ(buf[255], '\0');
    EXPECT_EQ(std::string(buf), std::string(255, 'k'));
    close_queue(q);
}

TEST_F(TextQueue, FlushDropsWaitingMessagesAndKeepsTheFlags)
{
    int q = create_queue(name.c_str());
    ASSERT_GE(q, 0);
    EXPECT_EQ(flush_queue(q), 1); /* nothing waiting */
    for (int i = 0; i < 3; i++) {
        char t[] = "x";
        ASSERT_EQ(send_message(q, t), 0);
    }
    EXPECT_EQ(flush_queue(q), 1);
    struct mq_attr a;
    ASSERT_EQ(mq_getattr(q, &a), 0);
    EXPECT_EQ(a.mq_curmsgs, 0);
    EXPECT_EQ(a.mq_flags & O_NONBLOCK, 0); /* still blocking */
    close_queue(q);

    int nb = create_queue_nonblock((name + ".nb").c_str());
    ASSERT_GE(nb, 0);
    char t[] = "y";
    ASSERT_EQ(send_message(nb, t), 0);
    EXPECT_EQ(flush_queue(nb), 1);
    ASSERT_EQ(mq_getattr(nb, &a), 0);
    EXPECT_NE(a.mq_flags & O_NONBLOCK, 0);
    close_queue(nb);
    remove_queue((name + ".nb").c_str());
}

TEST_F(TextQueue, FailuresArePrintedWithErrnoAndText)
{
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        std::string printed;
    } cases[] = {
        {"create bad name", [] { return create_queue("no-slash/inside"); }, -1,
         "create_queue:22:" + std::string(strerror(EINVAL)) + "\n"},
        {"send bad descriptor", [] { char t[] = "a"; return send_message(9999, t); }, -1,
         "send_message:9:" + std::string(strerror(EBADF)) + "\n"},
        {"read bad descriptor", [] { char b[256]; return read_message(9999, b); }, -1,
         "read_message:9:" + std::string(strerror(EBADF)) + "\n"},
        {"flush bad descriptor", [] { return flush_queue(9999); }, -1,
         "flush_queue:9:" + std::string(strerror(EBADF)) + "\n"},
        {"close bad descriptor", [] { return close_queue(9999); }, -1,
         "close_queue:9:" + std::string(strerror(EBADF)) + "\n"},
        {"remove missing", [] { return remove_queue("/com.telvo.rova.test.never"); }, -1,
         "remove_queue:2:" + std::string(strerror(ENOENT)) + "\n"},
        {"open missing: silent", [] { return open_queue("/com.telvo.rova.test.never"); }, -1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        int r = c.call();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(err, c.printed);
    }
}

TEST_F(TextQueue, EmptyNonBlockingReadIsSilent)
{
    int q = create_queue_nonblock(name.c_str());
    ASSERT_GE(q, 0);
    char buf[256];
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_message(q, buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    close_queue(q);
}

using HandleQueue = QueueFixture;

TEST_F(HandleQueue, NamesOf256CharactersAreRefused)
{
    std::string long_name = "/" + std::string(255, 'n');
    ASSERT_EQ(long_name.size(), 256u);
    EXPECT_EQ(tvo_msgq_create(long_name.c_str(), 4, 64), nullptr);
    EXPECT_EQ(mq_open(long_name.c_str(), O_RDONLY), (mqd_t)-1);
    EXPECT_EQ(errno, ENOENT); /* nothing was created */
    EXPECT_EQ(tvo_msgq_open(long_name.c_str()), nullptr);

    std::string ok_name = "/" + std::string(254, 'o');
    tvo_msgq_t *q = tvo_msgq_create(ok_name.c_str(), 4, 64);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->name, ok_name.c_str());
    EXPECT_EQ(tvo_msgq_delete(q), 0);
}

TEST_F(HandleQueue, CreateOpenSendReadAttrs)
{
    tvo_msgq_t *q = tvo_msgq_create(name.c_str(), 8, 512);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->max_msgs, 8);
    EXPECT_EQ(q->msg_size, 512);
    tvo_msgq_t *w = tvo_msgq_open(name.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->max_msgs, 8);
    EXPECT_EQ(w->msg_size, 512);
    EXPECT_EQ(tvo_msgq_open("/com.telvo.rova.test.missing"), nullptr);

    ASSERT_EQ(tvo_msgq_send_message(w, "adplayed,x=1", 13), 0);
    int maxm = 0, size = 0, cur = -1;
    ASSERT_EQ(tvo_msgq_get_attrs(q, &maxm, &size, &cur), 0);
    EXPECT_EQ(maxm, 8);
    EXPECT_EQ(size, 512);
    EXPECT_EQ(cur, 1);
    EXPECT_EQ(tvo_msgq_get_attrs(q, nullptr, nullptr, nullptr), 0);

    char small[16];
    EXPECT_EQ(tvo_msgq_read_message(q, small, sizeof small), -EMSGSIZE);
    char buf[512];
    unsigned prio = 7;
    ASSERT_EQ(mq_receive(q->mqd, buf, sizeof buf, &prio), 13);
    EXPECT_EQ(prio, 0u);
    EXPECT_STREQ(buf, "adplayed,x=1");

    ASSERT_EQ(tvo_msgq_send_message(w, "abc", 3), 0);
    EXPECT_EQ(tvo_msgq_read_message(q, buf, sizeof buf), 3);
    EXPECT_EQ(tvo_msgq_close(w), 0);
    free(w); /* a sender's handle: closed, not deleted */
    EXPECT_EQ(tvo_msgq_close(q), 0);
    EXPECT_EQ(tvo_msgq_delete(q), 0);
    EXPECT_EQ(mq_open(name.c_str(), O_RDONLY), (mqd_t)-1);
}

TEST_F(HandleQueue, TimedCallsGiveUpAtTheirDeadline)
{
    tvo_msgq_t *q = tvo_msgq_create(name.c_str(), 1, 64);
    ASSERT_NE(q, nullptr);
    char buf[64];
    auto t0 = Clock::now();
    EXPECT_EQ(tvo_msgq_timed_read_message(q, buf, sizeof buf, 1500), -ETIMEDOUT);
    long waited = elapsed_ms(t0);
    EXPECT_GE(waited, 1400);
    EXPECT_LT(waited, 3000);

    struct timespec past = {1, 0};
    EXPECT_EQ(tvo_msgq_abs_timed_read_message(q, buf, sizeof buf, &past), -ETIMEDOUT);

    ASSERT_EQ(tvo_msgq_timed_send_message(q, "one", 4, 100), 0);
    t0 = Clock::now();
    EXPECT_EQ(tvo_msgq_timed_send_message(q, "two", 4, 120), -ETIMEDOUT); /* full */
    EXPECT_GE(elapsed_ms(t0), 100);
    EXPECT_EQ(tvo_msgq_timed_read_message(q, buf, sizeof buf, 100), 4);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(tvo_msgq_delete(q), 0);
}

TEST(HandleQueueDeadline, CarriesNanosecondsIntoSeconds)
{
    for (int ms : {0, 1, 999, 1000, 1500, 1999, 65001}) {
        SCOPED_TRACE(ms);
        struct timespec before, dl;
        clock_gettime(CLOCK_REALTIME, &before);
        tvo_msgq_deadline(ms, &dl);
        EXPECT_GE(dl.tv_nsec, 0);
        EXPECT_LT(dl.tv_nsec, 1000000000L);
        long long diff_ms = ((long long)dl.tv_sec - before.tv_sec) * 1000 + (dl.tv_nsec - before.tv_nsec) / 1000000;
        EXPECT_GE(diff_ms, ms - 1);
        EXPECT_LT(diff_ms, ms + 100);
    }
}

TEST_F(HandleQueue, FlushEmptiesAndRestoresBlocking)
{
    tvo_msgq_t *q = tvo_msgq_create(name.c_str(), 8, 128);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(tvo_msgq_flush(q), 0);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(tvo_msgq_send_message(q, "m", 2), 0);
    EXPECT_EQ(tvo_msgq_flush(q), 0);
    struct mq_attr a;
    ASSERT_EQ(mq_getattr(q->mqd, &a), 0);
    EXPECT_EQ(a.mq_curmsgs, 0);
    EXPECT_EQ(a.mq_flags & O_NONBLOCK, 0);
    EXPECT_EQ(tvo_msgq_delete(q), 0);
}

/* Deleting a handle that was never closed releases its descriptor too. */
TEST_F(HandleQueue, DeleteClosesTheDescriptor)
{
    int before = count_open_fds();
    for (int i = 0; i < 50; i++) {
        tvo_msgq_t *q = tvo_msgq_create(name.c_str(), 4, 64);
        ASSERT_NE(q, nullptr);
        int fd = (int)q->mqd;
        EXPECT_EQ(tvo_msgq_delete(q), 0);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(count_open_fds(), before);

    /* Close then delete: no second close of a number that may be reused meanwhile. */
    tvo_msgq_t *q = tvo_msgq_create(name.c_str(), 4, 64);
    ASSERT_NE(q, nullptr);
    int fd = (int)q->mqd;
    ASSERT_EQ(tvo_msgq_close(q), 0);
    int dn = open("/dev/null", O_RDONLY);
    if (dn != fd) {
        ASSERT_EQ(dup2(dn, fd), fd); /* the number now belongs to another file */
        close(dn);
    }
    int reuse = fd;
    EXPECT_EQ(tvo_msgq_delete(q), 0);
    EXPECT_EQ(fcntl(reuse, F_GETFD), 0) << "delete closed somebody else's descriptor";
    close(reuse);

    /* The unlink result is still reported. */
    q = tvo_msgq_create(name.c_str(), 4, 64);
    ASSERT_NE(q, nullptr);
    mq_unlink(name.c_str());
    EXPECT_EQ(tvo_msgq_delete(q), -ENOENT);
    EXPECT_EQ(count_open_fds(), before);
}

using RetryingQueue = QueueFixture;

TEST_F(RetryingQueue, SendRetriesWhileTheQueueIsFull)
{
    mqd_t q = raw_queue(name, 2, 32, O_NONBLOCK);
    ASSERT_NE(q, (mqd_t)-1);
    ASSERT_EQ(tvo_mq_send(q, "a", 2, 0), 0);
    ASSERT_EQ(tvo_mq_send(q, "b", 2, 0), 0);
    /* The reader makes room for one message a while after the send has begun, and notes when;
     * the send may only return after that, and soon after. */
    std::atomic<bool> sending{false};
    Clock::time_point room_at;
    std::thread reader([&] {
        while (!sending)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(35)); /* let the send find it full */
        room_at = Clock::now();
        char b[32];
        EXPECT_EQ(mq_receive(q, b, sizeof b, nullptr), 2);
    });
    sending = true;
    EXPECT_EQ(tvo_mq_send(q, "c", 2, 3), 0);
    Clock::time_point sent_at = Clock::now();
    reader.join();
    EXPECT_TRUE(sent_at >= room_at) << "the send went through before there was room";
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(sent_at - room_at).count(), 1000)
        << "the send waited on long after room was made";
    char b[32];
    unsigned prio = 0;
    ASSERT_EQ(mq_receive(q, b, sizeof b, &prio), 2);
    EXPECT_STREQ(b, "c");
    EXPECT_EQ(prio, 3u);
    ASSERT_EQ(mq_receive(q, b, sizeof b, &prio), 2);
    EXPECT_STREQ(b, "b");

    /* Other failures are not retried. */
    auto t0 = Clock::now();
    EXPECT_EQ(tvo_mq_send(9999, "x", 2, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_LT(elapsed_ms(t0), 10);
    mq_close(q);
}

TEST_F(RetryingQueue, TimedReceiveSleepsTheWholeTimeoutFirst)
{
    mqd_t q = raw_queue(name, 4, 32, O_NONBLOCK);
    ASSERT_NE(q, (mqd_t)-1);
    ASSERT_EQ(mq_send(q, "hi", 3, 2), 0);
    char b[32];
    unsigned prio = 0;
    struct timeval tv = {0, 5000};
    auto t0 = Clock::now();
    EXPECT_EQ(tvo_mq_timedreceive(q, b, sizeof b, &prio, &tv), 3);
    EXPECT_GE(elapsed_ms(t0), 5);
    EXPECT_STREQ(b, "hi");
    EXPECT_EQ(prio, 2u);

    tv = {0, 20000};
    t0 = Clock::now();
    EXPECT_EQ(tvo_mq_timedreceive(q, b, sizeof b, nullptr, &tv), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(elapsed_ms(t0), 20);

    EXPECT_EQ(tvo_mq_timedreceive(9999, b, sizeof b, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    mq_close(q);
}
