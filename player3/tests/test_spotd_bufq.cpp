#include "spotd_bufq.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <functional>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kCat[] = "com.telvo.rova.player3.spotd";
const char kCatRe[] = "com\\.telvo\\.rova\\.player3\\.spotd";

std::string hex(uintptr_t v)
{
    char b[32];
    snprintf(b, sizeof b, "0x%" PRIxPTR, v);
    return b;
}

spotd_buf_t rec_at(uintptr_t addr, int32_t len = 0, int32_t cap = 0)
{
    spotd_buf_t r{};
    r.data = reinterpret_cast<uint8_t *>(addr);
    r.filled_len = len;
    r.capacity = cap;
    return r;
}

/* The start of a logged line of the queues' category ("telvo_r" layout, after whatever the
 * appender puts first). */
std::string line(const char *prio) { return std::string("[^\n]*,") + prio + ", " + kCatRe + ", "; }

/* A threadsafe death test runs its child in a fresh process, at addresses of its own: the child
 * first prints "hndl=0x.. addr=0x..\n" and the expected lines may then name them as HNDL and
 * ADDR. */
::testing::Matcher<const std::string &> dies_saying(std::string re)
{
    return ::testing::Truly([re](const std::string &out) {
        char h[32] = "", a[32] = "";
        size_t at = out.find("hndl=");
        if (at == std::string::npos || sscanf(out.c_str() + at, "hndl=%31s addr=%31s", h, a) < 1)
            return false;
        std::string r = re;
        for (auto sub : {std::make_pair(std::string("HNDL"), std::string(h)), std::make_pair(std::string("ADDR"), std::string(a))})
            for (size_t p; (p = r.find(sub.first)) != std::string::npos;)
                r.replace(p, sub.first.size(), sub.second);
        return ::testing::Value(out, ::testing::ContainsRegex(r));
    });
}

/* The end of a fatal give-back: the stack (at most 25 frames), then the abort line. */
std::string abort_tail_re()
{
    return "(" + line("ERROR") + "[^\n]*\n)+" + line("FATAL") + "ABORTING in spotd_bufq_exit_with_backtrace\n";
}

class BufQ : public ::testing::Test {
public: /* the table's cases work on the fixture */
    static constexpr unsigned kBufs = 4;
    static constexpr unsigned kSize = 64;
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_EQ(tvo_log_init(), 0);
        q = spotd_bufq_init_with_buf_malloc(kBufs, kSize, (char *)"dq");
        ASSERT_NE(q, 0u);
    }
    void TearDown() override
    {
        spotd_buf_t b;
        /* everything home before the buffers are freed */
        while (spotd_bufq_get_filled_buf(q, &b) == 0)
            spotd_bufq_put_empty_buf(q, &b);
        for (spotd_buf_t &o : out)
            spotd_bufq_put_empty_buf(q, &o);
        EXPECT_EQ(spotd_bufq_get_num_empty_bufs(q), (int)kBufs);
        spotd_bufq_deinit_with_buf_malloc(q);
    }
    /* Takes an empty buffer and remembers it so that TearDown brings it home. */
    spotd_buf_t take_empty()
    {
        spotd_buf_t b{};
        EXPECT_EQ(spotd_bufq_get_empty_buf(q, &b), 0);
        return b;
    }
    void put_filled(spotd_buf_t b, int32_t len, int32_t time_ms)
    {
        b.filled_len = len;
        b.time_ms = time_ms;
        EXPECT_EQ(spotd_bufq_put_filled_buf(q, &b), 0);
    }
    uintptr_t q = 0;
    std::vector<spotd_buf_t> out; /* buffers a case keeps out when it ends */
};

int g_calls;
void count_call(void *arg)
{
    g_calls++;
    *static_cast<uintptr_t *>(arg) = 1;
}

