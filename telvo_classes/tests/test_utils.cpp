#include "tvo_q.h"
#include "tvo_semp.h"
#include "tvo_time.h"
#include "tvo_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

/* ---- semaphore ---- */

TEST(Semp, TimedPendTakesOrTimesOut)
{
    semp s;
    ASSERT_EQ(semp_init(&s, 2), 0);
    EXPECT_EQ(semp_pend_timeout_msec(&s, 5000), 0);
    EXPECT_EQ(semp_get_count(&s), 1);
    EXPECT_EQ(semp_pend_timeout_msec(&s, 5000), 0);
    EXPECT_EQ(semp_get_count(&s), 0);

    auto t0 = Clock::now();
    EXPECT_EQ(semp_pend_timeout_msec(&s, 120), 1);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(waited, 110);
    EXPECT_LT(waited, 5000);
    EXPECT_EQ(semp_get_count(&s), 0);

    /* Over a second: the deadline's nanoseconds are carried into seconds. */
    semp_post(&s);
    EXPECT_EQ(semp_pend_timeout_msec(&s, 1999), 0);
    semp_deinit(&s);
}

TEST(Semp, PostFromAnotherThreadEndsTheWait)
{
    semp s;
    semp_init(&s, 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        semp_post(&s);
    });
    EXPECT_EQ(semp_pend_timeout_msec(&s, 20000), 0);
    poster.join();
    EXPECT_EQ(semp_get_count(&s), 0);
    semp_deinit(&s);
}

TEST(Semp, ProducersAndConsumersBalance)
{
    semp s;
    semp_init(&s, 0);
    constexpr int kPerThread = 5000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&] {
            for (int n = 0; n < kPerThread; n++) {
                semp_pend(&s);
                taken++;
            }
        });
    for (int i = 0; i < 3; i++)
        threads.emplace_back([&] {
            for (int n = 0; n < kPerThread; n++)
                semp_post(&s);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 3 * kPerThread);
    EXPECT_EQ(semp_get_count(&s), 0);
    semp_deinit(&s);
}

TEST(Semp, SignalWakesAWaiterWithoutCounting)
{
    semp s;
    semp_init(&s, 3);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        semp_wait(&s);
        woke = true;
    });
    /* A signal before the waiter waits is lost, so repeat until it wakes. */
    while (!woke) {
        semp_signal(&s);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(semp_get_count(&s), 3);
    semp_reset(&s);
    EXPECT_EQ(semp_get_count(&s), 0);
    semp_deinit(&s);
}

/* ---- fixed ring ---- */

TEST(TvoQ, CountsAndWrapsAroundCapacity)
{
    tvo_q *q = tvo_q_create(sizeof(int), 4);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(tvo_q_deque(q), nullptr);
    EXPECT_EQ(tvo_q_peek(q), nullptr);
    for (int v : {10, 11, 12})
        tvo_q_enqueue(q, &v);
    EXPECT_EQ(tvo_q_get_num_queued_elements(q), 3);
    EXPECT_EQ(*static_cast<int *>(tvo_q_deque(q)), 10);
    EXPECT_EQ(*static_cast<int *>(tvo_q_deque(q)), 11);
    for (int v : {13, 14})
        tvo_q_enqueue(q, &v);
    /* head 2, tail 1: wrapped */
    EXPECT_EQ(tvo_q_get_num_queued_elements(q), 3);
    EXPECT_EQ(*static_cast<int *>(tvo_q_peek(q)), 12);
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(*static_cast<int *>(tvo_q_peek_nth_item(q, n)), 12 + n) << n;
    EXPECT_EQ(tvo_q_peek_nth_item(q, 3), nullptr);
    EXPECT_EQ(tvo_q_peek_nth_item(q, -1), nullptr);
    int *slot = static_cast<int *>(tvo_q_deque(q));
    EXPECT_EQ(*slot, 12);
    EXPECT_EQ(*static_cast<int *>(tvo_q_deque(q)), 13);
    EXPECT_EQ(*static_cast<int *>(tvo_q_deque(q)), 14);
    EXPECT_EQ(*slot, 12); /* still readable until the slot is reused */
    EXPECT_EQ(tvo_q_deque(q), nullptr);
    EXPECT_EQ(tvo_q_get_num_queued_elements(q), 0);

    int v = 7;
    tvo_q_enqueue(q, &v);
    tvo_q_reset(q);
    EXPECT_EQ(tvo_q_get_num_queued_elements(q), 0);
    EXPECT_EQ(tvo_q_peek(q), nullptr);
    tvo_q_destroy(q);
}

