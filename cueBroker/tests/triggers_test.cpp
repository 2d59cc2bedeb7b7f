/* The triggers on the real dispatcher and queues, in an IPC namespace of their own. The DTMF
 * daemon is either left unread (its queue is read back by the test) or stood for by
 * cueBroker_dtmf_peer, whose record file Python's struct module decodes independently. */
#include "telvo_trigger.h"

#include "dtmf_daemon.h"
#include "stringutil.h"
#include "telvo_objects.h"
#include "telvo_test_peer.h"
#include "telvogel.h"
#include "telvomq.h"
#include "tvo_log.h"
#include "tvo_log_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace telvo_test;

namespace {

const char *const kAssertCategory = "com.telvo.rova.assert.cueBroker.Trigger";

/* Outputs seen, by event name. Names sort before the external event's, so watching them does
 * not keep the dispatcher running. */
std::map<std::string, int> outputs;

void countOutput(void *, const void *payload, int) { outputs[(const char *)payload]++; }

void watch(const char *eventName)
{
    subscribeToTelvoGeneralEvents(getEventSubscription(eventName, countOutput, nullptr));
}

/* An absolute time text: two triggers given the same text have equal times. */
std::string at(TelvoTime t) { return dateTimeToString(t); }

void set(const TelvoPropertyData *rows, void *object, const char *name, const std::string &text)
{
    for (; rows->name; ++rows)
        if (strcmp(rows->name, name) == 0) {
            rows->setter(object, text.c_str());
            return;
        }
    ADD_FAILURE() << "no property " << name;
}

struct Dtmf {
    std::string out, device, sequence;
    TelvoTime start, end;
};

void *makeDtmf(const Dtmf &c)
{
    void *t = dtmfTriggerConstructor("ignored");
    const TelvoPropertyData *p = dtmfTriggerProperties;
    if (!c.out.empty())
        set(p, t, "DtmfTriggerOutputEvent", c.out);
    set(p, t, "DtmfTriggerStartTime", at(c.start));
    set(p, t, "DtmfTriggerEndTime", at(c.end));
    if (!c.device.empty())
        set(p, t, "DtmfTriggerDevice", c.device);
    if (!c.sequence.empty())
        set(p, t, "DtmfTriggerToneSequence", c.sequence);
    set(p, t, "DtmfTriggerSampleRate", "8000");
    set(p, t, "DtmfTriggerGoertzelSampleDurationInMicroseconds", "12750");
    set(p, t, "DtmfTriggerMinimumToneDurationInMilliseconds", "40");
    set(p, t, "DtmfTriggerMinimumInterToneDurationInMilliseconds", "30");
    set(p, t, "DtmfTriggerMaximumToneSequenceDurationInMilliseconds", "2500");
    return t;
}

void *startDtmf(const Dtmf &c)
{
    void *t = makeDtmf(c);
    activateDtmfTrigger(t);
    return t;
}

DtmfDaemonMessage toneReport(const char *device, const char *sequence, uint32_t type = DTMF_TONE_RECEIVED)
{
    DtmfDaemonMessage m;
    memset(&m, 0, sizeof m);
    m.type = type;
    copyDtmfDaemonField(m.deviceName, device);
    copyDtmfDaemonField(m.toneSequence, sequence);
    m.timeSeconds = 1;
    return m;
}

std::string bytesOf(const DtmfDaemonMessage &m) { return std::string((const char *)&m, sizeof m); }

/* Posts raw bytes on the library queue from another process, as the players and the daemon
 * do, then lets the dispatcher take them. */
void deliver(const std::string &bytes)
{
    ASSERT_EQ(1, peerPost(TELVO_GEL_QUEUE_NAME, {bytes}));
    processOneTick(0);
}

void runUntil(const std::function<bool()> &done, int limitMs)
{
    const double end = monotonicMs() + limitMs;
    while (!done() && monotonicMs() < end)
        processOneTick(1);
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

/* Every request waiting on "/dtmf.daemon", taken off it. */
std::vector<DtmfDaemonMessage> takeRequests()
{
    std::vector<DtmfDaemonMessage> out;
    mqd_t q = mq_open(DTMF_DAEMON_QUEUE_NAME, O_RDONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return out;
    char buffer[8192];
    ssize_t n;
    while ((n = mq_receive(q, buffer, sizeof buffer, nullptr)) >= 0) {
        DtmfDaemonMessage m;
        memset(&m, 0, sizeof m);
        memcpy(&m, buffer, n < (ssize_t)sizeof m ? (size_t)n : sizeof m);
        out.push_back(m);
    }
    mq_close(q);
    return out;
}

/* "device:type" of each request. */
std::vector<std::string> summary(const std::vector<DtmfDaemonMessage> &requests)
{
    std::vector<std::string> out;
    for (const auto &m : requests)
        out.push_back(std::string(m.deviceName, strnlen(m.deviceName, 20)) + ":" + std::to_string(m.type));
    return out;
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class TriggerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tvo_log_init(); }
    void SetUp() override
    {
        outputs.clear();
        mq_unlink(DTMF_DAEMON_QUEUE_NAME);
        setupInfrastructure();
        setupTriggers();
        char tmpl[] = "/tmp/cueBroker_triggers.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override
    {
        if (peer > 0) {
            kill(peer, SIGTERM);
            waitChild(peer);
        }
        shutdownTelvoEventDispatcher();
        tearDownTriggers();
        tearDownInfrastructure();
        mq_unlink(DTMF_DAEMON_QUEUE_NAME);
        if (system(("rm -rf '" + dir + "'").c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

public:
    /* Starts the peer with its output on a pipe; returns once it is ready. */
    void startPeer()
    {
        records = dir + "/requests.bin";
        fifo = dir + "/commands";
        ASSERT_TRUE(startDtmfPeer(TVO_DTMF_PEER, records, fifo, peer, peerOutput)) << "the peer did not start";
    }
    void command(const std::string &line) { ASSERT_TRUE(commandDtmfPeer(fifo, line)); }
    std::string quitPeer()
    {
        int status = -1;
        const std::string printed = quitDtmfPeer(fifo, peer, peerOutput, status);
        EXPECT_EQ(0, status);
        return printed;
    }
    int recordsOfType(uint32_t type)
    {
        const std::string bytes = readFile(records);
        int count = 0;
        for (size_t i = 0; i + 92 <= bytes.size(); i += 92) {
            uint32_t t;
            memcpy(&t, bytes.data() + i, 4);
            count += t == type;
        }
        return count;
    }

    std::string dir, records, fifo;
    pid_t peer = -1;
    int peerOutput = -1;
};

TEST_F(TriggerTest, ClassNamesPropertyRowsAndDefaults)
{
    EXPECT_STREQ("com.telvo.rova.cueBroker.Trigger.DtmfTrigger", DTMF_TRIGGER_CLASS);
    EXPECT_STREQ("com.telvo.rova.cueBroker.Trigger.TimeTrigger", TIME_TRIGGER_CLASS);
    EXPECT_STREQ("com.telvo.rova.cueBroker.Trigger.MessageTrigger", MESSAGE_TRIGGER_CLASS);
    auto names = [](const TelvoPropertyData *rows) {
        std::vector<std::string> out;
        for (; rows->name; ++rows) {
            EXPECT_NE(nullptr, rows->setter);
            EXPECT_NE(nullptr, rows->getter);
            out.push_back(rows->name);
        }
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"DtmfTriggerOutputEvent", "DtmfTriggerStartTime", "DtmfTriggerEndTime",
                                        "DtmfTriggerDevice", "DtmfTriggerToneSequence", "DtmfTriggerSampleRate",
                                        "DtmfTriggerGoertzelSampleDurationInMicroseconds",
                                        "DtmfTriggerMinimumToneDurationInMilliseconds",
                                        "DtmfTriggerMinimumInterToneDurationInMilliseconds",
                                        "DtmfTriggerMaximumToneSequenceDurationInMilliseconds"}),
              names(dtmfTriggerProperties));
    EXPECT_EQ((std::vector<std::string>{"TimeTriggerOutputEvent", "TimeTriggerTriggerTime"}),
              names(timeTriggerProperties));
    EXPECT_EQ((std::vector<std::string>{"MessageTriggerOutputEvent", "MessageTriggerTriggerMessage",
                                        "MessageTriggerTriggerThreshold"}),
              names(messageTriggerProperties));

    void *d = dtmfTriggerConstructor("x");
    EXPECT_EQ(nullptr, getTelvoTriggerOutputEvent(d));
    EXPECT_EQ(nullptr, getDtmfTriggerDevice(d));
    EXPECT_STREQ("0", getDtmfTriggerSampleRate(d));
    EXPECT_STREQ(timeToString(TelvoTime{0, 0}), getDtmfTriggerEndTime(d));
    EXPECT_STREQ(timeToString(TelvoTime{0, (int32_t)MORE_THAN_ONE_BILLION}), getDtmfTriggerStartTime(d));
    void *m = messageTriggerConstructor("x");
    EXPECT_STREQ(integerToString((int32_t)VERY_LARGE_COUNT), getMessageTriggerTriggerThreshold(m));
    set(messageTriggerProperties, m, "MessageTriggerTriggerThreshold", "7");
    EXPECT_STREQ("7", getMessageTriggerTriggerThreshold(m));
    set(messageTriggerProperties, m, "MessageTriggerOutputEvent", "a.out");
    EXPECT_STREQ("a.out", getTelvoTriggerOutputEvent(m));
    EXPECT_EQ(0u, getTelvoTriggerOutputCount(m));
}

/* The requests of two triggers of one device as the daemon reads them, decoded by Python's
 * struct module; the first trigger fires on the peer's report of its own sequence. */
TEST_F(TriggerTest, DaemonGetsEveryRequestFieldAndItsReportFires)
{
    startPeer();
    watch("a.dtmf.first");
    watch("a.dtmf.second");
    const TelvoTime start1 = telvoTimeFromNow(100), start2 = telvoTimeFromNow(150);
    const TelvoTime end1 = telvoTimeFromNow(700), end2 = telvoTimeFromNow(850);
    startDtmf({"a.dtmf.first", "/dev/dsp/1", "123#", start1, end1});
    startDtmf({"a.dtmf.second", "/dev/dsp/1", "456#", start2, end2});
    EXPECT_EQ(2, activatedDtmfTriggerCount());

    /* the report is asked for from the dispatcher's thread right after both have started, so
     * that it comes well before the first stop */
    static TriggerTest *self;
    self = this;
    subscribeToTelvoGeneralEvents(getTimerSubscription(
        incrementTime(start2, TelvoTime{0, 1000000}),
        [](void *, const void *, int) { self->command("tone /dev/dsp/1 123#"); }, nullptr));
    runUntil([] { return outputs["a.dtmf.first"] == 1; }, 3000);
    EXPECT_EQ(2, recordsOfType(DTMF_START));
    EXPECT_EQ(1, outputs["a.dtmf.first"]);
    EXPECT_EQ(0, outputs["a.dtmf.second"]);

    runUntil([&] { return activatedDtmfTriggerCount() == 0 && recordsOfType(DTMF_DEINITIALIZE_DEVICE) == 1; },
             3000);
    EXPECT_EQ("/dev/dsp/1: 1 3 6 6 4 4 5 5 8 2\n", quitPeer());

    const std::string script =
        "import struct, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "assert len(data) % 92 == 0, len(data)\n"
        "def text(b):\n"
        "    if b'\\0' not in b: return '!unterminated'\n"
        "    t, rest = b.split(b'\\0', 1)\n"
        "    return t.decode() + ('' if rest.strip(b'\\0') == b'' else '!dirty')\n"
        "for i in range(0, len(data), 92):\n"
        "    f = struct.unpack('<I20s5I20s20sII', data[i:i + 92])\n"
        "    print(f[0], text(f[1]), *f[2:7], text(f[7]), text(f[8]), f[9], f[10])\n";
    const std::string scriptPath = dir + "/decode.py";
    std::ofstream(scriptPath) << script;
    FILE *p = popen((std::string(TVO_PYTHON3) + " " + scriptPath + " " + records).c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::vector<std::string> lines;
    char line[512];
    while (fgets(line, sizeof line, p))
        lines.push_back(line);
    EXPECT_EQ(0, pclose(p));
    auto row = [](int type, const char *sequence) {
        return std::to_string(type) + " /dev/dsp/1 8000 12750 30 40 2500 " + sequence + " /com.telvo.rova.gel 0 0\n";
    };
    EXPECT_EQ((std::vector<std::string>{row(1, "123#"), row(3, "123#"), row(6, "123#"), row(6, "456#"),
                                        row(4, "123#"), row(4, "456#"), row(5, "123#"), row(5, "456#"),
                                        row(8, "456#"), row(2, "456#")}),
              lines);
}

/* What the running DTMF triggers make of messages on the library queue. */
TEST_F(TriggerTest, DetectionTable)
{
    watch("a.dtmf.A123");
    watch("a.dtmf.B123");
    watch("a.dtmf.A456");
    const TelvoTime start = telvoTimeFromNow(60), end = telvoTimeFromNow(60000);
    startDtmf({"a.dtmf.A123", "A", "123#", start, end});
    startDtmf({"a.dtmf.B123", "B", "123#", start, end});
    startDtmf({"a.dtmf.A456", "A", "456#", start, end});
    runUntil([] { return false; }, 150);
    const DtmfDaemonMessage report = toneReport("C", "123#");
    DtmfDaemonMessage dirtyTail = toneReport("A", "123#");
    dirtyTail.toneSequence[10] = 'x'; /* after the NUL: not part of the text */
    struct Case {
        const char *what;
        std::string bytes;
        int a123, b123, a456;
    } cases[] = {
        /* the device is not compared: every running trigger with the sequence fires */
        {"type 9 of another device", bytesOf(report), 1, 1, 0},
        {"91 bytes", bytesOf(report).substr(0, 91), 0, 0, 0},
        {"93 bytes", bytesOf(report) + "x", 0, 0, 0},
        {"type 4", bytesOf(toneReport("A", "123#", DTMF_START)), 0, 0, 0},
        {"a prefix of the sequence", bytesOf(toneReport("A", "123")), 0, 0, 0},
        {"the sequence as a text", withNul("123#"), 0, 0, 0},
        {"the other sequence", bytesOf(toneReport("A", "456#")), 0, 0, 1},
        {"bytes after the NUL", bytesOf(dirtyTail), 1, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        outputs.clear();
        deliver(c.bytes);
        EXPECT_EQ(c.a123, outputs["a.dtmf.A123"]);
        EXPECT_EQ(c.b123, outputs["a.dtmf.B123"]);
        EXPECT_EQ(c.a456, outputs["a.dtmf.A456"]);
    }
}

/* A device's triggers are neighbours in the registry on either side of a new or stopping one:
 * 1, 3 only for the first of a device, 8, 2 only after its last. */
TEST_F(TriggerTest, RequestsLookAtBothRegistryNeighbours)
{
    struct Existing {
        const char *device, *sequence;
    };
    struct Case {
        const char *what;
        std::vector<Existing> existing;
        Existing added;
        std::vector<std::string> atActivation, atStop;
    } cases[] = {
        {"same device before, other after", {{"A", "123#"}, {"B", "1#"}}, {"A", "456#"}, {"A:6"}, {"A:4", "A:5"}},
        {"same device after, other before", {{"A", "1#"}, {"B", "2#"}}, {"B", "1#"}, {"B:6"}, {"B:4", "B:5"}},
        {"other devices on both sides", {{"A", "1#"}, {"C", "1#"}}, {"B", "1#"},
         {"B:1", "B:3", "B:6"}, {"B:4", "B:5", "B:8", "B:2"}},
        {"first of its device", {}, {"A", "1#"}, {"A:1", "A:3", "A:6"}, {"A:4", "A:5", "A:8", "A:2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TelvoTime later = telvoTimeFromNow(60000);
        for (const auto &e : c.existing)
            startDtmf({"a.out", e.device, e.sequence, later, telvoTimeFromNow(61000)});
        takeRequests();
        startDtmf({"a.out", c.added.device, c.added.sequence, telvoTimeFromNow(20), telvoTimeFromNow(60)});
        EXPECT_EQ(c.atActivation, summary(takeRequests()));
        const int registered = activatedDtmfTriggerCount();
        runUntil([&] { return activatedDtmfTriggerCount() < registered; }, 2000);
        EXPECT_EQ(c.atStop, summary(takeRequests()));
        shutdownTelvoEventDispatcher();
        setupTriggers();
        takeRequests();
    }
}

/* Kept on purpose: identical triggers share one registry entry, so the first to stop ends the
 * device at the daemon. */
TEST_F(TriggerTest, IdenticalTriggersShareAnEntry)
{
    const TelvoTime start = telvoTimeFromNow(20), end = telvoTimeFromNow(60);
    startDtmf({"a.out", "A", "1#", start, end});
    startDtmf({"a.out", "A", "1#", start, end});
    EXPECT_EQ(1, activatedDtmfTriggerCount());
    EXPECT_EQ((std::vector<std::string>{"A:1", "A:3", "A:6", "A:6"}), summary(takeRequests()));
    runUntil([] { return activatedDtmfTriggerCount() == 0; }, 2000);
    runFor(100);
    EXPECT_EQ((std::vector<std::string>{"A:4", "A:4", "A:5", "A:8", "A:2", "A:5", "A:8", "A:2"}),
              summary(takeRequests()));
}

/* Nothing waiting on the daemon's queue is thrown away: the requests of every device (and of
 * other clients) reach the daemon, which gets 5, 8, 2 once per device. */
TEST_F(TriggerTest, TearDownStopsEachDeviceAndKeepsWhatIsQueued)
{
    const TelvoTime later = telvoTimeFromNow(60000);
    startDtmf({"a.out", "A", "1#", later, telvoTimeFromNow(61000)});
    startDtmf({"a.out", "A", "2#", later, telvoTimeFromNow(61000)});
    startDtmf({"a.out", "B", "1#", later, telvoTimeFromNow(61000)});
    DtmfDaemonMessage other = toneReport("other", "9#", DTMF_REGISTER_TONES);
    ASSERT_EQ(1, peerPost(DTMF_DAEMON_QUEUE_NAME, {bytesOf(other)}));

    /* a debug line: let the category pass it whatever the configuration */
    log4c_category_set_priority(log4c_category_get(DTMF_TEAR_DOWN_CATEGORY), LOG4C_PRIORITY_DEBUG);
    TvoLogCapture log(DTMF_TEAR_DOWN_CATEGORY);
    shutdownTelvoEventDispatcher();
    tearDownTriggers();
    EXPECT_TRUE(log.Has(700, "Done with tear down of activated dtmf triggers"));
    EXPECT_EQ(0, activatedDtmfTriggerCount());

    startPeer();
    EXPECT_EQ("A: 1 3 6 6 5 8 2\nB: 1 3 6 5 8 2\nother: 6\n", quitPeer());
    const std::string bytes = readFile(records);
    ASSERT_EQ(14u * 92u, bytes.size());
    DtmfDaemonMessage last;
    memcpy(&last, bytes.data() + 13 * 92, 92);
    EXPECT_STREQ("B", last.deviceName);
    EXPECT_STREQ("1#", last.toneSequence);
    EXPECT_EQ(8000, last.sampleRate);
}

void onAlarm(int) {}

/* A full queue that nobody reads: the tear-down's bounded send gives up (here a signal ends
 * the wait early) and says so; nothing queued is dropped. */
TEST_F(TriggerTest, TearDownGivesUpOnAFullQueue)
{
    startDtmf({"a.out", "A", "1#", telvoTimeFromNow(60000), telvoTimeFromNow(61000)});
    std::vector<std::string> filler(TELVO_MQ_MAX_MESSAGES - 3, bytesOf(toneReport("other", "9#", 6)));
    ASSERT_EQ((int)filler.size(), peerPost(DTMF_DAEMON_QUEUE_NAME, filler));

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onAlarm; /* no SA_RESTART: the wait ends */
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval tick = {{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &tick, nullptr);
    TvoLogCapture log(kAssertCategory);
    shutdownTelvoEventDispatcher();
    const double begun = monotonicMs();
    tearDownTriggers();
    const double took = monotonicMs() - begun;
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr); /* the handler stays: a late signal stays harmless */

    EXPECT_LT(took, 5000.0) << "one interrupted send, then the rest given up";
    EXPECT_TRUE(log.Has(300, "Could not send the request of type 5 for the device A on the message queue "
                             "/dtmf.daemon containing 32 messages"));
    EXPECT_EQ(1u, log.Lines().size());
    const auto left = summary(takeRequests());
    ASSERT_EQ(32u, left.size());
    EXPECT_EQ((std::vector<std::string>{"A:1", "A:3", "A:6", "other:6"}),
              std::vector<std::string>(left.begin(), left.begin() + 4));
}

/* Texts longer than a 20-byte field: the assertion, and the field cut to 19 characters and
 * its NUL without touching the next field. The daemon reports the sequence as registered. */
TEST_F(TriggerTest, LongDeviceAndSequenceAreCutToTheirFields)
{
    const std::string nineteen = "/dev/snd/pcmC0D0c19";
    const std::string twenty = "/dev/snd/pcmC0D0c_20";
    const std::string long40 = "/dev/snd/by-path/platform-sound-0123456";
    const std::string seq25 = "1234567890123456789012345";
    struct Case {
        std::string device, sequence;
        const char *message; /* expected assertion, or null */
    } cases[] = {
        {nineteen, "1#", nullptr},
        {twenty, "2#", "The device name /dev/snd/pcmC0D0c_20 for the dtmf trigger has a length 21. The permissible "
                       "length is below 20"},
        {long40, "3#", "has a length 40. The permissible length is below 20"},
        {"D", seq25, "The tone sequence 1234567890123456789012345 for the dtmf trigger has a length 26. The "
                     "permissible length is below 20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device + " " + c.sequence);
        TvoLogCapture log(kAssertCategory);
        startDtmf({"a.out.long", c.device, c.sequence, telvoTimeFromNow(20), telvoTimeFromNow(60000)});
        if (c.message)
            EXPECT_TRUE(log.Has(300, c.message));
        else
            EXPECT_TRUE(log.Lines().empty());
        const auto requests = takeRequests();
        ASSERT_FALSE(requests.empty());
        const DtmfDaemonMessage &r = requests.back();
        EXPECT_EQ(c.device.substr(0, 19), std::string(r.deviceName));
        EXPECT_EQ(std::string(20 - std::min<size_t>(c.device.size(), 19), '\0'),
                  std::string(r.deviceName + std::min<size_t>(c.device.size(), 19),
                              20 - std::min<size_t>(c.device.size(), 19)));
        EXPECT_EQ(8000, r.sampleRate);
        EXPECT_EQ(c.sequence.substr(0, 19), std::string(r.toneSequence));
        EXPECT_STREQ("/com.telvo.rova.gel", r.applicationQueueName);
        EXPECT_EQ(0u, r.timeSeconds);
    }
    runFor(100);
    watch("a.out.long");
    deliver(bytesOf(toneReport("D", seq25.substr(0, 19).c_str())));
    EXPECT_EQ(1, outputs["a.out.long"]);
}

/* A trigger without one of its required texts asserts, never subscribes, posts or talks to
 * the daemon, and is still released by its timer. */
TEST_F(TriggerTest, MissingRequiredTextsLeaveTheTriggerIdleUntilReleased)
{
    const TelvoTime start = telvoTimeFromNow(20), end = telvoTimeFromNow(60);
    struct Case {
        const char *what;
        void *trigger;
        const char *assertion;
    };
    std::vector<Case> cases;
    cases.push_back({"dtmf without output", makeDtmf({"", "A", "1#", start, end}),
                     "Telvo trigger should have a valid output event"});
    cases.push_back({"dtmf without device", makeDtmf({"a.m.dtmf", "", "1#", start, end}),
                     "Dtmf trigger should have a valid device name"});
    cases.push_back({"dtmf without sequence", makeDtmf({"a.m.dtmf", "A", "", start, end}),
                     "Dtmf trigger should listen to a valid tone sequence"});
    void *time = timeTriggerConstructor("x");
    set(timeTriggerProperties, time, "TimeTriggerTriggerTime", at(telvoTimeFromNow(0)));
    cases.push_back({"time without output", time, "Telvo trigger should have a valid output event"});
    void *noOutput = messageTriggerConstructor("x");
    set(messageTriggerProperties, noOutput, "MessageTriggerTriggerMessage", "go");
    cases.push_back({"message without output", noOutput, "Telvo trigger should have a valid output event"});
    void *noText = messageTriggerConstructor("x");
    set(messageTriggerProperties, noText, "MessageTriggerOutputEvent", "a.m.message");
    cases.push_back({"message without text", noText, "Message trigger should have a valid trigger message"});
    void *emptyText = messageTriggerConstructor("x");
    set(messageTriggerProperties, emptyText, "MessageTriggerOutputEvent", "a.m.message");
    set(messageTriggerProperties, emptyText, "MessageTriggerTriggerMessage", "");
    cases.push_back({"message with an empty text", emptyText, "Message trigger should have a valid trigger message"});

    watch("a.m.dtmf");
    watch("a.m.message");
    TvoLogCapture log(kAssertCategory);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = log.Lines().size();
        if (strncmp(c.what, "dtmf", 4) == 0)
            activateDtmfTrigger(c.trigger);
        else if (strncmp(c.what, "time", 4) == 0)
            activateTimeTrigger(c.trigger);
        else
            activateMessageTrigger(c.trigger);
        EXPECT_TRUE(log.Has(300, c.assertion));
        EXPECT_GT(log.Lines().size(), before);
    }
    EXPECT_EQ(0, activatedDtmfTriggerCount());
    EXPECT_TRUE(takeRequests().empty());
    runFor(100);
    deliver(bytesOf(toneReport("A", "1#")));
    deliver(withNul("go"));
    deliver(std::string());
    deliver(std::string(1, '\0'));
    runUntil(
        [&] {
            for (const auto &c : cases)
                if (getTelvoTriggerOutputCount(c.trigger) != INVALID_COUNT)
                    return false;
            return true;
        },
        3000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(INVALID_COUNT, getTelvoTriggerOutputCount(c.trigger));
    }
    EXPECT_EQ(0, outputs["a.m.dtmf"]);
    EXPECT_EQ(0, outputs["a.m.message"]);
    EXPECT_FALSE(log.Has(300, "Expect a valid output event"));
    EXPECT_FALSE(moreSubscriptions());
    EXPECT_TRUE(takeRequests().empty());
}

/* A trigger time two minutes ago asserts and fires at the next timer pass; so does an unset
 * one. */
TEST_F(TriggerTest, TimeTriggerInThePastFiresAtTheNextPass)
{
    TvoLogCapture log(kAssertCategory);
    watch("a.time.past");
    watch("a.time.unset");
    void *past = timeTriggerConstructor("x");
    set(timeTriggerProperties, past, "TimeTriggerOutputEvent", "a.time.past");
    set(timeTriggerProperties, past, "TimeTriggerTriggerTime", at(telvoTimeFromNow(-120000)));
    activateTimeTrigger(past);
    EXPECT_TRUE(log.Has(300, "Time trigger should have a trigger time that is greater than the current time"));
    void *unset = timeTriggerConstructor("x");
    set(timeTriggerProperties, unset, "TimeTriggerOutputEvent", "a.time.unset");
    activateTimeTrigger(unset);
    void *soon = timeTriggerConstructor("x");
    set(timeTriggerProperties, soon, "TimeTriggerOutputEvent", "a.time.soon");
    set(timeTriggerProperties, soon, "TimeTriggerTriggerTime", at(telvoTimeFromNow(60000)));
    const size_t assertions = log.Lines().size();
    activateTimeTrigger(soon);
    EXPECT_EQ(assertions, log.Lines().size());

    processOneTick(1);
    EXPECT_EQ(1, outputs["a.time.past"]);
    EXPECT_EQ(1, outputs["a.time.unset"]);
    EXPECT_EQ(1u, getTelvoTriggerOutputCount(past));
    EXPECT_EQ(0u, getTelvoTriggerOutputCount(soon));
}

/* Which payloads a MessageTrigger counts, and what it does at its threshold. */
TEST_F(TriggerTest, MessageTriggerPayloadTable)
{
    auto make = [](const char *out, const char *threshold) {
        void *t = messageTriggerConstructor("x");
        set(messageTriggerProperties, t, "MessageTriggerOutputEvent", out);
        set(messageTriggerProperties, t, "MessageTriggerTriggerMessage", "play_started");
        if (threshold)
            set(messageTriggerProperties, t, "MessageTriggerTriggerThreshold", threshold);
        activateMessageTrigger(t);
        watch(out);
        return t;
    };
    void *two = make("a.msg.two", "2");
    void *zero = make("a.msg.zero", "0");
    void *unlimited = make("a.msg.unlimited", nullptr);
    const std::string text = "play_started";
    struct Case {
        const char *what;
        std::string payload;
        int two, zero, unlimited; /* outputs so far */
    } cases[] = {
        {"12 bytes, no NUL", text, 1, 0, 1},
        {"with a line feed", text + "\n", 1, 0, 1},
        {"13 bytes with the NUL", withNul(text), 2, 0, 2},
        {"third after the threshold", withNul(text), 2, 0, 3},
        {"one byte short", text.substr(0, 11), 2, 0, 3},
        {"13 bytes, last one not NUL", text + "X", 2, 0, 3},
        {"two NULs", withNul(text) + std::string(1, '\0'), 2, 0, 3},
        {"another text of the length", "play_stopped", 2, 0, 3},
        {"again", text, 2, 0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        deliver(c.payload);
        EXPECT_EQ(c.two, outputs["a.msg.two"]);
        EXPECT_EQ(c.zero, outputs["a.msg.zero"]);
        EXPECT_EQ(c.unlimited, outputs["a.msg.unlimited"]);
    }
    runUntil([&] { return getTelvoTriggerOutputCount(two) == INVALID_COUNT; }, 3000);
    EXPECT_EQ(INVALID_COUNT, getTelvoTriggerOutputCount(two));
    EXPECT_EQ(0u, getTelvoTriggerOutputCount(zero));
    EXPECT_EQ(4u, getTelvoTriggerOutputCount(unlimited));
    EXPECT_TRUE(moreSubscriptions());

    /* the released record is the next one handed out; a subscription of its old life would
     * fire on it now */
    void *reused = messageTriggerConstructor("x");
    EXPECT_EQ(two, reused);
    set(messageTriggerProperties, reused, "MessageTriggerOutputEvent", "a.msg.reused");
    set(messageTriggerProperties, reused, "MessageTriggerTriggerMessage", "play_started");
    watch("a.msg.reused");
    deliver(text);
    EXPECT_EQ(0, outputs["a.msg.reused"]);
    EXPECT_EQ(5, outputs["a.msg.unlimited"]);
}

} // namespace