TEST_F(BufQ, EdgeCasesOfAFourBufferQueue)
{
    struct Case {
        const char *name;
        std::function<void(BufQ &)> run;
    } cases[] = {
        {"four empty buffers, the fifth take fails",
         [](BufQ &t) {
             EXPECT_EQ(spotd_bufq_get_num_empty_bufs(t.q), 4);
             EXPECT_EQ(spotd_bufq_get_num_filled_bufs(t.q), 0);
             std::vector<uintptr_t> seen;
             for (unsigned i = 0; i < kBufs; i++) {
                 t.out.push_back(t.take_empty());
                 EXPECT_EQ(t.out.back().index, (int)i);
                 EXPECT_EQ(t.out.back().capacity, (int)kSize);
                 EXPECT_NE(t.out.back().data, nullptr);
                 seen.push_back(reinterpret_cast<uintptr_t>(t.out.back().data));
             }
             spotd_buf_t b;
             EXPECT_EQ(spotd_bufq_get_empty_buf(t.q, &b), -1);
             EXPECT_EQ(spotd_bufq_get_num_empty_bufs(t.q), 0);
             std::vector<uintptr_t> all(kBufs);
             spotd_bufq_get_all_bufptrs(t.q, all.data());
             EXPECT_EQ(all, seen);
         }},
        {"an armed filled notification runs once, on the first put",
         [](BufQ &t) {
             g_calls = 0;
             uintptr_t flag = 0;
             ASSERT_EQ(spotd_buf_notify_when_filled_buf_avail(t.q, count_call, &flag), 0);
             t.put_filled(t.take_empty(), 1, 1);
             EXPECT_EQ(g_calls, 1);
             EXPECT_EQ(flag, 1u);
             t.put_filled(t.take_empty(), 1, 2);
             EXPECT_EQ(g_calls, 1);
             /* re-armed, it runs again; an empty put does not fire it */
             spotd_buf_notify_when_filled_buf_avail(t.q, count_call, &flag);
             spotd_buf_t b;
             ASSERT_EQ(spotd_bufq_get_filled_buf(t.q, &b), 0);
             spotd_bufq_put_empty_buf(t.q, &b);
             EXPECT_EQ(g_calls, 1);
             t.put_filled(t.take_empty(), 1, 3);
             EXPECT_EQ(g_calls, 2);
         }},
        {"take-or-arm: a free buffer is taken without arming; none free arms, and the next give-back fires",
         [](BufQ &t) {
             g_calls = 0;
             uintptr_t flag = 0;
             spotd_buf_t b{};
             for (unsigned i = 0; i < kBufs; i++) {
                 ASSERT_EQ(spotd_bufq_get_empty_buf_or_notify(t.q, &b, count_call, &flag), 0);
                 t.out.push_back(b);
             }
             EXPECT_EQ(g_calls, 0); /* nothing armed while buffers were free */
             ASSERT_EQ(spotd_bufq_get_empty_buf_or_notify(t.q, &b, count_call, &flag), -1);
             spotd_bufq_put_empty_buf(t.q, &t.out.back());
             t.out.pop_back();
             EXPECT_EQ(g_calls, 1);
             EXPECT_EQ(flag, 1u);
         }},
        {"the last filled comes first, then the rest in order",
         [](BufQ &t) {
             for (int i = 1; i <= 3; i++)
                 t.put_filled(t.take_empty(), i, 100 * i);
             spotd_buf_t b;
             ASSERT_EQ(spotd_bufq_peek_next_filled_buf(t.q, &b), 0);
             EXPECT_EQ(b.time_ms, 100);
             ASSERT_EQ(spotd_bufq_get_last_filled_buf(t.q, &b), 0);
             EXPECT_EQ(b.time_ms, 300);
             t.out.push_back(b);
             ASSERT_EQ(spotd_bufq_get_filled_buf(t.q, &b), 0);
             EXPECT_EQ(b.time_ms, 100);
             t.out.push_back(b);
             ASSERT_EQ(spotd_bufq_get_filled_buf(t.q, &b), 0);
             EXPECT_EQ(b.time_ms, 200);
             t.out.push_back(b);
             EXPECT_EQ(spotd_bufq_get_filled_buf(t.q, &b), -1);
             EXPECT_EQ(spotd_bufq_get_last_filled_buf(t.q, &b), -1);
             EXPECT_EQ(spotd_bufq_peek_next_filled_buf(t.q, &b), -1);
         }},
        {"a filled length equal to the capacity is accepted",
         [](BufQ &t) {
             t.put_filled(t.take_empty(), (int32_t)kSize, 5);
             spotd_buf_t b;
             ASSERT_EQ(spotd_bufq_get_filled_buf(t.q, &b), 0);
             EXPECT_EQ(b.filled_len, (int)kSize);
             t.out.push_back(b);
         }},
        {"a put filled keeps every field but data, index, capacity and reserved",
         [](BufQ &t) {
             spotd_buf_t e = t.take_empty();
             spotd_buf_t f = e;
             f.offset = 3;
             f.index = 77;
             f.filled_len = 9;
             f.capacity = 1000;
             f.time_ms = 4000;
             f.eos = 1;
             f.spare = 5;
             f.frame_index = 1LL << 40;
             f.squeeze.active = 1;
             f.squeeze.unused = 6;
             f.reserved = 42;
             ASSERT_EQ(spotd_bufq_put_filled_buf(t.q, &f), 0);
             spotd_buf_t g;
             ASSERT_EQ(spotd_bufq_get_filled_buf(t.q, &g), 0);
             EXPECT_EQ(g.data, e.data);
             EXPECT_EQ(g.index, e.index);
             EXPECT_EQ(g.capacity, (int)kSize);
             EXPECT_EQ(g.reserved, 0);
             EXPECT_EQ(g.offset, 3);
             EXPECT_EQ(g.filled_len, 9);
             EXPECT_EQ(g.time_ms, 4000);
             EXPECT_EQ(g.eos, 1);
             EXPECT_EQ(g.spare, 5);
             EXPECT_EQ(g.frame_index, 1LL << 40);
             EXPECT_EQ(g.squeeze.active, 1);
             EXPECT_EQ(g.squeeze.unused, 6);
             /* back empty: what described the content is cleared, the rest stays */
             ASSERT_EQ(spotd_bufq_put_empty_buf(t.q, &g), 0);
             spotd_buf_t h;
             for (unsigned i = 0; i < kBufs; i++) {
                 ASSERT_EQ(spotd_bufq_get_empty_buf(t.q, &h), 0);
                 t.out.push_back(h);
             }
             EXPECT_EQ(h.data, e.data); /* the last of the ring */
             EXPECT_EQ(h.offset, 0);
             EXPECT_EQ(h.filled_len, 0);
             EXPECT_EQ(h.time_ms, 0);
             EXPECT_EQ(h.eos, 0);
             EXPECT_EQ(h.spare, 5);
             EXPECT_EQ(h.frame_index, 1LL << 40);
         }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        out.clear();
        q = spotd_bufq_init_with_buf_malloc(kBufs, kSize, (char *)"dq");
        ASSERT_NE(q, 0u);
        c.run(*this);
        EXPECT_EQ(spotd_bufq_audit(q), 0);
    }
}

TEST_F(BufQ, StatusLineCountsBuffersOutOnEachSide)
{
    TvoLogCapture cap(kCat);
    out.push_back(take_empty());
    put_filled(take_empty(), 1, 1);
    put_filled(take_empty(), 1, 2);
    spotd_buf_t b;
    ASSERT_EQ(spotd_bufq_get_filled_buf(q, &b), 0);
    out.push_back(b);
    spotd_bufq_print_buf_status(q);
    EXPECT_TRUE(cap.Has(600, "dq ne:1, nf=1, ntf=1, nte=1"));
}

using BufQDeathTest = BufQ;

TEST_F(BufQDeathTest, ForeignOrUnhandedAddressesAndOversizeFillsEndTheProcess)
{
    spotd_buf_t held = take_empty();
    out.push_back(held);
    spotd_buf_t in_ring{}; /* a buffer of the queue that was never handed out */
    {
        std::vector<uintptr_t> all(kBufs);
        spotd_bufq_get_all_bufptrs(q, all.data());
        in_ring = rec_at(all[1]);
    }
    static uint8_t foreign_mem[64];
    const spotd_buf_t foreign = rec_at(reinterpret_cast<uintptr_t>(foreign_mem), 1);
    const std::string status = line("INFO") + "dq ne:3, nf=0, ntf=1, nte=0\n";
    const std::string named = "hndl=HNDL addr=ADDR\n";
    const std::string filled_re = named + status + line("ERROR") +
                                  "PUT_FILLED_BUF: Mod:dq SOME major error================== [0-9]+ "
                                  "bufq_hndl=HNDL addr=ADDR\n";
    const std::string empty_re = named + status + line("ERROR") +
                                 "PUT_EMPTY_BUF: MOD: dq SOME major error================== spotd_bufq_put_empty_buf\n";
    struct Case {
        const char *name;
        spotd_buf_t rec;
        bool filled;
        std::string re;
    } cases[] = {
        {"foreign address put filled", foreign, true, filled_re},
        {"foreign address put empty", foreign, false, empty_re},
        {"never handed out, put filled", in_ring, true, filled_re},
        {"never handed out, put empty", in_ring, false, empty_re},
        {"one byte above the capacity", rec_at(reinterpret_cast<uintptr_t>(held.data), kSize + 1), true,
         named + line("ERROR") + "Size exceeds max size for Mod: dq 64:65\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        uintptr_t qq = q;
        spotd_buf_t r = c.rec;
        EXPECT_EXIT(
            {
                fprintf(stderr, "hndl=%s addr=%s\n", hex(qq).c_str(), hex(reinterpret_cast<uintptr_t>(r.data)).c_str());
                if (c.filled)
                    spotd_bufq_put_filled_buf(qq, &r);
                else
                    spotd_bufq_put_empty_buf(qq, &r);
            },
            ::testing::KilledBySignal(SIGABRT), dies_saying(c.re + abort_tail_re()));
    }
}

/* Caller's buffers whose addresses share their low 32 bits: the lookup must tell them apart,
 * and an address equal to theirs in 32 bits only is foreign. The queue never touches the
 * memory of a caller's buffer, so the addresses need not be mapped. */
TEST(BufQCallerBuffers, LookupUsesTheWholeAddress)
{
    if (sizeof(uintptr_t) < 8)
        GTEST_SKIP() << "32-bit addresses";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(tvo_log_init(), 0);
    const uintptr_t a = (uintptr_t)0x100001000ull, b = (uintptr_t)0x200001000ull;
    spotd_buf_t recs[2] = {rec_at(a, 7, 100), rec_at(b, 8, 200)};
    uintptr_t q = spotd_bufq_init_no_buf_malloc(2, 0, recs, (char *)"cq");
    ASSERT_NE(q, 0u);
    spotd_buf_t x, y;
    ASSERT_EQ(spotd_bufq_get_empty_buf(q, &x), 0);
    EXPECT_EQ(x.filled_len, 7);
    EXPECT_EQ(x.capacity, 100);
    ASSERT_EQ(spotd_bufq_get_empty_buf(q, &y), 0);
    EXPECT_EQ(y.capacity, 200);
    /* b first: a lookup on 32 bits would file it as a */
    y.filled_len = 150;
    ASSERT_EQ(spotd_bufq_put_filled_buf(q, &y), 0);
    x.filled_len = 90;
    ASSERT_EQ(spotd_bufq_put_filled_buf(q, &x), 0);
    spotd_buf_t g;
    ASSERT_EQ(spotd_bufq_get_filled_buf(q, &g), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g.data), b);
    EXPECT_EQ(g.index, 1);
    EXPECT_EQ(spotd_bufq_audit(q), 0);
    uintptr_t all[2];
    spotd_bufq_get_all_bufptrs(q, all);
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], b);

    spotd_buf_t alias = rec_at((uintptr_t)0x300001000ull, 1);
    EXPECT_EXIT(
        {
            fprintf(stderr, "hndl=%s addr=-\n", hex(q).c_str());
            spotd_bufq_put_filled_buf(q, &alias);
        },
        ::testing::KilledBySignal(SIGABRT),
        dies_saying("PUT_FILLED_BUF: Mod:cq SOME major error================== [0-9]+ bufq_hndl=HNDL "
                    "addr=0x300001000\n"));
    spotd_bufq_deinit_no_buf_malloc(q);
}