TEST(TvoQ, CopiesWholeElements)
{
    struct Rec {
        char name[13];
        double value;
    };
    tvo_q *q = tvo_q_create(sizeof(Rec), 3);
    Rec a{"first", 1.5}, b{"second", -2.0};
    tvo_q_enqueue(q, &a);
    tvo_q_enqueue(q, &b);
    strcpy(a.name, "changed");
    Rec *r = static_cast<Rec *>(tvo_q_deque(q));
    EXPECT_STREQ(r->name, "first");
    EXPECT_EQ(r->value, 1.5);
    r = static_cast<Rec *>(tvo_q_deque(q));
    EXPECT_STREQ(r->name, "second");
    tvo_q_destroy(q);
    EXPECT_EQ(tvo_q_create(0, 4), nullptr);
    EXPECT_EQ(tvo_q_create(4, 0), nullptr);
}

TEST(TvoQ, ThreadsPassEveryElementInOrder)
{
    /* The usual pairing: one semaphore counts free slots, one counts queued elements. */
    constexpr int kCapacity = 8, kCount = 20000;
    tvo_q *q = tvo_q_create(sizeof(int), kCapacity);
    semp free_slots, filled;
    semp_init(&free_slots, kCapacity - 1);
    semp_init(&filled, 0);
    std::atomic<int> max_seen{0};
    std::thread producer([&] {
        for (int i = 0; i < kCount; i++) {
            semp_pend(&free_slots);
            tvo_q_enqueue(q, &i);
            semp_post(&filled);
        }
    });
    std::thread observer([&] {
        for (int i = 0; i < kCount; i++) {
            int n = tvo_q_get_num_queued_elements(q);
            if (n > max_seen)
                max_seen = n;
        }
    });
    int expected = 0, wrong = 0;
    for (int i = 0; i < kCount; i++) {
        semp_pend(&filled);
        int *peeked = static_cast<int *>(tvo_q_peek(q));
        int *got = static_cast<int *>(tvo_q_deque(q));
        if (!got || !peeked || *peeked != expected || *got != expected)
            wrong++;
        expected++;
        semp_post(&free_slots);
    }
    producer.join();
    observer.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(max_seen.load(), kCapacity - 1);
    EXPECT_EQ(tvo_q_get_num_queued_elements(q), 0);
    semp_deinit(&free_slots);
    semp_deinit(&filled);
    tvo_q_destroy(q);
}

/* ---- time ---- */

