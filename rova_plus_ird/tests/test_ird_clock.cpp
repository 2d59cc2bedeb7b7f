#include "rova_ird_clock.h"

#include "tvo_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Record {
    uint64_t pts_ms;
    int64_t clock_ms;
};

struct LookupCase {
    const char *name;
    std::vector<Record> records;
    uint64_t pts_ms;
    int64_t expected;
};

TEST(RovaIrdClock, Lookups)
{
    const std::vector<Record> two = {{10000, 500000}, {11000, 501020}};
    const std::vector<Record> one = {{10000, 500000}};
    const LookupCase cases[] = {
        {"empty clock", {}, 10000, -1},
        {"between two records: the earlier", two, 10500, 500500},
        {"past the newest", two, 11200, 501220},
        {"before every record", two, 9999, -1},
        {"exactly on a record", two, 11000, 501020},
        {"a minute ahead", one, 70000, 560000},
        {"just over a minute ahead", one, 70001, -1},
        /* A jump back: the new timeline is served by its own records, the older range by its
         * own where the new one cannot reach */
        {"after a jump back", {{50000, 1000}, {51000, 2000}, {10000, 3000}}, 10100, 3100},
        {"older range after a jump back", {{50000, 1000}, {51000, 2000}, {10000, 3000}}, 71500, 22500},
        /* a stream sent again from its start: its records, not the first run's just below */
        {"second run of a stream",
         {{1400, 1000}, {1600, 1200}, {1800, 1400}, {11400, 11000}, {1450, 12000}, {1650, 12200}},
         1700, 12250},
        /* a datagram late by less than a second stays in its timeline */
        {"a little back", {{5000, 1000}, {5400, 1400}, {5200, 1410}, {5600, 1600}}, 5300, 1510},
    };
    for (const auto &c : cases) {
        RovaIrdClock clock;
        for (const auto &r : c.records)
            clock.SetNewPtsAt(r.pts_ms, r.clock_ms);
        EXPECT_EQ(clock.GetClockTsFromPts(c.pts_ms), c.expected) << c.name;
    }
}

TEST(RovaIrdClock, KeepsTheNewest600Records)
{
    RovaIrdClock clock;
    for (int i = 0; i < 601; i++)
        clock.SetNewPtsAt(100000 + (uint64_t)i * 1000, 1000000 + i * 1000);
    EXPECT_EQ(clock.Count(), 600);
    /* The first record (PTS 100,000) is gone: its PTS is now before every record. */
    EXPECT_EQ(clock.GetClockTsFromPts(100000), -1);
    EXPECT_EQ(clock.GetClockTsFromPts(101000), 1001000);
    EXPECT_EQ(clock.GetClockTsFromPts(700500), 1600500);
}

/* Which PTS make a record. A PTS one second past the record in the slot about to be written
 * (an empty slot holds 0, a full table its oldest record) is recorded like any other; only a
 * repeat of the newest PTS is skipped, keeping its first arrival. */
TEST(RovaIrdClock, RecordsEveryNewPtsSkipsOnlyARepeatOfTheNewest)
{
    {
        RovaIrdClock clock;
        clock.SetNewPtsAt(1000, 7000); /* 0 + 1000: slot 0 still holds 0 */
        EXPECT_EQ(clock.Count(), 1);
        EXPECT_EQ(clock.GetClockTsFromPts(1500), 7500);
    }
    {
        RovaIrdClock clock;
        for (int i = 0; i < 600; i++)
            clock.SetNewPtsAt(200000 + (uint64_t)i * 500, 10000 + i * 500);
        /* Slot 0 (the oldest, PTS 200,000) is next: 201,000 continues it by one second. */
        clock.SetNewPtsAt(201000 + 600 * 500, 900000);
        EXPECT_EQ(clock.GetClockTsFromPts(201000 + 600 * 500 + 10), 900010);
    }
    {
        RovaIrdClock clock;
        clock.SetNewPtsAt(5000, 100);
        clock.SetNewPtsAt(5000, 400); /* the sender repeated itself later */
        EXPECT_EQ(clock.Count(), 1);
        EXPECT_EQ(clock.GetClockTsFromPts(5010), 110);
        clock.SetNewPtsAt(6000, 1100);
        clock.SetNewPtsAt(5000, 1200); /* not the newest any more: a new record */
        EXPECT_EQ(clock.Count(), 3);
    }
}

/* Local times come from the 64-bit monotonic clock, not from 32-bit milliseconds that wrap
 * after 24.8 days. */
TEST(RovaIrdClock, UsesTheMonotonicClock)
{
    RovaIrdClock clock;
    int64_t before = (int64_t)tvo_monotonic_ms();
    clock.SetNewPts(10000);
    int64_t after = (int64_t)tvo_monotonic_ms();
    int64_t t = clock.GetClockTsFromPts(10250);
    EXPECT_GE(t, before + 250);
    EXPECT_LE(t, after + 250);
}

/* Records written while another thread looks up: every lookup sees a whole record (a torn
 * record would break clock - pts == 1,000,000). */
TEST(RovaIrdClock, LookupsNeverSeeAHalfWrittenRecord)
{
    RovaIrdClock clock;
    const uint64_t base = 0x1FFFFFFF0ULL; /* both halves of the 64-bit words change */
    clock.SetNewPtsAt(base, (int64_t)base + 1000000);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint64_t i = 1; i < 20000; i++)
            clock.SetNewPtsAt(base + i * 16, (int64_t)(base + i * 16) + 1000000);
        done = true;
    });
    int bad = 0;
    while (!done) {
        uint64_t p = base + 16 * 20000;
        int64_t t = clock.GetClockTsFromPts(p);
        if (t != -1 && t != (int64_t)p + 1000000)
            bad++;
    }
    writer.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