TEST(BufQCallerBuffers, RefusesWhatItCannotTrack)
{
    spotd_buf_t recs[SPOTD_BUFQ_MAX_BUFS + 1];
    for (unsigned i = 0; i <= SPOTD_BUFQ_MAX_BUFS; i++)
        recs[i] = rec_at(0x1000 * (i + 1), 0, 16);
    EXPECT_EQ(spotd_bufq_init_no_buf_malloc(SPOTD_BUFQ_MAX_BUFS + 1, 16, recs, (char *)"big"), 0u);
    EXPECT_EQ(spotd_bufq_init_with_buf_malloc(SPOTD_BUFQ_MAX_BUFS + 1, 16, (char *)"big"), 0u);
    uintptr_t full = spotd_bufq_init_no_buf_malloc(SPOTD_BUFQ_MAX_BUFS, 16, recs, (char *)"full");
    ASSERT_NE(full, 0u);
    EXPECT_EQ(spotd_bufq_get_num_empty_bufs(full), SPOTD_BUFQ_MAX_BUFS);
    spotd_bufq_deinit_no_buf_malloc(full);
    recs[2].data = recs[0].data; /* one buffer twice: it could be in two places at once */
    EXPECT_EQ(spotd_bufq_init_no_buf_malloc(3, 16, recs, (char *)"dup"), 0u);
}