TEST(TvoTime, DiffTime)
{
    struct Case {
        timespec later, earlier;
        unsigned ms;
    };
    const Case cases[] = {
        {{1, 500000000}, {0, 0}, 1500},
        {{2, 100000000}, {1, 900000000}, 200},
        {{5, 999999}, {5, 0}, 0},               /* under a millisecond */
        {{1700000000, 5000000}, {1700000000, 0}, 5}, /* epoch seconds lose no millisecond */
        {{1700000123, 456000000}, {1700000000, 0}, 123456},
        {{3, 0}, {3, 0}, 0},
        {{0, 0}, {1, 0}, 0},                    /* earlier is the later one */
        {{4294967, 294999999}, {0, 0}, 4294967294u},
        {{4294967, 295000000}, {0, 0}, 4294967295u},
        {{5000000, 0}, {0, 0}, 4294967295u},    /* saturates */
        {{1700000000, 0}, {0, 0}, 4294967295u}, /* an entry stamped zero */
        {{LLONG_MAX, 999999999}, {LLONG_MIN, 0}, 4294967295u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tvo_diffTime(&c.later, &c.earlier), c.ms)
            << c.later.tv_sec << "." << c.later.tv_nsec << " - " << c.earlier.tv_sec << "." << c.earlier.tv_nsec;
    timespec zero{0, 0}, now{1700000000, 0};
    EXPECT_EQ((int)tvo_diffTime(&now, &zero), -1);
}

TEST(TvoTime, AddTimeCarriesIntoSeconds)
{
    struct Case {
        timespec start;
        unsigned ms;
        timespec end;
    };
    const Case cases[] = {
        {{1, 0}, 0, {1, 0}},
        {{1, 999000000}, 1, {2, 0}},
        {{1, 500000000}, 2500, {4, 0}},
        {{1, 999999999}, 999, {2, 998999999}},
        {{0, 0}, 4294967295u, {4294967, 295000000}},
    };
    for (const Case &c : cases) {
        timespec t = c.start;
        tvo_addTime(&t, c.ms);
        EXPECT_EQ(t.tv_sec, c.end.tv_sec) << c.ms;
        EXPECT_EQ(t.tv_nsec, c.end.tv_nsec) << c.ms;
    }
}

TEST(TvoTime, ParseTimeOffset)
{
    const std::pair<const char *, int> cases[] = {
        {"01:02:03.250", 3723250}, {"00:00:01.5", 1005}, {"0:1", 60000},
        {"2", 7200000},            {"", 0},              {"00:00:00.999", 999},   {"-1:0:0", -3600000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tvo_parseTimeOffset(c.first), c.second) << c.first;
}

namespace {
/* Runs with a fixed time zone, restored afterwards. */
class LocalZone : public ::testing::Test {
protected:
    void use(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    void SetUp() override
    {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (old)
            old_ = old;
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had_ = false;
    std::string old_;
};
} // namespace

TEST_F(LocalZone, ParseTimeReadsLocalTime)
{
    use("UTC0");
    timespec ts{};
    EXPECT_EQ(tvo_parseTime("2024-03-05T10:20:30.123456", &ts), 1709634030);
    EXPECT_EQ(ts.tv_sec, 1709634030);
    EXPECT_EQ(ts.tv_nsec, 123456000);

    /* Central Europe: daylight saving follows the date given, not today's. */
    use("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(tvo_parseTime("2024-07-01T12:00:00.0", &ts), 1719828000);
    EXPECT_EQ(tvo_parseTime("2024-01-15T12:00:00.0", &ts), 1705316400);
}

TEST_F(LocalZone, ParseTimeKeepsCurrentFieldsAndFallsBackToNow)
{
    use("UTC0");
    timespec ts{};
    /* Only the date: the time of day is the current one. */
    time_t before = time(nullptr);
    int secs = tvo_parseTime("2024-03-05T", &ts);
    time_t after = time(nullptr);
    EXPECT_EQ(secs / 86400, 1709634030 / 86400);
    EXPECT_GE(secs % 86400, before % 86400 - 1);
    EXPECT_LE(secs % 86400, after % 86400 + 1);
    EXPECT_EQ(ts.tv_nsec, 0);

    for (const char *text : {"2024-03-05 10:20:30", "2024-03-05T10:20:30.1000000"}) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        ts = {};
        EXPECT_EQ(tvo_parseTime(text, &ts), 0) << text;
        EXPECT_LE(std::llabs((long long)ts.tv_sec - now.tv_sec), 2) << text;
    }
}

/* ---- text ---- */

TEST(TvoText, Trim)
{
    const std::pair<const char *, const char *> cases[] = {
        {"  a b  ", "a b"}, {"\t\nx\r\n", "x"}, {"x", "x"}, {"", ""}, {" \v\f ", ""},
    };
    for (const auto &c : cases) {
        std::string buf = c.first;
        EXPECT_STREQ(trim(&buf[0]), c.second) << '"' << c.first << '"';
    }
    char blank[] = "   ";
    EXPECT_EQ(trim(blank), blank + 3);
}

TEST(TvoText, ParseKeyValue)
{
    struct Case {
        const char *text;
        int max;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const Case cases[] = {
        {"command=play,list=a##b,flag,", 4, {{"command", "play"}, {"list", "a##b"}}},
        {" command = play_new_file , file = /mnt/a.ts ", 8, {{"command", "play_new_file"}, {"file", "/mnt/a.ts"}}},
        {",,a=1,,b=2,", 8, {{"a", "1"}, {"b", "2"}}},
        {"==a=1=2,b=", 8, {{"a", "1"}}},
        {"a=1,b=2,c=3", 2, {{"a", "1"}, {"b", "2"}}},
        {"a=1", 0, {}},
        {"", 4, {}},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        __spotd_key_value_t pairs[8];
        int n = spotd_util_parse_key_value(&buf[0], pairs, c.max);
        ASSERT_EQ(n, (int)c.pairs.size()) << c.text;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(pairs[i].name, c.pairs[i].first) << c.text;
            EXPECT_EQ(pairs[i].value, c.pairs[i].second) << c.text;
        }
    }
}

TEST(TvoText, AssetId)
{
    struct Case {
        const char *path, *id;
        int rc;
    };
    const Case cases[] = {
        {"/mnt/ads/AD1234.ts", "AD1234", 0},
        {"/mnt/ads/AD1234", "AD1234", 1},
        {"AD.1.ts", "AD.1", 0},
        {"/mnt/ads.d/AD9", "AD9", 1},
        {"/mnt/ads/AD7.ts/", "AD7", 0},
    };
    for (const Case &c : cases) {
        char id[64];
        memset(id, 'z', sizeof id);
        EXPECT_EQ(get_assetid(c.path, id), c.rc) << c.path;
        EXPECT_STREQ(id, c.id) << c.path;
    }
}

/* ---- media ---- */

TEST(TvoMedia, VideoParamsOfOutputFormats)
{
    struct Case {
        const char *format;
        int w, h, rate;
    };
    const Case cases[] = {
        {"1080i50", 1920, 1080, 2500}, {"576i50", 720, 576, 2500}, {"1080i60", 1920, 1080, 2997},
        {"480i60", 720, 480, 2997},    {"720p60", 1280, 720, 5994},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0, r = 0;
        EXPECT_EQ(spotd_util_get_vid_params_from_outvidtype(c.format, &w, &h, &r), 0) << c.format;
        EXPECT_EQ(w, c.w) << c.format;
        EXPECT_EQ(h, c.h) << c.format;
        EXPECT_EQ(r, c.rate) << c.format;
    }
    int r = 0;
    EXPECT_EQ(spotd_util_get_vid_params_from_outvidtype("720p60", nullptr, nullptr, &r), 0);
    EXPECT_EQ(r, 5994);
    for (const char *bad : {"1080p25", "1080i5", "", "1080I50"}) {
        int w = -7, h = -8, rr = -9;
        EXPECT_NE(spotd_util_get_vid_params_from_outvidtype(bad, &w, &h, &rr), 0) << bad;
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -8);
        EXPECT_EQ(rr, -9);
    }
}

TEST(TvoMedia, DecoderFramesForDuration)
{
    struct Case {
        int frame_samples, rate, ms, frames;
    };
    const Case cases[] = {
        {1024, 48000, 100, 5},    /* 4800 samples, 4.69 frames */
        {1152, 48000, 12, 1},     /* 576 samples: half a frame rounds up */
        {1152, 48000, 11, 0},
        {1536, 48000, 0, 0},
        {1536, 48000, 60000, 1875},    /* past the int range of samples x rate */
        {1024, 48000, 3600000, 168750}, /* an hour */
    };
    for (const Case &c : cases)
        EXPECT_EQ(spotd_util_get_num_auddec_frames_for_duration(c.frame_samples, c.rate, c.ms), c.frames)
            << c.frame_samples << " " << c.rate << " " << c.ms;
    EXPECT_EQ(spotd_util_get_num_auddec_frames_for_duration(0, 48000, 100), 0);
}
