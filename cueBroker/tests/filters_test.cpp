/* The filters on the real dispatcher and "/com.telvo.rova.gel" (IPC namespace of their own):
 * filters are configured through their property rows, inputs are posted as internal events and
 * outputs are seen by subscribing to them. Timers the filters set are seen through a wrapper of
 * getTimerSubscription (linked with --wrap). */
#include "telvo_filter.h"

#include "arena_allocation.h"
#include "log_setup.h"
#include "stringutil.h"
#include "telvo_objects.h"
#include "telvogel.h"
#include "telvolog.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TimerSet {
    TelvoTime due;
    TelvoTime at; /* clock right after the filter asked for the timer */
};
std::vector<TimerSet> timersSet;

} // namespace

extern "C" SubscriptionHandle *__real__Z20getTimerSubscription9TelvoTimePFvPvPKviES0_(TelvoTime, TelvoCallout, void *);
extern "C" SubscriptionHandle *__wrap__Z20getTimerSubscription9TelvoTimePFvPvPKviES0_(TelvoTime due, TelvoCallout callout,
                                                                                        void *userData)
{
    timersSet.push_back({due, readTelvoRealTimeClock()});
    return __real__Z20getTimerSubscription9TelvoTimePFvPvPKviES0_(due, callout, userData);
}

namespace {

const char *kAssertCategory = "com.telvo.rova.assert.cueBroker.Filter";
const char *kUnusedCategory = "com.telvo.rova.assert.cueBroker.Filter.unusedFilters";

/* Arrival times of each event the test listens to. */
std::map<std::string, std::vector<TelvoTime>> seen;

void recordArrival(void *name, const void *, int)
{
    seen[static_cast<const char *>(name)].push_back(readTelvoRealTimeClock());
}

void listen(const char *name)
{
    const char *interned = stringDuplicate(name);
    subscribeToTelvoGeneralEvents(getEventSubscription(interned, recordArrival, (void *)interned));
}

size_t arrivals(const char *name) { return seen[name].size(); }

double msBetween(TelvoTime a, TelvoTime b)
{
    return (b.seconds - a.seconds) * 1e3 + (b.nanoseconds - a.nanoseconds) / 1e6;
}

/* "+h:m:s.ns": that many milliseconds from now */
std::string inMs(int ms)
{
    char text[64];
    snprintf(text, sizeof text, "+00:00:%02d.%09d", ms / 1000, (ms % 1000) * 1000000);
    return text;
}

typedef std::vector<std::pair<std::string, std::string>> Properties;

/* Sets each property through the class's row of that name. */
void configure(const TelvoPropertyData *rows, void *filter, const Properties &props)
{
    for (const auto &p : props) {
        const TelvoPropertyData *row = rows;
        while (row->name && p.first != row->name)
            row++;
        ASSERT_NE(row->name, nullptr) << p.first;
        row->setter(filter, p.second.c_str());
    }
}

const char *property(const TelvoPropertyData *rows, void *filter, const std::string &name)
{
    for (; rows->name; rows++)
        if (name == rows->name)
            return rows->getter(filter);
    return nullptr;
}

void wake(void *, const void *, int) {}

/* Ticks until the condition holds or the limit passes; says whether it holds. A timer 20 ms
 * ahead keeps each tick's wait short (it would last up to 767 ms otherwise). */
bool runUntil(const std::function<bool()> &done, int limitMs)
{
    TelvoTime limit = telvoTimeFromNow(limitMs);
    while (!done()) {
        TelvoTime now = readTelvoRealTimeClock();
        if (timerComparator(&now, &limit) >= 0)
            return false;
        subscribeToTelvoGeneralEvents(getTimerSubscription(telvoTimeFromNow(20), wake, nullptr));
        processOneTick(1);
    }
    return true;
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

bool released(const std::vector<void *> &filters)
{
    for (void *f : filters)
        if (getTelvoFilterOutputCounter(f) != INVALID_COUNT)
            return false;
    return true;
}

void post(const char *name)
{
    ASSERT_EQ(postEventOccurrence(name), 16);
    processOneTick(0);
}

int linesWith(const TvoLogCapture &c, int priority, const std::string &text)
{
    int n = 0;
    for (const auto &l : c.Lines())
        n += l.first == priority && l.second.find(text) != std::string::npos;
    return n;
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logWeakAssertions(); /* each test sees its first weak assertion written */
        seen.clear();
        timersSet.clear();
        setupInfrastructure();
    }
    void TearDown() override
    {
        shutdownTelvoEventDispatcher();
        tearDownInfrastructure();
        tearDownFilters();
    }
};

TEST_F(FilterTest, CountingFilterOutputsOnTheCountOfEachCycle)
{
    struct Row {
        const char *count, *cycle; /* null: left at its default */
        std::vector<int> outputsAt;
    } rows[] = {
        {"3", "3", {3, 6, 9, 12}},
        {"2", "5", {2, 7, 12}},
        {"6", "5", {}},
        {"4", nullptr, {4}},
    };
    TvoLogCapture unused(kUnusedCategory);
    std::vector<void *> filters;
    std::vector<std::string> in, out;
    for (size_t i = 0; i < 4; i++) {
        in.push_back("x.count" + std::to_string(i) + ".in");
        out.push_back("x.count" + std::to_string(i) + ".out");
        void *f = countingFilterConstructor("counting");
        Properties p = {{"CountingFilterStartTime", inMs(30)},
                        {"CountingFilterEndTime", inMs(400)},
                        {"CountingFilterInputEvent", in[i]},
                        {"CountingFilterOutputEvent", out[i]},
                        {"CountingFilterCount", rows[i].count}};
        if (rows[i].cycle)
            p.push_back({"CountingFilterCycleCount", rows[i].cycle});
        configure(countingFilterProperties, f, p);
        EXPECT_STREQ(property(countingFilterProperties, f, "CountingFilterCount"), rows[i].count);
        activateCountingFilter(f);
        listen(out[i].c_str());
        filters.push_back(f);
    }
    runFor(80); /* all started */
    std::vector<std::vector<int>> outputsAt(4);
    for (int k = 1; k <= 12; k++) {
        for (size_t i = 0; i < 4; i++) {
            size_t before = arrivals(out[i].c_str());
            post(in[i].c_str());
            if (arrivals(out[i].c_str()) > before)
                outputsAt[i].push_back(k);
        }
    }
    ASSERT_TRUE(runUntil([&] { return released(filters); }, 2000));
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(std::string(rows[i].count) + "/" + (rows[i].cycle ? rows[i].cycle : "default"));
        EXPECT_EQ(outputsAt[i], rows[i].outputsAt);
        EXPECT_EQ(arrivals(out[i].c_str()), rows[i].outputsAt.size());
    }
    /* only the filter that never posted is reported, as a weak assertion in its own category */
    ASSERT_EQ(unused.Lines().size(), 1u);
    EXPECT_EQ(linesWith(unused, LOG4C_PRIORITY_WARN, "The filter should have generated atleast one output event"), 1);
}

