/* Number and boolean texts, the time texts (read and written, across a daylight-saving
 * change), and the MT19937 bank against Python's generator. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "log_setup.h"
#include "stringutil.h"
#include "twister.h"

namespace {

/* Central European time with its daylight-saving rules; the clock of the box stays real. */
class TimeTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz)
            oldTz_ = tz;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static TelvoTime now()
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
    }
    static long long inNs(TelvoTime t) { return t.seconds * 1000000000LL + t.nanoseconds; }
    static time_t utc(int y, int mo, int d, int h, int mi, int s)
    {
        struct tm t = {};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        return timegm(&t);
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST(NumberTexts, IntegersAndBooleans)
{
    struct {
        int32_t value;
        const char *text;
    } integers[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto &c : integers) {
        EXPECT_STREQ(integerToString(c.value), c.text);
        EXPECT_EQ(integerToString(c.value), stringDuplicate(c.text));  /* interned */
    }
    struct {
        const char *text;
        int32_t value;
    } booleans[] = {{"true", 1}, {"trueish", 1}, {"false", 0}, {"no", 0}, {"", 0}, {"7", 7}, {"0", 0},
                    {"-3", -3}, {"True", 0}, {" 12", 12}, {nullptr, 0}};
    for (const auto &c : booleans)
        EXPECT_EQ(parseBoolean(c.text), c.value) << (c.text ? c.text : "(null)");
    EXPECT_STREQ(booleanToString(1), "true");
    EXPECT_STREQ(booleanToString(-5), "true");
    EXPECT_STREQ(booleanToString(0), "false");
}

TEST_F(TimeTexts, RelativeTextsCountFromNow)
{
    struct {
        const char *text;
        long long offsetNs;
    } cases[] = {
        {"+0:0:10.0", 10000000000LL},
        {"+1:30:0.500000000", 5400500000000LL},
        {"+0:0:0.5", 5},                       /* nanoseconds, not a decimal fraction */
        {"+0:0:1.999999999", 1999999999LL},    /* carried into the seconds */
        {"+30:0:0.0", 108000000000000LL},      /* more than a day stays whole */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TelvoTime before = now(), out = {0, 0};
        parseTime(c.text, &out);
        TelvoTime after = now();
        EXPECT_GE(out.nanoseconds, 0);
        EXPECT_LE(out.nanoseconds, 999999999);
        EXPECT_GE(inNs(out), inNs(before) + c.offsetNs);
        EXPECT_LE(inNs(out), inNs(after) + c.offsetNs);
    }
}

TEST_F(TimeTexts, AbsoluteTextsTakeTheDaylightSavingOfTheirOwnDate)
{
    struct {
        const char *text;
        time_t expected;
        int32_t nanoseconds;
    } cases[] = {
        {"2026-03-01T06:00:00.0", utc(2026, 3, 1, 5, 0, 0), 0},          /* CET, UTC+1 */
        {"2026-07-01T12:00:00.0", utc(2026, 7, 1, 10, 0, 0), 0},         /* CEST, UTC+2 */
        {"2026-01-15T12:00:00.5", utc(2026, 1, 15, 11, 0, 0), 5},
        {"2026-03-29T03:30:00.0", utc(2026, 3, 29, 1, 30, 0), 0},        /* just after the spring change */
        {"2026-03-29T01:30:00.0", utc(2026, 3, 29, 0, 30, 0), 0},        /* just before it */
        {"2026-10-25T04:00:00.500000000", utc(2026, 10, 25, 3, 0, 0), 500000000},  /* after the autumn change */
        {"2026-10-24T12:00:00.0", utc(2026, 10, 24, 10, 0, 0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TelvoTime out = {0, 0};
        parseTime(c.text, &out);
        EXPECT_EQ(out.seconds, (int32_t)c.expected);
        EXPECT_EQ(out.nanoseconds, c.nanoseconds);
        /* and back: the local date text of the value is the text read */
        EXPECT_STREQ(dateTimeToString(out), c.text[strlen(c.text) - 2] == '.' && c.nanoseconds == 0
                                                ? std::string(c.text, strlen(c.text) - 2).c_str()
                                                : c.text);
    }
}

TEST_F(TimeTexts, TimesOfDayAreTodayLocal)
{
    struct {
        const char *text;
        int hour, minute, second;
        int32_t nanoseconds;
    } cases[] = {{"12:00:00.0", 12, 0, 0, 0}, {"00:00:01.7", 0, 0, 1, 7}, {"23:59:59.0", 23, 59, 59, 0},
                 {"6:5:4", 6, 5, 4, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        time_t today = time(nullptr);
        struct tm t0;
        localtime_r(&today, &t0);
        TelvoTime out = {0, 0};
        parseTime(c.text, &out);
        time_t got = out.seconds;
        struct tm t;
        localtime_r(&got, &t);
        EXPECT_EQ(t.tm_hour, c.hour);
        EXPECT_EQ(t.tm_min, c.minute);
        EXPECT_EQ(t.tm_sec, c.second);
        EXPECT_EQ(t.tm_mday, t0.tm_mday);
        EXPECT_EQ(out.nanoseconds, c.nanoseconds);
    }
}

TelvoTime fakeNow;
TelvoTime fakeClock() { return fakeNow; }

/* On the days of the changes, a time of day after the change takes the new offset although
 * the clock still reads the old one. */
TEST_F(TimeTexts, TimesOfDayOnTheDaysOfTheChanges)
{
    struct {
        time_t now;
        const char *text;
        time_t expected;
    } cases[] = {
        {utc(2026, 3, 29, 0, 0, 0), "04:00:00", utc(2026, 3, 29, 2, 0, 0)},    /* 01:00 CET, read 04:00 CEST */
        {utc(2026, 3, 29, 0, 0, 0), "00:30:00", utc(2026, 3, 28, 23, 30, 0)},  /* before the change */
        {utc(2026, 10, 25, 0, 0, 0), "12:00:00", utc(2026, 10, 25, 11, 0, 0)}, /* 02:00 CEST, read 12:00 CET */
        {utc(2026, 10, 25, 0, 0, 0), "01:00:00", utc(2026, 10, 24, 23, 0, 0)},
        /* relative texts are durations: the change inside them does not stretch them */
        {utc(2026, 3, 29, 0, 0, 0), "+5:0:0.0", utc(2026, 3, 29, 5, 0, 0)},
    };
    ParseTimeClock previous = setParseTimeClock(fakeClock);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        fakeNow = {(int32_t)c.now, 0};
        TelvoTime out = {0, 0};
        parseTime(c.text, &out);
        EXPECT_EQ(out.seconds, (int32_t)c.expected);
    }
    setParseTimeClock(previous);
}

TEST_F(TimeTexts, WrittenTexts)
{
    time_t noonSummer = utc(2026, 7, 1, 10, 0, 0);  /* 12:00 CEST */
    struct {
        TelvoTime time;
        const char *timeText, *dateText, *deltaText;
    } cases[] = {
        {{(int32_t)noonSummer, 0}, "12:00:00", "2026-07-01T12:00:00", "+10:00:00.0"},
        {{(int32_t)noonSummer + 5, 5}, "12:00:05.5", "2026-07-01T12:00:05.5", "+10:00:05.5"},
        {{(int32_t)utc(2026, 12, 24, 17, 30, 9), 250000000}, "18:30:09.250000000", "2026-12-24T18:30:09.250000000",
         "+17:30:09.250000000"},
        {{90061, 0}, "02:01:01", "1970-01-02T02:01:01", "+01:01:01.0"},  /* a day, an hour, a minute, a second */
        {{0, 0}, "01:00:00", "1970-01-01T01:00:00", "+00:00:00.0"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(timeToString(c.time), c.timeText);
        EXPECT_STREQ(dateTimeToString(c.time), c.dateText);
        EXPECT_STREQ(deltaTimeToString(c.time), c.deltaText);
    }
}

/* Python's own generator set to the 624 words of seed 4357 (word i = 69069 x word i-1). */
std::vector<uint32_t> pythonOutputs(size_t n)
{
    std::string cmd = "/usr/bin/python3 -c '"
                      "import random\n"
                      "w=[4357]\n"
                      "for i in range(623): w.append((69069*w[-1])&0xffffffff)\n"
                      "r=random.Random()\n"
                      "r.setstate((3,tuple(w+[624]),None))\n"
                      "print(\"\\n\".join(str(r.getrandbits(32)) for _ in range(" +
                      std::to_string(n) + ")))'";
    std::vector<uint32_t> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    unsigned long v;
    while (fscanf(p, "%lu", &v) == 1)
        out.push_back((uint32_t)v);
    pclose(p);
    return out;
}

TEST(MersenneTwister, MatchesPythonsGeneratorOnTheSameState)
{
    const size_t n = 2000;  /* past three regenerations of the 624 words */
    std::vector<uint32_t> expected = pythonOutputs(n);
    ASSERT_EQ(expected.size(), n) << "python3 did not answer";
    seedMersenneTwister(5, 4357);
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(generateNextMersenneTwisterNumber(5), expected[i]) << i;
    /* a state never seeded: state 0 starts from 4357, any other from state 0's next output */
    initializeMersenneTwister();
    EXPECT_EQ(generateNextMersenneTwisterNumber(0), expected[0]);
    uint32_t fromStateZero = expected[1];
    uint32_t first = generateNextMersenneTwisterNumber(7);
    seedMersenneTwister(9, fromStateZero);
    EXPECT_EQ(first, generateNextMersenneTwisterNumber(9));
    EXPECT_EQ(generateNextMersenneTwisterNumber(0), expected[2]);
}

TEST(MersenneTwister, IndexZeroAndSixtyFourDrawFromStateOne)
{
    telvoRandom();  /* the bank is seeded from the clock on first use */
    seedMersenneTwister(1, 99);
    seedMersenneTwister(2, 99);
    uint32_t draws[] = {telvoRandomByIndex(0), telvoRandomByIndex(64), telvoRandomByIndex(1)};
    for (uint32_t d : draws)
        EXPECT_EQ(d, generateNextMersenneTwisterNumber(2));
    seedMersenneTwister(3, 99);
    EXPECT_EQ(telvoRandomByIndex(67), draws[0]);
}

} // namespace