/* Allocation order at creation: the queue, its name, each buffer, then the lookup table. */
TEST(BufQCreationFailure, EveryFailedAllocationOrMutexFailsCreationAndFreesWhatItTook)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(tvo_log_init(), 0);
    constexpr unsigned kBufs = 4;
    for (int nth = 1; nth <= 2 + (int)kBufs; nth++) {
        SCOPED_TRACE(nth);
        TvoLogCapture cap(kCat);
        spotd_bufq_fail_nth_alloc(nth);
        EXPECT_EQ(spotd_bufq_init_with_buf_malloc(kBufs, 32, (char *)"aq"), 0u);
        spotd_bufq_fail_nth_alloc(0);
        if (nth > 2)
            EXPECT_TRUE(cap.Has(300, "Unable to allocate buffer, " + std::to_string(nth - 3) +
                                         ", in internal_bufq_init_with_malloc"));
        else
            EXPECT_TRUE(cap.Lines().empty());
    }
    spotd_buf_t recs[2] = {rec_at(0x1000, 0, 8), rec_at(0x2000, 0, 8)};
    for (int nth = 1; nth <= 2; nth++) {
        spotd_bufq_fail_nth_alloc(nth);
        EXPECT_EQ(spotd_bufq_init_no_buf_malloc(2, 8, recs, (char *)"cq"), 0u);
        spotd_bufq_fail_nth_alloc(0);
    }
    {
        TvoLogCapture cap(kCat);
        spotd_bufq_fail_next_mutex_init();
        EXPECT_EQ(spotd_bufq_init_with_buf_malloc(kBufs, 32, (char *)"mq"), 0u);
        EXPECT_TRUE(cap.Has(300, "mutex initialization in bufq_init FAILED"));
    }
    /* the lookup table's memory ends the process */
    EXPECT_EXIT(
        {
            spotd_bufq_fail_nth_alloc(3 + kBufs);
            spotd_bufq_init_with_buf_malloc(kBufs, 32, (char *)"hq");
        },
        ::testing::ExitedWithCode(255), "");
    /* and with the hooks idle a queue is made whole */
    uintptr_t q = spotd_bufq_init_with_buf_malloc(kBufs, 32, (char *)"ok");
    ASSERT_NE(q, 0u);
    EXPECT_EQ(spotd_bufq_get_num_empty_bufs(q), (int)kBufs);
    spotd_bufq_deinit_with_buf_malloc(q);
}