TEST_F(FilterTest, DurationFilterPostsEachInputOnceAfterItsDelay)
{
    void *f = durationFilterConstructor("duration");
    configure(durationFilterProperties, f,
              {{"DurationFilterStartTime", inMs(30)},
               {"DurationFilterEndTime", inMs(1200)},
               {"DurationFilterInputEvent", "x.delay.in"},
               {"DurationFilterOutputEvent", "x.delay.out"},
               {"DurationFilterDurationInMilliseconds", "1500"}});
    EXPECT_STREQ(property(durationFilterProperties, f, "DurationFilterDurationInMilliseconds"), "1500");
    activateDurationFilter(f);
    listen("x.delay.out");
    runFor(80);

    std::vector<TelvoTime> dues;
    for (int i = 0; i < 2; i++) {
        timersSet.clear();
        TelvoTime before = readTelvoRealTimeClock();
        post("x.delay.in");
        post("x.other.in"); /* not its input */
        ASSERT_EQ(timersSet.size(), 1u);
        /* the filter read the clock between `before` and `at` */
        EXPECT_GE(msBetween(before, timersSet[0].due), 1500.256);
        EXPECT_LE(msBetween(timersSet[0].at, timersSet[0].due), 1500.767);
        dues.push_back(timersSet[0].due);
        runFor(150);
    }
    /* both outputs still come after the filter has shut down, before its release */
    ASSERT_TRUE(runUntil([&] { return released({f}); }, 2500));
    ASSERT_EQ(arrivals("x.delay.out"), 2u);
    for (int i = 0; i < 2; i++) /* a timer fires up to one tick (40 ms) before its due time */
        EXPECT_GE(msBetween(dues[i], seen["x.delay.out"][i]), -40.0) << i;
}

