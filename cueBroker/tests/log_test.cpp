/* Assertions, weak assertions on an injected clock, and the performance meters' reports. */
#include <gtest/gtest.h>

#include <string>

#include "arena_allocation.h"
#include "log_setup.h"
#include "performance_meter.h"
#include "telvolog.h"
#include "tvo_log_capture.h"

namespace {

TelvoTime fakeNow = {1800000000, 0};
TelvoTime fakeClock() { return fakeNow; }

class WeakAssertion : public ::testing::Test {
protected:
    void SetUp() override
    {
        logWeakAssertions();  /* start from an empty table */
        previous_ = setTelvoLogClock(fakeClock);
    }
    void TearDown() override { setTelvoLogClock(previous_); }
    TelvoLogClock previous_;
};

int countLines(const TvoLogCapture &c, const std::string &text)
{
    int n = 0;
    for (const auto &l : c.Lines())
        n += l.second.find(text) != std::string::npos;
    return n;
}

TEST(Assertion, NamesItsCategoryAndGoesOn)
{
    struct Case {
        const char *module, *category;
    } cases[] = {
        {"com.telvo.rova.cueBroker.TelvoGeneralEventLibrary", "com.telvo.rova.assert.cueBroker.TelvoGeneralEventLibrary"},
        {"org.example.Thing", "com.telvo.rova.assert.org.example.Thing"},
        {"com.telvo.rovaX", "com.telvo.rova.assert.com.telvo.rovaX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        TvoLogCapture capture(c.category);
        EXPECT_EQ(assertLog(5, c.module, "never %d", 1), 5);
        EXPECT_EQ(assertLog(0, c.module, "broken %d", 42), 0);
        auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, LOG4C_PRIORITY_ERROR);
        EXPECT_EQ(lines[0].second, "broken 42");
    }
}

TEST(AssertionDeathTest, FatalLogEndsWithStatusOne)
{
    EXPECT_EQ(fatalLog(1, "com.telvo.rova.utils.X", "fine"), 1);
    EXPECT_EXIT(fatalLog(0, "com.telvo.rova.utils.X", "boom %d", 1), ::testing::ExitedWithCode(1), "");
}

TEST_F(WeakAssertion, OneLineEveryThreeHundredSecondsAndEveryOccurrenceCounted)
{
    const char *module = "com.telvo.rova.cueBroker.TelvoGeneralEventLibrary.elapsedSubscriptions";
    TvoLogCapture capture("com.telvo.rova.assert.cueBroker.TelvoGeneralEventLibrary.elapsedSubscriptions");
    struct Step {
        int secondsLater;  /* since the start */
        int lines;          /* written so far */
    } steps[] = {{0, 1}, {0, 1}, {1, 1}, {300, 1}, {301, 2}, {400, 2}, {601, 2}, {602, 3}};
    TelvoTime start = fakeNow;
    for (const Step &s : steps) {
        fakeNow = {start.seconds + s.secondsLater, 0};
        EXPECT_EQ(weakAssertLog(1, module, "not this"), 1);
        weakAssertLog(0, module, "Received elapsed subscriptions");
        EXPECT_EQ(countLines(capture, "Received elapsed subscriptions"), s.lines) << s.secondsLater;
    }
    EXPECT_EQ(countLines(capture, "not this"), 0);
    for (const auto &l : capture.Lines())
        EXPECT_EQ(l.first, LOG4C_PRIORITY_WARN);
    logWeakAssertions();
    EXPECT_TRUE(capture.Has(LOG4C_PRIORITY_WARN, "Occurrence Count 8"));
    /* the table is empty again: the next one is written at once and counted afresh */
    weakAssertLog(0, module, "again");
    EXPECT_TRUE(capture.Has(LOG4C_PRIORITY_WARN, "again"));
    logWeakAssertions();
    EXPECT_TRUE(capture.Has(LOG4C_PRIORITY_WARN, "Occurrence Count 1"));
}

TEST_F(WeakAssertion, CategoriesKeepTheirOwnLimitAndCount)
{
    TvoLogCapture a("com.telvo.rova.assert.cueBroker.A");
    TvoLogCapture b("com.telvo.rova.assert.cueBroker.B");
    for (int i = 0; i < 3; i++) {
        weakAssertLog(0, "com.telvo.rova.cueBroker.A", "a %d", i);
        weakAssertLog(0, "cueBroker.B", "b %d", i);  /* no subsystem prefix: appended whole */
    }
    weakAssertLog(0, "com.telvo.rova.cueBroker.A", "a %d", 3);
    EXPECT_TRUE(a.Has(LOG4C_PRIORITY_WARN, "a 0"));
    EXPECT_TRUE(b.Has(LOG4C_PRIORITY_WARN, "b 0"));
    EXPECT_EQ(a.Lines().size(), 1u);
    EXPECT_EQ(b.Lines().size(), 1u);
    logWeakAssertions();
    EXPECT_TRUE(a.Has(LOG4C_PRIORITY_WARN, "Occurrence Count 4"));
    EXPECT_TRUE(b.Has(LOG4C_PRIORITY_WARN, "Occurrence Count 3"));
}

TEST_F(WeakAssertion, ReportReleasesTheLogArena)
{
    weakAssertLog(0, "com.telvo.rova.cueBroker.C", "c");
    EXPECT_STREQ(stringCopy("copy"), "copy");
    size_t before = getConsumedMemory();
    logWeakAssertions();
    EXPECT_LT(getConsumedMemory(), before);
    EXPECT_EQ(deallocate(WEAK_ASSERTION_LOG_ARENA), 0u);
}

TelvoTime meterNow = {1800000000, 0};
TelvoTime meterClock() { return meterNow; }

void advance(long nanoseconds)
{
    long long ns = (long long)meterNow.nanoseconds + nanoseconds;
    meterNow.seconds += (int32_t)(ns / 1000000000);
    meterNow.nanoseconds = (int32_t)(ns % 1000000000);
}

TEST(PerformanceMeter, ReportsCountsUnitsAndMetrics)
{
    PerformanceMeterClock previous = setPerformanceMeterClock(meterClock);
    struct Case {
        const char *name, *category;
        long stops[3];  /* nanoseconds of each stretch; 0: not stopped */
        const char *elapsedLine;
    } cases[] = {
        {"com.telvo.rova.test.Milli", "com.telvo.rova.perf.test.Milli", {1000000, 2000000, 3000000},
         "Elapsed time (in milliseconds) : Max 3.000, Min 1.000, Avg 2.000"},
        {"com.telvo.rova.test.Micro", "com.telvo.rova.perf.test.Micro", {500000, 1000000, 1500000},
         "Elapsed time (in microseconds) : Max 1500.000, Min 500.000, Avg 1000.000"},
        {"com.telvo.rova.test.Seconds", "com.telvo.rova.perf.test.Seconds", {1500000000, 2000000000, 3100000000},
         "Elapsed time (in seconds) : Max 3.100, Min 1.500, Avg 2.200"},
        {"com.telvo.rova.utils.SkipList.getLevel", "com.telvo.rova.perf.utils.SkipList.getLevel", {3000, 1000, 2000},
         "Elapsed time (in microseconds) : Max 3.000, Min 1.000, Avg 2.000"},
        {"MyLogger", "com.telvo.rova.perfMyLogger", {1000, 1000, 1000},
         "Elapsed time (in microseconds) : Max 1.000, Min 1.000, Avg 1.000"},
        /* never stopped: nothing to average, and no division by zero */
        {"com.telvo.rova.test.Never", "com.telvo.rova.perf.test.Never", {0, 0, 0},
         "Elapsed time (in microseconds) : Max 0.000, Min 0.000, Avg 0.000"},
    };
    std::vector<std::unique_ptr<TvoLogCapture>> captures;
    for (const Case &c : cases) {
        captures.emplace_back(new TvoLogCapture(c.category));
        for (long ns : c.stops) {
            PerformanceMeter *m = startPerformanceMeter(c.name);
            advance(ns ? ns : 7000);
            if (ns)
                stopPerformanceMeter(m);
        }
    }
    PerformanceMeter *m = startPerformanceMeter("com.telvo.rova.test.Milli");
    registerPerformanceMetric(m, "Number of nodes visited", 5);
    registerPerformanceMetric(m, "Number of nodes visited", 1);
    registerPerformanceMetric(m, "Number of nodes visited", 9);
    registerPerformanceMetric(startPerformanceMeter("com.telvo.rova.test.Never"), "Links", 4);
    logPerformance();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        auto lines = captures[i]->Lines();
        bool never = cases[i].stops[0] == 0;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].first, LOG4C_PRIORITY_INFO);
        EXPECT_EQ(lines[0].second, never ? "Occurrence Count 0" : "Occurrence Count 3");
        EXPECT_EQ(lines[1].second, cases[i].elapsedLine);
    }
    EXPECT_EQ(captures[0]->Lines().at(2).second, "Number of nodes visited : Max 9.000, Min 1.000, Avg 5.000");
    EXPECT_EQ(captures[5]->Lines().at(2).second, "Links : Max 4.000, Min 4.000, Avg 0.000");
    /* reported once: the table is forgotten and the meter arena released */
    EXPECT_EQ(deallocate(PERFORMANCE_METER_ARENA), 0u);
    size_t n = captures[0]->Lines().size();
    logPerformance();
    EXPECT_EQ(captures[0]->Lines().size(), n);
    setPerformanceMeterClock(previous);
}

TEST(PerformanceMeter, ACallSiteTakesAFreshMeterAfterAReport)
{
    PerformanceMeterClock previous = setPerformanceMeterClock(meterClock);
    TvoLogCapture capture("com.telvo.rova.perf.test.Site");
    PerformanceMeterSite site = {};
    auto measure = [&](int times) {
        for (int i = 0; i < times; i++) {
            PerformanceMeter *m = startPerformanceMeterAtSite("com.telvo.rova.test.Site", &site);
            advance(2000);
            stopPerformanceMeter(m);
        }
    };
    measure(3);
    logPerformance();
    EXPECT_TRUE(capture.Has(LOG4C_PRIORITY_INFO, "Occurrence Count 3"));
    measure(2);  /* the meter of before the report is gone; this one is new and in the table */
    logPerformance();
    EXPECT_TRUE(capture.Has(LOG4C_PRIORITY_INFO, "Occurrence Count 2"));
    setPerformanceMeterClock(previous);
}

} // namespace