/* Two threads hand buffers through a queue, each waiting the engine's way (arm the
 * notification, try again, then wait for it); a third audits the queue all along. Every
 * buffer carries its owner: a take must find it home, so one buffer out twice is caught. */
struct Waiter {
    sem_t sem;
    Waiter() { sem_init(&sem, 0, 0); }
    ~Waiter() { sem_destroy(&sem); }
    static void post(void *arg) { sem_post(&static_cast<Waiter *>(arg)->sem); }
};

bool take(uintptr_t q, int (*get)(uintptr_t, spotd_buf_t *), int (*arm)(uintptr_t, void (*)(void *), void *),
          Waiter &w, spotd_buf_t *out, const std::atomic<bool> &stop)
{
    while (get(q, out) != 0) {
        arm(q, Waiter::post, &w);
        if (get(q, out) == 0)
            return true;
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += 20 * 1000000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        sem_timedwait(&w.sem, &ts);
        if (stop.load())
            return false;
    }
    return true;
}

TEST(BufQHandOff, EveryBufferInOnePlaceUnderLoad)
{
    constexpr unsigned kBufs = 8, kSize = 256;
    constexpr int kItems = 200000;
    enum { HOME = 0, PRODUCER = 1, CONSUMER = 2 };
    uintptr_t q = spotd_bufq_init_with_buf_malloc(kBufs, kSize, (char *)"hq");
    ASSERT_NE(q, 0u);
    std::vector<uintptr_t> addrs(kBufs);
    spotd_bufq_get_all_bufptrs(q, addrs.data());
    std::atomic<int> owner[kBufs];
    for (auto &o : owner)
        o = HOME;
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    auto claim = [&](const spotd_buf_t &b, int who) {
        if (b.index < 0 || b.index >= (int)kBufs || reinterpret_cast<uintptr_t>(b.data) != addrs[b.index]) {
            faults++;
            return;
        }
        int home = HOME;
        if (!owner[b.index].compare_exchange_strong(home, who))
            faults++;
    };

    Waiter pw, cw;
    std::thread producer([&] {
        for (int seq = 1; seq <= kItems; seq++) {
            spotd_buf_t b;
            if (!take(q, spotd_bufq_get_empty_buf, spotd_buf_notify_when_empty_buf_avail, pw, &b, stop))
                return;
            claim(b, PRODUCER);
            int len = 1 + seq % kSize;
            memset(b.data, seq & 0xff, len);
            b.filled_len = len;
            b.time_ms = seq;
            owner[b.index] = HOME;
            spotd_bufq_put_filled_buf(q, &b);
        }
    });
    int received = 0;
    std::thread consumer([&] {
        for (int expect = 1; expect <= kItems; expect++) {
            spotd_buf_t b;
            if (!take(q, spotd_bufq_get_filled_buf, spotd_buf_notify_when_filled_buf_avail, cw, &b, stop))
                return;
            claim(b, CONSUMER);
            if (b.time_ms != expect || b.filled_len != 1 + expect % (int)kSize ||
                b.data[b.filled_len - 1] != (uint8_t)(expect & 0xff) || b.data[0] != (uint8_t)(expect & 0xff))
                faults++;
            received++;
            owner[b.index] = HOME;
            spotd_bufq_put_empty_buf(q, &b);
        }
    });
    int audits = 0, audit_faults = 0;
    std::thread auditor([&] {
        while (!stop.load()) {
            if (spotd_bufq_audit(q) != 0)
                audit_faults++;
            /* the plain counters are separate snapshots: each alone stays in range */
            int ne = spotd_bufq_get_num_empty_bufs(q), nf = spotd_bufq_get_num_filled_bufs(q);
            if (ne < 0 || nf < 0 || ne > (int)kBufs || nf > (int)kBufs)
                audit_faults++;
            audits++;
        }
    });
    producer.join();
    consumer.join();
    stop = true;
    auditor.join();
    EXPECT_EQ(received, kItems);
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(audit_faults, 0);
    EXPECT_GT(audits, 0);
    EXPECT_EQ(spotd_bufq_audit(q), 0);
    EXPECT_EQ(spotd_bufq_get_num_empty_bufs(q), (int)kBufs);
    EXPECT_EQ(spotd_bufq_get_num_filled_bufs(q), 0);
    spotd_bufq_deinit_with_buf_malloc(q);
}

} // namespace