TEST_F(FilterTest, DurationFilterWithoutDelayIsReportedAtActivation)
{
    TvoLogCapture asserts(kAssertCategory);
    void *f = durationFilterConstructor("duration");
    configure(durationFilterProperties, f,
              {{"DurationFilterStartTime", inMs(30)},
               {"DurationFilterEndTime", inMs(200)},
               {"DurationFilterInputEvent", "x.d.in"},
               {"DurationFilterOutputEvent", "x.d.out"}});
    EXPECT_STREQ(property(durationFilterProperties, f, "DurationFilterDurationInMilliseconds"), "86401000");
    activateDurationFilter(f);
    EXPECT_EQ(linesWith(asserts, LOG4C_PRIORITY_ERROR,
                        "The delay between receiving a trigger and sending an output should be less than a day"),
              1);
}

TEST_F(FilterTest, GateFilterPassesInputsOnlyWhileOpen)
{
    struct Row {
        const char *initialState;
        const char *getter;
        std::vector<int> outputsAfter; /* outputs so far after each step */
    } rows[] = {
        {"Open", "close", {0, 0, 0, 0, 1, 2}}, /* only the exact "open" opens it */
        {"open", "open", {1, 1, 1, 1, 2, 3}},
    };
    const char *steps[] = {"in", "close", "in", "open", "in", "in"};
    TvoLogCapture asserts(kAssertCategory);
    for (size_t i = 0; i < 2; i++) {
        std::string base = "x.gate" + std::to_string(i) + ".";
        void *f = gateFilterConstructor("gate");
        configure(gateFilterProperties, f,
                  {{"GateFilterStartTime", inMs(30)},
                   {"GateFilterEndTime", inMs(1000)},
                   {"GateFilterInputEvent", base + "in"},
                   {"GateFilterOutputEvent", base + "out"},
                   {"GateFilterOpenEvent", base + "open"},
                   {"GateFilterCloseEvent", base + "close"},
                   {"GateFilterInitialState", rows[i].initialState}});
        EXPECT_STREQ(property(gateFilterProperties, f, "GateFilterInitialState"), rows[i].getter);
        activateGateFilter(f);
        listen((base + "out").c_str());
    }
    runFor(80);
    for (size_t s = 0; s < 6; s++) {
        for (size_t i = 0; i < 2; i++) {
            std::string base = "x.gate" + std::to_string(i) + ".";
            post((base + steps[s]).c_str());
            EXPECT_EQ(arrivals((base + "out").c_str()), (size_t)rows[i].outputsAfter[s])
                << rows[i].initialState << " step " << s;
        }
    }
    /* events of the other state were never subscribed, so none reached the gate */
    EXPECT_EQ(linesWith(asserts, LOG4C_PRIORITY_ERROR, "Gate filter should receive"), 0);
}

TEST_F(FilterTest, StartTimeInThePastIsReportedBeyondOneMinuteAndStartsAnyway)
{
    struct Row {
        int secondsAgo;
        bool reported;
    } rows[] = {{30, false}, {90, true}};
    TvoLogCapture asserts(kAssertCategory);
    for (size_t i = 0; i < 2; i++) {
        std::string base = "x.past" + std::to_string(i) + ".";
        void *f = countingFilterConstructor("counting");
        configure(countingFilterProperties, f,
                  {{"CountingFilterStartTime", dateTimeToString(telvoTimeFromNow(-1000 * rows[i].secondsAgo))},
                   {"CountingFilterEndTime", inMs(1000)},
                   {"CountingFilterInputEvent", base + "in"},
                   {"CountingFilterOutputEvent", base + "out"},
                   {"CountingFilterCount", "1"}});
        int before = linesWith(asserts, LOG4C_PRIORITY_ERROR, "Telvo filter should have a start time");
        activateCountingFilter(f);
        EXPECT_EQ(linesWith(asserts, LOG4C_PRIORITY_ERROR,
                            "Telvo filter should have a start time that is greater than the current time") -
                      before,
                  rows[i].reported ? 1 : 0)
            << rows[i].secondsAgo;
        listen((base + "out").c_str());
    }
    /* without an end time a filter runs for one timer pass only */
    void *once = countingFilterConstructor("counting");
    configure(countingFilterProperties, once,
              {{"CountingFilterStartTime", dateTimeToString(telvoTimeFromNow(-30000))},
               {"CountingFilterInputEvent", "x.once.in"},
               {"CountingFilterOutputEvent", "x.once.out"},
               {"CountingFilterCount", "1"}});
    activateCountingFilter(once);
    listen("x.once.out");
    processOneTick(1); /* the next timer pass starts all three */
    processOneTick(1);
    for (size_t i = 0; i < 2; i++) {
        std::string base = "x.past" + std::to_string(i) + ".";
        post((base + "in").c_str());
        EXPECT_EQ(arrivals((base + "out").c_str()), 1u) << rows[i].secondsAgo;
    }
    post("x.once.in");
    EXPECT_EQ(arrivals("x.once.out"), 0u);
}

TEST_F(FilterTest, ReleasingTwiceIsReportedAndTheRecordIsOnTheFreeListOnce)
{
    TvoLogCapture asserts(kAssertCategory);
    /* through the release timers: the second finds the record already released */
    void *f = countingFilterConstructor("counting");
    freeTelvoFilter(f);
    freeTelvoFilter(f);
    ASSERT_TRUE(runUntil([&] { return linesWith(asserts, LOG4C_PRIORITY_ERROR, "Cannot free a freed filter") > 0; },
                         1200));
    EXPECT_EQ(getTelvoFilterOutputCounter(f), INVALID_COUNT);
    EXPECT_EQ(linesWith(asserts, LOG4C_PRIORITY_ERROR, "Cannot free a freed filter"), 1);
    /* and directly */
    releaseTelvoFilter(f);
    EXPECT_EQ(linesWith(asserts, LOG4C_PRIORITY_ERROR, "Cannot free a freed filter"), 2);
    void *first = gateFilterConstructor("gate");
    void *second = durationFilterConstructor("duration");
    EXPECT_EQ(first, f);
    EXPECT_NE(second, f);
    EXPECT_EQ(getTelvoFilterOutputCounter(first), 0u);
}

TEST_F(FilterTest, FilterMissingARequiredNameNeitherSubscribesNorPostsAndIsStillReleased)
{
    struct Row {
        const char *what;
        void *(*constructor)(const char *);
        void (*activator)(void *);
        const TelvoPropertyData *rows;
        Properties props;
        const char *expected; /* the activation assertion */
    } rows[] = {
        {"counting without input", countingFilterConstructor, activateCountingFilter, countingFilterProperties,
         {{"CountingFilterOutputEvent", "x.m0.out"}, {"CountingFilterCount", "1"}},
         "Telvo filter should have a valid triggering event"},
        {"counting with empty output", countingFilterConstructor, activateCountingFilter, countingFilterProperties,
         {{"CountingFilterInputEvent", "x.m1.in"}, {"CountingFilterOutputEvent", ""}, {"CountingFilterCount", "1"}},
         "Telvo filter should have a valid output event"},
        {"duration with empty input", durationFilterConstructor, activateDurationFilter, durationFilterProperties,
         {{"DurationFilterInputEvent", ""}, {"DurationFilterOutputEvent", "x.m2.out"},
          {"DurationFilterDurationInMilliseconds", "1"}},
         "Telvo filter should have a valid triggering event"},
        {"duration without output", durationFilterConstructor, activateDurationFilter, durationFilterProperties,
         {{"DurationFilterInputEvent", "x.m3.in"}, {"DurationFilterDurationInMilliseconds", "1"}},
         "Telvo filter should have a valid output event"},
        {"open gate without open event", gateFilterConstructor, activateGateFilter, gateFilterProperties,
         {{"GateFilterInputEvent", "x.m4.in"}, {"GateFilterOutputEvent", "x.m4.out"},
          {"GateFilterCloseEvent", "x.m4.close"}, {"GateFilterInitialState", "open"}},
         "Gate filter should have a valid open event"},
        {"open gate with empty close event", gateFilterConstructor, activateGateFilter, gateFilterProperties,
         {{"GateFilterInputEvent", "x.m5.in"}, {"GateFilterOutputEvent", "x.m5.out"},
          {"GateFilterOpenEvent", "x.m5.open"}, {"GateFilterCloseEvent", ""}, {"GateFilterInitialState", "open"}},
         "Gate filter should have a valid close event"},
        {"closed gate without close event", gateFilterConstructor, activateGateFilter, gateFilterProperties,
         {{"GateFilterInputEvent", "x.m6.in"}, {"GateFilterOutputEvent", "x.m6.out"},
          {"GateFilterOpenEvent", "x.m6.open"}},
         "Gate filter should have a valid close event"},
        {"gate with empty output", gateFilterConstructor, activateGateFilter, gateFilterProperties,
         {{"GateFilterInputEvent", "x.m7.in"}, {"GateFilterOutputEvent", ""}, {"GateFilterOpenEvent", "x.m7.open"},
          {"GateFilterCloseEvent", "x.m7.close"}, {"GateFilterInitialState", "open"}},
         "Telvo filter should have a valid output event"},
    };
    TvoLogCapture asserts(kAssertCategory);
    std::vector<void *> filters;
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        void *f = r.constructor("missing");
        const char *prefix = r.rows[0].name; /* "<Class>StartTime" */
        std::string cls(prefix, strlen(prefix) - strlen("StartTime"));
        r.props.push_back({cls + "StartTime", inMs(30)});
        r.props.push_back({cls + "EndTime", inMs(300)});
        configure(r.rows, f, r.props);
        int before = linesWith(asserts, LOG4C_PRIORITY_ERROR, r.expected);
        r.activator(f);
        EXPECT_EQ(linesWith(asserts, LOG4C_PRIORITY_ERROR, r.expected), before + 1);
        filters.push_back(f);
    }
    const char *outputs[] = {"", "x.m0.out", "x.m2.out", "x.m4.out", "x.m5.out", "x.m6.out"};
    for (const char *o : outputs)
        listen(o);
    runFor(80);
    /* the inputs that would drive each filter, and the empty name a missing one would be */
    const char *inputs[] = {"", "x.m1.in", "x.m3.in", "x.m4.in", "x.m5.in", "x.m6.open", "x.m6.in", "x.m7.in"};
    for (const char *i : inputs)
        post(i);
    ASSERT_TRUE(runUntil([&] { return released(filters); }, 1500));
    EXPECT_EQ(arrivals(""), 1u); /* the test's own */
    for (size_t i = 1; i < sizeof outputs / sizeof *outputs; i++)
        EXPECT_EQ(arrivals(outputs[i]), 0u) << outputs[i];
}

TEST_F(FilterTest, PendingDurationOutputDoesNotActOnTheReleasedRecordsNextFilter)
{
    void *first = durationFilterConstructor("duration");
    configure(durationFilterProperties, first,
              {{"DurationFilterStartTime", inMs(30)},
               {"DurationFilterEndTime", inMs(250)},
               {"DurationFilterInputEvent", "x.g.in"},
               {"DurationFilterOutputEvent", "x.g.out"},
               {"DurationFilterDurationInMilliseconds", "1500"}});
    activateDurationFilter(first);
    listen("x.g.out");
    listen("x.reuse.out");
    runFor(80);
    timersSet.clear();
    post("x.g.in");
    ASSERT_EQ(timersSet.size(), 1u);
    TelvoTime due = timersSet[0].due;

    ASSERT_TRUE(runUntil([&] { return released({first}); }, 1200));
    TelvoTime now = readTelvoRealTimeClock();
    ASSERT_GT(msBetween(now, due), 100.0) << "released too late for the case";
    void *next = countingFilterConstructor("counting");
    ASSERT_EQ(next, first);
    configure(countingFilterProperties, next,
              {{"CountingFilterStartTime", inMs(30)},
               {"CountingFilterEndTime", inMs(3000)},
               {"CountingFilterInputEvent", "x.reuse.in"},
               {"CountingFilterOutputEvent", "x.reuse.out"},
               {"CountingFilterCount", "1"}});
    activateCountingFilter(next);
    runUntil([&] {
        TelvoTime t = readTelvoRealTimeClock();
        return msBetween(due, t) > 100;
    }, 2000);
    EXPECT_EQ(arrivals("x.g.out"), 0u);
    EXPECT_EQ(arrivals("x.reuse.out"), 0u);
    EXPECT_EQ(getTelvoFilterOutputCounter(next), 0u);
}

} // namespace
